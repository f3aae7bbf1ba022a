#pragma once
// TIndexDlg: the modal choice of the index that orders the open table, or
// "ohne" for record-number order.
#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

namespace tabulon::controls {
class TxComboBox;
}

namespace tabulon::app {

class TData;
class TMainForm;

class TIndexDlg : public QDialog {
    Q_OBJECT
public:
    // Builds the dialog over the main window with the list of the open table.
    TIndexDlg(TData& data, QWidget* mainWindow);

    // The choice of "OK": the chosen order becomes active and the table goes
    // to its first record.
    void Apply();

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    controls::TxComboBox* ComboBox2 = nullptr;
    QPushButton* BtOk = nullptr;
    QPushButton* BtCancel = nullptr;

private:
    void FillList();
    TData& data_;
};

// The menu command "Sortierung...": shows the dialog and applies the choice.
void MenDataIndClick(TData& data, QWidget* mainWindow);

// Gives the main window's sort and index-editor commands their handlers.
void RegisterSortCommands(TMainForm& main);

} // namespace tabulon::app
