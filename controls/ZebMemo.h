#pragma once
// TZebMemo: multi-line data-aware field. Up leaves it only from the first line,
// Down only from the last; Page Up / Page Down move the table.
#include <QPlainTextEdit>

#include "controls/FieldBinding.h"

namespace tabulon::controls {

class TZebMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TZebMemo(QWidget* parent = nullptr);

    void setDataSource(db::DataSource* source) { binding_.setDataSource(source); }
    db::DataSource* DataSource() const { return binding_.dataSource(); }
    void setDataField(const QString& name) { binding_.setDataField(name); }
    QString DataField() const { return binding_.dataField(); }
    FieldBinding& binding() { return binding_; }
    void setReadOnlyMode(bool on);
    void setColor(const QColor& c) { SetControlColor(this, c); }
    QColor Color() const { return ControlColor(this); }

    bool CursorEndField = true;
    QColor ColorOnFocus;
    QColor FontColorOnFocus;
    bool Ctl3D = true;
    Notify OnEnter, OnExit, OnEndOfFile, OnPrevNavigate;

    // Writes pending text into the record; false when the record could not be
    // had for editing, the text then stays.
    bool updateRecord();
    bool modified() const { return modified_; }

protected:
    bool event(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void showField();

    FieldBinding binding_;
    FocusColors saved_;
    bool modified_ = false;
    bool writing_ = false;
    bool showing_ = false;
    bool readOnlyMode_ = false;
};

} // namespace tabulon::controls
