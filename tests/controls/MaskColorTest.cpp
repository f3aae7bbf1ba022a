// Edit masks, number display formats, logical display values and colour names.
#include <gtest/gtest.h>

#include <QTest>

#include "ControlsTestSupport.h"
#include "controls/Colors.h"
#include "controls/EditMask.h"
#include "controls/ZebEdit.h"

using namespace tabulon;
using namespace tabulon::controls;

namespace {

// Each row holds a mask in the settings notation, the Qt input mask it translates to, whether
// literals are stored, and a typing round trip.
struct MaskCase {
    const char* mask;
    const char* qtMask;
    bool storesLiterals;
    const char* typed;   // what the user types into the empty edit
    const char* stored;  // value written to the field
};

// The rows show the translation: the required digit 0 and the optional digit 9 swap, "/" becomes
// ".", "<>" becomes "!", a literal D that Qt would read as a mask character is escaped, and "\("
// loses its backslash; the middle part, 1 or 0, sets storesLiterals.
const MaskCase kMasks[] = {
    {"!##/##/####;1; ", "##.##.####; ", true, "23111999", "23.11.1999"},
    {"!99. >L<LL. 0000;1; ", "00. >A<AA. 9999; ", true, "27dez1999", "27. Dez. 1999"},
    {"!\\(999 99\\) 99999;1; ", "(000 00) 00000; ", true, "0161" "23456", "(016 12) 3456"},
    {"D-00000;1; ", "\\D-99999; ", true, "99427", "D-99427"},
    {"D-00000;0; ", "\\D-99999; ", false, "99427", "99427"},
    {">C<>ccccccccc;0; ", ">X!xxxxxxxxx; ", false, "aBCdef", "ABCdef"},
    {"00:00;1;_", "99:99;_", true, "1230", "12:30"},
};

} // namespace

TEST(EditMask, TranslatesTheNotationAndStoresLiteralsByTheFlag) {
    // The phone row shows that trailing blanks are dropped: nine digits fill 3 + 2 + 4 of the 3 +
    // 2 + 5 places, and the stored value ends at "3456" without the unfilled place.
    for (const MaskCase& c : kMasks) {
        SCOPED_TRACE(c.mask);
        const EditMask mask{QString::fromUtf8(c.mask)};
        EXPECT_EQ(mask.qtMask(), QString::fromUtf8(c.qtMask));
        EXPECT_EQ(mask.storesLiterals(), c.storesLiterals);

        QLineEdit edit;
        edit.setInputMask(mask.qtMask());
        edit.setText(QString());
        // The cursor is set to the start, so typing fills the mask from its first place.
        edit.setCursorPosition(0);
        QTest::keyClicks(&edit, QString::fromUtf8(c.typed));
        // With ";0;" the literals are left out, so "D-99427" on screen stores "99427".
        EXPECT_EQ(mask.valueForText(edit.displayText()), QString::fromUtf8(c.stored))
            << edit.displayText().toStdString();
        // The stored value shows again as it was typed.
        QLineEdit again;
        again.setInputMask(mask.qtMask());
        // textForValue puts the literals back, so both stored forms show again exactly as typed.
        again.setText(mask.textForValue(QString::fromUtf8(c.stored)));
        EXPECT_EQ(again.displayText(), edit.displayText());
    }
}

TEST(EditMask, EmptyDateMaskStoresNothingButSeparators) {
    const EditMask mask(QStringLiteral("!##/##/####;1; "));
    // A blank date keeps its separators but loses its trailing blanks, so "  .  .    " stores "  .
    // ."; an empty mask string gives an empty mask.
    EXPECT_EQ(mask.valueForText(QStringLiteral("  .  .    ")), QStringLiteral("  .  ."));
    EXPECT_TRUE(EditMask(QString()).isEmpty());
}

// Names are accepted in lower case too ("clblue"); numbers, whether decimal or $-hex, carry red in
// the low byte and blue in the high one; the negative numbers shown map to system colours;
// anything else, the empty string included, returns the fallback.
TEST(Colors, NamesAndNumbersAsTheSettingsWriteThem) {
    struct Case {
        const char* text;
        QColor expected;
    } cases[] = {
        {"clTeal", QColor(0, 128, 128)},   {"clBlack", QColor(0, 0, 0)},
        {"clRed", QColor(255, 0, 0)},      {"clblue", QColor(0, 0, 255)},
        {"255", QColor(255, 0, 0)},        {"$00FF0000", QColor(0, 0, 255)},
        {"8421376", QColor(0, 128, 128)},  {"clBtnFace", ButtonFace()},
        {"clWindow", WindowColor()},       {"-16777201", ButtonFace()},
        {"-2147483643", WindowColor()},    {"clHighlightText", HighlightText()},
        {"Unsinn", QColor(1, 2, 3)},       {"", QColor(1, 2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ColorFromName(QString::fromUtf8(c.text), QColor(1, 2, 3)), c.expected);
    }
    // ColorToNumber packs the colour the same way: 128×65536 + 128×256 + 0 = 8421376 for teal.
    EXPECT_EQ(ColorToNumber(QColor(0, 128, 128)), 8421376);
}

TEST(ZebEdit, DisplayFormatWhenNotFocusedEditTextWhenFocused) {
    test::OpenTable t(1);
    db::Field& farbe = t.dataset.fieldByName(QStringLiteral("FARBE"));
    t.dataset.edit();
    farbe.setAsFloat(1234);
    t.dataset.post();
    // The display format uses dots for thousands and a comma for decimals here, so 1234 shows as
    // "1.234,00" while the control has no focus.
    farbe.setDisplayFormat(QStringLiteral("##,###,##0.00"));
    db::Field& aktiv = t.dataset.fieldByName(QStringLiteral("AKTIV"));
    // "J;N" gives the texts for true and false, and the control follows the edited value even
    // before the post.
    aktiv.setDisplayValues(QStringLiteral("J;N"));

    auto w = test::MakeWindow();
    auto* first = new TZebEdit(w.get());
    auto* number = new TZebEdit(w.get());
    auto* logical = new TZebEdit(w.get());
    number->setDataSource(&t.source);
    number->setDataField(QStringLiteral("FARBE"));
    logical->setDataSource(&t.source);
    logical->setDataField(QStringLiteral("AKTIV"));
    test::ShowActive(w.get());
    first->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(number->text(), QStringLiteral("1.234,00"));
    t.dataset.edit();
    aktiv.setAsBoolean(false);
    EXPECT_EQ(logical->text(), QStringLiteral("N"));
    t.dataset.post();
    number->setFocus();
    QApplication::processEvents();
    // With the focus, the control shows the plain edit text without the display format.
    EXPECT_EQ(number->text(), QStringLiteral("1234"));
}

TEST(ZebEdit, MaskFromTheFieldOptionsStoresWithOrWithoutLiterals) {
    for (const char* mask : {"D-00000;1; ", "D-00000;0; "}) {
        SCOPED_TRACE(mask);
        test::OpenTable t(1);
        // The mask comes from the field rather than the control; the screen shows the literal
        // either way, and only ";1;" stores it.
        t.dataset.fieldByName(QStringLiteral("ORT")).setEditMask(QString::fromUtf8(mask));
        auto w = test::MakeWindow();
        auto* edit = new TZebEdit(w.get());
        auto* other = new TZebEdit(w.get());
        edit->setDataSource(&t.source);
        edit->setDataField(QStringLiteral("ORT"));
        test::ShowActive(w.get());
        edit->setFocus();
        QApplication::processEvents();
        edit->setCursorPosition(0);
        QTest::keyClicks(edit, QStringLiteral("99427"));
        // Leaving the control writes its text into the field, and post then commits it.
        other->setFocus();
        QApplication::processEvents();
        t.dataset.post();
        const QString stored = t.dataset.fieldByName(QStringLiteral("ORT")).asString();
        EXPECT_EQ(stored, QString::fromUtf8(mask).contains(QStringLiteral(";1;"))
                              ? QStringLiteral("D-99427")
                              : QStringLiteral("99427"));
        EXPECT_EQ(edit->displayText(), QStringLiteral("D-99427"));
    }
}
