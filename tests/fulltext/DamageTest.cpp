// Damaged, truncated and foreign files at the index path: -13 on search, never a
// crash, and nothing written to them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "FtsTestUtil.h"
#include "fulltext/FtsApi.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/Trigrams.h"

using namespace tabulon::fulltext;

namespace {

// A sound index of some pages.
std::string makeSoundIndex(const std::filesystem::path& dir) {
    // Builds the index GUT.IA in the given folder and returns its bytes. Every damaged variant
    // below is cut or changed from these bytes, so the index must be closed before the file is
    // read.
    const std::string path = (dir / "GUT.IA").string();
    FullTextIndex index;
    // create fills the fresh file through the callback, and the test expects kOk back. The
    // callback's result is that of deleteRecord(5), so record 5 is deleted in every copy; later
    // tests rely on that gap.
    EXPECT_EQ(index.create(path,
                           [](FullTextIndex& fresh) {
                               // Makes 300 entries of different lengths. The trailing run of 'x'
                               // has i % 40 characters, so record 39 ends in 39 of them and record
                               // 40 in none; these runs give the one-letter search "x" something
                               // to find.
                               for (int i = 1; i <= 300; ++i)
                                   fresh.add(" Hans Mueller " + std::to_string(i * 7919) +
                                             " Hauptstrasse " +
                                             std::string(static_cast<size_t>(i % 40), 'x'));
                               return fresh.deleteRecord(5);
                           }),
              FullTextIndex::kOk);
    // Becomes record 301, written in an ordinary session after the build.
    index.add(" Nachtrag Hans"); // and one entry after the build
    index.close();
    return ftstest::readFile(path);
}

// Changes the file with plain SQLite, so the index code never sees the change being made.
// sqlite3_open creates the file when there is none.
void runSql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    registerTrigramTokenizer(db); // fails on a file that is no database, as it may here
    // The SQLite error message is printed with the failure.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Every call on the file answers without crashing; search and count say -13,
// writes are refused, and the bytes stay as they were.
void expectDamaged(const std::string& path, const std::string& what) {
    // Each failure below is tagged with the variant's name.
    SCOPED_TRACE(what);
    // The bytes are taken before any call and compared at the end, which shows that no call wrote
    // to the file.
    const std::string before = ftstest::readFile(path);
    // Both open modes are tried. In the handle test mode 0 accepts writes and mode 2 refuses
    // FtsAdd, so damage must be reported the same way whether the handle could write or not.
    for (int32_t mode : {0, 2}) {
        int32_t h = FtsOpen(path.c_str(), 20, mode);
        // The open itself still hands out a handle; the damage only shows in the calls that
        // follow.
        ASSERT_GT(h, 0);
        EXPECT_EQ(FtsSet(h, "hans"), -13);
        EXPECT_EQ(FtsSet(h, "x"), -13);
        // A failed FtsSet leaves no candidate, so the next record is 0 or below.
        EXPECT_LT(FtsNextRec(h), 1);
        EXPECT_EQ(FtsNumRecs(h), -13);
        EXPECT_LT(FtsAdd(h, "neu"), 0);
        EXPECT_LT(FtsReplace(h, "neu", 1), 0);
        EXPECT_LT(FtsDelete(h, 1), 0);
        EXPECT_LT(FtsUnDelete(h, 1), 0);
        // FtsIndex gives the FullTextIndex behind the handle. Its check returns the faults it
        // finds, and that list must not be empty for any damaged file.
        EXPECT_FALSE(FtsIndex(h)->check().empty());
        FtsClose(h);
    }
    EXPECT_EQ(ftstest::readFile(path), before);
}

TEST(Damage, TruncatedZeroFilledAndForeignFilesGiveMinus13) {
    auto dir = ftstest::scratchDir("Damage");
    const std::string good = makeSoundIndex(dir);
    // The file must be larger than four 4096-byte pages, so that the cuts below ("one page", "in
    // half", "one page short") all have different lengths.
    ASSERT_GT(good.size(), 16384u);
    const std::string path = (dir / "KAPUTT.IA").string();

    struct Variant {
        std::string name;
        std::string bytes;
    } variants[] = {
        {"empty file", ""},
        {"cut to 50 bytes", good.substr(0, 50)},
        {"cut to the header", good.substr(0, 100)},
        {"cut to one page", good.substr(0, 4096)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"one page short", good.substr(0, good.size() - 4096)},
        {"cut inside a page", good.substr(0, good.size() - 1000)},
        {"zero-filled", std::string(good.size(), '\0')},
        {"zero-filled page", std::string(4096, '\0')},
        {"text file", "Hans Mueller Hauptstrasse\r\n"},
        {"header page zeroed", std::string(4096, '\0') + good.substr(4096)},
    };
    // Each variant overwrites the same path, so the previous variant's bytes are gone before the
    // next one is checked.
    for (const Variant& v : variants) {
        ftstest::writeFile(path, v.bytes);
        expectDamaged(path, v.name);
    }

    // These files are valid SQLite databases, changed by plain SQL in ways the index must refuse.
    struct Foreign {
        const char* name;
        const char* sql;
    } foreign[] = {
        {"other database", "CREATE TABLE kunden(name TEXT); INSERT INTO kunden VALUES('hans')"},
        {"our schema, other id", nullptr},
        {"extra table", "CREATE TABLE extra(x)"},
        {"extra index", "CREATE INDEX byHash ON entries(hash)"},
        {"trigger", "CREATE TRIGGER t AFTER INSERT ON entries BEGIN DELETE FROM entries; END"},
        {"view", "CREATE VIEW v AS SELECT 1"},
        {"newer format", "PRAGMA user_version = 5"},
        {"update cut short", "PRAGMA user_version = 65540"},
        {"record number past 2^31", "INSERT INTO entries VALUES(4294967296, 0)"},
        {"deleted table changed", "DROP TABLE deleted; CREATE TABLE deleted(recno, x)"},
        {"trigram index without positions dropped",
         "DROP TABLE words; CREATE VIRTUAL TABLE words USING fts5(folded, content='', "
         "columnsize=0, tokenize='trigram case_sensitive 1', detail=full)"},
    };
    for (const Foreign& f : foreign) {
        // The file is removed first so that "other database" starts from no file at all; otherwise
        // sqlite3_open would add its table to the previous variant's bytes.
        std::filesystem::remove(path);
        // Only "other database" is built from nothing. Every other case starts from the sound
        // index's bytes and then applies its change.
        if (std::string(f.name) == "other database") {
            runSql(path, f.sql);
        } else {
            ftstest::writeFile(path, good);
            // A null statement stands for "our schema, other id": the sound file with its
            // application id set to 42.
            runSql(path, f.sql ? f.sql : "PRAGMA application_id = 42");
        }
        expectDamaged(path, f.name);
    }
}

// Numbers inside a sound-looking file that point outside it: the search that
// meets them answers -13, nothing crashes, nothing is written.
TEST(Damage, RecordNumbersOutsideTheEntriesGiveMinus13OnSearch) {
    auto dir = ftstest::scratchDir("Outside");
    const std::string good = makeSoundIndex(dir);
    const std::string path = (dir / "AUSSEN.IA").string();
    struct Case {
        const char* name;
        const char* sql;
        const char* words;
    } cases[] = {
        {"trigram entry past the last record", "INSERT INTO words(rowid, text) VALUES(400, 'hans')",
         "hans"},
        {"trigram entry at record 0", "INSERT INTO words(rowid, text) VALUES(0, 'hans')", "hans"},
        {"negative trigram entry", "INSERT INTO words(rowid, text) VALUES(-3, 'hans')", "hans"},
        {"deleted mark past the last record", "INSERT INTO deleted VALUES(9999)", "x"},
        {"deleted mark at record 0", "INSERT INTO deleted VALUES(0)", "hans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the sound bytes, so one case's insert does not carry into
        // the next.
        ftstest::writeFile(path, good);
        runSql(path, c.sql);
        // The bytes are taken after the change, because the change itself writes; only what the
        // index does afterwards must leave them alone.
        const std::string before = ftstest::readFile(path);
        FullTextIndex index;
        // Opening read-only still succeeds. These numbers are met only when a search reads the
        // trigram or deleted lists.
        ASSERT_EQ(index.open(path, FullTextIndex::Mode::ReadOnly), FullTextIndex::kOk);
        // For example, a trigram entry at rowid 400 lies past 301, the highest record, so the
        // search for "hans" that reaches it answers kDamaged.
        EXPECT_EQ(index.setWords(c.words), FullTextIndex::kDamaged);
        // A damaged search leaves no partial candidate list behind.
        EXPECT_TRUE(index.candidates().empty());
        // The error text names the file.
        EXPECT_NE(index.lastError().find("AUSSEN.IA"), std::string::npos);
        index.close();
        EXPECT_EQ(ftstest::readFile(path), before);
    }
}

// A file whose entries skip to the highest record number there is: words
// without a trigram list the entries it holds (not two billion numbers), and
// the check names the gap.
TEST(Damage, EntryFarPastTheOthersListsOnlyTheEntriesHeld) {
    auto dir = ftstest::scratchDir("FarPast");
    const std::string good = makeSoundIndex(dir);
    const std::string path = (dir / "WEIT.IA").string();
    ftstest::writeFile(path, good);
    // 2147483647 is the largest 32-bit int, so the record numbers jump from 301 straight to it.
    runSql(path, "INSERT INTO entries VALUES(2147483647, 0)");
    FullTextIndex index;
    ASSERT_EQ(index.open(path, FullTextIndex::Mode::ReadOnly), FullTextIndex::kOk);
    // numRecs reports the highest record number, not the count of entries.
    EXPECT_EQ(index.numRecs(), 2147483647);
    // "x" is shorter than a trigram, so no trigram list applies and the candidates come from the
    // entries themselves.
    ASSERT_EQ(index.setWords("x"), FullTextIndex::kOk);
    const std::vector<int>& found = index.candidates();
    ASSERT_EQ(found.size(), 301u); // 301 entries and the far one, record 5 deleted
    EXPECT_EQ(found.front(), 1);
    // Record 5 is deleted, so the fifth candidate is 6: 1, 2, 3, 4, 6.
    EXPECT_EQ(found[4], 6);
    EXPECT_EQ(found.back(), 2147483647);
    // The check still reports the gap, even though the search answered.
    EXPECT_FALSE(index.check().empty());
}

// A trigram index whose data the check of the system's SQLite crashes on: the
// check reports it damaged and the program goes on.
TEST(Damage, TrigramDataThatCrashesItsCheckIsReported) {
    const std::string input =
        ftstest::readFile(std::string(FUZZ_CORPUS_DIR) + "/v4-words-data-crashes-check");
    // The first byte gives the length of a prefix that follows it. The input must be longer than
    // that byte plus the prefix.
    ASSERT_GT(input.size(), 1u + static_cast<unsigned char>(input[0]));
    auto dir = ftstest::scratchDir("CheckCrash");
    const std::string path = (dir / "PRUEF.IA").string();
    // Only the bytes after that byte and its prefix are written as the index file.
    ftstest::writeFile(path, input.substr(1 + static_cast<unsigned char>(input[0])));
    FullTextIndex index;
    // Opened for writing. The damage lies in the trigram data, which open does not inspect.
    ASSERT_EQ(index.open(path, FullTextIndex::Mode::ReadWrite), FullTextIndex::kOk);
    const std::vector<std::string> faults = index.check();
    // Exactly one fault is expected, and it names the trigram index.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("Trigram index damaged"), std::string::npos) << faults[0];
    // Running the check must not leave the index unusable.
    EXPECT_EQ(index.setWords("hans"), FullTextIndex::kOk); // still answers
}

// Files of the earlier formats (1: texts inside, trigram positions; 2: every
// trigram through the stock tokenizer; 3: terms of the trigram alone) are
// known as ours but outdated: they open
// as damaged, so the table's open builds them anew.
TEST(Damage, EarlierFormatsAreRecognisedAndRebuilt) {
    auto dir = ftstest::scratchDir("Earlier");
    const std::string path = (dir / "ALT.IA").string();
    // One script per earlier format, indexed by format - 1. Each sets the same application id,
    // with user_version equal to the format number.
    const char* formats[] = {
        "PRAGMA application_id = 1415727425; PRAGMA user_version = 1; "
        "CREATE TABLE entries(recno INTEGER PRIMARY KEY, deleted INTEGER NOT NULL "
        "DEFAULT 0, text TEXT NOT NULL); CREATE VIRTUAL TABLE words USING fts5(folded, "
        "content='', columnsize=0, tokenize='trigram case_sensitive 1', detail=full); "
        "INSERT INTO entries VALUES(1, 0, ' Hans'); "
        "INSERT INTO words(rowid, folded) VALUES(1, ' hans')",
        "PRAGMA application_id = 1415727425; PRAGMA user_version = 2; "
        "CREATE TABLE entries(recno INTEGER PRIMARY KEY, hash INTEGER NOT NULL); "
        "CREATE TABLE deleted(recno INTEGER PRIMARY KEY); "
        "CREATE TABLE replaced(recno INTEGER PRIMARY KEY); "
        "CREATE VIRTUAL TABLE words USING fts5(folded, content='', columnsize=0, "
        "tokenize='trigram case_sensitive 1', detail=none); "
        "INSERT INTO entries VALUES(1, 42); INSERT INTO words(rowid, folded) VALUES(1, ' hans')",
        // The schema of today, with terms the tokenizer no longer makes.
        "PRAGMA application_id = 1415727425; PRAGMA user_version = 3; "
        "CREATE TABLE entries(recno INTEGER PRIMARY KEY, hash INTEGER NOT NULL); "
        "CREATE TABLE deleted(recno INTEGER PRIMARY KEY); "
        "CREATE TABLE replaced(recno INTEGER PRIMARY KEY); "
        "CREATE VIRTUAL TABLE words USING fts5(text, content='', columnsize=0, "
        "tokenize='folded_trigrams', detail=none); INSERT INTO entries VALUES(1, 42)",
    };
    for (int format = 1; format <= 3; ++format) {
        SCOPED_TRACE(format);
        std::filesystem::remove(path);
        // Each round builds its file fresh from SQL after the previous round's file is removed.
        runSql(path, formats[format - 1]);
        FullTextIndex index;
        // open without a mode. An outdated file answers kDamaged, and outdated() tells it apart
        // from other damage.
        EXPECT_EQ(index.open(path), FullTextIndex::kDamaged);
        EXPECT_TRUE(index.outdated());
        // lastError names the format number, for example "older format 2".
        EXPECT_NE(index.lastError().find("older format " + std::to_string(format)),
                  std::string::npos)
            << index.lastError();
        EXPECT_EQ(index.numRecs(), FullTextIndex::kDamaged);
        index.close();
        // The same with a batch of the old format cut short.
        runSql(path, ("PRAGMA user_version = " + std::to_string(0x10000 | format)).c_str());
        EXPECT_EQ(index.open(path), FullTextIndex::kDamaged);
        EXPECT_TRUE(index.outdated());
        index.close();
        // A new build replaces it.
        ASSERT_EQ(index.create(path, [](FullTextIndex& fresh) { return fresh.add(" Hans"); }),
                  FullTextIndex::kOk);
        EXPECT_FALSE(index.outdated());
        EXPECT_EQ(index.numRecs(), 1);
        // search walks nextRec and compares the result with candidates().
        EXPECT_EQ(ftstest::search(index, "hans"), (std::vector<int>{1}));
    }
    // The scratch folder is removed once all three formats have passed.
    std::filesystem::remove_all(dir);
}

TEST(Damage, FlippedBytesAreReportedNotSpread) {
    auto dir = ftstest::scratchDir("Flips");
    const std::string good = makeSoundIndex(dir);
    const std::string path = (dir / "FLIP.IA").string();
    int damaged = 0, answered = 0;
    // Every 211th byte, starting at offset 0, is changed in its own copy, so each run has exactly
    // one damaged byte.
    for (size_t offset = 0; offset < good.size(); offset += 211) {
        std::string bytes = good;
        // XOR with 0x5A flips four bits, so the byte always changes.
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
        ftstest::writeFile(path, bytes);
        FullTextIndex index;
        int rc = index.open(path, FullTextIndex::Mode::ReadOnly);
        // A flipped byte may make the open report damage, but it must never give any other result.
        ASSERT_TRUE(rc == FullTextIndex::kOk || rc == FullTextIndex::kDamaged) << offset;
        // 7919 and 15838 are the numbers written into records 1 and 2 (i * 7919 for i = 1 and 2).
        // "x" is a single letter, below trigram length.
        for (const char* words : {"hans", "mueller 7919", "x", "strasse 15838"}) {
            // setWords is called even when the open reported damage, and it must still answer kOk
            // or kDamaged.
            int s = index.setWords(words);
            ASSERT_TRUE(s == FullTextIndex::kOk || s == FullTextIndex::kDamaged) << offset;
            if (s == FullTextIndex::kDamaged) {
                ++damaged;
                EXPECT_TRUE(index.candidates().empty());
            } else {
                ++answered;
                const auto& c = index.candidates();
                // Candidates that do come back are sorted and never below record 1, even when read
                // from damaged data.
                EXPECT_TRUE(std::is_sorted(c.begin(), c.end())) << offset;
                for (int r : c)
                    EXPECT_GE(r, 1) << offset;
            }
        }
        // check is called only to show that it neither crashes nor writes; its answer is not
        // tested.
        index.check();
        index.close();
        EXPECT_EQ(ftstest::readFile(path), bytes) << offset; // read-only means untouched
    }
    // Across all the flips both outcomes occur, so the 211-byte step reaches bytes that matter and
    // bytes that do not.
    EXPECT_GT(damaged, 0);
    EXPECT_GT(answered, 0);
}

} // namespace
