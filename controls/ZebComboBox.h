#pragma once
// TZebComboBox: a field with a list of proposed values. Text fields take the
// text, number fields the position of the chosen entry; typing completes from
// the list.
#include <QComboBox>

#include "controls/FieldBinding.h"

namespace tabulon::controls {

class TZebComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TZebComboBox(QWidget* parent = nullptr);

    void setDataSource(db::DataSource* source) { binding_.setDataSource(source); }
    db::DataSource* DataSource() const { return binding_.dataSource(); }
    void setDataField(const QString& name) { binding_.setDataField(name); }
    QString DataField() const { return binding_.dataField(); }
    FieldBinding& binding() { return binding_; }
    void setColor(const QColor& c) { SetControlColor(this, c); }
    QColor Color() const { return ControlColor(this); }
    void setReadOnlyMode(bool on) { ReadOnly = on; }

    bool ItemsAdd = false;
    bool ReadOnly = false;
    bool Ctl3D = true;
    Notify OnEndOfFile, OnPrevNavigate;

    // Shows the field of the current record (also after the list changed).
    void showField();
    void updateRecord();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void textEdited(const QString& text);
    bool handleKey(QKeyEvent* e);
    int exactItem(const QString& text) const;

    FieldBinding binding_;
    int lastKey_ = 0;
    bool modified_ = false;
    bool writing_ = false;
    bool showing_ = false;
};

} // namespace tabulon::controls
