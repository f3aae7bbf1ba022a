// Go to record, index seek and the sort-order dialog on small tables made per test.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/data/Data.h"
#include "app/index/SortDialog.h"
#include "app/search/SeekWindows.h"
#include "controls/xEdit.h"
#include "engine/Table.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {

// One row of the fixture data; `fillPeople` writes the members to fields 1, 2 and 3 in that order,
// which are NAME, PLZ and DATUM in both table builders below.
struct Person {
    const char* name;
    int plz;
    const char* date;
};
// Record numbers 1..5.
const Person kPeople[] = {{"Meier", 50667, "01.03.2020"},
                          {"Abel", 10115, "15.01.2019"},
                          {"Zander", 80331, "04.07.2021"},
                          {"Kraus", 20095, "30.11.2018"},
                          {"Huber", 70173, "02.02.2022"}};

// Turns a Qt path into the local 8-bit file-name encoding that the engine calls take as
// `std::string`.
std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Appends the rows in array order, so record number n holds `kPeople[n-1]`. Fields are addressed
// by position, so a table passed here must begin with a character, a numeric and a date-text
// field. Each row is committed before the next blank is appended.
void fillPeople(engine::Table& t) {
    for (const Person& p : kPeople) {
        t.appendBlank();
        t.putString(1, p.name);
        t.putNumber(2, p.plz);
        t.putString(3, p.date);
        t.commit();
    }
}

// A FoxPro table with the production tags NAME, PLZ, DATUM and NAMEAB
// (NAME descending).
QString makeFoxPeople(const QString& dir) {
    const QString path = dir + QStringLiteral("/KUNDEN.DBF");
    auto t = engine::Table::create(local(path), engine::CreateLevel::FoxPro,
                                   {{"NAME", 'C', 10, 0}, {"PLZ", 'N', 5, 0}, {"DATUM", 'D', 8, 0}});
    fillPeople(*t);
    // The tags are created in this order. The tests expect the combo boxes to list them the same
    // way, with NAME as order 1.
    t->createTag("", "NAME", "NAME", {});
    t->createTag("", "PLZ", "PLZ", {});
    t->createTag("", "DATUM", "DATUM", {});
    // Same key as the NAME tag but descending, giving Zander, Meier, Kraus, Huber, Abel.
    engine::Table::IndexOptions down;
    down.descending = true;
    t->createTag("", "NAMEAB", "NAME", down);
    t->close();
    return path;
}

// A dBase III table with memo (an NTX-kind table) and the index files
// KUNDE.NTX (NAME) and PLZ.NTX beside it.
QString makeNtxPeople(const QString& dir) {
    const QString path = dir + QStringLiteral("/NTXKUND.DBF");
    auto t = engine::Table::create(local(path), engine::CreateLevel::DBase3,
                                   {{"NAME", 'C', 10, 0}, {"PLZ", 'N', 5, 0}, {"DATUM", 'D', 8, 0},
                                    {"NOTIZ", 'M', 10, 0}});
    fillPeople(*t);
    // The file name KUNDE.NTX differs from its key field NAME. The dialogs list file names, and
    // `indexKey()` reports the field.
    t->createIndex(local(dir + QStringLiteral("/KUNDE.NTX")), "NAME", {});
    t->createIndex(local(dir + QStringLiteral("/PLZ.NTX")), "PLZ", {});
    t->close();
    return path;
}

// Collects the combo box texts in index order; an empty box gives an empty list.
QStringList items(const QComboBox* box) {
    QStringList list;
    for (int i = 0; i < box->count(); ++i) list << box->itemText(i);
    return list;
}

// Members are built in declaration order, so `host` exists before `data` takes its address.
// `answers.asked` holds the message texts the code under test shows, which the tests read in place
// of real message boxes.
class SearchTest : public ::testing::Test {
protected:
    // Clears the global `Wert` settings (filter, colour) so one test's changes cannot reach the
    // next. The fixed main-window geometry gives the centring checks a known frame.
    void SetUp() override {
        resetWert();
        ASSERT_TRUE(dir.isValid());
        main.setGeometry(100, 50, 800, 600);
    }
    // The table is closed before the members, including the temporary directory, are destroyed.
    // `Wert` is reset again for tests that set it.
    void TearDown() override {
        data.CloseTable(false);
        resetWert();
    }
    void open(const QString& path) {
        data.OpenTable(path);
        ASSERT_TRUE(data.Table1.active());
    }

    QTemporaryDir dir;
    Answers answers;
    FakeHost host;
    TData data{&host};
    QWidget main;
};

// ---------------------------------------------------------------- go to record

TEST_F(SearchTest, GoToRecordMovesToTheNumberOrTheLastRecord) {
    // `makeTable` builds a 120-record table. The label shows the range 1 to the record count.
    open(makeTable(dir.filePath("HUNDERT.DBF"), 120));
    TFormGoRec& w = MenSeekRecClick(data, &main);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tabulon - Suche Datensatz"));
    EXPECT_EQ(w.Label1->text(), QStringLiteral("Datensatz von: 1 bis: 120"));

    // Each text is paired with the record it must reach: "500" and "121" are past the end and land
    // on the last record, 120. "0" and "-7" land on record 1. "0050" is read as 50.
    const struct {
        const char* text;
        uint32_t recno;
    } cases[] = {{"50", 50}, {"1", 1}, {"119", 119}, {"120", 120}, {"500", 120},
                 {"0", 1},   {"-7", 1}, {"0050", 50}, {"121", 120}};
    for (const auto& c : cases) {
        // Starts every case from record 7 so a move is visible. The window is reopened each time
        // because a successful jump hides it, and reopening must clear the edit.
        data.Table1.goTo(7);
        MenSeekRecClick(data, &main);
        EXPECT_TRUE(w.EditN1->text().isEmpty());
        w.EditN1->setText(QString::fromLatin1(c.text));
        w.BtGoRecOk->click();
        EXPECT_EQ(data.Table1.recNo(), c.recno) << c.text;
        EXPECT_FALSE(data.Table1.eof()) << c.text;
        EXPECT_FALSE(w.isVisible()) << c.text;
    }
    EXPECT_TRUE(answers.asked.isEmpty());
}

// An empty field is ignored silently: the window stays open and the record stays at 7.
TEST_F(SearchTest, GoToRecordRefusesEmptyAndInvalidNumbers) {
    open(makeTable(dir.filePath("HUNDERT.DBF"), 120));
    TFormGoRec& w = MenSeekRecClick(data, &main);
    data.Table1.goTo(7);
    w.BtGoRecOk->click(); // empty: nothing happens
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(data.Table1.recNo(), 7u);
    EXPECT_TRUE(answers.asked.isEmpty());

    // Each entry must give exactly one "kein gültiger Integerwert" message while leaving the
    // window and record as they were. 99999999999 is above the 32-bit integer range.
    for (const char* bad : {"-", "#", "$", "%", "'", "12-3", "99999999999"}) {
        answers.asked.clear();
        w.EditN1->setText(QString::fromLatin1(bad));
        w.BtGoRecOk->click();
        ASSERT_EQ(answers.asked.size(), 1) << bad;
        EXPECT_EQ(answers.asked[0], QStringLiteral("'%1' ist kein gültiger Integerwert").arg(bad));
        EXPECT_TRUE(w.isVisible()) << bad;
        EXPECT_EQ(data.Table1.recNo(), 7u) << bad;
    }
}

TEST_F(SearchTest, GoToRecordKeyFilterSwallowsOtherCharacters) {
    open(makeTable(dir.filePath("HUNDERT.DBF"), 120));
    TFormGoRec& w = MenSeekRecClick(data, &main);
    // The key filter passes digits and the characters - # $ % ', and drops letters, spaces, comma
    // and period. So "1a2 b-#$%'x3,.3" becomes "12-#$%'33".
    QTest::keyClicks(w.EditN1, QStringLiteral("1a2 b-#$%'x3,.3"));
    EXPECT_EQ(w.EditN1->text(), QStringLiteral("12-#$%'33"));
    // Editing keys are not filtered: Backspace removes the last character and Delete at Home
    // removes the first.
    QTest::keyClick(w.EditN1, Qt::Key_Backspace);
    EXPECT_EQ(w.EditN1->text(), QStringLiteral("12-#$%'3"));
    QTest::keyClick(w.EditN1, Qt::Key_Home);
    QTest::keyClick(w.EditN1, Qt::Key_Delete);
    EXPECT_EQ(w.EditN1->text(), QStringLiteral("2-#$%'3"));

    // Enter presses the default button.
    w.EditN1->setText(QStringLiteral("42"));
    // Return triggers `BtGoRecOk` as the default button, so the jump to 42 happens without a
    // click.
    QTest::keyClick(w.EditN1, Qt::Key_Return);
    EXPECT_EQ(data.Table1.recNo(), 42u);
    EXPECT_FALSE(w.isVisible());
}

// With no records the label reads "1 bis: 0". Any jump ends at end of file without a message, and
// the window closes.
TEST_F(SearchTest, GoToRecordOnAnEmptyTable) {
    open(makeTable(dir.filePath("LEER.DBF"), 0));
    TFormGoRec& w = MenSeekRecClick(data, &main);
    EXPECT_EQ(w.Label1->text(), QStringLiteral("Datensatz von: 1 bis: 0"));
    w.EditN1->setText(QStringLiteral("3"));
    w.BtGoRecOk->click();
    EXPECT_TRUE(data.Table1.eof());
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(answers.asked.isEmpty());
}

TEST_F(SearchTest, OpeningEitherWindowDropsFilterAndOrder) {
    open(makeFoxPeople(dir.path()));
    // The query and index are set again in each pass, so both windows are checked starting from a
    // filtered, indexed table. Opening either one must clear `Wert.FilterExpression`, the table
    // query and the record filter, and return to record order as shown in status panel 2.
    for (int window = 0; window < 2; ++window) {
        data.SetQuery(QStringLiteral("PLZ > 30000"));
        data.SetIndex(QStringLiteral("PLZ"));
        ASSERT_FALSE(data.Table1.query().isEmpty());
        ASSERT_GT(data.Table1.order(), 0);
        if (window == 0) MenSeekRecClick(data, &main);
        else MenSeekIndexClick(data, &main);
        EXPECT_TRUE(Wert.FilterExpression.isEmpty()) << window;
        EXPECT_TRUE(data.Table1.query().isEmpty()) << window;
        EXPECT_FALSE(data.Table1.hasRecordFilter()) << window;
        EXPECT_EQ(data.Table1.order(), 0) << window;
        EXPECT_EQ(host.panels[2], QStringLiteral("Sortiert nach: Datensatz")) << window;
    }
    // The go-to window counts all records again and reuses its one instance.
    TFormGoRec& a = MenSeekRecClick(data, &main);
    TFormGoRec& b = MenSeekRecClick(data, &main);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.Label1->text(), QStringLiteral("Datensatz von: 1 bis: 5"));
}

// Both windows are centred on the main window's frame: x = frame x + (frame width − window width)
// / 2, e.g. a 300-wide window over an 840-wide frame sits 270 to the right of the frame. The
// colour name "clYellow" in `Wert.ColourHg` becomes `Qt::yellow` as the base colour of every edit
// field.
TEST_F(SearchTest, WindowsAreCentredOverTheMainWindowWithTheEditColour) {
    open(makeFoxPeople(dir.path()));
    Wert.ColourHg = QStringLiteral("clYellow");
    TFormGoRec& g = MenSeekRecClick(data, &main);
    const QRect m = main.frameGeometry();
    EXPECT_EQ(g.x(), m.x() + (m.width() - g.width()) / 2);
    EXPECT_EQ(g.y(), m.y() + (m.height() - g.height()) / 2);
    TFormMultiSeek& s = MenSeekIndexClick(data, &main);
    EXPECT_EQ(s.x(), m.x() + (m.width() - s.width()) / 2);
    EXPECT_EQ(s.y(), m.y() + (m.height() - s.height()) / 2);
    EXPECT_TRUE(g.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    for (QWidget* field : {static_cast<QWidget*>(g.EditN1), static_cast<QWidget*>(s.Edit1),
                           static_cast<QWidget*>(s.ComboBox2)})
        EXPECT_EQ(field->palette().color(QPalette::Base), QColor(Qt::yellow)) << field->objectName().toStdString();
    EXPECT_FALSE(s.isModal());
}

// ---------------------------------------------------------------- index seek

TEST_F(SearchTest, IndexSeekOffersTheTagsAndTheKeptSortName) {
    // With no sort name kept, the combo box lists the tags in creation order and selects NAME,
    // order 1.
    open(makeFoxPeople(dir.path()));
    TFormMultiSeek& w = MenSeekIndexClick(data, &main);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tabulon - Suche im Index"));
    EXPECT_EQ(items(w.ComboBox2), (QStringList{"NAME", "PLZ", "DATUM", "NAMEAB"}));
    EXPECT_EQ(w.ComboBox2->currentText(), QStringLiteral("NAME")); // order 1 without a sort name
    EXPECT_TRUE(w.Edit1->text().isEmpty());

    // After `SetIndex` the kept name is reselected on reopening, and the list is rebuilt rather
    // than appended to, so it still has 4 entries.
    data.SetIndex(QStringLiteral("DATUM"));
    MenSeekIndexClick(data, &main);
    EXPECT_EQ(w.ComboBox2->currentText(), QStringLiteral("DATUM"));
    EXPECT_EQ(items(w.ComboBox2).size(), 4);
}

// These cases trace the soft-seek rules on the Fox tags. A partial key "Kr" finds Kraus. A missing
// key lands on the next greater one: "L" on Meier, PLZ "30000" on 50667, "01.01.2020" on
// 01.03.2020. Keys are compared with case kept, so "kraus" sorts after every name and ends at end
// of file. DATUM takes both dd.mm.yyyy and yyyymmdd. On NAMEAB "next" runs downward: "L" gives
// Kraus, "Zz" gives Zander, and "0" passes Abel to the end.
TEST_F(SearchTest, IndexSeekSoftOnFoxTags) {
    open(makeFoxPeople(dir.path()));
    // recno 0 = end of file.
    const struct {
        const char* tag;
        const char* key;
        uint32_t recno;
    } cases[] = {
        {"NAME", "Kraus", 4},   {"NAME", "Kr", 4},      {"NAME", "L", 1},        // partial, soft to Meier
        {"NAME", "Zz", 0},      {"NAME", "kraus", 0},   {"NAME", "Abel", 2},     // no case change
        {"PLZ", "20095", 4},    {"PLZ", "30000", 1},    {"PLZ", "99999", 0},
        {"DATUM", "04.07.2021", 3}, {"DATUM", "20190115", 2}, {"DATUM", "01.01.2020", 1},
        {"NAMEAB", "Kraus", 4}, {"NAMEAB", "L", 4},     {"NAMEAB", "Zz", 3},     // descending
        {"NAMEAB", "A", 2},     {"NAMEAB", "0", 0},
    };
    TFormMultiSeek& w = MenSeekIndexClick(data, &main);
    for (const auto& c : cases) {
        // Starting from record 5 keeps a result from matching only because the cursor did not
        // move. The window is reopened each pass because a seek hides it.
        data.Table1.goTo(5);
        MenSeekIndexClick(data, &main);
        w.ComboBox2->setEditText(QString::fromLatin1(c.tag));
        w.Edit1->setText(QString::fromLatin1(c.key));
        w.BtGoRecOk->click();
        const QString what = QStringLiteral("%1 %2").arg(c.tag, c.key);
        EXPECT_FALSE(w.isVisible()) << what.toStdString();
        EXPECT_EQ(data.Table1.tagName(data.Table1.order()), QString::fromLatin1(c.tag)) << what.toStdString();
        // After a seek on a Fox tag, soft seek stays switched on. The tag becomes `data.SortName`
        // and is shown in panel 2.
        EXPECT_TRUE(data.Table1.softSeek()) << what.toStdString();
        EXPECT_EQ(data.SortName, QString::fromLatin1(c.tag));
        EXPECT_EQ(host.panels[2], QStringLiteral("Sortiert nach: ") + c.tag);
        if (c.recno == 0) {
            EXPECT_TRUE(data.Table1.eof()) << what.toStdString();
        } else {
            EXPECT_FALSE(data.Table1.eof()) << what.toStdString();
            EXPECT_EQ(data.Table1.recNo(), c.recno) << what.toStdString();
        }
    }
    // A key that is not there is not reported.
    EXPECT_TRUE(answers.asked.isEmpty());
}

// A missing seek text and an empty index name each make the button a silent no-op. The order stays
// 0, as set when the window opened.
TEST_F(SearchTest, IndexSeekDoesNothingWithoutTextOrIndexName) {
    open(makeFoxPeople(dir.path()));
    TFormMultiSeek& w = MenSeekIndexClick(data, &main);
    data.Table1.goTo(3);
    w.BtGoRecOk->click(); // no seek text
    EXPECT_TRUE(w.isVisible());
    w.ComboBox2->setEditText(QString());
    w.Edit1->setText(QStringLiteral("Abel"));
    w.BtGoRecOk->click(); // no index name
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(data.Table1.recNo(), 3u);
    EXPECT_EQ(data.Table1.order(), 0);
    EXPECT_TRUE(answers.asked.isEmpty());
}

// An unknown tag name gives one message that contains the name. A non-numeric key on the numeric
// PLZ tag gives a second one. Either way the window stays open and record 3 stays current.
TEST_F(SearchTest, IndexSeekWithUnknownTagOrBadKeyShowsTheErrorAndStaysOpen) {
    open(makeFoxPeople(dir.path()));
    TFormMultiSeek& w = MenSeekIndexClick(data, &main);
    data.Table1.goTo(3);
    w.ComboBox2->setEditText(QStringLiteral("GIBTSNICHT"));
    w.Edit1->setText(QStringLiteral("Abel"));
    w.BtGoRecOk->click();
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_TRUE(answers.asked[0].contains(QStringLiteral("GIBTSNICHT")));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(data.Table1.recNo(), 3u);

    w.ComboBox2->setEditText(QStringLiteral("PLZ"));
    w.Edit1->setText(QStringLiteral("abc"));
    w.BtGoRecOk->click();
    EXPECT_EQ(answers.asked.size(), 2);
    EXPECT_TRUE(w.isVisible());
}

// An NTX-kind table reports `TableKind` 1. The combo box offers the index file names; the list is
// sorted here so the check does not depend on the order in which files are found.
TEST_F(SearchTest, IndexSeekOnNtxFilesKeepsSoftSeekOff) {
    open(makeNtxPeople(dir.path()));
    ASSERT_EQ(data.TableKind, 1);
    TFormMultiSeek& w = MenSeekIndexClick(data, &main);
    QStringList list = items(w.ComboBox2);
    list.sort();
    EXPECT_EQ(list, (QStringList{"KUNDE.NTX", "PLZ.NTX"}));

    // Soft seek stays off on NTX files. Partial keys still match ("Kr" finds Kraus), but a missing
    // key such as "L" or "30000" ends at end of file instead of the next greater key.
    const struct {
        const char* file;
        const char* key;
        uint32_t recno; // 0 = end of file
    } cases[] = {{"KUNDE.NTX", "Kr", 4}, {"KUNDE.NTX", "Huber", 5}, {"KUNDE.NTX", "L", 0},
                 {"PLZ.NTX", "80331", 3}, {"PLZ.NTX", "30000", 0}};
    for (const auto& c : cases) {
        data.Table1.goTo(1);
        MenSeekIndexClick(data, &main);
        w.ComboBox2->setEditText(QString::fromLatin1(c.file));
        w.Edit1->setText(QString::fromLatin1(c.key));
        w.BtGoRecOk->click();
        const std::string what = std::string(c.file) + " " + c.key;
        EXPECT_FALSE(w.isVisible()) << what;
        EXPECT_GT(data.Table1.order(), 0) << what;
        EXPECT_FALSE(data.Table1.softSeek()) << what;
        if (c.recno == 0) {
            EXPECT_TRUE(data.Table1.eof()) << what;
        } else {
            EXPECT_FALSE(data.Table1.eof()) << what;
            EXPECT_EQ(data.Table1.recNo(), c.recno) << what;
        }
    }
    EXPECT_TRUE(answers.asked.isEmpty());
    // The kept name comes back next time.
    MenSeekIndexClick(data, &main);
    EXPECT_EQ(w.ComboBox2->currentText(), QStringLiteral("PLZ.NTX"));
}

// A table without indexes gives an empty name list. A seek is then ignored without a message.
TEST_F(SearchTest, IndexSeekOnTableWithoutIndexesShowsNoName) {
    open(makeTable(dir.filePath("OHNE.DBF"), 10));
    TFormMultiSeek& w = MenSeekIndexClick(data, &main);
    EXPECT_EQ(w.ComboBox2->count(), 0);
    EXPECT_TRUE(w.ComboBox2->currentText().isEmpty());
    w.Edit1->setText(QStringLiteral("Name3"));
    w.BtGoRecOk->click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(answers.asked.isEmpty());
}

// ---------------------------------------------------------------- sort order

TEST_F(SearchTest, SortDialogChoosesTagAndNaturalOrder) {
    // The sort dialog lists "ohne" for record order ahead of the tags. Its height of 122 enters
    // the vertical centring formula.
    open(makeFoxPeople(dir.path()));
    data.Table1.goTo(3);
    {
        TIndexDlg dlg(data, &main);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Tabulon - Sortieren"));
        EXPECT_EQ(dlg.height(), 122);
        EXPECT_EQ(items(dlg.ComboBox2), (QStringList{"ohne", "NAME", "PLZ", "DATUM", "NAMEAB"}));
        EXPECT_EQ(dlg.ComboBox2->currentText(), QStringLiteral("ohne"));
        const QRect m = main.frameGeometry();
        EXPECT_EQ(dlg.y(), m.y() + (m.height() - 122) / 2);
        dlg.ComboBox2->setEditText(QStringLiteral("PLZ"));
        // The dialog is destroyed at the end of the block before the checks. Applying PLZ moves
        // from record 3 to the first record in that order, Abel with 10115.
        dlg.Apply();
    }
    EXPECT_EQ(data.Table1.tagName(data.Table1.order()), QStringLiteral("PLZ"));
    EXPECT_EQ(data.Table1.recNo(), 2u); // Abel, 10115
    EXPECT_EQ(host.panels[2], QStringLiteral("Sortiert nach: PLZ"));
    data.Table1.next();
    EXPECT_EQ(data.Table1.recNo(), 4u); // Kraus, 20095

    data.Table1.goTo(3);
    {
        TIndexDlg dlg(data, &main);
        EXPECT_EQ(dlg.ComboBox2->currentText(), QStringLiteral("PLZ"));
        // Choosing "ohne" gives order 0 and moves to record 1. It also switches soft seek off,
        // which the earlier seek windows left on.
        dlg.ComboBox2->setEditText(QStringLiteral("ohne"));
        dlg.Apply();
    }
    EXPECT_EQ(data.Table1.order(), 0);
    EXPECT_EQ(data.Table1.recNo(), 1u);
    EXPECT_FALSE(data.Table1.softSeek());
    EXPECT_EQ(host.panels[2], QStringLiteral("Sortiert nach: Datensatz"));

    {
        TIndexDlg dlg(data, &main);
        dlg.ComboBox2->setEditText(QStringLiteral("NAMEAB"));
        dlg.Apply();
    }
    EXPECT_EQ(data.Table1.recNo(), 3u); // Zander first when descending
    data.Table1.next();
    EXPECT_EQ(data.Table1.recNo(), 1u); // then Meier
}

TEST_F(SearchTest, SortDialogOkAndCancelThroughTheModalLoop) {
    open(makeFoxPeople(dir.path()));
    // The zero-delay timer runs only once the modal loop inside `MenDataIndClick` is spinning. So
    // it must be scheduled before that call, which blocks until Ok or Cancel closes the dialog.
    // The ASSERT inside leaves only the lambda.
    auto answer = [](const char* name, bool ok) {
        QTimer::singleShot(0, [name, ok] {
            auto* dlg = qobject_cast<TIndexDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            dlg->ComboBox2->setEditText(QString::fromLatin1(name));
            (ok ? dlg->BtOk : dlg->BtCancel)->click();
        });
    };
    data.Table1.goTo(4);
    // Cancel leaves both the order and the record (4) unchanged.
    answer("DATUM", false);
    MenDataIndClick(data, &main);
    EXPECT_EQ(data.Table1.order(), 0);
    EXPECT_EQ(data.Table1.recNo(), 4u);

    answer("DATUM", true);
    MenDataIndClick(data, &main);
    EXPECT_EQ(data.Table1.tagName(data.Table1.order()), QStringLiteral("DATUM"));
    // Ok moves to the first DATUM key. Kraus is both record 4 and the earliest date, so the record
    // number is the same as before the call.
    EXPECT_EQ(data.Table1.recNo(), 4u); // 30.11.2018 is the earliest date
    EXPECT_EQ(data.SortName, QStringLiteral("DATUM"));

    // A name the table does not have goes to the order setting unchanged.
    answer("GIBTSNICHT", true);
    // Called directly, the engine error for an unknown name passes out of `MenDataIndClick`, and
    // the DATUM order stays active.
    EXPECT_THROW(MenDataIndClick(data, &main), engine::EngineError);
    EXPECT_EQ(data.Table1.tagName(data.Table1.order()), QStringLiteral("DATUM"));
}

// On an NTX table the dialog lists "ohne" first and then the index files in any order. Applying
// KUNDE.NTX opens that file: its key is NAME, the first record is Abel (2), and the file name
// becomes the sort name.
TEST_F(SearchTest, SortDialogOnNtxTableOpensTheChosenFile) {
    open(makeNtxPeople(dir.path()));
    TIndexDlg dlg(data, &main);
    QStringList list = items(dlg.ComboBox2);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0], QStringLiteral("ohne"));
    EXPECT_TRUE(list.contains(QStringLiteral("KUNDE.NTX")));
    EXPECT_TRUE(list.contains(QStringLiteral("PLZ.NTX")));
    dlg.ComboBox2->setEditText(QStringLiteral("KUNDE.NTX"));
    dlg.Apply();
    EXPECT_GT(data.Table1.order(), 0);
    EXPECT_EQ(data.Table1.indexKey(), QStringLiteral("NAME"));
    EXPECT_EQ(data.Table1.recNo(), 2u); // Abel
    EXPECT_EQ(data.SortName, QStringLiteral("KUNDE.NTX"));
}

} // namespace

// ---------------------------------------------------------------- main window

#include "app/main/MainForm.h"

namespace {

// `CreateData` runs first, then the command registrations, so that `Item` finds the actions by
// name. The windows are created as children of the form, which is why `findChild` finds them.
TEST(SearchCommands, MenuItemsOpenTheWindowsOfTheMainWindow) {
    resetWert();
    QTemporaryDir dir;
    Answers answers;
    auto form = std::make_unique<TMainForm>();
    form->CreateData();
    RegisterSearchCommands(*form);
    RegisterSortCommands(*form);
    form->Data()->OpenTable(makeFoxPeople(dir.path()));
    ASSERT_TRUE(form->Data()->Table1.active());

    form->Item(QStringLiteral("MenSeekRec"))->trigger();
    auto* goRec = form->findChild<TFormGoRec*>();
    ASSERT_NE(goRec, nullptr);
    EXPECT_TRUE(goRec->isVisible());
    EXPECT_EQ(goRec->Label1->text(), QStringLiteral("Datensatz von: 1 bis: 5"));

    form->Item(QStringLiteral("MenSeekIndex"))->trigger();
    auto* seek = form->findChild<TFormMultiSeek*>();
    ASSERT_NE(seek, nullptr);
    // The seek window opens with NAME as its tag, so "Zan" finds Zander, record 3.
    seek->Edit1->setText(QStringLiteral("Zan"));
    seek->BtGoRecOk->click();
    EXPECT_EQ(form->Data()->Table1.recNo(), 3u);

    // An unknown sort name ends in the program's error box.
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<TIndexDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->ComboBox2->setEditText(QStringLiteral("GIBTSNICHT"));
        dlg->BtOk->click();
    });
    // Unlike the direct call above, the menu action catches the engine error for the unknown name
    // and shows it as exactly one message.
    form->Item(QStringLiteral("MenDataInd"))->trigger();
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_TRUE(answers.asked[0].contains(QStringLiteral("GIBTSNICHT")));

    // The table is closed before the form is destroyed, and `Wert` is reset because this test does
    // not use the fixture's TearDown.
    form->Data()->CloseTable(false);
    form.reset();
    resetWert();
}

} // namespace
