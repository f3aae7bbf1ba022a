/*
 * Copies a table's records into a SQLite or PostgreSQL table through Qt SQL, and parses, describes
 * and opens the connection target. TransferTable creates or replaces the target table, then sends
 * rows in multi-row prepared INSERTs inside one transaction, so a failure or cancel after the
 * transaction begins rolls the whole transfer back. ParseConnectionUri and ConnectionText convert
 * between a URI and ConnectionSettings. OpenConnection registers a named connection that the
 * caller must close and remove. transferToUri chains these for a command-line run, creating a
 * QCoreApplication when none exists.
 */
#include "app/exchange/transfer/DbTransfer.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <memory>
#include <vector>

#include "app/exchange/transfer/UriTransfer.h"
#include "engine/export/TypedExport.h"

namespace tabulon::app {

namespace {

// Thrown from the progress callback to leave the record walk when the caller asks to stop.
struct Cancelled {};

// Table and column names are quoted through engine::sqlIdentifier before they go into SQL text.
QString identifier(const QString& name) {
    return QString::fromStdString(engine::sqlIdentifier(name.toStdString()));
}

// Null cells become typed null QVariants so the driver binds a NULL of the column's type; other
// cells are converted from their text.
QVariant value(const engine::ExportColumn& column, const engine::ExportCell& cell) {
    using engine::ColumnType;
    if (cell.null) {
        switch (column.type) {
        case ColumnType::Integer:
        case ColumnType::BigInt:
            return QVariant(QMetaType::fromType<qlonglong>());
        case ColumnType::Double:
            return QVariant(QMetaType::fromType<double>());
        case ColumnType::Boolean:
            return QVariant(QMetaType::fromType<bool>());
        case ColumnType::Blob:
            return QVariant(QMetaType::fromType<QByteArray>());
        default:
            return QVariant(QMetaType::fromType<QString>());
        }
    }
    switch (column.type) {
    case ColumnType::Integer:
    case ColumnType::BigInt: {
        bool ok = false;
        // An integer text that does not parse, such as "12a", is sent as text and left to the
        // database to accept or reject.
        const qlonglong v = QByteArray::fromStdString(cell.text).toLongLong(&ok);
        return ok ? QVariant(v) : QVariant(QString::fromStdString(cell.text));
    }
    case ColumnType::Double:
        return QByteArray::fromStdString(cell.text).toDouble();
    case ColumnType::Boolean:
        // Only the text "1" is true; "0", an empty text or anything else is false.
        return cell.text == "1";
    case ColumnType::Blob:
        return QByteArray::fromStdString(cell.text);
    // Decimals, dates and times as their exact text: the database converts by the column.
    default:
        return QString::fromUtf8(cell.text.data(), qsizetype(cell.text.size()));
    }
}

// Prefers the database's own message over Qt's and joins it with \r, e.g. "Die Tabelle kann nicht
// angelegt werden.\r" plus the reason.
QString failed(const QString& what, const QSqlError& error) {
    QString text = what;
    const QString why = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    if (!why.isEmpty()) text += QStringLiteral("\r") + why.trimmed();
    return text;
}

} // namespace

// Steps in order: the checks, the existence test, one transaction covering DROP, CREATE and every
// INSERT, then commit. Each error after the transaction begins goes through a rollback, so the
// database keeps its former state.
TransferResult TransferTable(engine::Table& table, QSqlDatabase& db, const TransferRequest& request,
                             const std::function<bool(int)>& progress) {
    TransferResult result;
    if (!db.isOpen()) {
        result.message = QStringLiteral("Die Datenbank ist nicht geöffnet.");
        return result;
    }
    if (request.table.trimmed().isEmpty()) {
        result.message = QStringLiteral("Es ist kein Tabellenname angegeben.");
        return result;
    }
    // Any driver other than QSQLITE is treated as PostgreSQL when type names are chosen.
    const engine::SqlDialect dialect = db.driverName() == QLatin1String("QSQLITE")
                                           ? engine::SqlDialect::SQLite
                                           : engine::SqlDialect::PostgreSQL;
    engine::RecordReader reader(table);
    reader.setLineFeeds(true); // as the SQL script, so both give the same rows
    const auto& columns = reader.columns();
    const QString name = identifier(request.table);
    // The given name is matched exactly and case-sensitively against the database's table list.
    const bool exists = db.tables(QSql::Tables).contains(request.table);

    // Create refuses an existing table before any transaction is started.
    if (exists && request.mode == TransferMode::Create) {
        result.message =
            QStringLiteral("Die Tabelle „%1“ gibt es in der Datenbank schon.\r"
                           "Wählen Sie „ersetzen“ oder „anhängen“ oder einen anderen Namen.")
                .arg(request.table);
        return result;
    }
    if (!db.transaction()) {
        result.message =
            failed(QStringLiteral("Die Übertragung kann nicht beginnen."), db.lastError());
        return result;
    }
    // Undoes everything since transaction() and returns result with ok false and the given
    // message.
    auto rollback = [&](const QString& message) {
        db.rollback();
        result.ok = false;
        result.message = message;
        return result;
    };

    QSqlQuery query(db);
    // Replace drops the old table inside the transaction, so a later rollback brings it back.
    if (exists && request.mode == TransferMode::Replace &&
        !query.exec(QStringLiteral("DROP TABLE ") + name))
        return rollback(failed(QStringLiteral("Die alte Tabelle kann nicht entfernt werden."),
                               query.lastError()));
    // When appending to an existing table, CREATE is skipped and the rows are inserted by column
    // name into the table as it is.
    if (!exists || request.mode == TransferMode::Replace) {
        QStringList defs;
        for (const auto& c : columns)
            defs << identifier(QString::fromStdString(c.name)) + QLatin1Char(' ') +
                        QString::fromStdString(engine::sqlTypeName(c, dialect));
        if (!query.exec(QStringLiteral("CREATE TABLE ") + name + QStringLiteral(" (") +
                        defs.join(QStringLiteral(", ")) + QLatin1Char(')')))
            return rollback(failed(QStringLiteral("Die Tabelle kann nicht angelegt werden."),
                                   query.lastError()));
    }

    // Many rows per prepared statement; the parameter count stays below the
    // limits of both databases.
    const int perRow = std::max<int>(1, int(columns.size()));
    // Rows per statement are 30000 divided by the column count, limited to 1..100. For example, 10
    // columns give 100 rows (1000 parameters) and 500 columns give 60 rows (30000 parameters).
    const int batch = std::clamp(30000 / perRow, 1, 100);
    QStringList names;
    for (const auto& c : columns)
        names << identifier(QString::fromStdString(c.name));
    // For three columns the marks are (?,?,?).
    const QString rowMarks = QLatin1Char('(') +
                             QStringList(perRow, QStringLiteral("?")).join(QLatin1Char(',')) +
                             QLatin1Char(')');
    auto insertText = [&](int rows) {
        return QStringLiteral("INSERT INTO ") + name + QStringLiteral(" (") +
               names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES ") +
               QStringList(rows, rowMarks).join(QLatin1Char(','));
    };
    // Prepared once and reused for every full batch; the smaller remainder gets its own statement,
    // tail.
    QSqlQuery full(db);
    if (!full.prepare(insertText(batch)))
        return rollback(failed(QStringLiteral("Die Einfügeanweisung wird nicht angenommen."),
                               full.lastError()));
    std::vector<QVariant> pending;
    pending.reserve(size_t(batch * perRow));
    int inBatch = 0;
    // Binds the pending values by position and executes. A failure is thrown as QSqlError so it
    // reaches the single rollback path below.
    auto send = [&](QSqlQuery& q) {
        for (int i = 0; i < int(pending.size()); ++i)
            q.bindValue(i, pending[size_t(i)]);
        if (!q.exec()) throw q.lastError();
        pending.clear();
        inBatch = 0;
    };
    std::vector<engine::ExportCell> cells;
    try {
        // forEachViewRecord reports progress and calls the row lambda for each record, leaving out
        // deleted ones when asked. Its return value becomes the row count.
        result.rows = engine::forEachViewRecord(
            table, request.skipDeleted,
            [&](int percent) {
                if (progress && !progress(percent)) throw Cancelled{};
            },
            [&] {
                reader.read(cells);
                for (size_t k = 0; k < cells.size(); ++k)
                    pending.push_back(value(columns[k], cells[k]));
                // The full statement is sent after each complete batch, e.g. 250 rows with a batch
                // of 100 send it twice and leave 50 rows for the tail.
                if (++inBatch == batch) send(full);
            });
        if (inBatch > 0) {
            QSqlQuery tail(db);
            if (!tail.prepare(insertText(inBatch))) throw tail.lastError();
            send(tail);
        }
    } catch (const Cancelled&) {
        db.rollback();
        result.cancelled = true;
        // rows is reset to 0, since nothing remains in the database after the rollback.
        result.rows = 0;
        result.message = QStringLiteral(
            "Die Übertragung wurde abgebrochen; in der Datenbank hat sich nichts geändert.");
        return result;
    } catch (const QSqlError& e) {
        return rollback(failed(
            QStringLiteral("Fehler beim Übertragen; in der Datenbank hat sich nichts geändert."),
            e));
    } catch (const std::exception& e) {
        return rollback(
            QStringLiteral(
                "Fehler beim Lesen der Tabelle; in der Datenbank hat sich nichts geändert.\r") +
            QString::fromLocal8Bit(e.what()));
    }
    // A failing commit is also rolled back and reported.
    if (!db.commit())
        return rollback(failed(QStringLiteral("Die Übertragung konnte nicht abgeschlossen werden."),
                               db.lastError()));
    result.ok = true;
    result.message = QStringLiteral("%1 Datensätze wurden in die Tabelle „%2“ übertragen.")
                         .arg(result.rows)
                         .arg(request.table);
    return result;
}

// out is reset first, so fields the URI does not give keep their defaults.
bool ParseConnectionUri(const QString& uri, ConnectionSettings& out, QString* error) {
    out = {};
    if (uri.startsWith(QLatin1String("sqlite:"))) {
        out.sqlite = true;
        // sqlite:/tmp/a.db gives the file /tmp/a.db; an empty file name fails with a message.
        out.file = uri.mid(7);
        if (out.file.startsWith(QLatin1String("//"))) out.file = QUrl(uri).toLocalFile();
        if (out.file.isEmpty() && error)
            *error = QStringLiteral("Es ist keine SQLite-Datei angegeben.");
        return !out.file.isEmpty();
    }
    // Strict parsing; only the postgresql and postgres schemes are accepted.
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") &&
                           url.scheme() != QLatin1String("postgres"))) {
        if (error)
            *error = QStringLiteral("Unbekanntes Ziel: ") + uri +
                     QStringLiteral("\rErwartet: sqlite:DATEI oder postgresql://...");
        return false;
    }
    out.sqlite = false;
    out.host = url.host();
    // port(0) gives 0 when the URI has no port, and OpenConnection then sets none.
    out.port = url.port(0);
    out.user = url.userName();
    out.password = url.password();
    out.database = url.path().mid(url.path().startsWith(QLatin1Char('/')) ? 1 : 0);
    QStringList options;
    // Query parameters override the URI parts. Unknown keys are kept as key=value and joined with
    // ';' into the connect options, e.g. ?sslmode=require gives sslmode=require.
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host"))
            out.host = value;
        else if (key == QLatin1String("port"))
            out.port = value.toInt();
        else if (key == QLatin1String("user"))
            out.user = value;
        else if (key == QLatin1String("password"))
            out.password = value;
        else if (key == QLatin1String("dbname"))
            out.database = value;
        else
            options << key + QLatin1Char('=') + value;
    }
    out.options = options.join(QLatin1Char(';'));
    return true;
}

QString ConnectionText(const ConnectionSettings& s) {
    if (s.sqlite) return QStringLiteral("sqlite:") + s.file;
    QString text = QStringLiteral("postgresql://");
    if (!s.user.isEmpty()) text += s.user + QLatin1Char('@');
    if (!s.host.startsWith(QLatin1Char('/'))) text += s.host;
    if (s.port > 0 && !s.host.startsWith(QLatin1Char('/')))
        text += QLatin1Char(':') + QString::number(s.port);
    text += QLatin1Char('/') + s.database;
    if (s.host.startsWith(QLatin1Char('/'))) {
        text += QStringLiteral("?host=") + s.host;
        if (s.port > 0) text += QStringLiteral("&port=") + QString::number(s.port);
    }
    return text;
}

bool OpenConnection(const ConnectionSettings& s, const QString& name, QSqlDatabase& db,
                    QString* error) {
    // QSQLITE and QPSQL are Qt's SQLite and PostgreSQL drivers; a missing driver is reported
    // together with a package name.
    const QString driver = s.sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        if (error)
            *error = QStringLiteral("Der Datenbanktreiber %1 ist nicht installiert (Paket %2).")
                         .arg(driver, s.sqlite ? QStringLiteral("libqt6sql6-sqlite")
                                               : QStringLiteral("libqt6sql6-psql"));
        return false;
    }
    // Registers the connection under name and assigns it to db; the caller must drop db and then
    // call removeDatabase(name), as both callers in this file do.
    db = QSqlDatabase::addDatabase(driver, name);
    if (s.sqlite) {
        db.setDatabaseName(s.file);
    } else {
        // Empty parts stay open: libpq fills them from the environment and ~/.pgpass.
        if (!s.host.isEmpty()) db.setHostName(s.host);
        if (s.port > 0) db.setPort(s.port);
        if (!s.database.isEmpty()) db.setDatabaseName(s.database);
        if (!s.user.isEmpty()) db.setUserName(s.user);
        if (!s.password.isEmpty()) db.setPassword(s.password);
        if (!s.options.isEmpty()) db.setConnectOptions(s.options);
    }
    // The error text names the target through ConnectionText, which never contains the password.
    if (!db.open()) {
        if (error)
            *error =
                failed(QStringLiteral("Keine Verbindung zu ") + ConnectionText(s), db.lastError());
        return false;
    }
    return true;
}

UriTransferResult transferToUri(engine::Table& table, const std::string& target,
                                const std::string& tableName, const std::string& mode,
                                bool skipDeleted, const std::function<bool(int)>& progress) {
    // Qt finds its SQL drivers only with an application object.
    std::unique_ptr<QCoreApplication> app;
    // Static because QCoreApplication requires argc and argv to stay valid for its whole lifetime.
    static int argc = 1;
    static char name[] = "tabulon-cli";
    static char* argv[] = {name, nullptr};
    // Created only when no application object exists. Because app is declared first, it is
    // destroyed last, after the connection has been removed.
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    UriTransferResult out;
    ConnectionSettings settings;
    QString error;
    if (!ParseConnectionUri(QString::fromUtf8(target.c_str()), settings, &error)) {
        // Command-line messages use \n where the dialog messages use \r.
        out.message = error.replace(QLatin1Char('\r'), QLatin1Char('\n')).toStdString();
        return out;
    }
    out.where = ConnectionText(settings).toStdString();
    const QString connection = QStringLiteral("tabulon-transfer");
    {
        QSqlDatabase db;
        if (!OpenConnection(settings, connection, db, &error)) {
            out.message = error.replace(QLatin1Char('\r'), QLatin1Char('\n')).toStdString();
        } else {
            TransferRequest request;
            request.table = QString::fromUtf8(tableName.c_str());
            // Any mode other than "replace" or "append", an empty one included, means create.
            request.mode = mode == "replace"  ? TransferMode::Replace
                           : mode == "append" ? TransferMode::Append
                                              : TransferMode::Create;
            request.skipDeleted = skipDeleted;
            TransferResult r = TransferTable(table, db, request, progress);
            out.ok = r.ok;
            out.rows = r.rows;
            // On success the message stays empty; the caller reports from rows and where.
            if (!r.ok)
                out.message = r.message.replace(QLatin1Char('\r'), QLatin1Char('\n')).toStdString();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return out;
}

} // namespace tabulon::app
