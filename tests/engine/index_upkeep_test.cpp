// Key upkeep at the page level on deep trees of all three families: random
// inserts and removals against a model, read back from the file after each
// batch; pages filled in key order stay full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "TestUtil.h"
#include "engine/Settings.h"
#include "engine/Table.h"
#include "engine/index/IndexFile.h"

namespace fs = std::filesystem;
using namespace tabulon::engine;
using namespace tabulon::engine::idx;

namespace {

constexpr int kKeyLen = 30;

// Keys with long shared prefixes, runs of equal keys and trailing blanks, so
// that compressed leaves vary in how much each entry takes.
std::string keyOf(uint32_t v) {
    static const char* stems[] = {"MEIER, ANNA", "MEIER, ANNALENA", "M\xDCLLER",
                                  "SCHMIDT-WAGNER, KLAUS", "Z"};
    std::string k = stems[v % 5];
    if (v % 3) k += " " + std::to_string(v / 7);
    k.resize(kKeyLen, ' ');
    return k;
}

struct Family {
    const char* label;
    Format format;
    const char* ext;
};
const Family kFamilies[] = {
    {"ntx", Format::Ntx, ".ntx"}, {"cdx", Format::Cdx, ".cdx"}, {"nsx", Format::Nsx, ".nsx"}};

class IndexUpkeep : public ::testing::TestWithParam<Family> {
protected:
    TagInfo info() const {
        TagInfo t;
        t.name = "KEYS";
        t.keyExpr = "KEY";
        t.keyLen = kKeyLen;
        return t;
    }
    // Entries as the file holds them, read by a fresh open.
    std::vector<Entry> onDisk(const fs::path& path, std::vector<std::string>& faults) {
        auto f = IndexFile::open(path.string(), GetParam().format, false);
        std::vector<Entry> out;
        f->tags().front()->walk(out, faults);
        return out;
    }
    void expectSame(const fs::path& path, const std::set<std::pair<std::string, uint32_t>>& model,
                    const std::string& ctx) {
        std::vector<std::string> faults;
        auto got = onDisk(path, faults);
        ASSERT_TRUE(faults.empty()) << ctx << ": " << faults.front();
        ASSERT_EQ(got.size(), model.size()) << ctx;
        for (size_t i = 1; i < got.size(); ++i)
            ASSERT_LE(got[i - 1].key, got[i].key) << ctx << " at " << i;
        // Equal keys: by record number where the family orders them so.
        if (GetParam().format == Format::Ntx)
            std::sort(got.begin(), got.end(), [](const Entry& a, const Entry& b) {
                return std::tie(a.key, a.rec) < std::tie(b.key, b.rec);
            });
        size_t i = 0;
        for (auto& [key, rec] : model) {
            ASSERT_EQ(got[i].key, key) << ctx << " at " << i;
            ASSERT_EQ(got[i].rec, rec) << ctx << " at " << i;
            ++i;
        }
    }
};

TEST_P(IndexUpkeep, RandomInsertsAndRemovalsOnADeepTree) {
    fs::path dir = testutil::scratchDir(std::string("upkeep_") + GetParam().label);
    fs::path path = dir / (std::string("K") + GetParam().ext);
    std::mt19937 rng(20261213);
    std::set<std::pair<std::string, uint32_t>> model;
    std::vector<Entry> start;
    for (uint32_t r = 1; r <= 6000; ++r)
        model.emplace(keyOf(rng() % 4000), r);
    for (auto& [k, r] : model)
        start.push_back({k, r});
    {
        auto f = IndexFile::create(path.string(), GetParam().format);
        f->addTag(info(), KeyKind::Character, start, {});
        f->flush();
    }
    expectSame(path, model, "after build");
    uint32_t nextRec = 6001;
    for (int batch = 0; batch < 6; ++batch) {
        auto f = IndexFile::open(path.string(), GetParam().format, true);
        Tag& t = *f->tags().front();
        for (int op = 0; op < 1500; ++op) {
            // Mostly inserts in the first batches (pages fill and split),
            // mostly removals in the last ones (pages empty and go).
            bool insert = model.empty() || static_cast<int>(rng() % 6) >= batch;
            if (insert) {
                // Runs of neighbouring keys as well as scattered ones.
                uint32_t v = rng() % 8 == 0 ? 3999 : rng() % 4000;
                std::string k = keyOf(v);
                ASSERT_TRUE(t.insert(k, nextRec));
                model.emplace(k, nextRec++);
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(rng() % model.size()));
                ASSERT_TRUE(t.remove(it->first, it->second)) << "batch " << batch << " op " << op;
                model.erase(it);
            }
            if (op % 97 == 0) f->flush(); // flushes in between, as record commits do
        }
        f->flush();
        expectSame(path, model, "batch " + std::to_string(batch));
    }
    // Nearly everything goes: pages empty, merge, borrow and the tree shrinks.
    {
        auto f = IndexFile::open(path.string(), GetParam().format, true);
        Tag& t = *f->tags().front();
        int op = 0;
        while (model.size() > 40) {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            ASSERT_TRUE(t.remove(it->first, it->second)) << "op " << op;
            model.erase(it);
            if (++op % 500 == 0) {
                f->flush();
                expectSame(path, model, "removal " + std::to_string(op));
            }
        }
        f->flush();
    }
    expectSame(path, model, "after removals");
}

// Changes as a table makes them on a file it opened: the way to each key is
// checked first, then the entry goes in or out. Record numbers past 65,535
// (three bytes in compressed leaves), runs of one key that span leaves, keys
// changed twice in a row.
TEST_P(IndexUpkeep, ChangesAfterTheOrderCheckWithWideRecordNumbers) {
    fs::path dir = testutil::scratchDir(std::string("wide_") + GetParam().label);
    fs::path path = dir / (std::string("K") + GetParam().ext);
    std::mt19937 rng(1214);
    auto keyAt = [&] { return rng() % 3 == 0 ? keyOf(5) : keyOf(rng() % 3000); };
    std::set<std::pair<std::string, uint32_t>> model;
    for (uint32_t r = 0; r < 5000; ++r)
        model.emplace(keyAt(), 70000 + 3 * r);
    {
        std::vector<Entry> start;
        for (auto& [k, r] : model)
            start.push_back({k, r});
        auto f = IndexFile::create(path.string(), GetParam().format);
        f->addTag(info(), KeyKind::Character, start, {});
        f->flush();
    }
    {
        auto f = IndexFile::open(path.string(), GetParam().format, true);
        Tag& t = *f->tags().front();
        uint32_t nextRec = 90000;
        for (int op = 0; op < 3000; ++op) {
            if (rng() % 2) {
                const std::string k = keyAt();
                ASSERT_TRUE(t.sortedAlong(k)) << op;
                ASSERT_TRUE(t.insert(k, nextRec)) << op;
                model.emplace(k, nextRec);
                nextRec += 1 + rng() % 3;
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(rng() % model.size()));
                const auto [k, r] = *it;
                ASSERT_TRUE(t.sortedAlong(k)) << op;
                ASSERT_TRUE(t.remove(k, r)) << op;
                model.erase(it);
                if (rng() % 4 == 0) { // the same key again, at once
                    ASSERT_TRUE(t.sortedAlong(k)) << op;
                    ASSERT_TRUE(t.insert(k, r)) << op;
                    model.emplace(k, r);
                }
            }
            if (op % 50 == 0) f->flush();
        }
        f->flush();
    }
    expectSame(path, model, "after changes");
}

// Seeks on a deep tree opened afresh (no page decoded yet) land where a walk
// of the file says, and stepping from there reaches the neighbours.
TEST_P(IndexUpkeep, SeeksFromAFreshOpenLandWhereTheWalkSays) {
    fs::path dir = testutil::scratchDir(std::string("seek_") + GetParam().label);
    fs::path path = dir / (std::string("K") + GetParam().ext);
    std::vector<Entry> all;
    for (uint32_t r = 1; r <= 8000; ++r)
        all.push_back({keyOf(r * 7919 % 5000), r});
    sortEntries(all, false, false);
    {
        auto f = IndexFile::create(path.string(), GetParam().format);
        f->addTag(info(), KeyKind::Character, all, {});
        f->flush();
    }
    std::vector<std::string> faults;
    const std::vector<Entry> walk = onDisk(path, faults);
    ASSERT_TRUE(faults.empty());
    ASSERT_EQ(walk.size(), 8000u);
    auto f = IndexFile::open(path.string(), GetParam().format, false);
    Tag& t = *f->tags().front();
    std::mt19937 rng(5);
    for (int i = 0; i < 600; ++i) {
        const std::string probe = walk[rng() % walk.size()].key.substr(0, 1 + rng() % kKeyLen);
        const size_t at = static_cast<size_t>(
            std::partition_point(
                walk.begin(), walk.end(),
                [&](const Entry& e) { return e.key.substr(0, probe.size()) < probe; }) -
            walk.begin());
        Cursor c = t.seek(probe, false);
        ASSERT_TRUE(c.valid()) << probe;
        ASSERT_EQ(t.at(c).rec, walk[at].rec) << probe;
        const int step = i % 2 ? 1 : -1;
        if (step < 0)
            t.prev(c);
        else
            t.next(c);
        if ((step < 0 && at == 0) || (step > 0 && at + 1 == walk.size())) continue;
        ASSERT_TRUE(c.valid()) << probe << " step " << step;
        EXPECT_EQ(t.at(c).rec, walk[at + step].rec) << probe << " step " << step;
    }
}

// Keys added one at a time in rising order (appends to an ID or date order)
// leave the pages as full as a bulk build does: the file does not double.
TEST(IndexUpkeepCdx, KeysInRisingOrderKeepPagesFull) {
    fs::path dir = testutil::scratchDir("upkeep_rising");
    std::vector<Entry> all;
    for (uint32_t r = 1; r <= 20000; ++r) {
        std::string k = "ID" + std::to_string(100000 + r);
        k.resize(kKeyLen, ' ');
        all.push_back({k, r});
    }
    TagInfo t;
    t.name = "ID";
    t.keyExpr = "ID";
    t.keyLen = kKeyLen;
    auto bulk = IndexFile::create((dir / "BULK.CDX").string(), Format::Cdx);
    std::vector<Entry> copy = all;
    bulk->addTag(t, KeyKind::Character, copy, {});
    bulk->flush();
    auto grown = IndexFile::create((dir / "GROWN.CDX").string(), Format::Cdx);
    std::vector<Entry> none;
    Tag& tag = grown->addTag(t, KeyKind::Character, none, {});
    for (auto& e : all) {
        tag.insert(e.key, e.rec);
        if (e.rec % 50 == 0) grown->flush();
    }
    grown->flush();
    auto bulkSize = fs::file_size(dir / "BULK.CDX"), grownSize = fs::file_size(dir / "GROWN.CDX");
    EXPECT_LE(grownSize, bulkSize + bulkSize / 10) << "bulk " << bulkSize << " grown " << grownSize;
    std::vector<Entry> back;
    std::vector<std::string> faults;
    tag.walk(back, faults);
    EXPECT_TRUE(faults.empty());
    EXPECT_EQ(back.size(), all.size());
}

// Compressed leaves (CDX, NSX) changed in their bytes fill, share entries
// with a sibling, split and empty again, for keys from a few bytes (numeric
// fill) to longer than a third of a page (NSX: a few keys per page), little
// or much compressed (runs, escaped 0xFF bytes), record numbers that widen
// the entries: the file read anew holds the model's entries, and its pages
// (the leaves' sibling links too) check sound.
TEST(IndexUpkeepCompressed, LeavesShareSplitAndEmptyForKeysOfManyLengths) {
    fs::path dir = testutil::scratchDir("upkeep_compressed_lengths");
    enum class Order { Random, Rising, Falling, OnePlace };
    struct Case {
        const char* what;
        int keyLen;
        KeyKind kind;
        Order order;
        int keys;
        uint32_t recs; // record numbers drawn below this
    };
    const Case cases[] = {
        {"numeric 4, wide records", 4, KeyKind::Numeric, Order::Random, 4000, 5000000},
        {"character 10 rising", 10, KeyKind::Character, Order::Rising, 4000, 1u << 16},
        {"character 30 falling", 30, KeyKind::Character, Order::Falling, 3000, 1u << 16},
        {"character 30 at one place", 30, KeyKind::Character, Order::OnePlace, 3000, 1u << 16},
        {"character 120 random", 120, KeyKind::Character, Order::Random, 1500, 1u << 20},
        {"character 200 random", 200, KeyKind::Character, Order::Random, 600, 1u << 20},
    };
    for (Format format : {Format::Cdx, Format::Nsx})
        for (const Case& cs : cases) {
            const bool nsx = format == Format::Nsx;
            SCOPED_TRACE(std::string(nsx ? "nsx " : "cdx ") + cs.what);
            std::mt19937 rng(static_cast<uint32_t>(cs.keyLen * 131 + static_cast<int>(cs.order)));
            const char fill = cs.kind == KeyKind::Character ? ' ' : '\0';
            // Stems shared by many keys, a varying tail of varying length.
            auto keyFor = [&](uint32_t v) {
                std::string k;
                if (cs.kind == KeyKind::Numeric) {
                    for (int b = 3; b >= 0; --b)
                        k += static_cast<char>((v >> (8 * b)) & (b == 3 ? 0x7F : 0xFF));
                    if (v % 4 == 0) k[3] = fill; // trailing fill bytes
                } else {
                    static const char* stems[] = {
                        "A", "MEIER", "M\xDCLLER, ANNALENA", "ZZ", "\xFF\xFF\xFF\xFFX", "Z\xFF"};
                    k = stems[v % 6];
                    k += std::string(v % 7, static_cast<char>('A' + v % 26)) + std::to_string(v);
                    if (v % 5 == 0) k += std::string(static_cast<size_t>(cs.keyLen), 'Q');
                }
                k.resize(static_cast<size_t>(cs.keyLen), fill);
                return k;
            };
            std::set<std::pair<std::string, uint32_t>> model;
            const std::string path =
                (dir / (std::to_string(cs.keyLen) + "_" +
                        std::to_string(static_cast<int>(cs.order)) + (nsx ? ".NSX" : ".CDX")))
                    .string();
            auto expectModel = [&](const std::string& ctx) {
                auto f = IndexFile::open(path, format, false);
                f->tags().front()->setKind(cs.kind); // the fill byte of trailing compression
                std::vector<Entry> got;
                std::vector<std::string> faults;
                f->tags().front()->walk(got, faults);
                ASSERT_TRUE(faults.empty()) << ctx << ": " << faults.front();
                ASSERT_EQ(got.size(), model.size()) << ctx;
                size_t i = 0;
                for (auto& [key, rec] : model) {
                    ASSERT_EQ(got[i].key, key) << ctx << " at " << i;
                    ASSERT_EQ(got[i].rec, rec) << ctx << " at " << i;
                    ++i;
                }
            };
            {
                auto f = IndexFile::create(path, format);
                TagInfo info;
                info.name = "K";
                info.keyExpr = "K";
                info.keyLen = cs.keyLen;
                std::vector<Entry> none;
                Tag& t = f->addTag(info, cs.kind, none, {});
                std::set<uint32_t> used;
                for (int i = 0; i < cs.keys; ++i) {
                    uint32_t v = cs.order == Order::Rising     ? uint32_t(i)
                                 : cs.order == Order::Falling  ? uint32_t(cs.keys - i)
                                 : cs.order == Order::OnePlace ? 77u
                                                               : uint32_t(rng() % 100000);
                    uint32_t rec =
                        cs.order == Order::OnePlace ? uint32_t(i + 1) : 1 + rng() % cs.recs;
                    if (!used.insert(rec).second) continue;
                    ASSERT_TRUE(t.insert(keyFor(v), rec)) << i;
                    model.emplace(keyFor(v), rec);
                    if (i % 5 == 0) f->flush(); // commits write between the changes
                }
                f->flush();
            }
            ASSERT_NO_FATAL_FAILURE(expectModel("filled"));
            {
                // Most entries go again: pages empty and leave the tree.
                auto f = IndexFile::open(path, format, true);
                Tag& t = *f->tags().front();
                t.setKind(cs.kind);
                int op = 0;
                while (model.size() > 5) {
                    if (op % 4 == 3) { // a few new ones on the way, with wider record numbers
                        const std::string k = keyFor(rng() % 100000);
                        const uint32_t rec = cs.recs + static_cast<uint32_t>(op);
                        ASSERT_TRUE(t.insert(k, rec)) << op;
                        model.emplace(k, rec);
                    } else {
                        auto it = model.begin();
                        std::advance(it, static_cast<long>(rng() % model.size()));
                        ASSERT_TRUE(t.remove(it->first, it->second)) << op;
                        model.erase(it);
                    }
                    if (++op % 5 == 0) f->flush();
                }
                f->flush();
            }
            ASSERT_NO_FATAL_FAILURE(expectModel("emptied"));
        }
}

// NTX leaves changed in their bytes (an item written, the offset table
// turned) from a bulk-built tree with full pages: they split, merge and even
// out with a sibling, for keys from one byte to 256 (two keys a page), in
// rising and falling order, with long runs of equal keys that keep the order
// they came in. Between the changes the tree is read (clean decoded leaves)
// and removals of separators leave decoded pages with changes, so both ways
// meet on the same pages. The file read anew holds the model's entries in
// its order and walks sound.
TEST(IndexUpkeepNtx, LeavesSplitMergeAndEvenOutForKeysOfManyLengths) {
    fs::path dir = testutil::scratchDir("upkeep_ntx_lengths");
    struct Case {
        const char* what;
        int keyLen;
        bool descending;
        uint32_t distinct; // keys drawn from this many values (few: long runs)
        int start, changes;
    };
    const Case cases[] = {
        {"1 byte, long runs", 1, false, 40, 3000, 3000},
        {"10 bytes", 10, false, 100000, 4000, 4000},
        {"20 bytes falling", 20, true, 5000, 4000, 4000},
        {"30 bytes, runs", 30, false, 300, 3000, 3000},
        {"120 bytes", 120, false, 100000, 600, 900},
        {"256 bytes falling", 256, true, 100000, 200, 400},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        std::mt19937 rng(static_cast<uint32_t>(cs.keyLen * 977 + cs.descending));
        auto keyFor = [&](uint32_t v) {
            std::string k = cs.keyLen == 1 ? std::string(1, static_cast<char>('0' + v % 40))
                                           : "K" + std::to_string(v % cs.distinct);
            k.resize(static_cast<size_t>(cs.keyLen), v % 3 ? ' ' : 'x');
            return k;
        };
        // Equal keys in the order they came.
        std::map<std::string, std::vector<uint32_t>> model;
        size_t count = 0;
        const std::string path = (dir / (std::to_string(cs.keyLen) + ".NTX")).string();
        auto expectModel = [&](const std::string& ctx) {
            auto f = IndexFile::open(path, Format::Ntx, false);
            std::vector<Entry> got;
            std::vector<std::string> faults;
            f->tags().front()->walk(got, faults);
            ASSERT_TRUE(faults.empty()) << ctx << ": " << faults.front();
            ASSERT_EQ(got.size(), count) << ctx;
            size_t i = 0;
            auto expectRun = [&](const std::string& key, const std::vector<uint32_t>& recs) {
                for (uint32_t rec : recs) {
                    ASSERT_EQ(got[i].key, key) << ctx << " at " << i;
                    ASSERT_EQ(got[i].rec, rec) << ctx << " at " << i;
                    ++i;
                }
            };
            if (cs.descending)
                for (auto it = model.rbegin(); it != model.rend(); ++it)
                    ASSERT_NO_FATAL_FAILURE(expectRun(it->first, it->second));
            else
                for (auto& [key, recs] : model)
                    ASSERT_NO_FATAL_FAILURE(expectRun(key, recs));
        };
        uint32_t nextRec = 1;
        {
            std::vector<Entry> start;
            for (int i = 0; i < cs.start; ++i)
                start.push_back({keyFor(rng()), nextRec++});
            sortEntries(start, cs.descending, false);
            for (auto& e : start) {
                model[e.key].push_back(e.rec);
                ++count;
            }
            auto f = IndexFile::create(path, Format::Ntx);
            TagInfo info;
            info.name = "K";
            info.keyExpr = "K";
            info.keyLen = cs.keyLen;
            info.descending = cs.descending;
            f->addTag(info, KeyKind::Character, start, {});
            f->flush();
        }
        ASSERT_NO_FATAL_FAILURE(expectModel("built"));
        auto removeOne = [&](Tag& t, int op) {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            auto& recs = it->second;
            const size_t at = rng() % recs.size();
            ASSERT_TRUE(t.remove(it->first, recs[at])) << op;
            recs.erase(recs.begin() + static_cast<long>(at));
            if (recs.empty()) model.erase(it);
            --count;
        };
        for (int round = 0; round < 2; ++round) {
            // Key changes as record edits make them, then most entries go.
            auto f = IndexFile::open(path, Format::Ntx, true);
            Tag& t = *f->tags().front();
            const int ops = round == 0 ? cs.changes : static_cast<int>(count) - 3;
            for (int op = 0; op < ops; ++op) {
                if (round == 1 || op % 2 == 0) {
                    ASSERT_NO_FATAL_FAILURE(removeOne(t, op));
                } else {
                    const std::string k = keyFor(rng());
                    ASSERT_TRUE(t.insert(k, nextRec)) << op;
                    model[k].push_back(nextRec++);
                    ++count;
                }
                if (op % 7 == 0) f->flush();
                if (op % 50 == 0) { // a read decodes some leaves
                    Cursor c = t.seek(keyFor(rng()), false);
                    for (int k = 0; k < 40 && c.valid(); ++k)
                        t.next(c);
                }
            }
            f->flush();
            ASSERT_NO_FATAL_FAILURE(expectModel(round == 0 ? "changed" : "emptied"));
        }
    }
}

// NSX leaf keys: run-length coding (four or more equal bytes, 0xFF escaped)
// is used only where it is shorter than the bytes up to the trailing blanks,
// wherever in the key the run or the 0xFF stands. A key alone in the file is
// stored against no key before it: its record is rec (2 bytes), size byte,
// prefix byte and the data.
TEST(IndexUpkeepNsx, LeafKeysTakeTheirShortestForm) {
    struct Case {
        std::string key;
        size_t data; // bytes after the prefix byte
    };
    const std::string az = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const Case cases[] = {
        {"ABC", 3},
        {"AAAA", 3},                                // one run of four
        {"AAA", 3},                                 // three stay as they are
        {"X" + std::string(16, 'Y') + "Z", 5},      // a long run inside
        {std::string("\xFF") + "AB", 4},            // escaped 0xFF
        {"AB\xFF\xFF", 5},                          // a run of 0xFF
        {az + "0123", 30},                          // no runs, no blanks: as it stands
        {az.substr(0, 20) + "UUUU" + "VWXYZ0", 29}, // a run near the end of a full key
        {az.substr(0, 12) + "MMMM" + "NOP", 18},    // runs and 0xFF past eight bytes
        {az.substr(0, 13) + "\xFF" + "NOPQ", 19},
        {az.substr(0, 5) + "\xFF" + az.substr(6, 12), 19},
        {az.substr(0, 7) + "HHHH" + az.substr(8, 8), 18}, // a run across eight bytes
        {az.substr(0, 11) + "LLLLL" + az.substr(12, 8), 22},
        {az.substr(0, 9) + "JJJ" + az.substr(10, 12), 24},
    };
    fs::path dir = testutil::scratchDir("upkeep_nsx_runs");
    TagInfo t;
    t.name = "K";
    t.keyExpr = "KEY";
    t.keyLen = kKeyLen;
    std::vector<Entry> all;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string key = cases[i].key;
        key.resize(kKeyLen, ' ');
        SCOPED_TRACE(cases[i].key);
        fs::path path = dir / ("ONE" + std::to_string(i) + ".NSX");
        auto f = IndexFile::create(path.string(), Format::Nsx);
        std::vector<Entry> one = {{key, 1}};
        uint32_t headerOff = f->addTag(t, KeyKind::Character, one, {}).info().headerOff;
        f->flush();
        f.reset();
        std::string bytes = testutil::readFile(path);
        ASSERT_GE(bytes.size(), headerOff + 6u);
        uint32_t root = rd32(reinterpret_cast<const unsigned char*>(bytes.data()) + headerOff + 2);
        ASSERT_GE(bytes.size(), root + 1024u);
        const auto* leaf = reinterpret_cast<const unsigned char*>(bytes.data()) + root;
        EXPECT_EQ(rd16(leaf + 4), 6 + 2 + 2 + cases[i].data);
        std::vector<Entry> back;
        std::vector<std::string> faults;
        IndexFile::open(path.string(), Format::Nsx, false)->tags().front()->walk(back, faults);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].key, key);
        all.push_back({key, static_cast<uint32_t>(i + 1)});
    }
    // All of them in one leaf, each stored after the one before: read back alike.
    sortEntries(all, false, false);
    std::vector<Entry> want = all;
    auto f = IndexFile::create((dir / "ALL.NSX").string(), Format::Nsx);
    f->addTag(t, KeyKind::Character, all, {});
    f->flush();
    std::vector<Entry> back;
    std::vector<std::string> faults;
    f->tags().front()->walk(back, faults);
    EXPECT_TRUE(faults.empty());
    ASSERT_EQ(back.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(back[i].key, want[i].key) << i;
}

// A separator whose left subtree another program left empty (a zero child
// pointer) goes: the leaf after it now follows the key before the separator,
// against which its first key takes more bytes than the full leaf has. It is
// read as it was stored and splits; its keys stay what they were.
TEST(IndexUpkeepNsx, SeparatorOverAnEmptySubtreeGoesAndTheLeafAfterKeepsItsKeys) {
    fs::path dir = testutil::scratchDir("upkeep_nsx_empty_subtree");
    const std::string path = (dir / "K.NSX").string();
    constexpr size_t kl = 30;
    std::set<std::pair<std::string, uint32_t>> model;
    uint32_t rec = 0;
    for (int i = 0; i < 600; ++i) { // keys sharing little, then keys sharing 25 bytes
        std::string b = "B" + std::to_string(100000 + i * 7),
                    z = "ZYXWVUTSRQPONMLKJIHGFEDCB" + std::to_string(1000 + i);
        b.resize(kl, ' ');
        z.resize(kl, ' ');
        model.emplace(b, ++rec);
        model.emplace(z, ++rec);
    }
    std::vector<Entry> all;
    for (auto& [k, r] : model)
        all.push_back({k, r});
    TagInfo info;
    info.name = "K";
    info.keyExpr = "K";
    info.keyLen = kl;
    uint32_t headerOff;
    {
        auto f = IndexFile::create(path, Format::Nsx);
        headerOff = f->addTag(info, KeyKind::Character, all, {}).info().headerOff;
        f->flush();
    }
    // The root's separators: the first that starts the second kind of keys.
    std::string bytes = testutil::readFile(path);
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint32_t root = rd32(u + headerOff + 2);
    ASSERT_LE(root + 1024u, bytes.size());
    ASSERT_EQ(u[root], 1) << "a root with leaves below";
    const size_t n = rd16(u + root + 2);
    auto entry = [&](size_t i) { return root + 8 + i * (kl + 8); }; // child after, record, key
    auto sepKey = [&](size_t i) { return bytes.substr(entry(i) + 8, kl); };
    size_t at = 0;
    for (size_t i = 1; i < n && !at; ++i)
        if (sepKey(i - 1)[0] == 'B' && sepKey(i)[0] == 'Z') at = i;
    ASSERT_GT(at, 0u);
    const std::pair<std::string, uint32_t> before{sepKey(at - 1), rd32(u + entry(at - 1) + 4)},
        sep{sepKey(at), rd32(u + entry(at) + 4)};
    // The subtree left of the separator is left empty: its keys are gone.
    std::memset(bytes.data() + entry(at - 1), 0, 4);
    testutil::writeFile(path, bytes);
    model.erase(model.upper_bound(before), model.find(sep));
    {
        auto f = IndexFile::open(path, Format::Nsx, true);
        ASSERT_TRUE(f->tags().front()->remove(sep.first, sep.second));
        f->flush();
        EXPECT_FALSE(f->broken()) << f->brokenWhy();
    }
    model.erase(sep);
    auto f = IndexFile::open(path, Format::Nsx, false);
    std::vector<Entry> got;
    std::vector<std::string> faults;
    f->tags().front()->walk(got, faults);
    ASSERT_TRUE(faults.empty()) << faults.front();
    ASSERT_EQ(got.size(), model.size());
    size_t i = 0;
    for (auto& [k, r] : model) {
        ASSERT_EQ(got[i].key, k) << i;
        ASSERT_EQ(got[i].rec, r) << i;
        ++i;
    }
}

// Key changes in exclusive use are held in groups (small limits here, so
// several groups go out on the way and one is still held at the end): the
// orders read on the open table and after a reopen are those of a model, and
// the files check sound.
TEST(IndexUpkeepHeld, KeyChangesInGroupsMatchAModel) {
    fs::path dir = testutil::scratchDir("upkeep_held");
    struct Limits {
        unsigned bytes, records;
        ~Limits() {
            settings().changeHoldBytes = bytes;
            settings().changeHoldRecords = records;
        }
    } saved{settings().changeHoldBytes, settings().changeHoldRecords};
    settings().changeHoldBytes = 64 * 1024;
    settings().changeHoldRecords = 170;
    for (CreateLevel level : {CreateLevel::DBase3, CreateLevel::FoxPro, CreateLevel::Six}) {
        const bool ntx = level == CreateLevel::DBase3;
        const std::string label = ntx ? "ntx" : level == CreateLevel::FoxPro ? "cdx" : "nsx";
        const std::string path = (dir / ("T" + label + ".DBF")).string();
        const TableType type = ntx                            ? TableType::Ntx
                               : level == CreateLevel::FoxPro ? TableType::Fox
                                                              : TableType::Nsx;
        std::mt19937 rng(1213);
        std::vector<std::pair<std::string, long>> model; // NAME, BETRAG in cents, by record
        // A third of the names and a quarter of the amounts are one key each:
        // their runs span leaves, and separators on the way equal the key.
        auto name = [&] {
            std::string n = rng() % 3 == 0 ? std::string("MEIER")
                                           : std::string(1, char('A' + rng() % 26)) + "EIER" +
                                                 std::to_string(rng() % 5000);
            n.resize(12, ' ');
            return n;
        };
        auto amount = [&] { return rng() % 4 == 0 ? 4711L : long(rng() % 1000000); };
        const std::string bname = ntx ? "BNAME" : "BNAME" + label,
                          bbetr = ntx ? "BBETR" : "BBETR" + label;
        auto openBoth = [&](Table& t) {
            t.openIndex(bname);
            t.openIndex(bbetr);
        };
        {
            auto t = Table::create(path, level, {{"NAME", 'C', 12, 0}, {"BETRAG", 'N', 10, 2}});
            for (int r = 1; r <= 3000; ++r) {
                model.emplace_back(name(), amount());
                t->appendBlank();
                t->putString(1, model.back().first);
                t->putNumber(2, double(model.back().second) / 100);
                t->commit();
            }
            if (ntx) {
                t->createIndex("BNAME", "UPPER(NAME)", {});
                t->createIndex("BBETR", "BETRAG", {});
            } else {
                t->createTag(bname, "BNAME", "UPPER(NAME)", {});
                t->createTag(bbetr, "BBETR", "BETRAG", {});
            }
            t->close();
        }
        auto keyOf = [&](uint32_t r, int order) {
            char num[16];
            std::snprintf(num, sizeof num, "%013ld", model[r - 1].second);
            return order == 1 ? model[r - 1].first : std::string(num);
        };
        // Every record once, keys rising (equal keys may come in any order of records).
        auto expectModel = [&](Table& t, const std::string& ctx) {
            ASSERT_EQ(t.recordCount(), model.size()) << ctx;
            for (int o = 1; o <= 2; ++o) {
                t.setOrder(o);
                std::vector<std::string> want;
                for (uint32_t r = 1; r <= model.size(); ++r)
                    want.push_back(keyOf(r, o));
                std::sort(want.begin(), want.end());
                std::vector<bool> seen(model.size() + 1);
                size_t i = 0;
                for (t.goTop(); !t.eof(); t.skip(1), ++i) {
                    ASSERT_LT(i, want.size()) << ctx << " order " << o;
                    ASSERT_FALSE(seen[t.recno()])
                        << ctx << " order " << o << " record " << t.recno();
                    seen[t.recno()] = true;
                    ASSERT_EQ(keyOf(t.recno(), o), want[i]) << ctx << " order " << o << " at " << i;
                }
                ASSERT_EQ(i, want.size()) << ctx << " order " << o;
            }
            t.setOrder(0);
        };
        {
            auto t = Table::open(path, ShareMode::Exclusive, type);
            openBoth(*t);
            t->setOrder(0);
            for (int i = 0; i < 1200; ++i) {
                if (i % 100 == 99) {
                    model.emplace_back(name(), amount());
                    t->appendBlank();
                } else {
                    t->go(1 + rng() % uint32_t(model.size()));
                    model[t->recno() - 1] = {name(), amount()};
                }
                t->putString(1, model[t->recno() - 1].first);
                t->putNumber(2, double(model[t->recno() - 1].second) / 100);
                t->commit();
            }
            ASSERT_NO_FATAL_FAILURE(expectModel(*t, label + " held"));
        }
        auto t = Table::open(path, ShareMode::Exclusive, type);
        openBoth(*t);
        EXPECT_TRUE(t->check().empty()) << label;
        auto faults = t->checkIndexes();
        EXPECT_TRUE(faults.empty()) << label << ": " << faults.front();
        ASSERT_NO_FATAL_FAILURE(expectModel(*t, label + " reopened"));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, IndexUpkeep, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
