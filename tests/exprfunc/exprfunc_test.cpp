// The expression-function library: its exports called through the C ABI, the
// definition files it writes, and its functions inside engine expressions.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "TestUtil.h"
#include "engine/Expression.h"
#include "engine/Settings.h"
#include "engine/Table.h"

using namespace tabulon::engine;
namespace fs = std::filesystem;

namespace {

// Each Library calls dlopen on the same file, and the loader hands back the library that is
// already loaded. This is why the values remembered by the Doppel functions carry over between
// Library objects and into the calls the engine makes.
struct Library {
    void* handle = ::dlopen(EXFUNC_LIBRARY, RTLD_NOW);
    template <class F>
    F get(const char* name) {
        // dlsym returns null for a missing export; ExportsAreThere checks every name the tests
        // use.
        return reinterpret_cast<F>(::dlsym(handle, name));
    }
};

using Str2 = const unsigned char* (*)(const char*, const char*);
using Str1 = const unsigned char* (*)(const char*);
using Num1 = const unsigned char* (*)(const double*);
using MemoFn = const char* (*)(const char*);
using SetFn = void (*)(int32_t);

// A scratch configuration folder with the definitions of all three drivers,
// and the engine told where to find them and the library.
fs::path prepareConfig(const std::string& name) {
    auto dir = testutil::scratchDir(name);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    Library lib;
    auto set = lib.get<SetFn>("SetUdfDll");
    // Writes the definitions for all three drivers before the engine is pointed at them.
    for (int d : {1, 2, 3}) set(d);
    // The engine is told to look in the same Tabulon folder that SetUdfDll has just written into.
    setConfigFolder((dir / "Tabulon").string());
    // The engine is pointed at the folder that holds the built library.
    setUdfLibraryFolder(fs::path(EXFUNC_LIBRARY).parent_path().string());
    return dir;
}

} // namespace

TEST(Exfunc, ExportsAreThere) {
    Library lib;
    // dlerror explains why the library failed to load.
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    for (const char* name : {"SetUdfDll", "Memo", "Joker", "DoppelS", "DoppelN", "Like"})
        EXPECT_NE(::dlsym(lib.handle, name), nullptr) << name;
}

// Each result is a pointer to one byte, 1 for a match and 0 otherwise.
TEST(Exfunc, JokerAndLikeEdgeCases) {
    Library lib;
    auto joker = lib.get<Str2>("Joker");
    auto like = lib.get<Str2>("Like");
    struct Case {
        Str2 fn;
        const char* pattern;
        const char* value;
        bool expected;
    };
    // As the cases show, JOKER matches case-sensitively and ignores trailing blanks. It also
    // accepts a value that goes on after a blank ("MEIER HOF") but not one that goes on with
    // letters ("MEIERHOF"). It supports [..] sets with ranges, '!' for negation, a leading '-'
    // taken literally and '\' escapes; an unclosed set fails. LIKE needs the whole value to match,
    // trailing blanks included, so "*MEIER" rejects "HANS MEIER  ".
    const Case cases[] = {
        {joker, "MEIER", "MEIER    ", true},
        {joker, "MEIER", "MEIERHOF", false},
        {joker, "MEIER", "MEIER HOF", true},
        {joker, "M[ae]ier", "Maier", true},
        {joker, "M[ae]ier", "Meier", true},
        {joker, "M[!ae]ier", "Meier", false},
        {joker, "M[!ae]ier", "Moier", true},
        {joker, "[a-c]x", "bx", true},
        {joker, "[a-c]x", "dx", false},
        {joker, "[-a]x", "-x", true},
        {joker, "[\\]]", "]", true},
        {joker, "A[bc", "Ab", false},
        {joker, "\\*", "*", true},
        {joker, "\\*", "x", false},
        {joker, "\\d", "\\d", true},
        {joker, "A*", "A", true},
        {joker, "M*r", "Meier", true},
        {joker, "M*r", "Meiers", false},
        {joker, "*r", "", false},
        {joker, "?", "", false},
        {joker, "meier", "MEIER", false},
        {joker, "*[x-", "abc", false},  // pattern error inside a star
        {like, "*", "", true},
        {like, "A?C", "ABC", true},
        {like, "A?C", "AC", false},
        {like, "*MEIER", "HANS MEIER  ", false},
        {like, "*MEIER*", "HANS MEIER  ", true},
        {like, "*STRASSE*", "HAUPTSTRASSE 5", true},
        {like, "H*5", "HAUPTSTRASSE 5", true},
        {like, "H*5", "HAUPTSTRASSE 55X", false},
        {like, "a*b*c", "aXbYbZc", true},
        {like, "abc", "abcd", false},
    };
    for (const auto& c : cases) {
        const unsigned char* r = c.fn(c.pattern, c.value);
        ASSERT_NE(r, nullptr);
        // If a case fails, the message rebuilds the call as an expression.
        EXPECT_EQ(*r, c.expected ? 1 : 0) << (c.fn == joker ? "JOKER('" : "LIKE('") << c.pattern << "', '" << c.value
                                          << "')";
    }
    // The same cases as the engine evaluates them, written with single-quoted literals.
    auto dir = prepareConfig("udfcases");
    // One blank record gives the engine a record to evaluate on.
    auto t = Table::create((dir / "T.DBF").string(), CreateLevel::DBase3, {{"NAME", 'C', 10, 0}});
    t->appendBlank();
    t->commit();
    for (const auto& c : cases) {
        // None of the patterns or values contains a single quote, so each can be placed between
        // quotes unchanged.
        std::string expr = std::string(c.fn == joker ? "JOKER('" : "LIKE('") + c.pattern + "', '" + c.value + "')";
        EXPECT_EQ(t->evalLogical(expr), c.expected) << expr;
    }
    // Many stars against a long value end in bounded time.
    std::string value(4000, 'a');
    // The value has no 'b', so the match must fail. With nine stars, a matcher that tries every
    // split of the 4000 characters would not finish in time.
    EXPECT_EQ(*joker("*a*a*a*a*a*a*a*a*a*b", value.c_str()), 0);
}

TEST(Exfunc, DoppelRemembersThePreviousValue) {
    Library lib;
    auto ds = lib.get<Str1>("DoppelS");
    auto dn = lib.get<Num1>("DoppelN");
    double zero = 0.0, five = 5.0;
    EXPECT_EQ(*dn(&zero), 1);  // the previous number starts at 0.0
    // 5 differs from the 0 seen last, so the result is 0; the next call with 5 matches the 5
    // before it.
    EXPECT_EQ(*dn(&five), 0);
    EXPECT_EQ(*dn(&five), 1);
    EXPECT_EQ(*ds(""), 1);  // the previous text starts empty
    std::string seen;
    // Traced: "A" after "" gives F, "A" again gives T, "B" gives F, and "A" after "B" gives F.
    for (const char* v : {"A", "A", "B", "A"}) seen += *ds(v) ? 'T' : 'F';
    EXPECT_EQ(seen, "FTFF");
    // Through the engine: the state is the library's, shared with direct calls.
    auto dir = prepareConfig("udfdoppel");
    // A table with no records is enough, because these expressions use only constants.
    auto t = Table::create((dir / "T.DBF").string(), CreateLevel::DBase3, {{"NAME", 'C', 10, 0}});
    seen.clear();
    // The direct calls ended on "A" and 5. So 'A' gives T, 'B' gives F, 'B' again gives T, 5 gives
    // T, 5.0 equals 5 and gives T, and 6 gives F.
    for (const char* e : {"DOPPELS('A')", "DOPPELS('B')", "DOPPELS('B')", "DOPPELN(5)", "DOPPELN(5.0)", "DOPPELN(6)"})
        seen += t->evalLogical(e) ? 'T' : 'F';
    EXPECT_EQ(seen, "TFTTTF");  // DOPPELN still remembers the 5 of the direct calls
    // Type tests do not call the library, so they leave the remembered values alone.
    EXPECT_EQ(expressionTypeLetter("DOPPELS('Z')", t.get()), "L");
    EXPECT_EQ(t->evalTest("DOPPELN(7)"), 3);
    // Still true: 'Z' and 7 were never remembered, so the last values are 'B' and 6.
    EXPECT_TRUE(t->evalLogical("DOPPELS('B')"));
    EXPECT_TRUE(t->evalLogical("DOPPELN(6)"));
}

TEST(Exfunc, SetUdfDllWritesDefinitionsAndKeepsOthers) {
    auto dir = testutil::scratchDir("udfwrite");
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // The folder is made in advance so that an existing definition file can be placed in it first.
    fs::create_directories(dir / "Tabulon");
    // udf03 already names DoppelS: its section stays as it is; foreign sections stay too.
    testutil::writeFile(dir / "Tabulon" / "SDECDX.UDF",
                        "[fremd]\r\nA=1\r\n[UDF03]\r\nDLLFuncName=DoppelS\r\nEigen=x\r\n[udf02]\r\nDLLFuncName=joker\r\n");
    Library lib;
    // Driver 2 writes SDECDX.UDF.
    lib.get<SetFn>("SetUdfDll")(2);
    std::string text = testutil::readFile(dir / "Tabulon" / "SDECDX.UDF");
    EXPECT_NE(text.find("[fremd]\r\nA=1\r\n"), std::string::npos) << text;
    // A section whose function name is already DoppelS is left exactly as it is, extra key
    // included, and no second DoppelS section is added.
    EXPECT_NE(text.find("[UDF03]\r\nDLLFuncName=DoppelS\r\nEigen=x\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("DOPPELS"), std::string::npos) << text;
    // The existing udf02 section keeps its header and key order. Its lowercase function name is
    // corrected to Joker, and the missing keys are added after it.
    EXPECT_NE(text.find("[udf02]\r\nDLLFuncName=Joker\r\nDLLName32=Exfunc.dll\r\nxBaseFuncName=JOKER\r\n"
                        "ReturnType=LOGICAL\r\nParam1Type=STRING\r\nParam2Type=STRING\r\nParam3Type=\r\n"),
              std::string::npos)
        << text;
    // A new section lists DLLName32 first and then the other keys in a fixed order; Memo takes
    // udf01, the lowest number still free.
    EXPECT_NE(text.find("[udf01]\r\nDLLName32=Exfunc.dll\r\nDLLFuncName=Memo\r\nxBaseFuncName=MEMO\r\n"
                        "ReturnType=STRING\r\nParam1Type=STRING\r\nParam2Type=\r\nParam3Type=\r\n"),
              std::string::npos)
        << text;
    // udf02 and udf03 are already taken, so DoppelN and Like get udf04 and udf05.
    EXPECT_NE(text.find("[udf04]\r\nDLLName32=Exfunc.dll\r\nDLLFuncName=DoppelN\r\n"), std::string::npos);
    EXPECT_NE(text.find("[udf05]\r\nDLLName32=Exfunc.dll\r\nDLLFuncName=Like\r\n"), std::string::npos);
    // Drivers 1 and 3 have their own files.
    lib.get<SetFn>("SetUdfDll")(1);
    lib.get<SetFn>("SetUdfDll")(3);
    EXPECT_TRUE(fs::exists(dir / "Tabulon" / "SDENTX.UDF"));
    EXPECT_TRUE(fs::exists(dir / "Tabulon" / "SDENSX.UDF"));
    // A second run changes nothing.
    std::string before = testutil::readFile(dir / "Tabulon" / "SDECDX.UDF");
    lib.get<SetFn>("SetUdfDll")(2);
    // Definitions that already match are not written again, so the file stays byte for byte the
    // same.
    EXPECT_EQ(testutil::readFile(dir / "Tabulon" / "SDECDX.UDF"), before);
}

TEST(Exfunc, FunctionsInsideEngineExpressions) {
    auto dir = prepareConfig("udfengine");
    auto t = Table::create((dir / "ADR.DBF").string(), CreateLevel::DBase3,
                           {{"NAME", 'C', 12, 0}, {"ADRESSE", 'C', 20, 0}, {"NOTIZ", 'M', 10, 0}});
    const char* names[] = {"Maier", "Meier", "Meier", "Moier", "Schulz"};
    const char* streets[] = {"Hauptstrasse 1", "Am Markt", "Bahnhofstrasse", "Weg 3", "Gasse"};
    for (int i = 0; i < 5; ++i) {
        t->appendBlank();
        t->putString(1, names[i]);
        t->putString(2, streets[i]);
        // Only record 2 has a memo.
        if (i == 1) t->putMemo(3, "Reise nach Rom");
        t->commit();
    }
    struct Case {
        const char* query;
        long hits;
    };
    // Traced over the five records: 'M[ae]ier*' matches Maier, Meier and Meier, which makes 3.
    // Without the star the count is the same, because the blanks that pad the field are ignored.
    // '*strasse*' matches two streets. Only record 2's memo holds "Rom", and the other 4 memos are
    // empty. The M names are 4, and removing Moier leaves 3.
    const Case cases[] = {
        {"JOKER('M[ae]ier*', NAME)", 3},
        {"JOKER('M[ae]ier', NAME)", 3},
        {"LIKE('*strasse*', ADRESSE)", 2},
        {"'Rom' $ MEMO('NOTIZ')", 1},
        {"MEMO('NOTIZ') == ''", 4},
        {"LIKE('M*', NAME) .AND. !JOKER('Moier', NAME)", 3},
    };
    for (const auto& c : cases) {
        // A query that fails to compile stops this test before its count is checked.
        ASSERT_TRUE(t->setQuery(c.query)) << c.query;
        EXPECT_EQ(t->queryRecordCount(), c.hits) << c.query;
    }
    t->setQuery("");
    EXPECT_EQ(t->evalTest("JOKER('a', NAME)"), 3);
    EXPECT_EQ(t->evalTest("MEMO('NOTIZ')"), 1);
    EXPECT_EQ(expressionTypeLetter("DOPPELS(NAME)", t.get()), "L");
    // The number and types of arguments are checked at compile time against the definitions.
    EXPECT_THROW(Expression::compile("JOKER(NAME)", t.get()), ExpressionError);
    EXPECT_THROW(Expression::compile("DOPPELN(NAME)", t.get()), ExpressionError);

    // DOPPELS over a walk: true where NAME equals the record visited before.
    auto e = Expression::compile("DOPPELS(NAME)", t.get());
    std::string seen;
    // The first record is compared with whatever text was remembered before; after that, only the
    // second Meier equals the record visited before it.
    for (t->goTop(); !t->eof(); t->skip()) seen += e->evalLogical() ? 'T' : 'F';
    EXPECT_EQ(seen, "FFTFF");
    t->go(2);
    EXPECT_EQ(t->evalString("MEMO('NOTIZ')"), "Reise nach Rom");
    t->go(3);
    EXPECT_EQ(t->evalString("MEMO('NOTIZ')"), "");
    // MEMO on a field that is not a memo gives an empty string.
    EXPECT_EQ(t->evalString("MEMO('NAME')"), "");  // not a memo field
}

TEST(Exfunc, MissingDefinitionsMeanUnknownFunction) {
    auto dir = testutil::scratchDir("udfnone");
    // No definition files exist in this folder, so JOKER is unknown.
    setConfigFolder((dir / "leer").string());
    try {
        Expression::compile("JOKER('a', 'a')", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const ExpressionError& e) {
        EXPECT_EQ(e.kind(), ExpressionError::Kind::UnknownFunction);
    }
    EXPECT_EQ(expressionTypeLetter("JOKER('a', 'a')", nullptr), "UI");
    // Written later (as the program does at start): found without a restart.
    ::setenv("XDG_CONFIG_HOME", (dir / "spaeter").c_str(), 1);
    // The engine reads from the folder where SetUdfDll(1) writes below, with no new setup in
    // between.
    setConfigFolder((dir / "spaeter" / "Tabulon").string());
    setUdfLibraryFolder(fs::path(EXFUNC_LIBRARY).parent_path().string());
    Library lib;
    lib.get<SetFn>("SetUdfDll")(1);
    // 'a*' matches "abc".
    EXPECT_TRUE(Expression::compile("JOKER('a*', 'abc')", nullptr)->evalLogical());
    EXPECT_EQ(expressionTypeLetter("LIKE('a', 'a')", nullptr), "L");
}

// A damaged definition file defines what it still can and nothing else: an
// unusable section or file means "unknown function", never a crash or a hang.
TEST(Exfunc, DamagedDefinitionFiles) {
    auto dir = testutil::scratchDir("udfdamaged");
    const fs::path config = dir / "Tabulon";
    fs::create_directories(config);
    // Here SetUdfDll is not called; each case writes SDENTX.UDF itself.
    setConfigFolder(config.string());
    setUdfLibraryFolder(fs::path(EXFUNC_LIBRARY).parent_path().string());
    // A complete JOKER section, used on its own and after a damaged section.
    const std::string joker =
        "[udf02]\r\nDLLName32=Exfunc.dll\r\nDLLFuncName=Joker\r\nxBaseFuncName=JOKER\r\n"
        "ReturnType=LOGICAL\r\nParam1Type=STRING\r\nParam2Type=STRING\r\n";
    struct Case {
        const char* what;
        std::string text;
        bool found;
    };
    // Only "sound" and the damaged section followed by the sound one may define JOKER. Even the 2
    // MB case is expected to define nothing, although a complete section comes before the text.
    const Case cases[] = {
        {"sound", joker, true},
        {"empty", "", false},
        {"binary", std::string("\0\xff[\x01=\x02\n\x1a", 8), false},
        {"keys before any section", "xBaseFuncName=JOKER\nReturnType=LOGICAL\n", false},
        {"no result type", "[a]\nDLLName32=Exfunc.dll\nDLLFuncName=Joker\nxBaseFuncName=JOKER\n",
         false},
        {"logical parameter",
         "[a]\nDLLName32=Exfunc.dll\nDLLFuncName=Joker\nxBaseFuncName=JOKER\n"
         "ReturnType=LOGICAL\nParam1Type=LOGICAL\nParam2Type=STRING\n",
         false},
        {"unknown library",
         "[a]\nDLLName32=../../Fehlt.dll\nDLLFuncName=Joker\nxBaseFuncName=JOKER\n"
         "ReturnType=LOGICAL\nParam1Type=STRING\nParam2Type=STRING\n",
         false},
        {"unknown function",
         "[a]\nDLLName32=Exfunc.dll\nDLLFuncName=Fehlt\nxBaseFuncName=JOKER\n"
         "ReturnType=LOGICAL\nParam1Type=STRING\nParam2Type=STRING\n",
         false},
        {"damaged section before a sound one", "[x]\nReturnType=\x80\xff\n[\n=\n" + joker, true},
        {"no line end, 2 MB", joker + std::string(2 << 20, 'x'), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new file each time: the engine reads it again when it changed.
        fs::remove(config / "SDENTX.UDF");
        testutil::writeFile(config / "SDENTX.UDF", c.text);
        // Each file gets a modification time n seconds ahead of now, so the time differs from the
        // last file even when two writes fall in the same clock tick.
        fs::last_write_time(config / "SDENTX.UDF",
                            fs::file_time_type::clock::now() + std::chrono::seconds(++n));
        try {
            EXPECT_TRUE(Expression::compile("JOKER('a*', 'abc')", nullptr)->evalLogical())
                << c.what;
            // Reached only if the compile succeeded, which must then be a case that defines JOKER.
            EXPECT_TRUE(c.found) << c.what << ": defined";
        } catch (const ExpressionError& e) {
            // A failure has to be a case that defines nothing, and the error has to be an unknown
            // function.
            EXPECT_FALSE(c.found) << c.what << ": " << e.what();
            EXPECT_EQ(e.kind(), ExpressionError::Kind::UnknownFunction) << c.what;
        }
    }
    // A folder or a pipe in the file's place is not read.
    fs::remove(config / "SDENTX.UDF");
    fs::create_directory(config / "SDENTX.UDF");
    EXPECT_THROW(Expression::compile("JOKER('a', 'a')", nullptr), ExpressionError);
    fs::remove(config / "SDENTX.UDF");
    // A reader that opened this named pipe would block while no writer exists, so the compile must
    // throw instead of opening it.
    ASSERT_EQ(::mkfifo((config / "SDENTX.UDF").c_str(), 0600), 0);
    EXPECT_THROW(Expression::compile("JOKER('a', 'a')", nullptr), ExpressionError);
    // The config folder is reset so that later tests do not read this folder.
    setConfigFolder({});
}
