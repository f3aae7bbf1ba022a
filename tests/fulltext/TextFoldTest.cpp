/*
 * Checks the text folding that search relies on: accented and German letters in either case fold
 * to one lower-case ASCII spelling, every Windows-1252 byte survives a trip through UTF-8, folding
 * stored UTF-8 gives the same result as folding the Windows text, UTF-8 outside Windows-1252 is
 * refused, and search words split at blanks, tabs and no-break spaces.
 */
#include <gtest/gtest.h>

#include "FtsTestUtil.h"
#include "fulltext/TextFold.h"

using namespace tabulon::fulltext;
using ftstest::cp;

// Umlauts and ß become two letters, other accents are dropped, the euro sign is kept, and the
// UTF-8 no-break space (C2 A0) becomes a blank.
TEST(TextFold, GermanLettersAndCaseFoldAlike) {
    struct Case {
        const char* text;
        const char* folded;
    } cases[] = {
        {"Müller", "mueller"},
        {"MÜLLER", "mueller"},
        {"Mueller", "mueller"},
        {"Straße", "strasse"},
        {"STRASSE", "strasse"},
        {"Öl", "oel"},
        {"Ärger", "aerger"},
        {"Café Crème", "cafe creme"},
        {"Œuvre", "oeuvre"},
        {"Señor", "senor"},
        {"Ÿ", "y"},
        {"Preis 5 €", "preis 5 €"},
        {"a\xC2\xA0"
         "b",
         "a b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldText(cp(c.text)), cp(c.folded)) << c.text;
    }
}

// Byte 0 is left out, so 255 bytes go through the round trip and utf8Length must count 255
// characters.
TEST(TextFold, EveryByteSurvivesTheUtf8RoundTrip) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    std::string utf8 = cp1252ToUtf8(all), back;
    ASSERT_TRUE(utf8ToCp1252(utf8, back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(utf8Length(utf8), all.size());
    EXPECT_EQ(cp1252ToUtf8("\x80"), "\xE2\x82\xAC"); // euro sign
    EXPECT_EQ(cp1252ToUtf8("\xE4"), "\xC3\xA4");     // ä
}

TEST(TextFold, FoldingStoredUtf8EqualsFoldingTheWindowsText) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    // The empty string is included, so both paths must give empty output for empty input.
    for (const std::string& text : {all, cp(" Müller STRASSE Œuvre €5"), std::string()}) {
        std::string folded;
        ASSERT_TRUE(foldUtf8Into(cp1252ToUtf8(text), folded));
        EXPECT_EQ(folded, foldText(text));
    }
    std::string out;
    // Each input is outside Windows-1252, a cut sequence, a byte that cannot start UTF-8, or a
    // character beyond the BMP.
    for (const char* bad : {"\xC5\x81", "\xC3", "\xFF", "\xE2\x82", "\xF0\x9F\x98\x80"})
        EXPECT_FALSE(foldUtf8Into(bad, out)) << bad;
}

TEST(TextFold, ForeignUtf8IsRefused) {
    std::string out;
    EXPECT_FALSE(utf8ToCp1252("\xC5\x81", out));         // Ł, not in Windows-1252
    EXPECT_FALSE(utf8ToCp1252("\xC3", out));             // cut sequence
    EXPECT_FALSE(utf8ToCp1252("\xFF\xFE", out));         // not UTF-8
    EXPECT_FALSE(utf8ToCp1252("\xF0\x9F\x98\x80", out)); // outside the BMP
}

TEST(TextFold, WordsSplitAtBlanksAndTabs) {
    EXPECT_EQ(splitWords(cp("  Hans\tMÜLLER  x ")),
              (std::vector<std::string>{"hans", "mueller", "x"}));
    EXPECT_TRUE(splitWords("   ").empty());
    // A lone byte 0xA0 in Windows-1252 text splits words as a blank does.
    EXPECT_EQ(splitWords("a\xA0"
                         "b"),
              (std::vector<std::string>{"a", "b"}));
}
