/*
 * These tests drive the table engine through create, append, change and reopen. The first writes
 * one record with a memo and reads it back through a shared open. The second lowers the settings'
 * appendHoldBytes to 4096 for three create levels. It reads the record count straight from the
 * file header to show that appends and changes in exclusive use reach disk in blocks. Meanwhile,
 * the open table still reads the held records. flush() and building an index write all of them.
 * Finally, a shared reopen checks the table, its indexes and every value.
 */
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "engine/Settings.h"
#include "engine/Table.h"

using namespace tabulon::engine;

TEST(TableSmoke, CreateAppendReopen) {
    auto dir = testutil::scratchDir("smoke");
    std::string path = (dir / "T.DBF").string();
    {
        auto t = Table::create(path, CreateLevel::DBase3, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 0, 0}});
        t->appendBlank();
        t->putString(1, "Meier");
        t->putMemo(2, "Hallo");
        t->commit();
    }
    auto t = Table::open(path, ShareMode::Shared);
    EXPECT_EQ(t->recordCount(), 1u);
    // "Meier" is five characters, padded with five spaces to the field width 10.
    EXPECT_EQ(t->getString(1), "Meier     ");
    EXPECT_EQ(t->getMemo(2), "Hallo");
}

// Appends and changes in exclusive use are held in memory and written in
// blocks; the table reads them back meanwhile, and flush() writes them.
TEST(TableSmoke, HeldAppendsReadBackAndGoFirst) {
    auto dir = testutil::scratchDir("held");
    const unsigned saved = settings().appendHoldBytes;
    settings().appendHoldBytes = 4096;
    // The old hold size is put back even when a failed ASSERT ends the test early.
    struct Restore {
        unsigned v;
        ~Restore() { settings().appendHoldBytes = v; }
    } restore{saved};
    // This reads the little-endian 32-bit count at bytes 4 to 7 of the table file. For example,
    // bytes 2C 01 00 00 give 300. A file shorter than 8 bytes counts as 0.
    auto countOnDisk = [](const std::string& p) {
        std::string b = testutil::readFile(p);
        return b.size() < 8 ? 0u
                            : static_cast<uint32_t>(static_cast<unsigned char>(b[4]) |
                                                    static_cast<unsigned char>(b[5]) << 8 |
                                                    static_cast<unsigned char>(b[6]) << 16 |
                                                    static_cast<unsigned char>(b[7]) << 24);
    };
    // The memo length grows with i. For example, memoOf(5) is "Notiz 5xxxxx", and memoOf(300) ends
    // in 300 x's.
    auto memoOf = [](int i) { return "Notiz " + std::to_string(i) + std::string(size_t(i), 'x'); };
    for (CreateLevel level : {CreateLevel::DBase3, CreateLevel::FoxPro, CreateLevel::Six}) {
        const std::string label = std::to_string(static_cast<int>(level));
        const std::string path = (dir / ("T" + label + ".DBF")).string();
        auto t = Table::create(path, level, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}});
        auto append = [&](int from, int to) {
            for (int i = from; i <= to; ++i) {
                t->appendBlank();
                t->putString(1, "R" + std::to_string(i));
                // Only every fifth record gets a memo, so the others must read back as an empty
                // memo.
                if (i % 5 == 0) t->putMemo(2, memoOf(i));
                t->commit();
            }
        };
        append(1, 300);
        EXPECT_EQ(t->recordCount(), 300u) << label;
        const uint32_t written = countOnDisk(path);
        EXPECT_GT(written, 0u) << label;   // blocks were written on the way
        EXPECT_LT(written, 300u) << label; // the last ones are still held
        t->go(300);
        // Record 300 is still held, not yet on disk, yet the open table returns its name and memo.
        EXPECT_EQ(t->getString(1), "R300      ") << label;
        EXPECT_EQ(t->getMemo(2), memoOf(300)) << label;
        // A change is held with them; flush() writes them all.
        t->go(299);
        t->putString(1, "Z299");
        t->commit();
        // The changed record is held along with the appends, so the count on disk still stays
        // below 300.
        EXPECT_LT(countOnDisk(path), 300u) << label;
        t->flush();
        EXPECT_EQ(countOnDisk(path), 300u) << label;
        append(301, 310);
        // After the flush, new appends are held again.
        EXPECT_LT(countOnDisk(path), 310u) << label;
        // So does creating an index; with one open appends are held with
        // their index pages.
        if (level == CreateLevel::DBase3)
            t->createIndex("NAME", "NAME", {});
        else
            t->createTag("", "NAME", "NAME", {});
        // Building the index or tag writes all held records first.
        EXPECT_EQ(countOnDisk(path), 310u) << label;
        append(311, 311);
        // With an index open, a single append is still held until flush().
        EXPECT_EQ(countOnDisk(path), 310u) << label;
        t->flush();
        EXPECT_EQ(countOnDisk(path), 311u) << label;
        t->setOrder(0);
        t->close();
        // The handle is released before the file is reopened shared.
        t.reset();

        auto r = Table::open(path, ShareMode::Shared);
        EXPECT_TRUE(r->check().empty()) << label;
        EXPECT_TRUE(r->checkIndexes().empty()) << label;
        ASSERT_EQ(r->recordCount(), 311u) << label;
        for (uint32_t i = 1; i <= 311; ++i) {
            r->go(i);
            // Only record 299 was changed. All others keep "R" and their number, padded to 10.
            std::string want = i == 299 ? "Z299" : "R" + std::to_string(i);
            want.resize(10, ' ');
            ASSERT_EQ(r->getString(1), want) << label << " record " << i;
            ASSERT_EQ(r->getMemo(2), i % 5 == 0 ? memoOf(int(i)) : "") << label << " record " << i;
        }
    }
}
