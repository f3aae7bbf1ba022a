// Moving the record pointer reads no record; fields, the delete flag, filters
// and shared use still see the right bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestUtil.h"
#include "engine/Table.h"

namespace fs = std::filesystem;
using namespace tabulon::engine;

namespace {

// Counts the reads of record bytes (past the header) of every table file.
class CountingFs : public FileSystem {
public:
    // recordReads counts readAt calls, not bytes. It counts only calls on .DBF files at offsets at
    // or past headerBytes.
    long recordReads = 0;
    // While this is 0, nothing is counted. The test sets it from headerLength() after each open.
    uint64_t headerBytes = 0;

    // Counted passes every call to the wrapped file unchanged. Only readAt also counts.
    class Counted : public File {
    public:
        Counted(std::unique_ptr<File> in, CountingFs& fs, bool table)
            : in_(std::move(in)), fs_(fs), table_(table) {}
        size_t readAt(uint64_t o, void* b, size_t n) override {
            // Reads inside the header, such as those made while opening, are never counted. So a
            // block read that covers many records counts once.
            if (table_ && o >= fs_.headerBytes && fs_.headerBytes) ++fs_.recordReads;
            return in_->readAt(o, b, n);
        }
        void writeAt(uint64_t o, const void* b, size_t n) override { in_->writeAt(o, b, n); }
        uint64_t size() override { return in_->size(); }
        void truncate(uint64_t s) override { in_->truncate(s); }
        void sync() override { in_->sync(); }
        bool lockRange(uint64_t o, uint64_t l, bool e, bool w) override {
            return in_->lockRange(o, l, e, w);
        }
        void unlockRange(uint64_t o, uint64_t l) override { in_->unlockRange(o, l); }
        bool lockShareMode(bool e) override { return in_->lockShareMode(e); }
        bool writable() const override { return in_->writable(); }
        const std::string& path() const override { return in_->path(); }

    private:
        std::unique_ptr<File> in_;
        CountingFs& fs_;
        bool table_;
    };

    std::unique_ptr<File> open(const std::string& path, FileOpen mode) override {
        // Only names ending exactly in upper-case ".DBF" count. Index files such as TNAME.NTX, and
        // lower-case names, are never counted.
        bool table = path.size() > 4 && path.substr(path.size() - 4) == ".DBF";
        return std::make_unique<Counted>(native().open(path, mode), *this, table);
    }
    bool exists(const std::string& path) override { return native().exists(path); }
    void rename(const std::string& from, const std::string& to) override {
        native().rename(from, to);
    }
    void remove(const std::string& path) override { native().remove(path); }
};

// The guard is declared after cfs in the test, so it is destroyed first. The current file system
// is cleared before cfs goes away.
struct FsGuard {
    ~FsGuard() { FileSystem::setCurrent(nullptr); }
};

// The name is (r*37) % 1000 after "N". For example, r=3 gives "N111" and r=1000 gives "N0". Names
// repeat every 1000 records, so a 3000-record table holds each name three times.
std::string nameOf(uint32_t r) {
    return "N" + std::to_string((r * 37u) % 1000u);
}

// Every tenth record is deleted: 3000 records leave 300 deleted and 2000 leave 200. The NAME index
// TNAME.NTX is built before closing.
std::string makeTable(const fs::path& dir, uint32_t n) {
    std::string path = (dir / "T.DBF").string();
    auto t = Table::create(path, CreateLevel::DBase3, {{"NAME", 'C', 10, 0}, {"NUM", 'N', 6, 0}});
    for (uint32_t r = 1; r <= n; ++r) {
        t->appendBlank();
        t->putString(1, nameOf(r));
        t->putNumber(2, r);
        if (r % 10 == 0) t->deleteRecord();
    }
    t->createIndex((dir / "TNAME.NTX").string(), "NAME", {});
    t->close();
    return path;
}

// Character fields come back padded with spaces to their width, here 10.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

} // namespace

TEST(LazyRead, WalksReadNoRecordUntilAFieldIsUsed) {
    auto dir = testutil::scratchDir("lazy-walk");
    std::string path = makeTable(dir, 3000);
    CountingFs cfs;
    FsGuard guard;
    FileSystem::setCurrent(&cfs);
    for (ShareMode mode : {ShareMode::Exclusive, ShareMode::Shared, ShareMode::ReadOnly}) {
        for (bool indexed : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(mode)) +
                         (indexed ? " index" : " natural"));
            auto t = Table::open(path, mode);
            // The counter is reset after this, so only reads made after opening are counted.
            cfs.headerBytes = t->headerLength();
            if (indexed) t->setOrder("TNAME");
            cfs.recordReads = 0;
            long n = 0;
            // This walk only moves the pointer. It must read no record in all six mode and order
            // combinations.
            for (t->goTop(); !t->eof(); t->skip())
                ++n;
            EXPECT_EQ(n, 3000);
            EXPECT_EQ(cfs.recordReads, 0);
            // Reading on the way: the values of each record, the delete flag too.
            long deleted = 0, checked = 0;
            // This walk uses fields and the delete flag, so record bytes have to be read here.
            for (t->goTop(); !t->eof(); t->skip()) {
                uint32_t r = t->recno();
                ASSERT_EQ(trimmed(t->getString(1)), nameOf(r));
                ASSERT_EQ(*t->getNumber(2), r);
                deleted += t->deleted();
                ++checked;
            }
            EXPECT_EQ(deleted, 300);
            EXPECT_EQ(checked, 3000);
            if (mode == ShareMode::Exclusive && !indexed) {
                // Fewer than 30 reads for 3000 records means each read brings in more than 100
                // records on average.
                EXPECT_LT(cfs.recordReads, 30); // read ahead in blocks
            }
            t->go(1234);
            EXPECT_EQ(*t->getNumber(2), 1234);
            // In index order the previous record follows NAME order, not record number. So 1233 is
            // only checked in natural order.
            t->skip(-1);
            if (!indexed) {
                EXPECT_EQ(*t->getNumber(2), 1233);
            }
            t->close();
        }
    }
    fs::remove_all(dir);
}

// Another user's change is seen by a shared reader that moved before it.
TEST(LazyRead, SharedReaderSeesChangesMadeAfterItMoved) {
    auto dir = testutil::scratchDir("lazy-shared");
    std::string path = makeTable(dir, 500);
    // Two handles are opened on the same file in shared use: one only reads, the other writes.
    auto reader = Table::open(path, ShareMode::Shared);
    auto writer = Table::open(path, ShareMode::Shared);
    reader->goTop();
    EXPECT_EQ(trimmed(reader->getString(1)), nameOf(1));
    reader->skip(); // record 2, not read yet
    writer->go(2);
    writer->putString(1, "NEU2");
    writer->commit();
    // The reader stood on record 2 before the change but had not read it, so its first read must
    // give the new value.
    EXPECT_EQ(trimmed(reader->getString(1)), "NEU2");
    // Further on in the walk, too (no stale read-ahead in shared use).
    writer->go(300);
    writer->putString(1, "NEU300");
    writer->commit();
    writer->unlockAll();
    // The reader read records 1 and 2 before record 300 changed. Any block it had read then that
    // reached 300 would still hold the old name.
    while (reader->recno() < 300)
        reader->skip();
    EXPECT_EQ(trimmed(reader->getString(1)), "NEU300");
    reader->close();
    writer->close();
    fs::remove_all(dir);
}

// Filters and the query still look at every record they pass over; a write
// in exclusive use is what a later walk reads.
TEST(LazyRead, FiltersAndOwnWritesSeeTheRecords) {
    auto dir = testutil::scratchDir("lazy-filter");
    std::string path = makeTable(dir, 2000);
    auto t = Table::open(path, ShareMode::Exclusive);
    t->goTop();
    // From the top, skip(4) lands on record 5, which is not a deleted one.
    t->skip(4);
    t->putString(1, "GEAENDERT");
    t->commit();
    // Moving 100 records away and going back makes the read of record 5 come from what was
    // written, not from what was read before the change.
    t->skip(100);
    t->go(5);
    EXPECT_EQ(trimmed(t->getString(1)), "GEAENDERT");
    long n = 0;
    for (t->goTop(); !t->eof(); t->skip())
        n += trimmed(t->getString(1)) == "GEAENDERT";
    EXPECT_EQ(n, 1);

    // Records 1001 to 2000 pass NUM > 1000. Minus the 100 deleted among them, that leaves 900.
    ASSERT_TRUE(t->setFilter("!DELETED() .AND. NUM > 1000"));
    for (int indexed : {0, 1}) {
        // An empty order name gives natural order. The filter must hold in both orders.
        t->setOrder(indexed ? "TNAME" : "");
        n = 0;
        for (t->goTop(); !t->eof(); t->skip()) {
            ASSERT_GT(*t->getNumber(2), 1000);
            ASSERT_FALSE(t->deleted());
            ++n;
        }
        EXPECT_EQ(n, 900);
    }
    t->close();
    fs::remove_all(dir);
}
