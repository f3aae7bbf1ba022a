// User-defined functions: read from the definition files in the configuration
// folder (one per driver), bound with dlopen/dlsym, called with plain C
// pointers (STRING = const char*, NUMERIC = const double*; results
// const char* for STRING, a pointer to one byte for LOGICAL, const double* for
// NUMERIC).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "engine/Table.h"
#include "engine/expr/Node.h"
#include "engine/expr/UdfApi.h"

namespace tabulon::engine {

namespace {

// Process-wide state: an optional config folder override, a folder searched first for libraries,
// the definitions read from each definition file (keyed by full path, with the stamp they were
// read under), and the library handles keyed by library file name; a null handle is stored as
// well, so a library that failed to load is not tried again.
struct UdfRegistry {
    std::string configFolder;   // empty = default
    std::string libraryFolder;  // searched first
    struct Loaded {
        int64_t stamp = -1;  // modification time and size when read, -1 = missing
        std::vector<expr::UdfDef> defs;
    };
    std::map<std::string, Loaded> byFile;  // definition file -> functions
    std::map<std::string, void*> libraries;                    // base name -> handle (null = failed)
};

// Function-local static, built on first use and shared by every caller.
UdfRegistry& registry() {
    static UdfRegistry r;
    return r;
}

// Only ASCII a-z change; every other byte, including non-ASCII ones, stays as it is.
std::string upperAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// An all-whitespace or empty string gives ""; for example " ab \r" gives "ab".
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// readlink does not zero-terminate, so the returned length n bounds the string; the folder comes
// back without its trailing slash, or empty when readlink fails or the path holds no slash.
std::string exeFolder() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string p(buf, static_cast<size_t>(n));
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? std::string() : p.substr(0, s);
}

// "Exfunc.dll" -> "libExfunc.so". Only the base name counts: definitions
// cannot point into arbitrary folders.
std::string libraryFileName(std::string name) {
    // Both '/' and '\\' count as separators, e.g. "C:\\x\\Exfunc.dll" becomes "Exfunc.dll"; the
    // extension tests use the uppercased copy made before the resize, so they are case-insensitive
    // and a name ending in ".so" is returned unchanged.
    size_t s = name.find_last_of("/\\");
    if (s != std::string::npos) name = name.substr(s + 1);
    std::string up = upperAscii(name);
    if (up.size() > 4 && up.compare(up.size() - 4, 4, ".DLL") == 0) name.resize(name.size() - 4);
    if (up.size() > 3 && up.compare(up.size() - 3, 3, ".SO") == 0) return name;
    return "lib" + name + ".so";
}

void* loadLibrary(const std::string& dllName) {
    auto& reg = registry();
    std::string file = libraryFileName(dllName);
    // An empty name or one that is only a folder maps to "lib.so", which is refused without being
    // cached.
    if (file.empty() || file == "lib.so") return nullptr;
    auto it = reg.libraries.find(file);
    if (it != reg.libraries.end()) return it->second;
    void* h = nullptr;
    // Search order: the configured library folder, then the executable's folder, then the bare
    // file name for dlopen's own search; RTLD_NOW resolves every symbol at load, so a library with
    // unresolved symbols fails here rather than during a call.
    for (const std::string& folder : {reg.libraryFolder, exeFolder()}) {
        if (folder.empty()) continue;
        h = ::dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h) break;
    }
    if (!h) h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) {
        // Hand the library the engine's memo reader.
        using BindFn = void (*)(TabulonGetMemoFn);
        if (auto bind = reinterpret_cast<BindFn>(::dlsym(h, "ExfuncBindEngine"))) bind(&TabulonGetMemo);
    }
    // No function clears this map, so a handle, or a failure, stays for the life of the process.
    reg.libraries[file] = h;
    return h;
}

// CHARACTER is accepted as another name for STRING; any other word, or an empty one, gives
// Invalid.
expr::T typeOfName(const std::string& s) {
    std::string u = upperAscii(trim(s));
    if (u == "STRING" || u == "CHARACTER") return expr::T::Character;
    if (u == "NUMERIC") return expr::T::Numeric;
    if (u == "LOGICAL") return expr::T::Logical;
    return expr::T::Invalid;
}

// Reads one definition file: sections with DLLName32, DLLFuncName,
// xBaseFuncName, ReturnType and Param1Type..Param3Type.
std::vector<expr::UdfDef> readDefinitions(const std::string& path) {
    std::vector<expr::UdfDef> out;
    std::ifstream in(path, std::ios::binary);
    if (!in) return out;
    // A definition file holds a few short sections; a larger one is damaged
    // or not ours and defines nothing.
    constexpr std::streamoff kMaxFile = 1 << 20;
    in.seekg(0, std::ios::end);
    if (!in || in.tellg() > kMaxFile) return out;
    in.seekg(0);
    std::vector<std::map<std::string, std::string>> sections;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        // Lines starting with ';' are skipped; any line starting with '[' opens a new section
        // whose name is ignored, and key=value lines before the first section are dropped.
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            sections.emplace_back();
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || sections.empty()) continue;
        // Keys are uppercased and values trimmed with their case kept; a key repeated in one
        // section keeps its last value.
        sections.back()[upperAscii(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
    }
    for (auto& s : sections) {
        expr::UdfDef def;
        def.xbaseName = upperAscii(s["XBASEFUNCNAME"]);
        if (def.xbaseName.empty()) continue;
        def.result = typeOfName(s["RETURNTYPE"]);
        if (def.result == expr::T::Invalid) continue;
        bool ok = true;
        // Parameters are read in order up to the first empty one, so Param3Type without Param2Type
        // is ignored; an unknown or LOGICAL parameter type drops the whole definition.
        for (const char* key : {"PARAM1TYPE", "PARAM2TYPE", "PARAM3TYPE"}) {
            std::string v = trim(s[key]);
            if (v.empty()) break;
            expr::T t = typeOfName(v);
            if (t == expr::T::Invalid || t == expr::T::Logical) ok = false;
            def.params.push_back(t);
        }
        if (!ok) continue;
        // Each definition loads its library through the cache, so sections naming the same library
        // share one handle; the function name is passed to dlsym exactly as written.
        void* lib = loadLibrary(s["DLLNAME32"]);
        if (!lib) continue;
        def.fn = ::dlsym(lib, s["DLLFUNCNAME"].c_str());
        if (!def.fn) continue;
        out.push_back(std::move(def));
    }
    return out;
}

const char* definitionFile(Table* table) {
    // A null table is treated as NTX; every type other than Ntx and Nsx uses the CDX definition
    // file.
    TableType t = table ? table->type() : TableType::Ntx;
    switch (t) {
    case TableType::Ntx: return "SDENTX.UDF";
    case TableType::Nsx: return "SDENSX.UDF";
    default: return "SDECDX.UDF";
    }
}

// Buffer behind every pointer TabulonGetMemo returns; each call overwrites it.
std::string memoResult;

} // namespace

// Order: the folder set by setConfigFolder, then $XDG_CONFIG_HOME/Tabulon, then
// $HOME/.config/Tabulon, falling back to "./.config/Tabulon"; an empty variable counts as unset.
std::string configFolder() {
    auto& reg = registry();
    if (!reg.configFolder.empty()) return reg.configFolder;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/Tabulon";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/Tabulon";
}

void setConfigFolder(const std::string& folder) {
    registry().configFolder = folder;
    // Dropping the cached definitions makes the next findUdf read them from the new folder.
    registry().byFile.clear();
}

void setUdfLibraryFolder(const std::string& folder) {
    registry().libraryFolder = folder;
    // Libraries already loaded stay cached under their file names, so a library of the same name
    // is not loaded again from the new folder.
    reloadUserFunctions();
}

void reloadUserFunctions() {
    auto& reg = registry();
    reg.byFile.clear();
    // Libraries stay loaded: compiled expressions may still point into them.
}

} // namespace tabulon::engine

extern "C" const char* TabulonGetMemo(const char* fieldName) {
    using namespace tabulon::engine;
    // The result is never null: "" when there is no table or name, the field is not a memo, the
    // table is at eof, or the engine throws.
    memoResult.clear();
    Table* t = expr::udfCurrentTable();
    if (!t || !fieldName) return memoResult.c_str();
    try {
        int n = t->fieldNumber(fieldName);
        if (n > 0 && t->field(n).isMemo() && !t->eof()) memoResult = t->getMemo(n);
    } catch (const EngineError&) {
        memoResult.clear();
    }
    return memoResult.c_str();
}

namespace tabulon::engine::expr {

// UdfNode::eval stores the table here before each call so that TabulonGetMemo, called from inside
// the library, reads the record being evaluated.
Table*& udfCurrentTable() {
    static Table* t = nullptr;
    return t;
}

const UdfDef* findUdf(const std::string& upperName, Table* table) {
    auto& reg = registry();
    std::string file = configFolder() + "/" + definitionFile(table);
    // Read again when the file changed (the function library writes it at start).
    struct stat st {};
    // Only a plain file is read (a pipe or device there would block or never end).
    int64_t stamp =
        ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)
            ? int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + int64_t(st.st_size) * 7
            : -1;
    auto& loaded = reg.byFile[file];
    // A changed or vanished file replaces the cached list, so a pointer returned earlier is valid
    // only until then; makeUdfCall copies the definition it is given.
    if (loaded.stamp != stamp || (stamp == -1 && !loaded.defs.empty())) {
        loaded.defs = stamp == -1 ? std::vector<UdfDef>() : readDefinitions(file);
        loaded.stamp = stamp;
    }
    const UdfDef* found = nullptr;
    for (const auto& d : loaded.defs)
        if (d.xbaseName == upperName) return &d;
    // Names of four or more characters also match as a unique prefix: "ABCD" finds "ABCDEF" unless
    // another definition also starts with "ABCD", in which case nothing is found.
    if (upperName.size() < 4) return nullptr;
    for (const auto& d : loaded.defs) {
        if (d.xbaseName.compare(0, upperName.size(), upperName) == 0) {
            if (found) return nullptr;
            found = &d;
        }
    }
    return found;
}

namespace {

// texts and numbers hold one slot per argument, sized by makeUdfCall, so the pointers handed to
// the library point into this node; result keeps a returned string alive until the next eval.
struct UdfNode : Node {
    UdfDef def;
    std::vector<NodePtr> args;
    std::vector<std::string> texts;
    std::vector<double> numbers;
    std::string result;

    Val eval(Ctx& c) override {
        const void* p[3] = {nullptr, nullptr, nullptr};
        for (size_t i = 0; i < args.size(); ++i) {
            Val v = args[i]->eval(c);
            // Checked again at run time because makeUdfCall lets arguments of type Invalid
            // through.
            if (v.type != def.params[i])
                raise(ExpressionError::Kind::Type,
                      def.xbaseName + "(): Argument " + std::to_string(i + 1) + " muss vom Typ " +
                          typeName(def.params[i]) + " sein, nicht " + typeName(v.type),
                      args[i]->pos, c.source ? *c.source : std::string());
            if (v.type == T::Character) {
                texts[i].assign(v.text);  // zero-terminated copy
                p[i] = texts[i].c_str();
            } else {
                numbers[i] = v.number;
                p[i] = &numbers[i];
            }
        }
        if (c.blank) {
            // Type tests and key lengths: no call, so DOPPELS/DOPPELN keep their state.
            result.clear();
            if (def.result == T::Character) return Val::str(result);
            if (def.result == T::Numeric) return Val::num(0, 10, 2);
            return Val::log(false);
        }
        udfCurrentTable() = c.table;
        const void* r = nullptr;
        switch (args.size()) {
        // The definition holds at most three parameters and makeUdfCall demands a matching
        // argument count, so the default case is the three-argument call.
        case 0: r = reinterpret_cast<const void* (*)()>(def.fn)(); break;
        case 1: r = reinterpret_cast<const void* (*)(const void*)>(def.fn)(p[0]); break;
        case 2: r = reinterpret_cast<const void* (*)(const void*, const void*)>(def.fn)(p[0], p[1]); break;
        default:
            r = reinterpret_cast<const void* (*)(const void*, const void*, const void*)>(def.fn)(p[0], p[1], p[2]);
            break;
        }
        // A null result from the library gives "", 0 or false according to the declared type.
        switch (def.result) {
        case T::Character:
            result.assign(r ? static_cast<const char*>(r) : "");
            return Val::str(result);
        case T::Numeric: return Val::num(r ? *static_cast<const double*>(r) : 0.0, 10, 2);
        default: return Val::log(r && *static_cast<const unsigned char*>(r) != 0);
        }
    }
};

} // namespace

NodePtr makeUdfCall(const UdfDef& def, int pos, std::vector<NodePtr> args, const std::string& source) {
    // Only an argument whose type is already known at parse time is checked here; the rest wait
    // for eval.
    if (args.size() != def.params.size())
        raise(ExpressionError::Kind::ArgumentCount,
              def.xbaseName + "() erwartet " + std::to_string(def.params.size()) + ", erhalten " +
                  std::to_string(args.size()),
              pos, source);
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i]->type != T::Invalid && args[i]->type != def.params[i])
            raise(ExpressionError::Kind::Type,
                  def.xbaseName + "(): Argument " + std::to_string(i + 1) + " muss vom Typ " +
                      typeName(def.params[i]) + " sein, nicht " + typeName(args[i]->type),
                  args[i]->pos, source);
    auto n = std::make_unique<UdfNode>();
    n->def = def;
    n->pos = pos;
    n->type = def.result;
    // The buffers are sized before args is moved from, while its size is still known.
    n->texts.resize(args.size());
    n->numbers.resize(args.size());
    n->args = std::move(args);
    return n;
}

} // namespace tabulon::engine::expr
