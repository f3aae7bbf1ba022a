// Filters, queries and the bitmap filter on a table: navigation in both
// directions, hit counts, error levels, and hit counts checked against an
// independent reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "TestUtil.h"
#include "engine/Expression.h"
#include "engine/Settings.h"
#include "engine/Table.h"

using namespace tabulon::engine;

namespace {

// Ten records: NAME "A".."J", NUM 1..10; record 4 is delete-marked.
class FilterFixture : public ::testing::Test {
protected:
    std::unique_ptr<Table> t;
    int savedLevel = 1;

    void SetUp() override {
        savedLevel = settings().errorLevel;
        settings().errorLevel = 1;
        auto dir = testutil::scratchDir("filter");
        t = Table::create((dir / "F.DBF").string(), CreateLevel::DBase3,
                          {{"NAME", 'C', 5, 0}, {"NUM", 'N', 4, 0}, {"NOTIZ", 'M', 10, 0}});
        for (int i = 1; i <= 10; ++i) {
            t->appendBlank();
            t->putString(1, std::string(1, static_cast<char>('A' + i - 1)));
            t->putNumber(2, i);
            if (i == 7) t->putMemo(3, "Rom und Paris");
            t->commit();
        }
        t->go(4);
        t->deleteRecord();
        t->commit();
    }
    void TearDown() override { settings().errorLevel = savedLevel; }

    // Record numbers visited from the top down to the end, then from the bottom up.
    std::string walk() {
        std::ostringstream out;
        for (t->goTop(); !t->eof(); t->skip()) out << t->recno() << ' ';
        out << '|';
        t->goBottom();
        while (!t->eof()) {
            out << ' ' << t->recno();
            t->skip(-1);
            if (t->bof()) break;
        }
        return out.str();
    }
};

} // namespace

TEST_F(FilterFixture, QueryVisitsOnlyHitsAndCountsAtOnce) {
    ASSERT_TRUE(t->setQuery("MOD(NUM,2) = 0"));
    EXPECT_EQ(t->queryRecordCount(), 5);  // the deleted record 4 counts: marked records stay visible
    EXPECT_TRUE(t->hasFilter());
    EXPECT_EQ(walk(), "2 4 6 8 10 | 10 8 6 4 2");

    t->goTop();
    t->skip(2);
    EXPECT_EQ(t->recno(), 6u);
    t->skip(-2);
    EXPECT_EQ(t->recno(), 2u);
    t->skip(-1);  // ran off the top: first hit with bof
    EXPECT_TRUE(t->bof());
    EXPECT_EQ(t->recno(), 2u);
    t->goBottom();
    t->skip();
    EXPECT_TRUE(t->eof());
    t->skip(-1);
    EXPECT_EQ(t->recno(), 10u);

    ASSERT_TRUE(t->setQuery("NAME = \"Z\""));
    EXPECT_EQ(t->queryRecordCount(), 0);
    t->goTop();
    EXPECT_TRUE(t->eof());
    EXPECT_TRUE(t->bof());

    ASSERT_TRUE(t->setQuery(""));  // empty clears
    EXPECT_EQ(t->queryRecordCount(), -1);
    EXPECT_FALSE(t->hasFilter());
    EXPECT_EQ(walk(), "1 2 3 4 5 6 7 8 9 10 | 10 9 8 7 6 5 4 3 2 1");
}

TEST_F(FilterFixture, QueryOnDeletedRecordAndAppendedRecords) {
    ASSERT_TRUE(t->setQuery("DELETED()"));
    EXPECT_EQ(t->queryRecordCount(), 1);
    t->goTop();
    EXPECT_EQ(t->recno(), 4u);
    ASSERT_TRUE(t->setQuery(".NOT. DELETED() .AND. NUM > 8"));
    EXPECT_EQ(walk(), "9 10 | 10 9");
    // A record appended after the query was set is tested when it is reached.
    t->appendBlank();
    t->putString(1, "K");
    t->putNumber(2, 11);
    t->commit();
    t->appendBlank();
    t->putNumber(2, 2);
    t->commit();
    EXPECT_EQ(walk(), "9 10 11 | 11 10 9");
    // Candidates for a walk: bitmap hits, and every record appended after the query.
    EXPECT_EQ(t->filterCandidate(5, true), 9u);
    EXPECT_EQ(t->filterCandidate(8, false), 0u);
    EXPECT_EQ(t->filterCandidate(12, false), 12u);
    EXPECT_EQ(t->filterCandidate(11, true), 11u);
}

TEST_F(FilterFixture, FilterQueryAndBitmapTogether) {
    ASSERT_TRUE(t->setFilter("NUM > 5"));
    EXPECT_EQ(t->filterExpression(), "NUM > 5");
    EXPECT_EQ(walk(), "6 7 8 9 10 | 10 9 8 7 6");
    ASSERT_TRUE(t->setQuery("MOD(NUM,2) = 0"));
    EXPECT_EQ(walk(), "6 8 10 | 10 8 6");

    t->bitmapCreate();
    EXPECT_FALSE(t->bitmapActive());
    for (uint32_t r : {3u, 5u, 6u, 10u, 99u}) t->bitmapSetBit(r);  // 99 lies past the end: ignored
    t->bitmapSetBit(10, false);
    EXPECT_EQ(t->bitmapRecordCount(), 3);
    EXPECT_EQ(walk(), "6 8 10 | 10 8 6");  // not yet activated
    t->bitmapActivate();
    EXPECT_EQ(walk(), "6 | 6");
    ASSERT_TRUE(t->setFilter(""));
    ASSERT_TRUE(t->setQuery(""));
    EXPECT_EQ(walk(), "3 5 6 | 6 5 3");
    EXPECT_EQ(t->filterCandidate(1, true), 3u);
    EXPECT_EQ(t->filterCandidate(7, true), 0u);
    EXPECT_EQ(t->filterCandidate(4, false), 3u);
    t->bitmapDestroy();
    EXPECT_FALSE(t->hasFilter());
    EXPECT_EQ(t->bitmapRecordCount(), -1);
    EXPECT_THROW(t->bitmapSetBit(1), EngineError);
    EXPECT_EQ(walk(), "1 2 3 4 5 6 7 8 9 10 | 10 9 8 7 6 5 4 3 2 1");
}

TEST_F(FilterFixture, MemoConditionAsFilter) {
    ASSERT_TRUE(t->setFilter("\"Rom\" $ NOTIZ"));
    EXPECT_EQ(walk(), "7 | 7");
}

TEST_F(FilterFixture, ErrorLevels) {
    ASSERT_TRUE(t->setQuery("NUM > 8"));
    t->go(3);
    // Level 1: a non-logical query raises the engine's message, a broken one the parser's.
    try {
        t->setQuery("NUM + 1");
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_STREQ(e.what(), "Invalid Query Expression");
        EXPECT_EQ(e.code(), ErrorCode::Expression);
    }
    EXPECT_THROW(t->setFilter("NAME"), EngineError);
    try {
        t->setQuery("NUM >");
        ADD_FAILURE() << "no error";
    } catch (const ExpressionError& e) {
        EXPECT_EQ(e.position(), 6);
    }
    EXPECT_THROW(t->evalLogical("NUM +"), ExpressionError);
    EXPECT_THROW(t->setQuery("100 / (NUM - 3) > 1"), ExpressionError);  // zero divisor on record 3
    // The old query stays in force and the table where it was.
    EXPECT_EQ(t->queryExpression(), "NUM > 8");
    EXPECT_EQ(t->queryRecordCount(), 2);
    EXPECT_EQ(t->recno(), 3u);
    EXPECT_EQ(t->getString(1), "C    ");

    // Level 0: quiet result codes.
    settings().errorLevel = 0;
    EXPECT_FALSE(t->setQuery("NUM + 1"));
    EXPECT_FALSE(t->setFilter("NUM >"));
    EXPECT_EQ(t->queryExpression(), "NUM > 8");
    EXPECT_FALSE(t->evalLogical("NUM +"));
    EXPECT_EQ(t->evalString("XYZ"), "");
    EXPECT_EQ(t->evalNumber("NAME"), 0);
    EXPECT_TRUE(t->setQuery("100 / (NUM - 3) > 1"));  // record 3 simply does not match
    EXPECT_EQ(t->queryRecordCount(), 7);              // records 4..10
}

TEST_F(FilterFixture, TypeTestAndEvaluationOnCurrentRecord) {
    t->go(2);
    struct TypeCase {
        const char* expr;
        int code;
    };
    const TypeCase cases[] = {
        {"NAME", 1}, {"NOTIZ", 1}, {"NUM * 2", 2}, {"NUM > 1", 3}, {"DATE()", 4},
        {"NUM +", 0}, {"XYZ", 0}, {"NAME + NUM", 0}, {"", 0}, {"IIF(NUM > 1, 1, \"x\")", 1},  // the branch taken on the blank record
    };
    for (const auto& c : cases) EXPECT_EQ(t->evalTest(c.expr), c.code) << c.expr;
    EXPECT_EQ(t->recno(), 2u);  // nothing moved
    EXPECT_TRUE(t->evalLogical("NUM = 2"));
    EXPECT_FALSE(t->evalLogical("NUM = 3"));
    EXPECT_TRUE(t->evalLogical("NAME + \"; \" + STR(NUM,6,0)"));  // valid listing expression counts as true
    EXPECT_EQ(t->evalString("NAME + \"; \" + STR(NUM,6,0)"), "B    ;      2");
    EXPECT_EQ(t->evalNumber("NUM * 1.5"), 3);
}

// Hit counts on tables written by other software, checked against a
// brute-force count of an independent reader (python3-dbfread).
namespace {

struct Cond {
    const char* xbase;   // raw bytes in the table's code page
    const char* python;  // r: record dict of dbfread (strings without trailing blanks), deleted: the mark
};

void checkHitCounts(const std::string& fixture, const std::vector<Cond>& conds, const char* extra = nullptr,
                    const char* encoding = "ascii") {
    namespace fs = std::filesystem;
    fs::path src = fs::path(TABULON_FIXTURES_REAL) / fixture;
    if (!fs::exists(src)) GTEST_SKIP() << "fixture missing";
    // The system interpreter carries the Debian packages of the independent readers.
    std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    int probe = 1;
    testutil::run(python + " -c 'import dbfread' 2>/dev/null", &probe);
    if (probe != 0) GTEST_SKIP() << "python3-dbfread missing";
    auto dir = testutil::scratchDir("hits");
    auto path = dir / src.filename();
    fs::copy_file(src, path);
    if (extra) fs::copy_file(src.parent_path() / extra, dir / extra);

    std::string script = "import dbfread, datetime, sys\n"
                         "t = dbfread.DBF(sys.argv[1], load=True, encoding='" + std::string(encoding) +
                         "', char_decode_errors='replace')\n"
                         "recs = [(r, False) for r in t.records] + [(r, True) for r in t.deleted]\n"
                         "conds = [\n";
    for (const auto& c : conds) script += "  lambda r, deleted: bool(" + std::string(c.python) + "),\n";
    script += "]\nfor c in conds: print(sum(1 for r, d in recs if c(r, d)))\n";
    testutil::writeFile(dir / "count.py", script);
    int status = -1;
    std::string out = testutil::run(python + " " + (dir / "count.py").string() + " " + path.string(), &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream in(out);

    auto table = Table::open(path.string(), ShareMode::ReadOnly);
    long total = 0;
    for (const auto& c : conds) {
        long expected = -1;
        in >> expected;
        ASSERT_TRUE(table->setQuery(c.xbase)) << c.xbase;
        EXPECT_EQ(table->queryRecordCount(), expected) << c.xbase;
        long walked = 0;
        for (table->goTop(); !table->eof(); table->skip()) ++walked;
        EXPECT_EQ(walked, expected) << c.xbase;
        total += expected;
    }
    EXPECT_GT(total, 0);  // the conditions really select something
}

} // namespace

TEST(QueryHitCounts, AgreeWithIndependentReader) {
    checkHitCounts("harbour/test.dbf",
                   {
                       {"STATE = \"IL\"", "r['STATE'] == 'IL'"},
                       {"AGE > 30 .AND. MARRIED", "(r['AGE'] or 0) > 30 and r['MARRIED'] is True"},
                       {"LEFT(LAST,1) = \"M\"", "r['LAST'][:1] == 'M'"},
                       {"\"Park\" $ STREET", "'Park' in r['STREET']"},
                       {"HIREDATE >= CTOD(\"01.01.1990\")",
                        "r['HIREDATE'] is not None and r['HIREDATE'] >= datetime.date(1990,1,1)"},
                       {"SALARY < 100000 .OR. UPPER(CITY) = \"MIAMI\"",
                        "(r['SALARY'] or 0) < 100000 or r['CITY'].upper().startswith('MIAMI')"},
                       {"YEAR(HIREDATE) = 1989 .AND. .NOT. MARRIED",
                        "r['HIREDATE'] is not None and r['HIREDATE'].year == 1989 and r['MARRIED'] is not True"},
                       {"SUBSTR(ZIP,1,1) $ \"0123\"", "r['ZIP'][:1] != '' and r['ZIP'][:1] in '0123'"},
                       {"DELETED()", "deleted"},
                   });
}

// A FoxPro table in code page 850 with a memo field.
TEST(QueryHitCounts, Cp850TableWithMemo) {
    checkHitCounts("infused-dbf/dbase_f5.dbf",
                   {
                       {"SEXE = \"h\"", "r['SEXE'] == 'h'"},
                       {"YEAR(DATN) < 1900 .AND. !EMPTY(DATN)", "r['DATN'] is not None and r['DATN'].year < 1900"},
                       {"\"pinazo\" $ COG1 + COG2", "'pinazo' in r['COG1'].ljust(15) + r['COG2']"},
                       {"NF > 500 .AND. SEXE = \"d\"", "(r['NF'] or 0) > 500 and r['SEXE'] == 'd'"},
                       {"\"\x8A\" $ COMN", "'\u00e8' in r['COMN']"},  // è in code page 850
                       {"LEN(OBSE) > 0", "len(r['OBSE'] or '') > 0"},
                       {"\"a\" $ OBSE", "'a' in (r['OBSE'] or '')"},
                   },
                   "dbase_f5.fpt", "cp850");
}

// Most records of this table are delete-marked: they stay visible to queries.
TEST(QueryHitCounts, DeletedRecordsStayVisible) {
    checkHitCounts("dbffile/PYACFL.DBF",
                   {
                       {"DELETED()", "deleted"},
                       {".NOT. DELETED() .AND. AFWKEN > 0", "not deleted and (r['AFWKEN'] or 0) > 0"},
                       {"AFHRPW > 1.5", "(r['AFHRPW'] or 0) > 1.5"},
                       {"AFCRDA < AFLCDA", "(r['AFCRDA'] or datetime.date.min) < (r['AFLCDA'] or datetime.date.min)"},
                       {"AFLVGP = \"OT\"", "r['AFLVGP'] == 'OT'"},
                   });
}

TEST_F(FilterFixture, QuerySeesPendingChangesAndKeepsReadMode) {
    t->go(5);
    t->putString(1, "X");  // not yet committed: the query commits it first
    ASSERT_TRUE(t->setQuery("NAME = \"X\""));
    EXPECT_EQ(t->queryRecordCount(), 1);
    EXPECT_EQ(t->recno(), 5u);
    EXPECT_FALSE(t->fastRead());
    t->setFastRead(true);  // bulk loop
    t->go(6);
    t->putString(1, "X");
    t->commit();
    ASSERT_TRUE(t->setQuery("NAME = \"X\""));
    EXPECT_TRUE(t->fastRead());
    EXPECT_EQ(walk(), "5 6 | 6 5");
    t->setFastRead(false);
}
