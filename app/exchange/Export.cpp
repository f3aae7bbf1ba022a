#include "app/exchange/Export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <exception>
#include <functional>

#include "app/data/Data.h"
#include "app/exchange/ExchangeError.h"
#include "app/exchange/ExportDialog.h"
#include "app/exchange/XlsFile.h"
#include "app/main/LibraryBinding.h"
#include "app/main/MainForm.h"
#include "app/main/Messages.h"
#include "db/Ansi.h"
#include "db/Field.h"
#include "engine/export/TypedExport.h"

namespace tabulon::app {

namespace {

const char* const kExtensions[] = {"DBF", "TXT", "TXT", "XLS", "SQL", "sql", "csv", "xlsx"};

QString cannotWrite(const QString& path, const QString& why) {
    QString text = QStringLiteral("Die Datei kann nicht geschrieben werden:\r") + path;
    if (!why.isEmpty()) text += QStringLiteral("\r") + why;
    return text;
}

QString samePath(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString stemOf(const QString& path) {
    const QFileInfo info(samePath(path));
    return QDir(info.absolutePath()).filePath(info.completeBaseName());
}

// Progress window of the tools library, stepped when the percentage crosses a
// multiple of 3; pending window messages run meanwhile.
class Gauge {
public:
    Gauge(TData& data, QString source, QString target)
        : data_(data), source_(std::move(source)), target_(std::move(target)) {
        zeb::GaugeCreate(caption(), QString(), source_, target_);
    }
    ~Gauge() { zeb::GaugeClose(); }
    Gauge(const Gauge&) = delete;
    Gauge& operator=(const Gauge&) = delete;
    void Step(int percent) {
        if (percent / 3 == last_) return;
        last_ = percent / 3;
        zeb::GaugeStep(caption(), QString(), source_, target_, percent);
        if (data_.host()) data_.host()->ProcessEvents();
    }
    engine::ProgressFn Fn() {
        return [this](int percent) { Step(percent); };
    }

private:
    static QString caption() { return QStringLiteral("Exportiere Daten:"); }
    TData& data_;
    QString source_, target_;
    int last_ = -1;
};

QByteArray fieldText(const db::Field& field) {
    switch (field.kind()) {
    case db::FieldKind::String:
        return db::toAnsi(field.asString()); // without the trailing blanks
    case db::FieldKind::Memo: {
        const std::string bytes = field.asBytes();
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    default:
        return db::toAnsi(field.displayText());
    }
}

// Visits the records of the current view in the current order.
void forEachRecord(TData& data, Gauge& gauge, const std::function<void()>& visit) {
    db::Dataset& table = data.Table1;
    table.first();
    const uint32_t n = table.queryRecordCount();
    for (uint32_t done = 0; done < n && !table.eof(); ++done) {
        visit();
        table.next();
        gauge.Step(static_cast<int>(uint64_t(done + 1) * 100 / n));
    }
}

void writeWorksheet(TData& data, const QString& path, Gauge& gauge) {
    db::Dataset& table = data.Table1;
    const uint32_t n = table.queryRecordCount();
    if (n > 65535)
        throw ExchangeError(QStringLiteral(
            "Die Excel Tabelle kann höchstens 65535 Datensätze aufnehmen, die Auswahl hat %1.")
                                .arg(n));
    TXLSfile sheet;
    sheet.FileName = path;
    const int fields = table.fieldCount();
    for (int i = 0; i < fields; ++i)
        sheet.AddStrCell(i + 1, 1, db::toAnsi(table.field(i).fieldName()),
                         cfBottomBorder | cfTopBorder | cfRightBorder | cfLeftBorder | cfLeft);
    int row = 1;
    forEachRecord(data, gauge, [&] {
        ++row;
        for (int i = 0; i < fields; ++i) {
            const db::Field& f = table.field(i);
            const int col = i + 1;
            switch (f.kind()) {
            case db::FieldKind::String:
            case db::FieldKind::Memo:
                sheet.AddStrCell(col, row, fieldText(f), 0);
                break;
            // A blank number gives no cell, as a blank date does, rather than 0.
            case db::FieldKind::SmallInt:
            case db::FieldKind::Integer:
                if (!f.isNull())
                    sheet.AddDoubleCell(col, row, static_cast<double>(f.asInteger()), 0);
                break;
            case db::FieldKind::Float:
                if (!f.isNull()) sheet.AddDoubleCell(col, row, f.asFloat(), 0);
                break;
            case db::FieldKind::Boolean:
                if (!f.isNull() && f.asBoolean()) sheet.AddStrCell(col, row, "True", 0);
                break;
            case db::FieldKind::Date:
                // An empty date gives no cell rather than the zero date.
                if (!f.isNull()) sheet.AddStrCell(col, row, db::toAnsi(f.asString()), 0);
                break;
            default:
                break;
            }
        }
    });
    sheet.Save();
}

void writeSql(TData& data, const QString& path, Gauge& gauge) {
    db::Dataset& table = data.Table1;
    const QByteArray name = db::toAnsi(SqlTableName(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ExchangeError(cannotWrite(path, file.errorString()));
    bool ok = true;
    forEachRecord(data, gauge, [&] {
        QList<QByteArray> values;
        for (int i = 0; i < table.fieldCount(); ++i) values << fieldText(table.field(i));
        const QByteArray line = SqlInsertLine(name, values);
        if (ok && file.write(line) != line.size()) ok = false;
    });
    if (!ok || !file.commit()) throw ExchangeError(cannotWrite(path, file.errorString()));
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
    return i < 0 ? 0 : i + 1;
}

QString SqlTableName(const QString& path) {
    const QString name = QFileInfo(path).completeBaseName();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (plain.match(name).hasMatch()) return name;
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray SqlInsertLine(const QByteArray& table, const QList<QByteArray>& values) {
    QByteArray line = "INSERT INTO " + table + " VALUES ( ";
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0) line += ", ";
        QByteArray v = values[i];
        v.replace('\'', "''");
        line += '\'' + v + '\'';
    }
    line += " );\r\n";
    return line;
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

    data.PostPending();
    const uint32_t recno = table.recNo();
    const std::string enginePath = QFile::encodeName(path).toStdString();
    data.BulkBegin();
    auto restore = [&] {
        data.BulkEnd();
        if (table.recordCount() > 0 && recno >= 1 && recno <= table.recordCount())
            table.goTo(recno);
    };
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
            case ExportKind::Worksheet:
                writeWorksheet(data, path, gauge);
                break;
            case ExportKind::Sql:
                writeSql(data, path, gauge);
                break;
            case ExportKind::SqlScript: {
                engine::SqlScriptOptions o;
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
    const QString folder = QFileInfo(data->Table1.filePath()).absolutePath();
    if (!AskExportTarget(&main, folder, path, filter)) return;
    const int kind = ExportKindOfFilter(filter);
    if (kind == 0 || path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + QLatin1String(kExtensions[kind - 1]);
    TypedExportOptions options;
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
    main.SetCommand(QStringLiteral("MenFileExport"), [&main] { ExportCommand(main); });
    main.SetCommand(QStringLiteral("MenFileTransfer"), [&main] { TransferCommand(main); });
}

} // namespace tabulon::app
