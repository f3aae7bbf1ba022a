#pragma once
// TSelField "Datenbankfeld": the field options of the open tables (options
// mode, modeless: display label, required, read-only, mask with samples), and,
// narrowed to its left half, the field chooser of the form designer (modal).
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <functional>

#include "controls/xEdit.h"
#include "db/Field.h"

namespace tabulon::db {
class DataSource;
class Dataset;
} // namespace tabulon::db

namespace tabulon::app {

class TData;

class TSelField : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Options, Chooser };
    TSelField(TData& data, Mode mode, QWidget* parent = nullptr);

    // Chooser mode: the field types offered (empty = all fields) and the database preselected.
    void SetTypeSet(const QList<db::FieldKind>& kinds);
    void SelectDatabase(int index);
    // The data source of the database shown, and the field chosen ("" = none).
    db::DataSource* CurrentSource() const { return source_; }
    QString SelectedField() const;
    void SelectField(const QString& name);

    controls::TxComboBox* ValCombo;
    controls::TxListBox* ValList;
    QGroupBox* GroupBox1;
    controls::TxEdit* EFldBez;
    QCheckBox* cbRequired;
    QCheckBox* cbReadonly;
    QWidget* Panel1;
    QLabel* Label3;
    controls::TxEdit* EFldMask;
    controls::TxComboBox* cbFldMask;
    QPushButton* BtOk;
    QPushButton* BtAbort;
    QPushButton* BtHelp;

    // Options mode: the field chosen in the list becomes the current field.
    void ChooseField(const QString& name);
    db::Field* CurrentField() const { return current_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;

private:
    void fillFields();
    void storeMask(const QString& text);
    db::Dataset* dataset() const;
    QList<db::Dataset*> openTables() const;

    TData& data_;
    Mode mode_;
    QList<db::FieldKind> kinds_;
    db::DataSource* source_ = nullptr;
    db::Field* current_ = nullptr;
};

// Opens the dialog in options mode (modeless), as the menu command does.
TSelField* MenDataOptionClick(TData& data, QWidget* mainWindow);

} // namespace tabulon::app
