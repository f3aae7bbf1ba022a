// The main window: command states, caption, status texts, navigation, idle save.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/main/MainForm.h"
#include "app/main/RecordForm.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {
// Each test gets its own form and data module and a temporary folder that is removed with the
// fixture. resetWert runs before the form is built so that global settings left by an earlier test
// cannot reach the new form.
struct WindowFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TMainForm> form;
    void SetUp() override {
        resetWert();
        form = std::make_unique<TMainForm>();
        form->CreateData();
        // Commands whose handlers the program's other libraries give.
        for (const char* name : {"MenFileExport", "MenEditTable"})
            form->SetCommand(name, [] {});
    }
    void TearDown() override {
        // Closing can raise a message, and an Answers object in scope collects it instead of
        // showing a dialog.
        Answers quiet;
        form->Data()->CloseTable(false);
        form.reset();
    }
    // Looks up the action registered under that name and reports whether it is enabled.
    bool enabled(const char* name) { return form->Item(QString::fromLatin1(name))->isEnabled(); }
};
} // namespace

TEST_F(WindowFixture, CommandStatesFollowTheTableAndTheEditPermission) {
    // With no table open, the caption is "Datenbank", the commands that need a table are off, and
    // the file commands stay on.
    EXPECT_EQ(form->windowTitle(), QString("Datenbank"));
    for (const char* name : {"MenFileSave", "MenFileExport", "BtNext", "DsnSwitch1", "MenSeek"})
        EXPECT_FALSE(enabled(name)) << name;
    for (const char* name : {"MenFileNew", "MenFileOpen", "MenFileExit", "BtOpen", "BtUndo"})
        EXPECT_TRUE(enabled(name)) << name;

    // Opening a three-record table changes several things. The caption shows "Tabulon - " followed
    // by the path. Panel 0 shows the record number and panel 2 shows the table kind and its record
    // count, and the table commands turn on.
    const QString t = makeTable(dir.filePath("KUNDEN.DBF"), 3);
    form->Data()->OpenTable(t);
    EXPECT_EQ(form->windowTitle(), "Tabulon - " + t);
    EXPECT_EQ(form->Panel(0)->text(), QString("Datensatz: 1"));
    EXPECT_EQ(form->Panel(2)->text(), QString("Datenbank: FoxPro - ohne Memo (.DBF, .IDX, .CDX)  3 Datensätze"));
    for (const char* name : {"MenFileSave", "MenFileExport", "BtNext", "DsnSwitch1", "MenSeek", "BtAppnd"})
        EXPECT_TRUE(enabled(name)) << name;
    EXPECT_EQ(form->Form()->EditorCount(), 2);
    form->Data()->CloseTable(true);
    // After a close the caption is "Tabulon", not the "Datenbank" seen before any table was
    // opened.
    EXPECT_EQ(form->windowTitle(), QString("Tabulon"));

    // A settings file with the table's base name and the key Ändern=0 takes the edit permission
    // away on the next open. The commands that change data go off, while export, moving and
    // seeking stay on.
    writeFile(dir.filePath("KUNDEN.INI"), "[Einstellung]\r\n\xC4ndern=0\r\n");
    form->Data()->OpenTable(t);
    for (const char* name : {"MenFileSave", "BtAppnd", "DsnSwitch1", "MenFileStructur"})
        EXPECT_FALSE(enabled(name)) << name;
    for (const char* name : {"MenFileExport", "BtNext", "MenSeek", "MenEditTable"})
        EXPECT_TRUE(enabled(name)) << name;
}

TEST_F(WindowFixture, NextAtTheEndAsksOnceThenAppends) {
    const QString t = makeTable(dir.filePath("N.DBF"), 2);
    form->Data()->OpenTable(t);
    Answers answers{MsgAnswer::Yes};
    // With two records, the first Next only moves to record 2 and asks nothing.
    form->BtNextClick();
    EXPECT_EQ(form->Data()->Table1.recNo(), 2u);
    EXPECT_TRUE(answers.asked.isEmpty());
    // At the last record, Next asks once. The Yes answer appends record 3, and panel 1 reads "neue
    // Daten".
    form->BtNextClick();
    EXPECT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(form->Data()->Table1.recordCount(), 3u);
    EXPECT_EQ(form->Panel(1)->text(), QString("neue Daten")); // kept while the new record is edited
    // The append permission granted by that Yes is kept, so record 4 is appended without a second
    // question.
    form->BtNextClick();
    EXPECT_EQ(answers.asked.size(), 1); // permission kept
    EXPECT_EQ(form->Data()->Table1.recordCount(), 4u);
    // Moving to the first record clears the permission, so the next append at the end will ask
    // again, and panel 1 is emptied.
    form->BtFirstClick(); // clears it
    EXPECT_EQ(Wert.AppendPermission, 0);
    EXPECT_EQ(form->Panel(0)->text(), QString("Datensatz: 1"));
    EXPECT_EQ(form->Panel(1)->text(), QString());
}

TEST_F(WindowFixture, IdleSaveAtTheConfiguredMinutesAndNotUnderAFilter) {
    const QString t = makeTable(dir.filePath("I.DBF"), 5);
    form->Data()->OpenTable(t);
    form->Data()->Table1.goTo(3);
    form->Timer1().Start();
    const QDateTime now = QDateTime::currentDateTime();
    // A last key exactly 240 seconds ago gives 4 idle minutes, which equals the default of 4
    // minutes, so a save is due. At 239 seconds it is not due yet.
    TVIdleTimer::LastKey = now.addSecs(-4 * 60);
    EXPECT_EQ(form->Timer1().IdleMinutes(now), 4);
    EXPECT_TRUE(form->IdleSaveDue(now)); // exactly the configured minutes
    TVIdleTimer::LastKey = now.addSecs(-4 * 60 + 1);
    EXPECT_FALSE(form->IdleSaveDue(now));

    TVIdleTimer::LastKey = QDateTime::currentDateTime().addSecs(-10 * 60);
    // While a filter is set, the timer tick does not save and leaves the timer running.
    Wert.FilterExpression = "NAME = 'x'";
    form->Timer1Timer();
    EXPECT_NE(form->Panel(1)->text(), QString("gespeichert"));
    EXPECT_TRUE(form->Timer1().isActive());

    Wert.FilterExpression.clear();
    // Without a filter the tick saves, shows "gespeichert" and stops the timer. The record
    // position (3) is kept, and IdleMinutes reads 0 once the timer is stopped.
    form->Timer1Timer();
    EXPECT_EQ(form->Panel(1)->text(), QString("gespeichert"));
    EXPECT_FALSE(form->Timer1().isActive());
    EXPECT_EQ(form->Data()->Table1.recNo(), 3u);
    EXPECT_EQ(form->Timer1().IdleMinutes(), 0); // stopped
}

TEST_F(WindowFixture, TypingInTheFormEditsAndAMovePostsIt) {
    const QString t = makeTable(dir.filePath("E.DBF"), 3, {{"NAME", 'C', 10, 0}, {"LAST_EDIT", 'C', 8, 0}});
    form->Data()->OpenTable(t);
    form->show();
    auto* edit = form->findChild<QLineEdit*>("EditNAME");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QString("Name1"));
    edit->setFocus();
    edit->selectAll();
    // Typing into the field editor puts the table into Edit state.
    QTest::keyClicks(edit, "Meier");
    EXPECT_EQ(form->Data()->Table1.state(), db::DataSetState::Edit);
    EXPECT_EQ(edit->text(), QString("Meier"));
    // Moving to another record posts the edit, so the table goes back to Browse. Coming back shows
    // "Meier", and LAST_EDIT has been filled in.
    form->BtNextClick();
    EXPECT_EQ(form->Data()->Table1.state(), db::DataSetState::Browse);
    EXPECT_EQ(edit->text(), QString("Name2"));
    form->BtPriorClick();
    EXPECT_EQ(edit->text(), QString("Meier"));
    EXPECT_FALSE(form->Data()->Table1.fieldByName("LAST_EDIT").asString().isEmpty());
    // Page Down in a field moves the table.
    QTest::keyClick(edit, Qt::Key_PageDown);
    EXPECT_EQ(form->Data()->Table1.recNo(), 2u);

    // Read-only table: typing changes nothing.
    Answers quiet;
    // The settings file is written while the table is closed and takes effect on the next open.
    // The editors are built anew, so the line edit has to be looked up again.
    form->Data()->CloseTable(false);
    writeFile(dir.filePath("E.INI"), "[Einstellung]\r\n\xC4ndern=0\r\n");
    form->Data()->OpenTable(t);
    edit = form->findChild<QLineEdit*>("EditNAME");
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isReadOnly());
}

TEST_F(WindowFixture, CommandLineWordsBecomeTheRunAfterOpenCommand) {
    const QString t = makeTable(dir.filePath("C.DBF"), 30);
    // The words after the path are joined with no space into RunAfterOpen ("RECNO" and "25" give
    // "RECNO25"). This command moves the freshly opened 30-record table to record 25.
    form->SetArguments({t, "RECNO", "25"});
    form->FormActivate();
    ASSERT_TRUE(form->Data()->Table1.active());
    EXPECT_EQ(Wert.RunAfterOpen, QString("RECNO25"));
    EXPECT_EQ(form->Data()->Table1.recNo(), 25u);
    EXPECT_EQ(form->Panel(0)->text(), QString("Datensatz: 25"));

    // A path that does not exist opens nothing and says nothing.
    Answers answers;
    form->Data()->CloseTable(false);
    // A path to a file that does not exist leaves the table closed and shows no message.
    form->SetArguments({dir.filePath("FEHLT.DBF")});
    form->FormActivate();
    EXPECT_FALSE(form->Data()->Table1.active());
    EXPECT_TRUE(answers.asked.isEmpty());
}
