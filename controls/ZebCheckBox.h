/*
 * Declares a check box bound to one dataset field through a FieldBinding, with data source and
 * field name forwarded to it. ValueChecked and ValueUnchecked are the word lists used for fields
 * that are not boolean, and the two focus colours repaint the indicator while the box has focus.
 * Private flags track a pending toggle, a write in progress and the focus state that paintEvent
 * reads.
 */
#pragma once
// TZebCheckBox: logical field, or a text field compared with word lists.
#include <QCheckBox>

#include "controls/FieldBinding.h"

namespace tabulon::controls {

class TZebCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TZebCheckBox(QWidget* parent = nullptr);

    void setDataSource(db::DataSource* source) { binding_.setDataSource(source); }
    db::DataSource* DataSource() const { return binding_.dataSource(); }
    void setDataField(const QString& name) { binding_.setDataField(name); }
    QString DataField() const { return binding_.dataField(); }
    FieldBinding& binding() { return binding_; }
    void setReadOnlyMode(bool on) { binding_.setReadOnly(on); }
    void setColor(const QColor& c) { SetControlColor(this, c); }
    QColor Color() const { return ControlColor(this); }

    // Words separated by ';', compared without regard to case.
    QString ValueChecked = QStringLiteral("True");
    QString ValueUnchecked = QStringLiteral("False");
    QColor ColorOnFocus;
    QColor FontColorOnFocus;
    Notify OnEndOfFile, OnPrevNavigate;

    void updateRecord();

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void nextCheckState() override;
    void paintEvent(QPaintEvent* e) override;

private:
    void showField();

    FieldBinding binding_;
    bool modified_ = false;
    // Set while updateRecord writes, so the field's own change notice does not re-read the box.
    bool writing_ = false;
    bool focused_ = false;
};

} // namespace tabulon::controls
