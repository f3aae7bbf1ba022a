// Exfunc: functions the engine calls while it evaluates expressions, and
// SetUdfDll, which writes the definition files that tell the engine about them.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/expr/UdfApi.h"
#include "exprfunc/Matchers.h"

// Gives the exported functions C linkage and default visibility, so a symbol lookup by their plain
// names finds them.
#define EXFUNC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Library-wide state: one result slot per function and the remembered values
// of DOPPELS/DOPPELN. The engine evaluates on one thread.
std::string memoSlot(1, '\0');
// Each function returns a pointer into its own slot, so a result stays valid only until the next
// call of that same function.
unsigned char jokerSlot = 0, doppelSSlot = 0, doppelNSlot = 0, likeSlot = 0;
// Starts empty, so the first DOPPELS call reports a repeat when its value is empty or null.
std::string previousText;
// Likewise, the first DOPPELN call with 0 or a null pointer reports a repeat.
double previousNumber = 0.0;
// While this is null, Memo returns an empty string.
TabulonGetMemoFn getMemo = nullptr;

// When the program exports the engine's memo reader, bind it at load time; an
// engine that loads us hands it over through ExfuncBindEngine as well.
__attribute__((constructor)) void bindToEngine() {
    // Fills the pointer only if nothing has set it yet. If the symbol is absent, dlsym yields null
    // and ExfuncBindEngine can still supply the function later.
    if (!getMemo) getMemo = reinterpret_cast<TabulonGetMemoFn>(::dlsym(RTLD_DEFAULT, "TabulonGetMemo"));
}

// ---------------------------------------------------------------- definition files

struct Definition {
    const char* section;
    // Seven key/value pairs, written in this order. Index 1 must stay DLLFuncName, because
    // SetUdfDll reads keys[1][1] to decide whether a section is already present.
    const char* keys[7][2];
};

// Empty values still write their keys, giving lines such as "Param2Type=".
const Definition kDefinitions[] = {
    {"udf01",
     {{"DLLName32", "Exfunc.dll"}, {"DLLFuncName", "Memo"}, {"xBaseFuncName", "MEMO"}, {"ReturnType", "STRING"},
      {"Param1Type", "STRING"}, {"Param2Type", ""}, {"Param3Type", ""}}},
    {"udf02",
     {{"DLLName32", "Exfunc.dll"}, {"DLLFuncName", "Joker"}, {"xBaseFuncName", "JOKER"}, {"ReturnType", "LOGICAL"},
      {"Param1Type", "STRING"}, {"Param2Type", "STRING"}, {"Param3Type", ""}}},
    {"udf03",
     {{"DLLName32", "Exfunc.dll"}, {"DLLFuncName", "DoppelS"}, {"xBaseFuncName", "DOPPELS"},
      {"ReturnType", "LOGICAL"}, {"Param1Type", "STRING"}, {"Param2Type", ""}, {"Param3Type", ""}}},
    {"udf04",
     {{"DLLName32", "Exfunc.dll"}, {"DLLFuncName", "DoppelN"}, {"xBaseFuncName", "DOPPELN"},
      {"ReturnType", "LOGICAL"}, {"Param1Type", "NUMERIC"}, {"Param2Type", ""}, {"Param3Type", ""}}},
    {"udf05",
     {{"DLLName32", "Exfunc.dll"}, {"DLLFuncName", "Like"}, {"xBaseFuncName", "LIKE"}, {"ReturnType", "LOGICAL"},
      {"Param1Type", "STRING"}, {"Param2Type", "STRING"}, {"Param3Type", ""}}},
};

std::string lowerAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    // Example: "  ab \r" gives b=2 and e=3, so the result is "ab".
    return s.substr(b, e - b + 1);
}

// A profile file kept as its lines, edited the way the system's profile
// functions do: section and key names ignore case, other content stays.
struct Profile {
    std::vector<std::string> lines;
    std::string eol = "\r\n";

    bool load(const std::string& path) {
        struct stat st {};
        // A missing file loads as success with no lines, so set appends fresh sections. Any other
        // stat error fails the load.
        if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;  // a new file starts empty
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        // Keeps CRLF unless the text has bare newlines and no CRLF at all, so save writes the
        // file's own line ending back. An empty file gets CRLF.
        if (text.find("\r\n") == std::string::npos && text.find('\n') != std::string::npos) eol = "\n";
        std::string line;
        std::istringstream lin(text);
        while (std::getline(lin, line)) {
            // getline removes only the '\n'; dropping a trailing '\r' lets lines compare the same
            // under either ending.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return true;
    }

    static bool isSection(const std::string& line, std::string* name) {
        std::string t = trim(line);
        // A line such as "[udf01" without a closing bracket is not a header and counts as body
        // content.
        if (t.size() < 2 || t.front() != '[') return false;
        size_t close = t.find(']');
        if (close == std::string::npos) return false;
        if (name) *name = lowerAscii(trim(t.substr(1, close - 1)));
        return true;
    }

    // [begin, end) of the section's body; begin == npos when absent.
    void sectionRange(const std::string& section, size_t& begin, size_t& end) const {
        begin = end = std::string::npos;
        std::string want = lowerAscii(section), name;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!isSection(lines[i], &name)) continue;
            // The body ends at the next header after the match, so a later section with the same
            // name is never read or written.
            if (begin != std::string::npos) {
                end = i;
                return;
            }
            if (name == want) begin = i + 1;
        }
        // A matched section with no following header runs to the end of the file.
        if (begin != std::string::npos) end = lines.size();
    }

    std::string get(const std::string& section, const std::string& key) const {
        size_t b, e;
        sectionRange(section, b, e);
        if (b == std::string::npos) return {};
        std::string want = lowerAscii(key);
        for (size_t i = b; i < e; ++i) {
            size_t eq = lines[i].find('=');
            // The first matching key wins, and lines without '=' are skipped. A missing key and an
            // empty value both return an empty string.
            if (eq != std::string::npos && lowerAscii(trim(lines[i].substr(0, eq))) == want)
                return trim(lines[i].substr(eq + 1));
        }
        return {};
    }

    void set(const std::string& section, const std::string& key, const std::string& value) {
        size_t b, e;
        sectionRange(section, b, e);
        std::string line = key + "=" + value;
        if (b == std::string::npos) {
            // An absent section is appended at the end of the file, spelled as given.
            lines.push_back("[" + section + "]");
            lines.push_back(line);
            return;
        }
        std::string want = lowerAscii(key);
        size_t lastKey = b;
        for (size_t i = b; i < e; ++i) {
            size_t eq = lines[i].find('=');
            if (eq == std::string::npos) continue;
            // New keys go right after the section's last key line, so they land ahead of any
            // trailing blank or comment lines. In a section with no keys they follow the header.
            lastKey = i + 1;
            if (lowerAscii(trim(lines[i].substr(0, eq))) == want) {
                // Rewrites the whole line, replacing the old key's case and spacing.
                lines[i] = line;
                return;
            }
        }
        lines.insert(lines.begin() + static_cast<long>(lastKey), line);
    }

    // Writes beside the file and renames it into place: a failed write leaves
    // the old file as it was.
    bool save(const std::string& path) const {
        // Adding the process id keeps two processes that write the same file from sharing a
        // temporary file.
        std::string tmp = path + ".tmp" + std::to_string(::getpid());
        FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f) return false;
        bool ok = true;
        for (const auto& l : lines) {
            if (std::fwrite(l.data(), 1, l.size(), f) != l.size() ||
                std::fwrite(eol.data(), 1, eol.size(), f) != eol.size())
                ok = false;
        }
        if (std::fflush(f) != 0) ok = false;
        if (std::fclose(f) != 0) ok = false;
        if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
        // On any failure the temporary file is removed, and the target is not touched.
        if (!ok) std::remove(tmp.c_str());
        return ok;
    }
};

std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/Tabulon";
    const char* home = std::getenv("HOME");
    // Falls back to the working directory when HOME is unset or empty.
    return std::string(home && *home ? home : ".") + "/.config/Tabulon";
}

void makeFolders(const std::string& path) {
    // The search starts at index 1, so a leading '/' never produces an empty path. Each prefix
    // ending at a slash is created, then the full path. mkdir errors are ignored here; a real
    // failure shows up when load or save fails.
    for (size_t p = path.find('/', 1); ; p = path.find('/', p + 1)) {
        ::mkdir(path.substr(0, p).c_str(), 0755);
        if (p == std::string::npos) break;
    }
}

void reportWriteFailure(const std::string& path) {
    // The library has no windows; the message goes to the error stream.
    std::fprintf(stderr, "Kann in Datei nicht schreiben: %s\n", path.c_str());
}

} // namespace

EXFUNC_EXPORT void ExfuncBindEngine(TabulonGetMemoFn fn) {
    // A null argument keeps the existing binding.
    if (fn) getMemo = fn;
}

EXFUNC_EXPORT void SetUdfDll(int32_t driver) {
    // Only 1 and 3 choose their own file; any other value, including 0 or a negative number, uses
    // SDECDX.UDF.
    const char* name = driver == 1 ? "SDENTX.UDF" : (driver == 3 ? "SDENSX.UDF" : "SDECDX.UDF");
    std::string folder = configFolder();
    makeFolders(folder);
    std::string path = folder + "/" + name;
    Profile profile;
    if (!profile.load(path)) {
        reportWriteFailure(path);
        return;
    }
    for (const auto& def : kDefinitions) {
        // A section whose DLLFuncName already matches is left alone, even if its other keys
        // differ. Otherwise all seven keys are written.
        if (profile.get(def.section, "DLLFuncName") == def.keys[1][1]) continue;
        for (const auto& kv : def.keys) profile.set(def.section, kv[0], kv[1]);
        // Saves after each changed section. A failure stops at once, and sections saved before it
        // stay on disk. If nothing changes, nothing is written.
        if (!profile.save(path)) {
            reportWriteFailure(path);
            return;
        }
    }
}

EXFUNC_EXPORT const char* Memo(const char* fieldName) {
    const char* text = getMemo && fieldName ? getMemo(fieldName) : nullptr;
    memoSlot.assign(text ? text : "");
    memoSlot.push_back('\0');  // the slot always ends with one extra NUL
    // c_str adds its own terminator, so the caller sees the text followed by two NULs.
    return memoSlot.c_str();
}

EXFUNC_EXPORT const unsigned char* Joker(const char* pattern, const char* value) {
    // Only MatchResult::Match gives 1; every other result gives 0.
    jokerSlot = exfunc::jokerMatch(pattern, value) == exfunc::MatchResult::Match ? 1 : 0;
    return &jokerSlot;
}

EXFUNC_EXPORT const unsigned char* DoppelS(const char* value) {
    const char* v = value ? value : "";
    // Equality is judged by the current collation locale rather than byte by byte.
    if (std::strcoll(v, previousText.c_str()) == 0) {
        doppelSSlot = 1;
    } else {
        doppelSSlot = 0;
        // The remembered value changes only when the value changes. For a run of equal values, the
        // first call reports 0 and the rest report 1.
        previousText = v;
    }
    return &doppelSSlot;
}

EXFUNC_EXPORT const unsigned char* DoppelN(const double* value) {
    double v = value ? *value : 0.0;
    // Uses exact equality: 0.1+0.2 and 0.3 count as different. A NaN never equals itself, so it
    // always reports 0 and is stored.
    if (v == previousNumber) {
        doppelNSlot = 1;
    } else {
        doppelNSlot = 0;
        previousNumber = v;
    }
    return &doppelNSlot;
}

EXFUNC_EXPORT const unsigned char* Like(const char* pattern, const char* value) {
    likeSlot = exfunc::likeMatch(pattern, value) ? 1 : 0;
    return &likeSlot;
}
