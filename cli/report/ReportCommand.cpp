// tabulon-cli report: renders a table's report without a display, with the
// program's report file names, variables and functions.
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/data/Settings.h"
#include "app/reports/ReportHost.h"
#include "cli/Commands.h"
#include "engine/CodePage.h"
#include "engine/Table.h"
#include "report/EngineDataSet.h"
#include "report/Output.h"
#include "report/ReportFile.h"

namespace tabulon::cli {
namespace {

using namespace tabulon::app::reports;

std::string jsonText(const QString& s) {
    std::string out = "\"";
    for (unsigned char c : s.toStdString()) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// Turns carriage returns into newlines on stderr and returns the code, so callers can write return
// fail(...).
int fail(int code, const QString& message) {
    QString m = message;
    m.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::fprintf(stderr, "%s\n", m.toUtf8().constData());
    return code;
}

// The filter rule of the program: a condition reading a memo is a record
// filter, any other an optimised query; empty clears both.
void applyQuery(engine::Table& t, const std::string& expression) {
    // Upper-casing the copy lets "memo(" match in any case, while the original text is what gets
    // applied.
    std::string upper = expression;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (expression.empty()) {
        t.setQuery("");
        t.setFilter("");
    } else if (upper.find("MEMO(") != std::string::npos) {
        t.setFilter(expression);
    } else {
        t.setQuery(expression);
    }
}

// The order rule: an index file in the table's folder for NTX tables, a tag
// otherwise; empty is record order.
void applyIndex(engine::Table& t, const std::string& name) {
    if (name.empty()) {
        t.setOrder(0);
        return;
    }
    if (t.type() == engine::TableType::Ntx) {
        // The name is joined to the table's folder; with table /data/t.dbf, "a.ntx" opens
        // /data/a.ntx.
        const std::string folder = QFileInfo(QString::fromStdString(t.path())).path().toStdString();
        t.openIndex(folder + "/" + name);
        return;
    }
    // A result of zero or less counts as not found; the throw reaches main, which prints the
    // message and returns kExitError.
    if (t.setOrder(std::string_view(name)) <= 0)
        throw engine::EngineError(engine::ErrorCode::Index, "Index tag not found: " + name);
}

int run(const std::vector<std::string>& args) {
    std::string table, filter, order, reportFile, outPath, outKind;
    bool list = false, hasFilter = false, hasOrder = false;
    long record = 0;
    // Takes the next argument and advances i; returns false when the option is the last argument.
    auto value = [&](size_t& i, std::string& into) {
        if (i + 1 >= args.size()) return false;
        into = args[++i];
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        if (a == "--list")
            list = true;
        else if (a == "--record") {
            if (!value(i, v)) return fail(kExitUsage, "--record braucht eine Datensatznummer");
            char* end = nullptr;
            record = std::strtol(v.c_str(), &end, 10);
            // Rejects empty input, trailing characters ("12x"), zero and negative numbers.
            if (!end || *end || record < 1)
                return fail(kExitUsage, "--record braucht eine Datensatznummer");
        } else if (a == "--filter") {
            if (!value(i, filter)) return fail(kExitUsage, "--filter braucht einen Ausdruck");
            hasFilter = true;
        } else if (a == "--order") {
            if (!value(i, order)) return fail(kExitUsage, "--order braucht einen Namen");
            hasOrder = true;
        } else if (a == "--report") {
            if (!value(i, reportFile)) return fail(kExitUsage, "--report braucht eine Datei");
        } else if (a == "--pdf" || a == "--csv" || a == "--txt" || a == "--png") {
            // Only one output option is allowed; outKind keeps the name without dashes, so "--pdf"
            // becomes "pdf".
            if (!outKind.empty()) return fail(kExitUsage, "nur eine Ausgabe ist möglich");
            outKind = a.substr(2);
            if (!value(i, outPath))
                return fail(kExitUsage, QString::fromStdString(a) + " braucht eine Datei");
        } else if (a.rfind("--", 0) == 0) {
            return fail(kExitUsage, "Unbekannte Option: " + QString::fromStdString(a));
        } else if (table.empty()) {
            table = a;
        } else {
            return fail(kExitUsage, "Zu viele Argumente: " + QString::fromStdString(a));
        }
    }
    // list == (record > 0) is true when both --list and --record are given or neither is, so
    // exactly one is required, along with an output.
    if (table.empty() || list == (record > 0) || outKind.empty())
        return fail(kExitUsage,
                    "Aufruf: tabulon-cli report TABLE (--list | --record N) [--filter EXPR] "
                    "[--order NAME] [--report FILE] (--pdf|--csv|--txt|--png OUT)");

    // No display is needed: the offscreen platform renders fonts and pages.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so they need static storage that outlives
    // it.
    static int argc = 1;
    static char name[] = "tabulon-cli";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QGuiApplication> app;
    // A Qt application is created only when none exists, and it is destroyed when run returns.
    if (!QGuiApplication::instance()) app = std::make_unique<QGuiApplication>(argc, argv);

    const QString tablePath = QFileInfo(QString::fromStdString(table)).absoluteFilePath();
    QString reportPath = QString::fromStdString(reportFile);
    // By default the record report is used; with --list, the list report is preferred when that
    // file exists.
    if (reportPath.isEmpty()) {
        reportPath = RecordReportPath(tablePath);
        if (list && QFileInfo(ListReportPath(tablePath)).isFile())
            reportPath = ListReportPath(tablePath);
    }
    if (!QFileInfo(reportPath).isFile())
        return fail(kExitFault, QStringLiteral("Keine Reportdatei: ") + reportPath);
    const report::Report rep = report::readReportFile(reportPath.toStdString());

    // The report variables of the table's settings file.
    app::TWert wert;
    app::ReadSettings(app::SettingsPathFor(tablePath), wert);
    ReportSettings settings;
    settings.extension = wert.PictureExtension;
    // With no picture folder set, pictures are looked for in the table's folder.
    settings.pictures =
        wert.PictureFolder.isEmpty() ? QFileInfo(tablePath).path() : wert.PictureFolder;
    settings.institute = wert.Institute;
    settings.viewer = wert.PictureProgram;

    auto t = engine::Table::open(tablePath.toStdString(), engine::ShareMode::ReadOnly);
    const char* cp = engine::codePageOfMark(t->codePageMark());
    const std::string codePage = cp ? cp : "CP1252";
    // Command-line text is UTF-8, so names and expressions are converted to the table's code page
    // before the engine sees them.
    auto toTable = [&](const std::string& utf8) {
        return engine::convertCodePage(utf8, "UTF-8", codePage.c_str());
    };
    // The order is applied before the filter.
    if (hasOrder) applyIndex(*t, toTable(order));
    if (hasFilter) applyQuery(*t, toTable(filter));
    if (record > 0) {
        // Record numbers count from 1 and are checked against recordCount before moving.
        if (static_cast<uint32_t>(record) > t->recordCount())
            return fail(kExitFault, QStringLiteral("Datensatz %1 gibt es nicht.").arg(record));
        t->go(static_cast<uint32_t>(record));
    }
    // --list passes every record to the report; --record passes only the current one.
    report::EngineDataSet data(
        *t, list ? report::EngineDataSet::Range::All : report::EngineDataSet::Range::Current,
        codePage);
    engine::Table* tp = t.get();
    // The report can change the index and the filter while it renders, through the same conversion
    // and rules as the options; the lambdas capture locals by reference, which stay alive until
    // run returns.
    report::Environment env =
        MakeEnvironment(settings, [tp] { return tp->recno(); },
                        {[&](const QString& n) { applyIndex(*tp, toTable(n.toStdString())); },
                         [&](const QString& e) { applyQuery(*tp, toTable(e.toStdString())); }});
    env.dataSets["DATENBANK"] = &data;
    env.baseFolder = QFileInfo(reportPath).path();

    const QString out = QFileInfo(QString::fromStdString(outPath)).absoluteFilePath();
    std::unique_ptr<report::PageOutput> output;
    // The PDF title comes from the report; csv and txt share TextOutput and differ only in kind.
    if (outKind == "pdf")
        output = std::make_unique<report::PdfOutput>(out, QString::fromStdString(rep.title));
    else if (outKind == "png")
        output = std::make_unique<report::ImageOutput>(out);
    else
        output = std::make_unique<report::TextOutput>(
            out, outKind == "csv" ? report::TextOutput::Kind::Csv : report::TextOutput::Kind::Text);
    report::Renderer renderer(rep, env);
    if (!report::renderTo(renderer, *output)) return fail(kExitError, output->error());
    // Prints one JSON line, for example {"report": "/x/r.rep", "output": "/x/o.pdf", "format":
    // "pdf", "pages": 3}; format is one of four fixed words and needs no escaping.
    std::printf("{\"report\": %s, \"output\": %s, \"format\": \"%s\", \"pages\": %d}\n",
                jsonText(reportPath).c_str(), jsonText(out).c_str(), outKind.c_str(),
                renderer.pageCount());
    return kExitOk;
}

} // namespace

// printHelp prints the second usage line as its own indented line.
TABULON_CLI_COMMAND(
    "report",
    "report TABLE (--list | --record N) [--filter EXPR] [--order NAME] [--report FILE]\n"
    "       (--pdf OUT | --csv OUT | --txt OUT | --png OUT)   render a report offscreen",
    run);

} // namespace tabulon::cli
