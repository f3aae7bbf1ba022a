/*
 * Asks where a table should go and copies it there. AskTransfer fills a TransferChoice from the
 * remembered Transfer settings. It then either lets an installed hook answer or shows a Qt dialog,
 * and on confirmation writes the entries back into the choice. TransferCommand proposes a table
 * name and SQLite file from the open table's file, stores every choice except the password and
 * table name, opens a named connection, runs TransferTable under a progress dialog and reports the
 * result text. Without TABULON_HAVE_TRANSFER the command only shows an error message.
 */
#include "app/exchange/TransferDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/data/Data.h"
#include "app/exchange/Export.h"
#include "app/main/MainForm.h"
#include "app/main/Messages.h"

#ifdef TABULON_HAVE_TRANSFER
#include "app/exchange/transfer/DbTransfer.h"
#endif

namespace tabulon::app {

namespace {
// One hook per process, created on first use; it stays empty until SetTransferDialogHook installs
// one.
TransferDialogHook& hook() {
    static TransferDialogHook h;
    return h;
}

// Uses the same names as the QSettings in AskTransfer, so the values TransferCommand writes are
// the ones read back next time.
QSettings settings() {
    return QSettings(QStringLiteral("Fundus"), QStringLiteral("Tabulon"));
}
} // namespace

void SetTransferDialogHook(TransferDialogHook h) {
    hook() = std::move(h);
}

// Remembered values replace what the caller put in c, and each key falls back to the caller's
// value when absent, so on a first run the proposed defaults stay. The table name and password are
// never read from the settings.
bool AskTransfer(QWidget* parent, TransferChoice& c) {
    {
        QSettings s(QStringLiteral("Fundus"), QStringLiteral("Tabulon"));
        s.beginGroup(QStringLiteral("Transfer"));
        c.sqlite = s.value(QStringLiteral("SQLite"), c.sqlite).toBool();
        c.file = s.value(QStringLiteral("File"), c.file).toString();
        c.host = s.value(QStringLiteral("Host"), c.host).toString();
        c.port = s.value(QStringLiteral("Port"), c.port).toInt();
        c.database = s.value(QStringLiteral("Database"), c.database).toString();
        c.user = s.value(QStringLiteral("User"), c.user).toString();
        c.mode = s.value(QStringLiteral("Mode"), c.mode).toInt();
        c.skipDeleted = s.value(QStringLiteral("SkipDeleted"), c.skipDeleted).toBool();
    }
    // The hook runs after the settings are applied, so it sees the same starting values the dialog
    // would show. Its return value is the result, and c is changed only by the hook.
    if (hook()) return hook()(c);

    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("TransferDialog"));
    dialog.setWindowTitle(QStringLiteral("In Datenbank übertragen"));
    auto* target = new QComboBox;
    target->setObjectName(QStringLiteral("Target"));
    target->addItems({QStringLiteral("SQLite-Datei"), QStringLiteral("PostgreSQL-Server")});
    // Index 0 is SQLite and 1 is PostgreSQL; the same mapping is read back into c.sqlite after
    // exec.
    target->setCurrentIndex(c.sqlite ? 0 : 1);

    auto* sqliteBox = new QGroupBox(QStringLiteral("SQLite"));
    auto* file = new QLineEdit(c.file);
    file->setObjectName(QStringLiteral("File"));
    file->setMinimumWidth(300);
    auto* browse = new QPushButton(QStringLiteral("Durchsuchen..."));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file);
    fileRow->addWidget(browse);
    auto* sqliteForm = new QFormLayout(sqliteBox);
    sqliteForm->addRow(QStringLiteral("Datei:"), fileRow);
    // Capturing by reference holds because the dialog is executed and destroyed within this
    // function.
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
        // No overwrite question is asked: the chosen file is opened as a database, and an existing
        // one is used as it is.
        const QString chosen = QFileDialog::getSaveFileName(
            &dialog, QStringLiteral("SQLite-Datei wählen"), file->text(),
            QStringLiteral("SQLite-Datenbank (*.db *.sqlite *.sqlite3);;Alle Dateien (*)"), nullptr,
            QFileDialog::DontConfirmOverwrite);
        if (!chosen.isEmpty()) file->setText(chosen);
    });

    auto* pgBox = new QGroupBox(QStringLiteral("PostgreSQL"));
    auto* host = new QLineEdit(c.host);
    host->setObjectName(QStringLiteral("Host"));
    host->setPlaceholderText(QStringLiteral("Standard (PGHOST oder lokaler Socket)"));
    auto* port = new QSpinBox;
    port->setObjectName(QStringLiteral("Port"));
    // 0 is shown as "Standard" through the special value text, and OpenConnection sets a port only
    // when it is above 0.
    port->setRange(0, 65535);
    port->setSpecialValueText(QStringLiteral("Standard"));
    port->setValue(c.port);
    auto* database = new QLineEdit(c.database);
    database->setObjectName(QStringLiteral("Database"));
    auto* user = new QLineEdit(c.user);
    user->setObjectName(QStringLiteral("User"));
    // The password field always starts empty; the password is neither read from nor written to the
    // settings.
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    password->setPlaceholderText(QStringLiteral("leer: ~/.pgpass oder PGPASSWORD"));
    auto* pgForm = new QFormLayout(pgBox);
    pgForm->addRow(QStringLiteral("Host:"), host);
    pgForm->addRow(QStringLiteral("Port:"), port);
    pgForm->addRow(QStringLiteral("Datenbank:"), database);
    pgForm->addRow(QStringLiteral("Benutzer:"), user);
    pgForm->addRow(QStringLiteral("Kennwort:"), password);
    auto* note = new QLabel(QStringLiteral("Das Kennwort wird nicht gespeichert."));
    note->setEnabled(false);
    pgForm->addRow(QString(), note);

    auto* table = new QLineEdit(c.table);
    table->setObjectName(QStringLiteral("Table"));
    auto* mode = new QComboBox;
    mode->setObjectName(QStringLiteral("Mode"));
    mode->addItems({QStringLiteral("neu anlegen (nicht überschreiben)"), QStringLiteral("ersetzen"),
                    QStringLiteral("Datensätze anhängen")});
    // A stored mode outside 0 to 2 is clamped, e.g. 5 selects "Datensätze anhängen" (2) and -1
    // selects index 0.
    mode->setCurrentIndex(std::clamp(c.mode, 0, 2));
    auto* skip = new QCheckBox(QStringLiteral("Löschmarkierte Datensätze auslassen"));
    skip->setObjectName(QStringLiteral("SkipDeleted"));
    skip->setChecked(c.skipDeleted);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Ziel:"), target);
    auto* tableForm = new QFormLayout;
    tableForm->addRow(QStringLiteral("Tabellenname:"), table);
    tableForm->addRow(QStringLiteral("Vorhandene Tabelle:"), mode);
    tableForm->addRow(skip);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Übertragen"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    // Ok does not close the dialog until the table name, and for SQLite also the file, are
    // non-blank after trimming. When both are missing, the warning names the table.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        if (table->text().trimmed().isEmpty() ||
            (target->currentIndex() == 0 && file->text().trimmed().isEmpty())) {
            ShowMessage(table->text().trimmed().isEmpty()
                            ? QStringLiteral("Bitte einen Tabellennamen angeben.")
                            : QStringLiteral("Bitte eine SQLite-Datei angeben."),
                        MsgKind::Warning, MsgButtons::Ok);
            return;
        }
        dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Captures the widget pointers by value; the widgets are owned by the dialog through its
    // layouts.
    auto showTarget = [=] {
        sqliteBox->setVisible(target->currentIndex() == 0);
        pgBox->setVisible(target->currentIndex() == 1);
    };
    // adjustSize together with the fixed size constraint fits the dialog to whichever box is now
    // visible.
    QObject::connect(target, &QComboBox::currentIndexChanged, &dialog, [&, showTarget] {
        showTarget();
        dialog.adjustSize();
    });
    // Called once directly, because the index was set before this connection existed and no change
    // signal will follow for it.
    showTarget();
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(sqliteBox);
    layout->addWidget(pgBox);
    layout->addLayout(tableForm);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Cancel returns false and leaves c with the values loaded from the settings.
    if (dialog.exec() != QDialog::Accepted) return false;

    c.sqlite = target->currentIndex() == 0;
    // Every text except the password is trimmed; the password is kept exactly as typed.
    c.file = file->text().trimmed();
    c.host = host->text().trimmed();
    c.port = port->value();
    c.database = database->text().trimmed();
    c.user = user->text().trimmed();
    c.password = password->text();
    c.table = table->text().trimmed();
    c.mode = mode->currentIndex();
    c.skipDeleted = skip->isChecked();
    return true;
}

void TransferCommand(TMainForm& main) {
    TData* data = main.Data();
    // Returns silently when there is no data object, Table1 is not active, or it has no table.
    if (!data || !data->Table1.active() || !data->Table1.table()) return;
#ifdef TABULON_HAVE_TRANSFER
    db::Dataset& table = data->Table1;
    TransferChoice choice;
    // Defaults come from the table file: /data/kunden.dat gives table "kunden" and file
    // /data/kunden.db. Remembered settings in AskTransfer replace the file but not the table name.
    choice.table = QFileInfo(table.filePath()).completeBaseName();
    choice.file = QFileInfo(table.filePath()).dir().filePath(choice.table + QStringLiteral(".db"));
    if (!AskTransfer(&main, choice)) return;
    {
        // Written only after confirmation; the password and table name are left out.
        QSettings s = settings();
        s.beginGroup(QStringLiteral("Transfer"));
        s.setValue(QStringLiteral("SQLite"), choice.sqlite);
        s.setValue(QStringLiteral("File"), choice.file);
        s.setValue(QStringLiteral("Host"), choice.host);
        s.setValue(QStringLiteral("Port"), choice.port);
        s.setValue(QStringLiteral("Database"), choice.database);
        s.setValue(QStringLiteral("User"), choice.user);
        s.setValue(QStringLiteral("Mode"), choice.mode);
        s.setValue(QStringLiteral("SkipDeleted"), choice.skipDeleted);
    }
    ConnectionSettings connection;
    connection.sqlite = choice.sqlite;
    connection.file = choice.file;
    connection.host = choice.host;
    connection.port = choice.port;
    connection.database = choice.database;
    connection.user = choice.user;
    connection.password = choice.password;
    TransferRequest request;
    request.table = choice.table;
    // 1 maps to Replace, 2 to Append, and 0 or any other value to Create.
    request.mode = choice.mode == 1   ? TransferMode::Replace
                   : choice.mode == 2 ? TransferMode::Append
                                      : TransferMode::Create;
    request.skipDeleted = choice.skipDeleted;

    const QString name = QStringLiteral("tabulon-transfer");
    TransferResult result;
    QString error;
    {
        QSqlDatabase db;
        if (!OpenConnection(connection, name, db, &error)) {
            result.message = error;
        } else {
            // Pending edits are posted first so the transferred rows include them. The current
            // record number is kept so the position can be restored after the walk.
            data->PostPending();
            const uint32_t recno = table.recNo();
            // BulkBegin and BulkEnd bracket the whole transfer, a cancelled one included, because
            // TransferTable reports cancellation in its result instead of throwing.
            data->BulkBegin();
            QProgressDialog progress(QStringLiteral("Übertrage Datensätze nach\n") +
                                         ConnectionText(connection),
                                     QStringLiteral("Abbrechen"), 0, 100, &main);
            progress.setWindowTitle(QStringLiteral("In Datenbank übertragen"));
            progress.setWindowModality(Qt::WindowModal);
            // The progress window appears only when the transfer runs longer than 300 ms.
            progress.setMinimumDuration(300);
            // Each step updates the bar and processes events so the cancel button can be pressed.
            // Returning false makes TransferTable stop and roll back.
            result = TransferTable(*table.table(), db, request, [&](int percent) {
                progress.setValue(percent);
                QCoreApplication::processEvents();
                return !progress.wasCanceled();
            });
            progress.reset();
            data->BulkEnd();
            // The record is restored only when it still lies within 1..recordCount; a saved 0, for
            // example, is skipped.
            if (table.recordCount() > 0 && recno >= 1 && recno <= table.recordCount())
                table.goTo(recno);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    // Success and cancellation are both shown as information; only a failure is shown as an error.
    ShowMessage(result.message,
                result.ok || result.cancelled ? MsgKind::Information : MsgKind::Error,
                MsgButtons::Ok);
#else
    ShowMessage(
        QStringLiteral("Die Übertragung in Datenbanken ist in diesem Programm nicht enthalten "
                       "(Qt SQL fehlte beim Übersetzen)."),
        MsgKind::Error, MsgButtons::Ok);
#endif
}

} // namespace tabulon::app
