// Matching rules and upkeep of the index, through the class and the handle calls.
#include <algorithm>
#include <gtest/gtest.h>

#include "FtsTestUtil.h"
#include "fulltext/FtsApi.h"
#include "fulltext/FullTextIndex.h"

using namespace tabulon::fulltext;
using ftstest::cp;
using ftstest::search;

namespace {

class IndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder, named after the test, holding a fresh KUNDEN.IA with six
        // records.
        dir = ftstest::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = (dir / "KUNDEN.IA").string();
        ASSERT_EQ(index.create(path), FullTextIndex::kOk) << index.lastError();
        // The text source lets the index read record texts back for words that are too short for
        // trigrams.
        index.setTextSource(texts);
        // The literals are UTF-8; cp converts them to Windows-1252 before they are added.
        const char* initial[] = {
            " Müller    Hans      Hauptstraße 5", " Mueller   Grete     Bahnhofstrasse 12",
            " Schmidt   Hans      Am Öltank 3",   " Café Crème          Rue de la Paix",
            " 4711-0815-99 Kölnisch Wasser",      " Sag \"Hallo\" zu 100% (sofort)*",
        };
        int n = 0;
        // Each add returns the new record number, so the results must run 1 to 6 in order.
        for (const char* t : initial)
            ASSERT_EQ(add(cp(t)), ++n) << index.lastError();
    }

    // Table and index changed together, as the program keeps them.
    int add(const std::string& text) {
        // Appended before the index is changed, so texts[r-1] already holds record r's text when
        // the index reads it.
        texts->texts.push_back(text);
        return index.add(text);
    }
    int replace(int recno, const std::string& text) {
        // Only numbers in range change the memory texts. Other numbers go to the index alone,
        // which refuses them.
        if (recno >= 1 && static_cast<size_t>(recno) <= texts->texts.size())
            texts->texts[static_cast<size_t>(recno - 1)] = text;
        return index.replace(recno, text);
    }

    std::filesystem::path dir;
    std::string path;
    // Shared with the index through setTextSource; the test keeps its own pointer so it can change
    // the texts.
    std::shared_ptr<ftstest::MemoryTexts> texts = std::make_shared<ftstest::MemoryTexts>();
    FullTextIndex index;
};

// Example: "ö" folds to "oe", still too short for a trigram, so the texts are scanned and records
// 3 (Öltank) and 5 (Kölnisch) match. For "hans 5", "hans" gives records 1 and 3 from the index,
// and only record 1's text holds a 5.
TEST_F(IndexTest, WordsMatchBySubstringIgnoringCaseAndUmlautSpelling) {
    struct Case {
        const char* words;
        std::vector<int> expected;
    } cases[] = {
        {"müller", {1, 2}},
        {"MUELLER", {1, 2}},
        {"Mül", {1, 2}},
        {"hans", {1, 3}},
        {"hans müller", {1}}, // both words, order free
        {"MÜLLER  hans", {1}},
        {"hans grete", {}},
        {"straße", {1, 2}},
        {"STRASSE", {1, 2}},
        {"auptstr", {1}}, // inside a word
        {"mann", {}},
        {"ö", {3, 5}}, // short even after folding ("oe"): scan of the texts
        {"öl", {3, 5}},
        {"koeln", {5}},
        {"cafe CREME", {4}},
        {"x", {4}},
        {"hans 5", {1}}, // long word from the index, short word on its candidates
        {"4711-0815", {5}},
        {"0815", {5}},
        {"\"hallo\"", {6}}, // query syntax is just text
        {"100%", {6}},
        {"(sofort)*", {6}},
        {"NEAR(hans", {}},
        {"müller\" OR \"x", {}},
        {"'); DROP TABLE entries; --", {}},
        {"", {}},
        {"   ", {}},
    };
    // Each words string is converted to Windows-1252, like the texts.
    for (const Case& c : cases)
        EXPECT_EQ(search(index, cp(c.words)), c.expected) << c.words;
    // The hostile words above left the file as it was.
    EXPECT_EQ(index.numRecs(), 6);
    EXPECT_EQ(search(index, "hans"), (std::vector<int>{1, 3}));
    EXPECT_TRUE(index.check().empty());
}

TEST_F(IndexTest, VerifyFollowsTheSameRules) {
    struct Case {
        std::string text;
        const char* words;
        bool expected;
    } cases[] = {
        {cp(" Müller Hans"), "mueller HANS", true},
        {cp(" Müller Hans"), "hans grete", false},
        {cp(" Straße"), "STRASSE", true},
        {cp(" Strasse"), "straße", true},
        {std::string(" abc\0def", 8), "def", false}, // the text ends at its zero byte
        {std::string(" abc\0def", 8), "abc", true},
        {"abc", "", false},
    };
    // verify matches one text against the words without the index, by the same rules a search
    // uses.
    for (const Case& c : cases)
        EXPECT_EQ(FullTextIndex::verify(c.text, cp(c.words)), c.expected) << c.words;
    // FtsVerify gives 1 for a match and 0 for none.
    EXPECT_EQ(FtsVerify(0, cp(" Müller").c_str(), "mueller", 3), 1);
    EXPECT_EQ(FtsVerify(0, "abc", "abd", 3), 0);
}

TEST_F(IndexTest, ReplacedEntryIsFoundByNewTextOnly) {
    // Record 1 gets new text, and the memory texts change with it.
    ASSERT_EQ(replace(1, cp(" Krüger    Hans      Gartenweg 7")), FullTextIndex::kOk);
    EXPECT_EQ(search(index, "hauptstr"), (std::vector<int>{}));
    EXPECT_EQ(search(index, cp("müller")), (std::vector<int>{2}));
    EXPECT_EQ(search(index, "krueger gartenweg"), (std::vector<int>{1}));
    EXPECT_EQ(index.numRecs(), 6);
    // The stored hash follows the new text.
    EXPECT_EQ(index.entryHash(1), FullTextIndex::textHash(cp(" Krüger    Hans      Gartenweg 7")));
    EXPECT_TRUE(index.check().empty());
}

TEST_F(IndexTest, DeletedEntryIsNoCandidateUntilRecalled) {
    ASSERT_EQ(index.deleteRecord(2), FullTextIndex::kOk);
    EXPECT_EQ(search(index, "mueller"), (std::vector<int>{1}));
    EXPECT_EQ(search(index, "gr"), (std::vector<int>{})); // the scan of the texts too
    ASSERT_EQ(index.deleteRecord(2), FullTextIndex::kOk); // twice is harmless
    // An edit while deleted changes the text but keeps it out of the search.
    ASSERT_EQ(replace(2, cp(" Mueller   Grete     Lindenallee 1")), FullTextIndex::kOk);
    // The text was changed while the record was deleted.
    EXPECT_EQ(search(index, "lindenallee"), (std::vector<int>{}));
    ASSERT_EQ(index.undeleteRecord(2), FullTextIndex::kOk);
    // Recalling twice is harmless too.
    ASSERT_EQ(index.undeleteRecord(2), FullTextIndex::kOk);
    EXPECT_EQ(search(index, "mueller"), (std::vector<int>{1, 2}));
    // The recalled record is found by its new text; "bahnhof", from the old text, is gone.
    EXPECT_EQ(search(index, "lindenallee"), (std::vector<int>{2}));
    EXPECT_EQ(search(index, "bahnhof"), (std::vector<int>{}));
    EXPECT_EQ(index.numRecs(), 6);
    EXPECT_TRUE(index.check().empty());
}

// Words whose trigrams are all common are found by a scan of the texts, the
// others through the index; both give exactly the live records holding every
// word.
TEST(IndexSearch, CommonTrigramsScanTheTextsRareOnesAskTheIndex) {
    const auto dir = ftstest::scratchDir("ScanOrIndex");
    FullTextIndex index;
    ASSERT_EQ(index.create((dir / "KUNDEN.IA").string()), FullTextIndex::kOk);
    auto texts = std::make_shared<ftstest::MemoryTexts>();
    texts->offersScan = true;
    index.setTextSource(texts);
    // The 1000 adds run in one batch, committed at the end.
    ASSERT_EQ(index.beginBatch(), FullTextIndex::kOk);
    for (int r = 1; r <= 1000; ++r) {
        // Example: record 300 is " Kunde 300 Berlin Hausmann Zwiebelmarkt", because 300 divides by
        // both 3 and 50.
        std::string text = " Kunde " + std::to_string(r) + " Berlin";
        if (r % 3 == 0) text += " Hausmann";      // one in 3: common
        if (r % 50 == 0) text += " Zwiebelmarkt"; // one in 50: rare
        texts->texts.push_back(text);
        ASSERT_EQ(index.add(text), r);
    }
    // Of the deleted records, 15 holds Hausmann, and 100 and 700 hold Zwiebelmarkt, so deletion is
    // tested on both kinds of word.
    for (int r : {15, 100, 700})
        ASSERT_EQ(index.deleteRecord(r), FullTextIndex::kOk);
    ASSERT_EQ(index.commitBatch(), FullTextIndex::kOk);
    struct Case {
        const char* words;
        bool scan;
    } cases[] = {
        {"berlin", true},          {"hausmann", true},        {"kunde 7", true},
        {"zwiebelmarkt", false},   {"berlin zwiebel", false}, {"hausmann zwiebelm", false},
        {"HAUSMANN berlin", true}, {"nirgends", false},       {"hausmann 35", true},
    };
    for (const Case& c : cases) {
        // The expected result is every live record whose own text verify accepts.
        std::vector<int> expected;
        for (int r = 1; r <= 1000; ++r)
            if (r != 15 && r != 100 && r != 700 &&
                FullTextIndex::verify(texts->texts[static_cast<size_t>(r - 1)], c.words))
                expected.push_back(r);
        const int before = texts->scans;
        EXPECT_EQ(search(index, c.words), expected) << c.words;
        // scans rises only when the search chose the scan; c.scan says which path each case must
        // take.
        EXPECT_EQ(texts->scans > before, c.scan) << c.words;
    }
    index.close();
    std::filesystem::remove_all(dir);
}

TEST_F(IndexTest, RecordNumbersOutsideTheIndexAreRefused) {
    // 0 and -1 lie below record 1, 7 is one past the sixth and last record, and 1000 is far
    // beyond.
    for (int recno : {0, -1, 7, 1000}) {
        EXPECT_EQ(index.replace(recno, "x"), FullTextIndex::kBadRecord) << recno;
        EXPECT_EQ(index.deleteRecord(recno), FullTextIndex::kBadRecord) << recno;
        EXPECT_EQ(index.undeleteRecord(recno), FullTextIndex::kBadRecord) << recno;
    }
    EXPECT_EQ(index.numRecs(), 6);
    EXPECT_EQ(add("neu"), 7); // a refused call leaves no transaction behind
}

TEST_F(IndexTest, ContentSurvivesReopenAndReadOnlyRefusesWrites) {
    // Record 3 is deleted, so after reopening "hans" finds only record 1.
    ASSERT_EQ(index.deleteRecord(3), FullTextIndex::kOk);
    index.close();
    // The bytes after close, to be compared after the read-only session.
    const std::string before = ftstest::readFile(path);
    ASSERT_EQ(index.open(path, FullTextIndex::Mode::ReadOnly), FullTextIndex::kOk);
    EXPECT_EQ(index.numRecs(), 6);
    EXPECT_EQ(search(index, "hans"), (std::vector<int>{1}));
    EXPECT_EQ(index.add("x"), FullTextIndex::kReadOnly);
    EXPECT_EQ(index.replace(1, "x"), FullTextIndex::kReadOnly);
    EXPECT_EQ(index.deleteRecord(1), FullTextIndex::kReadOnly);
    EXPECT_EQ(index.undeleteRecord(3), FullTextIndex::kReadOnly);
    EXPECT_FALSE(index.lastError().empty());
    index.close();
    EXPECT_EQ(ftstest::readFile(path), before);
}

TEST_F(IndexTest, CreateReplacesAnExistingFile) {
    index.close();
    FullTextIndex again;
    // create on the path of an existing index gives an empty one.
    ASSERT_EQ(again.create(path), FullTextIndex::kOk);
    EXPECT_EQ(again.numRecs(), 0);
    EXPECT_EQ(search(again, "hans"), (std::vector<int>{}));
    // No build file is left beside the new index.
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

TEST_F(IndexTest, MissingFileOrFolderIsAnOpenFailure) {
    FullTextIndex other;
    EXPECT_EQ(other.open((dir / "NICHTDA.IA").string()), FullTextIndex::kOpenFailed);
    EXPECT_FALSE(other.isOpen());
    EXPECT_FALSE(std::filesystem::exists(dir / "NICHTDA.IA")); // open never creates
    // create fails when the folder does not exist, and the error names the file.
    EXPECT_EQ(other.create((dir / "nicht" / "da" / "X.IA").string()), FullTextIndex::kOpenFailed);
    EXPECT_NE(other.lastError().find("X.IA"), std::string::npos);
    // An index that never opened refuses each call with kNotOpen, and nextRec answers 0.
    EXPECT_EQ(other.add("x"), FullTextIndex::kNotOpen);
    EXPECT_EQ(other.setWords("x"), FullTextIndex::kNotOpen);
    EXPECT_EQ(other.nextRec(), 0);
}

TEST(FtsApi, HandleCallsFollowTheCallSequenceOfTheProgram) {
    auto dir = ftstest::scratchDir("FtsApi");
    const std::string path = (dir / "ADR.IA").string();
    // A positive result is a handle. Records are then numbered from 1 in the order they are added.
    int32_t h = FtsCreate(path.c_str(), 20, 2, 1, 1);
    ASSERT_GT(h, 0);
    EXPECT_EQ(FtsAdd(h, cp(" Müller Köln").c_str()), 1);
    EXPECT_EQ(FtsAdd(h, " Meier Bonn"), 2);
    EXPECT_EQ(FtsAdd(h, cp(" Müller Bonn").c_str()), 3);
    EXPECT_EQ(FtsNumRecs(h), 3);
    FtsClose(h);
    EXPECT_LT(FtsNumRecs(h), 0); // a closed handle is no handle

    // Mode 0 accepts writes.
    h = FtsOpen(path.c_str(), 20, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(FtsReplace(h, " Meier Koeln", 2), FullTextIndex::kOk);
    EXPECT_EQ(FtsDelete(h, 3), FullTextIndex::kOk);
    // "köln" folds to "koeln", so record 1 (Köln) and the replaced record 2 (Koeln) match, while
    // record 3 is deleted.
    ASSERT_EQ(FtsSet(h, cp("köln").c_str()), 1);
    std::vector<int> found;
    for (int32_t r = FtsNextRec(h); r >= 1; r = FtsNextRec(h))
        found.push_back(r);
    EXPECT_EQ(found, (std::vector<int>{1, 2}));
    // After the last candidate, nextRec stays below 1.
    EXPECT_LT(FtsNextRec(h), 1);
    EXPECT_EQ(FtsUnDelete(h, 3), FullTextIndex::kOk);
    // After the recall, record 3 is found again along with 1, and 0 marks the end.
    ASSERT_EQ(FtsSet(h, cp("MÜLLER").c_str()), 1);
    EXPECT_EQ(FtsNextRec(h), 1);
    EXPECT_EQ(FtsNextRec(h), 3);
    EXPECT_EQ(FtsNextRec(h), 0);
    FtsClose(h);

    // Mode 2 refuses FtsAdd but still reads.
    h = FtsOpen(path.c_str(), 20, 2);
    ASSERT_GT(h, 0);
    EXPECT_LT(FtsAdd(h, "x"), 0);
    EXPECT_EQ(FtsNumRecs(h), 3);
    FtsClose(h);

    // A missing file gives a negative result instead of a handle.
    EXPECT_LT(FtsOpen((dir / "FEHLT.IA").string().c_str(), 20, 0), 0);
    // A number never handed out is no handle.
    EXPECT_LT(FtsSet(12345, "x"), 0);
    // The version text names SQLite.
    EXPECT_NE(std::string(FtsVersion()).find("SQLite"), std::string::npos);
}

} // namespace
