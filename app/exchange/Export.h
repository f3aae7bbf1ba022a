#pragma once
// The export command: the records of the open table's current view into a new
// file as a table copy, comma- or blank-separated text, worksheet or SQL inserts.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tabulon::app {

class TData;
class TMainForm;

// The entries of the save dialog's filter list, in its order; the five forms
// of old, then the typed ones for consumers outside the xBase world.
enum class ExportKind {
    Dbf = 1,
    CommaText = 2,
    BlankText = 3,
    Worksheet = 4,
    Sql = 5,
    SqlScript = 6,
    Csv = 7,
    Workbook = 8
};

// Options of the typed forms (the others have none).
struct TypedExportOptions {
    bool skipDeleted = false; // all three
    bool sqlite = false;      // SQL script: SQLite rather than PostgreSQL (binary memos)
    char separator = ';';     // CSV ...
    int encoding = 0;         // 0 UTF-8 with BOM, 1 UTF-8, 2 Windows-1252
    bool header = true;
    bool germanNumbers = true; // 1234,50 and 24.12.2025 rather than 1234.50 and 2025-12-24
    bool memos = true;
    bool formulaGuard = true;
};

// Filter list of the save dialog and the kind of a chosen filter entry (0 = none).
QStringList ExportFilters();
int ExportKindOfFilter(const QString& filter);

// Table name of the SQL statements: the file name without folder and extension,
// written as it is when it is a plain name, else in double quotes.
QString SqlTableName(const QString& path);

// Writes the view of data.Table1 to path. The target is written beside and
// renamed into place; on failure it stays as it was and ExchangeError (German
// text) is thrown. The table is back on its record afterwards.
void ExportTable(TData& data, const QString& path, ExportKind kind,
                 const TypedExportOptions& options = {});

// MenFileExportClick: the save dialog, then the export; failures as error box.
void ExportCommand(TMainForm& main);

// "In Datenbank übertragen...": the connection dialog, then the transfer of
// the view of Table1 with progress and cancel; the summary as a message box.
void TransferCommand(TMainForm& main);

// Gives the menu items MenFileExport and MenFileTransfer their handlers.
void RegisterExportCommands(TMainForm& main);

} // namespace tabulon::app
