// Append of a foreign table and merge of fields from the insert table, on real
// tables through the data module; the merge dialog and the menu commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include "app/append/Append.h"
#include "app/append/AppendCommands.h"
#include "app/append/ZusFueg.h"
#include "app/main/LibraryBinding.h"
#include "app/main/MainForm.h"
#include "controls/xEdit.h"
#include "engine/CodePage.h"
#include "fulltext/FtsApi.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {

using Row = std::vector<std::string>;

// A table with the given fields and rows (engine text forms; "" leaves a field
// blank); rows whose number is in `deleted` carry a delete mark.
QString build(const QString& path, const std::vector<engine::FieldSpec>& fields,
              const std::vector<Row>& rows, const std::vector<int>& deleted = {}) {
    // Every table is created at the FoxPro level. Field numbers in the engine count from 1, hence
    // j + 1.
    auto t = engine::Table::create(QFile::encodeName(path).toStdString(),
                                   engine::CreateLevel::FoxPro, fields);
    int n = 0;
    for (const Row& row : rows) {
        ++n;
        t->appendBlank();
        for (size_t j = 0; j < row.size(); ++j) {
            // An empty string leaves the field blank, and memo fields go through putMemo.
            if (row[j].empty()) continue;
            if (fields[j].type == 'M')
                t->putMemo(int(j) + 1, row[j]);
            else
                t->putString(int(j) + 1, row[j]);
        }
        t->commit();
        // Row numbers in `deleted` count from 1. The delete mark is set after the record's own
        // commit and needs a second commit.
        if (std::find(deleted.begin(), deleted.end(), n) != deleted.end()) {
            t->deleteRecord();
            t->commit();
        }
    }
    t->close();
    return path;
}

// Notes whether the progress window was open when the loops let events run.
struct GaugeHost : FakeHost {
    int gaugeSeen = 0;
    // Counts the event loops that ran while the progress window was open.
    void ProcessEvents() override { gaugeSeen += zeb::GaugeOpen() ? 1 : 0; }
};

bool toolsBuilt() {
    // The progress window only exists when the tools library has been built, so gauge counts are
    // checked only then.
    return QFileInfo::exists(QStringLiteral(TABULON_BIN_DIR "/libZebtools.so"));
}

struct AppendFixture : ::testing::Test {
    QTemporaryDir dir;
    GaugeHost host;
    std::unique_ptr<TData> data;
    void SetUp() override {
        resetWert();
        // The data module reports to GaugeHost, so its event loops are counted.
        data = std::make_unique<TData>(&host);
    }
    void TearDown() override {
        Answers quiet;
        // The chooser hook is cleared so that a lambda capturing this test's locals cannot reach
        // the next test.
        SetTableFileChooser({});
        if (data) data->CloseTable(false);
        data.reset();
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void open(const QString& p) {
        data->OpenTable(p);
        ASSERT_TRUE(data->Table1.active());
    }
    QString text(int recno, const char* field) {
        // Reading a value moves the cursor to that record. `column` walks every record from 1 to
        // recordCount.
        data->Table1.goTo(uint32_t(recno));
        return data->Table1.fieldByName(QString::fromLatin1(field)).asString();
    }
    QStringList column(const char* field) {
        QStringList out;
        for (uint32_t r = 1; r <= data->Table1.recordCount(); ++r)
            out << text(int(r), field);
        return out;
    }
};

const std::vector<engine::FieldSpec> kMain = {{"NAME", 'C', 8, 0},  {"BETRAG", 'N', 8, 2},
                                              {"AKTIV", 'L', 1, 0}, {"NOTIZ", 'M', 10, 0},
                                              {"DATUM", 'D', 8, 0}, {"PLZ", 'N', 5, 0}};

} // namespace

TEST_F(AppendFixture, FieldsMatchByNameWhateverTheirTypesWidthsAndOrder) {
    build(path("KUNDEN.DBF"), kMain, {{"Meier", "3.00", "T", "alt", "01.02.2024", "12345"}});
    // Other field order, other widths and types, a field without partner, a
    // deleted record and a memo with line breaks.
    build(path("FREMD.DBF"),
          {{"PLZ", 'N', 8, 0},
           {"NOTIZ", 'M', 10, 0},
           {"AKTIV", 'C', 1, 0},
           {"NAME", 'C', 20, 0},
           {"BETRAG", 'C', 10, 0},
           {"DATUM", 'D', 8, 0},
           {"EXTRA", 'C', 5, 0}},
          {{"1234567", "Zeile 1\r\nZeile 2", "J", "Zimmermann-Lang", "12.50", "24.12.2025", "x"},
           {"50667", "", "F", "Adler", "abc", "", ""},
           {"", std::string(700, 'm'), "", "Berg", "-7", "", ""}},
          {2});
    // An index tag on NAME is created and made the active order, so the append has to keep this
    // index up to date.
    open(path("KUNDEN.DBF"));
    data->Table1.table()->createTag("", "NAME", "NAME", {});
    data->SetIndex("NAME");
    {
        Answers report; // no question; one report of the values not taken whole
        // The third argument is the source table's kind. The test of every source kind below takes
        // it from DetectTableKind. All 3 source records are appended, including the deleted one.
        EXPECT_EQ(AppendTable(*data, path("FREMD.DBF"), 2), 3u);
        ASSERT_EQ(report.asked.size(), 1) << report.asked.join('|').toStdString();
        EXPECT_EQ(report.asked[0],
                  QString("3 Werte konnten nicht oder nur gekürzt übernommen werden:\r"
                          "Datensatz 1, Feld NAME: Zimmermann-Lang\r"
                          "Datensatz 1, Feld PLZ: 1234567\r"
                          "Datensatz 2, Feld BETRAG: abc"));
    }
    EXPECT_EQ(data->Table1.recordCount(), 4u);
    EXPECT_EQ(data->Table1.indexName(), QString("NAME")); // order kept
    // "Zimmermann-Lang" (15 characters) is cut to the 8 of NAME, so it is reported. 1234567 has 7
    // digits and does not fit N 5, so it is left empty and reported. "abc" is refused by the
    // number field. "-7" arrives as "-7.00", "J" as T, and a blank logical value as F.
    EXPECT_EQ(column("NAME"), QStringList({"Meier", "Zimmerma", "Adler", "Berg"}));
    EXPECT_EQ(column("BETRAG"), QStringList({"3.00", "12.50", "", "-7.00"})); // "abc" refused
    EXPECT_EQ(column("AKTIV"), QStringList({"T", "T", "F", "F"}));            // blank text: false
    EXPECT_EQ(column("NOTIZ"), QStringList({"alt", "Zeile 1\r\nZeile 2", "", QString(700, 'm')}));
    EXPECT_EQ(column("DATUM"), QStringList({"01.02.2024", "24.12.2025", "", ""}));
    EXPECT_EQ(column("PLZ"), QStringList({"12345", "", "50667", ""})); // too wide: empty
    // The delete mark of the source's record 2 is not carried over.
    for (uint32_t r = 2; r <= 4; ++r) {
        data->Table1.goTo(r);
        EXPECT_FALSE(data->Table1.isDeleted()) << r;
    }
    // The index knows the new records.
    EXPECT_TRUE(data->Table1.seek("Adler"));
    EXPECT_EQ(data->Table1.recNo(), 3u);
    EXPECT_TRUE(data->Table1.table()->checkIndexes().empty());
    ASSERT_GT(data->Fts1, 0); // the full-text index took the new records too
    EXPECT_EQ(fulltext::FtsNumRecs(data->Fts1), 4);
    // The permission a user grants for appending at the end is cleared by the bulk append.
    EXPECT_EQ(Wert.AppendPermission, 0); // the question comes again for the user's records
}

// A cp850 table appended into a Windows-1252 one: text and memos arrive in the
// target's code page; values it cannot take are counted and the first few named.
TEST_F(AppendFixture, TextIsConvertedBetweenCodePagesAndLossesAreReported) {
    const std::vector<engine::FieldSpec> fields = {
        {"NAME", 'C', 8, 0}, {"BETRAG", 'C', 14, 0}, {"NOTIZ", 'M', 10, 0}, {"PLZ", 'C', 5, 0}};
    // Like build, but the last create argument is a mark that differs between the two tables, so
    // the append has to convert their text.
    auto make = [&](const char* name, uint8_t mark, const std::vector<engine::FieldSpec>& f,
                    const std::vector<Row>& rows) {
        auto t = engine::Table::create(QFile::encodeName(path(name)).toStdString(),
                                       engine::CreateLevel::FoxPro, f, mark);
        for (const Row& row : rows) {
            t->appendBlank();
            for (size_t j = 0; j < row.size(); ++j)
                if (!row[j].empty()) {
                    if (f[j].type == 'M')
                        t->putMemo(int(j) + 1, row[j]);
                    else
                        t->putString(int(j) + 1, row[j]);
                }
            t->commit();
        }
        t->close();
    };
    // These strings are converted into the source's code page before they are written, so the
    // source holds the bytes of that code page.
    const std::string weiss = engine::convertCodePage("Wei\xDF", "CP1252", "CP850");
    const std::string oeztuerk = engine::convertCodePage("\xD6zt\xFCrk", "CP1252", "CP850");
    const std::string memo =
        engine::convertCodePage("Gr\xFC\xDF\x65\r\nStra\xDF\x65", "CP1252", "CP850");
    make("OEM.DBF", 0x02, fields,
         {{weiss, "12.50", memo, "50667"},
          {oeztuerk, "99999999.999", "", "1"},
          {"Kurz", "ABC", "", "12345"},
          {"\x84\x94\x81", "", "", "99999"}});
    make("KUNDEN.DBF", 0x03,
         {{"NAME", 'C', 5, 0}, {"BETRAG", 'N', 8, 2}, {"NOTIZ", 'M', 10, 0}, {"PLZ", 'C', 4, 0}},
         {});
    open(path("KUNDEN.DBF"));
    Answers report;
    EXPECT_EQ(AppendTable(*data, path("OEM.DBF"), 2), 4u);
    // The trace through the six losses runs like this. "Öztürk" is cut to the 5 characters of
    // NAME. "99999999.999" is too wide for N 8,2 and "ABC" is no number, so both give blank.
    // "50667", "12345" and "99999" are cut to the 4 characters of PLZ.
    EXPECT_EQ(column("NAME"), QStringList({"Weiß", "Öztür", "Kurz", "äöü"}));
    EXPECT_EQ(column("BETRAG"), QStringList({"12.50", "", "", ""}));
    EXPECT_EQ(text(1, "NOTIZ"), QString("Grüße\r\nStraße"));
    EXPECT_EQ(column("PLZ"), QStringList({"5066", "1", "1234", "9999"}));
    data->Table1.goTo(1);
    // The stored bytes are in the target's code page, padded with a space to the width of 5.
    EXPECT_EQ(data->Table1.fieldByName("NAME").asBytes(), std::string("Wei\xDF "));
    ASSERT_EQ(report.asked.size(), 1);
    // There are six losses. The first five are named and the rest stand as "…".
    EXPECT_EQ(report.asked[0].toStdString(),
              std::string("6 Werte konnten nicht oder nur gekürzt übernommen werden:\r"
                          "Datensatz 1, Feld PLZ: 50667\r"
                          "Datensatz 2, Feld NAME: Öztürk\r"
                          "Datensatz 2, Feld BETRAG: 99999999.999\r"
                          "Datensatz 3, Feld BETRAG: ABC\r"
                          "Datensatz 3, Feld PLZ: 12345\r"
                          "…"));
}

TEST_F(AppendFixture, NoCommonFieldsEmptySourceAndFilterKept) {
    build(path("KUNDEN.DBF"), kMain, {{"Meier", "3.00"}, {"Adler", "9.00"}});
    build(path("ANDERS.DBF"), {{"X", 'C', 4, 0}}, {{"a"}, {"b"}, {"c"}});
    build(path("LEER.DBF"), kMain, {});
    open(path("KUNDEN.DBF"));
    // While a filter is set, Table1.table() is used to count every record, not only the visible
    // ones.
    data->SetQuery("BETRAG > 5");
    Answers none;
    host.gaugeSeen = 0;
    // An empty source appends nothing. The progress window is still opened once and closed again.
    EXPECT_EQ(AppendTable(*data, path("LEER.DBF"), 2), 0u);
    EXPECT_EQ(data->Table1.table()->recordCount(), 2u);
    if (toolsBuilt()) {
        EXPECT_EQ(host.gaugeSeen, 1); // opened and closed again
    }
    EXPECT_FALSE(zeb::GaugeOpen());
    // A source with no common field still appends its 3 records, all blank. The filter stays set,
    // and no message is shown.
    EXPECT_EQ(AppendTable(*data, path("ANDERS.DBF"), 2), 3u);
    EXPECT_EQ(data->Table1.table()->recordCount(), 5u);
    EXPECT_EQ(data->Table1.query(), QString("BETRAG > 5"));
    EXPECT_EQ(Wert.FilterExpression, QString("BETRAG > 5"));
    EXPECT_TRUE(none.asked.isEmpty());
    data->SetQuery(QString());
    // With the filter removed, the three blank records follow Meier and Adler.
    EXPECT_EQ(column("NAME"), QStringList({"Meier", "Adler", "", "", ""}));
}

TEST_F(AppendFixture, FailedRecordIsLeftBlankAndMarkedWithAGermanMessage) {
    build(path("KUNDEN.DBF"), kMain, {{"Meier"}});
    build(path("FREMD.DBF"), {{"NAME", 'C', 8, 0}, {"PLZ", 'N', 5, 0}},
          {{"Adler", "1"}, {"", "2"}, {"Berg", "3"}});
    open(path("KUNDEN.DBF"));
    // A required NAME makes the source's record 2, whose name is blank, fail. The run stops there,
    // so "Berg" is never appended.
    data->Table1.fieldByName("NAME").setRequired(true);
    Answers answers;
    EXPECT_EQ(AppendTable(*data, path("FREMD.DBF"), 2), 1u);
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_TRUE(answers.asked[0].startsWith("Fehler beim Anfügen von Datensatz 2 aus"))
        << answers.asked[0].toStdString();
    // The message names the failing record and the 1 record appended before it.
    EXPECT_TRUE(answers.asked[0].contains("1 Datensätze wurden angefügt."))
        << answers.asked[0].toStdString();
    // The target ends with 3 records. The failed record is left blank (no PLZ), marked deleted and
    // no longer in editing, and PackPending is set.
    ASSERT_EQ(data->Table1.table()->recordCount(), 3u);
    EXPECT_EQ(text(3, "PLZ"), QString()); // not half-written
    EXPECT_TRUE(data->Table1.isDeleted());
    EXPECT_EQ(text(2, "PLZ"), QString("1"));
    EXPECT_FALSE(data->Table1.editing());
    EXPECT_EQ(Wert.PackPending, 1);
}

TEST_F(AppendFixture, SourcesOfEveryKindAppendWithTheirMemos) {
    build(path("KUNDEN.DBF"), kMain, {});
    const std::vector<engine::FieldSpec> fields = {{"NAME", 'C', 8, 0}, {"NOTIZ", 'M', 10, 0}};
    const std::pair<engine::CreateLevel, const char*> levels[] = {
        {engine::CreateLevel::DBase3, "D3.DBF"},
        {engine::CreateLevel::DBase4, "D4.DBF"},
        {engine::CreateLevel::Six, "SIX.DBF"},
        {engine::CreateLevel::DBase7, "D7.DBF"}};
    // One record with a memo is written at each creation level.
    for (const auto& [level, name] : levels) {
        auto t = engine::Table::create(QFile::encodeName(path(name)).toStdString(), level, fields);
        t->appendBlank();
        t->putString(1, name);
        t->putMemo(2, std::string("Memo von ") + name);
        t->commit();
        t->close();
    }
    open(path("KUNDEN.DBF"));
    Answers none;
    for (const auto& [level, name] : levels) {
        // DetectTableKind gives the kind for each source file, and each file appends its one
        // record with its memo and no message.
        const int kind = TData::DetectTableKind(path(name)).kind;
        EXPECT_EQ(AppendTable(*data, path(name), kind), 1u) << name;
    }
    EXPECT_TRUE(none.asked.isEmpty()) << none.asked.join('|').toStdString();
    EXPECT_EQ(column("NOTIZ"), QStringList({"Memo von D3.DBF", "Memo von D4.DBF",
                                            "Memo von SIX.DBF", "Memo von D7.DBF"}));
}

TEST_F(AppendFixture, AnUnreadableSourceTravelsAsTheEnginesError) {
    build(path("KUNDEN.DBF"), kMain, {{"Meier"}});
    // A file that cannot be read as a table makes the engine's error reach the caller. No record
    // is added, and the controls are enabled again.
    writeFile(path("KAPUTT.DBF"), QByteArray("\x30garbage", 8));
    open(path("KUNDEN.DBF"));
    EXPECT_THROW(AppendTable(*data, path("KAPUTT.DBF"), 2), engine::EngineError);
    EXPECT_EQ(data->Table1.table()->recordCount(), 1u);
    EXPECT_FALSE(data->Table1.controlsDisabled()); // bulk mode left
}

// ---------------------------------------------------------------- merge

namespace {
// The keys and the expected WERT column, count and skipped numbers of each merge case. The main
// rows get WERT "alt", and each insert row gets NEU "v" plus its number.
struct MergeCase {
    const char* name;
    std::vector<std::string> mainKeys, insertKeys;
    bool byContent;
    QStringList expected; // WERT of the main table afterwards
    uint32_t count, skipped;
};
} // namespace

TEST_F(AppendFixture, MergePairsByRecordNumberOrByEqualCompareFields) {
    // By number, record n takes insert record n, and the run ends with the shorter table. By
    // content, both tables are walked in step. In the gap case, A=A gives v1, B≠X is skipped and
    // keeps "alt", and C and D match, so the count is 4 with 1 skipped and E is never reached. The
    // letter-case case shows that "b" and "B" do not match.
    const std::vector<MergeCase> cases = {
        {"by number, insert shorter",
         {"A", "B", "C", "D", "E"},
         {"x", "y", "z"},
         false,
         {"v1", "v2", "v3", "alt", "alt"},
         3,
         0},
        {"by number, main shorter", {"A", "B"}, {"x", "y", "z"}, false, {"v1", "v2"}, 2, 0},
        // Parallel walk: a record missing on either side shifts nothing back into step.
        {"by content, gaps on both sides",
         {"A", "B", "C", "D"},
         {"A", "X", "C", "D", "E"},
         true,
         {"v1", "alt", "v3", "v4"},
         4,
         1},
        {"by content, letter case differs",
         {"A", "b", "C"},
         {"A", "B", "C"},
         true,
         {"v1", "alt", "v3"},
         3,
         1},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> mainRows, insertRows;
        for (const auto& k : c.mainKeys)
            mainRows.push_back({k, "alt"});
        int i = 0;
        for (const auto& k : c.insertKeys)
            insertRows.push_back({"v" + std::to_string(++i), k});
        build(path("HAUPT.DBF"), {{"KEY", 'C', 4, 0}, {"WERT", 'C', 6, 0}}, mainRows);
        build(path("EINF.DBF"), {{"NEU", 'C', 6, 0}, {"KEY", 'C', 4, 0}}, insertRows);
        open(path("HAUPT.DBF"));
        data->Table3.setTableName(path("EINF.DBF"));
        data->Table3.open();
        // The filter is set only to show that the merge clears it and covers every record.
        data->SetQuery("KEY = \"A\""); // the merge works on the whole table
        MergeSettings s;
        // The settings are field positions. NEU (insert 0) goes into WERT (main 1), and KEY
        // (insert 1) is compared with KEY (main 0).
        s.source = 0;
        s.target = 1;
        s.byContent = c.byContent;
        s.compareInsert = 1;
        s.compareMain = 0;
        Answers answers;
        // The merge clears the running flag when it ends.
        bool running = true;
        const MergeResult r = MergeTables(*data, s, &running);
        EXPECT_FALSE(running);
        EXPECT_TRUE(r.ran);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.skipped, c.skipped);
        EXPECT_EQ(data->Table1.query(), QString());
        EXPECT_EQ(column("WERT"), c.expected);
        // Any skip gives one message, "<skipped> Datensätze von <count> wurden übergangen!", and a
        // run without skips gives no message.
        if (c.skipped)
            EXPECT_EQ(answers.asked, QStringList(QString::number(c.skipped) + " Datensätze von " +
                                                 QString::number(c.count) + " wurden übergangen!"));
        else
            EXPECT_TRUE(answers.asked.isEmpty());
        data->CloseTable(false);
    }
}

TEST_F(AppendFixture, MergeTwoFieldsMissingChoicesAndRefusedValues) {
    build(path("HAUPT.DBF"), {{"A", 'C', 4, 0}, {"B", 'N', 4, 0}, {"M", 'M', 10, 0}},
          {{"a1", "1", "m1"}, {"a2", "2", "m2"}});
    build(path("EINF.DBF"), {{"X", 'C', 4, 0}, {"Y", 'C', 6, 0}, {"Z", 'M', 10, 0}},
          {{"x1", "10", "lang\r\ntext"}, {"x2", "zwei", "z2"}});
    open(path("HAUPT.DBF"));
    data->Table3.setTableName(path("EINF.DBF"));
    data->Table3.open();

    {
        Answers answers;
        MergeSettings s;
        // Settings left at their defaults count as not chosen. A missing source field gives one
        // message, and a content merge without the insert's compare field gives another. Neither
        // run changes anything.
        s.target = 0;
        EXPECT_FALSE(MergeTables(*data, s).ran);
        s = {};
        s.source = 0;
        s.target = 0;
        s.byContent = true;
        s.compareMain = 0;
        EXPECT_FALSE(MergeTables(*data, s).ran);
        EXPECT_EQ(answers.asked, QStringList({"Datenbankfeld nicht angewählt!",
                                              "Vergleichsfeld nicht angewählt!"}));
        EXPECT_EQ(column("A"), QStringList({"a1", "a2"}));
    }
    {
        // Second pair only partly chosen: the first pair alone.
        Answers answers;
        MergeSettings s;
        // With only source2 set, the second pair is incomplete and is ignored. The memo reaches
        // the memo field with its line break.
        s.source = 2; // memo into memo
        s.target = 2;
        s.source2 = 0;
        EXPECT_TRUE(MergeTables(*data, s).ran);
        EXPECT_EQ(column("M"), QStringList({"lang\r\ntext", "z2"}));
        EXPECT_EQ(column("A"), QStringList({"a1", "a2"}));
    }
    {
        // Both pairs; "zwei" does not fit the number field: the run ends there and
        // record 2 keeps both of its old values.
        Answers answers;
        MergeSettings s;
        s.source = 0;
        s.target = 0;
        s.source2 = 1;
        s.target2 = 1;
        // Record 1 takes "x1" and 10. "zwei" is refused by the number field B, which ends the run
        // with 1 record transferred. Record 2 keeps both "a2" and 2 because its edit is never
        // posted.
        const MergeResult r = MergeTables(*data, s);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.transferred, 1u);
        EXPECT_EQ(column("A"), QStringList({"x1", "a2"}));
        EXPECT_EQ(column("B"), QStringList({"10", "2"}));
        ASSERT_EQ(answers.asked.size(), 1);
        EXPECT_TRUE(answers.asked[0].startsWith("Fehler beim Einfügen in Datensatz 2"))
            << answers.asked[0].toStdString();
        EXPECT_FALSE(data->Table1.editing());
    }
}

// ---------------------------------------------------------------- dialog and commands

TEST_F(AppendFixture, DialogChoosesTheInsertTableAndRunsTheMerge) {
    build(path("HAUPT.DBF"), {{"KEY", 'C', 4, 0}, {"WERT", 'C', 6, 0}, {"W2", 'C', 6, 0}},
          {{"A", "alt", "alt"}, {"B", "alt", "alt"}});
    build(path("EINF.DBF"), {{"NEU", 'C', 6, 0}, {"N2", 'C', 6, 0}}, {{"n1", "m1"}, {"n2", "m2"}});
    open(path("HAUPT.DBF"));
    TFrmZusFueg dlg(*data);
    // Before an insert table is chosen, Execute is off and the target list holds the 3 main fields
    // with none chosen.
    dlg.Prepare();
    EXPECT_FALSE(dlg.BtAusfuehren->isEnabled());
    EXPECT_EQ(dlg.ComboBox2->count(), 3);
    EXPECT_EQ(dlg.ComboBox2->currentIndex(), -1);
    EXPECT_TRUE(dlg.RadioButton1->isChecked());

    // A chooser that returns an empty path cancels, and nothing changes.
    SetTableFileChooser([](const QString&, const QString&) { return QString(); });
    dlg.BtDatenbankClick(); // cancelled: nothing changes
    EXPECT_FALSE(dlg.BtAusfuehren->isEnabled());
    QString askedTitle;
    SetTableFileChooser([&](const QString& title, const QString&) {
        askedTitle = title;
        return path("EINF.DBF");
    });
    dlg.BtDatenbankClick();
    EXPECT_EQ(askedTitle, QString("Datenbank öffnen"));
    EXPECT_TRUE(dlg.BtAusfuehren->isEnabled());
    // The insert table's field names are kept in FieldNames3 and fill the 2-entry source list.
    EXPECT_EQ(data->FieldNames3, QString("NEU,N2"));
    EXPECT_EQ(dlg.ComboBox1->count(), 2);

    // The second pair opens only with both lists of the first pair chosen.
    EXPECT_FALSE(dlg.ComboBox5->isEnabled());
    dlg.ComboBox1->setCurrentIndex(0);
    EXPECT_FALSE(dlg.ComboBox6->isEnabled());
    dlg.ComboBox2->setCurrentIndex(1);
    ASSERT_TRUE(dlg.ComboBox5->isEnabled());
    EXPECT_EQ(dlg.ComboBox6->count(), 3);
    // The second pair, N2 into W2, runs together with the first pair, NEU into WERT.
    dlg.ComboBox5->setCurrentIndex(1);
    dlg.ComboBox6->setCurrentIndex(2);
    {
        Answers none;
        dlg.BtAusfuehrenClick();
        EXPECT_TRUE(none.asked.isEmpty());
    }
    EXPECT_EQ(column("WERT"), QStringList({"n1", "n2"}));
    EXPECT_EQ(column("W2"), QStringList({"m1", "m2"}));

    // When the first pair is no longer complete, the second source list is turned off and emptied.
    dlg.ComboBox1->setCurrentIndex(-1); // first pair no longer complete: second list emptied
    EXPECT_FALSE(dlg.ComboBox5->isEnabled());
    EXPECT_EQ(dlg.ComboBox5->count(), 0);

    dlg.show();
    // Cancel closes the insert table and hides the dialog.
    dlg.BtAbbrechenClick();
    EXPECT_FALSE(data->Table3.active());
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(AppendFixture, MenuCommandsAskChooseAndAppend) {
    Answers quiet;
    // The main form builds its own data module, so the fixture's module is dropped.
    data.reset();
    TMainForm main;
    main.CreateData();
    RegisterAppendCommands(main);
    build(path("KUNDEN.DBF"), kMain, {{"Meier"}});
    build(path("FREMD.DBF"), {{"NAME", 'C', 8, 0}}, {{"Adler"}, {"Berg"}});
    main.Data()->OpenTable(path("KUNDEN.DBF"));
    ASSERT_TRUE(main.Data()->Table1.active());
    QString folder;
    SetTableFileChooser([&](const QString&, const QString& f) {
        folder = f;
        return path("FREMD.DBF");
    });
    {
        // Answering No to the question appends nothing.
        Answers no({MsgAnswer::No});
        main.Item("MenFileAppend")->trigger();
        EXPECT_EQ(
            no.asked,
            QStringList("Soll eine fremde Datenbank an die vorhandene Datenbank angefügt werden?"));
        EXPECT_EQ(main.Data()->Table1.recordCount(), 1u);
    }
    {
        // After a Yes, the chooser starts in the open table's folder, and the 2 foreign records
        // are appended.
        Answers yes({MsgAnswer::Yes});
        main.Item("MenFileAppend")->trigger();
        EXPECT_EQ(main.Data()->Table1.recordCount(), 3u);
        EXPECT_EQ(folder, dir.path());
    }
    main.Item("MenFileFieldAppend")->trigger();
    auto* dlg = main.findChild<TFrmZusFueg*>("FrmZusFueg");
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), QString("Daten zusammenfügen"));
    // Triggering the command a second time shows the same dialog again instead of creating a
    // second one.
    main.Item("MenFileFieldAppend")->trigger(); // the same dialog again
    EXPECT_EQ(main.findChildren<TFrmZusFueg*>().size(), 1);
    main.Data()->CloseTable(false);
}
