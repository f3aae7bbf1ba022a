#pragma once
// Helpers of the full-text tests: Windows-1252 literals and searches. Scratch
// folders and files come from the engine tests' helpers.
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "../engine/TestUtil.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/TextFold.h"
#include "fulltext/TextMatch.h"

namespace ftstest {

using testutil::readFile;
using testutil::scratchDir;
using testutil::writeFile;

// Windows-1252 bytes of a UTF-8 literal (the sources are UTF-8).
inline std::string cp(std::string_view utf8) {
    std::string out;
    EXPECT_TRUE(tabulon::fulltext::utf8ToCp1252(utf8, out)) << utf8;
    return out;
}

// Record texts in memory as the index's text source, standing in for a table.
class MemoryTexts : public tabulon::fulltext::TextSource {
public:
    std::vector<std::string> texts;
    bool forEach(const std::vector<int>& recnos, const Each& each) override {
        std::vector<std::string_view> pieces(1);
        for (int r : recnos) {
            if (r < 1) continue;
            if (static_cast<size_t>(r) > texts.size()) break;
            pieces[0] = tabulon::fulltext::untilZero(texts[static_cast<size_t>(r - 1)]);
            each(r, pieces);
        }
        return true;
    }
    // With offersScan the texts are scanned one by one, as a table is in
    // blocks; scans counts the scans asked for.
    bool offersScan = false;
    int scans = 0;
    int scan(const tabulon::fulltext::WordMatcher& matcher, int last,
             std::vector<int>& found) override {
        if (!offersScan) return -1;
        ++scans;
        found.clear();
        std::vector<std::string_view> pieces(1);
        for (int r = 1; r <= last && static_cast<size_t>(r) <= texts.size(); ++r) {
            pieces[0] = tabulon::fulltext::untilZero(texts[static_cast<size_t>(r - 1)]);
            if (matcher.matches(pieces)) found.push_back(r);
        }
        return 1;
    }
};

// The candidates of a search as FtsNextRec hands them out.
inline std::vector<int> search(tabulon::fulltext::FullTextIndex& index, std::string_view words) {
    EXPECT_EQ(index.setWords(words), tabulon::fulltext::FullTextIndex::kOk) << words;
    std::vector<int> found;
    for (int r = index.nextRec(); r >= 1; r = index.nextRec())
        found.push_back(r);
    EXPECT_EQ(found, index.candidates());
    return found;
}

} // namespace ftstest
