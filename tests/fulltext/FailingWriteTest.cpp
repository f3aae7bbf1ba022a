// Writes that fail (a read-only file, a full disk, an I/O error at any point of a
// transaction) are reported and leave the index as it was. The faults come from a
// file layer put under SQLite for the test.
#include <cstring>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "FtsTestUtil.h"
#include "fulltext/FullTextIndex.h"

using namespace tabulon::fulltext;

namespace {

// ---- fault-injecting file layer over the default one ----
struct Faults {
    int writesLeft = -1; // writes that still succeed; -1 = no fault armed
    // The code every refused write returns: SQLITE_FULL unless a test sets another.
    int error = SQLITE_FULL;
    bool readOnlyFiles = false; // database files open read-only, as a file without write permission
    int failed = 0;             // writes refused so far
};
// Shared by the layer's functions and the tests. It is reset in SetUp, in TearDown and around each
// armed operation, so a fault never reaches a later open.
Faults faults;
// The default VFS, looked up in SetUp. Every call that is not faulted is handed on to it.
sqlite3_vfs* realVfs = nullptr;
// Filled in and registered in SetUp.
sqlite3_vfs faultVfs;

// SQLite hands xOpen a block of szOsFile bytes. base comes first, so SQLite can use the block as
// an sqlite3_file, and the default layer's own file fills the rest.
struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real; // the default layer's file, placed right after this struct
};

// Every file method below reaches the default layer's file through this.
sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<FaultFile*>(f)->real;
}

// Counts one write. At -1 it allows every write; above 0 it allows the write and counts down; at 0
// it refuses this write and every later one. Example: writesLeft = 2 lets two writes through, then
// refuses the third and all after it, counting each in failed.
bool refuseWrite() {
    if (faults.writesLeft < 0) return false;
    if (faults.writesLeft == 0) {
        ++faults.failed;
        return true;
    }
    --faults.writesLeft;
    return false;
}

int fClose(sqlite3_file* f) {
    int rc = real(f)->pMethods->xClose(real(f));
    return rc;
}
int fRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    return real(f)->pMethods->xRead(real(f), buf, n, off);
}
// Only writes and truncations can be refused. Reads, syncs and locks always pass through to the
// default layer.
int fWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    if (refuseWrite()) return faults.error;
    return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
int fTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (refuseWrite()) return faults.error;
    return real(f)->pMethods->xTruncate(real(f), size);
}
int fSync(sqlite3_file* f, int flags) {
    return real(f)->pMethods->xSync(real(f), flags);
}
int fFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int fLock(sqlite3_file* f, int lock) {
    return real(f)->pMethods->xLock(real(f), lock);
}
int fUnlock(sqlite3_file* f, int lock) {
    return real(f)->pMethods->xUnlock(real(f), lock);
}
int fCheckReservedLock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int fFileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int fSectorSize(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int fDeviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

// Version 1: no memory mapping, no shared memory; the index uses a rollback journal.
const sqlite3_io_methods faultMethods = {1,
                                         fClose,
                                         fRead,
                                         fWrite,
                                         fTruncate,
                                         fSync,
                                         fFileSize,
                                         fLock,
                                         fUnlock,
                                         fCheckReservedLock,
                                         fFileControl,
                                         fSectorSize,
                                         fDeviceCharacteristics,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

int fOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* ff = reinterpret_cast<FaultFile*>(file);
    // Left null until the default layer has opened, so SQLite has no methods to call on a file
    // whose open failed.
    ff->base.pMethods = nullptr;
    // The default layer's file sits right after this struct in the same block.
    ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
    // Only the main database file is downgraded, as a file without write permission would be. The
    // journal and other files still open as asked.
    if (faults.readOnlyFiles && (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE))
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    int rc = realVfs->xOpen(realVfs, name, ff->real, flags, outFlags);
    if (rc == SQLITE_OK) {
        ff->base.pMethods = &faultMethods;
        // Reports the downgraded flags back, so SQLite knows the database file is read-only.
        if (outFlags && faults.readOnlyFiles && (flags & SQLITE_OPEN_MAIN_DB)) *outFlags = flags;
    }
    return rc;
}
int fDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return realVfs->xDelete(realVfs, name, syncDir);
}
int fAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return realVfs->xAccess(realVfs, name, flags, out);
}
int fFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return realVfs->xFullPathname(realVfs, name, n, out);
}
int fRandomness(sqlite3_vfs*, int n, char* out) {
    return realVfs->xRandomness(realVfs, n, out);
}
int fSleep(sqlite3_vfs*, int us) {
    return realVfs->xSleep(realVfs, us);
}
int fCurrentTime(sqlite3_vfs*, double* t) {
    return realVfs->xCurrentTime(realVfs, t);
}
int fGetLastError(sqlite3_vfs*, int n, char* out) {
    // The default layer may have no xGetLastError; 0 is returned then.
    return realVfs->xGetLastError ? realVfs->xGetLastError(realVfs, n, out) : 0;
}

class FaultLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with no fault armed.
        faults = Faults{};
        realVfs = sqlite3_vfs_find(nullptr);
        ASSERT_NE(realVfs, nullptr);
        std::memset(&faultVfs, 0, sizeof faultVfs);
        faultVfs.iVersion = 1;
        // Room for FaultFile plus the default layer's own file, which fOpen places right after it.
        faultVfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + realVfs->szOsFile;
        faultVfs.mxPathname = realVfs->mxPathname;
        faultVfs.zName = "tabulon-faults";
        faultVfs.xOpen = fOpen;
        faultVfs.xDelete = fDelete;
        faultVfs.xAccess = fAccess;
        faultVfs.xFullPathname = fFullPathname;
        faultVfs.xRandomness = fRandomness;
        faultVfs.xSleep = fSleep;
        faultVfs.xCurrentTime = fCurrentTime;
        faultVfs.xGetLastError = fGetLastError;
        // Registered as the default, so any open that names no VFS goes through the fault layer.
        ASSERT_EQ(sqlite3_vfs_register(&faultVfs, 1), SQLITE_OK);

        dir = ftstest::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = (dir / "ADRESSEN.IA").string();
        FullTextIndex index;
        // The index is built through the fault layer, but with no fault armed.
        ASSERT_EQ(index.create(path,
                               [](FullTextIndex& fresh) {
                                   // Makes 400 entries. Every third one (i % 3 == 0) holds Grete
                                   // Schulz and the rest hold Hans Meier, each followed by i % 50
                                   // letters 'z'.
                                   for (int i = 1; i <= 400; ++i)
                                       fresh.add(" Nr " + std::to_string(i) +
                                                 (i % 3 ? " Hans Meier" : " Grete Schulz") +
                                                 " Allee " +
                                                 std::string(static_cast<size_t>(i % 50), 'z'));
                                   // Record 7 is deleted so that "undelete" has a record to
                                   // recall.
                                   return fresh.deleteRecord(7);
                               }),
                  FullTextIndex::kOk);
        index.add(" Nr 401 Hans Meier"); // a write after the build, as in daily use
        index.close();
    }
    void TearDown() override {
        faults = Faults{};
        // Unregistering lets later tests open through the default layer again.
        sqlite3_vfs_unregister(&faultVfs);
    }

    // What a user can see of an index: every entry's hash and flag and a few searches.
    static std::string snapshot(FullTextIndex& index) {
        std::string s = "n=" + std::to_string(index.numRecs()) + "\n";
        for (int r = 1; r <= index.numRecs(); ++r) {
            bool deleted = false;
            // entryHash gives an empty value when the entry cannot be read. It is printed as
            // <unreadable>, so the comparison goes on.
            auto hash = index.entryHash(r, &deleted);
            s += (hash ? std::to_string(*hash) : "<unreadable>") + (deleted ? " [del]\n" : "\n");
        }
        for (const char* words : {"hans", "grete zzz", "z", "nr 1"}) {
            s += words;
            s += ":";
            // A failed search is written into the text, so the snapshot differs from a good one.
            if (index.setWords(words) != FullTextIndex::kOk) s += "<fail>";
            for (int r : index.candidates())
                s += " " + std::to_string(r);
            s += "\n";
        }
        return s;
    }

    std::filesystem::path dir;
    std::string path;
};

using WriteOp = std::function<int(FullTextIndex&)>;

struct NamedOp {
    const char* name;
    WriteOp op;
};

// Each operation changes something the snapshot shows: a new record 402, new text for record 2,
// record 3 deleted, or record 7 recalled.
const NamedOp writeOps[] = {
    {"add", [](FullTextIndex& i) { return i.add(" Neu Hans Meier"); }},
    {"replace", [](FullTextIndex& i) { return i.replace(2, " Anders Grete Schulz"); }},
    {"delete", [](FullTextIndex& i) { return i.deleteRecord(3); }},
    {"undelete", [](FullTextIndex& i) { return i.undeleteRecord(7); }},
};

TEST_F(FaultLayer, ReadOnlyFileRefusesEveryWriteAndStaysAsItWas) {
    const std::string bytes = ftstest::readFile(path);
    std::string before;
    {
        FullTextIndex index;
        ASSERT_EQ(index.open(path), FullTextIndex::kOk);
        // Taken while files are still writable, before the fault is set.
        before = snapshot(index);
    }
    // Set before the next open, because fOpen only downgrades files opened after the flag is set.
    faults.readOnlyFiles = true;
    FullTextIndex index;
    ASSERT_EQ(index.open(path), FullTextIndex::kOk); // reading still works
    for (const NamedOp& w : writeOps) {
        // Every write reports kWriteFailed with an error naming the file, and the index stays open
        // for the next operation.
        EXPECT_EQ(w.op(index), FullTextIndex::kWriteFailed) << w.name;
        EXPECT_NE(index.lastError().find("ADRESSEN.IA"), std::string::npos) << w.name;
    }
    // None of the refused writes shows in a search or in an entry's hash.
    EXPECT_EQ(snapshot(index), before);
    index.close();
    EXPECT_EQ(ftstest::readFile(path), bytes);
}

// Every write of an operation is made to fail in turn, with a full disk and with
// an I/O error: each failure is reported, and the index reads as before, both in
// the same session and after reopening.
TEST_F(FaultLayer, FailureAtAnyWriteLeavesTheIndexAsBefore) {
    const std::string bytes = ftstest::readFile(path);
    std::string before;
    {
        FullTextIndex index;
        ASSERT_EQ(index.open(path), FullTextIndex::kOk);
        before = snapshot(index);
    }
    // Two different failures are tried: a full disk and an I/O error on write.
    for (int error : {SQLITE_FULL, SQLITE_IOERR_WRITE}) {
        for (const NamedOp& w : writeOps) {
            bool succeeded = false;
            int failures = 0;
            // n is how many writes succeed before the first refusal: n = 0 refuses the very first
            // write, n = 1 the second, and so on, until some n lets the operation finish. The
            // limit of 200 bounds the loop.
            for (int n = 0; n < 200 && !succeeded; ++n) {
                SCOPED_TRACE(std::string(w.name) + " failing at write " + std::to_string(n));
                // Each attempt starts from the original bytes.
                ftstest::writeFile(path, bytes);
                // A journal left by the previous failed attempt would otherwise be rolled back
                // into the restored file at the next open.
                std::filesystem::remove(path + "-journal");
                FullTextIndex index;
                // The open runs before the fault is armed, so its own writes don't count.
                ASSERT_EQ(index.open(path), FullTextIndex::kOk);
                faults = Faults{};
                faults.writesLeft = n;
                faults.error = error;
                int rc = w.op(index);
                // Read before the reset below clears the count.
                const int failed = faults.failed;
                // Disarmed before the checks, so snapshot and the reopen run with working writes.
                faults = Faults{};
                if (failed == 0) { // enough writes allowed: the operation went through
                    EXPECT_GE(rc, 1);
                    // An operation that went through must show in the snapshot.
                    EXPECT_NE(snapshot(index), before);
                    succeeded = true;
                    break;
                }
                ++failures;
                EXPECT_EQ(rc, FullTextIndex::kWriteFailed);
                EXPECT_FALSE(index.lastError().empty());
                // Within the same session, the failed write left nothing visible.
                EXPECT_EQ(snapshot(index), before);
                index.close();
                FullTextIndex reopened;
                // A fresh open sees only what reached the file. That must match the old snapshot
                // and pass the check.
                ASSERT_EQ(reopened.open(path), FullTextIndex::kOk);
                EXPECT_EQ(snapshot(reopened), before);
                EXPECT_TRUE(reopened.check().empty());
            }
            EXPECT_TRUE(succeeded) << w.name;
            EXPECT_GE(failures, 2) << w.name; // journal and file writes were both hit
        }
    }
}

// A build whose writes fail keeps the old file byte for byte.
TEST_F(FaultLayer, FailedBuildKeepsTheOldFile) {
    const std::string bytes = ftstest::readFile(path);
    // n = 0 refuses the build's very first write; the larger counts let the build get further
    // before it fails.
    for (int n : {0, 3, 20, 60}) {
        FullTextIndex index;
        faults = Faults{};
        faults.writesLeft = n;
        // The builder stops at the first negative result from add and returns it, so a refused
        // write ends the build.
        int rc = index.create(path, [](FullTextIndex& fresh) {
            int last = 0;
            for (int i = 0; i < 3000 && last >= 0; ++i)
                last = fresh.add(" Neuer Eintrag " + std::to_string(i) + std::string(100, 'q'));
            return last;
        });
        const int failed = faults.failed;
        faults = Faults{};
        // The build must actually have hit a fault.
        ASSERT_GT(failed, 0) << n;
        EXPECT_LT(rc, 0) << n;
        EXPECT_FALSE(index.isOpen());
        // The file that was there before is unchanged, and no ".new" build file is left beside it.
        EXPECT_EQ(ftstest::readFile(path), bytes) << n;
        EXPECT_FALSE(std::filesystem::exists(path + ".new")) << n;
    }
}

} // namespace
