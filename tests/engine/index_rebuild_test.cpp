// Re-creating tags over an existing tree, the one dialect of index keys,
// typed seeks and bulk builds bigger than one sort run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "TestUtil.h"
#include "engine/Date.h"
#include "engine/Expression.h"
#include "engine/Settings.h"
#include "engine/Table.h"
#include "engine/index/KeySort.h"

namespace fs = std::filesystem;
using namespace tabulon::engine;

namespace {

struct Kind {
    const char* label;
    CreateLevel level;
    TableType type;
    const char* ext;
};
const Kind kKinds[] = {{"ntx", CreateLevel::DBase3, TableType::Ntx, ".NTX"},
                       {"cdx", CreateLevel::FoxPro, TableType::Fox, ".CDX"},
                       {"nsx", CreateLevel::Six, TableType::Nsx, ".NSX"}};

// Names with umlauts (Windows-1252) and many repeated keys, so that compressed
// leaves start with duplicates of the key before them.
std::string nameOf(uint32_t r) {
    static const char* stems[] = {"M\xFCller", "Meier",        "K\xF6nig",
                                  "Schmidt",   "\xD6zt\xFCrk", "Becker"};
    std::string s = std::string(stems[r % 6]) + " " + std::to_string(r % 97);
    s.resize(20, ' ');
    return s;
}
double amountOf(uint32_t r) {
    return static_cast<double>((r * 7919u) % 5000u) / 100.0 - 10.0;
}
int32_t dateOf(uint32_t r) {
    return julianFromYmd(1990, 1, 1) + static_cast<int32_t>((r * 31u) % 4000u);
}

std::string makeTable(const fs::path& dir, const Kind& k, uint32_t n) {
    std::string path = (dir / "T.DBF").string();
    auto t = Table::create(path, k.level,
                           {{"NAME", 'C', 20, 0}, {"AMT", 'N', 8, 2}, {"DAT", 'D', 8, 0}});
    for (uint32_t r = 1; r <= n; ++r) {
        t->appendBlank();
        t->putString(1, nameOf(r));
        t->putNumber(2, amountOf(r));
        t->putDate(3, dateOf(r));
    }
    t->close();
    return path;
}

int makeOrder(Table& t, const Kind& k, const fs::path& dir, const std::string& name,
              const std::string& key) {
    std::string file = (dir / (name + k.ext)).string();
    if (k.type == TableType::Ntx) return t.createIndex(file, key, {});
    return t.createTag(file, name, key, {});
}

long countInOrder(Table& t) {
    long n = 0;
    for (t.goTop(); !t.eof(); t.skip())
        ++n;
    return n;
}

struct DialectGuard {
    Dialect saved = expressionOptions().dialect;
    ~DialectGuard() { expressionOptions().dialect = saved; }
};

} // namespace

// Building a tag of a name that exists rebuilds it in place, with its old
// pages reused, for every family and key type.
TEST(IndexRebuild, RecreatingAnExistingTagReplacesIt) {
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.label);
        auto dir = testutil::scratchDir(std::string("recreate-") + k.label);
        std::string path = makeTable(dir, k, 6000);
        uintmax_t biggest = 0;
        for (const char* key : {"UPPER(NAME)", "UPPER(NAME)", "AMT", "UPPER(NAME)"}) {
            SCOPED_TRACE(key);
            // Each round on a freshly opened table and file, as two program runs.
            auto t = Table::open(path, ShareMode::Exclusive, k.type);
            ASSERT_NO_THROW(makeOrder(*t, k, dir, "BNAME", key));
            EXPECT_TRUE(t->checkIndexes().empty());
            EXPECT_EQ(countInOrder(*t), 6000);
            t->close();
            auto size = fs::file_size(dir / (std::string("BNAME") + k.ext));
            // The same definitions again take the pages the old tree gave up.
            if (std::string(key) != "AMT" && biggest) {
                EXPECT_LE(size, biggest) << "old pages not reused";
            }
            biggest = std::max(biggest, size);
        }
        // Twice on one open table.
        auto t = Table::open(path, ShareMode::Exclusive, k.type);
        t->openIndex((dir / (std::string("BNAME") + k.ext)).string());
        ASSERT_NO_THROW(makeOrder(*t, k, dir, "BNAME", "AMT"));
        ASSERT_NO_THROW(makeOrder(*t, k, dir, "BNAME", "UPPER(NAME)"));
        EXPECT_TRUE(t->checkIndexes().empty());
        EXPECT_TRUE(t->seek("K\xF6NIG 5"));
        t->close();
        fs::remove_all(dir);
    }
}

// Index keys follow one dialect whatever the filter setting says: a key of
// UPPER() built, kept current and sought the same way (umlauts stay, as the
// files of the peer runtime have them).
TEST(IndexRebuild, KeysUseOneDialectForBuildUpkeepAndSeek) {
    DialectGuard guard;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.label);
        auto dir = testutil::scratchDir(std::string("dialect-") + k.label);
        std::string path = makeTable(dir, k, 300);
        for (Dialect filterDialect : {Dialect::Fox, Dialect::Clipper}) {
            expressionOptions().dialect = filterDialect;
            auto t = Table::open(path, ShareMode::Exclusive, k.type);
            makeOrder(*t, k, dir, "BNAME", "UPPER(NAME)");
            EXPECT_TRUE(t->seek("M\xFCLLER ")) << "umlaut of the key changed";
            EXPECT_FALSE(t->seek("M\xDCLLER"));
            // Upkeep of a changed record under the other setting.
            expressionOptions().dialect =
                filterDialect == Dialect::Fox ? Dialect::Clipper : Dialect::Fox;
            t->setOrder(0);
            t->go(7);
            t->putString(1, "\xFC"
                            "berall");
            t->commit();
            t->setOrder("BNAME");
            EXPECT_TRUE(t->seek("\xFC"
                                "BERALL"));
            EXPECT_EQ(t->recno(), 7u);
            EXPECT_TRUE(t->checkIndexes().empty());
            t->close();
            t = Table::open(path, ShareMode::Exclusive, k.type);
            t->go(7);
            t->putString(1, nameOf(7));
            t->close();
        }
        fs::remove_all(dir);
    }
}

TEST(IndexRebuild, TypedSeeksFindNumbersAndDates) {
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.label);
        auto dir = testutil::scratchDir(std::string("typed-") + k.label);
        std::string path = makeTable(dir, k, 500);
        auto t = Table::open(path, ShareMode::Exclusive, k.type);
        makeOrder(*t, k, dir, "BAMT", "AMT");
        for (uint32_t r : {1u, 77u, 500u}) {
            EXPECT_TRUE(t->seekNumber(amountOf(r)));
            EXPECT_DOUBLE_EQ(*t->getNumber(2), amountOf(r));
        }
        EXPECT_FALSE(t->seekNumber(-99.99));
        EXPECT_FALSE(t->seekNumber(-99.99, true)); // soft: stops on the smallest key
        EXPECT_FALSE(t->eof());
        EXPECT_THROW(t->seekDate(dateOf(1)), EngineError);
        makeOrder(*t, k, dir, "BDAT", "DAT");
        EXPECT_TRUE(t->seekDate(dateOf(123)));
        EXPECT_EQ(t->getDate(3), dateOf(123));
        EXPECT_FALSE(t->seekDate(julianFromYmd(1980, 1, 1)));
        makeOrder(*t, k, dir, "BNAME", "UPPER(NAME)");
        EXPECT_THROW(t->seekNumber(1.0), EngineError);
        t->close();
        fs::remove_all(dir);
    }
}

// Runs spilled to a temporary file and merged, or sorted in memory, give the
// order of the plain sort, unique and descending too: keys that tie on long
// prefixes or differ only past the first bytes, high bytes, short keys padded
// with the fill byte, records added out of order, no entry and one entry. The
// temporary file does not stay.
TEST(IndexRebuild, SortedRunsGiveThePlainSortOrder) {
    auto dir = testutil::scratchDir("keysort");
    struct Case {
        size_t keyLen;
        uint32_t count;
        size_t budget;
        bool shuffled;
    };
    const Case cases[] = {
        {18, 20000, 64 * 1024, false}, {3, 30000, 64 * 1024, false}, {40, 20000, 64 * 1024, false},
        {40, 20000, 64 << 20, false},  {18, 20000, 64 * 1024, true}, {18, 20000, 64 << 20, true},
        {8, 0, 64 * 1024, false},      {8, 1, 64 * 1024, false},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases)
        for (bool desc : {false, true})
            for (bool unique : {false, true}) {
                SCOPED_TRACE(std::to_string(c.keyLen) + "/" + std::to_string(c.count) + "/" +
                             std::to_string(c.budget) + (c.shuffled ? " shuffled" : "") +
                             (desc ? " desc" : " asc") + (unique ? " unique" : ""));
                std::vector<uint32_t> recs(c.count);
                for (uint32_t r = 0; r < c.count; ++r)
                    recs[r] = r + 1;
                if (c.shuffled) std::shuffle(recs.begin(), recs.end(), rng);
                std::vector<idx::Entry> want;
                idx::KeySorter sorter(c.keyLen, ' ', desc, unique, c.budget,
                                      (dir / "X.NTX").string());
                for (uint32_t r : recs) {
                    // Mostly one long shared prefix; the bytes that differ sit
                    // at the end, some above 0x7F; some keys stop short.
                    std::string key(c.keyLen, 'P');
                    const uint32_t v = rng();
                    if (v % 7 == 0) key[0] = 'A';
                    key[c.keyLen - 1] = static_cast<char>(0x7E + v % 5);
                    if (c.keyLen > 2) key[c.keyLen / 2] = static_cast<char>('0' + (v >> 8) % 10);
                    if (v % 11 == 0) key.resize(c.keyLen / 2);
                    sorter.add(key, r);
                    key.resize(c.keyLen, ' ');
                    want.push_back({key, r});
                }
                idx::sortEntries(want, desc, unique);
                sorter.finish();
                idx::Entry e;
                size_t i = 0;
                while (sorter.next(e)) {
                    ASSERT_LT(i, want.size());
                    ASSERT_EQ(e.key, want[i].key) << i;
                    ASSERT_EQ(e.rec, want[i].rec) << i;
                    ++i;
                }
                EXPECT_EQ(i, want.size());
            }
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

// Keys read straight from the field text (a bare numeric field, UPPER() of a
// character field) match what the evaluator makes of the same text, in every
// form such a field can hold: plain numbers, leading zeros, a sign,
// left-aligned, blanks, overflow stars, other decimals, NULs; letters around
// a-z and above 0x7F.
TEST(IndexRebuild, FieldKeysMatchTheEvaluatorForEveryText) {
    const std::string amounts[] = {"   12.50",
                                   "  -12.50",
                                   "   -0.00",
                                   "    0.05",
                                   "   00.05",
                                   "  +12.50",
                                   "12.50   ",
                                   "   12.5 ",
                                   "     .50",
                                   "        ",
                                   "********",
                                   "   -.50 ",
                                   "1234.567",
                                   "99999.99",
                                   "-9999.99",
                                   "  12,50 ",
                                   std::string("\0\0\0\00012.5", 8),
                                   "    7.00",
                                   "   -7.00"};
    const std::string names[] = {"m\xFCller, j\xF6rg",     "`az{@AZ[", "\xE4\xF6\xFC\xDF\xE9\xFF",
                                 std::string("ab\0cd", 5), "",         "Zebra zebra"};
    const uint32_t n = static_cast<uint32_t>(std::size(amounts));
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.label);
        auto dir = testutil::scratchDir(std::string("fieldtext-") + k.label);
        std::string path = makeTable(dir, k, n);
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            unsigned char h[12];
            f.read(reinterpret_cast<char*>(h), 12);
            const size_t header = h[8] | h[9] << 8, recLen = h[10] | h[11] << 8;
            for (uint32_t r = 0; r < n; ++r) {
                std::string name = names[r % std::size(names)];
                name.resize(20, ' ');
                f.seekp(static_cast<std::streamoff>(header + r * recLen + 1)); // after the flag
                f.write(name.data(), 20);
                f.write(amounts[r].data(), 8);
            }
        }
        auto t = Table::open(path, ShareMode::Exclusive, k.type);
        makeOrder(*t, k, dir, "BAMT", "AMT");
        makeOrder(*t, k, dir, "BNAME", "upper( name )");
        auto faults = t->checkIndexes();
        EXPECT_TRUE(faults.empty()) << faults.front();
        for (int o = 1; o <= t->orderCount(); ++o) {
            t->setOrder(o);
            EXPECT_EQ(countInOrder(*t), static_cast<long>(n));
        }
        t->close();
        fs::remove_all(dir);
    }
}

// With a page cache of two pages, walks both ways, seeks and a change between
// two steps give what the full cache gives.
TEST(IndexRebuild, SmallPageCacheWalksAndSeeksAlike) {
    struct CacheGuard {
        size_t saved = settings().indexPagesCached;
        ~CacheGuard() { settings().indexPagesCached = saved; }
    } guard;
    auto walk = [](Table& t, bool back) {
        std::vector<uint32_t> v;
        if (back)
            for (t.goBottom(); !t.bof(); t.skip(-1))
                v.push_back(t.recno());
        else
            for (t.goTop(); !t.eof(); t.skip())
                v.push_back(t.recno());
        return v;
    };
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.label);
        auto dir = testutil::scratchDir(std::string("smallcache-") + k.label);
        std::string path = makeTable(dir, k, 3000);
        std::vector<uint32_t> fwd, bwd;
        {
            settings().indexPagesCached = guard.saved;
            auto t = Table::open(path, ShareMode::Exclusive, k.type);
            makeOrder(*t, k, dir, "TNAME", "UPPER(NAME)");
            fwd = walk(*t, false);
            bwd = walk(*t, true);
            t->close();
        }
        ASSERT_EQ(fwd.size(), 3000u);
        settings().indexPagesCached = 2;
        auto t = Table::open(path, ShareMode::Exclusive, k.type);
        t->setOrder(t->openIndex((dir / (std::string("TNAME") + k.ext)).string()));
        EXPECT_EQ(walk(*t, false), fwd);
        EXPECT_EQ(walk(*t, true), bwd);
        for (uint32_t r = 1; r <= 3000; r += 97) {
            std::string name = nameOf(r);
            for (auto& c : name)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            ASSERT_TRUE(t->seek(name)) << r;
            EXPECT_EQ(t->getString(1), nameOf(r));
        }
        // A key changed in the middle of a walk: the walk goes on from the
        // record's new place, and the order holds every record once.
        t->goTop();
        for (int i = 0; i < 1500; ++i)
            t->skip();
        uint32_t moved = t->recno();
        t->putString(1, "AAAA");
        t->skip();
        EXPECT_FALSE(t->eof());
        std::vector<uint32_t> again = walk(*t, false);
        EXPECT_EQ(again.front(), moved);
        std::sort(again.begin(), again.end());
        std::vector<uint32_t> all(3000);
        for (uint32_t r = 1; r <= 3000; ++r)
            all[r - 1] = r;
        EXPECT_EQ(again, all);
        t->close();
    }
}

// Seeks search leaves in their stored bytes and leave the cursor on a page the
// cache does not hold: every probe (key, prefix, absent key, first and last of
// a run of duplicates) lands where the order's walk says, with a step either
// way from there, in both directions of the order and with a 2-page cache.
TEST(IndexRebuild, SeeksLandWhereTheWalkSays) {
    struct CacheGuard {
        size_t saved = settings().indexPagesCached;
        ~CacheGuard() { settings().indexPagesCached = saved; }
    } guard;
    for (const auto& k : kKinds)
        for (bool descending : {false, true}) {
            SCOPED_TRACE(std::string(k.label) + (descending ? " descending" : ""));
            auto dir = testutil::scratchDir(std::string("seekwalk-") + k.label);
            std::string path = makeTable(dir, k, 3000);
            std::string file = (dir / (std::string("TNAME") + k.ext)).string();
            std::vector<std::pair<std::string, uint32_t>> walk; // (key, record) in order
            {
                settings().indexPagesCached = guard.saved;
                auto t = Table::open(path, ShareMode::Exclusive, k.type);
                Table::IndexOptions o;
                o.descending = descending;
                t->setOrder(k.type == TableType::Ntx ? t->createIndex(file, "NAME", o)
                                                     : t->createTag(file, "TNAME", "NAME", o));
                for (t->goTop(); !t->eof(); t->skip())
                    walk.emplace_back(t->getString(1), t->recno());
                t->close();
            }
            ASSERT_EQ(walk.size(), 3000u);
            // Probes: each key, its first letters, a key just after it, and
            // keys before and after all others.
            std::vector<std::string> probes = {"A", "\xFF"};
            for (size_t i = 0; i < walk.size(); ++i) {
                if (i > 0 && walk[i].first == walk[i - 1].first) continue;
                std::string key = walk[i].first;
                probes.push_back(key);
                probes.push_back(key.substr(0, 3));
                probes.push_back(key.substr(0, key.find_last_not_of(' ') + 1) + "!");
            }
            auto prefix = [](const std::string& key, const std::string& p) {
                return key.substr(0, p.size());
            };
            for (size_t cache : {size_t(2), guard.saved}) {
                SCOPED_TRACE(cache);
                settings().indexPagesCached = cache;
                auto t = Table::open(path, ShareMode::Exclusive, k.type);
                t->setOrder(t->openIndex(file));
                for (const auto& p : probes) {
                    SCOPED_TRACE(p);
                    // First entry not before p in the order's direction, and the last equal one.
                    auto before = [&](const std::pair<std::string, uint32_t>& e) {
                        return descending ? prefix(e.first, p) > p : prefix(e.first, p) < p;
                    };
                    auto notAfter = [&](const std::pair<std::string, uint32_t>& e) {
                        return before(e) || prefix(e.first, p) == p;
                    };
                    const size_t at = static_cast<size_t>(
                        std::partition_point(walk.begin(), walk.end(), before) - walk.begin());
                    const size_t end = static_cast<size_t>(
                        std::partition_point(walk.begin(), walk.end(), notAfter) - walk.begin());
                    const bool present = end > at;
                    for (bool last : {false, true}) {
                        const size_t want = present && last ? end - 1 : at;
                        for (int step : {0, 1, -1}) {
                            bool found = t->seek(p, true, last);
                            ASSERT_EQ(found, present) << "last " << last;
                            if (want == walk.size()) {
                                ASSERT_TRUE(t->eof());
                                break;
                            }
                            ASSERT_EQ(t->recno(), walk[want].second) << "last " << last;
                            if (step == 0) continue;
                            t->skip(step);
                            if (step < 0 && want == 0) {
                                EXPECT_TRUE(t->bof());
                            } else if (step > 0 && want + 1 == walk.size()) {
                                EXPECT_TRUE(t->eof());
                            } else {
                                EXPECT_EQ(t->recno(),
                                          walk[static_cast<size_t>(static_cast<long>(want) + step)]
                                              .second)
                                    << "step " << step << " last " << last;
                            }
                        }
                    }
                }
                t->close();
            }
            fs::remove_all(dir);
        }
}
