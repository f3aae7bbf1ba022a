// The matcher that tests records against search words equals verify() on the
// flattened, joined text, whatever the pieces and bytes.
#include <gtest/gtest.h>

#include <random>

#include "FtsTestUtil.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"
#include "fulltext/TextMatch.h"

using namespace tabulon::fulltext;
using ftstest::cp;

namespace {

bool viaMatcher(const std::vector<std::string>& pieces, std::string_view words) {
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    views[0] = untilZero(views[0]);
    return WordMatcher(splitWords(untilZero(words))).matches(views);
}

bool viaVerify(const std::vector<std::string>& pieces, std::string_view words) {
    std::string text = flattenText(untilZero(pieces[0]));
    for (size_t i = 1; i < pieces.size(); ++i)
        text += flattenText(pieces[i]);
    return FullTextIndex::verify(text, words);
}

TEST(TextMatch, CasesAcrossFoldsPiecesAndLineBreaks) {
    struct Case {
        std::vector<std::string> pieces;
        std::string words;
        bool expected;
    } cases[] = {
        {{cp(" Müller")}, "mueller", true},
        {{cp(" MUELLER")}, cp("müll").c_str(), true},
        {{cp(" Straße")}, "s", true},
        {{cp(" Straße")}, "es", false},
        {{cp(" Grüße")}, "es", true}, // gruesse
        {{cp(" Bär")}, "e", true},    // ä = ae
        {{cp(" Bär")}, "er", true},   // ... its second letter starts the word
        {{cp(" Bär")}, "rb", false},
        {{cp(" Œuvre")}, "oeu", true},
        {{cp(" Þing")}, "th", true},
        {{" Ab\ncd"}, "bc", true},                           // LF is left out
        {{" Ab\rcd"}, "bc", false},                          // CR reads as a blank
        {{std::string(" Ab\0cd", 6)}, "c", false},           // the record ends at its zero byte
        {{" Haus", "mann"}, "smann", true},                  // the memo follows the record
        {{" Haus", std::string("ma\0nn", 5)}, "mann", true}, // NUL inside a memo is left out
        {{" Haus", "", "\n", "mann"}, "usm", true},
        {{" Haus", "mann"}, "haus mann x", false},
        {{" a"}, "", false},
        {{" a"}, "a a", true},
        {{""}, "a", false},
        // Words of three and more: eight bytes compared at once where all are ASCII.
        {{" Hauptstraße 12"}, "HAUPTSTR", true},
        {{" HAUPTSTRASSE 12"}, cp("hauptstraße").c_str(), true}, // past the eight
        {{" Hauptstrasze 12"}, "hauptstrasse", false},
        {{" x HAUPTSTRAS"}, "hauptstrasse", false}, // the text ends inside the word
        {{" Haupt\nstrasse"}, "hauptstr", true},    // LF inside the eight
        {{" Haupt\rstrasse"}, "pt-st", false},      // CR is a blank, not a dash
        {{" Nr. 4711-0815"}, "11-08", true},
        {{" \x10"
          "815 0815"},
         "0815",
         true},
        {{" \x10"
          "815 x"},
         "0815",
         false}, // a control byte is no digit
        {{cp(" Gärtnerstraße")}, "gaertnerstrasse", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(viaMatcher(c.pieces, c.words), c.expected) << c.words;
        EXPECT_EQ(viaVerify(c.pieces, c.words), c.expected) << c.words;
    }
}

// Each vector width of the scan (up to the widest the processor has).
class EachWidth : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { was_ = WordMatcher::setScanWidth(GetParam()); }
    void TearDown() override { WordMatcher::setScanWidth(was_); }
    size_t was_ = 0;
};

INSTANTIATE_TEST_SUITE_P(TextMatch, EachWidth,
                         ::testing::Values(size_t{16}, size_t{32}, size_t{64}));

TEST_P(EachWidth, RandomTextsAgreeWithVerify) {
    // Few letters, folded ones and line breaks often, so words hit and miss.
    const std::string alphabet = cp("abAB eEäÄößÜü\r\n") + std::string(1, '\0') + "xyz\xe9\x8c\xde";
    std::mt19937 rng(17);
    std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1), len(0, 70),
        pieceCount(1, 4), wordLen(1, 5), wordCount(1, 3), cutLen(1, 12);
    int hits = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::string> pieces(pieceCount(rng));
        for (auto& p : pieces)
            for (size_t n = len(rng); n > 0; --n)
                p += alphabet[letter(rng)];
        std::string words;
        for (size_t n = wordCount(rng); n > 0; --n) {
            if (round % 2 && !pieces.back().empty()) { // cut from the text: long words that hit
                const std::string& p = pieces.back();
                const size_t at = std::uniform_int_distribution<size_t>(0, p.size() - 1)(rng);
                words += p.substr(at, cutLen(rng));
            } else {
                for (size_t k = wordLen(rng); k > 0; --k)
                    words += alphabet[letter(rng)];
            }
            words += ' ';
        }
        const bool expected = viaVerify(pieces, words);
        hits += expected;
        ASSERT_EQ(viaMatcher(pieces, words), expected) << "words [" << words << "]";
    }
    EXPECT_GT(hits, 1000);
}

} // namespace

// The scan of a block of fixed-size records finds what matches() finds on each
// record alone: no word across two records' borders, none past a zero byte.
// Texts of folded letters and line breaks, of digits and signs whose case
// partners are control bytes or other signs (0x11 is no "1", "@" no "`"), and
// long records whose texts span several steps of the scan.
TEST_P(EachWidth, BlockScanEqualsEachRecordAlone) {
    struct Kind {
        std::string alphabet;
        size_t maxSize;
        int rounds;
    } kinds[] = {
        {cp("abAB eEäÄößÜü\r\n") + std::string(1, '\0') + "xyz\xe9\x8c", 60, 3000},
        {std::string("01 1@`[{aA-\x11\x10\n") + cp("äÖß") + std::string(1, '\0'), 60, 1500},
        {cp("aeuAEU sSrR äÄüÜöÖßæÆœŒ\n"), 300, 300},
    };
    std::mt19937 rng(23);
    for (const Kind& kind : kinds) {
        const std::string& alphabet = kind.alphabet;
        std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1), size(1, kind.maxSize),
            count(1, 40), wordLen(1, 3), wordCount(1, 3), cutLen(1, 12);
        int hits = 0;
        for (int round = 0; round < kind.rounds; ++round) {
            const size_t recordSize = size(rng), records = count(rng);
            std::string block;
            for (size_t n = recordSize * records; n > 0; --n)
                block += alphabet[letter(rng)];
            std::string words;
            for (size_t n = wordCount(rng); n > 0; --n) {
                if (round % 2) { // cut from a record: long words that hit
                    const size_t at =
                        std::uniform_int_distribution<size_t>(0, block.size() - 1)(rng);
                    words += block.substr(at, std::min(cutLen(rng), recordSize - at % recordSize));
                } else {
                    for (size_t k = wordLen(rng); k > 0; --k)
                        words += alphabet[letter(rng)];
                }
                words += ' ';
            }
            words = std::string(untilZero(words)); // as a search text ends
            const WordMatcher matcher(splitWords(words));
            std::vector<uint32_t> expected;
            for (size_t r = 0; r < records; ++r) {
                const std::string record = block.substr(r * recordSize, recordSize);
                const std::vector<std::string_view> piece = {untilZero(record)};
                const bool holds = viaVerify({record}, words);
                ASSERT_EQ(matcher.matches(piece), holds) << "words [" << words << "]";
                if (holds) expected.push_back(static_cast<uint32_t>(r));
            }
            std::vector<uint32_t> found;
            matcher.scanRecords(block.data(), recordSize, records, found);
            ASSERT_EQ(found, expected)
                << "words " << ::testing::PrintToString(words) << " size " << recordSize
                << " block " << ::testing::PrintToString(block);
            // The words in the order of their hits, found on the block's first scan.
            std::vector<size_t> order;
            for (int pass = 0; pass < 2; ++pass) {
                matcher.scanRecords(block.data(), recordSize, records, found, &order);
                ASSERT_EQ(found, expected) << "words [" << words << "] pass " << pass;
            }
            hits += static_cast<int>(found.size());
        }
        EXPECT_GT(hits, kind.rounds / 3) << kind.alphabet;
    }
}
