// Expression language: the worked examples of the xBase rules, operator
// precedence, every function family and the error messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "TestUtil.h"
#include "engine/Date.h"
#include "engine/Expression.h"
#include "engine/Settings.h"
#include "engine/Table.h"

using namespace tabulon::engine;

namespace {

// The worked-example record: NAME C(10) "Meier", VORNAME C(8) "Hans", PLZ C(5)
// "01234", BETRAG N(8,2) 1234.50, MENGE N(5,0) 3, GEBDAT 25.03.1970, LEER empty
// date, AKTIV .T., NOTIZ memo "abc".
class ExprFixture : public ::testing::Test {
protected:
    // Owned by the fixture and rebuilt for each test in a fresh scratch directory, so one test's
    // appends or deletes never reach another.
    std::unique_ptr<Table> table;
    // Copies of the global settings and expression options taken in SetUp; TearDown writes them
    // back so a test that changes century, epoch, exact or dialect does not leak into the next
    // test.
    EngineSettings savedSettings;
    ExpressionOptions savedOptions;

    // Forces two-digit years, epoch 1900 and German date format before building the table, so DTOC
    // yields '25.03.70' and CTOD reads "25.3.70" as 1970. Field numbers in the put calls are
    // 1-based in declaration order (1 NAME … 9 NOTIZ), and field 7, LEER, is left as the blank
    // value from appendBlank.
    void SetUp() override {
        savedSettings = settings();
        savedOptions = expressionOptions();
        settings().century = false;
        settings().epoch = 1900;
        settings().dateFormat = DateFormat::German;
        auto dir = testutil::scratchDir("expr");
        table = Table::create((dir / "KUNDEN.DBF").string(), CreateLevel::DBase3,
                              {{"NAME", 'C', 10, 0},
                               {"VORNAME", 'C', 8, 0},
                               {"PLZ", 'C', 5, 0},
                               {"BETRAG", 'N', 8, 2},
                               {"MENGE", 'N', 5, 0},
                               {"GEBDAT", 'D', 8, 0},
                               {"LEER", 'D', 8, 0},
                               {"AKTIV", 'L', 1, 0},
                               {"NOTIZ", 'M', 10, 0}});
        table->appendBlank();
        table->putString(1, "Meier");
        table->putString(2, "Hans");
        table->putString(3, "01234");
        table->putNumber(4, 1234.50);
        table->putNumber(5, 3);
        table->putDate(6, julianFromYmd(1970, 3, 25));
        table->putLogical(8, true);
        table->putMemo(9, "abc");
        // The record is committed and the table moved to record 1, so every expression in the
        // tests sees this record as current.
        table->commit();
        table->goTop();
    }
    void TearDown() override {
        settings() = savedSettings;
        expressionOptions() = savedOptions;
    }

    // Compiles afresh against the fixture table and evaluates at the current record; an
    // EngineError is left to the caller.
    Value eval(const std::string& text) { return Expression::compile(text, table.get())->evaluate(); }
};

// Renders a value for comparison: C as '...', N with %g, L as .T./.F., D as DTOS.
std::string render(const Value& v) {
    // Numbers use %.10g, so 1234.50 renders as 1234.5 and 197003 without decimals; a blank date
    // renders as "D" followed by eight spaces, as the blank-date cases expect.
    char buf[64];
    switch (v.type) {
    case ExprType::Character: return "'" + v.text + "'";
    case ExprType::Numeric: std::snprintf(buf, sizeof buf, "%.10g", v.number); return buf;
    case ExprType::Logical: return v.logical ? ".T." : ".F.";
    case ExprType::Date: return "D" + dbfFromJulian(v.date);
    default: return "?";
    }
}

// One table-driven case: the expression text and its expected rendering.
struct Case {
    const char* expr;
    const char* expected;
};

} // namespace

TEST_F(ExprFixture, WorkedExamples) {
    // Traced examples: STR(BETRAG*MENGE) is 1234.50*3 = 3703.50 at width 13 with 2 decimals;
    // GEBDAT + 30 spends 6 days in March and 24 in April, giving 24 April; GEBDAT - 25 gives 28
    // February 1970; and 1 March minus 1 February 2000 is 29 because 2000 is a leap year.
    const Case cases[] = {
        {"NAME = \"Mei\"", ".T."},
        {"NAME = \"\"", ".T."},
        {"\"\" = NAME", ".F."},
        {"NAME <> \"\"", ".F."},
        {"\"Mei\" = NAME", ".F."},
        {"\"ABC\" != \"AB\"", ".F."},
        {"NAME == \"Meier\"", ".F."},
        {"TRIM(NAME) == \"Meier\"", ".T."},
        {"NAME = \"Meier \"", ".T."},
        {"\"ABCD\" > \"ABC\"", ".F."},
        {"\"ABCD\" >= \"ABC\"", ".T."},
        {"\"ABC\" < \"ABCD\"", ".T."},
        {"\"a\" < \"B\"", ".F."},
        {".F. < .T.", ".T."},
        {"NAME - VORNAME", "'MeierHans         '"},
        {"TRIM(NAME) + \", \" + VORNAME", "'Meier, Hans    '"},
        {"\"ei\" $ NAME", ".T."},
        {"\"\" $ NAME", ".F."},
        {"STR(BETRAG)", "' 1234.50'"},
        {"STR(MENGE)", "'    3'"},
        {"STR(BETRAG*MENGE)", "'      3703.50'"},
        {"STR(2.5,1)", "'3'"},
        {"STR(-2.5,2)", "'-3'"},
        {"STR(-0.4,3)", "'  0'"},
        {"STR(123456,4)", "'****'"},
        {"STR(10.50)", "'        10.50'"},
        {"STR(10^300,20,15)", "'********************'"},
        {"STR(0-10^20,25)", "'   -100000000000000000000'"},
        {"-10^2", "100"},
        {"STR(7/2)", "'         3.50'"},
        {"STRZERO(-5,4)", "'-005'"},
        {"STRZERO(MENGE,3)", "'003'"},
        {"STRZERO(10)", "'0000000010'"},
        {"VAL(\"  12.50abc\")", "12.5"},
        {"VAL(\"1,5\")", "1"},
        {"VAL(PLZ)+1", "1235"},
        {"VAL(\"--1\")", "0"},
        {"VAL(\"-12\")", "-12"},
        {"SUBSTR(\"abcdef\",-2)", "'ef'"},
        {"SUBSTR(\"abcdef\",0,2)", "'ab'"},
        {"SUBSTR(\"abcdef\",7)", "''"},
        {"SUBS(\"abcdef\",2,3)", "'bcd'"},
        {"LEFT(\"abc\",-1)", "''"},
        {"RIGHT(\"abc\",5)", "'abc'"},
        {"PADL(\"abcdef\",3)", "'abc'"},
        {"PADC(\"ab\",5,\"*\")", "'*ab**'"},
        {"PADL(MENGE,4,\"0\")", "'0003'"},
        {"PADL(10,5)", "'   10'"},
        {"PADR(\"ab\",4)", "'ab  '"},
        {"LTRIM(CHR(9)+\" x\")", "'x'"},
        {"RTRIM(\"x\"+CHR(9))", "'x\t'"},
        {"ALLTRIM(\"  x  \")", "'x'"},
        {"AT(\"\",\"abc\")", "0"},
        {"AT(\"na\",\"banana\")", "3"},
        {"RAT(\"a\",\"banana\")", "6"},
        {"STUFF(\"ABCDEF\",2,3,\"xyz\")", "'AxyzEF'"},
        {"STUFF(\"ABCDEF\",0,0,\"x\")", "'xABCDEF'"},
        {"STRTRAN(\"a.b.c\",\".\",\"\",2)", "'a.bc'"},
        {"STRTRAN(\"aaa\",\"a\",\"b\")", "'bbb'"},
        {"UPPER(\"m\xFCller\")", "'M\xFCLLER'"},
        {"LOWER(\"ABC\")", "'abc'"},
        {"SPACE(3)", "'   '"},
        {"REPLICATE(\"ab\",3)", "'ababab'"},
        {"ASC(\"A\")", "65"},
        {"ASC(\"\")", "0"},
        {"ASC(CHR(256))", "0"},
        {"ASC(CHR(-65))", "191"},
        {"DTOS(GEBDAT)", "'19700325'"},
        {"DTOS(LEER)", "'        '"},
        {"DTOC(GEBDAT)", "'25.03.70'"},
        {"DTOC(LEER)", "'  .  .  '"},
        {"CTOD(\"25.3.70\") = GEBDAT", ".T."},
        {"EMPTY(CTOD(\"31.02.2024\"))", ".T."},
        {"GEBDAT + 30", "D19700424"},
        {"30 + GEBDAT", "D19700424"},
        {"GEBDAT - 25", "D19700228"},
        {"CTOD(\"01.03.2000\") - CTOD(\"01.02.2000\")", "29"},
        {"LEER + 5", "D        "},
        {"{25.03.1970} = GEBDAT", ".T."},
        {"{^1970-03-25} = GEBDAT", ".T."},
        {"EMPTY({})", ".T."},
        {"DOW(GEBDAT)", "4"},
        {"CDOW(GEBDAT)", "'Mittwoch'"},
        {"CMONTH(GEBDAT)", "'M\xE4rz'"},
        {"DOW(LEER)", "0"},
        {"YEAR(LEER)", "0"},
        {"YEAR(GEBDAT)*100+MONTH(GEBDAT)", "197003"},
        {"DAY(GEBDAT)", "25"},
        {"EMPTY(LEER)", ".T."},
        {"LEER < GEBDAT", ".T."},
        {"EMPTY(\" \"+CHR(9)+CHR(13))", ".T."},
        {"EMPTY(0.00)", ".T."},
        {"EMPTY(.F.)", ".T."},
        {"EMPTY(NAME)", ".F."},
        {"IIF(AKTIV,\"J\",\"N\")", "'J'"},
        {"IF(.NOT. AKTIV,1,2)", "2"},
        {"!AKTIV .OR. MENGE > 2", ".T."},
        {"ROUND(1250,-2)", "1300"},
        {"ROUND(-2.5,0)", "-3"},
        {"ROUND(1.005,2)", "1.01"},
        {"INT(-7.9)", "-7"},
        {"ABS(-4)", "4"},
        {"MOD(-3,2)", "1"},
        {"MOD(3,-2)", "-1"},
        {"-3 % 2", "-1"},
        {"MAX(3,MENGE+1)", "4"},
        {"MIN(GEBDAT,LEER) = LEER", ".T."},
        {"SQRT(-4)", "0"},
        {"SOUNDEX(\"Meier\")", "'M600'"},
        {"SOUNDEX(\"Mayer\")", "'M600'"},
        {"DIFFERENCE(\"Meier\",\"Mayer\")", "4"},
        {"SOUNDEX(\"Ashcraft\")", "'A226'"},
        {"SOUNDEX(\"\")", "'0000'"},
        {"SOUNDEX(\"12 Smith\")", "'S530'"},
        {"SOUNDEX(\"Pfister\")", "'P236'"},
        {"LEN(NAME)", "10"},
        {"LEN(TRIM(NAME))", "5"},
        {"LEN(NOTIZ)", "3"},
        {"NOTIZ = \"ab\"", ".T."},
        {"DESCEND(\"AB\") == CHR(191)+CHR(190)", ".T."},
        {"RECNO()", "1"},
        {"RECCOUNT()", "1"},
        {"DELETED()", ".F."},
        {"BETWEEN(MENGE,1,3)", ".T."},
        {"BETWEEN(NAME,\"A\",\"Mf\")", ".T."},
        {"BETWEEN(NAME,\"A\",\"Ma\")", ".F."},
        {"INLIST(MENGE,1,2,3)", ".T."},
        {"INLIST(NAME,\"X\",\"Y\")", ".F."},
        {"TRANSFORM(1234,\"@E 9,999.99\")", "'1.234,00'"},
        {"TRANSFORM(15000,\"9999\")", "'****'"},
        {"TRANSFORM(1234.5,\"9,999.99\")", "'1,234.50'"},
        {"TRANSFORM(12,\"9,999\")", "'   12'"},
        {"TRANSFORM(-12,\"9999\")", "' -12'"},
        {"TRANSFORM(0.5,\"9.99\")", "'0.50'"},
        {"TRANSFORM(-0.5,\"99.99\")", "'-0.50'"},
        {"TRANSFORM(0,\"999\")", "'  0'"},
        {"TRANSFORM(0,\"@Z 999\")", "'   '"},
        {"TRANSFORM(-5,\"@( 999\")", "'(  5)'"},
        {"TRANSFORM(42,\"@B 9999\")", "'42  '"},
        {"TRANSFORM(7,\"$$$9\")", "'$$$7'"},
        {"TRANSFORM(\"abc\",\"@!\")", "'ABC'"},
        {"TRANSFORM(\"1234\",\"@R 99-99\")", "'12-34'"},
        {"TRANSFORM(AKTIV,\"\")", "'T'"},
        {"TRANSFORM(GEBDAT,\"\")", "'25.03.70'"},
        {"ISALPHA(\"a1\")", ".T."},
        {"ISDIGIT(\"a1\")", ".F."},
        {"ISUPPER(NAME)", ".T."},
        {"ISLOWER(\"\")", ".F."},
        {"TYPE(\"NAME\")", "'C'"},
        {"TYPE(\"NOTIZ\")", "'M'"},
        {"TYPE(\"NAME+1\")", "'UE'"},
        {"TYPE(\"XYZ\")", "'U'"},
        {"TYPE(\"NAME +\")", "'UE'"},
        {"TYPE(\"FOO(1)\")", "'UI'"},
        {"KUNDEN->NAME = FIELD->NAME", ".T."},
        {"kunden -> name = \"Meier\"", ".T."},
        {"KUNDEN.PLZ", "'01234'"},
    };
    // Each case is traced by its expression text, so a failure names the exact expression.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        try {
            EXPECT_EQ(render(eval(c.expr)), c.expected);
        } catch (const EngineError& e) {
            // A thrown EngineError is turned into a failure instead of escaping, so the remaining
            // cases still run.
            ADD_FAILURE() << e.what();
        }
    }
}

// With exact on, = compares whole strings: the padded NAME equals "Meier" but no longer matches
// the prefix "Mei", while trailing blanks are still ignored, so "" equals "  ".
TEST_F(ExprFixture, ExactAndEpochSettings) {
    expressionOptions().exact = true;
    EXPECT_TRUE(eval("NAME = \"Meier\"").logical);
    EXPECT_FALSE(eval("NAME = \"Mei\"").logical);
    EXPECT_TRUE(eval("\"\" = \"  \"").logical);
    EXPECT_TRUE(eval("\"\" < \"ABC\"").logical);
    expressionOptions().exact = false;

    // With epoch 1950, two-digit years below 50 go to the next century (49 becomes 2049) and 50
    // stays 1950.
    settings().epoch = 1950;
    EXPECT_EQ(render(eval("CTOD(\"01.01.49\")")), "D20490101");
    EXPECT_EQ(render(eval("CTOD(\"01.01.50\")")), "D19500101");
    // With century on, DTOC prints four-digit years and the blank date widens to ten characters;
    // CTOD keeps an explicit four-digit year such as 1870.
    settings().century = true;
    EXPECT_EQ(render(eval("DTOC(GEBDAT)")), "'25.03.1970'");
    EXPECT_EQ(render(eval("DTOC(LEER)")), "'  .  .    '");
    EXPECT_EQ(render(eval("CTOD(\"25.03.1870\")")), "D18700325");
}

// Power is left-associative here, (2^3)^2 = 64 rather than 512; unary minus binds tighter than
// power, so -2^2 = 4; 2*3%4 is (6)%4 = 2; .AND. binds tighter than .OR.; "3.AND." must lex as 3
// followed by .AND.; and 0.1+0.2 = 0.3 is false, so numeric equality is not rounded.
TEST_F(ExprFixture, PrecedenceAndLexing) {
    const Case cases[] = {
        {"2 ** 3 ** 2", "64"},
        {"2 ^ 3 ^ 2", "64"},
        {"-2 ^ 2", "4"},
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"10 - 4 - 3", "3"},
        {"2 * 3 % 4", "2"},
        {"!\"X\" $ \"XE\"", ".F."},
        {".T. .OR. .F. .AND. .F.", ".T."},
        {"(.T. .OR. .F.) .AND. .F.", ".F."},
        {".NOT. .F. .AND. .F.", ".F."},
        {"MENGE=3.AND.AKTIV", ".T."},
        {"1.5+.5", "2"},
        {".y. .and. !.n.", ".T."},
        {"'x' + [y] + \"z\"", "'xyz'"},
        {"\"a\"\n+\t\"b\"", "'ab'"},
        {"0.1 + 0.2 = 0.3", ".F."},
        {"- - 3", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        try {
            EXPECT_EQ(render(eval(c.expr)), c.expected);
        } catch (const EngineError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// Each case must throw an ExpressionError whose kind and 1-based position match, e.g. "NAME +
// MENGE" points at the + at position 6 and "NAME =" at position 7, one past the end; the message
// must also quote the expression.
TEST_F(ExprFixture, ErrorsNameKindAndPosition) {
    struct Err {
        const char* expr;
        ExpressionError::Kind kind;
        // The expected 1-based character position of the error within the expression.
        int position;
    };
    using K = ExpressionError::Kind;
    const Err cases[] = {
        {"NAME + MENGE", K::Type, 6},
        {"NAME =", K::Syntax, 7},
        {"(1 + 2", K::Syntax, 7},
        {"1 + 2)", K::Syntax, 6},
        {"\"abc", K::Syntax, 1},
        {"FOO(1)", K::UnknownFunction, 1},
        {"SUBSTR(\"a\")", K::ArgumentCount, 1},
        {"SUBSTR(MENGE,1)", K::Type, 8},
        {"XYZ = 1", K::UnknownField, 1},
        {"ANDERS->NAME", K::UnknownField, 1},
        {"M->NAME", K::Unsupported, 1},
        {"1 @ 2", K::Syntax, 3},
        {"7 / 0", K::ZeroDivisor, 3},
        {"MOD(1,0)", K::ZeroDivisor, 1},
        {"{31.02.2024}", K::Syntax, 1},
        {"GEBDAT + GEBDAT", K::Type, 8},
        {"X := 1", K::Unsupported, 3},
        {"\"a\" $ 1", K::Type, 5},
        {"IIF(1,2,3)", K::Type, 5},
        {"", K::Syntax, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        try {
            // Compile and evaluate both sit inside the try, since some errors, such as division by
            // a literal zero, may only be raised by either step.
            auto e = Expression::compile(c.expr, table.get());
            e->evaluate();
            // Reached only if neither compile nor evaluate threw.
            ADD_FAILURE() << "no error";
        } catch (const ExpressionError& err) {
            EXPECT_EQ(err.kind(), c.kind) << err.what();
            EXPECT_EQ(err.position(), c.position) << err.what();
            std::string msg = err.what();
            EXPECT_NE(msg.find(std::string("\"") + c.expr + "\""), std::string::npos) << msg;
            // The "Position n" text is only checked for cases that give a positive position.
            if (c.position > 0) {
                EXPECT_NE(msg.find("Position " + std::to_string(c.position)), std::string::npos) << msg;
            }
        }
    }
}

// IIF branches of different types leave the compiled type Invalid; with AKTIV true the first picks
// NAME, so NAME + 1 fails at evaluation, while the second picks MENGE and yields 3 + 1 = 4.
TEST_F(ExprFixture, RuntimeTypeErrorsFromBranches) {
    auto e = Expression::compile("IIF(AKTIV, NAME, MENGE) + 1", table.get());
    EXPECT_EQ(e->type(), ExprType::Invalid);
    EXPECT_THROW(e->evaluate(), ExpressionError);
    auto f = Expression::compile("IIF(AKTIV, MENGE, NAME) + 1", table.get());
    EXPECT_EQ(f->evalNumber(), 4);
}

// Key type, width and decimals come from compilation alone: UPPER(NAME)+DTOS(GEBDAT) is 10 + 8 =
// 18, STR(MENGE,5)+NAME is 5 + 10 = 15, BETRAG*MENGE is 13 with 2 decimals, and TRIM has width 0
// because its length depends on the data.
TEST_F(ExprFixture, BlankRecordGivesKeyTypeAndLength) {
    struct KeyCase {
        const char* expr;
        ExprType type;
        int width;
        int decimals;
    };
    const KeyCase cases[] = {
        {"NAME", ExprType::Character, 10, 0},
        {"UPPER(NAME)+DTOS(GEBDAT)", ExprType::Character, 18, 0},
        {"STR(MENGE,5)+NAME", ExprType::Character, 15, 0},
        {"BETRAG", ExprType::Numeric, 8, 2},
        {"BETRAG*MENGE", ExprType::Numeric, 13, 2},
        {"GEBDAT", ExprType::Date, 8, 0},
        {"AKTIV", ExprType::Logical, 1, 0},
        {"TRIM(NAME)", ExprType::Character, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        auto e = Expression::compile(c.expr, table.get());
        EXPECT_EQ(e->type(), c.type);
        EXPECT_EQ(e->width(), c.width);
        EXPECT_EQ(e->decimals(), c.decimals);
    }
    // evaluateBlank works on a blank record: RECNO() is 2, one past the single record, NAME is ten
    // spaces, and DELETED() is false.
    auto r = Expression::compile("RECNO()", table.get());
    EXPECT_EQ(r->evaluateBlank().number, 2);
    EXPECT_EQ(Expression::compile("NAME", table.get())->evaluateBlank().text, std::string(10, ' '));
    EXPECT_FALSE(Expression::compile("DELETED()", table.get())->evaluateBlank().logical);
}

TEST_F(ExprFixture, DeletedAndEvalString) {
    // Deleting and committing the current record makes DELETED() true for it.
    table->deleteRecord();
    table->commit();
    EXPECT_TRUE(eval("DELETED()").logical);
    // evalString renders each type as text: "Meier" padded to 10 plus "  3", dates in the DTOC
    // format, logicals as "T", and BETRAG at its field width of 8 with 2 decimals.
    auto e = Expression::compile("NAME+STR(MENGE,3)", table.get());
    EXPECT_EQ(e->evalString(), "Meier       3");
    EXPECT_EQ(Expression::compile("GEBDAT", table.get())->evalString(), "25.03.70");
    EXPECT_EQ(Expression::compile("AKTIV", table.get())->evalString(), "T");
    EXPECT_EQ(Expression::compile("BETRAG", table.get())->evalString(), " 1234.50");
}

// With a null table, constant expressions still compile and evaluate, but a field name fails
// already at compile time.
TEST(ExprConstant, WorksWithoutTable) {
    auto e = Expression::compile("UPPER(\"abc\") + STR(1+2,2)", nullptr);
    EXPECT_EQ(e->evalString(), "ABC 3");
    EXPECT_THROW(Expression::compile("NAME", nullptr), ExpressionError);
}

// In the Fox dialect, STR without width gives 10 characters and no decimals, so 1234.50 rounds to
// 1235 and 3703.50 to 3704, while explicit width and decimals are kept; % takes the sign of the
// divisor, so -3 % 2 is 1 where the default gives -1.
TEST_F(ExprFixture, FoxAndDBaseDialects) {
    auto fox = [&](const char* text) {
        return render(Expression::compile(text, table.get(), Dialect::Fox)->evaluate());
    };
    EXPECT_EQ(fox("STR(BETRAG)"), "'      1235'");
    EXPECT_EQ(fox("STR(MENGE)"), "'         3'");
    EXPECT_EQ(fox("STR(BETRAG*MENGE)"), "'      3704'");
    EXPECT_EQ(fox("STR(BETRAG,8,2)"), "' 1234.50'");
    EXPECT_EQ(fox("UPPER(\"m\xFC\xDFller\")"), "'M\xDC\xDFLLER'");
    EXPECT_EQ(fox("LOWER(\"\xC4\xD6\xDC\")"), "'\xE4\xF6\xFC'");
    EXPECT_EQ(fox("-3 % 2"), "1");
    EXPECT_EQ(fox("3 % -2"), "-1");
    EXPECT_EQ(render(eval("UPPER(\"m\xFCller\")")), "'M\xFCLLER'");  // Clipper: ASCII only
    EXPECT_EQ(dialectOf(TableType::Fox), Dialect::Fox);
    EXPECT_EQ(dialectOf(TableType::Ntx), Dialect::Clipper);
    expressionOptions().dialect = Dialect::DBase;  // what filters and queries use
    EXPECT_EQ(render(eval("STR(MENGE)")), "'         3'");

    // A DOS table (code page 850): the umlauts of that code page.
    auto dir = testutil::scratchDir("expr-oem");
    // The last argument sets the new table's code page byte; the expression below compiles against
    // this table, not the fixture table.
    auto oem = Table::create((dir / "OEM.DBF").string(), CreateLevel::FoxPro, {{"NAME", 'C', 6, 0}}, 0x02);
    // UPPER under the Fox dialect must map each of the three lower-case codes to its upper-case
    // code in the table's code page, unlike the ASCII-only uppercasing checked above.
    auto e = Expression::compile("UPPER(CHR(132)+CHR(148)+CHR(129)) == CHR(142)+CHR(153)+CHR(154)", oem.get(),
                                 Dialect::Fox);
    EXPECT_TRUE(e->evalLogical());
}
