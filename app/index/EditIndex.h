#pragma once
// TIndForm: the index editor. Shows every index of the open table as a row and,
// on "&Speichern ", builds them all anew from the rows. The new files are built
// beside the old ones and replace them only when every index was built, so a
// failure or a cancel keeps the table's indexes as they were.
#include <QDialog>
#include <QList>
#include <QString>
#include <functional>

class QPushButton;
class QScrollArea;

namespace tabulon::app {

class TData;
class TMainForm;
class TZebIndexPanel;

class TIndForm : public QDialog {
    Q_OBJECT
public:
    TIndForm(TData& data, QWidget* mainWindow);
    ~TIndForm() override;

    // Rows from the table's indexes (NTX tables: one row per file of the NTX index list).
    void Fill();
    TZebIndexPanel* IntAppendIndexTag(const QString& name, const QString& expression,
                                      bool descending, int option, const QString& forExpr = {});
    void butAppendClick();
    void butDeleteClick();
    // Checks the rows, rebuilds every index and closes the dialog with OK. False
    // when a check failed, the user cancelled, or building failed (the old
    // indexes are then kept; engine errors travel on to the caller's error box).
    bool butSaveClick();
    void ZebIndexPanelButton(TZebIndexPanel* row);
    void ZebIndexPanelSelect(TZebIndexPanel* row, const QString& name);

    QList<TZebIndexPanel*> Rows() const; // in index order
    TZebIndexPanel* Row(int index) const;
    int HighestIndex() const { return highest_; }
    const QString& CurrentRowName() const { return current_; }
    bool Saving() const { return saving_; }
    void Cancel() { cancel_ = true; } // asks a running rebuild to stop

    // The key dialog; by default the tools library's ZebSortDlg. True with the new expression.
    std::function<bool(QString& expression, const QString& names, const QString& types)> KeyDialog;
    // Called with the percentage while an index is built (after the progress window).
    std::function<void(int percent)> OnProgress;

    QScrollArea* ScrollBox = nullptr;
    QPushButton* butAppend = nullptr;
    QPushButton* butDelete = nullptr;
    QPushButton* butSave = nullptr;
    QPushButton* butExit = nullptr;

protected:
    void reject() override; // Escape and "Exit": cancel a running rebuild, else close

private:
    void Place(TZebIndexPanel* row, int index);
    void Warn(const QString& text);
    void SetSaving(bool on);

    TData& data_;
    QWidget* content_ = nullptr;
    int rowHeight_ = 0; // a row's height at the dialog's font
    int highest_ = -1;
    QString current_;
    bool saving_ = false;
    bool cancel_ = false;
};

// "Index &bearbeiten...": the editor over the main window.
void MenDataEditIndClick(TData& data, QWidget* mainWindow);
// The key dialog of the tools library (ZebSortDlg after the 1.4 version check).
bool SortKeyDialog(QString& expression, const QString& names, const QString& types);

} // namespace tabulon::app
