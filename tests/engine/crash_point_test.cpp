// Crash points: every writing operation on a table of each family (NTX/DBT,
// CDX/FPT, NSX/SMT) is stopped after its k-th file operation, for every k;
// the table is then opened again and must check sound and hold exactly the
// state before or the state after the operation. Also a full disk and an
// index that cannot be written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>

#include "TestUtil.h"
#include "engine/Error.h"
#include "engine/File.h"
#include "engine/Journal.h"
#include "engine/Settings.h"
#include "engine/Table.h"

namespace fs = std::filesystem;
using namespace tabulon::engine;

namespace {

// The real file system with a fault switch: after `limit` changing operations
// (write, truncate, sync, rename, remove, create) every further one fails, as
// if the process had died there; or writes that grow a file fail (disk full).
class FaultFs final : public FileSystem {
public:
    long limit = -1; // -1: no crash
    long ops = 0;
    long failOnce = -1; // this one operation fails, the others go through
    long tornAt = -1;   // a write at this operation puts only tornBytes of its bytes down
    size_t tornBytes = 0;
    bool diskFull = false;
    std::string readOnlySuffix; // files ending so open for reading only (no permission)

    void step(const std::string& path) {
        if (failOnce >= 0 && ops == failOnce) {
            ++ops;
            throw EngineError(ErrorCode::Io, "Write error: simulated fault\rFile: " + path, path);
        }
        if (limit >= 0 && ops >= limit)
            throw EngineError(ErrorCode::Io, "Write error: simulated crash\rFile: " + path, path);
        ++ops;
    }

    class FaultFile final : public File {
    public:
        FaultFile(std::unique_ptr<File> inner, FaultFs& fs) : inner_(std::move(inner)), fs_(fs) {}
        size_t readAt(uint64_t o, void* b, size_t n) override { return inner_->readAt(o, b, n); }
        void writeAt(uint64_t o, const void* b, size_t n) override {
            if (fs_.ops == fs_.tornAt && fs_.limit < 0) {
                inner_->writeAt(o, b, std::min(n, fs_.tornBytes));
                fs_.limit = fs_.ops; // the process dies in this write
            }
            fs_.step(path());
            if (fs_.diskFull && o + n > inner_->size())
                throw EngineError(ErrorCode::Io,
                                  "Write error: No space left on device\rFile: " + path(), path());
            inner_->writeAt(o, b, n);
        }
        uint64_t size() override { return inner_->size(); }
        void truncate(uint64_t s) override {
            fs_.step(path());
            inner_->truncate(s);
        }
        void sync() override {
            fs_.step(path());
            inner_->sync();
        }
        bool lockRange(uint64_t o, uint64_t l, bool e, bool w) override {
            return inner_->lockRange(o, l, e, w);
        }
        void unlockRange(uint64_t o, uint64_t l) override { inner_->unlockRange(o, l); }
        bool lockShareMode(bool e) override { return inner_->lockShareMode(e); }
        bool writable() const override { return inner_->writable(); }
        const std::string& path() const override { return inner_->path(); }

    private:
        std::unique_ptr<File> inner_;
        FaultFs& fs_;
    };

    std::unique_ptr<File> open(const std::string& path, FileOpen mode) override {
        if (mode == FileOpen::Create) step(path);
        if (mode != FileOpen::ReadOnly && !readOnlySuffix.empty() &&
            path.size() >= readOnlySuffix.size() &&
            path.compare(path.size() - readOnlySuffix.size(), readOnlySuffix.size(),
                         readOnlySuffix) == 0)
            throw EngineError(ErrorCode::OpenFailed,
                              "Unable to open file: Permission denied\rFile: " + path, path);
        return std::make_unique<FaultFile>(FileSystem::native().open(path, mode), *this);
    }
    bool exists(const std::string& path) override { return FileSystem::native().exists(path); }
    void rename(const std::string& from, const std::string& to) override {
        step(to);
        FileSystem::native().rename(from, to);
    }
    void remove(const std::string& path) override {
        step(path);
        FileSystem::native().remove(path);
    }
};

struct Kind {
    const char* label;
    CreateLevel level;
    const char* ntx; // an NTX file to open with the table, or nullptr (production index)
};
const Kind kKinds[] = {{"NTX-DBT", CreateLevel::DBase3, "NAME.NTX"},
                       {"CDX-FPT", CreateLevel::FoxPro, nullptr},
                       {"NSX-SMT", CreateLevel::Six, nullptr}};

std::string memoText(int n, size_t len) {
    std::string s;
    while (s.size() < len)
        s += "Notiz " + std::to_string(n) + " mit etwas Text. ";
    s.resize(len);
    return s;
}

void buildFixture(const fs::path& dbf, const Kind& k) {
    auto t = Table::create(dbf.string(), k.level,
                           {{"NAME", 'C', 10, 0}, {"BETRAG", 'N', 8, 2}, {"NOTIZ", 'M', 10, 0}});
    const char* names[] = {"Meier", "Albers", "Zander", "Huber", "Kunz", "Berg"};
    for (int i = 0; i < 6; ++i) {
        t->appendBlank();
        t->putString(1, names[i]);
        t->putNumber(2, i * 11.5);
        if (i % 2 == 0) t->putMemo(3, memoText(i, 100 + static_cast<size_t>(i) * 300));
        if (i == 3) t->deleteRecord();
        t->commit();
    }
    if (k.ntx) {
        t->createIndex(k.ntx, "NAME", {});
        t->createIndex("BETRAG.NTX", "BETRAG", {});
    } else {
        t->createTag("", "NAME", "NAME", {});
        t->createTag("", "BETRAG", "BETRAG", {});
    }
    t->close();
}

std::unique_ptr<Table> openTable(const fs::path& dbf, const Kind& k, ShareMode mode) {
    auto t = Table::open(dbf.string(), mode);
    if (k.ntx) {
        t->openIndex(k.ntx);
        t->openIndex("BETRAG.NTX");
    }
    t->setOrder(0);
    return t;
}

// Everything a user can see: records with memo values, and each order.
std::string stateOf(Table& t) {
    std::string s;
    for (t.goTop(); !t.eof(); t.skip(1)) {
        s += std::to_string(t.recno()) + (t.deleted() ? "*" : " ");
        for (int i = 1; i <= t.fieldCount(); ++i)
            s += "|" + t.getString(i);
        s += "\n";
    }
    for (int o = 1; o <= t.orderCount(); ++o) {
        t.setOrder(o);
        s += t.tagName(o) + ":";
        for (t.goTop(); !t.eof(); t.skip(1))
            s += " " + std::to_string(t.recno());
        s += "\n";
    }
    t.setOrder(0);
    return s;
}

struct Op {
    const char* name;
    ShareMode mode;
    std::function<void(Table&)> run;
};

const Op kOps[] = {
    {"append", ShareMode::Shared,
     [](Table& t) {
         t.appendBlank();
         t.putString(1, "Neu");
         t.putNumber(2, 7.25);
         t.putMemo(3, memoText(9, 1500));
         t.commit();
     }},
    {"append-exclusive", ShareMode::Exclusive,
     [](Table& t) {
         t.appendBlank();
         t.putString(1, "Anna");
         t.putMemo(3, memoText(8, 40));
         t.commit();
     }},
    {"set", ShareMode::Shared,
     [](Table& t) {
         t.go(3);
         t.putString(1, "Adam");
         t.putNumber(2, 999.5);
         t.putMemo(3, memoText(3, 2000));
         t.commit();
     }},
    {"set-in-place", ShareMode::Exclusive,
     [](Table& t) {
         t.go(5);
         t.putString(1, "Xaver");
         t.putMemo(3, memoText(5, 20));
         t.commit();
     }},
    {"delete", ShareMode::Shared,
     [](Table& t) {
         t.go(2);
         t.deleteRecord();
         t.commit();
     }},
    {"recall", ShareMode::Shared,
     [](Table& t) {
         t.go(4);
         t.recall();
         t.commit();
     }},
    {"changes-held", ShareMode::Exclusive,
     [](Table& t) {
         // Key changes, a delete and an append in exclusive use are held and
         // go to the files as one change (at close).
         const char* names[] = {"Otto", "Anton", "Zora"};
         const uint32_t recs[] = {1, 4, 6};
         for (int i = 0; i < 3; ++i) {
             t.go(recs[i]);
             t.putString(1, names[i]);
             t.putNumber(2, recs[i] * 3.5);
             t.commit();
         }
         t.go(2);
         t.deleteRecord();
         t.commit();
         t.appendBlank();
         t.putString(1, "Berta");
         t.putNumber(2, 1.5);
         t.putMemo(3, memoText(7, 600));
         t.commit();
         t.go(4);
         t.putString(1, "Anja"); // a record of the group changed again
         t.commit();
     }},
    {"pack", ShareMode::Exclusive, [](Table& t) { t.pack(); }},
    {"zap", ShareMode::Exclusive, [](Table& t) { t.zap(); }},
    {"index-rebuild", ShareMode::Exclusive,
     [](Table& t) {
         // A rebuild changes no visible state: run it after a change so the
         // states differ, and check the order survives every step.
         t.go(1);
         t.putString(1, "Zeta");
         t.commit();
         t.reindex();
     }},
};

class CrashPoint : public ::testing::Test {
protected:
    void SetUp() override { FileSystem::setCurrent(&faults_); }
    void TearDown() override { FileSystem::setCurrent(nullptr); }

    void copyFolder(const fs::path& from, const fs::path& to) {
        fs::remove_all(to);
        fs::create_directories(to);
        for (auto& e : fs::directory_iterator(from))
            fs::copy_file(e.path(), to / e.path().filename());
    }
    void assertSound(const fs::path& dbf, const Kind& k, const std::string& where) {
        auto t = openTable(dbf, k, ShareMode::ReadOnly);
        auto faults = t->check();
        for (auto& f : t->checkIndexes())
            faults.push_back(f);
        ASSERT_TRUE(faults.empty()) << where << ": " << faults.front();
    }

    FaultFs faults_;
};

TEST_F(CrashPoint, EveryOperationEveryKindEveryStep) {
    auto root = testutil::scratchDir("crash");
    for (const Kind& k : kKinds) {
        fs::path base = root / k.label / "base";
        fs::create_directories(base);
        buildFixture(base / "KUNDEN.DBF", k);
        std::string before;
        {
            auto t = openTable(base / "KUNDEN.DBF", k, ShareMode::ReadOnly);
            before = stateOf(*t);
        }
        for (const Op& op : kOps) {
            std::string label = std::string(k.label) + " " + op.name;
            // The run without faults gives the after-state and the number of steps.
            fs::path work = root / k.label / "work";
            copyFolder(base, work);
            faults_.limit = -1;
            faults_.ops = 0;
            {
                auto t = openTable(work / "KUNDEN.DBF", k, op.mode);
                long opened = faults_.ops;
                op.run(*t);
                t->close();
                faults_.ops -= opened;
            }
            const long steps = faults_.ops;
            ASSERT_GT(steps, 0) << label;
            std::string after;
            {
                auto t = openTable(work / "KUNDEN.DBF", k, ShareMode::ReadOnly);
                after = stateOf(*t);
            }
            ASSERT_NE(before, after) << label;
            int sawBefore = 0, sawAfter = 0;
            for (long step = 0; step <= steps; ++step) {
                std::string where = label + " stopped after " + std::to_string(step) + " of " +
                                    std::to_string(steps);
                copyFolder(base, work);
                faults_.limit = -1;
                faults_.ops = 0;
                {
                    auto t = openTable(work / "KUNDEN.DBF", k, op.mode);
                    faults_.limit = faults_.ops + step;
                    try {
                        op.run(*t);
                        t->close();
                    } catch (const EngineError&) {
                    }
                    // the process "dies": whatever the table still wants to write fails
                }
                faults_.limit = -1;
                // The next open finds what was left and puts it right.
                std::string now;
                {
                    auto t = openTable(work / "KUNDEN.DBF", k, ShareMode::Shared);
                    now = stateOf(*t);
                }
                ASSERT_NO_FATAL_FAILURE(assertSound(work / "KUNDEN.DBF", k, where));
                ASSERT_TRUE(now == before || now == after) << where << "\nnow:\n"
                                                           << now << "before:\n"
                                                           << before << "after:\n"
                                                           << after;
                (now == before ? sawBefore : sawAfter)++;
                EXPECT_FALSE(fs::exists(work / "KUNDEN.DBF.jrn$")) << where;
            }
            EXPECT_GT(sawBefore, 0) << label;
            EXPECT_GT(sawAfter, 0) << label;
            std::printf("[ crash    ] %-26s %3ld steps: %d before, %d after\n", label.c_str(),
                        steps, sawBefore, sawAfter);
        }
    }
}

// Appends in exclusive use with no index open are held in memory and written
// in blocks: stopped anywhere, the table holds the records it had plus a
// prefix of the appended ones (memos included), never a blank or torn one.
TEST_F(CrashPoint, HeldAppendsLeaveAPrefix) {
    auto root = testutil::scratchDir("held");
    const unsigned savedHold = settings().appendHoldBytes;
    settings().appendHoldBytes = 2048; // several blocks in a short run
    struct Restore {
        unsigned v;
        ~Restore() { settings().appendHoldBytes = v; }
    } restore{savedHold};
    auto lines = [](const std::string& s) {
        std::vector<std::string> v;
        size_t a = 0;
        for (size_t b; (b = s.find('\n', a)) != std::string::npos; a = b + 1)
            v.push_back(s.substr(a, b - a));
        return v;
    };
    auto appendMany = [](Table& t) {
        for (int i = 1; i <= 90; ++i) {
            t.appendBlank();
            t.putString(1, "N" + std::to_string(i));
            t.putNumber(2, i * 1.25);
            if (i % 3 == 0) t.putMemo(3, memoText(i, 100 + static_cast<size_t>(i) * 7));
            t.commit();
        }
        t.close();
    };
    for (const Kind& k : kKinds) {
        std::string label = std::string(k.label) + " held appends";
        fs::path base = root / k.label / "base";
        fs::create_directories(base);
        {
            auto t =
                Table::create((base / "KUNDEN.DBF").string(), k.level,
                              {{"NAME", 'C', 10, 0}, {"BETRAG", 'N', 8, 2}, {"NOTIZ", 'M', 10, 0}});
            for (int i = 0; i < 4; ++i) {
                t->appendBlank();
                t->putString(1, "Alt" + std::to_string(i));
                if (i % 2) t->putMemo(3, memoText(i, 700));
                t->commit();
                t->flush();
            }
            t->close();
        }
        fs::path work = root / k.label / "work";
        copyFolder(base, work);
        faults_.limit = -1;
        faults_.ops = 0;
        {
            auto t = Table::open((work / "KUNDEN.DBF").string(), ShareMode::Exclusive);
            long opened = faults_.ops;
            appendMany(*t);
            faults_.ops -= opened;
        }
        const long steps = faults_.ops;
        std::vector<std::string> after;
        {
            auto t = Table::open((work / "KUNDEN.DBF").string(), ShareMode::ReadOnly);
            after = lines(stateOf(*t));
        }
        ASSERT_EQ(after.size(), 94u) << label;
        // Each block costs a few file operations, not each record.
        {
            copyFolder(base, work);
            settings().appendHoldBytes = 0;
            faults_.ops = 0;
            auto t = Table::open((work / "KUNDEN.DBF").string(), ShareMode::Exclusive);
            long opened = faults_.ops;
            appendMany(*t);
            settings().appendHoldBytes = 2048;
            EXPECT_LT(steps * 3, faults_.ops - opened) << label;
        }
        std::set<size_t> seen;
        for (long step = 0; step <= steps; ++step) {
            std::string where =
                label + " stopped after " + std::to_string(step) + " of " + std::to_string(steps);
            copyFolder(base, work);
            faults_.limit = -1;
            faults_.ops = 0;
            {
                auto t = Table::open((work / "KUNDEN.DBF").string(), ShareMode::Exclusive);
                faults_.limit = faults_.ops + step;
                try {
                    appendMany(*t);
                } catch (const EngineError&) {
                }
            }
            faults_.limit = -1;
            std::vector<std::string> now;
            {
                auto t = Table::open((work / "KUNDEN.DBF").string(), ShareMode::Shared);
                now = lines(stateOf(*t));
            }
            auto t = Table::open((work / "KUNDEN.DBF").string(), ShareMode::ReadOnly);
            auto faults = t->check();
            ASSERT_TRUE(faults.empty()) << where << ": " << faults.front();
            t.reset();
            ASSERT_GE(now.size(), 4u) << where;
            ASSERT_LE(now.size(), after.size()) << where;
            for (size_t i = 0; i < now.size(); ++i)
                ASSERT_EQ(now[i], after[i]) << where << ", record " << i + 1;
            seen.insert(now.size());
            EXPECT_FALSE(fs::exists(work / "KUNDEN.DBF.jrn$")) << where;
        }
        EXPECT_TRUE(seen.count(4) && seen.count(94)) << label;
        EXPECT_GT(seen.size(), 3u) << label << ": blocks in between";
        std::printf("[ crash    ] %-26s %3ld steps: %zu different prefixes\n", label.c_str(), steps,
                    seen.size());
    }
}

// Held changes whose write fails at any step (the process goes on): the
// error is reported, and the table, read on and after a reopen, is as it was
// before the group.
TEST_F(CrashPoint, HeldChangesFailedWriteLeavesAllAsBefore) {
    auto root = testutil::scratchDir("heldfail");
    const Op* op = nullptr;
    for (const Op& o : kOps)
        if (std::string(o.name) == "changes-held") op = &o;
    ASSERT_TRUE(op);
    for (const Kind& k : kKinds) {
        fs::path base = root / k.label / "base", work = root / k.label / "work";
        fs::create_directories(base);
        buildFixture(base / "KUNDEN.DBF", k);
        std::string before;
        {
            auto t = openTable(base / "KUNDEN.DBF", k, ShareMode::ReadOnly);
            before = stateOf(*t);
        }
        long steps = 0;
        {
            copyFolder(base, work);
            auto t = openTable(work / "KUNDEN.DBF", k, ShareMode::Exclusive);
            faults_.ops = 0;
            op->run(*t);
            EXPECT_EQ(faults_.ops, 0) << k.label << ": the changes are held";
            t->flush();
            steps = faults_.ops;
        }
        ASSERT_GT(steps, 2) << k.label;
        for (long step = 0; step < steps; ++step) {
            std::string where = std::string(k.label) + " failed at " + std::to_string(step) +
                                " of " + std::to_string(steps);
            copyFolder(base, work);
            {
                auto t = openTable(work / "KUNDEN.DBF", k, ShareMode::Exclusive);
                op->run(*t);
                faults_.failOnce = faults_.ops + step;
                EXPECT_THROW(t->flush(), EngineError) << where;
                faults_.failOnce = -1;
                EXPECT_EQ(stateOf(*t), before) << where;
                t->close();
            }
            EXPECT_FALSE(fs::exists(work / "KUNDEN.DBF.jrn$")) << where;
            auto t = openTable(work / "KUNDEN.DBF", k, ShareMode::Shared);
            EXPECT_EQ(stateOf(*t), before) << where;
            t.reset();
            ASSERT_NO_FATAL_FAILURE(assertSound(work / "KUNDEN.DBF", k, where));
        }
        // A group of one record (the program writes after each saved one):
        // after its failed write the edit is pending again for another try.
        copyFolder(base, work);
        {
            auto t = openTable(work / "KUNDEN.DBF", k, ShareMode::Exclusive);
            t->go(3);
            t->putString(1, "Xenia");
            t->commit();
            faults_.failOnce = faults_.ops;
            EXPECT_THROW(t->flush(), EngineError) << k.label;
            faults_.failOnce = -1;
            EXPECT_TRUE(t->dirty()) << k.label;
            EXPECT_EQ(t->getString(1), "Xenia     ") << k.label;
            t->commit();
            t->close();
        }
        auto t = openTable(work / "KUNDEN.DBF", k, ShareMode::Shared);
        t->go(3);
        EXPECT_EQ(t->getString(1), "Xenia     ") << k.label;
        t.reset();
        ASSERT_NO_FATAL_FAILURE(assertSound(work / "KUNDEN.DBF", k, k.label));
    }
}

// A group after another: the pages it changes were written by the one before
// and stay decoded (their old bytes are not read again). Failing at each step
// of its write leaves the files as the first group left them.
TEST_F(CrashPoint, SecondHeldGroupFailedWriteLeavesTheFirst) {
    auto root = testutil::scratchDir("heldtwice");
    const Op* op = nullptr;
    for (const Op& o : kOps)
        if (std::string(o.name) == "changes-held") op = &o;
    ASSERT_TRUE(op);
    auto second = [](Table& t) {
        const char* names[] = {"Bruno", "Zacharias", "Amalie", "Otto"};
        const uint32_t recs[] = {1, 4, 6, 2};
        for (int i = 0; i < 4; ++i) {
            t.go(recs[i]);
            t.putString(1, names[i]);
            t.putNumber(2, recs[i] * 7.25);
            t.commit();
        }
    };
    for (const Kind& k : kKinds) {
        fs::path base = root / k.label / "base", work = root / k.label / "work";
        fs::create_directories(base);
        buildFixture(base / "KUNDEN.DBF", k);
        std::string between;
        long steps = 0;
        {
            copyFolder(base, work);
            auto t = openTable(work / "KUNDEN.DBF", k, ShareMode::Exclusive);
            op->run(*t);
            t->flush();
            between = stateOf(*t);
            faults_.ops = 0;
            second(*t);
            t->flush();
            steps = faults_.ops;
        }
        ASSERT_GT(steps, 2) << k.label;
        for (long step = 0; step < steps; ++step) {
            std::string where = std::string(k.label) + " failed at " + std::to_string(step) +
                                " of " + std::to_string(steps);
            copyFolder(base, work);
            {
                auto t = openTable(work / "KUNDEN.DBF", k, ShareMode::Exclusive);
                op->run(*t);
                t->flush();
                second(*t);
                faults_.failOnce = faults_.ops + step;
                EXPECT_THROW(t->flush(), EngineError) << where;
                faults_.failOnce = -1;
                EXPECT_EQ(stateOf(*t), between) << where;
                t->close();
            }
            EXPECT_FALSE(fs::exists(work / "KUNDEN.DBF.jrn$")) << where;
            auto t = openTable(work / "KUNDEN.DBF", k, ShareMode::Shared);
            EXPECT_EQ(stateOf(*t), between) << where;
            t.reset();
            ASSERT_NO_FATAL_FAILURE(assertSound(work / "KUNDEN.DBF", k, where));
        }
    }
}

// A held group's journal keeps only the old bytes its writes change: a write
// torn anywhere (a prefix of its bytes on disk, the process dead) still
// rolls back to exactly the bytes before.
TEST_F(CrashPoint, HeldGroupTornWriteRollsBackExactly) {
    auto dir = testutil::scratchDir("torn");
    const std::string path = (dir / "DATA.BIN").string(), journal = Journal::pathFor(path);
    std::string before(5000, '\0');
    uint32_t seed = 12345;
    for (char& c : before)
        c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    // Held writes: changes at both ends of a page, changes closer and
    // farther apart than a record, an odd length, a page written unchanged,
    // one all new and one that grows the file.
    std::vector<std::pair<uint64_t, std::string>> writes;
    auto page = [&](uint64_t at, size_t n, std::initializer_list<size_t> changed) {
        std::string b = before.substr(at, n);
        b.resize(n, 'x');
        for (size_t i : changed)
            b[i] = static_cast<char>(~b[i]);
        writes.emplace_back(at, b);
    };
    page(0, 1024, {0, 1000, 1023});
    page(1100, 333, {5, 45, 200, 332});
    page(2000, 512, {});
    page(3000, 100, {});
    for (char& c : writes.back().second)
        c = static_cast<char>(c ^ 0x5A);
    page(4900, 400, {3, 40, 99});
    std::string after = before;
    for (auto& [at, b] : writes) {
        if (after.size() < at + b.size()) after.resize(at + b.size());
        after.replace(at, b.size(), b);
    }
    auto run = [&] {
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << before; }
        fs::remove(journal);
        faults_.limit = -1;
        faults_.ops = 0;
        bool finished = false;
        try {
            Journal j(journal);
            auto f = j.wrap(FileSystem::current().open(path, FileOpen::ReadWrite));
            j.setDeferring(true);
            for (auto& [at, b] : writes)
                f->writeAt(at, b.data(), b.size());
            j.setDeferring(false);
            j.begin();
            j.flushDeferred();
            j.commit();
            finished = true;
        } catch (const EngineError&) {
        }
        faults_.limit = -1;
        faults_.tornAt = -1;
        Journal::recover(journal);
        return std::make_pair(testutil::readFile(path), finished);
    };
    ASSERT_EQ(run(), std::make_pair(after, true));
    const long steps = faults_.ops;
    ASSERT_GT(steps, 3);
    int rolledBack = 0;
    for (long step = 0; step < steps; ++step) {
        for (size_t torn :
             {size_t(0), size_t(1), size_t(31), size_t(33), size_t(200), size_t(5000)}) {
            faults_.tornAt = step;
            faults_.tornBytes = torn;
            const auto [now, finished] = run();
            const std::string where =
                "torn at " + std::to_string(step) + " after " + std::to_string(torn) + " bytes";
            ASSERT_TRUE(now == (finished ? after : before)) << where;
            rolledBack += !finished;
        }
    }
    EXPECT_GT(rolledBack, 0);
}

// A full disk: the append is refused with a write error and leaves table,
// memo and indexes as they were, also after the table is closed.
TEST_F(CrashPoint, DiskFullAppendLeavesNothing) {
    auto root = testutil::scratchDir("diskfull");
    for (const Kind& k : kKinds) {
        fs::path dir = root / k.label;
        fs::create_directories(dir);
        buildFixture(dir / "KUNDEN.DBF", k);
        std::string before;
        {
            auto t = openTable(dir / "KUNDEN.DBF", k, ShareMode::ReadOnly);
            before = stateOf(*t);
        }
        const size_t dbfSize = testutil::readFile(dir / "KUNDEN.DBF").size();
        {
            auto t = openTable(dir / "KUNDEN.DBF", k, ShareMode::Shared);
            faults_.diskFull = true;
            t->appendBlank();
            t->putString(1, "Neu");
            t->putMemo(3, memoText(1, 60000));
            try {
                t->commit();
                ADD_FAILURE() << k.label << ": the append on a full disk reported success";
            } catch (const EngineError& e) {
                EXPECT_EQ(e.code(), ErrorCode::Io) << k.label;
            }
            // The failed record stays pending for another try; the files hold nothing of it.
            EXPECT_EQ(testutil::readFile(dir / "KUNDEN.DBF").size(), dbfSize) << k.label;
            t->close(); // must not try the failed record again
            faults_.diskFull = false;
        }
        auto t = openTable(dir / "KUNDEN.DBF", k, ShareMode::Shared);
        EXPECT_EQ(stateOf(*t), before) << k.label;
        t.reset();
        assertSound(dir / "KUNDEN.DBF", k, k.label);
    }
}

// An index that is to be kept current but cannot be written (no permission,
// missing while the table header announces it): every write is refused
// before anything changes, and reading goes on.
TEST_F(CrashPoint, UnwritableIndexRefusesWrites) {
    auto root = testutil::scratchDir("unwritable");
    for (const Kind& k : kKinds) {
        for (const char* how : {"read-only", "missing"}) {
            std::string label = std::string(k.label) + " " + how;
            fs::path dir = root / k.label / how;
            fs::create_directories(dir);
            buildFixture(dir / "KUNDEN.DBF", k);
            std::string index =
                k.ntx ? k.ntx : (k.level == CreateLevel::FoxPro ? "KUNDEN.CDX" : "KUNDEN.NSX");
            std::string before;
            {
                auto t = openTable(dir / "KUNDEN.DBF", k, ShareMode::ReadOnly);
                before = stateOf(*t);
            }
            std::string dbf = testutil::readFile(dir / "KUNDEN.DBF");
            if (std::string(how) == "read-only")
                faults_.readOnlySuffix = "/" + index;
            else if (!k.ntx)
                fs::rename(dir / index, dir / "saved");
            else
                continue; // an NTX that is not there cannot be opened at all
            {
                auto t = Table::open((dir / "KUNDEN.DBF").string(), ShareMode::Shared);
                if (k.ntx) {
                    t->openIndex(k.ntx);
                    t->openIndex("BETRAG.NTX");
                }
                EXPECT_THROW(
                    {
                        t->appendBlank();
                        t->putString(1, "Neu");
                        t->commit();
                    },
                    EngineError)
                    << label;
                t->revert();
                t->go(1);
                EXPECT_THROW(
                    {
                        t->putString(1, "Anders");
                        t->commit();
                    },
                    EngineError)
                    << label;
                t->revert();
                t->setOrder(0);
                t->goTop();
                EXPECT_EQ(t->getString(1), std::string("Meier     ")) << label; // reading goes on
            }
            faults_.readOnlySuffix.clear();
            EXPECT_EQ(testutil::readFile(dir / "KUNDEN.DBF"), dbf) << label;
            if (std::string(how) == "missing") fs::rename(dir / "saved", dir / index);
            auto t = openTable(dir / "KUNDEN.DBF", k, ShareMode::ReadOnly);
            EXPECT_EQ(stateOf(*t), before) << label;
        }
    }
}

} // namespace
