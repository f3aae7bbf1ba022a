/*
 * Declares a combo box that binds one field of a master dataset through binding_ and takes its
 * entries from a second dataset through list_, with KeyField naming the key column and ListField
 * naming the shown columns. The data source, data field and read-only settings all forward to
 * binding_, while the list source is held apart in list_.
 */
#pragma once
// TZebLookupComboBox: fills a field of the master table with the key of an
// entry chosen from a second (slave) table.
#include <QComboBox>

#include "controls/FieldBinding.h"

namespace tabulon::controls {

class TZebLookupComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TZebLookupComboBox(QWidget* parent = nullptr);

    // These four accessors only forward to binding_, so the master field's source and name live in
    // the binding and not in this class.
    void setDataSource(db::DataSource* source) { binding_.setDataSource(source); }
    db::DataSource* DataSource() const { return binding_.dataSource(); }
    void setDataField(const QString& name) { binding_.setDataField(name); }
    QString DataField() const { return binding_.dataField(); }
    FieldBinding& binding() { return binding_; }
    void setListSource(db::DataSource* source);
    db::DataSource* ListSource() const { return list_.dataSource(); }
    void setKeyField(const QString& name);
    QString KeyField() const { return keyField_; }
    // One field, or several separated by ';'.
    void setListField(const QString& names);
    QString ListField() const { return listField_; }
    // The colour is not stored here: it is set and read through the shared control-colour helpers.
    void setColor(const QColor& c) { SetControlColor(this, c); }
    QColor Color() const { return ControlColor(this); }
    void setReadOnlyMode(bool on) { binding_.setReadOnly(on); }

    bool Ctl3D = true;
    Notify OnEndOfFile, OnPrevNavigate;

    void FillList();
    void updateRecord();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showPopup() override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void showField();

    FieldBinding binding_;
    // A second binding, for the list (slave) table; ListSource reads its source from here.
    FieldBinding list_;
    QString keyField_, listField_;
    bool filling_ = false;
    bool modified_ = false;
    bool writing_ = false;
};

} // namespace tabulon::controls
