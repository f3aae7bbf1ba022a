// Query designer, its listing, protocol and macro files, and the query batch,
// on small tables made per test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "app/data/Data.h"
#include "app/search/QueryBatch.h"
#include "app/search/QueryCore.h"
#include "app/search/QueryDesigner.h"
#include "controls/xEdit.h"
#include "engine/Table.h"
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

// NAME C10, ORT C12, ALTER N3, AKTIV L, GEBURT D, NOTIZ M; ORT "München" on
// the records named in `munich`, NOTIZ "Rückruf" on record 7.
QString makeCustomers(const QString& path, int records, std::initializer_list<int> munich) {
    // ALTER is i % 90, so it runs 1 to 89, is 0 at record 90 and starts again at 1. AKTIV is true
    // on even records, and every GEBURT holds 01.02.1990.
    auto t = engine::Table::create(local(path), engine::CreateLevel::FoxPro,
                                   {{"NAME", 'C', 10, 0},
                                    {"ORT", 'C', 12, 0},
                                    {"ALTER", 'N', 3, 0},
                                    {"AKTIV", 'L', 1, 0},
                                    {"GEBURT", 'D', 8, 0},
                                    {"NOTIZ", 'M', 10, 0}});
    for (int i = 1; i <= records; ++i) {
        t->appendBlank();
        t->putString(1, "Name" + std::to_string(i));
        bool inMunich = false;
        // inMunich becomes true once any listed number equals i.
        for (int m : munich)
            inMunich = inMunich || m == i;
        t->putString(2, inMunich ? "M\xFCnchen" : "Berlin");
        t->putNumber(3, i % 90);
        t->putLogical(4, i % 2 == 0);
        t->putString(5, "01.02.1990");
        if (i == 7)
            t->putMemo(6, "R\xFC"
                          "ckruf");
        t->commit();
    }
    t->createTag("", "NAME", "NAME", {});
    t->close();
    return path;
}

class QueryTest : public ::testing::Test {
protected:
    // The listing and protocol files point into the temporary directory for each test, and
    // TearDown resets them to an empty path.
    void SetUp() override {
        resetWert();
        ASSERT_TRUE(dir.isValid());
        main.setGeometry(100, 50, 800, 600);
        SetListingFilePath(dir.filePath("EIGENRP.TXT"));
        SetProtocolFilePath(dir.filePath("PROTOKOL.TXT"));
    }
    void TearDown() override {
        // Open designer and batch windows are closed before the table is closed.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFormEigenrp*>(w) || qobject_cast<TAbfragedatei*>(w)) w->close();
        data.CloseTable(false);
        SetListingFilePath(QString());
        SetProtocolFilePath(QString());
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

// ---------------------------------------------------------------- query designer

TEST_F(QueryTest, ListingRunWritesTheFileByteForByteAndLogsTheCount) {
    // 1000 records, with "München" only on records 17 and 940.
    open(makeCustomers(dir.filePath("KUNDEN.DBF"), 1000, {17, 940}));
    TFormEigenrp& w = MenSeekAbfrClick(data, &main);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tabulon - Abfrage"));
    // Before any run, the Filter and list buttons are disabled.
    EXPECT_FALSE(w.BtFilter->isEnabled());
    EXPECT_FALSE(w.BtAuflisten->isEnabled());
    w.EditN1->setPlainText(QStringLiteral("ORT=\"München\""));
    w.EditN2->setText(QStringLiteral("NAME+ORT"));
    w.ChBxProtokoll->setChecked(true);
    w.BtOkClick();

    // The listing holds the query line, then the "Satz:" line with the listing expression. Each
    // hit follows on its own line: the record number right-aligned in six columns, then NAME (10)
    // and ORT (12) with their padding. A separator line and the count line close it; the count
    // follows a space, right-aligned in six columns with a trailing space. Every line ends in
    // CRLF.
    const QByteArray expected = QByteArray("Suche nach: ORT=\"M\xFCnchen\"\r\n"
                                           "Satz:  NAME+ORT\r\n"
                                           "    17 Name17    M\xFCnchen     \r\n"
                                           "   940 Name940   M\xFCnchen     \r\n"
                                           "_______________________________________\r\n"
                                           "gefundene Datens\xE4tze:      2 \r\n");
    EXPECT_EQ(readFile(dir.filePath("EIGENRP.TXT")), expected);
    EXPECT_EQ(w.Labl_gefund->text(), QStringLiteral("2"));
    EXPECT_TRUE(w.BtAuflisten->isEnabled());
    EXPECT_TRUE(w.BtFilter->isEnabled());
    EXPECT_TRUE(w.BtOk->isEnabled());
    // FirstFound keeps the record number of the first hit, which the Filter button later moves to.
    EXPECT_EQ(w.FirstFound, 17);
    // With the protocol box ticked, the designer appends the query, " ->", a space and the count
    // right-aligned in six columns.
    EXPECT_EQ(readFile(dir.filePath("PROTOKOL.TXT")),
              QByteArray("ORT=\"M\xFCnchen\" ->      2\r\n"));
    EXPECT_EQ(w.LastSpeech, QStringLiteral("IntToWave(2)"));
    // The listing expression is kept in the table's settings.
    const QByteArray ini = readFile(dir.filePath("KUNDEN.INI"));
    // The settings file takes the table's name with .INI. PrintFieldsOn is 0 here, with listing
    // on, and 1 in the next test, where listing is off.
    EXPECT_TRUE(ini.contains("PrintFields=NAME+ORT")) << ini.constData();
    EXPECT_TRUE(ini.contains("PrintFieldsOn=0")) << ini.constData();

    // "Filter" keeps the query as the table's filter, on the first hit.
    w.BtFilterClick();
    // Filter hides the window, keeps the query as the table's filter and moves to record 17. The
    // next step lands on 940, so the records between them are filtered out.
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(data.Table1.recNo(), 17u);
    EXPECT_EQ(Wert.FilterExpression, QStringLiteral("ORT=\"München\""));
    EXPECT_EQ(host.panels[2], QStringLiteral("Filter: ORT=\"München\""));
    data.Table1.next();
    EXPECT_EQ(data.Table1.recNo(), 940u);
}

TEST_F(QueryTest, WithoutListingTheEngineCountsAndTheTableIsFilteredAtOnce) {
    open(makeCustomers(dir.filePath("KUNDEN.DBF"), 1000, {17, 940}));
    TFormEigenrp& w = MenSeekAbfrClick(data, &main);
    w.ChBxNotList->setChecked(true);
    w.EditN1->setPlainText(QStringLiteral("ORT=\"München\""));
    w.BtOkClick();
    // With "no listing" ticked, no listing file is written and the count comes from the engine's
    // query, which stays set on the table. Without a file, the list button stays disabled.
    EXPECT_FALSE(QFile::exists(dir.filePath("EIGENRP.TXT")));
    EXPECT_EQ(w.Labl_gefund->text(), QStringLiteral("2"));
    EXPECT_FALSE(w.BtAuflisten->isEnabled());
    EXPECT_TRUE(w.BtFilter->isEnabled());
    EXPECT_EQ(data.Table1.query(), QStringLiteral("ORT=\"München\""));
    EXPECT_TRUE(readFile(dir.filePath("KUNDEN.INI")).contains("PrintFieldsOn=1"));
}

TEST_F(QueryTest, MemoConditionBecomesARecordFilterWithItsCount) {
    open(makeCustomers(dir.filePath("KUNDEN.DBF"), 50, {}));
    TFormEigenrp& w = MenSeekAbfrClick(data, &main);
    w.ChBxNotList->setChecked(true);
    w.EditN1->setPlainText(QStringLiteral("\"Rückruf\" $ MEMO(\"NOTIZ\")"));
    w.BtOkClick();
    // Only record 7 holds "Rückruf" in its memo. A MEMO() condition leaves the engine query empty
    // and becomes a record filter instead, shown in status panel 2.
    EXPECT_EQ(w.Labl_gefund->text(), QStringLiteral("1"));
    EXPECT_TRUE(data.Table1.query().isEmpty());
    EXPECT_EQ(data.Table1.filter(), QStringLiteral("\"Rückruf\" $ MEMO(\"NOTIZ\")"));
    EXPECT_EQ(host.panels[2], QStringLiteral("Filter: \"Rückruf\" $ MEMO(\"NOTIZ\")"));
}

TEST_F(QueryTest, WrongQueriesAndListingsAreRefusedWithoutARun) {
    open(makeCustomers(dir.filePath("KUNDEN.DBF"), 20, {3}));
    TFormEigenrp& w = MenSeekAbfrClick(data, &main);
    w.ChBxProtokoll->setChecked(true);
    // ALTER+1 and NAME are not logical, "ORT=" is incomplete, and GIBTESNICHT is not a field. Each
    // is refused before a run, so the cursor stays on record 1 and Ok stays enabled.
    for (const char* query : {"ALTER+1", "NAME", "ORT=", "GIBTESNICHT=1"}) {
        answers.asked.clear();
        w.EditN1->setPlainText(QString::fromLatin1(query));
        w.BtOkClick();
        EXPECT_EQ(answers.asked, QStringList{QStringLiteral("Abfragesyntax nicht korrekt!")})
            << query;
        EXPECT_EQ(data.Table1.recNo(), 1u) << query;
        EXPECT_TRUE(w.BtOk->isEnabled());
    }
    // No run took place, so the protocol file was never created.
    EXPECT_FALSE(QFile::exists(dir.filePath("PROTOKOL.TXT")));
    EXPECT_FALSE(data.Table1.controlsDisabled());

    answers.asked.clear();
    w.EditN1->setPlainText(QStringLiteral("ALTER>1"));
    w.EditN2->setText(QStringLiteral("NAME+"));
    // A valid query with a broken listing expression is refused with its own message. The field
    // page is brought to the front, and no listing file is written.
    w.BtOkClick();
    EXPECT_EQ(answers.asked,
              QStringList{QStringLiteral("Fehler im Eintrag der auflistbaren Datenfelder!")});
    EXPECT_EQ(w.PageControl->currentWidget(), w.PageFields);
    EXPECT_FALSE(QFile::exists(dir.filePath("EIGENRP.TXT")));
}

TEST_F(QueryTest, ZeroHitsSayNothingFoundAndLeaveFilterOff) {
    open(makeCustomers(dir.filePath("KUNDEN.DBF"), 20, {}));
    TFormEigenrp& w = MenSeekAbfrClick(data, &main);
    w.EditN1->setPlainText(QStringLiteral("ORT=\"Paris\""));
    // No record holds "Paris": the label shows 0 and Filter and list stay disabled. The listing
    // file is still written, ending in a count line of 0.
    w.BtOkClick();
    EXPECT_EQ(w.Labl_gefund->text(), QStringLiteral("0"));
    EXPECT_FALSE(w.BtFilter->isEnabled());
    EXPECT_FALSE(w.BtAuflisten->isEnabled());
    EXPECT_EQ(w.LastSpeech, QStringLiteral("NichtGefunden"));
    EXPECT_TRUE(
        readFile(dir.filePath("EIGENRP.TXT")).endsWith("gefundene Datens\xE4tze:      0 \r\n"));
}

TEST_F(QueryTest, AbbrechenDuringARunStopsItAndFinishesTheFile) {
    open(makeCustomers(dir.filePath("KUNDEN.DBF"), 3000, {}));
    TFormEigenrp& w = MenSeekAbfrClick(data, &main);
    // ALTER>=0 holds for all 3000 records, so the run lasts long enough to be stopped part way.
    // The queued Yes confirms the stop question.
    w.EditN1->setPlainText(QStringLiteral("ALTER>=0"));
    answers.queue = {MsgAnswer::Yes};
    // "Abbrechen" at the first pause of the run.
    QTimer cancel;
    // The zero-interval timer acts once the run lets the event loop turn with Running set: it
    // presses Abbrechen and stops itself.
    cancel.setInterval(0);
    QObject::connect(&cancel, &QTimer::timeout, &w, [&] {
        if (w.Running == 0) return;
        cancel.stop();
        w.BtAbbruchClick();
    });
    cancel.start();
    w.BtOkClick();
    EXPECT_EQ(answers.asked.value(0), QStringLiteral("Suche abbrechen?"));
    const long hits = w.Labl_gefund->text().toLong();
    EXPECT_GT(hits, 0);
    EXPECT_LT(hits, 3000);
    EXPECT_EQ(w.Running, 0);
    const QByteArray file = readFile(dir.filePath("EIGENRP.TXT"));
    // The stopped file is still finished. Besides one line per hit it has the query line, the
    // "Satz:" line, the separator and the count line, hence hits + 4 CRLFs.
    EXPECT_EQ(file.count("\r\n"), hits + 4);
    EXPECT_TRUE(file.endsWith(QByteArray("gefundene Datens\xE4tze: ") +
                              QByteArray::number(hits).rightJustified(6, ' ') + " \r\n"));
    EXPECT_FALSE(data.Table1.controlsDisabled());

    // Without a run "Abbrechen" removes the filter and goes back to the start record.
    w.BtAbbruchClick();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(Wert.FilterExpression.isEmpty());
    EXPECT_EQ(data.Table1.recNo(), 1u);
}

TEST_F(QueryTest, FieldInsertionFollowsTheFieldType) {
    open(makeCustomers(dir.filePath("KUNDEN.DBF"), 3, {}));
    TFormEigenrp& w = MenSeekAbfrClick(data, &main);
    // For each field type, the inserted text and the caret position. A character field gets empty
    // quotes with the caret between them, and a date gets CTOD("") with the caret inside the
    // quotes. A logical field ends at "=" and enables the Yes button. A memo is wrapped in
    // MEMO("NOTIZ"), and a numeric field ends at "=".
    const struct {
        const char* field;
        const char* text;
        int caret; // from the end
        bool yesNo;
    } cases[] = {{"NAME", "NAME=\"\"", 1, false},
                 {"GEBURT", "GEBURT=CTOD(\"\")", 2, false},
                 {"AKTIV", "AKTIV=", 0, true},
                 {"NOTIZ", "MEMO(\"NOTIZ\")=\"\"", 1, false},
                 {"ALTER", "ALTER=", 0, false}};
    // Before each click BtUebern is enabled and BtJa disabled, so the states checked afterwards
    // come from the insertion itself. The caret is counted back from the end of the query line.
    for (const auto& c : cases) {
        w.EditN1->clear();
        w.ComboBox1->setCurrentText(QString::fromLatin1(c.field));
        w.BtUebern->setEnabled(true);
        w.BtJa->setEnabled(false);
        w.BtUebernClick();
        EXPECT_EQ(w.QueryLine(), QString::fromLatin1(c.text)) << c.field;
        EXPECT_EQ(w.EditN1->textCursor().position(), w.QueryLine().size() - c.caret) << c.field;
        EXPECT_EQ(w.BtJa->isEnabled(), c.yesNo) << c.field;
        EXPECT_FALSE(w.BtUebern->isEnabled());
        EXPECT_TRUE(w.BtUnd->isEnabled());
    }
    // The joining buttons append at the end whatever the caret.
    w.EditN1->setPlainText(QStringLiteral("AKTIV="));
    // The result shows each button appending its token, with .AND. and .OR. given a space on each
    // side. Two joiners in a row therefore leave two spaces.
    w.BtJaClick();
    w.BtUndClick();
    w.BtOderClick();
    w.BtNeinClick();
    EXPECT_EQ(w.QueryLine(), QStringLiteral("AKTIV=.T. .AND.  .OR. .F."));
    // DatesAsCtod turns each {dd.mm.yyyy} literal into CTOD("dd.mm.yyyy") and leaves the rest of
    // the text as it is.
    EXPECT_EQ(
        TFormEigenrp::DatesAsCtod(QStringLiteral("GEBURT>={01.01.1990} .AND. GEBURT<{31.12.1999}")),
        QStringLiteral("GEBURT>=CTOD(\"01.01.1990\") .AND. GEBURT<CTOD(\"31.12.1999\")"));
}

TEST_F(QueryTest, DefaultListingExpressionFromTheFirstFiveFields) {
    const QString path = dir.filePath("MIX.DBF");
    // Of the first five fields, NR (integer) and BILD (general) are left out, and the logical
    // AKTIV is written as IF(AKTIV,"T","F"). ORT, the sixth field, does not appear.
    auto t = engine::Table::create(local(path), engine::CreateLevel::VisualFoxPro,
                                   {{"NR", 'I', 4, 0},
                                    {"VORNAME", 'C', 10, 0},
                                    {"NACHNAME", 'C', 10, 0},
                                    {"BILD", 'G', 4, 0},
                                    {"AKTIV", 'L', 1, 0},
                                    {"ORT", 'C', 10, 0}});
    t->appendBlank();
    t->commit();
    t->close();
    open(path);
    TFormEigenrp& w = MenSeekAbfrClick(data, &main);
    EXPECT_EQ(w.ListExpression(),
              QStringLiteral("VORNAME+\"; \"+NACHNAME+\"; \"+IF(AKTIV,\"T\",\"F\")"));
    // Typed before and no PrintFields: the text stays at the next opening.
    w.EditN2->setText(QStringLiteral("ORT"));
    w.close();
    MenSeekAbfrClick(data, &main);
    // w still names the window opened again, so the designer window is reused. It keeps the typed
    // text when the table has no PrintFields.
    EXPECT_EQ(w.ListExpression(), QStringLiteral("ORT"));
}

TEST_F(QueryTest, MacroFilesAreAppendedAndReadBack) {
    open(makeCustomers(dir.filePath("KUNDEN.DBF"), 3, {}));
    TFormEigenrp& w = MenSeekAbfrClick(data, &main);
    const QString macro = dir.filePath("M.ABF");
    w.EditN1->setPlainText(QStringLiteral("ORT=\"München\""));
    w.SaveMacro(macro);
    // SaveMacro appends the query, " ->" and CRLF to the file.
    EXPECT_EQ(readFile(macro), QByteArray("ORT=\"M\xFCnchen\" ->\r\n"));
    w.EditN1->clear();
    w.LoadMacro(macro);
    // With one line in the file, LoadMacro takes it at once: the text before "->" with its
    // trailing space, and the caret at the end.
    EXPECT_EQ(w.QueryLine(), QStringLiteral("ORT=\"München\" "));
    EXPECT_EQ(w.EditN1->textCursor().position(), w.QueryLine().size());

    // Three lines: the picker of the tools library offers them.
    w.EditN1->setPlainText(QStringLiteral("ALTER>5"));
    w.SaveMacro(macro);
    w.EditN1->setPlainText(QStringLiteral("AKTIV"));
    w.SaveMacro(macro);
    QStringList offered;
    // The singleShot runs inside the picker's modal loop. It finds the visible top-level window
    // holding a QListWidget other than the designer, records the offered lines, picks row 1 and
    // accepts through a queued call.
    QTimer::singleShot(0, [&offered] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* list = top->findChild<QListWidget*>();
            if (!list || !top->isVisible() || qobject_cast<TFormEigenrp*>(top)) continue;
            for (int i = 0; i < list->count(); ++i)
                offered << list->item(i)->text();
            list->setCurrentRow(1);
            QMetaObject::invokeMethod(top, "accept", Qt::QueuedConnection);
        }
    });
    w.LoadMacro(macro);
    EXPECT_EQ(offered, (QStringList{QStringLiteral("ORT=\"München\" ->"),
                                    QStringLiteral("ALTER>5 ->"), QStringLiteral("AKTIV ->")}));
    // Row 1 is the second saved macro, so "ALTER>5 " is loaded.
    EXPECT_EQ(w.QueryLine(), QStringLiteral("ALTER>5 "));
}

TEST(QueryCoreTest, MacroLinesAndProtocolLines) {
    using search::QueryFromMacroLine;
    // QueryFromMacroLine keeps everything before the first "->", including the space before it,
    // and drops any count after it. So "A->B -> 3" gives "A".
    EXPECT_EQ(QueryFromMacroLine("ORT=\"X\" ->"), "ORT=\"X\" ");
    EXPECT_EQ(QueryFromMacroLine("ORT=\"X\" ->     12"), "ORT=\"X\" ");
    EXPECT_EQ(QueryFromMacroLine("A->B -> 3"), "A");
    // A "->" at the very start is not taken as the separator, and a line without one comes back
    // whole.
    EXPECT_EQ(QueryFromMacroLine("->ALTER>3"), "->ALTER>3");
    EXPECT_EQ(QueryFromMacroLine("ALTER>3"), "ALTER>3");
    EXPECT_EQ(QueryFromMacroLine(""), "");
    // The designer adds " ->" after the query, while the batch adds "->" right after the line as
    // given. Both then add a space and the count right-aligned in six columns: 2 becomes five
    // spaces and "2", and 1234567 simply takes seven.
    EXPECT_EQ(search::DesignerProtocolLine("A=1", 2), "A=1 ->      2");
    EXPECT_EQ(search::BatchProtocolLine("A=1 ", 1234567), "A=1 -> 1234567");
}

// ---------------------------------------------------------------- query batch

TEST_F(QueryTest, BatchLogsEveryConditionAndSkipsTheRest) {
    // 100 records, with "München" on records 5, 6 and 7.
    open(makeCustomers(dir.filePath("KUNDEN.DBF"), 100, {5, 6, 7}));
    const QString batch = dir.filePath("STAT.ABF");
    // The blank line and the heading give no protocol line. "ALTER+1" and "ORT=" are refused and
    // skipped, and the old count 17 after AKTIV is dropped.
    writeFile(batch, QByteArray("ORT=\"M\xFCnchen\" ->\r\n"
                                "\r\n"
                                "Statistik der Kunden\r\n"
                                "ALTER>80\r\n"
                                "ALTER+1\r\n"
                                "ORT=\r\n"
                                "AKTIV -> 17\r\n"));
    TAbfragedatei& w = BatchWindow(data, &main);
    // Run returns the number of conditions run, here 3. ALTER>80 holds where i % 90 is 81 to 89,
    // which is records 81 to 89, so 9. AKTIV holds on the 50 even records.
    EXPECT_EQ(w.Run(batch), 3);
    const QByteArray expected("ORT=\"M\xFCnchen\" ->      3\r\n"
                              "ALTER>80->      9\r\n"
                              "AKTIV ->     50\r\n");
    EXPECT_EQ(readFile(dir.filePath("PROTOKOL.TXT")), expected);
    EXPECT_FALSE(w.isVisible());
    // After the run, no query remains on the table or in the engine, and the controls are enabled
    // again.
    EXPECT_TRUE(data.Table1.query().isEmpty());
    EXPECT_TRUE(data.Table1.table()->queryExpression().empty());
    EXPECT_FALSE(data.Table1.controlsDisabled());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tabulon - Abfrage ausführen"));

    // The protocol itself as batch file: old counts ignored, new lines appended.
    const QString copy = dir.filePath("ALT.TXT");
    // Read as a batch, the protocol gives the same three conditions with their counts ignored. The
    // new lines are appended to the protocol, which then holds six lines.
    QFile::copy(dir.filePath("PROTOKOL.TXT"), copy);
    EXPECT_EQ(w.Run(copy), 3);
    EXPECT_EQ(
        readFile(dir.filePath("PROTOKOL.TXT")),
        expected +
            QByteArray("ORT=\"M\xFCnchen\" ->      3\r\nALTER>80->      9\r\nAKTIV ->     50\r\n"));
}

TEST_F(QueryTest, ClosingTheBatchWindowStopsBeforeTheNextLine) {
    open(makeCustomers(dir.filePath("KUNDEN.DBF"), 50, {1}));
    const QString batch = dir.filePath("STAT.ABF");
    writeFile(batch, "ALTER>1\r\nALTER>2\r\nALTER>3\r\n");
    TAbfragedatei& w = BatchWindow(data, &main);
    // The window closes as soon as the first condition is shown as running.
    QObject::connect(w.Memo1, &QPlainTextEdit::selectionChanged, &w, [&w] {
        // A selection in Memo1 marks the running condition. The close is deferred to the event
        // loop, so it happens while the run is on its first condition.
        if (w.Memo1->textCursor().hasSelection()) QTimer::singleShot(0, &w, [&w] { w.close(); });
    });
    // Run returns 1, and only ALTER>1 is logged. ALTER equals the record number on records 1 to
    // 50, so records 2 to 50 give 49.
    EXPECT_EQ(w.Run(batch), 1);
    EXPECT_EQ(readFile(dir.filePath("PROTOKOL.TXT")), QByteArray("ALTER>1->     49\r\n"));
    EXPECT_FALSE(data.Table1.controlsDisabled());
}

} // namespace
