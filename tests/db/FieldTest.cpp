// Field options and typed/text access.
#include <gtest/gtest.h>

#include "db/Ansi.h"
#include "db/Dataset.h"
#include "tests/db/TestTable.h"

using namespace tabulon;
using namespace tabulon::db;

// The table has one record, written by TestTable as NAME "Name1", BETRAG 1.5 and ANZ 1; the kinds
// checked first follow from the column types C, N with decimals, N without decimals, D, L and M.
TEST(Field, KindsAndTypedAccess) {
    test::TestTable t(1);
    Dataset ds;
    ds.setTableName(t.path);
    ds.open();
    EXPECT_EQ(ds.fieldByName("NAME").kind(), FieldKind::String);
    EXPECT_EQ(ds.fieldByName("BETRAG").kind(), FieldKind::Float);
    EXPECT_EQ(ds.fieldByName("ANZ").kind(), FieldKind::SmallInt);
    EXPECT_EQ(ds.fieldByName("DATUM").kind(), FieldKind::Date);
    EXPECT_EQ(ds.fieldByName("AKTIV").kind(), FieldKind::Boolean);
    EXPECT_EQ(ds.fieldByName("NOTIZ").kind(), FieldKind::Memo);

    ds.edit();
    // Typed text uses the German decimal comma, so "1234,5" must arrive as 1234.5.
    ds.fieldByName("BETRAG").setAsString("1234,5");
    ds.fieldByName("DATUM").setAsDate(QDate(2024, 2, 29));
    ds.fieldByName("AKTIV").setAsBoolean(true);
    ds.fieldByName("NOTIZ").setAsString("Zeile 1\r\nZeile 2 mit äöü€");
    ds.post();
    // Reads the record back after post, so the checks below see what was stored and not the edit
    // buffer.
    ds.refresh();
    EXPECT_DOUBLE_EQ(ds.fieldByName("BETRAG").asFloat(), 1234.5);
    EXPECT_EQ(ds.fieldByName("ANZ").asInteger(), 1);
    EXPECT_EQ(ds.fieldByName("DATUM").asString(), QString("29.02.2024"));
    EXPECT_EQ(ds.fieldByName("DATUM").asDate(), QDate(2024, 2, 29));
    EXPECT_TRUE(ds.fieldByName("AKTIV").asBoolean());
    EXPECT_EQ(ds.fieldByName("NOTIZ").asString(), QString("Zeile 1\r\nZeile 2 mit äöü€"));

    ds.edit();
    // The setters report bad text as EngineError; 31 February 2024 does not exist, although 29
    // February does.
    EXPECT_THROW(ds.fieldByName("DATUM").setAsString("31.02.2024"), engine::EngineError);
    EXPECT_THROW(ds.fieldByName("BETRAG").setAsString("zwölf"), engine::EngineError);
    // An empty string clears the date to null instead of failing.
    ds.fieldByName("DATUM").setAsString("");
    EXPECT_TRUE(ds.fieldByName("DATUM").isNull());
    ds.cancel();
}

TEST(Field, DisplayFormatsValuesAndLabels) {
    struct Case {
        const char* mask;
        double value;
        const char* text;
    } cases[] = {
        {"", 1.5, "1,5"},
        {"0.00", 1.5, "1,50"},
        {"#,##0.00", 1234567.891, "1.234.567,89"},
        {"0.##", 2.0, "2"},
        {"0.00 \"EUR\"", 3.25, "3,25 EUR"},
        {"0.00;(0.00)", -4.5, "(4,50)"},
        {"0.00;;\"null\"", 0.0, "null"},
        {"0.0", -0.01, "0,0"},
    };
    // A mask is split by ';' into sections for positive, negative and zero values; -0.01 under
    // "0.0" rounds to 0,0 and loses its sign.
    for (const Case& c : cases)
        EXPECT_EQ(formatFloat(c.mask, c.value), QString(c.text)) << c.mask;

    test::TestTable t(1);
    Dataset ds;
    ds.setTableName(t.path);
    ds.open();
    Field& aktiv = ds.fieldByName("AKTIV");
    // The display values give the true text before the false text, and setAsString matches them
    // without regard to case.
    aktiv.setDisplayValues("Ja;Nein");
    ds.edit();
    aktiv.setAsString("nein");
    EXPECT_EQ(aktiv.displayText(), QString("Nein"));
    aktiv.setAsString("JA");
    EXPECT_EQ(aktiv.displayText(), QString("Ja"));
    ds.cancel();

    Field& name = ds.fieldByName("NAME");
    EXPECT_EQ(name.displayLabel(), QString("NAME"));
    name.setDisplayLabel("Kundenname");
    EXPECT_EQ(name.displayLabel(), QString("Kundenname"));
    ds.fieldByName("BETRAG").setDisplayFormat("0.00");
    // The one record's BETRAG is 1.5, which shows under "0.00" as "1,50".
    EXPECT_EQ(ds.fieldByName("BETRAG").displayText(), QString("1,50"));
}

TEST(Ansi, EveryByteSurvivesARoundTrip) {
    std::string all;
    // Byte 0 is left out; bytes 1 to 255 must come back unchanged.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(toAnsiString(fromAnsi(all)), all);
    EXPECT_EQ(fromAnsi(std::string("\x80\xC4\xDF")), QString("€Äß"));
    // Ω has no single-byte form, so it is written as '?'.
    EXPECT_EQ(toAnsiString(QString("Ω")), std::string("?"));
}
