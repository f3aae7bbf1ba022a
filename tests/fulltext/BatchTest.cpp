// Batched writes: one transaction from beginBatch to commitBatch, a failed write
// undoing only itself, and a batch cut short leaving a file that says it is stale.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FtsTestUtil.h"
#include "fulltext/FullTextIndex.h"

using namespace tabulon::fulltext;
using ftstest::search;

namespace {

std::string makeIndex(const std::filesystem::path& dir) {
    const std::string path = (dir / "KUNDEN.IA").string();
    FullTextIndex index;
    EXPECT_EQ(index.create(path), FullTextIndex::kOk);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(index.add(" Kunde " + std::to_string(i) + " Berlin"), i);
    return path;
}

TEST(Batch, CommitsAtTheOutermostEndAndAFailedWriteKeepsTheOthers) {
    const auto dir = ftstest::scratchDir("Batch");
    const std::string path = makeIndex(dir);
    FullTextIndex index, other;
    ASSERT_EQ(index.open(path), FullTextIndex::kOk);
    ASSERT_EQ(index.beginBatch(), FullTextIndex::kOk);
    ASSERT_EQ(index.beginBatch(), FullTextIndex::kOk);
    EXPECT_EQ(index.replace(1, " Kunde 1 Potsdam"), FullTextIndex::kOk);
    EXPECT_EQ(index.replace(99, " Kunde 99 Potsdam"), FullTextIndex::kBadRecord);
    EXPECT_EQ(index.deleteRecord(3), FullTextIndex::kOk);
    EXPECT_EQ(index.replace(4, " Kunde 4 Potsdam"), FullTextIndex::kOk);
    EXPECT_EQ(index.add(" Kunde 6 Potsdam"), 6);
    // The batch sees its own writes.
    EXPECT_EQ(search(index, "potsdam"), (std::vector<int>{1, 4, 6}));
    EXPECT_EQ(index.commitBatch(), FullTextIndex::kOk);
    EXPECT_TRUE(index.inBatch());
    // Meanwhile another reader sees the state before the batch.
    ASSERT_EQ(other.open(path), FullTextIndex::kOk) << other.lastError();
    EXPECT_EQ(other.numRecs(), 5);
    EXPECT_EQ(search(other, "potsdam"), std::vector<int>{});
    other.close();

    EXPECT_EQ(index.commitBatch(), FullTextIndex::kOk);
    EXPECT_FALSE(index.inBatch());
    EXPECT_EQ(index.commitBatch(), FullTextIndex::kOk); // unbalanced: nothing happens
    ASSERT_EQ(other.open(path), FullTextIndex::kOk) << other.lastError();
    EXPECT_EQ(other.numRecs(), 6);
    EXPECT_EQ(search(other, "potsdam"), (std::vector<int>{1, 4, 6}));
    // Without the table as text source the replaced entries 1 and 4 still carry
    // their old trigrams: candidates, which the check against the record drops.
    EXPECT_EQ(search(other, "berlin"), (std::vector<int>{1, 2, 4, 5}));
    EXPECT_TRUE(other.check().empty());

    // A batch without writes leaves the file alone; read-only refuses a batch.
    const std::string before = ftstest::readFile(path);
    ASSERT_EQ(index.beginBatch(), FullTextIndex::kOk);
    EXPECT_EQ(index.commitBatch(), FullTextIndex::kOk);
    EXPECT_EQ(ftstest::readFile(path), before);
    other.close();
    ASSERT_EQ(other.open(path, FullTextIndex::Mode::ReadOnly), FullTextIndex::kOk);
    EXPECT_EQ(other.beginBatch(), FullTextIndex::kReadOnly);
    other.close();
    index.close();
    std::filesystem::remove_all(dir);
}

TEST(Batch, CloseCommitsAndABatchCutShortOpensAsDamaged) {
    const auto dir = ftstest::scratchDir("BatchCut");
    const std::string path = makeIndex(dir);
    {
        FullTextIndex index;
        ASSERT_EQ(index.open(path), FullTextIndex::kOk);
        ASSERT_EQ(index.beginBatch(), FullTextIndex::kOk);
        EXPECT_EQ(index.replace(2, " Kunde 2 Potsdam"), FullTextIndex::kOk);
    } // closed with the batch open
    FullTextIndex index;
    ASSERT_EQ(index.open(path), FullTextIndex::kOk) << index.lastError();
    EXPECT_EQ(search(index, "potsdam"), std::vector<int>{2});
    index.close();

    // A process that ends inside its batch (as in a crash) leaves the journal;
    // the next opener rolls it back to the marked state and sees a stale file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FullTextIndex writer;
        if (writer.open(path) != FullTextIndex::kOk || writer.beginBatch() != FullTextIndex::kOk ||
            writer.replace(3, " Kunde 3 Potsdam") != FullTextIndex::kOk)
            ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(index.open(path), FullTextIndex::kDamaged);
    EXPECT_EQ(index.setWords("potsdam"), FullTextIndex::kDamaged);
    const auto faults = index.check();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("out of date"), std::string::npos) << faults[0];
    // A rebuild makes it sound again.
    ASSERT_EQ(index.create(path), FullTextIndex::kOk);
    index.close();
    EXPECT_EQ(index.open(path), FullTextIndex::kOk);
    index.close();
    std::filesystem::remove_all(dir);
}

} // namespace
