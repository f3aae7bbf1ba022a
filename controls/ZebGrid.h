#pragma once
// TZebGrid: records as rows, with check boxes for logical fields, shortened
// memo texts and pictures in their cells, and a memo window for memo and
// picture cells.
#include <QStyledItemDelegate>
#include <QTableView>

#include "controls/FieldBinding.h"
#include "controls/TableModel.h"

namespace tabulon::controls {

class TFormMemo;

// Draws logical, memo and picture cells; other cells as usual.
class ZebGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The memo text as a cell of that width shows it: cut from the end while it
    // is at least as wide as the room left for it, then "..." appended.
    static QString ShortenMemo(const QString& text, const QFontMetrics& fm, int cellLeft,
                               int cellRight);
};

class TZebGrid : public QTableView {
    Q_OBJECT
public:
    explicit TZebGrid(QWidget* parent = nullptr);
    ~TZebGrid() override;

    void setDataSource(db::DataSource* source);
    db::DataSource* DataSource() const { return model_->dataSource(); }
    TableModel* tableModel() const { return model_; }

    bool MemoEditable = true;
    // A read-only grid changes nothing: no editor, no toggling, no appending.
    void setReadOnly(bool on);
    bool readOnly() const { return readOnly_; }
    // The in-place editing option of the grid.
    void setEditingOption(bool on);
    bool editingOption() const { return editing_; }
    bool rememberedEditing() const { return rememberedEditing_; }
    void setTitleFont(const QFont& font);
    // Default widths by field: the width in characters, bounded.
    void setDefaultColumnWidths();
    TFormMemo* memoWindow() const { return memoCreated_ ? current() : nullptr; }

    using QTableView::edit;
    void ToggleLogical(int column);
    void CellClick(const QModelIndex& index);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // Typed text the field refuses is not committed: the editor stays open with it.
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keepEditor(QWidget* editor); // refused or not written: back into it with its text

private:
    static TFormMemo* current();
    bool isLogical(int column) const;
    void enterColumn(int column);
    void leaveColumn(int column);
    void followDataset();

    TableModel* model_;
    ZebGridDelegate* delegate_;
    FieldBinding second_; // only to learn when the table opens or closes
    bool editing_ = true;
    bool readOnly_ = false;
    bool rememberedEditing_ = false;
    bool memoCreated_ = false;
    bool syncing_ = false;
    QMetaObject::Connection follow_;
    QString layoutKey_; // table and fields the column widths were set for
    QPersistentModelIndex editIndex_; // the cell of the open editor
    QWidget* refused_ = nullptr;      // editor whose text was just refused
    bool refusing_ = false;
};

} // namespace tabulon::controls
