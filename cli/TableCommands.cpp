// Table commands of tabulon-cli: info, dump, check, create, append, set,
// delete, recall, pack, zap, copy.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/CodePage.h"
#include "engine/Date.h"
#include "engine/Table.h"

namespace tabulon::cli {
namespace {

using engine::Table;

// Holds what parse collected for one command: positional words, named options, and the list of
// --index files.
struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::string> named; // --name value or --flag ""
    std::vector<std::string> indexes;         // every --index FILE
};

// Flags that take no value.
bool isFlag(const std::string& name) {
    // These options are stored with an empty value and consume no following word.
    return name == "--json" || name == "--deleted" || name == "--oem" || name == "--repair" ||
           name == "--all";
}

// Options the command takes; any other is an error.
bool parse(const std::vector<std::string>& args, Options& out,
           std::initializer_list<const char*> allowed) {
    // Every word starting with "--" is an option, including a bare "--", and it must be in
    // `allowed`. Because named is a map, a repeated option keeps its last value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) == 0) {
            if (std::none_of(allowed.begin(), allowed.end(),
                             [&](const char* n) { return a == n; })) {
                std::fprintf(stderr, "Unknown option: %s\n", a.c_str());
                return false;
            }
            if (isFlag(a)) {
                out.named[a] = "";
            } else if (a == "--index") {
                if (i + 1 >= args.size()) {
                    std::fprintf(stderr, "--index needs a file\n");
                    return false;
                }
                out.indexes.push_back(args[++i]);
            } else {
                if (i + 1 >= args.size()) {
                    std::fprintf(stderr, "%s needs a value\n", a.c_str());
                    return false;
                }
                out.named[a] = args[++i];
            }
        } else {
            out.positional.push_back(a);
        }
    }
    return true;
}

// Character set of the table's text for output in UTF-8.
const char* textCodePage(Table& t, const Options& o) {
    // Precedence is a recognised --codepage name, then --oem (CP850), then the table's code page
    // mark, then CP1252. An unrecognised --codepage name falls through to the next step without
    // any message.
    auto it = o.named.find("--codepage");
    if (it != o.named.end()) {
        const char* cp = engine::codePageByName(it->second);
        if (cp) return cp;
    }
    if (o.named.count("--oem")) return "CP850";
    const char* cp = engine::codePageOfMark(t.codePageMark());
    return cp ? cp : "CP1252";
}

// There is no catch here, so a conversion error propagates to the caller; cmdDump turns such
// errors into per-field error text.
std::string utf8(const std::string& bytes, const char* cp) { return engine::convertCodePage(bytes, cp, "UTF-8"); }
std::string fromUtf8(const std::string& text, const char* cp) { return engine::convertCodePage(text, "UTF-8", cp); }

} // namespace

// Has external linkage, unlike the helpers around it. It only escapes and does no recoding, so
// callers pass text that is already UTF-8.
std::string jsonEscape(const std::string& s) {
    std::string out;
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

namespace {

// Maps the header version byte to a description; any byte not listed is reported as "other".
std::string levelName(uint8_t version) {
    switch (version) {
    case 0x03: return "dBase III / FoxPro / Six without memo";
    case 0x83: return "dBase III+ with DBT memo";
    case 0xF5: return "FoxPro with FPT memo";
    case 0xE5: return "Six with SMT memo";
    case 0x8B: return "dBase IV with memo";
    case 0x04: return "dBase level 7";
    case 0x8C: return "dBase level 7 with memo";
    case 0x30: case 0x31: case 0x32: return "Visual FoxPro";
    default: return "other";
    }
}

// Any memo format not listed, including having no memo, prints as "none".
const char* memoName(engine::MemoFormat f) {
    switch (f) {
    case engine::MemoFormat::Dbt3: return "DBT (dBase III)";
    case engine::MemoFormat::Dbt4: return "DBT (dBase IV)";
    case engine::MemoFormat::Fpt: return "FPT";
    case engine::MemoFormat::Smt: return "SMT";
    default: return "none";
    }
}

// Opens the index files named with --index so that changes keep them current
// (the production index of a table opens by itself).
void openIndexes(Table& t, const Options& o) {
    // Opens each file so later writes update it. Order 0 is selected only when files were actually
    // given.
    for (const auto& file : o.indexes) t.openIndex(file);
    if (!o.indexes.empty()) t.setOrder(0);
}

std::string oneLine(std::string s) {
    for (auto& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

int usage(const char* text) {
    std::fprintf(stderr, "Usage: %s\n", text);
    return kExitUsage;
}

int cmdInfo(const std::vector<std::string>& args) {
    Options o;
    // info takes no options, so any "--" word is rejected by parse.
    if (!parse(args, o, {}) || o.positional.size() != 1) return usage("tabulon-cli info TABLE");
    auto t = Table::open(o.positional[0], engine::ShareMode::ReadOnly);
    std::printf("File:        %s\n", t->path().c_str());
    std::printf("Kind:        %d\n", engine::DetectTableKind(t->path()));
    std::printf("Version:     0x%02X (%s)\n", t->versionByte(), levelName(t->versionByte()).c_str());
    std::printf("Records:     %u\n", t->recordCount());
    std::printf("Header:      %u bytes, record %u bytes\n", t->headerLength(), t->recordSize());
    std::printf("Last update: %s\n", t->lastUpdate().c_str());
    std::printf("Code page:   0x%02X\n", t->codePageMark());
    // The memo path, with a space in front, is appended only when the table has one.
    std::printf("Memo:        %s%s%s\n", memoName(t->memoFormat()), t->memoPath().empty() ? "" : " ",
                t->memoPath().c_str());
    std::printf("Fields:      %d\n", t->fieldCount());
    for (int i = 1; i <= t->fieldCount(); ++i) {
        const auto& f = t->field(i);
        // Prints one row per field: number, name padded to 12 characters, type character, width
        // and decimals.
        std::printf("  %3d %-12s %c %5u %2u\n", i, f.name.c_str(), f.type, f.width, f.decimals);
    }
    return kExitOk;
}

// Standard base64 turns three bytes into four characters and pads the tail with '='; for example,
// "Ma" gives "TWE=".
std::string base64(std::string_view in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The loop runs only while three whole bytes remain; the one or two bytes left over are
    // handled below.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                     static_cast<unsigned char>(in[i + 2]);
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += k[v >> 6 & 63];
        out += k[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        // One leftover byte yields two characters plus "=="; two leftover bytes yield three
        // characters plus "=".
        out += i + 1 < in.size() ? k[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// %.15g prints up to 15 significant digits with no trailing zeros, so 2.5 gives "2.5" and 100
// gives "100".
std::string jsonNumber(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

std::string isoDate(int32_t jd) {
    int y, m, d;
    engine::ymdFromJulian(jd, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// One field of the current record as a JSON value.
std::string jsonValue(Table& t, int i, const char* cp) {
    const auto& f = t.field(i);
    // A field the table reports as null is JSON null, whatever its type.
    if (t.isNull(i)) return "null";
    switch (f.type) {
    case 'N': case 'F': case 'I': case '+': case 'Y': case 'B': case 'O': {
        // A memo-stored 'B' field is not a number, so it breaks out of the switch to the memo
        // handling below.
        if (f.type == 'B' && f.isMemo()) break;
        auto n = t.getNumber(i);
        return n ? jsonNumber(*n) : "null";
    }
    case 'D': {
        int32_t jd = t.getDate(i);
        // A Julian day of zero or less marks an empty date and becomes null.
        return jd > 0 ? "\"" + isoDate(jd) + "\"" : "null";
    }
    case 'T': case '@': {
        int32_t jd = t.getDate(i);
        if (jd <= 0) return "null";
        std::string s = t.getString(i); // dd.mm.yyyy hh:mm:ss
        // The time is taken from characters 11 to 18 of the dd.mm.yyyy hh:mm:ss text. A shorter
        // string gives midnight.
        return "\"" + isoDate(jd) + "T" + (s.size() >= 19 ? s.substr(11, 8) : std::string("00:00:00")) + "\"";
    }
    case 'L': {
        auto l = t.getLogical(i);
        // An empty logical value gives null.
        return l ? (*l ? "true" : "false") : "null";
    }
    default: break;
    }
    // Binary memos and 'B', 'G' and 'P' memos become a base64 object; other memos are recoded to
    // UTF-8 text.
    if (f.isMemo()) {
        std::string m = t.getMemo(i);
        if (f.binary() || f.type == 'B' || f.type == 'G' || f.type == 'P') return "{\"base64\": \"" + base64(m) + "\"}";
        return "\"" + jsonEscape(utf8(m, cp)) + "\"";
    }
    std::string v = t.getString(i);
    // Character fields lose trailing spaces and NUL bytes before output.
    if (f.type == 'C') while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
    // A binary non-memo field is emitted as base64 without any recoding.
    if (f.binary()) return "{\"base64\": \"" + base64(v) + "\"}";
    return "\"" + jsonEscape(utf8(v, cp)) + "\"";
}

int cmdDump(const std::vector<std::string>& args) {
    Options o;
    if (!parse(args, o,
               {"--json", "--codepage", "--oem", "--from", "--count", "--filter", "--index",
                "--order"}) ||
        o.positional.size() != 1)
        return usage("tabulon-cli dump TABLE [--json] [--codepage CP] [--oem] [--from N] [--count "
                     "N] [--filter EXPR]\n"
                     "       [--index FILE]... [--order NAME|NUMBER]");
    auto t = Table::open(o.positional[0], engine::ShareMode::ReadOnly);
    // Messages about the table's indexes go to stderr as warnings, one line each.
    for (const auto& m : t->indexMessages())
        std::fprintf(stderr, "Warnung: %s\n", oneLine(m).c_str());
    for (const auto& file : o.indexes)
        t->openIndex(file);
    if (o.named.count("--order")) {
        const std::string& order = o.named["--order"];
        // An order made of digits only is taken as a number. An empty --order value takes the name
        // branch.
        if (!order.empty() && order.find_first_not_of("0123456789") == std::string::npos)
            t->setOrder(std::atoi(order.c_str()));
        else
            t->setOrder(std::string_view(order));
    }
    const char* cp = textCodePage(*t, o);
    // The filter is typed in UTF-8 and recoded into the table's code page before setFilter.
    if (o.named.count("--filter")) t->setFilter(fromUtf8(o.named["--filter"], cp));
    bool json = o.named.count("--json") > 0;
    // --from and --count are parsed without checks, so non-numeric text gives 0. A count of 0
    // prints no records, and the default of 0xFFFFFFFF means no limit in practice.
    uint32_t from = o.named.count("--from") ? static_cast<uint32_t>(std::strtoul(o.named["--from"].c_str(), nullptr, 10)) : 1;
    uint32_t count = o.named.count("--count") ? static_cast<uint32_t>(std::strtoul(o.named["--count"].c_str(), nullptr, 10))
                                              : 0xFFFFFFFFu;
    t->setFastRead(true);
    // JSON output first lists the field definitions, then opens the records array.
    if (json) {
        std::printf("{\"fields\": [");
        for (int i = 1; i <= t->fieldCount(); ++i) {
            const auto& f = t->field(i);
            std::printf("%s{\"name\": \"%s\", \"type\": \"%c\", \"length\": %u, \"decimals\": %u}", i > 1 ? ", " : "",
                        jsonEscape(f.name).c_str(), f.type, f.width, f.decimals);
        }
        std::printf("],\n \"records\": [");
    }
    bool first = true;
    uint32_t shown = 0;
    // A from value of 0 or 1 starts at the top of the current order and filter. Otherwise the
    // table goes to that record number and skips onward from there.
    if (from <= 1) t->goTop();
    else t->go(from);
    // `shown` counts the printed records, so --count limits the output, not the records read.
    for (; !t->eof() && shown < count; t->skip(1), ++shown) {
        if (json) {
            std::printf("%s\n  {\"recno\": %u, \"deleted\": %s, \"values\": {", first ? "" : ",", t->recno(),
                        t->deleted() ? "true" : "false");
            for (int i = 1; i <= t->fieldCount(); ++i) {
                std::string v;
                // An error is caught per field, so one unreadable field does not end the dump; it
                // appears as an "error" object instead.
                try {
                    v = jsonValue(*t, i, cp);
                } catch (const engine::EngineError& e) {
                    v = "{\"error\": \"" + jsonEscape(e.what()) + "\"}";
                }
                std::printf("%s\"%s\": %s", i > 1 ? ", " : "", jsonEscape(t->field(i).name).c_str(), v.c_str());
            }
            std::printf("}}");
        } else {
            std::printf("%u%s", t->recno(), t->deleted() ? " *" : "");
            for (int i = 1; i <= t->fieldCount(); ++i) {
                const auto& f = t->field(i);
                std::string v;
                try {
                    v = t->getString(i);
                } catch (const engine::EngineError& e) {
                    v = std::string("<") + e.what() + ">";
                }
                // Character and memo text loses trailing spaces. Memos longer than 60 bytes are
                // cut, and CR and LF become spaces so that each record stays on one line.
                if (f.type == 'C' || f.isMemo()) while (!v.empty() && v.back() == ' ') v.pop_back();
                if (f.isMemo() && v.size() > 60) v = v.substr(0, 60) + "...";
                for (auto& c : v)
                    if (c == '\r' || c == '\n') c = ' ';
                std::printf("\t%s", utf8(v, cp).c_str());
            }
            std::printf("\n");
        }
        first = false;
    }
    if (json) std::printf("\n ]}\n");
    return kExitOk;
}

// Gathers the table check, the index messages and the index check, each reduced to one line.
std::vector<std::string> allFaults(Table& t) {
    auto faults = t.check();
    (void)t.orderCount(); // the production index opens with the first order call
    for (const auto& m : t.indexMessages())
        faults.push_back(m);
    for (const auto& m : t.checkIndexes())
        faults.push_back(m);
    for (auto& f : faults)
        f = oneLine(f);
    // std::unique removes only adjacent equal messages, so a repeat separated by another fault is
    // kept.
    faults.erase(std::unique(faults.begin(), faults.end()), faults.end());
    return faults;
}

int cmdCheck(const std::vector<std::string>& args) {
    Options o;
    if (!parse(args, o, {"--repair", "--index"}) || o.positional.size() != 1)
        return usage("tabulon-cli check TABLE [--repair] [--index FILE]...");
    const std::string& path = o.positional[0];
    const bool repair = o.named.count("--repair") > 0;
    // A non-negative result means the header's record count disagrees with the file size. With
    // --repair the header is corrected and the check goes on; without it the command stops with
    // kExitFault.
    long byFile = engine::CheckRecordCount(path, repair);
    if (byFile >= 0) {
        std::printf("Record count in the header differs from the file size (file holds %ld)%s\n",
                    byFile, repair ? "; header corrected" : "");
        if (!repair) return kExitFault;
    }
    // Opening for writing also finishes or undoes a change that a crash interrupted.
    auto t = Table::open(path, repair ? engine::ShareMode::Exclusive : engine::ShareMode::ReadOnly);
    std::vector<std::string> unopened; // index files too damaged to open
    // An index file that fails with an Index error is collected as a fault; any other error
    // propagates.
    for (const auto& file : o.indexes) {
        try {
            t->openIndex(file);
        } catch (const engine::EngineError& e) {
            if (e.code() != engine::ErrorCode::Index) throw;
            unopened.push_back(oneLine(e.what()));
        }
    }
    // Order 0 is selected after all the opens, so the checks start from the same order whichever
    // files were given.
    t->setOrder(0);
    auto faults = allFaults(*t);
    // Open failures are added after allFaults, and are added again after a rebuild, so they always
    // stay in the report.
    faults.insert(faults.end(), unopened.begin(), unopened.end());
    // A rebuild is attempted only when some fault mentions an open order's bag, either by its full
    // path or by its file name. Other faults are only reported.
    if (repair && !faults.empty()) {
        bool indexFault =
            t->orderCount() > 0 &&
            std::any_of(faults.begin(), faults.end(), [&](const std::string& f) {
                // When the bag has no slash, find_last_of returns npos, npos + 1 wraps to 0, and
                // the whole name is used.
                for (const auto& oi : t->orderList())
                    if (f.find(oi.bag) != std::string::npos ||
                        f.find(oi.bag.substr(oi.bag.find_last_of('/') + 1)) != std::string::npos)
                        return true;
                return false;
            });
        if (indexFault) {
            for (const auto& f : faults)
                std::printf("%s\n", f.c_str());
            t->reindex(); // every order from its stored definition
            std::printf("Repaired: %d orders rebuilt from their definitions\n", t->orderCount());
            // The faults are recomputed after the rebuild, so the output and exit code reflect the
            // rebuilt indexes.
            faults = allFaults(*t);
            faults.insert(faults.end(), unopened.begin(), unopened.end());
        }
    }
    for (const auto& f : faults) std::printf("%s\n", f.c_str());
    // The OK line appears only without faults. With --repair, the number of faults still left is
    // reported.
    if (faults.empty()) std::printf("OK: %u records\n", t->recordCount());
    else if (repair)
        std::printf("Not repaired: %zu faults remain\n", faults.size());
    return faults.empty() ? kExitOk : kExitFault;
}

bool parseLevel(const std::string& s, engine::CreateLevel& level) {
    // Accepts either the number or the exact lowercase name; any other word makes parseLevel
    // return false.
    static const std::map<std::string, engine::CreateLevel> names = {
        {"1", engine::CreateLevel::DBase3},  {"dbase3", engine::CreateLevel::DBase3},
        {"2", engine::CreateLevel::FoxPro},  {"foxpro", engine::CreateLevel::FoxPro},
        {"3", engine::CreateLevel::Six},     {"six", engine::CreateLevel::Six},
        {"4", engine::CreateLevel::DBase4},  {"dbase4", engine::CreateLevel::DBase4},
        {"7", engine::CreateLevel::DBase7},  {"dbase7", engine::CreateLevel::DBase7},
        {"30", engine::CreateLevel::VisualFoxPro}, {"vfp", engine::CreateLevel::VisualFoxPro},
    };
    auto it = names.find(s);
    if (it == names.end()) return false;
    level = it->second;
    return true;
}

// NAME:TYPE[:WIDTH[:DECIMALS]]
bool parseFieldSpec(const std::string& s, engine::FieldSpec& f) {
    // Splits at every colon, so "A:C:10:2" gives four parts and "A:C" leaves width and decimals at
    // 0. Parts beyond the fourth are ignored.
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        size_t c = s.find(':', pos);
        parts.push_back(s.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
        if (c == std::string::npos) break;
        pos = c + 1;
    }
    // The name must not be empty, and the type must be exactly one character.
    if (parts.size() < 2 || parts[0].empty() || parts[1].size() != 1) return false;
    f.name = parts[0];
    f.type = parts[1][0];
    // Width and decimals are not checked here; non-numeric text becomes 0.
    f.width = parts.size() > 2 ? static_cast<uint32_t>(std::strtoul(parts[2].c_str(), nullptr, 10)) : 0;
    f.decimals = parts.size() > 3 ? static_cast<uint32_t>(std::strtoul(parts[3].c_str(), nullptr, 10)) : 0;
    return true;
}

int cmdCreate(const std::vector<std::string>& args) {
    Options o;
    const char* text = "tabulon-cli create TABLE --kind 1|2|3|4|7|30 NAME:TYPE[:WIDTH[:DEC]]...";
    if (!parse(args, o, {"--kind", "--level", "--mark"}) || o.positional.size() < 2)
        return usage(text);
    engine::CreateLevel level = engine::CreateLevel::DBase3;
    // --level is read after --kind, so it wins when both are given. Without either, the table is
    // created at the dBase III level.
    for (const char* key : {"--kind", "--level"})
        if (o.named.count(key) && !parseLevel(o.named[key], level)) return usage(text);
    std::vector<engine::FieldSpec> specs;
    for (size_t i = 1; i < o.positional.size(); ++i) {
        engine::FieldSpec f;
        if (!parseFieldSpec(o.positional[i], f)) return usage(text);
        specs.push_back(f);
    }
    // Base 0 accepts decimal, 0x hexadecimal or leading-zero octal; the value is cut to eight
    // bits. Without --mark, 0 is passed.
    uint8_t mark = o.named.count("--mark") ? static_cast<uint8_t>(std::strtoul(o.named["--mark"].c_str(), nullptr, 0)) : 0;
    auto t = Table::create(o.positional[0], level, specs, mark);
    // The table is only created, so it is closed at once.
    t->close();
    return kExitOk;
}

// Assignments FIELD=VALUE in UTF-8, written in the table's code page.
int assign(Table& t, const std::vector<std::string>& sets, const char* cp) {
    for (const auto& s : sets) {
        // The split is at the first '=', so the value may itself contain '='. At the first bad
        // assignment the function returns, and the assignments already made stay in the record.
        size_t eq = s.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "Expected FIELD=VALUE: %s\n", s.c_str());
            return kExitUsage;
        }
        int n = t.fieldNumber(s.substr(0, eq));
        if (n == 0) {
            std::fprintf(stderr, "No field %s\n", s.substr(0, eq).c_str());
            return kExitUsage;
        }
        std::string value = s.substr(eq + 1);
        // Binary fields take the bytes as given; all other fields are recoded from UTF-8 into the
        // table's code page.
        if (!t.field(n).binary()) value = fromUtf8(value, cp);
        // Memo fields go through putMemo, and every other field through putString.
        if (t.field(n).isMemo()) t.putMemo(n, value);
        else t.putString(n, value);
    }
    return kExitOk;
}

int cmdAppend(const std::vector<std::string>& args) {
    Options o;
    if (!parse(args, o, {"--index", "--codepage", "--oem"}) || o.positional.empty())
        return usage("tabulon-cli append TABLE [--index FILE]... FIELD=VALUE...");
    auto t = Table::open(o.positional[0], engine::ShareMode::Shared);
    openIndexes(*t, o);
    const char* cp = textCodePage(*t, o);
    // The append takes the header lock itself (waiting for it); a file lock
    // would shut out every other writer for nothing.
    t->appendBlank();
    // Every positional word after the table name is one FIELD=VALUE assignment.
    int rc = assign(*t, {o.positional.begin() + 1, o.positional.end()}, cp);
    // The commit runs even when assign failed, and the command returns assign's code.
    t->commit();
    // The number of the appended record is printed on stdout.
    std::printf("%u\n", t->recno());
    t->unlockAll();
    t->close();
    return rc;
}

// Non-numeric text gives 0, which openRecord rejects.
uint32_t recnoArg(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10)); }

// Opens TABLE RECNO for a change of that record, locked.
// The record number comes as --recno N (or, for short, as the second word).
std::unique_ptr<Table> openRecord(Options& o, uint32_t& recno) {
    auto t = Table::open(o.positional[0], engine::ShareMode::Shared);
    openIndexes(*t, o);
    // --recno, when given, takes precedence over the second positional word.
    std::string text = o.named.count("--recno") ? o.named["--recno"] : o.positional[1];
    recno = recnoArg(text);
    // The record number must lie between 1 and the record count before any lock is tried.
    if (recno == 0 || recno > t->recordCount())
        throw engine::EngineError(engine::ErrorCode::InvalidArgument, "No record " + text);
    // The record is locked before positioning; another user's lock ends the command with a Locked
    // error.
    if (!t->lockRecord(recno)) throw engine::EngineError(engine::ErrorCode::Locked, "Record is locked by another user");
    t->go(recno);
    return t;
}

int cmdSet(const std::vector<std::string>& args) {
    Options o;
    if (!parse(args, o, {"--recno", "--index", "--codepage", "--oem"}))
        return usage("tabulon-cli set TABLE --recno N FIELD=VALUE...");
    // `first` is the index of the first assignment: 1 after --recno, 2 when the record number is
    // the second word. At least one assignment is required.
    size_t first = o.named.count("--recno") ? 1 : 2;
    if (o.positional.size() < first + 1) return usage("tabulon-cli set TABLE --recno N FIELD=VALUE...");
    uint32_t recno;
    auto t = openRecord(o, recno);
    // The code page is chosen only after the table is open, because it can depend on the table's
    // mark.
    int rc = assign(*t, {o.positional.begin() + static_cast<long>(first), o.positional.end()}, textCodePage(*t, o));
    t->commit();
    t->unlockAll();
    t->close();
    return rc;
}

int cmdDelete(const std::vector<std::string>& args) {
    Options o;
    // Takes exactly TABLE with --recno, or TABLE RECNO.
    if (!parse(args, o, {"--recno", "--index"}) ||
        o.positional.size() != (o.named.count("--recno") ? 1u : 2u))
        return usage("tabulon-cli delete TABLE --recno N");
    uint32_t recno;
    auto t = openRecord(o, recno);
    // Sets the delete mark on the locked record, then commits and unlocks before close.
    t->deleteRecord();
    t->commit();
    t->unlockAll();
    t->close();
    return kExitOk;
}

int cmdRecall(const std::vector<std::string>& args) {
    Options o;
    if (!parse(args, o, {"--recno", "--index"}) ||
        o.positional.size() != (o.named.count("--recno") ? 1u : 2u))
        return usage("tabulon-cli recall TABLE --recno N");
    uint32_t recno;
    auto t = openRecord(o, recno);
    // Removes the delete mark in the same sequence as delete.
    t->recall();
    t->commit();
    t->unlockAll();
    t->close();
    return kExitOk;
}

// The \r makes each value overwrite the previous one; the line is ended once 100 is reached.
void printProgress(int percent) {
    std::fprintf(stderr, "\r%3d %%", percent);
    if (percent >= 100) std::fprintf(stderr, "\n");
}

int cmdPack(const std::vector<std::string>& args) {
    Options o;
    if (!parse(args, o, {"--index"}) || o.positional.size() != 1)
        return usage("tabulon-cli pack TABLE");
    // Packing rewrites the files, so the table is opened exclusively.
    auto t = Table::open(o.positional[0], engine::ShareMode::Exclusive);
    openIndexes(*t, o);
    // The count from before the pack is kept for the "kept" report.
    uint32_t before = t->recordCount();
    t->pack(printProgress);
    std::printf("%u of %u records kept\n", t->recordCount(), before);
    t->close();
    return kExitOk;
}

int cmdZap(const std::vector<std::string>& args) {
    Options o;
    if (!parse(args, o, {"--index"}) || o.positional.size() != 1)
        return usage("tabulon-cli zap TABLE");
    auto t = Table::open(o.positional[0], engine::ShareMode::Exclusive);
    openIndexes(*t, o);
    // Zap also needs the exclusive open and the opened --index files so they follow the change.
    t->zap();
    t->close();
    return kExitOk;
}

int cmdCopy(const std::vector<std::string>& args) {
    Options o;
    const char* text = "tabulon-cli copy SOURCE TARGET [--kind 1|2|3|4|7|30] [--text comma|blank]";
    if (!parse(args, o, {"--kind", "--level", "--text"}) || o.positional.size() != 2)
        return usage(text);
    auto t = Table::open(o.positional[0], engine::ShareMode::ReadOnly);
    // --text takes precedence, and --kind and --level are not looked at then. Only "comma" and
    // "blank" are accepted.
    if (o.named.count("--text")) {
        const std::string& kind = o.named["--text"];
        if (kind != "comma" && kind != "blank") return usage(text);
        t->copyToText(o.positional[1], kind == "comma" ? engine::TextFileType::Comma : engine::TextFileType::Blank,
                      printProgress);
        return kExitOk;
    }
    std::optional<engine::CreateLevel> level;
    // --level is read after --kind and wins. Without either, copyTo receives an empty level.
    for (const char* key : {"--kind", "--level"}) {
        if (!o.named.count(key)) continue;
        engine::CreateLevel l;
        if (!parseLevel(o.named[key], l)) return usage(text);
        level = l;
    }
    t->copyTo(o.positional[1], level, printProgress);
    return kExitOk;
}

} // namespace

// Each registration pairs a command word with its help text and handler.
TABULON_CLI_COMMAND("info", "info TABLE                       header, memo file and fields", cmdInfo);
TABULON_CLI_COMMAND(
    "dump",
    "dump TABLE [--json] [--codepage CP] [--oem] [--from N] [--count N] [--filter EXPR]\n"
    "     [--index FILE]... [--order NAME|NUMBER]\n"
    "                                   records as text (UTF-8), in natural or index order",
    cmdDump);
TABULON_CLI_COMMAND("check", "check TABLE [--repair] [--index FILE]...\n                                   header, records, memo chain and every open index", cmdCheck);
TABULON_CLI_COMMAND("create", "create TABLE --kind K [--mark CODEPAGEMARK] NAME:TYPE[:WIDTH[:DEC]]...\n                                   new table", cmdCreate);
TABULON_CLI_COMMAND("append", "append TABLE FIELD=VALUE...      append a record, prints its number", cmdAppend);
TABULON_CLI_COMMAND("set", "set TABLE --recno N FIELD=VALUE...  change fields of a record\n"
                           "                                   (dates dd.mm.yyyy, logicals T/F, memos as text)", cmdSet);
TABULON_CLI_COMMAND("delete", "delete TABLE --recno N           set the delete mark", cmdDelete);
TABULON_CLI_COMMAND("recall", "recall TABLE --recno N           remove the delete mark", cmdRecall);
TABULON_CLI_COMMAND("pack", "pack TABLE                       remove deleted records, compact the memo file, rebuild indexes\n"
                    "  (append, set, delete, recall, pack and zap keep every --index FILE current;\n"
                    "   the production index of the table always)", cmdPack);
TABULON_CLI_COMMAND("zap", "zap TABLE                        remove all records", cmdZap);
TABULON_CLI_COMMAND("copy", "copy SOURCE TARGET [--kind K] [--text comma|blank]  copy to a new table (kind/level 1 2 3 4 7 30)\n                                   or to a text file",
                    cmdCopy);

} // namespace tabulon::cli
