#pragma once
// TFrmZusFueg, "Daten zusammenfügen": copies one or two fields of a second table
// (the insert table, Table3) into chosen fields of the open table.
#include <QDialog>
#include <functional>

#include "app/append/Append.h"

class QPushButton;
class QRadioButton;

namespace tabulon::controls {
class TxComboBox;
}

namespace tabulon::app {

// Chooses a table file: title, starting folder; empty = cancelled. Tests put
// their own choice in place of the file dialog; empty hook = the real dialog.
using TableFileChooser = std::function<QString(const QString& title, const QString& folder)>;
void SetTableFileChooser(TableFileChooser chooser);
QString ChooseTableFile(QWidget* parent, const QString& title, const QString& folder);

class TFrmZusFueg : public QDialog {
    Q_OBJECT
public:
    TFrmZusFueg(TData& data, QWidget* parent = nullptr);

    // On each opening: main-table lists filled, no list chosen, "Ausführen" off.
    void Prepare();
    void BtDatenbankClick();
    void BtAusfuehrenClick();
    void BtAbbrechenClick();
    MergeSettings Settings() const;
    bool Running() const { return running_; }
    const MergeResult& LastResult() const { return last_; }

    controls::TxComboBox* ComboBox1; // source field (insert table)
    controls::TxComboBox* ComboBox2; // target field (main table)
    controls::TxComboBox* ComboBox3; // compare field, insert table
    controls::TxComboBox* ComboBox4; // compare field, main table
    controls::TxComboBox* ComboBox5; // second source field
    controls::TxComboBox* ComboBox6; // second target field
    QRadioButton* RadioButton1;      // "gleiche Datensatznummer"
    QRadioButton* RadioButton2;      // "Feldinhalt:"
    QPushButton* BtDatenbank;
    QPushButton* BtAusfuehren;
    QPushButton* BtAbbrechen;

private:
    void UpdateSecondPair();
    QStringList MainFields() const;
    QStringList InsertFields() const;

    TData& data_;
    bool running_ = false;
    bool insertChosen_ = false;
    MergeResult last_;
};

} // namespace tabulon::app
