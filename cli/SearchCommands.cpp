// Query and voice commands of tabulon-cli: batch, list, replace, say. They run
// the same code as the program's query batch, listing and replace windows.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/search/QueryCore.h"
#include "cli/Commands.h"
#include "cli/Text.h"
#include "engine/Settings.h"
#include "engine/Table.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"
#include "voice/Zahl2wav.h"

namespace tabulon::cli {
namespace {

using engine::Table;

// Positional words and --name value options; any option not in `known` (or a
// missing value) is an error. Options listed in `flags` take no value.
bool parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known,
                  const std::vector<std::string>& flags, std::vector<std::string>& positional,
                  std::multimap<std::string, std::string>& named) {
    // Once "--" has been seen, every later word is positional, even when it looks like an option.
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!optionsEnd && a == "--") {
            optionsEnd = true; // what follows is positional, even with leading dashes
        } else if (!optionsEnd && a.size() > 2 && a.rfind("--", 0) == 0) {
            bool isFlag = false, isKnown = false;
            // Flags are checked first, so a name found in both lists is treated as a flag that
            // takes no value.
            for (const auto& f : flags)
                isFlag = isFlag || f == a;
            for (const auto& k : known)
                isKnown = isKnown || k == a;
            if (isFlag) {
                named.emplace(a, "");
            } else if (isKnown && i + 1 < args.size()) {
                // The multimap keeps repeated options, such as several --index, in the order they
                // were given.
                named.emplace(a, args[++i]);
            } else {
                // A known option without a following word gets the "needs a value" message; any
                // other option is reported as unknown.
                std::fprintf(stderr, isKnown ? "%s needs a value\n" : "Unknown option: %s\n",
                             a.c_str());
                return false;
            }
        } else {
            positional.push_back(a);
        }
    }
    return true;
}

std::string option(const std::multimap<std::string, std::string>& named, const std::string& name,
                   const std::string& fallback = {}) {
    // For a repeated option, find returns the first value given. A flag yields its empty value,
    // and an absent option yields the fallback.
    auto it = named.find(name);
    return it == named.end() ? fallback : it->second;
}

int usage(const char* text) {
    std::fprintf(stderr, "Usage: %s\n", text);
    return kExitUsage;
}

std::string exeFolder() {
    char buf[4096];
    // readlink does not add a terminator, so the string is built from the returned length. The
    // result is empty when the link cannot be read or holds no slash.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string p(buf, size_t(n));
    const size_t s = p.find_last_of('/');
    return s == std::string::npos ? std::string() : p.substr(0, s);
}

// The program's protocol file: beside the programs when that folder is
// writable, else in the user's data folder for Tabulon (as the program does).
std::string defaultProtocolPath() {
    const std::string exe = exeFolder();
    // When the program's folder is writable, the protocol file sits right beside the program.
    if (!exe.empty() && ::access(exe.c_str(), W_OK) == 0) return exe + "/PROTOKOL.TXT";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // Uses XDG_DATA_HOME when it is set and non-empty, otherwise HOME/.local/share. If HOME is
    // unset too, the base becomes "./.local/share".
    std::string base = xdg && *xdg ? xdg : std::string(home ? home : ".") + "/.local/share";
    std::string dir = base;
    // Creates each folder level in turn. mkdir's result is ignored, so folders that already exist
    // do no harm.
    for (const char* part : {"/Fundus", "/Tabulon"}) {
        dir += part;
        ::mkdir(dir.c_str(), 0755);
    }
    return dir + "/PROTOKOL.TXT";
}

std::string tempFolder() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t ? t : "/tmp";
    // Trailing slashes are removed so that appending "/NAME" gives a single slash; for example,
    // "/var/tmp//" becomes "/var/tmp". A lone "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

void setOrderByName(Table& t, const std::string& name) {
    // An empty name leaves the current order alone. A setOrder result of zero or less is turned
    // into an InvalidArgument error naming the index.
    if (!name.empty() && t.setOrder(name) <= 0)
        throw engine::EngineError(engine::ErrorCode::InvalidArgument, "No index " + name);
}

// The listing of a table in another code page: its lines in Windows-1252 like
// the program's (the total line is Windows-1252 already).
void recodeListing(const std::string& path, const char* cp) {
    // Reads all the lines first and then rewrites the same file. If it cannot be read or reopened
    // for writing, the listing stays as RunListing wrote it.
    const auto lines = search::ReadTextLines(path);
    if (!lines) return;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    for (size_t i = 0; i < lines->size(); ++i) {
        const std::string& line = (*lines)[i];
        // Every line except the last is recoded from the table's code page to CP1252, and each
        // line is written with CRLF.
        const std::string out = i + 1 == lines->size() ? line : fromTable(line, cp, "CP1252");
        std::fwrite(out.data(), 1, out.size(), f);
        std::fwrite("\r\n", 1, 2, f);
    }
    std::fclose(f);
}

// ---------------------------------------------------------------- batch

int cmdBatch(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::multimap<std::string, std::string> named;
    // Takes exactly TABLE and FILE, and --protocol is the only option.
    if (!parseOptions(args, {"--protocol"}, {}, pos, named) || pos.size() != 2)
        return usage("tabulon-cli batch TABLE FILE [--protocol FILE]");
    auto t = Table::open(pos[0], engine::ShareMode::ReadOnly);
    const char* cp = tableCodePage(*t);
    const auto lines = search::ReadTextLines(pos[1]);
    // An unreadable macro file ends the command with kExitError before any query runs.
    if (!lines) {
        std::fprintf(stderr, "Cannot read %s\n", pos[1].c_str());
        return kExitError;
    }
    // The fallback is an argument, so defaultProtocolPath runs, and may create its folders, even
    // when --protocol is given.
    const std::string protocol = option(named, "--protocol", defaultProtocolPath());
    engine::settings().errorLevel = 1;
    int rc = kExitOk;
    for (const std::string& line : *lines) {
        // Macro and protocol files are Windows-1252, the table may be OEM.
        const auto hit = search::RunBatchLine(*t, toTable(line, "CP1252", cp));
        // Lines that yield no result are skipped and get no protocol line.
        if (!hit) continue;
        // The protocol line is built from the unconverted CP1252 macro line together with the hit
        // count.
        const std::string logged =
            search::BatchProtocolLine(search::QueryFromMacroLine(line), hit->count);
        // A failed append does not stop the batch. The exit code becomes kExitError, but the line
        // is still printed.
        if (!search::AppendLineToFile(protocol, logged)) {
            std::fprintf(stderr, "Fehler bei Zugriff auf Datei: %s\n", protocol.c_str());
            rc = kExitError;
        }
        // The logged line is printed after fromTable recodes it from CP1252.
        std::printf("%s\n", fromTable(logged, "CP1252").c_str());
    }
    return rc;
}

// ---------------------------------------------------------------- list

int cmdList(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::multimap<std::string, std::string> named;
    if (!parseOptions(args, {"--fields", "--order", "--out"}, {}, pos, named) || pos.size() != 2)
        return usage("tabulon-cli list TABLE EXPR [--fields LISTEXPR] [--order NAME] [--out FILE]");
    auto t = Table::open(pos[0], engine::ShareMode::ReadOnly);
    const char* cp = tableCodePage(*t);
    // The query and any --fields text arrive in UTF-8 and are recoded into the table's code page.
    // Without --fields, the table's default list expression is used.
    const std::string query = toTable(pos[1], "UTF-8", cp);
    std::string fields = named.count("--fields") ? toTable(option(named, "--fields"), "UTF-8", cp)
                                                 : search::DefaultListExpression(*t);
    engine::settings().errorLevel = 1;
    // A field expression that evalTest rates 0 is rejected as a usage error.
    if (t->evalTest(fields) == 0) {
        std::fprintf(stderr, "Fehler im Eintrag der auflistbaren Datenfelder!\n");
        return kExitUsage;
    }
    // The query is accepted only when evalTest returns exactly 3; any other result is a usage
    // error.
    if (t->evalTest(query) != 3) {
        std::fprintf(stderr, "Abfragesyntax nicht korrekt!\n");
        return kExitUsage;
    }
    // With no --order the current order is kept; an unknown name throws.
    setOrderByName(*t, option(named, "--order"));
    // Without --out, the listing goes to EIGENRP.TXT in the temp folder.
    const std::string out = option(named, "--out", tempFolder() + "/EIGENRP.TXT");
    // The listing file is Windows-1252 whatever the table's code page is.
    const search::ListingResult r = search::RunListing(*t, query, fields, out, {});
    if (!r.written) {
        std::fprintf(stderr, "Fehler bei Zugriff auf Datei: %s\n", out.c_str());
        return kExitError;
    }
    // For tables outside CP1252, the data lines are recoded afterwards so the whole file ends up
    // in Windows-1252.
    if (std::string(cp) != "CP1252") recodeListing(out, cp);
    // Prints the file path and hit count. No hits gives kExitFault, so scripts can tell an empty
    // listing apart.
    std::printf("%s\nTreffer: %ld\n", out.c_str(), r.count);
    return r.count > 0 ? kExitOk : kExitFault;
}

// ---------------------------------------------------------------- replace

int cmdReplace(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::multimap<std::string, std::string> named;
    const char* text = "tabulon-cli replace TABLE FIELD SEARCH REPLACEMENT [--from RECNO] "
                       "[--order NAME] [--index FILE]...";
    // Takes exactly four positional words: table, field, search text and replacement.
    if (!parseOptions(args, {"--from", "--order", "--index"}, {}, pos, named) || pos.size() != 4)
        return usage(text);
    uint32_t from = 0;
    if (named.count("--from")) {
        char* end = nullptr;
        // --from must be decimal digits only, between 1 and UINT32_MAX. "0", "12x" and an empty
        // value are all rejected, because an empty value parses as 0.
        const unsigned long v = std::strtoul(option(named, "--from").c_str(), &end, 10);
        if (!end || *end || v == 0 || v > UINT32_MAX) return usage(text);
        from = uint32_t(v);
    }
    // The table is opened shared so that others may keep it open; the file lock taken below covers
    // the run itself.
    auto t = Table::open(pos[0], engine::ShareMode::Shared);
    // Every --index file is opened so its keys follow the replacements.
    for (auto [it, end] = named.equal_range("--index"); it != end; ++it)
        t->openIndex(it->second);
    // Order 0 is selected before the optional --order, so the run does not depend on which order
    // opening the table left selected.
    t->setOrder(0);
    setOrderByName(*t, option(named, "--order"));
    const char* cp = tableCodePage(*t);
    const int field = t->fieldNumber(pos[1]);
    // fieldNumber returns 0 for an unknown name. Only character (C) and memo (M) fields are
    // accepted.
    if (field == 0 || (t->field(field).type != 'C' && t->field(field).type != 'M')) {
        std::fprintf(stderr, "No character or memo field %s\n", pos[1].c_str());
        return kExitUsage;
    }
    // A start record beyond the record count is rejected before any lock is taken.
    if (from > t->recordCount()) {
        std::fprintf(stderr, "No record %u\n", from);
        return kExitUsage;
    }
    // The file lock is held for the whole replace and released by unlockAll before close.
    if (!t->lockFile()) {
        std::fprintf(stderr, "Table is locked by another user\n");
        return kExitError;
    }
    // The full-text index beside the table is kept current when there is one.
    fulltext::FullTextIndex index;
    fulltext::FullTextIndex* fullText = nullptr;
    const std::string iaPath = fulltext::indexPathFor(t->path());
    // The full-text index is used only when its file exists. If opening it fails, that is reported
    // and the replace goes on without it.
    if (::access(iaPath.c_str(), F_OK) == 0) {
        if (index.open(iaPath) == fulltext::FullTextIndex::kOk)
            fullText = &index;
        else
            std::fprintf(stderr, "Full-text index not updated: %s\n", index.lastError().c_str());
    }
    // With --from, the table is positioned on that record, and the true argument tells RunReplace
    // to start from the current record.
    if (from > 0) t->go(from);
    const search::ReplaceResult r = search::RunReplace(
        *t, field, toTable(pos[2], "UTF-8", cp), toTable(pos[3], "UTF-8", cp), from > 0, fullText);
    t->unlockAll();
    t->close();
    // Prints the replacement count. The exit code is kExitOk even when nothing was replaced.
    std::printf("%ld Ersetzungen durchgef\xC3\xBChrt.\n", r.count);
    return kExitOk;
}

// ---------------------------------------------------------------- say

int cmdSay(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::multimap<std::string, std::string> named;
    const char* text = "tabulon-cli say NUMBER [--words] [--wav FILE]";
    // NUMBER is the only positional word. --wav takes a file and --words is a flag.
    if (!parseOptions(args, {"--wav"}, {"--words"}, pos, named) || pos.size() != 1)
        return usage(text);
    // errno is cleared so the ERANGE test reflects only this strtoll call.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(pos[0].c_str(), &end, 10);
    // Rejects an empty word, trailing characters, overflow and anything outside int32_t; for
    // example, "3000000000" gives the usage text.
    if (pos[0].empty() || !end || *end || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
        return usage(text);
    const int32_t number = int32_t(n);
    if (named.count("--words")) {
        std::string line;
        // Joins the word list with single spaces.
        for (const std::string& w : voice::NumberWords(number))
            line += (line.empty() ? "" : " ") + w;
        std::printf("%s\n", line.c_str());
    }
    const bool wav = named.count("--wav") > 0;
    // --words alone never loads the voice library. With neither option, the number is played.
    if (named.count("--words") && !wav) return kExitOk;
    // The recordings live in the voice library.
    void* lib = ::dlopen((exeFolder() + "/libZebvoice.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = ::dlopen("libZebvoice.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "libZebvoice.so not found\n");
        return kExitError;
    }
    int rc = kExitOk;
    if (wav) {
        // The function is looked up at run time. Only a return value of 1 counts as a written
        // file, and a missing symbol is reported the same way as a failed write.
        auto save =
            reinterpret_cast<int32_t (*)(int32_t, const char*)>(::dlsym(lib, "ZebVoiceSave"));
        const std::string path = option(named, "--wav");
        if (!save || save(number, path.c_str()) != 1) {
            std::fprintf(stderr, "Cannot write %s\n", path.c_str());
            rc = kExitError;
        }
    } else if (auto play = reinterpret_cast<void (*)(int32_t)>(::dlsym(lib, "IntToWave"))) {
        play(number);
    }
    ::dlclose(lib);
    return rc;
}

} // namespace

TABULON_CLI_COMMAND(
    "batch",
    "batch TABLE FILE [--protocol FILE]\n"
    "                               runs the conditions of a query macro file, appends\n"
    "                               \"query-> count\" lines to the protocol and prints them",
    cmdBatch);
TABULON_CLI_COMMAND(
    "list",
    "list TABLE EXPR [--fields LISTEXPR] [--order NAME] [--out FILE]\n"
    "                               listing file of the hits (EIGENRP.TXT in the temp folder)",
    cmdList);
TABULON_CLI_COMMAND(
    "replace",
    "replace TABLE FIELD SEARCH REPLACEMENT [--from RECNO] [--order NAME] [--index FILE]...\n"
    "                               replaces the first occurrence per record; indexes and\n"
    "                               the full-text index stay current",
    cmdReplace);
TABULON_CLI_COMMAND(
    "say",
    "say NUMBER [--words] [--wav FILE]\n"
    "                               speaks a number in German; --words prints the recordings'\n"
    "                               names, --wav writes the spoken number as one WAVE file",
    cmdSay);

} // namespace tabulon::cli
