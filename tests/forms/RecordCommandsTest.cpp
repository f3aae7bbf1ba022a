// The record commands: record copy with memos, delete marks of one and of all
// records (also on a query), and the code-page conversion.
#include <gtest/gtest.h>

#include "app/forms/RecordCommands.h"
#include "app/forms/WarnTotal.h"
#include "db/Ansi.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {

// Fixture for the record commands: each test gets a fresh TData on a FakeHost, a scratch folder
// for its table, and a warning hook that records every TWarnTotal text in warnings and answers
// with warnAnswer as it stands when the warning comes, so a test can set it to false to refuse.
struct CommandFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeHost host;
    std::unique_ptr<TData> data;
    QStringList warnings;
    bool warnAnswer = true;

    void SetUp() override {
        resetWert();
        data = std::make_unique<TData>(&host);
        // The lambda captures this, so the hook must not outlive the fixture; TearDown removes it
        // first.
        TWarnTotal::SetHook([this](const QString& text) {
            warnings << text;
            return warnAnswer;
        });
    }
    void TearDown() override {
        TWarnTotal::SetHook({});
        Answers quiet;
        // The table is closed before data is reset, while the Answers object above is still in
        // scope.
        data->CloseTable(false);
        data.reset();
    }
    // Builds A.DBF with a 10-character NAME, a 4-digit NR and a memo NOTIZ, writes NR equal to the
    // record number straight through the engine, then opens the file in TData. Example: open(10)
    // gives NR 1 to 10, so the query "NR > 6" shows records 7, 8, 9 and 10.
    void open(int records) {
        const QString path = dir.filePath(QStringLiteral("A.DBF"));
        makeTable(path, records, {{"NAME", 'C', 10, 0}, {"NR", 'N', 4, 0}, {"NOTIZ", 'M', 10, 0}});
        {
            // The engine handle is closed inside this block before TData opens the same file.
            auto t = engine::Table::open(path.toStdString(), engine::ShareMode::Exclusive,
                                         engine::TableType::Fox);
            for (uint32_t r = 1; r <= uint32_t(records); ++r) {
                t->go(r);
                // putNumber(2, r) sets NR, the second field; each record is committed before go
                // moves on.
                t->putNumber(2, r);
                t->commit();
            }
            t->close();
        }
        Answers quiet;
        data->OpenTable(path);
        ASSERT_TRUE(data->Table1.active());
    }
    // Counts delete marks over all records by loading each one through the engine under Table1.
    // Tests clear the query before calling it. refresh runs after the loop because loadRecord has
    // moved the engine's record under the dataset.
    int marked() {
        engine::Table* e = data->Table1.table();
        int n = 0;
        for (uint32_t r = 1; r <= e->recordCount(); ++r) {
            e->loadRecord(r);
            n += e->deleted();
        }
        data->Table1.refresh();
        return n;
    }
};

} // namespace

// Record 1 gets a memo with a CR LF pair; the copy appended as record 3 must carry that memo
// unchanged, together with NAME "Name1" and NR 1, and RecordCopyMode must be back at 0.
TEST_F(CommandFixture, RecordCopyKeepsMemoTextsAsTheyAre) {
    open(2);
    db::Dataset& t = data->Table1;
    t.first();
    t.edit();
    t.fieldByName(QStringLiteral("NOTIZ")).setAsString(QStringLiteral("Zeile eins\r\nZeile zwei"));
    t.post();
    MenEditRecCopyClick(*data);
    EXPECT_EQ(t.state(), db::DataSetState::Edit); // the copy stays in edit mode
    t.post();
    EXPECT_EQ(t.recordCount(), 3u);
    t.last();
    EXPECT_EQ(t.fieldByName(QStringLiteral("NAME")).asString(), QStringLiteral("Name1"));
    EXPECT_EQ(t.fieldByName(QStringLiteral("NR")).asInteger(), 1);
    EXPECT_EQ(t.fieldByName(QStringLiteral("NOTIZ")).asString(), QStringLiteral("Zeile eins\r\nZeile zwei"));
    EXPECT_EQ(data->RecordCopyMode, 0);
}

// The first click marks record 1 and sets PackPending and SettingsDirty to 1; the second click on
// the same record clears the mark and leaves the position at record 1.
TEST_F(CommandFixture, DeleteMarkTogglesAndAsksForThePackLater) {
    open(2);
    Wert.PackPending = 0;
    MenEditDeleteClick(*data);
    EXPECT_TRUE(data->Table1.isDeleted());
    EXPECT_EQ(Wert.PackPending, 1);
    EXPECT_EQ(Wert.SettingsDirty, 1);
    MenEditDeleteClick(*data);
    EXPECT_FALSE(data->Table1.isDeleted());
    EXPECT_EQ(data->Table1.recNo(), 1u);
}

// Ten records under "NR > 6" leave 4 in view: the hook gets one warning and Answers one
// confirmation, both naming 4, the dataset returns to record 7, and without the query exactly
// those 4 marks are found.
TEST_F(CommandFixture, TotalDeleteMarkOnAQueryTouchesTheRecordsItShows) {
    open(10);
    data->SetQuery(QStringLiteral("NR > 6"));
    Answers answers{MsgAnswer::Yes};
    ASSERT_TRUE(MenEditDeleteAllClick(*data, nullptr));
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Sollen 4 Datensätze gelöscht werden?")});
    EXPECT_EQ(answers.asked,
              QStringList{QStringLiteral("Sollen wirklich 4 Datensätze auf einmal\rbearbeitet werden?")});
    EXPECT_EQ(Wert.PackPending, 1);
    EXPECT_EQ(data->Table1.recNo(), 7u); // back on the first record of the query
    data->SetQuery(QString());
    EXPECT_EQ(marked(), 4);

    // From a marked record the command removes marks.
    data->SetQuery(QStringLiteral("NR > 8"));
    // Under "NR > 8" the two records 9 and 10 are both marked, so the run removes marks:
    // PackPending drops to 0 and 4 - 2 = 2 marks stay, on records 7 and 8.
    answers.queue = {MsgAnswer::Yes};
    ASSERT_TRUE(MenEditDeleteAllClick(*data, nullptr));
    EXPECT_EQ(warnings.last(), QStringLiteral("Sollen bei 2 Datensätze Löschmarkierungen entfernt werden?"));
    EXPECT_EQ(Wert.PackPending, 0);
    data->SetQuery(QString());
    EXPECT_EQ(marked(), 2);
}

// A refused warning returns false before any question is asked; an accepted warning followed by No
// also returns false; neither run marks a record.
TEST_F(CommandFixture, TotalDeleteMarkStopsAtAbbrechenOrNo) {
    open(3);
    warnAnswer = false;
    Answers answers{MsgAnswer::Yes};
    EXPECT_FALSE(MenEditDeleteAllClick(*data, nullptr));
    EXPECT_TRUE(answers.asked.isEmpty());
    warnAnswer = true;
    answers.queue = {MsgAnswer::No};
    EXPECT_FALSE(MenEditDeleteAllClick(*data, nullptr));
    EXPECT_EQ(marked(), 0);
}

// The conversion changes the bytes of character fields on every run and leaves memos as they are.
TEST_F(CommandFixture, ConvertingTwiceConvertsTwice) {
    open(1);
    db::Dataset& t = data->Table1;
    t.edit();
    t.fieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Müller"));
    t.fieldByName(QStringLiteral("NOTIZ")).setAsString(QStringLiteral("Müller"));
    t.post();
    // One Yes for each DOS-to-Windows run; the first run asks exactly one question.
    Answers answers{MsgAnswer::Yes, MsgAnswer::Yes};
    ASSERT_TRUE(MenKonvDOS2WinClick(*data));
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_TRUE(answers.asked[0].startsWith(QStringLiteral("Soll der DOS-Zeichensatz")));
    // 0xFC is "ü" in Windows-1252 and "³" in code page 850.
    const QString once = t.fieldByName(QStringLiteral("NAME")).asString();
    EXPECT_EQ(once, QStringLiteral("M³ller"));
    EXPECT_EQ(t.fieldByName(QStringLiteral("NOTIZ")).asString(), QStringLiteral("Müller")); // memos stay
    ASSERT_TRUE(MenKonvDOS2WinClick(*data));
    // A second run converts the already converted text again instead of recognising it.
    EXPECT_NE(t.fieldByName(QStringLiteral("NAME")).asString(), once);
    EXPECT_FALSE(t.table()->translate());
    // Windows to DOS turns "M³ller" back into the DOS bytes of the first step.
    t.edit();
    t.fieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("M³ller"));
    t.post();
    answers.queue = {MsgAnswer::Yes};
    ASSERT_TRUE(MenKonvWin2DOSClick(*data));
    EXPECT_EQ(t.fieldByName(QStringLiteral("NAME")).asString(), QStringLiteral("Müller"));
    // With No the command returns false.
    answers.queue = {MsgAnswer::No};
    EXPECT_FALSE(MenKonvWin2DOSClick(*data));
}
