#pragma once
// Transfer of a table's current view into a SQLite or PostgreSQL table through
// Qt's SQL drivers: typed columns as in the SQL script, prepared statements of
// many rows each, one transaction that a failure or a cancel rolls back.
#include <QSqlDatabase>
#include <QString>
#include <functional>

#include "engine/Table.h"

namespace tabulon::app {

enum class TransferMode { Create, Replace, Append };

struct TransferRequest {
    QString table;
    TransferMode mode = TransferMode::Create;
    bool skipDeleted = false;
};

struct TransferResult {
    bool ok = false;
    bool cancelled = false;
    quint64 rows = 0;
    QString message; // German: the summary, or why nothing was written
};

// progress(percent) is called as the records go; returning false cancels.
TransferResult TransferTable(engine::Table& table, QSqlDatabase& db, const TransferRequest& request,
                             const std::function<bool(int)>& progress = {});

// What the user gives in the connection dialog (or a URI carries).
struct ConnectionSettings {
    bool sqlite = true;
    QString file;                                    // SQLite
    QString host, database, user, password, options; // PostgreSQL; options "key=value;..."
    int port = 0;                                    // 0: libpq's default
};
// "sqlite:FILE" or postgresql://[user[:password]@][host][:port][/database][?key=value&...]
bool ParseConnectionUri(const QString& uri, ConnectionSettings& out, QString* error);
// The target as it may be shown (never the password).
QString ConnectionText(const ConnectionSettings& settings);
// Opens a connection of that name; false with a German error when it fails.
bool OpenConnection(const ConnectionSettings& settings, const QString& name, QSqlDatabase& db,
                    QString* error);

} // namespace tabulon::app
