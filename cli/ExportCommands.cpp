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
#include "engine/export/DisplayExport.h"
#include "engine/export/TypedExport.h"

#ifdef TABULON_CLI_TRANSFER
#include "app/exchange/transfer/UriTransfer.h"
#endif

namespace tabulon::cli {
namespace {

using engine::Table;

// The short form printed by usage(); the text registered at the end is the longer --help entry.
const char* kUsage =
    "tabulon-cli export TABLE OUT --format dbf|txt-comma|txt-blank|xls|sql|sql-typed|csv|xlsx "
    "[options]\n"
    "tabulon-cli export TABLE --to sqlite:FILE|postgresql://... [--table NAME] [--mode "
    "create|replace|append]";

// Prints the reason, if any, and then the usage, and returns kExitUsage so that callers can return
// its result directly.
int usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
    std::fprintf(stderr, "Usage:\n%s\n", kUsage);
    return kExitUsage;
}

// Drops the directory part up to the last '/' and the last extension: "/data/KUNDEN.DBF" gives
// "KUNDEN" and "a.b.c" gives "a.b"; a name whose only dot is its first character, such as ".dbf",
// stays whole.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = b.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? b : b.substr(0, dot);
}

// Writes only when the percent enters a new block of ten, so 3, 7 and 12 print 3 and 12; the block
// is static and shared by every call in the process, and 100 or more ends the line.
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

// A character that Windows-1252 lacks becomes one '?', as in the program.
std::string toWindows1252(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The sequence length comes from the lead byte: below 0x80 one, from 0xF0 four, from 0xE0
        // three, from 0xC0 two; a stray continuation byte counts alone.
        size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut short by the end of the text takes only the bytes that remain.
        n = std::min(n, utf8.size() - i);
        const std::string one = engine::convertCodePage(utf8.substr(i, n), "UTF-8", "CP1252");
        // Each sequence is converted on its own; any result other than exactly one byte, whether
        // empty or longer, becomes '?'.
        out += one.size() == 1 ? one : std::string("?");
        i += n;
    }
    return out;
}

// The number masks and logical texts the program keeps for a table's fields in
// the settings file beside it (KUNDEN.DBF: KUNDEN.INI, section [Fields],
// "label|format|read-only|required" under the field name), so that the shown
// texts of an export are those of the program.
std::vector<engine::FieldDisplay> fieldDisplays(const Table& t) {
    // One entry per field, in field order, all left at their defaults when no settings file is
    // found.
    std::vector<engine::FieldDisplay> out(size_t(t.fieldCount()));
    const size_t slash = t.path().find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : t.path().substr(0, slash + 1);
    const std::string name = t.path().substr(folder.size());
    const size_t dot = name.find_last_of('.');
    // The settings file is the table's name up to its last dot plus ".INI", in the same folder and
    // with the suffix in upper case; a name without a dot keeps all of it.
    std::FILE* f = std::fopen((folder + name.substr(0, dot) + ".INI").c_str(), "rb");
    if (!f) return out;
    std::string all;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        all.append(buf, n);
    std::fclose(f);
    // Strips the listed whitespace characters from both ends; a blank line gives an empty view.
    const auto trim = [](std::string_view s) {
        const char* ws = " \t\n\v\f\r";
        const size_t a = s.find_first_not_of(ws);
        return a == std::string_view::npos ? std::string_view()
                                           : s.substr(a, s.find_last_not_of(ws) - a + 1);
    };
    // True for equal length and the same letters, ignoring ASCII case.
    const auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    // The first [Fields] section; in it the first entry of each key.
    std::map<std::string, std::string> values;
    bool inFields = false, seen = false;
    for (size_t at = 0; at < all.size();) {
        // Lines end at CR or LF, and a CRLF pair counts as one break; an empty line between two
        // breaks is skipped below.
        size_t end = all.find_first_of("\r\n", at);
        if (end == std::string::npos) end = all.size();
        const std::string_view line = trim(std::string_view(all).substr(at, end - at));
        // At the last line, end equals the text size, so compare fails and at moves past the size,
        // which ends the loop.
        at = end + (all.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (line.size() >= 2 && line[0] == '[' && line.find(']') != std::string_view::npos) {
            // A header after [Fields] ends the parse; seen keeps a second [Fields] from being
            // read.
            if (inFields) break;
            inFields = !seen && same(trim(line.substr(1, line.find(']') - 1)), "Fields");
            seen = seen || inFields;
            continue;
        }
        const size_t eq = line.find('=');
        // These lines are skipped: lines outside the section, empty lines, ';' comments, and lines
        // with no '=' or with an empty key.
        if (!inFields || line.empty() || line[0] == ';' || eq == 0 || eq == std::string_view::npos)
            continue;
        std::string key(trim(line.substr(0, eq)));
        // Keys are upper-cased so that they match field names without regard to case.
        for (char& c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string_view v = trim(line.substr(eq + 1));
        // A value wrapped in the same quote on both ends loses both quotes, so 'x' gives x; a lone
        // quote character stays.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        values.emplace(key, std::string(v));
    }
    for (int i = 1; i <= t.fieldCount(); ++i) {
        std::string key = t.field(i).name;
        for (char& c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto it = values.find(key);
        if (it == values.end()) continue;
        const std::string& v = it->second;
        const size_t bar = v.find('|');
        // Without a '|' there is no format, and the field keeps its default.
        if (bar == std::string::npos) continue;
        // The format is the text between the first and second '|', or up to the end when there is
        // no second one: "Kredit|#,##0.00|0|0" gives "#,##0.00".
        const std::string format = v.substr(bar + 1, v.find('|', bar + 1) - bar - 1);
        // A boolean field takes the format as its logical texts, and the three number kinds take
        // it as their number mask.
        switch (engine::displayKindOf(t.field(i))) {
        case engine::DisplayKind::Boolean:
            out[size_t(i - 1)].logicalValues = format;
            break;
        case engine::DisplayKind::SmallInt:
        case engine::DisplayKind::Integer:
        case engine::DisplayKind::Float:
            out[size_t(i - 1)].numberFormat = format;
            break;
        default:
            break; // an edit mask changes no shown text
        }
    }
    return out;
}

// Parses the options and checks that they fit together, then opens the table read-only and refuses
// an output that is one of its files. Next it applies index, order and filter and runs one writer.
// Finally it prints the row count and target as a JSON line on stdout.
int cmdExport(const std::vector<std::string>& args) {
    // Flags take no value, and valued options take the next argument; a repeated option keeps its
    // last value.
    static const std::set<std::string> flags = {"--skip-deleted", "--no-header", "--no-memos",
                                                "--no-formula-guard", "--quiet"};
    static const std::set<std::string> valued = {
        "--format",   "--to",      "--table",  "--mode",  "--dialect", "--separator",
        "--encoding", "--decimal", "--filter", "--index", "--order"};
    std::vector<std::string> positional;
    std::map<std::string, std::string> named;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Anything not starting with "--" is positional, but the argument after a valued option is
        // always taken as its value, even if it starts with "--".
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
    // With --to, only TABLE is given; otherwise TABLE and OUT are both needed.
    if (toDatabase ? positional.size() != 1 : positional.size() != 2) return usage({});
    if (!toDatabase && !named.count("--format")) return usage("--format is missing");
    if (toDatabase && named.count("--format")) return usage("--format and --to exclude each other");
    const std::string format = named.count("--format") ? named["--format"] : std::string();
    static const std::set<std::string> formats = {"dbf", "txt-comma", "txt-blank", "xls",
                                                  "sql", "sql-typed", "csv",       "xlsx"};
    // Only file exports need a known format; with --to the format is empty.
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

    // Opened before the overwrite check, which needs the table's own paths.
    auto t = Table::open(positional[0], engine::ShareMode::ReadOnly);
    if (!toDatabase) {
        // The table, its memo and its index files are never the target.
        std::error_code ec;
        // weakly_canonical normalizes even a path that does not exist yet, so a new OUT can be
        // compared; an empty first path, such as a missing memo path, never matches.
        const auto same = [&](const std::string& a, const std::string& b) {
            return !a.empty() && std::filesystem::weakly_canonical(a, ec) ==
                                     std::filesystem::weakly_canonical(b, ec);
        };
        bool clash = same(t->path(), positional[1]) || same(t->memoPath(), positional[1]);
        // The file behind every listed order is compared too.
        for (const auto& o : t->orderList())
            clash = clash || same(o.bag, positional[1]);
        if (clash) {
            std::fprintf(stderr, "%s would overwrite the table or one of its files\n",
                         positional[1].c_str());
            // A clash is a usage error, exit 2, and nothing is written.
            return kExitUsage;
        }
    }
    // The index is opened first so that --order can pick one of its tags; an order that setOrder
    // cannot find gives 0 and a usage error.
    if (named.count("--index")) t->openIndex(named["--index"]);
    if (named.count("--order") && t->setOrder(named["--order"]) == 0)
        return usage("No order " + named["--order"]);
    // The filter arrives as UTF-8 from the command line and is converted to the table's code page
    // before it is set.
    if (named.count("--filter"))
        t->setFilter(
            engine::convertCodePage(named["--filter"], "UTF-8", engine::tableCodePage(*t)));
    const bool skipDeleted = named.count("--skip-deleted") > 0;
    // --quiet gives an empty progress function; otherwise progressLine writes to stderr, leaving
    // stdout for the JSON line.
    const engine::ProgressFn progress =
        named.count("--quiet") ? engine::ProgressFn() : progressLine;
    uint64_t rows = 0;
    std::string target = toDatabase ? named["--to"] : positional[1];

    if (toDatabase) {
        // The default target table is the table file's base name, KUNDEN for KUNDEN.DBF.
        const std::string table =
            named.count("--table") ? named["--table"] : baseName(positional[0]);
        const std::string mode = named.count("--mode") ? named["--mode"] : "create";
        // The mode is checked even in a build without transfer.
        if (mode != "create" && mode != "replace" && mode != "append")
            return usage("Unknown mode: " + mode);
#ifdef TABULON_CLI_TRANSFER
        // The callback always returns true, so the transfer is never stopped from here; it only
        // forwards the percent when progress is set.
        const auto r = app::transferToUri(*t, target, table, mode, skipDeleted, [&](int p) {
            if (progress) progress(p);
            return true;
        });
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return kExitError;
        }
        rows = r.rows;
        // The reported target is where the transfer says it wrote, not the --to text.
        target = r.where;
#else
        // Without TABULON_CLI_TRANSFER, every --to ends here with exit 3, after all options have
        // been checked.
        std::fprintf(stderr,
                     "This tabulon-cli was built without Qt SQL: no transfer into databases.\n");
        return kExitError;
#endif
    } else if (format == "dbf") {
        t->copyTo(target, std::nullopt, progress);
        // The row count is the table's recordCount, not a count from the copy.
        rows = t->recordCount();
    } else if (format == "txt-comma" || format == "txt-blank") {
        t->copyToText(target,
                      format == "txt-comma" ? engine::TextFileType::Comma
                                            : engine::TextFileType::Blank,
                      progress);
        rows = t->recordCount();
    } else if (format == "xls") {
        rows = engine::exportWorksheet(*t, target, progress);
    } else if (format == "sql") {
        // The INSERT table name comes from OUT's base name through insertTableName and is then
        // brought to Windows-1252.
        const std::string table = toWindows1252(engine::insertTableName(baseName(target)));
        rows = engine::exportSqlInserts(*t, target, table, fieldDisplays(*t), progress);
    } else if (format == "sql-typed") {
        engine::SqlScriptOptions o;
        // Unlike --to, the default name here is OUT's base name.
        o.tableName = named.count("--table") ? named["--table"] : baseName(target);
        o.skipDeleted = skipDeleted;
        // Without --dialect, the default of SqlScriptOptions stays.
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
            // Each separator may be given as the character itself or as its name.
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
            // ',' or comma selects German numbers, and '.' or point selects the others.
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
    // The only output on stdout; quotes and control characters in the target are escaped by
    // jsonString.
    std::printf("{\"rows\": %llu, \"target\": %s}\n", static_cast<unsigned long long>(rows),
                jsonString(target).c_str());
    return kExitOk;
}

} // namespace

// The macro registers the command while static objects are initialized, before main runs; the text
// becomes its --help entry.
TABULON_CLI_COMMAND(
    "export",
    "export TABLE OUT --format dbf|txt-comma|txt-blank|xls|sql|sql-typed|csv|xlsx\n"
    "                                   records of TABLE into OUT; prints {\"rows\": N, "
    "\"target\": OUT}\n"
    "  sql-typed: [--table NAME] [--dialect sqlite|postgresql] [--skip-deleted]\n"
    "  csv: [--separator ';'|','|tab] [--encoding utf8-bom|utf8|cp1252] [--decimal ','|'.']\n"
    "       [--no-header] [--no-memos] [--no-formula-guard] [--skip-deleted]\n"
    "  xlsx: [--skip-deleted]\n"
    "  xls, sql: values as the program shows them (number masks and logical texts of\n"
    "       TABLE's settings file), text in the table's code page\n"
    "export TABLE --to sqlite:FILE|postgresql://[user@][host][:port]/db[?host=/socket]\n"
    "       [--table NAME] [--mode create|replace|append] [--skip-deleted]\n"
    "                                   into a database table (name: TABLE's base name)\n"
    "  all: [--filter EXPR] [--index FILE] [--order TAG] [--quiet]",
    cmdExport);

} // namespace tabulon::cli
