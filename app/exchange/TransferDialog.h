#pragma once
// The connection dialog of "In Datenbank übertragen...": SQLite file or
// PostgreSQL server, table name, what happens to a table of that name.
#include <QString>
#include <functional>

class QWidget;

namespace tabulon::app {

struct TransferChoice {
    bool sqlite = true;
    QString file;                           // SQLite
    QString host, database, user, password; // PostgreSQL; empty = libpq's defaults
    int port = 0;
    QString table;
    int mode = 0; // 0 create (a table of that name is an error), 1 replace, 2 append
    bool skipDeleted = false;
};

// Shows the dialog filled from `choice` (and the last settings); true when the
// user starts the transfer. Everything but the password is remembered.
bool AskTransfer(QWidget* parent, TransferChoice& choice);
using TransferDialogHook = std::function<bool(TransferChoice& choice)>;
void SetTransferDialogHook(TransferDialogHook hook);

} // namespace tabulon::app
