/*
 * Runs a query file as a batch in a small non-modal window. Run reads the file's lines, shows them
 * in the read-only memo and hands each one to search::RunBatchLine against the open table; for
 * each condition line it selects that line in the memo and appends a protocol line. The window is
 * closed by Abbrechen, by Escape through reject, or by Run itself when it ends. closeEvent sets
 * closed_, which the loop checks after each processEvents, and Finish ends bulk mode and clears
 * the engine query. BatchWindow keeps one window in a QPointer slot and rebuilds it when the data
 * or the main window changes.
 */
#include "app/search/QueryBatch.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>

#include "app/data/Data.h"
#include "app/index/IndexNames.h"
#include "app/main/LibraryBinding.h"
#include "app/main/Messages.h"
#include "app/search/QueryCore.h"
#include "app/search/QueryDesigner.h"
#include "engine/Settings.h"

namespace tabulon::app {

TAbfragedatei::TAbfragedatei(TData& data, QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                              Qt::WindowStaysOnTopHint),
      data_(data), main_(mainWindow) {
    setObjectName(QStringLiteral("Abfragedatei"));
    setModal(false);
    setWindowTitle(QStringLiteral("Tabulon - Abfrage ausführen"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setGeometry(8, 8, 429, 100);
    BtAbbruch = new QPushButton(QStringLiteral("Abbrechen"), this);
    BtAbbruch->setObjectName(QStringLiteral("BtAbbruch"));
    BtAbbruch->setGeometry(182, 116, 80, 28);
    // Closing sets closed_ in closeEvent, so a running batch stops before its next line.
    connect(BtAbbruch, &QPushButton::clicked, this, &QDialog::close);
    setFixedSize(445, 150);
}

int TAbfragedatei::Run(const QString& path) {
    // Without an open table nothing runs, and 0 lines are reported.
    if (!data_.Table1.active()) return 0;
    const auto lines = search::ReadTextLines(QFile::encodeName(path).toStdString());
    if (!lines) {
        ShowMessage(QStringLiteral("Fehler bei Zugriff auf Datei: ") + path, MsgKind::Error,
                    MsgButtons::Ok);
        return 0;
    }
    PlaceOver(this, main_);
    BtAbbruch->setText(QStringLiteral("Abbrechen"));
    // The run starts with no query set and in bulk mode. bulk_ records that Finish still owes the
    // matching BulkEnd.
    data_.SetQuery(QString());
    data_.BulkBegin();
    bulk_ = true;
    // The window object is reused by BatchWindow, so the flag from an earlier closed run must be
    // cleared.
    closed_ = false;
    running_ = true;
    QStringList shown;
    for (const std::string& line : *lines)
        shown << FromAnsi(line.c_str());
    Memo1->setPlainText(shown.join(QLatin1Char('\n')));
    show();
    Memo1->setFocus();
    engine::settings().errorLevel = 1;
    int logged = 0;
    int offset = 0;
    try {
        engine::Table& t = *data_.Table1.table();
        for (int i = 0; i < int(lines->size()); ++i) {
            // Pending events are handled before each line so that a click on Abbrechen or Escape
            // can close the window; the loop then stops here.
            QCoreApplication::processEvents();
            if (closed_) break;
            const std::string& line = (*lines)[size_t(i)];
            const int length = int(shown[i].size());
            // Only lines that pass the type test produce a hit. The others are skipped but still
            // advance the offset.
            if (auto hit = search::RunBatchLine(t, line)) {
                // Marks the line that ran. For memo lines "A" and "BC", the second selection spans
                // offsets 2 to 4.
                QTextCursor c(Memo1->document());
                c.setPosition(offset);
                c.setPosition(offset + length, QTextCursor::KeepAnchor);
                Memo1->setTextCursor(c);
                AppendProtocolLine(
                    ProtocolFilePath(),
                    FromAnsi(search::BatchProtocolLine(hit->query, hit->count).c_str()));
                // Counts one per line with a hit; this is the value Run returns.
                ++logged;
            }
            // The memo joins its lines with one break; the offsets follow it.
            offset += length + 1;
        }
    } catch (...) {
        // running_ is cleared first so that IsRunning is false while close runs Finish, which ends
        // bulk mode and clears the query before the exception propagates.
        running_ = false;
        close();
        throw;
    }
    running_ = false;
    // An audible signal that the batch has finished.
    QApplication::beep();
    close();
    return logged;
}

void TAbfragedatei::Finish() {
    Memo1->clear();
    // bulk_ is cleared before BulkEnd, so a second Finish, for example from a later close, does
    // not end bulk mode twice.
    if (bulk_) {
        bulk_ = false;
        data_.BulkEnd();
    }
    // Also removes the last line's engine query.
    if (data_.Table1.active()) {
        data_.Table1.table()->setQuery(std::string_view());
        data_.SetQuery(QString());
    }
}

void TAbfragedatei::closeEvent(QCloseEvent* event) {
    // The running loop checks closed_ after its next processEvents.
    closed_ = true;
    Finish();
    QWidget::closeEvent(event); // QDialog's would run reject()
}

namespace {

// The QPointer turns null when the window is destroyed, so a stale window is never reused.
QPointer<TAbfragedatei>& BatchSlot() {
    static QPointer<TAbfragedatei> slot;
    return slot;
}

} // namespace

TAbfragedatei& BatchWindow(TData& data, QWidget* mainWindow) {
    QPointer<TAbfragedatei>& slot = BatchSlot();
    // A window bound to other data or to another parent is deleted, so a new one is built for the
    // current pair.
    if (slot && (&slot->Data() != &data || slot->parentWidget() != mainWindow)) delete slot.data();
    if (!slot) slot = new TAbfragedatei(data, mainWindow);
    return *slot;
}

void MenSeekBatchFileClick(TData& data, QWidget* mainWindow) {
    // Without an open table, no file dialog is shown.
    if (!data.Table1.active()) return;
    const QString path = QFileDialog::getOpenFileName(
        mainWindow, QStringLiteral("Abfragedatei auswählen"), ProgramFolder(),
        QStringLiteral("Abfragedatei (*.ABF *.abf);;Textdatei (*.TXT *.txt)"));
    // A cancelled dialog returns an empty path, so nothing runs.
    if (path.isEmpty()) return;
    BatchWindow(data, mainWindow).Run(path);
}

} // namespace tabulon::app
