// The trigrams the index is built from: each distinct one of the folded text
// once, none with a blank or a tab, also for long texts and texts that repeat
// one trigram many times.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "FtsTestUtil.h"
#include "fulltext/Trigrams.h"

using namespace tabulon::fulltext;

namespace {

std::vector<uint32_t> bruteForce(std::string_view text) {
    const std::string f = foldText(text);
    std::vector<uint32_t> out;
    std::set<uint32_t> seen;
    for (size_t i = 0; i + 3 <= f.size(); ++i) {
        const std::string_view g(f.data() + i, 3);
        if (g.find_first_of(std::string_view(" \t\0", 3)) != std::string_view::npos) continue;
        const auto code = static_cast<uint32_t>(static_cast<unsigned char>(g[0]) << 16 |
                                                static_cast<unsigned char>(g[1]) << 8 |
                                                static_cast<unsigned char>(g[2]));
        if (seen.insert(code).second) out.push_back(code);
    }
    return out;
}

TEST(Trigrams, EachDistinctTrigramOnceWithoutBlanks) {
    std::mt19937 rng(17);
    const std::string alphabet = ftstest::cp("aAbBäÄöÜßéÞ \t\xc2\xa0-1") + std::string(1, '\0');
    std::vector<std::string> texts = {
        "",
        "ab",
        "abc",
        "  abc  ",
        "abcabcabcabc",
        ftstest::cp("Straße Strasse STRASSE"),
        std::string(100000, 'a'), // one trigram, many times
    };
    std::string repeated;
    for (int i = 0; i < 5000; ++i)
        repeated += ftstest::cp("Müller Maier ") + std::to_string(i);
    texts.push_back(repeated); // the set grows past its first size
    for (int n = 0; n < 300; ++n) {
        std::string t;
        for (size_t len = rng() % 300; len > 0; --len)
            t += alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }
    TrigramSet set;
    for (int round = 0; round < 2; ++round) // the second round reuses the storage
        for (const std::string& t : texts)
            ASSERT_EQ(set.collect(t), bruteForce(t)) << t.substr(0, 40);
}

} // namespace
