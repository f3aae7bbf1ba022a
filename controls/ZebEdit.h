#pragma once
// TZebEdit: single-line data-aware field of a data-entry form. Page Up / Page
// Down move the table, Up / Down / Enter move between the form's fields; the
// field's edit mask and display format apply.
#include <QLineEdit>

#include "controls/EditMask.h"
#include "controls/FieldBinding.h"

namespace tabulon::controls {

class TZebEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TZebEdit(QWidget* parent = nullptr);
    ~TZebEdit() override;

    void setDataSource(db::DataSource* source) { binding_.setDataSource(source); }
    db::DataSource* DataSource() const { return binding_.dataSource(); }
    void setDataField(const QString& name) { binding_.setDataField(name); }
    QString DataField() const { return binding_.dataField(); }
    FieldBinding& binding() { return binding_; }
    void setReadOnlyMode(bool on); // the form host's read-only switch
    // 0 = the field's width for text fields.
    void setMaxLength(int n);
    int MaxLength() const { return maxLength_; }
    int effectiveMaxLength() const;
    void setColor(const QColor& c) { SetControlColor(this, c); }
    QColor Color() const { return ControlColor(this); }

    QColor ColorOnFocus;
    QColor FontColorOnFocus;
    bool CursorEndField = false;
    bool InputNumeric = false;
    bool FirstCharUpper = false;
    bool CursorNextField = false;
    bool Ctl3D = true;
    Notify OnEndOfFile, OnPrevNavigate;

    // Writes a pending change into the record (focus loss and before a post);
    // false when the field refused the text, which then stays.
    bool updateRecord();
    bool modified() const { return modified_; }

protected:
    bool event(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

private:
    void showField();
    void applyMask();
    bool editingKey(const QKeyEvent* e) const;
    void refuse(const QString& message);
    void keepFocus(); // back to the field with its text once the event loop runs

    FieldBinding binding_;
    FocusColors saved_;
    EditMask mask_;
    QString maskSource_;
    int maxLength_ = 0;
    bool modified_ = false;
    bool writing_ = false;
    bool showing_ = false;
    bool readOnlyMode_ = false;
    bool refusing_ = false;
};

} // namespace tabulon::controls
