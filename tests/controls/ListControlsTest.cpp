// Combo box rules and the picture's scaling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "ControlsTestSupport.h"
#include "controls/ZebComboBox.h"
#include "controls/ZebEdit.h"
#include "controls/ZebImage.h"

using namespace tabulon;
using namespace tabulon::controls;

namespace {
// Runs a full edit, set and post cycle, so every bound control is told about the committed value
// just as it would be after a change from code or from another control.
void setValue(test::OpenTable& t, const char* field, const QString& value) {
    t.dataset.edit();
    t.dataset.fieldByName(QString::fromLatin1(field)).setAsString(value);
    t.dataset.post();
}
} // namespace

// The numeric field FARBE holds the zero-based position of an entry: 1 shows "grün" and 0 shows
// "rot", while 3 (past the last index, 2) and -1 match no entry and appear as their number.
TEST(ZebComboBox, NumberFieldHoldsTheEntryPosition) {
    test::OpenTable t(1);
    auto w = test::MakeWindow();
    auto* combo = new TZebComboBox(w.get());
    auto* other = new TZebEdit(w.get());
    combo->addItems({QStringLiteral("rot"), QStringLiteral("grün"), QStringLiteral("blau")});
    combo->setDataSource(&t.source);
    combo->setDataField(QStringLiteral("FARBE"));
    struct Shown {
        const char* value;
        const char* text;
    } shown[] = {{"1", "grün"}, {"3", "3"}, {"-1", "-1"}, {"0", "rot"}};
    for (const Shown& s : shown) {
        setValue(t, "FARBE", QString::fromUtf8(s.value));
        EXPECT_EQ(combo->currentText(), QString::fromUtf8(s.text)) << s.value;
    }
    test::ShowActive(w.get());
    struct Typed {
        const char* text;
        long long stored;
    } typed[] = {{"blau", 2}, {"17", 17}, {"x", 0}};
    for (const Typed& ty : typed) {
        combo->setFocus();
        combo->lineEdit()->selectAll();
        QTest::keyClick(combo->lineEdit(), Qt::Key_Delete); // no completion after Delete
        QTest::keyClicks(combo->lineEdit(), QString::fromUtf8(ty.text));
        if (QString::fromUtf8(ty.text) == QStringLiteral("blau")) {
            EXPECT_EQ(combo->currentText(), QStringLiteral("blau"));
        }
        // Moving the focus to another control hands the typed text to the field, and post then
        // commits it, so asInteger reads the stored number.
        other->setFocus();
        t.dataset.post();
        EXPECT_EQ(t.dataset.fieldByName(QStringLiteral("FARBE")).asInteger(), ty.stored) << ty.text;
    }
}

TEST(ZebComboBox, CompletesFromTheListButNeverAfterBackspaceOrDelete) {
    auto w = test::MakeWindow();
    auto* combo = new TZebComboBox(w.get());
    combo->addItems({QStringLiteral("Berlin"), QStringLiteral("Bonn")});
    test::ShowActive(w.get());
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
    combo->setFocus();
    QLineEdit* e = combo->lineEdit();
    // Completion keeps the typed characters as they were typed and appends the rest of the first
    // matching entry as a selection, so the next key replaces it: "b" gives "berlin" with "erlin"
    // selected.
    QTest::keyClicks(e, QStringLiteral("b"));
    EXPECT_EQ(e->text(), QStringLiteral("berlin"));
    EXPECT_EQ(e->selectedText(), QStringLiteral("erlin"));
    // "o" replaces the selection, and "bo" no longer matches Berlin, so Bonn is proposed with "nn"
    // selected.
    QTest::keyClicks(e, QStringLiteral("o"));
    EXPECT_EQ(e->text(), QStringLiteral("bonn"));
    EXPECT_EQ(e->selectedText(), QStringLiteral("nn"));
    QTest::keyClick(e, Qt::Key_Backspace); // removes the selection, no new completion
    EXPECT_EQ(e->text(), QStringLiteral("bo"));
    // A second Backspace deletes a typed character; the remaining "b" would still match, but it is
    // not completed again.
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->text(), QStringLiteral("b"));
}

TEST(ZebComboBox, TextFieldPrefixSearchAndItemsAdd) {
    test::OpenTable t(1);
    auto w = test::MakeWindow();
    auto* combo = new TZebComboBox(w.get());
    combo->addItems({QStringLiteral("Berlin"), QStringLiteral("Bonn")});
    combo->setDataSource(&t.source);
    combo->setDataField(QStringLiteral("ORT"));
    // For a text field the combo selects the first entry that begins with the field's value, so
    // "Ber" shows "Berlin" at index 0.
    setValue(t, "ORT", QStringLiteral("Ber"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Berlin"));
    EXPECT_EQ(combo->currentIndex(), 0);
    setValue(t, "ORT", QStringLiteral("Köln"));
    EXPECT_EQ(combo->count(), 2); // without ItemsAdd the list stays
    EXPECT_EQ(combo->currentText(), QStringLiteral("Köln"));
    // With ItemsAdd set, a value that is missing from the list is appended; two showField calls
    // and a record move still add "Köln" only once, which gives three entries.
    combo->ItemsAdd = true;
    combo->showField();
    combo->showField();
    t.dataset.first();
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Köln"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Köln"));
}

TEST(ZebComboBox, ReadOnlyTypingDoesNotReachTheRecord) {
    test::OpenTable t(1);
    auto w = test::MakeWindow();
    auto* combo = new TZebComboBox(w.get());
    auto* other = new TZebEdit(w.get());
    // With ReadOnly set, the line edit still takes keys but nothing reaches the field: the dataset
    // never leaves Browse, and the control falls back to the record's value "N1".
    combo->ReadOnly = true;
    combo->setDataSource(&t.source);
    combo->setDataField(QStringLiteral("NAME"));
    test::ShowActive(w.get());
    combo->setFocus();
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("Zz"));
    other->setFocus();
    EXPECT_EQ(t.dataset.state(), db::DataSetState::Browse);
    EXPECT_EQ(combo->currentText(), QStringLiteral("N1"));
}

// The control is 100×100; each case gives the picture size, its drawn size and its top-left
// offset.
TEST(ZebImage, ReducesOnlyKeepsProportionsAndCentres) {
    struct Case {
        QSize picture, drawn;
        QPoint offset;
    } cases[] = {
        {{400, 100}, {100, 25}, {0, 37}},
        {{50, 50}, {50, 50}, {25, 25}},
        {{100, 400}, {25, 100}, {37, 0}},
        {{300, 200}, {100, 67}, {0, 16}},
    };
    test::OpenTable t(1);
    auto w = test::MakeWindow();
    auto* image = new TZebImage(w.get());
    image->resize(100, 100);
    image->setDataSource(&t.source);
    image->setDataField(QStringLiteral("BILD"));
    test::ShowActive(w.get());
    // Pictures are only reduced, never enlarged, by one factor for both sides, and are then
    // centred: 300×200 scales by 1/3 to 100×66.7, rounded to 67, and (100−67)/2 gives an offset of
    // 16; 400×100 gives 100×25 and an offset of (100−25)/2 = 37 after integer division; 50×50
    // stays as it is at 25,25.
    for (const Case& c : cases) {
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QApplication::clipboard()->setImage(picture);
        // The paste reads the clipboard image set just before it; the picture keeps its full size,
        // and only the drawing is scaled.
        image->PasteFromClipboard();
        ASSERT_EQ(image->picture().size(), c.picture);
        EXPECT_EQ(image->pictureRect(), QRect(c.offset, c.drawn));
        // Around the picture the background shows.
        const QImage shot = image->grab().toImage();
        EXPECT_EQ(shot.pixelColor(c.offset.x() + c.drawn.width() / 2, c.offset.y() + c.drawn.height() / 2),
                  QColor(Qt::red));
        // The background colour two pixels above the picture is checked only in cases that leave
        // more than two rows of margin there.
        if (c.offset.y() > 2) {
            EXPECT_EQ(shot.pixelColor(50, c.offset.y() - 2), image->Color());
        }
    }
    // The pasted bitmap reaches the record and comes back.
    image->updateRecord();
    // Refresh rereads the record, so the loaded picture comes from the stored field, which holds
    // the last case's 300×200 bitmap.
    t.dataset.post();
    t.dataset.refresh();
    EXPECT_TRUE(image->pictureLoaded());
    EXPECT_EQ(image->picture().size(), QSize(300, 200));
}

TEST(ZebImage, WithoutAutoDisplayShowsTheLabelUntilLoaded) {
    test::OpenTable t(2);
    auto w = test::MakeWindow();
    auto* image = new TZebImage(w.get());
    // Without AutoDisplay the field is read only on LoadPicture, and moving to another record
    // drops the loaded picture again.
    image->AutoDisplay = false;
    image->setDataSource(&t.source);
    image->setDataField(QStringLiteral("BILD"));
    EXPECT_FALSE(image->pictureLoaded());
    image->LoadPicture();
    EXPECT_TRUE(image->pictureLoaded());
    t.dataset.next();
    EXPECT_FALSE(image->pictureLoaded());
}

TEST(ZebImage, PasteIntoAReadOnlyTableDoesNothing) {
    test::OpenTable t(1);
    const QString path = t.path;
    // The table is reopened read-only; pasting there leaves the control without a picture.
    t.dataset.close();
    t.dataset.setReadOnly(true);
    t.dataset.open();
    auto w = test::MakeWindow();
    auto* image = new TZebImage(w.get());
    image->setDataSource(&t.source);
    image->setDataField(QStringLiteral("BILD"));
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QApplication::clipboard()->setImage(picture);
    image->PasteFromClipboard();
    EXPECT_TRUE(image->picture().isNull());
}
