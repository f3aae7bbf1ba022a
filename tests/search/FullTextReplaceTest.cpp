// Full-text search window and search and replace, on tables opened through the
// data module (which builds and keeps their full-text index).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/data/Data.h"
#include "app/search/FullTextSearch.h"
#include "app/search/QueryCore.h"
#include "app/search/Replace.h"
#include "controls/xEdit.h"
#include "engine/Table.h"
#include "fulltext/FtsApi.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {

// The engine takes std::string paths; QFile::encodeName gives the file name in the local 8-bit
// form.
std::string local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// NAME C20 (tag NAME), ORT C15, NOTIZ M; record i named "Kunde i".
QString makeNotes(const QString& path, int records,
                  const std::vector<std::pair<int, std::string>>& notes = {},
                  const std::vector<std::pair<int, std::string>>& places = {}) {
    // Every record starts with ORT "Berlin" and no memo. Each (record, text) pair in places or
    // notes then overwrites ORT or NOTIZ of that record, and a later pair for the same record
    // wins.
    auto t =
        engine::Table::create(local(path), engine::CreateLevel::FoxPro,
                              {{"NAME", 'C', 20, 0}, {"ORT", 'C', 15, 0}, {"NOTIZ", 'M', 10, 0}});
    for (int i = 1; i <= records; ++i) {
        t->appendBlank();
        t->putString(1, "Kunde " + std::to_string(i));
        t->putString(2, "Berlin");
        for (const auto& [r, text] : places)
            if (r == i) t->putString(2, text);
        for (const auto& [r, text] : notes)
            if (r == i) t->putMemo(3, text);
        t->commit();
    }
    // The NAME tag is the order that the replace test sets with SetIndex("NAME").
    t->createTag("", "NAME", "NAME", {});
    t->close();
    return path;
}

class FtsTest : public ::testing::Test {
protected:
    // resetWert runs here and again in TearDown, so each test starts from the reset Wert and
    // leaves it reset.
    void SetUp() override {
        resetWert();
        ASSERT_TRUE(dir.isValid());
        main.setGeometry(100, 50, 800, 600);
        printList = new QAction(&main);
        printList->setObjectName(QStringLiteral("MenFilePrintListe"));
        // BtFTSListClick is expected to reach this action. The lambda counts its triggers and
        // keeps how many records the filtered table held at that moment.
        QObject::connect(printList, &QAction::triggered, [this] {
            ++listed;
            visibleWhileListed = data.Table1.recordCount();
        });
    }
    void TearDown() override {
        // Search and replace windows still open are closed before the table is closed, and Wert is
        // then reset again.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFormFTS*>(w) || qobject_cast<TFrmRepl*>(w)) w->close();
        data.CloseTable(false);
        resetWert();
    }
    void open(const QString& path) {
        // Fts1 above zero means the data module opened a full-text handle along with the table,
        // which every search here needs.
        data.OpenTable(path);
        ASSERT_TRUE(data.Table1.active());
        ASSERT_GT(data.Fts1, 0);
    }
    // Record numbers the table shows from its first record on.
    std::vector<uint32_t> visible() {
        // Walks from the first record to eof, so under a filter only the records passing it are
        // listed. It leaves the cursor at eof.
        std::vector<uint32_t> out;
        for (data.Table1.first(); !data.Table1.eof(); data.Table1.next())
            out.push_back(data.Table1.recNo());
        return out;
    }

    QTemporaryDir dir;
    // Messages shown during a test end up in answers.asked, and answers.queue supplies their
    // replies, as the checks below rely on.
    Answers answers;
    FakeHost host;
    // data is built with host's address, so host is declared before it: host is constructed first
    // and destroyed last.
    TData data{&host};
    QWidget main;
    QAction* printList = nullptr;
    int listed = 0;
    uint32_t visibleWhileListed = 0;
};

// ---------------------------------------------------------------- full-text search

TEST_F(FtsTest, TwoWordsStepThroughTheRecordsHoldingBoth) {
    // Records 5, 12 and 51 hold both words in some case or form. Records 30 and 44 hold only one
    // of them, so they are never hits.
    open(makeNotes(dir.filePath("N.DBF"), 60,
                   {{5, "Rechnung offen"},
                    {12, "offene Rechnung bezahlt"},
                    {30, "Rechnung"},
                    {44, "offen"},
                    {51, "RECHNUNG ist noch OFFEN"}}));
    data.Table1.goTo(20);
    // The search starts with record 20 current, yet the first hit is record 5: hits are expected
    // in record order from the start of the table.
    TFormFTS& w = MenSeekFullClick(data, &main);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tabulon - Volltextsuche"));
    w.edSearch->setText(QStringLiteral("offen rechnung"));
    w.FindText();
    EXPECT_EQ(data.Table1.recNo(), 5u);
    // After a hit the Ok button is hidden and Next becomes the way forward.
    EXPECT_FALSE(w.BtFTSOk->isVisible());
    EXPECT_TRUE(w.BtFTSNext->isEnabled());
    w.BtFTSNextClick();
    EXPECT_EQ(data.Table1.recNo(), 12u);
    w.BtFTSNextClick();
    EXPECT_EQ(data.Table1.recNo(), 51u);
    EXPECT_TRUE(answers.asked.isEmpty());
    // Next past the last hit shows the message, keeps record 51 and disables Next. FoundList holds
    // the hits in the order they were found.
    w.BtFTSNextClick();
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("Keine weiteren Treffer gefunden!")});
    EXPECT_EQ(data.Table1.recNo(), 51u);
    EXPECT_FALSE(w.BtFTSNext->isEnabled());
    EXPECT_EQ(w.FoundList, (QList<uint32_t>{5, 12, 51}));
    // Prev steps back through FoundList and is disabled at its first entry.
    w.BtFTSPrevClick();
    EXPECT_EQ(data.Table1.recNo(), 12u);
    w.BtFTSPrevClick();
    EXPECT_EQ(data.Table1.recNo(), 5u);
    EXPECT_FALSE(w.BtFTSPrev->isEnabled());
    // "Abbrechen" after a hit leaves the table where it is.
    w.BtFTSCancelClick();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(data.Table1.recNo(), 5u);
}

TEST_F(FtsTest, NoMatchReturnsToTheStartRecord) {
    open(makeNotes(dir.filePath("N.DBF"), 30, {{3, "Mahnung"}}));
    data.Table1.goTo(17);
    TFormFTS& w = MenSeekFullClick(data, &main);
    w.edSearch->setText(QStringLiteral("Gutschrift"));
    // No record holds "Gutschrift": the message is shown, the cursor returns to 17, and Ok shows
    // again for a new attempt.
    w.FindText();
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("Gesuchter Text nicht gefunden!")});
    EXPECT_EQ(data.Table1.recNo(), 17u);
    EXPECT_TRUE(w.BtFTSOk->isVisible());
    // Moving the cursor by hand to 9 does not change the start record, so Cancel still goes back
    // to 17.
    data.Table1.goTo(9);
    w.BtFTSCancelClick();
    EXPECT_EQ(data.Table1.recNo(), 17u);
}

TEST_F(FtsTest, EditedAndDeletedRecordsAreFoundByTheirCurrentText) {
    open(makeNotes(dir.filePath("N.DBF"), 20, {{4, "alter Text"}}));
    data.Table1.goTo(4);
    // The post replaces the memo text, and the search must follow the new text: "alter" now finds
    // nothing, while "neuer" lands on record 4.
    data.Table1.edit();
    data.Table1.fieldByName(QStringLiteral("NOTIZ")).setAsString(QStringLiteral("neuer Inhalt"));
    data.Table1.post();
    data.Table1.goTo(1);
    TFormFTS& w = MenSeekFullClick(data, &main);
    w.edSearch->setText(QStringLiteral("alter"));
    w.FindText();
    // value(0) gives an empty string when no message was shown, so a missing message fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(answers.asked.value(0), QStringLiteral("Gesuchter Text nicht gefunden!"));
    w.edSearch->setText(QStringLiteral("neuer"));
    w.FindText();
    EXPECT_EQ(data.Table1.recNo(), 4u);
}

TEST_F(FtsTest, FilterShowsAllMatchesUntilItIsSwitchedOff) {
    open(makeNotes(dir.filePath("N.DBF"), 40,
                   {{2, "Messe Köln"}, {9, "messe"}, {33, "Hannover Messe"}}));
    data.Table1.goTo(20);
    TFormFTS& w = MenSeekFullClick(data, &main);
    // Ticking the filter box shows the filter row before any search.
    w.cbFilter->setChecked(true);
    EXPECT_TRUE(w.FilterRow->isVisible());
    w.edSearch->setText(QStringLiteral("Messe"));
    // Three memos hold "Messe" in different cases, so the filter shows records 2, 9 and 33. Label2
    // shows the count, and both status panel 2 and Wert.FilterExpression carry the search text.
    w.BtFTSFilterOnClick();
    EXPECT_EQ(w.Label2->text(), QStringLiteral("3"));
    EXPECT_EQ(visible(), (std::vector<uint32_t>{2, 9, 33}));
    EXPECT_EQ(host.panels[2], QStringLiteral("Filter: \"Messe\""));
    EXPECT_EQ(Wert.FilterExpression, QStringLiteral("Messe"));
    // With the filter on, Ok and FilterOn are disabled and FilterOff becomes the default button.
    // Cancel's tool tip says the dialog is only hidden.
    EXPECT_FALSE(w.BtFTSOk->isEnabled());
    EXPECT_FALSE(w.BtFTSFilterOn->isEnabled());
    EXPECT_TRUE(w.BtFTSFilterOff->isDefault());
    EXPECT_TRUE(w.BtFTSList->isEnabled());
    EXPECT_TRUE(w.BtFTSCancel->toolTip().startsWith(QStringLiteral("Dialog ausblenden")));

    w.BtFTSListClick();
    // The list button triggered the print-list action exactly once.
    EXPECT_EQ(listed, 1);

    // "Abbrechen" hides the window; the filter stays.
    w.BtFTSCancelClick();
    EXPECT_EQ(visible().size(), 3u);
    // Opening again switches it off.
    MenSeekFullClick(data, &main);
    // w still names the window opened again, so the same window is reused. Opening it turned the
    // filter off, cleared panel 2 and reset Label2 to "-".
    EXPECT_EQ(visible().size(), 40u);
    EXPECT_TRUE(host.panels[2].isEmpty());
    EXPECT_EQ(w.Label2->text(), QStringLiteral("-"));

    // No match: no filter, back on the record shown before.
    data.Table1.goTo(11);
    w.edSearch->setText(QStringLiteral("Leipzig"));
    w.BtFTSFilterOnClick();
    // A filter search without hits sets no filter, so all 40 records stay visible, and it puts the
    // cursor back on record 11, the one current before the search.
    EXPECT_EQ(answers.asked.value(0), QStringLiteral("Gesuchter Text nicht gefunden!"));
    EXPECT_EQ(data.Table1.recNo(), 11u);
    EXPECT_EQ(visible().size(), 40u);

    // Unticking the filter function removes an active filter.
    w.edSearch->setText(QStringLiteral("Messe"));
    w.BtFTSFilterOnClick();
    EXPECT_EQ(visible().size(), 3u);
    w.cbFilter->setChecked(false);
    // Unticking the box removes the active filter at once and hides the filter row.
    EXPECT_EQ(visible().size(), 40u);
    EXPECT_FALSE(w.FilterRow->isVisible());
}

// A full-text index damaged while the table is open: the message, then the
// offer to build it anew; taken, the search runs on the new file.
TEST_F(FtsTest, DamagedIndexIsReportedAndRebuiltOnRequest) {
    open(makeNotes(dir.filePath("N.DBF"), 30, {{17, "Rechnung offen"}}));
    const QString ia = dir.filePath("N.IA");
    // Each pass closes the handle, fills N.IA with 8192 'x' bytes and reopens it, so FtsNumRecs
    // reports kDamaged. The first queued answer acknowledges the damage message, and the second
    // answers the rebuild offer, first with No and then with Yes.
    for (MsgAnswer offer : {MsgAnswer::No, MsgAnswer::Yes}) {
        fulltext::FtsClose(data.Fts1);
        QFile junk(ia);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write(QByteArray(8192, 'x'));
        junk.close();
        data.Fts1 = fulltext::FtsOpen(QFile::encodeName(ia).constData(), 20, 0);
        ASSERT_EQ(fulltext::FtsNumRecs(data.Fts1), fulltext::FullTextIndex::kDamaged);
        data.Table1.goTo(3);
        answers.asked.clear();
        answers.queue = {MsgAnswer::Ok, offer};
        TFormFTS& w = MenSeekFullClick(data, &main);
        w.edSearch->setText(QStringLiteral("rechnung"));
        w.FindText();
        const QStringList expected{QStringLiteral("FTS-Indexdatei ist fehlerhaft!"),
                                   QStringLiteral("Volltextindex jetzt neu erstellen?")};
        EXPECT_EQ(answers.asked, expected);
        if (offer == MsgAnswer::No) {
            EXPECT_EQ(data.Table1.recNo(), 3u); // nothing moves
            // Declining leaves the damaged file in place.
            EXPECT_EQ(fulltext::FtsNumRecs(data.Fts1), fulltext::FullTextIndex::kDamaged);
        } else {
            // After the rebuild the search runs on the new index: it finds record 17, and the
            // index counts all 30 records.
            EXPECT_EQ(data.Table1.recNo(), 17u);
            EXPECT_EQ(fulltext::FtsNumRecs(data.Fts1), 30);
        }
        w.close();
    }
}

TEST_F(FtsTest, AbbrechenStopsASearchPass) {
    // The index is built while every record holds the word; then all but the
    // last change behind its back, so every candidate but the last fails the
    // check against its record and the pass has to read them all.
    const QString path = makeNotes(dir.filePath("N.DBF"), 400);
    {
        // The inner block ends t before open(path) opens the same file through the data module.
        // Every one of the 400 records gets "Wortstadt" in ORT before that index is built.
        auto t = engine::Table::open(local(path), engine::ShareMode::Exclusive);
        for (uint32_t r = 1; r <= 400; ++r) {
            t->go(r);
            t->putString(2, "Wortstadt");
            t->commit();
        }
    }
    open(path);
    ASSERT_EQ(fulltext::FtsSet(data.Fts1, "Wortstadt"), 1);
    ASSERT_EQ(fulltext::FtsNextRec(data.Fts1), 1); // the index holds the new texts
    for (uint32_t r = 1; r < 400; ++r) {
        data.Table1.table()->go(r);
        data.Table1.table()->putString(2, "Berlin");
        data.Table1.table()->commit();
    }
    data.Table1.goTo(7);
    // Without the table as its text source the index hands out its own
    // candidates, the stale ones included, as when the table cannot be read.
    fulltext::FtsIndex(data.Fts1)->setTextSource(nullptr);
    TFormFTS& w = MenSeekFullClick(data, &main);
    w.edSearch->setText(QStringLiteral("Wortstadt"));
    // A zero-interval timer fires whenever the event loop turns, which the pass must let happen.
    // The first tick that finds Searching set presses Cancel and stops the timer, so it acts only
    // once.
    QTimer cancel;
    cancel.setInterval(0);
    QObject::connect(&cancel, &QTimer::timeout, &w, [&] {
        if (!w.Searching) return;
        cancel.stop();
        w.BtFTSCancelClick();
    });
    cancel.start();
    w.FindText();
    EXPECT_FALSE(w.Searching);
    EXPECT_TRUE(w.isVisible());
    // A cancelled pass reports no hit, keeps the window open and leaves the cursor on record 7,
    // where it was before.
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("Gesuchter Text nicht gefunden!")});
    EXPECT_EQ(data.Table1.recNo(), 7u);
    // Without the cancel the pass goes on to record 400.
    answers.asked.clear();
    w.FindText();
    EXPECT_EQ(data.Table1.recNo(), 400u);
    EXPECT_TRUE(answers.asked.isEmpty());
}

TEST_F(FtsTest, ClosingTheTableClosesTheSearchWindows) {
    open(makeNotes(dir.filePath("N.DBF"), 5));
    TFormFTS& fts = MenSeekFullClick(data, &main);
    TFrmRepl& repl = MenFileReplaceClick(data, &main);
    EXPECT_TRUE(fts.isVisible());
    EXPECT_TRUE(repl.isVisible());
    // Closing the table closes both windows and clears the CloseFts and CloseReplace handlers.
    data.CloseTable(false);
    EXPECT_FALSE(fts.isVisible());
    EXPECT_FALSE(repl.isVisible());
    EXPECT_FALSE(bool(data.CloseFts));
    EXPECT_FALSE(bool(data.CloseReplace));
}

// ---------------------------------------------------------------- search and replace

QString fieldOf(TData& data, uint32_t recno, const char* name) {
    // Moves the table cursor to recno as a side effect and returns that field's text.
    data.Table1.goTo(recno);
    return data.Table1.fieldByName(QString::fromLatin1(name)).asString();
}

TEST_F(FtsTest, ReplaceChangesTheFirstOccurrencePerRecordAndCounts) {
    open(makeNotes(dir.filePath("N.DBF"), 10, {{2, "Haus Haus Garten"}, {6, "Gartenhaus"}},
                   {{3, "Bonn Bonn"}, {7, "Bad Bonn"}}));
    // The field combo lists the table's fields in file order, and the current-record box is ticked
    // by default.
    TFrmRepl& w = MenFileReplaceClick(data, &main);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tabulon - Suchen und Ersetzen"));
    QStringList names;
    for (int i = 0; i < w.ComboBox1->count(); ++i)
        names << w.ComboBox1->itemText(i);
    EXPECT_EQ(names, (QStringList{QStringLiteral("NAME"), QStringLiteral("ORT"),
                                  QStringLiteral("NOTIZ")}));
    EXPECT_TRUE(w.ChBxCurrRec->isChecked());

    // With the box unticked, the run covers all records.
    w.ChBxCurrRec->setChecked(false);
    w.ComboBox1->setEditText(QStringLiteral("ORT"));
    w.Edit1->setText(QStringLiteral("Bonn"));
    w.Edit2->setText(QStringLiteral("Köln"));
    // Records 3 and 7 hold "Bonn", and only its first occurrence per record is replaced. "Bonn
    // Bonn" becomes "Köln Bonn", and the count of 2 is also shown in the message.
    EXPECT_EQ(w.BtOkClick(), 2);
    EXPECT_EQ(answers.asked.value(0), QStringLiteral("2 Ersetzungen durchgeführt."));
    EXPECT_EQ(fieldOf(data, 3, "ORT"), QStringLiteral("Köln Bonn"));
    EXPECT_EQ(fieldOf(data, 7, "ORT"), QStringLiteral("Bad Köln"));
    EXPECT_EQ(fieldOf(data, 1, "ORT"), QStringLiteral("Berlin"));

    // Memo field, empty replacement: the first occurrence goes.
    w.ComboBox1->setEditText(QStringLiteral("NOTIZ"));
    // Record 2's "Haus Haus Garten" loses its first "Haus ", giving "Haus Garten". Record 6's
    // "Gartenhaus" holds no "Haus " with a capital H and a space, so it stays as it is and the
    // count is 1.
    w.Edit1->setText(QStringLiteral("Haus "));
    w.Edit2->clear();
    EXPECT_EQ(w.BtOkClick(), 1);
    EXPECT_EQ(fieldOf(data, 2, "NOTIZ"), QStringLiteral("Haus Garten"));
    EXPECT_EQ(fieldOf(data, 6, "NOTIZ"), QStringLiteral("Gartenhaus"));

    // A text that occurs nowhere changes nothing.
    w.Edit1->setText(QStringLiteral("Dachboden"));
    EXPECT_EQ(w.BtOkClick(), 0);
    EXPECT_EQ(answers.asked.last(), QStringLiteral("0 Ersetzungen durchgeführt."));
    // The controls are enabled again once the runs are over.
    EXPECT_FALSE(data.Table1.controlsDisabled());
}

TEST_F(FtsTest, ReplaceFromTheCurrentRecordKeepsIndexAndFullTextCurrent) {
    open(makeNotes(dir.filePath("N.DBF"), 100));
    data.Table1.goTo(40);
    TFrmRepl& w = MenFileReplaceClick(data, &main);
    w.ComboBox1->setEditText(QStringLiteral("ORT"));
    w.Edit1->setText(QStringLiteral("Berlin"));
    w.Edit2->setText(QStringLiteral("Potsdam"));
    // Record 40 is current and the current-record box is ticked, so records 40 through 100 change:
    // 100 - 40 + 1 = 61. Record 39 keeps "Berlin".
    EXPECT_EQ(w.BtOkClick(), 61);
    EXPECT_EQ(fieldOf(data, 39, "ORT"), QStringLiteral("Berlin"));
    EXPECT_EQ(fieldOf(data, 40, "ORT"), QStringLiteral("Potsdam"));
    EXPECT_EQ(fieldOf(data, 100, "ORT"), QStringLiteral("Potsdam"));

    // The index on NAME follows a replacement in NAME.
    w.ChBxCurrRec->setChecked(false);
    w.ComboBox1->setEditText(QStringLiteral("NAME"));
    w.Edit1->setText(QStringLiteral("Kunde 77"));
    w.Edit2->setText(QStringLiteral("Aaron"));
    // Only record 77 holds "Kunde 77". After the change "Aaron" sorts first in the NAME order, and
    // checkIndexes finds the tag consistent.
    EXPECT_EQ(w.BtOkClick(), 1);
    data.SetIndex(QStringLiteral("NAME"));
    data.Table1.first();
    EXPECT_EQ(data.Table1.recNo(), 77u);
    EXPECT_TRUE(data.Table1.table()->checkIndexes().empty());
    // SetIndex with an empty name goes back to record order.
    data.SetIndex(QString());

    // The full-text index holds the new texts.
    EXPECT_EQ(fulltext::FtsSet(data.Fts1, "Potsdam"), 1);
    int found = 0;
    // FtsNextRec is called until it returns zero or less; each positive result is one record
    // holding the word, 61 for "Potsdam".
    while (fulltext::FtsNextRec(data.Fts1) > 0)
        ++found;
    EXPECT_EQ(found, 61);
    EXPECT_EQ(fulltext::FtsSet(data.Fts1, "Aaron"), 1);
    // "Aaron" is found in record 77 only.
    EXPECT_EQ(fulltext::FtsNextRec(data.Fts1), 77);
}

// Record numbers whose committed full-text entry holds the word (and whose
// record does), read through a connection of its own.
std::vector<int> committedHits(TData& data, const char* word) {
    // attachTable makes the table this connection's text source, as the data module does for its
    // own handle; candidates() then lists the matching record numbers.
    fulltext::FullTextIndex other;
    EXPECT_EQ(other.open(fulltext::indexPathFor(data.Table1.table()->path())),
              fulltext::FullTextIndex::kOk)
        << other.lastError();
    fulltext::attachTable(other, *data.Table1.table());
    EXPECT_EQ(other.setWords(word), fulltext::FullTextIndex::kOk);
    return other.candidates();
}

// Inclusive at both ends: range(1, 100) holds 100 numbers.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int r = from; r <= to; ++r)
        out.push_back(r);
    return out;
}

TEST_F(FtsTest, ReplaceRunsCutShortKeepWhatTheyChangedInTheFullTextIndex) {
    open(makeNotes(dir.filePath("N.DBF"), 300));
    engine::Table& t = *data.Table1.table();
    fulltext::FullTextIndex* index = fulltext::FtsIndex(data.Fts1);
    // Stopped at the first tick (after 100 records) and ended by an exception
    // at the second one that sees changes: both runs commit what they did.
    auto stopped =
        search::RunReplace(t, 2, "Berlin", "Potsdam", false, index, [](long) { return false; });
    // Field 2 is ORT. The callback returns false at its first call, after 100 records, which ends
    // the run with stopped set and 100 records already changed.
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.count, 100);
    // Records 1 to 100 now hold "Potsdam", so this run's first tick after 100 records counts 0 and
    // returns true. The next tick, after records 101 to 200 became "Kiel", counts 100 and throws.
    EXPECT_THROW(search::RunReplace(t, 2, "Berlin", "Kiel", false, index,
                                    [](long count) -> bool {
                                        if (count > 0) throw std::runtime_error("Abbruch");
                                        return true;
                                    }),
                 std::runtime_error);
    // Neither the stopped run nor the thrown one leaves the index inside a batch. The three
    // committed ranges show that each run kept exactly its own changes.
    EXPECT_FALSE(index->inBatch());
    EXPECT_EQ(committedHits(data, "Potsdam"), range(1, 100));
    EXPECT_EQ(committedHits(data, "Kiel"), range(101, 200));
    EXPECT_EQ(committedHits(data, "Berlin"), range(201, 300));

    // The program's bulk mode: posts share one transaction up to BulkEnd, which
    // its loops reach on every way out.
    try {
        data.BulkBegin();
        for (uint32_t r : {5u, 250u}) {
            data.Table1.goTo(r);
            data.Table1.edit();
            data.Table1.fieldByName(QStringLiteral("ORT")).setAsString(QStringLiteral("Erfurt"));
            data.Table1.post();
        }
        // Inside bulk mode the two posts are held in the index's open batch.
        EXPECT_TRUE(index->inBatch());
        throw std::runtime_error("Abbruch");
    } catch (const std::runtime_error&) {
        // BulkEnd, reached from the handler, commits them, so a separate connection then finds
        // "Erfurt" in records 5 and 250.
        data.BulkEnd();
    }
    EXPECT_FALSE(index->inBatch());
    EXPECT_EQ(committedHits(data, "Erfurt"), (std::vector<int>{5, 250}));
}

TEST_F(FtsTest, ReplaceInAFieldTheTableDoesNotHaveChangesNothing) {
    open(makeNotes(dir.filePath("N.DBF"), 5));
    TFrmRepl& w = MenFileReplaceClick(data, &main);
    // STRASSE is not a field of this table, so the run must be refused with a single message that
    // is not the count message.
    w.ComboBox1->setEditText(QStringLiteral("STRASSE"));
    w.Edit1->setText(QStringLiteral("a"));
    // Clicking BtOk goes through its signal instead of calling BtOkClick directly.
    w.BtOk->click();
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_FALSE(answers.asked[0].contains(QStringLiteral("Ersetzungen")));
    EXPECT_FALSE(data.Table1.controlsDisabled());
    // After the refusal the controls are enabled again and no run is marked as going on.
    EXPECT_FALSE(w.IsRunning());
}

} // namespace
