// The program as a user meets it, on the sample table: typed input that a field
// refuses stays (form and grid), one focus colour after every record command,
// the edit commands on the focused control, commands without a handler, the
// delete-mark band, Escape in the table view and the start size.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include "app/forms/FormArea.h"
#include "app/forms/RecordCommands.h"
#include "app/main/MainForm.h"
#include "controls/Colors.h"
#include "controls/ZebEdit.h"
#include "tests/app/AppTestSupport.h"
#include "tests/forms/ProgramFixture.h"
#ifdef TABULON_HAS_TABLEVIEW
#include "app/table/FormTable.h"
#endif

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;
using controls::TZebEdit;
using tabulon::app::test::Program;

namespace {

// Fields showing the focus colour.
QStringList teal(TFormArea* area) {
    // Collects the DataField of every TZebEdit whose colour equals its ColorOnFocus; other widgets
    // are skipped.
    QStringList out;
    for (QWidget* w : area->Controls())
        if (auto* e = qobject_cast<TZebEdit*>(w); e && e->Color() == e->ColorOnFocus)
            out << e->DataField();
    return out;
}

} // namespace

// Refused input in the form keeps both focus and text until the user corrects it or presses
// Escape; only an accepted value reaches the record.
TEST(UserWalk, RefusedInputStaysInTheFormUntilCorrected) {
    Program p;
    if (!p.open()) GTEST_SKIP() << "no sample table";
    Answers answers;
    TData& data = p.data();
    data.Table1.first();
    const QString dateBefore = p.field("GEBDAT");
    TZebEdit* gebdat = p.edit("GEBDAT");
    TZebEdit* kredit = p.edit("KREDIT");
    ASSERT_TRUE(gebdat && kredit);

    gebdat->setFocus();
    // Selecting all first makes the typed keys replace the old value.
    gebdat->selectAll();
    QTest::keyClicks(gebdat, QStringLiteral("31.02.1990"));
    QTest::keyClick(gebdat, Qt::Key_Tab);
    QApplication::processEvents();
    // 31 February does not exist, so leaving with Tab brings exactly one message and focus stays
    // on GEBDAT.
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("'31.02.1990' ist kein gültiges Datum.")});
    EXPECT_TRUE(gebdat->hasFocus());
    EXPECT_EQ(gebdat->text(), QStringLiteral("31.02.1990"));

    // Moving on is refused too, and nothing reaches the file.
    answers.asked.clear();
    p.main->Item(QStringLiteral("BtNext"))->trigger();
    QApplication::processEvents();
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("'31.02.1990' ist kein gültiges Datum.")});
    // BtNext is refused with the same message, so the record stays at 1 and the stored date is
    // unchanged.
    EXPECT_EQ(data.Table1.recNo(), 1u);
    EXPECT_EQ(gebdat->text(), QStringLiteral("31.02.1990"));
    EXPECT_EQ(p.field("GEBDAT"), dateBefore);

    // The German short form is taken.
    gebdat->selectAll();
    QTest::keyClicks(gebdat, QStringLiteral("010290"));
    answers.asked.clear();
    // Moving focus to KREDIT makes GEBDAT take "010290", stored as "01.02.1990", with no message
    // at all.
    kredit->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(answers.asked.isEmpty()) << answers.asked.join('|').toStdString();
    EXPECT_EQ(p.field("GEBDAT"), QStringLiteral("01.02.1990"));

    kredit->selectAll();
    QTest::keyClicks(kredit, QStringLiteral("12x"));
    QTest::keyClick(kredit, Qt::Key_Return);
    QApplication::processEvents();
    // "12x" is refused on Return with one message; focus and text stay.
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("'12x' ist keine gültige Zahl.")});
    EXPECT_TRUE(kredit->hasFocus());
    EXPECT_EQ(kredit->text(), QStringLiteral("12x"));
    // Escape gives the field's value back; then the record can be left.
    QTest::keyClick(kredit, Qt::Key_Escape);
    EXPECT_NE(kredit->text(), QStringLiteral("12x"));
    answers.asked.clear();
    // After Escape nothing is refused any more, so BtNext reaches record 2.
    p.main->Item(QStringLiteral("BtNext"))->trigger();
    EXPECT_TRUE(answers.asked.isEmpty());
    EXPECT_EQ(data.Table1.recNo(), 2u);
    // Back on record 1, the date taken earlier is in the record.
    data.Table1.first();
    EXPECT_EQ(p.field("GEBDAT"), QStringLiteral("01.02.1990"));
}

#ifdef TABULON_HAS_TABLEVIEW
// The same rule in the table view: the cell editor, a QLineEdit that has focus after grid->edit,
// keeps "1.2.199" after one message on Tab, the current cell does not move and the field is
// unchanged.
TEST(UserWalk, RefusedInputStaysInTheGridCell) {
    Program p;
    if (!p.open()) GTEST_SKIP() << "no sample table";
    Answers answers;
    TData& data = p.data();
    data.Table1.first();
    const QString before = p.field("GEBDAT");
    TFormTable1* view = ShowTableView(data, p.main.get());
    controls::TZebGrid* grid = view->ZebGrid1;
    QApplication::setActiveWindow(view);
    // The grid column is taken to be the field's index.
    const int column = data.Table1.fieldByName(QStringLiteral("GEBDAT")).index();
    const QModelIndex cell = grid->model()->index(0, column);
    grid->setCurrentIndex(cell);
    grid->edit(cell);
    QApplication::processEvents();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor);
    editor->setText(QStringLiteral("1.2.199"));
    QTest::keyClick(editor, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("'1.2.199' ist kein gültiges Datum.")});
    ASSERT_EQ(QApplication::focusWidget(), editor); // still open, with the text
    EXPECT_EQ(editor->text(), QStringLiteral("1.2.199"));
    EXPECT_EQ(p.field("GEBDAT"), before);
    EXPECT_EQ(grid->currentIndex(), cell);

    editor->setText(QStringLiteral("01021990"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    // "01021990" is accepted on Return without a second message and stored as "01.02.1990".
    EXPECT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(p.field("GEBDAT"), QStringLiteral("01.02.1990"));

    // Escape closes the table view like the other tool windows.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
}
#endif

// Five Tabs from NAME put focus on TELEFON. After each command at most one edit shows the focus
// colour, the focused edit is that one, and an edit that lost focus is back at the normal colour.
// Three Yes answers are queued for any questions the commands ask.
TEST(UserWalk, OneFocusColourAfterEveryRecordCommand) {
    Program p;
    if (!p.open()) GTEST_SKIP() << "no sample table";
    Answers answers{MsgAnswer::Yes, MsgAnswer::Yes, MsgAnswer::Yes};
    TZebEdit* name = p.edit("NAME");
    ASSERT_TRUE(name);
    QTest::mouseClick(name, Qt::LeftButton);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    TZebEdit* telefon = p.edit("TELEFON");
    ASSERT_TRUE(telefon && telefon->hasFocus());
    // ORT never gets focus in this walk, so its colour serves as the normal one.
    const QColor normal = p.edit("ORT")->Color();
    for (const char* command : {"MenEditAppend", "BtPrior", "BtNext", "BtFirst", "BtLast",
                                "MenEditDelete", "MenEditRecCopy"}) {
        SCOPED_TRACE(command);
        auto* focused = qobject_cast<TZebEdit*>(QApplication::focusWidget());
        // If a command left focus outside any TZebEdit, TELEFON is focused again so that each
        // command starts from an edit.
        if (!focused) {
            telefon->setFocus();
            focused = telefon;
        }
        p.choose(command);
        auto* now = qobject_cast<TZebEdit*>(QApplication::focusWidget());
        const QStringList coloured = teal(p.area);
        EXPECT_LE(coloured.size(), 1) << coloured.join(',').toStdString();
        if (now) {
            EXPECT_EQ(coloured, QStringList{now->DataField()});
        }
        if (focused != now) {
            EXPECT_EQ(focused->Color(), normal);
        }
    }
}

// Copy NAME, paste into ORT (this puts the dataset into edit), undo restores ORT, cut empties it
// and puts the old ORT text on the clipboard, and Escape leaves the field.
TEST(UserWalk, EditCommandsWorkOnTheFocusedControl) {
    Program p;
    if (!p.open()) GTEST_SKIP() << "no sample table";
    Answers answers;
    TData& data = p.data();
    TZebEdit* name = p.edit("NAME");
    TZebEdit* ort = p.edit("ORT");
    ASSERT_TRUE(name && ort);
    const QString ortBefore = ort->text();

    name->setFocus();
    name->selectAll();
    p.choose("MenEditCopy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), name->text());
    ort->setFocus();
    ort->selectAll();
    p.choose("MenEditPaste");
    EXPECT_EQ(ort->text(), name->text());
    EXPECT_TRUE(data.Table1.editing()); // pasted like typed: the record is being edited
    p.main->Item(QStringLiteral("BtUndo"))->trigger();
    EXPECT_EQ(ort->text(), ortBefore);
    ort->selectAll();
    p.main->Item(QStringLiteral("BtCut"))->trigger();
    EXPECT_TRUE(ort->text().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ortBefore);
    QTest::keyClick(ort, Qt::Key_Escape);

    // On a control without text the commands do nothing, quietly.
    p.area->Stage()->setFocus();
    // With the stage focused, none of the four commands changes the clipboard, which still holds
    // the cut ORT text, and none asks a question.
    for (const char* item : {"MenEditUndo", "MenEditCut", "MenEditCopy", "MenEditPaste"})
        p.choose(item);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ortBefore);
    EXPECT_TRUE(answers.asked.isEmpty()) << answers.asked.join('|').toStdString();
}

// Looks for a named action that Item returns under its own name but that has no handler; if there
// is none, the test is skipped.
TEST(UserWalk, CommandsWithoutHandlerAreDisabledWithATooltip) {
    Program p;
    if (!p.open()) GTEST_SKIP() << "no sample table";
    QAction* unbacked = nullptr;
    for (QAction* a : p.main->findChildren<QAction*>())
        if (!a->objectName().isEmpty() && p.main->Item(a->objectName()) == a &&
            !TMainForm::Backed(a)) {
            unbacked = a;
            break;
        }
    if (!unbacked) GTEST_SKIP() << "every command has its handler";
    SCOPED_TRACE(unbacked->objectName().toStdString());
    EXPECT_FALSE(unbacked->isEnabled());
    EXPECT_EQ(unbacked->toolTip(),
              QStringLiteral("Diese Funktion ist in dieser Version noch nicht verfügbar."));
    // Such an action stays disabled with its tooltip, even for an open table with edit permission.
    p.main->SetMenuState(1, true); // a table open with edit permission does not enable it
    EXPECT_FALSE(unbacked->isEnabled());
    int runs = 0;
    // A handler set afterwards makes Backed true and changes the tooltip; if the action is then
    // enabled, one trigger runs the handler once.
    p.main->SetCommand(unbacked->objectName(), [&runs] { ++runs; });
    EXPECT_TRUE(TMainForm::Backed(unbacked));
    EXPECT_NE(unbacked->toolTip(),
              QStringLiteral("Diese Funktion ist in dieser Version noch nicht verfügbar."));
    if (unbacked->isEnabled()) {
        unbacked->trigger();
        EXPECT_EQ(runs, 1);
    }
}

TEST(UserWalk, DeleteMarkShowsInTheFormUnlessSwitchedOff) {
    Program p;
    if (!p.open()) GTEST_SKIP() << "no sample table";
    TData& data = p.data();
    QLabel* banner = p.main->DeleteBanner();
    data.Table1.first();
    // Starts from an unmarked record 1: if the sample already marks it, the command removes that
    // mark.
    if (data.Table1.isDeleted()) MenEditDeleteClick(data);
    EXPECT_FALSE(banner->isVisible());
    MenEditDeleteClick(data);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), QStringLiteral("Datensatz ist zur Löschung markiert"));
    EXPECT_EQ(p.main->Status(1), QStringLiteral("löschmarkiert"));
    p.main->Item(QStringLiteral("MenOptDeleteBanner"))->trigger(); // off
    EXPECT_FALSE(banner->isVisible());
    // Switching the band off only hides the banner; the status text still shows the mark.
    EXPECT_EQ(p.main->Status(1), QStringLiteral("löschmarkiert"));
    p.main->Item(QStringLiteral("MenOptDeleteBanner"))->trigger(); // on again
    EXPECT_TRUE(banner->isVisible());
    MenEditDeleteClick(data); // the mark removed
    EXPECT_FALSE(banner->isVisible());
    // Ctrl+D in a memo or edit field is the delete mark, not a deleted character.
    for (const char* name : {"ZebMemo1", "ZebEdit2"}) {
        // For each field, Ctrl+D marks the record and leaves the bound field's value unchanged;
        // the following click removes the mark again before the next field.
        QWidget* field = p.area->FindControl(QLatin1String(name));
        ASSERT_TRUE(field) << name;
        field->setFocus();
        const QString before = data.Table1.fieldByName(BindingOf(field)->dataField()).asString();
        QTest::keyClick(field, Qt::Key_D, Qt::ControlModifier);
        EXPECT_TRUE(data.Table1.isDeleted()) << name;
        EXPECT_EQ(data.Table1.fieldByName(BindingOf(field)->dataField()).asString(), before);
        MenEditDeleteClick(data);
    }
    QDir().mkpath(QStringLiteral(TABULON_SCREENS));
    // The record is marked once more so the saved picture shows the band.
    MenEditDeleteClick(data);
    EXPECT_TRUE(p.main->grab().save(QStringLiteral(TABULON_SCREENS "/program-delete-mark.png")));
}

TEST(UserWalk, StartSizeShowsTheSampleFormWithoutScrolling) {
    Program p;
    if (!p.open()) GTEST_SKIP() << "no sample table";
    // The start size is at least 680 by 475 and equals StartSize; at that size the form needs no
    // vertical scrolling.
    EXPECT_GE(p.main->width(), 680);
    EXPECT_GE(p.main->height(), 475);
    EXPECT_EQ(p.main->size(), p.main->StartSize());
    QApplication::processEvents();
    EXPECT_EQ(p.area->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(p.area->NeededStageHeight(), p.area->viewport()->height());

    // The size the user leaves it at is the size of the next start.
    p.main->resize(p.main->width() + 40, p.main->height() + 30);
    const QSize left = p.main->size();
    Answers answers{MsgAnswer::Yes, MsgAnswer::No, MsgAnswer::No};
    EXPECT_TRUE(p.main->close());
    // A new window built after the close starts at the size the first one was closed at, 40 wider
    // and 30 taller.
    TMainForm next;
    EXPECT_EQ(next.size(), left);
}
