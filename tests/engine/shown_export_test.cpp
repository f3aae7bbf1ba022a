// The worksheet and SQL insert writers that carry values as the program shows
// them: against the files the program wrote for the fixture table, number
// masks rounded as the program always rounded, and the text export.
#include <gtest/gtest.h>

#include "engine/Settings.h"
#include "engine/Table.h"
#include "engine/export/DisplayExport.h"
#include "tests/engine/TestUtil.h"

using namespace tabulon::engine;
namespace fs = std::filesystem;

namespace {

const fs::path kShown = fs::path(TABULON_TEST_FIXTURES) / "shown";

// The fixture table (C, N with and without a mask, F with a mask, D, L, L with
// texts, M, I, Y, T, B; umlauts, quotes, blanks, a deleted record) in a
// scratch folder.
std::unique_ptr<Table> openFixture(const fs::path& dir) {
    for (const char* name : {"KUNDEN.DBF", "KUNDEN.FPT", "KUNDEN.INI"})
        fs::copy_file(kShown / name, dir / name, fs::copy_options::overwrite_existing);
    return Table::open((dir / "KUNDEN.DBF").string(), ShareMode::Exclusive);
}

// The masks and texts of KUNDEN.INI, as the program hands them over.
std::vector<FieldDisplay> fixtureDisplays(const Table& t) {
    std::vector<FieldDisplay> d(size_t(t.fieldCount()));
    d[size_t(t.fieldNumber("BETRAG") - 1)].numberFormat = "#,##0.00 \"EUR\"";
    d[size_t(t.fieldNumber("PREIS") - 1)].numberFormat = "#,##0.00;(0.00)";
    d[size_t(t.fieldNumber("BEZAHLT") - 1)].logicalValues = "Ja;Nein";
    return d;
}

} // namespace

TEST(ShownExport, WritersGiveTheProgramsFiles) {
    const fs::path dir = testutil::scratchDir("shown");
    auto t = openFixture(dir);
    t->go(2);
    EXPECT_EQ(exportWorksheet(*t, (dir / "K.XLS").string()), 4u);
    EXPECT_EQ(testutil::readFile(dir / "K.XLS"), testutil::readFile(kShown / "KUNDEN.XLS"));
    EXPECT_EQ(exportSqlInserts(*t, (dir / "KUNDEN.SQL").string(), insertTableName("KUNDEN"),
                               fixtureDisplays(*t)),
              4u);
    EXPECT_EQ(testutil::readFile(dir / "KUNDEN.SQL"), testutil::readFile(kShown / "KUNDEN.SQL"));
    EXPECT_EQ(t->recno(), 2u);
    EXPECT_FALSE(fs::exists(dir / "K.XLS.new$"));

    // The view: a query leaves out records, the shown texts stay.
    t->setQuery("MENGE > 0");
    EXPECT_EQ(exportSqlInserts(*t, (dir / "Q.SQL").string(), "Q", fixtureDisplays(*t)), 2u);
    const std::string sql = testutil::readFile(dir / "Q.SQL");
    const std::string first = "INSERT INTO Q VALUES ( 'M\xFCller', '1.234,50 EUR'";
    EXPECT_EQ(sql.substr(0, first.size()), first);
    EXPECT_NE(sql.find("'Ja'"), std::string::npos);
}

TEST(ShownExport, WorksheetRefusesMoreRowsThanItAddresses) {
    const fs::path dir = testutil::scratchDir("shown-big");
    auto t = Table::create((dir / "GROSS.DBF").string(), CreateLevel::DBase3, {{"N", 'C', 1, 0}});
    for (uint32_t i = 0; i < kWorksheetMaxRecords + 1; ++i) {
        t->appendBlank();
        t->commit();
    }
    EXPECT_THROW(exportWorksheet(*t, (dir / "G.XLS").string()), EngineError);
    EXPECT_FALSE(fs::exists(dir / "G.XLS"));
}

TEST(ShownExport, TableNamesOfTheStatements) {
    EXPECT_EQ(insertTableName("KUNDEN"), "KUNDEN");
    EXPECT_EQ(insertTableName("_k2"), "_k2");
    EXPECT_EQ(insertTableName("2K"), "\"2K\"");
    EXPECT_EQ(insertTableName("kunden.alt"), "\"kunden.alt\"");
    EXPECT_EQ(insertTableName("x\"; DROP TABLE y"), "\"x\"\"; DROP TABLE y\"");
    EXPECT_EQ(insertTableName(""), "\"\"");
}

TEST(ShownExport, NumberMasksRoundHalfWayAwayFromZero) {
    const struct {
        const char* mask;
        double value;
        const char* text;
    } cases[] = {
        {"", -0.0, "0"},
        {"", 1e-5, "1e-05"},
        {"", 1e20, "1e+20"},
        {"", 1234567890123445.0, "1,23456789012345e+15"}, // printf: ...344
        {"", 9.9999999999999995, "10"},
        {"", 123456789012345.0, "123456789012345"},
        {"0.00", 2.125, "2,13"}, // exactly half-way: printf gives 2,12
        {"0.00", 0.125, "0,13"},
        {"0", 2.5, "3"},
        {"0.00", 2.675, "2,67"}, // just below half-way in binary
        {"#,##0.00 \"\xE2\x82\xAC\"", -1234.5, "-1.234,50 \xE2\x82\xAC"}, // UTF-8 passes through
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatNumberMask(c.mask, c.value), c.text) << c.mask << " " << c.value;
}

TEST(ShownExport, TextFormsOnTheReadAheadPath) {
    // Both text forms, from the record buffer where they can be, against the
    // files the export wrote before it read ahead.
    const fs::path dir = testutil::scratchDir("shown-text");
    auto t = openFixture(dir);
    t->go(3);
    t->copyToText((dir / "K.TXT").string(), TextFileType::Comma);
    EXPECT_EQ(testutil::readFile(dir / "K.TXT"), testutil::readFile(kShown / "KOMMA.TXT"));
    t->copyToText((dir / "B.TXT").string(), TextFileType::Blank);
    EXPECT_EQ(testutil::readFile(dir / "B.TXT"), testutil::readFile(kShown / "LEER.TXT"));
    EXPECT_EQ(t->recno(), 3u);
}

TEST(ShownExport, DamagedNumbersStayInsideTheirQuotes) {
    // Stored bytes of a number field that are no number, from another program:
    // they reach the statement as text with the quote doubled, never as SQL.
    const fs::path dir = testutil::scratchDir("shown-damaged");
    auto t = Table::create((dir / "T.DBF").string(), CreateLevel::DBase3,
                           {{"N", 'N', 8, 2}, {"C", 'C', 4, 0}});
    t->appendBlank();
    std::string raw(t->rawRecord());
    raw.replace(1, 8, "1');DROP");
    raw.replace(9, 4, "a'b ");
    t->putRawRecord(raw);
    t->commit();
    exportSqlInserts(*t, (dir / "T.SQL").string(), "T");
    EXPECT_EQ(testutil::readFile(dir / "T.SQL"),
              "INSERT INTO T VALUES ( '1'');DROP', 'a''b' );\r\n");
}
