// tabulon-cli commands around expressions: eval, count, query.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/Commands.h"
#include "cli/Text.h"
#include "engine/Expression.h"
#include "engine/Table.h"

namespace tabulon::cli {

namespace {

using namespace tabulon::engine;

// Registers three tabulon-cli commands that run a user expression against a table opened
// read-only: eval prints the result's type letter and value for one record, while count and query
// install the expression as the table's query and report its hits. Each run first calls
// writeFunctionDefinitions, which loads the function library at most once per process so its
// functions can appear in expressions. Expression text is converted from UTF-8 into the table's
// code page before compiling, and eval converts its printed value back. Any EngineError becomes a
// message on stderr and kExitError.
std::string exeFolder() {
    char buf[4096];
    // readlink does not append a terminating NUL, so one byte is held back and the returned length
    // n builds the string.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // A failed or empty read gives an empty folder, so the first dlopen below tries
    // "/libExfunc.so" and the bare-name fallback does the rest.
    if (n <= 0) return {};
    std::string p(buf, static_cast<size_t>(n));
    size_t s = p.find_last_of('/');
    // Keeps everything before the last slash: "/opt/t/bin/tabulon-cli" gives "/opt/t/bin".
    return s == std::string::npos ? std::string() : p.substr(0, s);
}

// Like the program at start: let the function library write the definitions of
// the three drivers, so its functions work in expressions. Nothing happens when
// the library is missing.
void writeFunctionDefinitions() {
    // The flag is set before the attempt, so a missing library is not searched for again in the
    // same process.
    static bool done = false;
    if (done) return;
    done = true;
    // RTLD_NOW resolves all symbols at load time; RTLD_LOCAL keeps them out of the global symbol
    // namespace.
    void* lib = ::dlopen((exeFolder() + "/libExfunc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // A bare name lets dlopen search the loader's usual library paths.
    if (!lib) lib = ::dlopen("libExfunc.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    // When the symbol is absent nothing is called and the library is closed again.
    if (auto set = reinterpret_cast<void (*)(int32_t)>(::dlsym(lib, "SetUdfDll")))
        for (int32_t driver : {1, 2, 3}) set(driver);
    ::dlclose(lib);
}

// Logical and character values are printed straight from the Value; every other type uses the
// expression's own string form with leading blanks cut, so "   42" becomes "42", and an all-blank
// string is returned unchanged.
std::string render(const Value& v, Expression& e) {
    switch (v.type) {
    case ExprType::Logical: return v.logical ? ".T." : ".F.";
    case ExprType::Character: return v.text;
    default: {
        std::string s = e.evalString();
        size_t b = s.find_first_not_of(' ');
        return b == std::string::npos ? s : s.substr(b);
    }
    }
}

// Any type not listed prints as "U".
const char* typeLetter(ExprType t) {
    switch (t) {
    case ExprType::Character: return "C";
    case ExprType::Numeric: return "N";
    case ExprType::Logical: return "L";
    case ExprType::Date: return "D";
    default: return "U";
    }
}

int runEval(const std::vector<std::string>& args) {
    // Accepts exactly TABLE EXPR or TABLE EXPR --recno N, with the option only in third place.
    if (args.size() != 2 && args.size() != 4) return kExitUsage;
    long recno = 0;
    if (args.size() == 4) {
        if (args[2] != "--recno") return kExitUsage;
        char* end = nullptr;
        recno = std::strtol(args[3].c_str(), &end, 10);
        // end marks the first unparsed character, so "5x" is rejected; an empty string leaves
        // recno at 0 and fails the recno < 1 test, as do zero and negatives.
        if (!end || *end || recno < 1) return kExitUsage;
    }
    try {
        writeFunctionDefinitions();
        auto table = Table::open(args[0], ShareMode::ReadOnly);
        // recno stays 0 when no option was given, which selects the first record through goTop.
        if (recno > 0) table->go(static_cast<uint32_t>(recno));
        else table->goTop();
        // The expression comes in UTF-8 and the value goes out in UTF-8.
        const char* cp = tableCodePage(*table);
        // Compiled against the opened table so the expression can name its fields.
        auto e = Expression::compile(toTable(args[1], "UTF-8", cp), table.get());
        Value v = e->evaluate();
        // The rendered text is in the table's code page and goes back to UTF-8 for the terminal.
        std::cout << typeLetter(v.type) << '\t' << fromTable(render(v, *e), cp) << '\n';
        // Only a false logical result yields kExitFault; every other type, including non-logical
        // ones, exits with kExitOk.
        return v.type == ExprType::Logical && !v.logical ? kExitFault : kExitOk;
    } catch (const EngineError& err) {
        std::cerr << err.what() << '\n';
        return kExitError;
    }
}

// Sets the expression as query; prints the hit count, and with `list` the
// record numbers of the hits first.
int runQuery(const std::vector<std::string>& args, bool list) {
    if (args.size() != 2) return kExitUsage;
    try {
        writeFunctionDefinitions();
        auto table = Table::open(args[0], ShareMode::ReadOnly);
        // The goTop, skip and eof loop below walks the table with this query set.
        table->setQuery(toTable(args[1], "UTF-8", tableCodePage(*table)));
        if (list)
            for (table->goTop(); !table->eof(); table->skip()) std::cout << table->recno() << '\n';
        // The count is read after the listing; with list it follows the record numbers under a
        // label, otherwise it is the only output.
        long hits = table->queryRecordCount();
        if (list) std::cout << "Treffer: " << hits << '\n';
        else std::cout << hits << '\n';
        // Zero hits give kExitFault, so scripts can test for an empty result by exit code.
        return hits > 0 ? kExitOk : kExitFault;
    } catch (const EngineError& err) {
        std::cerr << err.what() << '\n';
        return kExitError;
    }
}

// Adapters that fit runQuery to the one-argument handler signature the registration macro takes.
int runCount(const std::vector<std::string>& args) { return runQuery(args, false); }
int runList(const std::vector<std::string>& args) { return runQuery(args, true); }

} // namespace

// Each registration pairs the command name with its help text and handler.
TABULON_CLI_COMMAND("eval",
                    "eval TABLE EXPR [--recno N]   type and value of EXPR on the first (or given) record;\n"
                    "                               exit 1 when a logical result is false",
                    runEval);
TABULON_CLI_COMMAND("count", "count TABLE EXPR              hit count of EXPR as query; exit 1 when none", runCount);
TABULON_CLI_COMMAND("query", "query TABLE EXPR              record numbers of the hits of EXPR and their count",
                    runList);

} // namespace tabulon::cli
