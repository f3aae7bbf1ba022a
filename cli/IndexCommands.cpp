// tabulon-cli commands around indexes: index list|create|check|rebuild|dump, seek.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/CodePage.h"
#include "engine/Table.h"

namespace tabulon::cli {

namespace {

using namespace tabulon::engine;

// Holds everything the index commands and seek take from the command line. parse fills it, and the
// command functions read it. Only cmdSeek changes it afterwards, when it moves a positional ORDER
// into order.
struct IndexArgs {
    std::string table;
    std::vector<std::string> indexes; // --index FILE...
    std::string order;                // --order NAME
    // Stays empty unless --kind is given, and Table::open then receives no kind.
    std::optional<TableType> type;    // --kind 1|2|3
    std::vector<std::string> rest;    // positional after the table
    std::vector<std::string> flags;   // --unique, --descending, --json, --soft, --last
    // These hold the raw words given after --file, --tag, --bag and --for. The scope bounds are
    // still in the terminal's UTF-8 here, and indexDump passes them through typed before they
    // reach the table.
    std::string file, tag, bag, forExpr, scopeLo, scopeHi;
    // Becomes true only once --scope has found both of its bounds.
    bool scope = false;
};

// Looks through flags one by one. A flag given twice is stored twice but still just yields true.
bool has(const IndexArgs& a, const char* flag) {
    for (auto& f : a.flags)
        if (f == flag) return true;
    return false;
}

// Parses TABLE and the options shared by the index commands.
bool parse(const std::vector<std::string>& args, size_t from, IndexArgs& out) {
    // Starts at `from`: cmdIndex passes 1 to skip its subcommand word, and cmdSeek passes 0
    // because its first word is already the table.
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next word as the option's value and advances i so the loop does not read it
        // again. When the option is the last word it returns false, which fails the whole parse;
        // for example, a trailing "--order" leads to the usage text.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "--index") {
            std::string v;
            if (!value(v)) return false;
            // --index may be repeated. The files are kept in the order given, and openTable opens
            // them in that order.
            out.indexes.push_back(v);
        } else if (a == "--order") {
            if (!value(out.order)) return false;
        } else if (a == "--file") {
            if (!value(out.file)) return false;
        } else if (a == "--tag") {
            if (!value(out.tag)) return false;
        } else if (a == "--bag") {
            if (!value(out.bag)) return false;
        } else if (a == "--for") {
            if (!value(out.forExpr)) return false;
        } else if (a == "--kind") {
            std::string v;
            if (!value(v)) return false;
            // Only the three digits are accepted, and any other kind word fails the parse. The
            // table kinds named here are what Table::open is asked to use.
            if (v == "1") out.type = TableType::Ntx;
            else if (v == "2") out.type = TableType::Fox;
            else if (v == "3") out.type = TableType::Nsx;
            else return false;
        } else if (a == "--scope") {
            // --scope needs two more words. With i at the second-to-last word, i + 2 equals size
            // and the option is rejected before anything is stored.
            if (i + 2 >= args.size()) return false;
            out.scope = true;
            out.scopeLo = args[++i];
            out.scopeHi = args[++i];
        } else if (a == "--unique" || a == "--descending" || a == "--json" || a == "--soft" || a == "--last") {
            out.flags.push_back(a);
        } else if (a.size() > 2 && a.rfind("--", 0) == 0) {
            return false;
        } else if (out.table.empty()) {
            out.table = a;
        } else {
            out.rest.push_back(a);
        }
    }
    // Parsing succeeds only when a table name was seen; options alone are not enough.
    return !out.table.empty();
}

// Opens the table, reports its index messages on stderr, opens the extra index files and only then
// selects the order. The named order may live in one of those files, so setOrder has to come last.
std::unique_ptr<Table> openTable(const IndexArgs& a, ShareMode mode) {
    auto t = Table::open(a.table, mode, a.type);
    for (auto& m : t->indexMessages()) std::cerr << "Warnung: " << m << "\n";
    for (auto& f : a.indexes) t->openIndex(f);
    if (!a.order.empty()) {
        // An order made of digits only is taken as an order number, for example "2" gives
        // setOrder(2). Anything else, such as "2a", is looked up as a name.
        bool number = a.order.find_first_not_of("0123456789") == std::string::npos;
        if (number) t->setOrder(std::stoi(a.order));
        else t->setOrder(std::string_view(a.order));
    }
    return t;
}

// Replaces CR and LF with spaces so that each message or fault prints as exactly one output line.
std::string oneLine(std::string s) {
    for (auto& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// Recodes table text from CP1252 to UTF-8 for output. If the conversion throws, the raw bytes are
// returned, so the command goes on instead of aborting.
std::string utf8(const std::string& s) {
    try {
        return convertCodePage(s, "CP1252", "UTF-8");
    } catch (const EngineError&) {
        return s;
    }
}

// Text typed on the command line (UTF-8) in the tables' code page.
std::string typed(const std::string& s) {
    // Falls back to the unconverted text in the same way when conversion fails.
    try {
        return convertCodePage(s, "UTF-8", "CP1252");
    } catch (const EngineError&) {
        return s;
    }
}

// Recodes to UTF-8 first and escapes afterwards, so multibyte UTF-8 sequences (every byte at or
// above 0x20) pass through unchanged. Only the quote, the backslash and control characters are
// escaped.
std::string jsonText(const std::string& raw) {
    std::string s = utf8(raw), out;
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Engine errors end the command with kExitError, and their message goes to stderr on a single
// line.
int fail(const EngineError& e) {
    std::cerr << oneLine(e.what()) << "\n";
    return kExitError;
}

// Prints the usage text and returns kExitUsage, so callers can return its result directly.
int usage(const char* text) {
    std::cerr << "Aufruf: " << text << "\n";
    return kExitUsage;
}

int indexList(const IndexArgs& a) {
    auto t = openTable(a, ShareMode::ReadOnly);
    for (auto& o : t->orderList()) {
        // Prints one tab-separated line per order: number, name, bag, key and FOR, then the option
        // words, the key type character with its length, and the production and read-only notes.
        // The temporary string built for the read-only reason lives until the end of the full
        // expression, so its c_str stays valid while printf runs.
        std::printf("%d\t%s\t%s\t%s\tFOR=%s\t%s%s%c(%d)%s%s\n", o.number, o.name.c_str(), o.bag.c_str(),
                    o.key.c_str(), o.forExpr.c_str(), o.unique ? "UNIQUE " : "", o.descending ? "DESCENDING " : "",
                    o.keyType, o.keyLength, o.production ? " production" : "",
                    o.readOnlyWhy.empty() ? "" : (" read-only: " + o.readOnlyWhy).c_str());
    }
    return kExitOk;
}

int indexCreate(const IndexArgs& a) {
    // Exactly one EXPR must be given. Comparing the two empty() results rejects both the case
    // where --file and --tag are both given and the case where neither is.
    if (a.rest.size() != 1 || (a.file.empty() == a.tag.empty()))
        return usage("index create TABLE (--file NAME | --tag NAME [--bag FILE]) EXPR [--unique] [--descending] [--for EXPR]");
    // Building an index needs the table opened exclusively.
    auto t = openTable(a, ShareMode::Exclusive);
    Table::IndexOptions o;
    o.unique = has(a, "--unique");
    o.descending = has(a, "--descending");
    o.forExpr = a.forExpr;
    // last starts at -1. C++ division truncates -1 / 10 to 0, so progress values 0 to 9 print
    // nothing; after that, one line is printed each time p enters a new band of ten, plus one at
    // 100.
    int last = -1;
    t->setIndexProgress([&](int p) {
        if (p / 10 != last / 10 || p == 100) std::fprintf(stderr, "\r%3d %%", p);
        // The newline ends the line that the \r outputs kept overwriting.
        if (p == 100) std::fprintf(stderr, "\n");
        last = p;
    });
    // With --tag, the tag goes into the bag named by --bag, which may be empty. With --file, a
    // separate index file is created. Both calls return the new order's 1-based number.
    int n = a.file.empty() ? t->createTag(a.bag, a.tag, a.rest[0], o) : t->createIndex(a.file, a.rest[0], o);
    // Clears the callback so the table no longer holds a lambda that refers to the local `last`.
    t->setIndexProgress({});
    // n is 1-based, so orderList()[n - 1] is the new order's entry; its bag tells where it was
    // stored.
    std::printf("%d\t%s\t%s\n", n, t->tagName(n).c_str(), t->orderList()[static_cast<size_t>(n - 1)].bag.c_str());
    return kExitOk;
}

int indexCheck(const IndexArgs& a) {
    std::unique_ptr<Table> t;
    try {
        // The table is opened inside the try because an index file given with --index can fail to
        // open with an Index error.
        t = openTable(a, ShareMode::ReadOnly);
    } catch (const EngineError& e) {
        // An index file too damaged to open is a finding of the check.
        if (e.code() != ErrorCode::Index) throw;
        // The open error is printed and counted as a fault, the same as faults found by the check.
        // Other error codes are rethrown and reach cmdIndex's catch.
        std::printf("%s\n", oneLine(e.what()).c_str());
        return kExitFault;
    }
    auto faults = t->checkIndexes();
    for (auto& f : faults) std::printf("%s\n", oneLine(f).c_str());
    // The summary line appears only when the check reported nothing.
    if (faults.empty()) std::printf("ok: %d orders sound\n", t->orderCount());
    return faults.empty() ? kExitOk : kExitFault;
}

int indexRebuild(const IndexArgs& a) {
    auto t = openTable(a, ShareMode::Exclusive);
    t->reindex(); // refuses a file whose tag definitions cannot be read
    // When no order is open there is nothing to rebuild, and that outcome is reported as a fault.
    if (t->orderCount() == 0) {
        std::cerr << "No index open: nothing rebuilt\n";
        return kExitFault;
    }
    std::printf("%d orders rebuilt\n", t->orderCount());
    return kExitOk;
}

int indexDump(const IndexArgs& a) {
    // --order is required because the dump walks the records in that order's key order.
    if (a.order.empty()) return usage("index dump TABLE [--index FILE]... --order NAME [--scope LO HI] [--json]");
    auto t = openTable(a, ShareMode::ReadOnly);
    // The bounds are recoded into the table's code page so they compare with the stored keys.
    if (a.scope) t->setScope(typed(a.scopeLo), typed(a.scopeHi));
    bool json = has(a, "--json");
    // Prints a JSON array. A comma goes before every element except the first, which the `first`
    // variable tracks, so no trailing comma appears.
    if (json) std::printf("[");
    bool first = true;
    for (t->goTop(); !t->eof(); t->skip(1)) {
        if (json) {
            std::printf("%s\n {\"recno\": %u, \"deleted\": %s", first ? "" : ",", t->recno(), t->deleted() ? "true" : "false");
            for (int f = 1; f <= t->fieldCount(); ++f) {
                // Memo fields are left out of both output formats.
                if (t->field(f).isMemo()) continue;
                std::printf(", \"%s\": \"%s\"", jsonText(t->field(f).name).c_str(), jsonText(t->getString(f)).c_str());
            }
            std::printf("}");
        } else {
            // Text lines hold the record number, " *" when the record is deleted, then each
            // non-memo field recoded to UTF-8 after a tab.
            std::printf("%u%s", t->recno(), t->deleted() ? " *" : "");
            for (int f = 1; f <= t->fieldCount(); ++f)
                if (!t->field(f).isMemo()) std::printf("\t%s", utf8(t->getString(f)).c_str());
            std::printf("\n");
        }
        first = false;
    }
    // An empty result still forms a valid array, "[" followed by "\n]".
    if (json) std::printf("\n]\n");
    return kExitOk;
}

int cmdIndex(const std::vector<std::string>& args) {
    // args[0] is the subcommand, which is why parse starts at index 1.
    if (args.empty()) return usage("index list|create|check|rebuild|dump TABLE ...");
    IndexArgs a;
    if (!parse(args, 1, a)) return usage("index list|create|check|rebuild|dump TABLE [--index FILE]... [--kind 1|2|3] ...");
    try {
        const std::string& sub = args[0];
        if (sub == "list") return indexList(a);
        if (sub == "create") return indexCreate(a);
        if (sub == "check") return indexCheck(a);
        if (sub == "rebuild") return indexRebuild(a);
        if (sub == "dump") return indexDump(a);
        return usage("index list|create|check|rebuild|dump TABLE ...");
    } catch (const EngineError& e) {
        return fail(e);
    }
}

// seek TABLE [--index FILE]... (--order NAME KEY | ORDER KEY) [--soft] [--last]
int cmdSeek(const std::vector<std::string>& args) {
    IndexArgs a;
    if (!parse(args, 0, a)) return usage("seek TABLE [--index FILE]... --order NAME KEY [--soft] [--last]");
    // Short form: without --order, exactly two positional words mean ORDER KEY. The first word
    // becomes the order and the second stays as the key.
    if (a.order.empty() && a.rest.size() == 2) {
        a.order = a.rest[0];
        a.rest.erase(a.rest.begin());
    }
    if (a.order.empty() || a.rest.size() != 1) return usage("seek TABLE [--index FILE]... --order NAME KEY [--soft] [--last]");
    try {
        auto t = openTable(a, ShareMode::ReadOnly);
        // The key is recoded into the table's code page; --soft and --last are passed to seek as
        // booleans.
        bool found = t->seek(typed(a.rest[0]), has(a, "--soft"), has(a, "--last"));
        // At eof there is no record to report. Otherwise the record number where seek left the
        // table is printed, even when the key was not found.
        if (t->eof()) std::printf("eof\tnot found\n");
        else std::printf("%u\t%s\n", t->recno(), found ? "found" : "not found");
        // Only an exact find gives kExitOk; a soft seek that lands on a neighbouring record still
        // returns kExitFault.
        return found ? kExitOk : kExitFault;
    } catch (const EngineError& e) {
        return fail(e);
    }
}

} // namespace

// Registers the index command with its help text, which lists the subcommands that cmdIndex
// dispatches to.
TABULON_CLI_COMMAND("index",
                    "index list TABLE [--index FILE]...          orders with key, FOR and options\n"
                    "index create TABLE (--file NAME | --tag NAME [--bag FILE]) EXPR [--unique] [--descending] [--for EXPR]\n"
                    "index check TABLE [--index FILE]...         page structure, key order, each record's key\n"
                    "index rebuild TABLE [--index FILE]...       build every open index anew\n"
                    "index dump TABLE [--index FILE]... --order NAME [--scope LO HI] [--json]\n"
                    "                                            records in key order\n"
                    "      (all: --kind 1|2|3 opens the table as NTX, CDX or NSX kind)",
                    cmdIndex);
// Registers seek, which takes its arguments directly without a subcommand word.
TABULON_CLI_COMMAND("seek", "seek TABLE [--index FILE]... --order NAME KEY [--soft] [--last]   position by key",
                    cmdSeek);

} // namespace tabulon::cli
