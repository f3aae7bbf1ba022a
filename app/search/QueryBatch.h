#pragma once
// The query batch: every condition line of a macro file runs as query over the
// open table and is logged with its hit count into the protocol file.
#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace tabulon::app {

class TData;

class TAbfragedatei : public QDialog {
    Q_OBJECT
public:
    TAbfragedatei(TData& data, QWidget* mainWindow);
    TData& Data() const { return data_; }

    // Runs the file's lines (after the file dialog); returns the number of
    // lines logged. Stops before the next line once the window was closed.
    int Run(const QString& path);
    bool IsRunning() const { return running_; }

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* BtAbbruch = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override { close(); } // Escape stops the batch like "Abbrechen"

private:
    void Finish();
    TData& data_;
    QWidget* main_;
    bool running_ = false;
    bool bulk_ = false;
    bool closed_ = false;
};

// "A&bfragedatei starten...": the file dialog, then the run.
void MenSeekBatchFileClick(TData& data, QWidget* mainWindow);
TAbfragedatei& BatchWindow(TData& data, QWidget* mainWindow);

} // namespace tabulon::app
