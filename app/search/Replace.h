#pragma once
// Search and replace in one field of the open table, record by record, from the
// first record or the current one; reports how many records were changed.
#include <QDialog>

class QCheckBox;
class QPushButton;

namespace tabulon::controls {
class TxComboBox;
class TxEdit;
} // namespace tabulon::controls

namespace tabulon::app {

class TData;

class TFrmRepl : public QDialog {
    Q_OBJECT
public:
    TFrmRepl(TData& data, QWidget* mainWindow);
    TData& Data() const { return data_; }

    void Open();
    // "Ok": returns the number of records changed.
    long BtOkClick();
    bool IsRunning() const { return running_; }

    controls::TxComboBox* ComboBox1 = nullptr;
    controls::TxEdit* Edit1 = nullptr;
    controls::TxEdit* Edit2 = nullptr;
    QCheckBox* ChBxCurrRec = nullptr;
    QPushButton* BtOk = nullptr;
    QPushButton* BtCancel = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    TData& data_;
    QWidget* main_;
    bool running_ = false;
};

TFrmRepl& MenFileReplaceClick(TData& data, QWidget* mainWindow);

} // namespace tabulon::app
