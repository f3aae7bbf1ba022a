#pragma once
// The export command: the records of the open table's current view into a new
// file as a table copy, comma- or blank-separated text, worksheet or SQL inserts.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tabulon::app {

class TData;
class TMainForm;

// The entries of the save dialog's filter list, in its order.
enum class ExportKind { Dbf = 1, CommaText = 2, BlankText = 3, Worksheet = 4, Sql = 5 };

// Filter list of the save dialog and the kind of a chosen filter entry (0 = none).
QStringList ExportFilters();
int ExportKindOfFilter(const QString& filter);

// Table name of the SQL statements: the file name without folder and extension,
// written as it is when it is a plain name, else in double quotes.
QString SqlTableName(const QString& path);
// One statement with its CR LF: values quoted in single quotes, quotes doubled.
QByteArray SqlInsertLine(const QByteArray& table, const QList<QByteArray>& values);

// Writes the view of data.Table1 to path. The target is written beside and
// renamed into place; on failure it stays as it was and ExchangeError (German
// text) is thrown. The table is back on its record afterwards.
void ExportTable(TData& data, const QString& path, ExportKind kind);

// MenFileExportClick: the save dialog, then the export; failures as error box.
void ExportCommand(TMainForm& main);

// Gives the menu item MenFileExport its handler.
void RegisterExportCommands(TMainForm& main);

} // namespace tabulon::app
