// The index of an engine table: record texts, build, upkeep after edits and
// delete marks, the open rules, and a large table against a brute-force scan.
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <utime.h>

#include "FtsTestUtil.h"
#include "engine/Table.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"
#include "fulltext/TextFold.h"

using namespace tabulon::engine;
using namespace tabulon::fulltext;
using ftstest::cp;
using ftstest::search;

namespace {

// Candidates that the record's current text confirms, as the search window does.
std::vector<int> verifiedSearch(Table& table, FullTextIndex& index, std::string_view words) {
    std::vector<int> hits;
    for (int r : search(index, words)) {
        table.go(static_cast<uint32_t>(r));
        if (FullTextIndex::verify(recordIndexText(table), words)) hits.push_back(r);
    }
    return hits;
}

TEST(RecordText, FlattenRemovesNulAndLfAndTurnsCrIntoBlank) {
    EXPECT_EQ(flattenText(std::string("a\r\nb\0c\n\rd", 10)), "a bc d");
    EXPECT_EQ(flattenText(""), "");
}

TEST(RecordText, IndexPathReplacesTheExtension) {
    EXPECT_EQ(indexPathFor("/daten/KUNDEN.DBF"), "/daten/KUNDEN.IA");
    EXPECT_EQ(indexPathFor("/daten/kunden.dbf"), "/daten/kunden.IA");
    EXPECT_EQ(indexPathFor("/da.ten/KUNDEN"), "/da.ten/KUNDEN.IA");
}

// A zero byte in a field of type I ends the raw part of the text; the memo texts
// are still added, flattened.
TEST(RecordText, ZeroByteEndsTheRawRecordAndMemosFollow) {
    auto dir = ftstest::scratchDir("ZeroByte");
    const std::string path = (dir / "NUMMERN.DBF").string();
    auto t = Table::create(
        path, CreateLevel::VisualFoxPro,
        {{"NAME", 'C', 10, 0}, {"NUM", 'I', 0, 0}, {"CITY", 'C', 10, 0}, {"NOTE", 'M', 0, 0}});
    t->appendBlank(); // NUM 256: bytes 00 01 00 00, the first one zero
    t->putString(1, "Anna");
    t->putNumber(2, 256);
    t->putString(3, "Berlin");
    t->putMemo(4, "Zeile1\r\nZeile2");
    t->commit();
    t->appendBlank(); // NUM "DCBA": no zero byte, the city is part of the text
    t->putString(1, "Bert");
    t->putNumber(2, 0x41424344);
    t->putString(3, "Hamburg");
    t->putMemo(4, "Notiz");
    t->commit();

    t->go(1);
    EXPECT_EQ(recordIndexText(*t), " Anna      Zeile1 Zeile2");
    t->go(2);
    EXPECT_EQ(recordIndexText(*t).substr(0, 25), " Bert      DCBAHamburg   ");

    FullTextIndex index;
    ASSERT_EQ(buildIndex(*t, index, indexPathFor(path)), FullTextIndex::kOk);
    EXPECT_EQ(verifiedSearch(*t, index, "berlin"), (std::vector<int>{}));
    EXPECT_EQ(verifiedSearch(*t, index, "anna zeile2"), (std::vector<int>{1}));
    EXPECT_EQ(verifiedSearch(*t, index, "hamburg notiz"), (std::vector<int>{2}));
    EXPECT_TRUE(compareWithTable(*t, index).empty());
}

// Appends held in memory in exclusive use are not in the file yet: searches
// read them through the table, short words and long ones, with and without
// memo fields.
TEST(RecordText, RecordsHeldInMemoryAreSearchedThroughTheTable) {
    for (bool memo : {false, true}) {
        auto dir = ftstest::scratchDir(memo ? "HeldMemo" : "Held");
        const std::string path = (dir / "HALTEN.DBF").string();
        std::vector<FieldSpec> fields = {{"NAME", 'C', 20, 0}};
        if (memo) fields.push_back({"NOTIZ", 'M', 0, 0});
        auto t = Table::create(path, CreateLevel::DBase3, fields);
        for (const char* name : {"Anna Berlin", "Bert Hamburg", "Carl Berlin"}) {
            t->appendBlank();
            t->putString(1, name);
            t->commit();
        }
        ASSERT_TRUE(t->holding()); // else this shows nothing
        FullTextIndex index;
        ASSERT_EQ(buildIndex(*t, index, indexPathFor(path)), FullTextIndex::kOk);
        EXPECT_EQ(search(index, "an"), (std::vector<int>{1})) << memo;
        EXPECT_EQ(search(index, "e"), (std::vector<int>{1, 2, 3})) << memo;
        EXPECT_EQ(search(index, "berlin"), (std::vector<int>{1, 3})) << memo;
        EXPECT_EQ(search(index, "hamburg"), (std::vector<int>{2})) << memo;
        index.close();
        t.reset();
        std::filesystem::remove_all(dir);
    }
}

class SmallTable : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ftstest::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = (dir / "KUNDEN.DBF").string();
        table = Table::create(path, CreateLevel::DBase3,
                              {{"NAME", 'C', 20, 0}, {"ORT", 'C', 20, 0}, {"NOTIZ", 'M', 0, 0}});
        const char* rows[][3] = {
            {"Müller", "Köln", "Stammkunde seit 1999"},
            {"Schmidt", "Bonn", ""},
            {"Meier", "Köln", "Zahlt bar"},
            {"Weiß", "Düsseldorf", "Großkunde\r\nRabatt 3%"},
            {"Müller", "Aachen", ""},
        };
        for (auto& row : rows) {
            table->appendBlank();
            table->putString(1, cp(row[0]));
            table->putString(2, cp(row[1]));
            if (*row[2]) table->putMemo(3, cp(row[2]));
            table->commit();
        }
        table->go(5);
        table->deleteRecord();
        table->commit();
        table->go(2);
    }

    std::filesystem::path dir;
    std::string path;
    std::unique_ptr<Table> table;
    FullTextIndex index;
};

TEST_F(SmallTable, BuildIndexesEveryRecordInOrderWithProgress) {
    std::vector<int> progress;
    ASSERT_EQ(buildIndex(*table, index, indexPathFor(path), [&](int p) { progress.push_back(p); }),
              FullTextIndex::kOk);
    EXPECT_EQ(progress, (std::vector<int>{60, 100})); // 20, 40, 60, 80, 100 percent done
    EXPECT_EQ(table->recno(), 2u);                    // the position is kept
    EXPECT_EQ(index.numRecs(), 5);
    EXPECT_EQ(index.mode(), FullTextIndex::Mode::ReadWrite);
    EXPECT_EQ(verifiedSearch(*table, index, cp("köln")), (std::vector<int>{1, 3}));
    EXPECT_EQ(verifiedSearch(*table, index, cp("müller")), (std::vector<int>{1})); // 5 is marked
    EXPECT_EQ(verifiedSearch(*table, index, cp("grosskunde rabatt")), (std::vector<int>{4}));
    EXPECT_EQ(verifiedSearch(*table, index, cp("WEISS DÜSSEL")), (std::vector<int>{4}));
    EXPECT_TRUE(compareWithTable(*table, index).empty());
}

// What the program does after a post and on delete marks keeps index and table alike.
TEST_F(SmallTable, EditsAndDeleteMarksKeepTheIndexCurrent) {
    ASSERT_EQ(buildIndex(*table, index, indexPathFor(path)), FullTextIndex::kOk);

    table->go(3);
    table->putString(2, "Bonn");
    table->putMemo(3, "Zahlt per Rechnung");
    table->commit();
    EXPECT_FALSE(compareWithTable(*table, index).empty()); // the index lags behind
    ASSERT_EQ(index.replace(3, recordIndexText(*table)), FullTextIndex::kOk);
    EXPECT_EQ(verifiedSearch(*table, index, cp("köln")), (std::vector<int>{1}));
    EXPECT_EQ(verifiedSearch(*table, index, "bonn"), (std::vector<int>{2, 3}));
    EXPECT_EQ(verifiedSearch(*table, index, "meier rechnung"), (std::vector<int>{3}));
    EXPECT_EQ(verifiedSearch(*table, index, "zahlt bar"), (std::vector<int>{}));

    table->go(1);
    table->deleteRecord();
    table->commit();
    ASSERT_EQ(index.deleteRecord(1), FullTextIndex::kOk);
    EXPECT_EQ(verifiedSearch(*table, index, "stammkunde"), (std::vector<int>{}));
    EXPECT_TRUE(compareWithTable(*table, index).empty());
    table->recall();
    table->commit();
    ASSERT_EQ(index.undeleteRecord(1), FullTextIndex::kOk);
    EXPECT_EQ(verifiedSearch(*table, index, "stammkunde"), (std::vector<int>{1}));

    table->appendBlank();
    table->putString(1, "Neumann");
    table->commit();
    ASSERT_EQ(index.add(recordIndexText(*table)), 6);
    EXPECT_EQ(verifiedSearch(*table, index, "neumann"), (std::vector<int>{6}));
    EXPECT_TRUE(compareWithTable(*table, index).empty());
}

// A candidate whose record changed behind the index is not confirmed by verify.
TEST_F(SmallTable, VerifyDropsCandidatesThatNoLongerMatch) {
    ASSERT_EQ(buildIndex(*table, index, indexPathFor(path)), FullTextIndex::kOk);
    table->go(3);
    table->putString(1, "Schulze");
    table->commit();
    // The table is the index's text source: its current text decides.
    EXPECT_EQ(search(index, "meier"), (std::vector<int>{}));
    EXPECT_EQ(verifiedSearch(*table, index, "meier"), (std::vector<int>{}));
    // Without it the stale entry is a candidate, and verify drops it.
    index.setTextSource(nullptr);
    EXPECT_EQ(search(index, "meier"), (std::vector<int>{3}));
    EXPECT_EQ(verifiedSearch(*table, index, "meier"), (std::vector<int>{}));
    auto faults = compareWithTable(*table, index);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("Record 3"), std::string::npos);
}

TEST_F(SmallTable, OpenRulesRebuildOnlyWhatIsStale) {
    const std::string iaPath = indexPathFor(path);
    EXPECT_EQ(openTableIndex(*table, index, true), OpenOutcome::Rebuilt); // missing
    ASSERT_TRUE(std::filesystem::exists(iaPath));
    index.close();

    EXPECT_EQ(openTableIndex(*table, index, false), OpenOutcome::Opened);
    EXPECT_EQ(index.mode(), FullTextIndex::Mode::ReadOnly);
    EXPECT_EQ(index.add("x"), FullTextIndex::kReadOnly);
    index.close();
    EXPECT_EQ(openTableIndex(*table, index, true), OpenOutcome::Opened);
    EXPECT_EQ(index.mode(), FullTextIndex::Mode::ReadWrite);
    index.close();

    table->appendBlank(); // another record count
    table->commit();
    EXPECT_EQ(openTableIndex(*table, index, false), OpenOutcome::Rebuilt);
    EXPECT_EQ(index.numRecs(), 6);
    EXPECT_EQ(index.mode(), FullTextIndex::Mode::ReadWrite);
    index.close();

    // Dated a day before the table.
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    struct utimbuf old = {st.st_atime - 2 * 86400, st.st_mtime - 2 * 86400};
    ASSERT_EQ(::utime(iaPath.c_str(), &old), 0);
    EXPECT_EQ(openTableIndex(*table, index, true), OpenOutcome::Rebuilt);
    index.close();

    ftstest::writeFile(iaPath, std::string(8192, '\0')); // damaged: rebuilt
    EXPECT_EQ(openTableIndex(*table, index, true), OpenOutcome::Rebuilt);
    EXPECT_EQ(verifiedSearch(*table, index, "schmidt"), (std::vector<int>{2}));
    index.close();

    // The build cannot write its new file: the old one stays and is opened.
    table->appendBlank();
    table->commit();
    std::filesystem::create_directories(iaPath + ".new/sperre");
    EXPECT_EQ(openTableIndex(*table, index, true), OpenOutcome::BuildFailed);
    EXPECT_TRUE(index.isOpen());
    EXPECT_EQ(index.numRecs(), 6);
}

// ---- a large generated table against a brute-force scan ----

std::string makeWord(std::mt19937& rng) {
    static const char* syllables[] = {"ber", "lin", "mül",  "ler",  "stra", "ße",  "ka", "rl",
                                      "ö",   "zen", "haus", "MANN", "gärt", "ner", "ä",  "ü",
                                      "sch", "a",   "e",    "ko",   "ch",   "x",   "Ü",  "qu"};
    std::uniform_int_distribution<size_t> pick(0, std::size(syllables) - 1), count(1, 4);
    std::string w;
    for (size_t n = count(rng); n > 0; --n)
        w += syllables[pick(rng)];
    return cp(w);
}

std::string makeText(std::mt19937& rng, size_t width) {
    std::string s;
    while (s.size() < width) {
        s += makeWord(rng);
        s += ' ';
    }
    return s.substr(0, width);
}

TEST(LargeTable, SearchEqualsBruteForceSubstringScan) {
    auto dir = ftstest::scratchDir("Large");
    const std::string path = (dir / "GROSS.DBF").string();
    const uint32_t count = 100000;
    std::mt19937 rng(4711);
    auto table = Table::create(path, CreateLevel::DBase3,
                               {{"NAME", 'C', 24, 0}, {"ORT", 'C', 20, 0}, {"NOTIZ", 'M', 0, 0}});
    for (uint32_t r = 1; r <= count; ++r) {
        table->appendBlank();
        table->putString(1, makeText(rng, 24));
        table->putString(2, makeText(rng, 20));
        if (r % 50 == 0) table->putMemo(3, makeText(rng, 60) + "\r\n" + makeText(rng, 30));
        if (r % 97 == 0) table->deleteRecord();
        table->commit();
    }

    FullTextIndex index;
    ASSERT_EQ(buildIndex(*table, index, indexPathFor(path)), FullTextIndex::kOk);
    ASSERT_EQ(index.numRecs(), static_cast<int>(count));

    // The brute force: every live record's folded text, searched with find().
    std::vector<std::string> folded(count + 1);
    std::vector<bool> live(count + 1);
    auto refresh = [&](uint32_t r) {
        table->go(r);
        folded[r] = foldText(recordIndexText(*table));
        live[r] = !table->deleted();
    };
    for (uint32_t r = 1; r <= count; ++r)
        refresh(r);

    auto compare = [&](int queries) {
        std::uniform_int_distribution<uint32_t> anyRecord(1, count);
        std::uniform_int_distribution<size_t> wordCount(1, 3), length(1, 9);
        for (int q = 0; q < queries; ++q) {
            std::string words;
            for (size_t n = wordCount(rng); n > 0; --n) {
                uint32_t r = anyRecord(rng);
                table->go(r);
                std::string text = recordIndexText(*table);
                std::uniform_int_distribution<size_t> from(0, text.size() - 1);
                words += text.substr(from(rng), length(rng)) + " ";
            }
            std::vector<std::string> list = splitWords(words);
            std::vector<int> expected;
            if (!list.empty())
                for (uint32_t r = 1; r <= count; ++r) {
                    if (!live[r]) continue;
                    bool all = true;
                    for (const std::string& w : list)
                        if (folded[r].find(w) == std::string::npos) {
                            all = false;
                            break;
                        }
                    if (all) expected.push_back(static_cast<int>(r));
                }
            ASSERT_EQ(search(index, words), expected) << "words: [" << words << "]";
        }
    };
    compare(120);

    // Edits, delete marks and recalls as the program reports them.
    std::uniform_int_distribution<uint32_t> anyRecord(1, count);
    for (int i = 0; i < 600; ++i) {
        uint32_t r = anyRecord(rng);
        table->go(r);
        switch (i % 3) {
        case 0:
            table->putString(2, makeText(rng, 20));
            table->commit();
            ASSERT_EQ(index.replace(static_cast<int>(r), recordIndexText(*table)),
                      FullTextIndex::kOk);
            break;
        case 1:
            table->deleteRecord();
            table->commit();
            ASSERT_EQ(index.deleteRecord(static_cast<int>(r)), FullTextIndex::kOk);
            break;
        default:
            table->recall();
            table->commit();
            ASSERT_EQ(index.undeleteRecord(static_cast<int>(r)), FullTextIndex::kOk);
        }
        refresh(r);
    }
    compare(80);
    // With nothing held in memory the table file is scanned, each record
    // with a memo text that its own bytes do not match tested with it.
    table->flush();
    ASSERT_FALSE(table->holding());
    compare(60);
    EXPECT_EQ(index.check(), std::vector<std::string>{});
    EXPECT_EQ(compareWithTable(*table, index), std::vector<std::string>{});
}

// A table without memo fields: words shorter than a trigram, and longer ones
// whose trigrams are all common, are found by one scan of the table file in
// blocks, across many blocks, past delete marks and edits, exactly as a
// brute-force search finds them (longer words with a rare trigram through the
// index, as exactly).
TEST(LargeTable, WordsWithoutMemosScanTheTableFile) {
    auto dir = ftstest::scratchDir("ShortScan");
    const std::string path = (dir / "KURZ.DBF").string();
    const uint32_t count = 20000; // records of 45 bytes: about four blocks
    std::mt19937 rng(99);
    auto table =
        Table::create(path, CreateLevel::DBase3, {{"NAME", 'C', 24, 0}, {"ORT", 'C', 20, 0}});
    for (uint32_t r = 1; r <= count; ++r) {
        table->appendBlank();
        table->putString(1, makeText(rng, 24));
        table->putString(2, makeText(rng, 20));
        if (r % 97 == 0) table->deleteRecord();
        table->commit();
    }
    FullTextIndex index;
    ASSERT_EQ(buildIndex(*table, index, indexPathFor(path)), FullTextIndex::kOk);
    std::uniform_int_distribution<uint32_t> anyRecord(1, count);
    for (int i = 0; i < 200; ++i) { // edits after the build, reported as the program does
        const uint32_t r = anyRecord(rng);
        table->go(r);
        table->putString(1, makeText(rng, 24));
        if (i % 2) table->deleteRecord();
        table->commit();
        table->flush(); // in the file, where the scan reads it
        ASSERT_EQ(index.replace(static_cast<int>(r), recordIndexText(*table)), FullTextIndex::kOk);
        if (i % 2) {
            ASSERT_EQ(index.deleteRecord(static_cast<int>(r)), FullTextIndex::kOk);
        }
    }
    std::vector<std::string> folded(count + 1);
    std::vector<bool> live(count + 1);
    for (uint32_t r = 1; r <= count; ++r) {
        table->go(r);
        folded[r] = foldText(recordIndexText(*table));
        live[r] = !table->deleted();
    }
    std::uniform_int_distribution<size_t> length(1, 2), longLength(3, 10), wordCount(1, 2);
    for (int q = 0; q < 100; ++q) {
        std::string words;
        for (size_t n = wordCount(rng); n > 0; --n) {
            table->go(anyRecord(rng));
            const std::string text = recordIndexText(*table);
            std::uniform_int_distribution<size_t> from(1, text.size() - 1);
            words += text.substr(from(rng), q < 60 ? length(rng) : longLength(rng)) + " ";
        }
        if (q % 10 == 0) words = cp("ü ß"); // folds to two characters each
        const std::vector<std::string> list = splitWords(words);
        std::vector<int> expected;
        if (!list.empty())
            for (uint32_t r = 1; r <= count; ++r) {
                bool all = live[r];
                for (const std::string& w : list)
                    all = all && folded[r].find(w) != std::string::npos;
                if (all) expected.push_back(static_cast<int>(r));
            }
        ASSERT_EQ(search(index, words), expected) << "words: [" << words << "]";
    }
    index.close();
    table.reset();
    std::filesystem::remove_all(dir);
}

} // namespace
