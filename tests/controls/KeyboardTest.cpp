// Focus colours and the keyboard model of the edit controls.
#include <gtest/gtest.h>

#include <QTest>

#include "ControlsTestSupport.h"
#include "controls/Colors.h"
#include "controls/ZebCheckBox.h"
#include "controls/ZebEdit.h"
#include "controls/ZebMemo.h"
#include "controls/xEdit.h"

using namespace tabulon;
using namespace tabulon::controls;

TEST(TxEdit, FocusColoursComeBackAsSavedOnEntryEvenAfterAnOutsideChange) {
    auto w = test::MakeWindow();
    auto* a = new TxEdit(w.get());
    auto* b = new TxEdit(w.get());
    // The colours set before focus, ButtonFace and (10,20,30), are the ones that must come back;
    // the focus colours apply only while a has focus.
    SetControlColor(a, ButtonFace());
    SetFontColor(a, QColor(10, 20, 30));
    a->ColorOnFocus = QColor(1, 1, 1);
    a->FontColorOnFocus = QColor(2, 2, 2);
    test::ShowActive(w.get());
    // processEvents delivers the focus change before the colours are checked.
    a->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(ControlColor(a), QColor(1, 1, 1));
    EXPECT_EQ(FontColor(a), QColor(2, 2, 2));
    SetFontColor(a, QColor(200, 0, 0)); // changed from outside while focused
    b->setFocus();
    QApplication::processEvents();
    // Leaving restores the colours saved on entry, so the red set while focused is dropped and
    // (10,20,30) comes back.
    EXPECT_EQ(ControlColor(a), ButtonFace());
    EXPECT_EQ(FontColor(a), QColor(10, 20, 30));
}

TEST(TxEdit, ArrowsCycleTheTabOrderAndPageKeysDoNothingWithoutCallbacks) {
    auto w = test::MakeWindow();
    auto* a = new TxEdit(w.get());
    auto* b = new TxEdit(w.get());
    auto* c = new TxEdit(w.get());
    test::ShowActive(w.get());
    // The three edits follow the tab order a, b, c in which they were created; Down on c wraps to
    // a, Up on a wraps to c, and Up on c goes to b.
    c->setFocus();
    QApplication::processEvents();
    QTest::keyClick(c, Qt::Key_Down);
    EXPECT_TRUE(a->hasFocus()); // wraps to the first
    QTest::keyClick(a, Qt::Key_Up);
    EXPECT_TRUE(c->hasFocus());
    QTest::keyClick(c, Qt::Key_Up);
    EXPECT_TRUE(b->hasFocus());

    // With no callbacks set, PageDown and PageUp neither move the caret from position 1 nor take
    // the focus away.
    b->setText(QStringLiteral("abc"));
    b->setCursorPosition(1);
    QTest::keyClick(b, Qt::Key_PageDown);
    QTest::keyClick(b, Qt::Key_PageUp);
    EXPECT_EQ(b->cursorPosition(), 1);
    EXPECT_TRUE(b->hasFocus());
    // Only the total is checked: once all three callbacks are set, the three keys together fire
    // three calls.
    int next = 0, prev = 0, enter = 0;
    b->OnDBNext = [&](QObject*) { ++next; };
    b->OnDBPrev = [&](QObject*) { ++prev; };
    b->OnDBEnter = [&](QObject*) { ++enter; };
    QTest::keyClick(b, Qt::Key_PageDown);
    QTest::keyClick(b, Qt::Key_PageUp);
    QTest::keyClick(b, Qt::Key_Return);
    EXPECT_EQ(next + prev + enter, 3);
}

TEST(TxListBox, AlwaysTurnsWindowColouredOnFocus) {
    auto w = test::MakeWindow();
    auto* list = new TxListBox(w.get());
    auto* other = new TxEdit(w.get());
    // The list's own green is replaced by the window colour on focus and comes back when focus
    // leaves.
    SetControlColor(list, QColor(0, 128, 0));
    test::ShowActive(w.get());
    list->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(ControlColor(list), WindowColor());
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(ControlColor(list), QColor(0, 128, 0));
}

TEST(ZebEdit, PageDownFiresEndOfFileOnlyOnTheLastRecord) {
    test::OpenTable t(3);
    auto w = test::MakeWindow();
    auto* edit = new TZebEdit(w.get());
    edit->setDataSource(&t.source);
    edit->setDataField(QStringLiteral("NAME"));
    // NAME holds N1, N2 and N3 for records 1 to 3.
    int eof = 0, prev = 0;
    edit->OnEndOfFile = [&](QObject* sender) {
        EXPECT_EQ(sender, edit);
        ++eof;
    };
    edit->OnPrevNavigate = [&](QObject*) { ++prev; };
    test::ShowActive(w.get());
    edit->setFocus();
    // PageDown moves the table to the next record, and the edit shows that record's NAME.
    QTest::keyClick(edit, Qt::Key_PageDown);
    EXPECT_EQ(t.dataset.recNo(), 2u);
    EXPECT_EQ(edit->text(), QStringLiteral("N2"));
    // This moves from record 2 to record 3, which is not yet the end-of-file case.
    QTest::keyClick(edit, Qt::Key_PageDown);
    EXPECT_EQ(eof, 0);
    QTest::keyClick(edit, Qt::Key_PageDown); // on the last record
    // Only a PageDown made while already on record 3 fires OnEndOfFile, and the table stays on 3.
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(t.dataset.recNo(), 3u);
    EXPECT_EQ(edit->text(), QStringLiteral("N3"));

    t.dataset.first();
    QTest::keyClick(edit, Qt::Key_PageUp); // first record: no move, still told
    EXPECT_EQ(t.dataset.recNo(), 1u);
    EXPECT_EQ(prev, 1);
}

TEST(ZebEdit, UpDownEnterMoveBetweenFieldsAndTypingEditsTheRecord) {
    test::OpenTable t(2);
    auto w = test::MakeWindow();
    auto* a = new TZebEdit(w.get());
    auto* b = new TZebEdit(w.get());
    a->setDataSource(&t.source);
    a->setDataField(QStringLiteral("NAME"));
    b->setDataSource(&t.source);
    b->setDataField(QStringLiteral("ORT"));
    test::ShowActive(w.get());
    a->setFocus();
    // A focused ZebEdit takes Teal as its focus colour and goes back to ButtonFace when it loses
    // focus.
    EXPECT_EQ(ControlColor(a), Teal());
    QTest::keyClick(a, Qt::Key_End);
    // Typing after End appends x to N1 and puts the table into Edit.
    QTest::keyClicks(a, QStringLiteral("x"));
    EXPECT_EQ(t.dataset.state(), db::DataSetState::Edit);
    QTest::keyClick(a, Qt::Key_Return);
    EXPECT_TRUE(b->hasFocus());
    EXPECT_EQ(ControlColor(a), ButtonFace());
    // The field already holds N1x right after Return; the post comes only with the PageDown below.
    EXPECT_EQ(t.dataset.fieldByName(QStringLiteral("NAME")).asString(), QStringLiteral("N1x"));
    QTest::keyClick(b, Qt::Key_Up);
    EXPECT_TRUE(a->hasFocus());
    QTest::keyClick(a, Qt::Key_Down);
    EXPECT_TRUE(b->hasFocus());
    // Paging posts the edit.
    QTest::keyClick(b, Qt::Key_PageDown);
    EXPECT_EQ(t.dataset.state(), db::DataSetState::Browse);
    t.dataset.first();
    // Back on record 1 the edit shows N1x, so the posted value was stored for record 1.
    EXPECT_EQ(a->text(), QStringLiteral("N1x"));
}

TEST(ZebEdit, ReadOnlyTableRefusesTyping) {
    test::OpenTable t(1);
    auto w = test::MakeWindow();
    auto* a = new TZebEdit(w.get());
    a->setDataSource(&t.source);
    a->setDataField(QStringLiteral("NAME"));
    // The field is made read-only after the edit is bound, and the edit must still refuse typing.
    t.dataset.fieldByName(QStringLiteral("NAME")).setReadOnly(true);
    test::ShowActive(w.get());
    a->setFocus();
    QTest::keyClick(a, Qt::Key_End);
    QTest::keyClicks(a, QStringLiteral("zz"));
    // The text stays N1 and the table never leaves Browse.
    EXPECT_EQ(a->text(), QStringLiteral("N1"));
    EXPECT_EQ(t.dataset.state(), db::DataSetState::Browse);
}

TEST(ZebEdit, FirstCharUpperOnlyForAnEmptyOrFullySelectedText) {
    auto w = test::MakeWindow();
    auto* e = new TZebEdit(w.get());
    e->FirstCharUpper = true;
    test::ShowActive(w.get());
    e->setFocus();
    e->setText(QStringLiteral("abc"));
    // Fully selected text is replaced by the typed character, which is raised to upper case.
    e->selectAll();
    QTest::keyClicks(e, QStringLiteral("x"));
    EXPECT_EQ(e->text(), QStringLiteral("X"));
    e->setText(QStringLiteral("abc"));
    // With the caret behind existing text, nothing is raised.
    e->setCursorPosition(3);
    QTest::keyClicks(e, QStringLiteral("x"));
    EXPECT_EQ(e->text(), QStringLiteral("abcx"));
    e->clear();
    // TypeText sends ä with Qt::Key_unknown as its key code, so the upper-casing has to work from
    // the typed text and not from the key.
    test::TypeText(e, QStringLiteral("äb"));
    EXPECT_EQ(e->text(), QStringLiteral("Äb"));
}

TEST(ZebEdit, InputNumericLetsThroughDigitsAndControlKeysOnly) {
    auto w = test::MakeWindow();
    auto* e = new TZebEdit(w.get());
    e->InputNumeric = true;
    test::ShowActive(w.get());
    e->setFocus();
    // The letter a and the comma are dropped, while the digits and the space pass.
    QTest::keyClicks(e, QStringLiteral("1a2,3 4"));
    EXPECT_EQ(e->text(), QStringLiteral("123 4"));
    // Backspace is let through and removes the last character.
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->text(), QStringLiteral("123 "));
}

TEST(ZebEdit, FullFieldBeepsOnReleaseAndJumpsWithCursorNextField) {
    test::OpenTable t(1); // NAME is five characters wide
    int beeps = 0;
    // The hook counts beeps instead of sounding them.
    SetBeepHook([&] { ++beeps; });
    auto w = test::MakeWindow();
    auto* a = new TZebEdit(w.get());
    auto* b = new TZebEdit(w.get());
    a->setDataSource(&t.source);
    a->setDataField(QStringLiteral("NAME"));
    // The limit of 5 comes from the width of NAME, C5.
    EXPECT_EQ(a->effectiveMaxLength(), 5);
    test::ShowActive(w.get());
    a->setFocus();
    a->selectAll();
    // Four characters leave one place free, so there is no beep.
    QTest::keyClicks(a, QStringLiteral("abcd"));
    EXPECT_EQ(beeps, 0);
    // The fifth character fills the field and beeps once.
    QTest::keyClicks(a, QStringLiteral("e"));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(a->hasFocus()); // without CursorNextField the caret stays
    QTest::keyClick(a, Qt::Key_Left);
    QTest::keyClick(a, Qt::Key_Right); // code 39: never beeps
    QTest::keyClick(a, Qt::Key_Home);
    EXPECT_EQ(beeps, 1);
    // With CursorNextField on, filling the field beeps once more and also moves focus to b.
    a->CursorNextField = true;
    a->selectAll();
    QTest::keyClicks(a, QStringLiteral("vwxyz"));
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(b->hasFocus());
    // The hook captures the local beeps by reference, so it is cleared before beeps goes out of
    // scope.
    SetBeepHook({});
}

TEST(ZebMemo, UpAndDownLeaveOnlyFromTheFirstAndLastLine) {
    test::OpenTable t(1);
    t.dataset.edit();
    t.dataset.fieldByName(QStringLiteral("NOTIZ")).setAsString(QStringLiteral("eins\r\nzwei\r\ndrei"));
    t.dataset.post();
    auto w = test::MakeWindow();
    auto* before = new TZebEdit(w.get());
    auto* memo = new TZebMemo(w.get());
    auto* after = new TZebEdit(w.get());
    memo->setDataSource(&t.source);
    memo->setDataField(QStringLiteral("NOTIZ"));
    // The CR LF breaks of the stored text appear as single line breaks, giving 14 characters.
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("eins\nzwei\ndrei"));
    test::ShowActive(w.get());
    memo->setFocus();
    EXPECT_EQ(memo->textCursor().position(), 14); // CursorEndField: behind the text
    QTextCursor c = memo->textCursor();
    // Position 7 lies in zwei: eins and its break take positions 0 to 4, and zwei takes 5 to 8.
    c.setPosition(7); // middle line
    memo->setTextCursor(c);
    QTest::keyClick(memo, Qt::Key_Up);
    EXPECT_TRUE(memo->hasFocus());
    EXPECT_EQ(memo->textCursor().blockNumber(), 0);
    QTest::keyClick(memo, Qt::Key_Up); // first line: leaves
    EXPECT_TRUE(before->hasFocus());
    memo->setFocus();
    c = memo->textCursor();
    c.setPosition(7);
    memo->setTextCursor(c);
    // From the middle line, Down first moves to the last line.
    QTest::keyClick(memo, Qt::Key_Down);
    EXPECT_TRUE(memo->hasFocus());
    QTest::keyClick(memo, Qt::Key_Down); // last line: leaves
    EXPECT_TRUE(after->hasFocus());

    // An empty memo: both keys leave at once.
    t.dataset.edit();
    // With no text, the caret is on the first and the last line at the same time.
    t.dataset.fieldByName(QStringLiteral("NOTIZ")).setAsString(QString());
    t.dataset.post();
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Up);
    EXPECT_TRUE(before->hasFocus());
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Down);
    EXPECT_TRUE(after->hasFocus());
}

TEST(ZebMemo, TypedLinesAreStoredWithCrLf) {
    test::OpenTable t(1);
    auto w = test::MakeWindow();
    auto* memo = new TZebMemo(w.get());
    auto* other = new TZebEdit(w.get());
    memo->setDataSource(&t.source);
    memo->setDataField(QStringLiteral("NOTIZ"));
    test::ShowActive(w.get());
    memo->setFocus();
    QTest::keyClicks(memo, QStringLiteral("a"));
    // Return puts a single line break into the editor.
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, QStringLiteral("b"));
    other->setFocus();
    t.dataset.post();
    // After focus leaves the memo and the record is posted, the break is stored as CR LF.
    EXPECT_EQ(t.dataset.fieldByName(QStringLiteral("NOTIZ")).asString(), QStringLiteral("a\r\nb"));
}

TEST(ZebCheckBox, WordListsGreyStateAndWritingBack) {
    test::OpenTable t(1);
    t.dataset.edit();
    t.dataset.fieldByName(QStringLiteral("ORT")).setAsString(QStringLiteral("ja"));
    t.dataset.post();
    auto w = test::MakeWindow();
    auto* box = new TZebCheckBox(w.get());
    auto* logical = new TZebCheckBox(w.get());
    // Each property is a semicolon-separated word list that the field text is matched against.
    box->ValueChecked = QStringLiteral("Wahr;Ja;True");
    box->ValueUnchecked = QStringLiteral("Falsch;Nein;False");
    box->setDataSource(&t.source);
    box->setDataField(QStringLiteral("ORT"));
    logical->setDataSource(&t.source);
    logical->setDataField(QStringLiteral("AKTIV"));
    // ORT holds ja, which matches Ja, so matching ignores letter case.
    EXPECT_EQ(box->checkState(), Qt::Checked);
    EXPECT_EQ(logical->checkState(), Qt::PartiallyChecked); // empty logical
    test::ShowActive(w.get());
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    // Unchecking writes Falsch, the first word of the unchecked list.
    EXPECT_EQ(box->checkState(), Qt::Unchecked);
    t.dataset.post();
    EXPECT_EQ(t.dataset.fieldByName(QStringLiteral("ORT")).asString(), QStringLiteral("Falsch"));

    logical->setFocus();
    // Space on the grey logical box checks it, and the posted field reads true.
    QTest::keyClick(logical, Qt::Key_Space);
    t.dataset.post();
    EXPECT_TRUE(t.dataset.fieldByName(QStringLiteral("AKTIV")).asBoolean());

    t.dataset.edit();
    t.dataset.fieldByName(QStringLiteral("ORT")).setAsString(QStringLiteral("vielleicht"));
    t.dataset.post();
    // A text found in neither list shows the grey state.
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
}
