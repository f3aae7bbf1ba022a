// tabulon-cli export: a table's records into another format, or straight into
// a SQLite or PostgreSQL database, with the program's writers.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/CodePage.h"
#include "engine/Table.h"
#include "engine/export/TypedExport.h"

#ifdef TABULON_CLI_TRANSFER
#include "app/exchange/transfer/UriTransfer.h"
#endif

namespace tabulon::cli {
namespace {

using engine::Table;

const char* kUsage =
    "tabulon-cli export TABLE OUT --format dbf|txt-comma|txt-blank|sql-typed|csv|xlsx [options]\n"
    "tabulon-cli export TABLE --to sqlite:FILE|postgresql://... [--table NAME] [--mode "
    "create|replace|append]";

int usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
    std::fprintf(stderr, "Usage:\n%s\n", kUsage);
    return kExitUsage;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = b.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? b : b.substr(0, dot);
}

void progressLine(int percent) {
    static int last = -1;
    if (percent / 10 == last) return;
    last = percent / 10;
    std::fprintf(stderr, "\r%3d %%", percent);
    if (percent >= 100) std::fprintf(stderr, "\n");
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int cmdExport(const std::vector<std::string>& args) {
    static const std::set<std::string> flags = {"--skip-deleted", "--no-header", "--no-memos",
                                                "--no-formula-guard", "--quiet"};
    static const std::set<std::string> valued = {
        "--format",   "--to",      "--table",  "--mode",  "--dialect", "--separator",
        "--encoding", "--decimal", "--filter", "--index", "--order"};
    std::vector<std::string> positional;
    std::map<std::string, std::string> named;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            positional.push_back(a);
        } else if (flags.count(a)) {
            named[a] = "";
        } else if (valued.count(a)) {
            if (i + 1 >= args.size()) return usage(a + " needs a value");
            named[a] = args[++i];
        } else {
            return usage("Unknown option: " + a);
        }
    }
    const bool toDatabase = named.count("--to") > 0;
    if (toDatabase ? positional.size() != 1 : positional.size() != 2) return usage({});
    if (!toDatabase && !named.count("--format")) return usage("--format is missing");
    if (toDatabase && named.count("--format")) return usage("--format and --to exclude each other");
    const std::string format = named.count("--format") ? named["--format"] : std::string();
    static const std::set<std::string> formats = {"dbf",       "txt-comma", "txt-blank",
                                                  "sql-typed", "csv",       "xlsx"};
    if (!toDatabase && !formats.count(format)) return usage("Unknown format: " + format);

    // Options of one format given to another are mistakes, not silently ignored.
    auto only = [&](std::initializer_list<const char*> keys, bool allowed,
                    const char* what) -> bool {
        for (const char* k : keys)
            if (named.count(k) && !allowed) {
                std::fprintf(stderr, "%s applies to %s only\n", k, what);
                return false;
            }
        return true;
    };
    if (!only({"--separator", "--encoding", "--decimal", "--no-header", "--no-memos",
               "--no-formula-guard"},
              format == "csv", "--format csv") ||
        !only({"--dialect"}, format == "sql-typed", "--format sql-typed") ||
        !only({"--mode"}, toDatabase, "--to") ||
        !only({"--table"}, toDatabase || format == "sql-typed", "--to and --format sql-typed") ||
        !only({"--skip-deleted"},
              toDatabase || format == "sql-typed" || format == "csv" || format == "xlsx",
              "--to, sql-typed, csv and xlsx"))
        return usage({});

    auto t = Table::open(positional[0], engine::ShareMode::ReadOnly);
    if (!toDatabase) {
        // The table, its memo and its index files are never the target.
        std::error_code ec;
        const auto same = [&](const std::string& a, const std::string& b) {
            return !a.empty() && std::filesystem::weakly_canonical(a, ec) ==
                                     std::filesystem::weakly_canonical(b, ec);
        };
        bool clash = same(t->path(), positional[1]) || same(t->memoPath(), positional[1]);
        for (const auto& o : t->orderList())
            clash = clash || same(o.bag, positional[1]);
        if (clash) {
            std::fprintf(stderr, "%s would overwrite the table or one of its files\n",
                         positional[1].c_str());
            return kExitUsage;
        }
    }
    if (named.count("--index")) t->openIndex(named["--index"]);
    if (named.count("--order") && t->setOrder(named["--order"]) == 0)
        return usage("No order " + named["--order"]);
    if (named.count("--filter"))
        t->setFilter(
            engine::convertCodePage(named["--filter"], "UTF-8", engine::tableCodePage(*t)));
    const bool skipDeleted = named.count("--skip-deleted") > 0;
    const engine::ProgressFn progress =
        named.count("--quiet") ? engine::ProgressFn() : progressLine;
    uint64_t rows = 0;
    std::string target = toDatabase ? named["--to"] : positional[1];

    if (toDatabase) {
        const std::string table =
            named.count("--table") ? named["--table"] : baseName(positional[0]);
        const std::string mode = named.count("--mode") ? named["--mode"] : "create";
        if (mode != "create" && mode != "replace" && mode != "append")
            return usage("Unknown mode: " + mode);
#ifdef TABULON_CLI_TRANSFER
        const auto r = app::transferToUri(*t, target, table, mode, skipDeleted, [&](int p) {
            if (progress) progress(p);
            return true;
        });
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return kExitError;
        }
        rows = r.rows;
        target = r.where;
#else
        std::fprintf(stderr,
                     "This tabulon-cli was built without Qt SQL: no transfer into databases.\n");
        return kExitError;
#endif
    } else if (format == "dbf") {
        t->copyTo(target, std::nullopt, progress);
        rows = t->recordCount();
    } else if (format == "txt-comma" || format == "txt-blank") {
        t->copyToText(target,
                      format == "txt-comma" ? engine::TextFileType::Comma
                                            : engine::TextFileType::Blank,
                      progress);
        rows = t->recordCount();
    } else if (format == "sql-typed") {
        engine::SqlScriptOptions o;
        o.tableName = named.count("--table") ? named["--table"] : baseName(target);
        o.skipDeleted = skipDeleted;
        if (named.count("--dialect")) {
            const std::string& d = named["--dialect"];
            if (d == "sqlite")
                o.dialect = engine::SqlDialect::SQLite;
            else if (d == "postgresql")
                o.dialect = engine::SqlDialect::PostgreSQL;
            else
                return usage("Unknown dialect: " + d);
        }
        rows = engine::exportSqlScript(*t, target, o, progress);
    } else if (format == "csv") {
        engine::CsvOptions o;
        o.skipDeleted = skipDeleted;
        o.header = !named.count("--no-header");
        o.memos = !named.count("--no-memos");
        o.formulaGuard = !named.count("--no-formula-guard");
        if (named.count("--separator")) {
            const std::string& s = named["--separator"];
            if (s == ";" || s == "semicolon")
                o.separator = ';';
            else if (s == "," || s == "comma")
                o.separator = ',';
            else if (s == "tab" || s == "\t")
                o.separator = '\t';
            else
                return usage("Unknown separator: " + s);
        }
        if (named.count("--encoding")) {
            const std::string& e = named["--encoding"];
            if (e == "utf8-bom")
                o.encoding = engine::CsvOptions::Encoding::Utf8Bom;
            else if (e == "utf8")
                o.encoding = engine::CsvOptions::Encoding::Utf8;
            else if (e == "cp1252")
                o.encoding = engine::CsvOptions::Encoding::Windows1252;
            else
                return usage("Unknown encoding: " + e);
        }
        if (named.count("--decimal")) {
            const std::string& d = named["--decimal"];
            if (d == "," || d == "comma")
                o.germanNumbers = true;
            else if (d == "." || d == "point")
                o.germanNumbers = false;
            else
                return usage("Unknown decimal sign: " + d);
        }
        rows = engine::exportCsv(*t, target, o, progress);
    } else if (format == "xlsx") {
        engine::XlsxOptions o;
        o.skipDeleted = skipDeleted;
        rows = engine::exportXlsx(*t, target, o, progress);
    }
    std::printf("{\"rows\": %llu, \"target\": %s}\n", static_cast<unsigned long long>(rows),
                jsonString(target).c_str());
    return kExitOk;
}

} // namespace

TABULON_CLI_COMMAND(
    "export",
    "export TABLE OUT --format dbf|txt-comma|txt-blank|sql-typed|csv|xlsx\n"
    "                                   records of TABLE into OUT; prints {\"rows\": N, "
    "\"target\": OUT}\n"
    "  sql-typed: [--table NAME] [--dialect sqlite|postgresql] [--skip-deleted]\n"
    "  csv: [--separator ';'|','|tab] [--encoding utf8-bom|utf8|cp1252] [--decimal ','|'.']\n"
    "       [--no-header] [--no-memos] [--no-formula-guard] [--skip-deleted]\n"
    "  xlsx: [--skip-deleted]\n"
    "export TABLE --to sqlite:FILE|postgresql://[user@][host][:port]/db[?host=/socket]\n"
    "       [--table NAME] [--mode create|replace|append] [--skip-deleted]\n"
    "                                   into a database table (name: TABLE's base name)\n"
    "  all: [--filter EXPR] [--index FILE] [--order TAG] [--quiet]",
    cmdExport);

} // namespace tabulon::cli
