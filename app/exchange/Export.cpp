/*
 * Exports the open table's current view. ExportCommand asks for a target and filter, maps the
 * filter to an ExportKind by its position, adds a default extension and asks for options for the
 * three typed kinds. ExportTable first refuses targets that would overwrite the open table, its
 * memo, an index or a companion file. It then posts pending edits, enters bulk mode and runs the
 * engine exporter with a Gauge for progress. Whether the export succeeds or throws, bulk mode ends
 * and the table returns to the saved record. Engine exceptions reach the caller as ExchangeError
 * with German text.
 */
#include "app/exchange/Export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <exception>

#include "app/data/Data.h"
#include "app/exchange/ExchangeError.h"
#include "app/exchange/ExportDialog.h"
#include "app/main/LibraryBinding.h"
#include "app/main/MainForm.h"
#include "app/main/Messages.h"
#include "db/Ansi.h"
#include "db/Field.h"
#include "engine/export/DisplayExport.h"
#include "engine/export/TypedExport.h"

namespace tabulon::app {

namespace {

// Indexed by kind - 1, in the order of ExportFilters; both text kinds use TXT.
const char* const kExtensions[] = {"DBF", "TXT", "TXT", "XLS", "SQL", "sql", "csv", "xlsx"};

QString cannotWrite(const QString& path, const QString& why) {
    // "\r" is the line break of the message text.
    QString text = QStringLiteral("Die Datei kann nicht geschrieben werden:\r") + path;
    if (!why.isEmpty()) text += QStringLiteral("\r") + why;
    return text;
}

// canonicalFilePath is empty for a file that does not exist yet, so a new target falls back to its
// cleaned absolute path and can still be compared with existing files.
QString samePath(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Folder plus name without its last suffix: "/d/ADR.DBF" gives "/d/ADR". Used to catch targets
// that share the open table's name.
QString stemOf(const QString& path) {
    const QFileInfo info(samePath(path));
    return QDir(info.absolutePath()).filePath(info.completeBaseName());
}

// Progress window of the tools library, stepped when the percentage crosses a
// multiple of 3; pending window messages run meanwhile.
class Gauge {
public:
    // Opening the window here and closing it in the destructor means an exception thrown during
    // the export still closes it, before restore runs.
    Gauge(TData& data, QString source, QString target)
        : data_(data), source_(std::move(source)), target_(std::move(target)) {
        zeb::GaugeCreate(caption(), QString(), source_, target_);
    }
    ~Gauge() { zeb::GaugeClose(); }
    Gauge(const Gauge&) = delete;
    Gauge& operator=(const Gauge&) = delete;
    // Shows only bucket changes: last_ starts at -1, so 0 is shown, then 1 and 2 are skipped and 3
    // is shown next.
    void Step(int percent) {
        if (percent / 3 == last_) return;
        last_ = percent / 3;
        zeb::GaugeStep(caption(), QString(), source_, target_, percent);
        if (data_.host()) data_.host()->ProcessEvents();
    }
    // The closure holds this, so it is valid only while the Gauge lives; each use stays inside the
    // Gauge's scope.
    engine::ProgressFn Fn() {
        return [this](int percent) { Step(percent); };
    }

private:
    static QString caption() { return QStringLiteral("Exportiere Daten:"); }
    TData& data_;
    QString source_, target_;
    int last_ = -1;
};

// The number masks and logical texts of the fields, which the shown values of
// the SQL statements follow.
std::vector<engine::FieldDisplay> fieldDisplays(const db::Dataset& table) {
    // One entry per field in field order, converted to Windows-1252 for the engine.
    std::vector<engine::FieldDisplay> out;
    for (const auto& f : table.fields())
        out.push_back({db::toAnsiString(f->displayFormat()), db::toAnsiString(f->displayValues())});
    return out;
}

} // namespace

QStringList ExportFilters() {
    return {QStringLiteral("Datenbankdatei (*.DBF)"),
            QStringLiteral("Textdateien Komma getrennt (*.TXT)"),
            QStringLiteral("Textdateien Leerzeichen getrennt (*.TXT)"),
            QStringLiteral("Excel Tabelle (*.XLS)"),
            QStringLiteral("SQL Tabelle (*.SQL)"),
            QStringLiteral("SQL-Skript für SQLite/PostgreSQL (*.sql)"),
            QStringLiteral("CSV (UTF-8, Semikolon) (*.csv)"),
            QStringLiteral("Excel-Arbeitsmappe (*.xlsx)")};
}

int ExportKindOfFilter(const QString& filter) {
    const int i = static_cast<int>(ExportFilters().indexOf(filter));
    // A filter not in the list gives 0; "CSV (UTF-8, Semikolon) (*.csv)" sits at index 6 and gives
    // 7, ExportKind::Csv.
    return i < 0 ? 0 : i + 1;
}

QString SqlTableName(const QString& path) {
    return QString::fromStdString(
        engine::insertTableName(QFileInfo(path).completeBaseName().toStdString()));
}

void ExportTable(TData& data, const QString& path, ExportKind kind,
                 const TypedExportOptions& options) {
    db::Dataset& table = data.Table1;
    if (!table.active() || !table.table())
        throw ExchangeError(QStringLiteral("Es ist keine Datenbank geöffnet."));
    if (path.isEmpty()) throw ExchangeError(QStringLiteral("Es ist keine Zieldatei angegeben."));
    const QString source = table.filePath();
    const QString memo = QString::fromStdString(table.table()->memoPath());
    const QString target = samePath(path);
    // The open table, its memo, or (for a table copy) a copy whose memo would
    // land on the open table's memo must not be overwritten.
    bool clash = target == samePath(source) || (!memo.isEmpty() && target == samePath(memo));
    // With source "/d/ADR.DBF", target "/d/ADR.TXT" passes, "/d/ADR.CDX" clashes, and a DBF copy
    // to "/d/ADR.dbf2" clashes because its memo would take the open table's memo name.
    if (stemOf(target) == stemOf(source)) {
        // A copy would put its memo on the open table's; the companions of the
        // open table (indexes, full-text index, settings, form) stay as they are.
        static const QStringList companions = {"CDX", "NSX", "IDX", "NTX", "IA", "INI", "FRM"};
        if (kind == ExportKind::Dbf ||
            companions.contains(QFileInfo(target).suffix(), Qt::CaseInsensitive))
            clash = true;
    }
    for (const QString& index : table.extraIndexes())
        if (target == samePath(index)) clash = true;
    if (clash)
        throw ExchangeError(QStringLiteral(
            "Die geöffnete Datenbank kann nicht überschrieben werden:\r") + path);

    // Posting first puts unsaved edits into the export and keeps the record number valid.
    data.PostPending();
    const uint32_t recno = table.recNo();
    // The engine takes a narrow path in the local file-name encoding.
    const std::string enginePath = QFile::encodeName(path).toStdString();
    data.BulkBegin();
    // BulkEnd runs first. The record is restored only if it still lies in 1..recordCount, so an
    // empty table is left alone.
    auto restore = [&] {
        data.BulkEnd();
        if (table.recordCount() > 0 && recno >= 1 && recno <= table.recordCount())
            table.goTo(recno);
    };
    // The outer catch-all ends bulk mode and restores the record for every exception, then
    // rethrows. The Gauge is destroyed before restore runs.
    try {
        Gauge gauge(data, source, path);
        try {
            switch (kind) {
            case ExportKind::Dbf:
                table.table()->copyTo(enginePath, std::nullopt, gauge.Fn());
                break;
            case ExportKind::CommaText:
                table.table()->copyToText(enginePath, engine::TextFileType::Comma, gauge.Fn());
                break;
            case ExportKind::BlankText:
                table.table()->copyToText(enginePath, engine::TextFileType::Blank, gauge.Fn());
                break;
            case ExportKind::Worksheet: {
                // Counts the records of the view before anything is written, so an oversized
                // worksheet fails without touching the target.
                const uint32_t n = table.queryRecordCount();
                if (n > engine::kWorksheetMaxRecords)
                    throw ExchangeError(QStringLiteral("Die Excel Tabelle kann höchstens 65535 "
                                                       "Datensätze aufnehmen, die Auswahl hat %1.")
                                            .arg(n));
                engine::exportWorksheet(*table.table(), enginePath, gauge.Fn());
                break;
            }
            case ExportKind::Sql:
                engine::exportSqlInserts(*table.table(), enginePath,
                                         db::toAnsiString(SqlTableName(path)), fieldDisplays(table),
                                         gauge.Fn());
                break;
            case ExportKind::SqlScript: {
                engine::SqlScriptOptions o;
                // Passes the plain base name here, while the SQL insert form passes it through
                // SqlTableName.
                o.tableName = QFileInfo(path).completeBaseName().toStdString();
                o.dialect =
                    options.sqlite ? engine::SqlDialect::SQLite : engine::SqlDialect::PostgreSQL;
                o.skipDeleted = options.skipDeleted;
                engine::exportSqlScript(*table.table(), enginePath, o, gauge.Fn());
                break;
            }
            case ExportKind::Csv: {
                engine::CsvOptions o;
                o.separator = options.separator;
                // Maps the option numbers 2, 1 and anything else to Windows-1252, UTF-8 and UTF-8
                // with BOM.
                o.encoding = options.encoding == 2   ? engine::CsvOptions::Encoding::Windows1252
                             : options.encoding == 1 ? engine::CsvOptions::Encoding::Utf8
                                                     : engine::CsvOptions::Encoding::Utf8Bom;
                o.header = options.header;
                o.germanNumbers = options.germanNumbers;
                o.memos = options.memos;
                o.skipDeleted = options.skipDeleted;
                o.formulaGuard = options.formulaGuard;
                engine::exportCsv(*table.table(), enginePath, o, gauge.Fn());
                break;
            }
            case ExportKind::Workbook: {
                engine::XlsxOptions o;
                o.skipDeleted = options.skipDeleted;
                engine::exportXlsx(*table.table(), enginePath, o, gauge.Fn());
                break;
            }
            }
        } catch (const ExchangeError&) {
            throw;
        } catch (const std::exception& e) {
            throw ExchangeError(cannotWrite(path, QString::fromUtf8(e.what())));
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void ExportCommand(TMainForm& main) {
    TData* data = main.Data();
    if (!data || !data->Table1.active()) return;
    QString path, filter;
    // The dialog opens in the open table's folder.
    const QString folder = QFileInfo(data->Table1.filePath()).absolutePath();
    if (!AskExportTarget(&main, folder, path, filter)) return;
    const int kind = ExportKindOfFilter(filter);
    if (kind == 0 || path.isEmpty()) return;
    // Adds an extension only when there is none: "liste" with the CSV filter becomes "liste.csv",
    // while "liste.txt" keeps its suffix.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + QLatin1String(kExtensions[kind - 1]);
    TypedExportOptions options;
    // Only kinds 6 to 8 have options; cancelling that dialog ends the command without exporting.
    if (kind >= int(ExportKind::SqlScript) &&
        !AskTypedExportOptions(&main, ExportKind(kind), options))
        return;
    try {
        ExportTable(*data, path, static_cast<ExportKind>(kind), options);
    } catch (const ExchangeError& e) {
        ShowMessage(e.text(), MsgKind::Error, MsgButtons::Ok, 350);
    }
}

void RegisterExportCommands(TMainForm& main) {
    // The handlers hold main by reference, so main must outlive its commands.
    main.SetCommand(QStringLiteral("MenFileExport"), [&main] { ExportCommand(main); });
    main.SetCommand(QStringLiteral("MenFileTransfer"), [&main] { TransferCommand(main); });
}

} // namespace tabulon::app
