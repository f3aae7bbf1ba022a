// Index files we write: bulk builds, random edit sequences against an
// in-memory model (page splits, merges, free pages), seek, scopes, damaged
// files, a crash between record and index write, and an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "TestUtil.h"
#include "engine/Date.h"
#include "engine/Table.h"

namespace fs = std::filesystem;
using namespace tabulon::engine;

namespace {

// Stands for one record in the in-memory model, field for field as putRow writes it, plus the
// deletion mark; randomRow pads name to the field width so model comparisons match the stored
// bytes.
struct Row {
    std::string name; // 10 bytes
    double amt = 0;
    int32_t date = 0;
    bool flag = false;
    bool deleted = false;
};

// Identifies one index family for a parameterized run. label names the scratch directory and the
// test instance, level picks how the table and its orders are created, and ext names NTX files and
// finds index files on disk.
struct Kind {
    const char* label;
    CreateLevel level;
    const char* ext;
};
// Position matters: ForeignCollationIsNotWritten takes element 0 as the NTX kind and element 2 as
// the NSX kind.
const Kind kKinds[] = {{"ntx", CreateLevel::DBase3, ".ntx"},
                       {"cdx", CreateLevel::FoxPro, ".cdx"},
                       {"nsx", CreateLevel::Six, ".nsx"}};

// Tables without memo fields carry version byte 3 whatever their family.
TableType typeOf(const Kind& k) {
    // Maps FoxPro to Fox, Six to Nsx and anything else to Ntx; each reopen passes the result to
    // Table::open, so the table is read as the family it was created in.
    return k.level == CreateLevel::FoxPro ? TableType::Fox : k.level == CreateLevel::Six ? TableType::Nsx : TableType::Ntx;
}

// Field numbers follow this list, 1 NAME through 4 FLAG; putRow and the tests address fields only
// by those numbers.
std::unique_ptr<Table> makeTable(const fs::path& path, CreateLevel level) {
    return Table::create(path.string(), level,
                         {{"NAME", 'C', 10, 0}, {"AMT", 'N', 8, 2}, {"BDATE", 'D', 8, 0}, {"FLAG", 'L', 1, 0}});
}

// Writes into the current record, so the caller must first position it with appendBlank or go.
// Both branches set the deletion mark explicitly, so a model row that is not deleted is also
// recalled in the table.
void putRow(Table& t, const Row& r) {
    t.putString(1, r.name);
    t.putNumber(2, r.amt);
    t.putDate(3, r.date);
    t.putLogical(4, r.flag);
    if (r.deleted) t.deleteRecord();
    else t.recall();
}

// An order of the test table: how its key compares in the model.
struct OrderDef {
    // name is the tag name, or the file stem for NTX; an empty forExpr means no FOR condition.
    std::string name, expr, forExpr;
    bool unique = false, descending = false;
    // negative, zero, positive like memcmp; both rows pass the FOR condition
    int (*cmp)(const Row&, const Row&);
    // Must agree with forExpr; for example positive is the model form of "AMT > 0".
    bool (*passes)(const Row&);
};

// Uses std::string::compare, which orders by unsigned char, so "\xFF\xFF\xFF" sorts after every
// ASCII name; the test expects the written indexes to use this same byte order for the names
// randomRow produces.
int cmpName(const Row& a, const Row& b) { return a.name.compare(b.name); }
// Numeric comparison, so -3.25 sorts before 0, which sorts before 10.5.
int cmpAmt(const Row& a, const Row& b) { return a.amt < b.amt ? -1 : a.amt > b.amt ? 1 : 0; }
// Dates are Julian day numbers and a blank date is 0, so blanks sort before every real date.
int cmpDate(const Row& a, const Row& b) { return a.date < b.date ? -1 : a.date > b.date ? 1 : 0; }
// Name first, date only on ties. This matches the concatenated key because the name is always 10
// padded bytes.
int cmpNameDate(const Row& a, const Row& b) {
    int c = cmpName(a, b);
    return c ? c : cmpDate(a, b);
}
bool always(const Row&) { return true; }
bool positive(const Row& r) { return r.amt > 0; }

// Built once. Entry i becomes order number i+1 through createOrders, and verify and the filter
// test rely on that numbering.
const std::vector<OrderDef>& orderDefs() {
    static const std::vector<OrderDef> defs = {
        {"NAME", "NAME", "", false, false, cmpName, always},
        {"AMT", "AMT", "", false, false, cmpAmt, always},
        {"BDATE", "BDATE", "", false, true, cmpDate, always},
        {"NAMED", "NAME+DTOS(BDATE)", "AMT > 0", false, false, cmpNameDate, positive},
    };
    return defs;
}

// Creating the orders in list order gives them numbers 1 to 4. NTX puts each order in its own file
// in dir; the other families add tags to the production file, named by the empty bag.
void createOrders(Table& t, const Kind& k, const fs::path& dir) {
    for (auto& d : orderDefs()) {
        Table::IndexOptions opt;
        opt.unique = d.unique;
        opt.descending = d.descending;
        opt.forExpr = d.forExpr;
        if (k.level == CreateLevel::DBase3) t.createIndex((dir / (d.name + k.ext)).string(), d.expr, opt);
        else t.createTag("", d.name, d.expr, opt);
    }
}

// Leaves the given order active. It collects whatever goTop and skip visit, so any filter or scope
// in force also shapes the result.
std::vector<uint32_t> walk(Table& t, int order) {
    t.setOrder(order);
    std::vector<uint32_t> out;
    for (t.goTop(); !t.eof(); t.skip(1)) out.push_back(t.recno());
    return out;
}

// Checks one order against the model: the records passing FOR, keys in
// order; with exact ties (CDX, NSX) equal keys by record number.
void expectOrder(Table& t, int order, const OrderDef& d, const std::vector<Row>& rows, bool exactTies,
                 const std::string& ctx) {
    auto got = walk(t, order);
    std::vector<uint32_t> want;
    // Expected members are the rows that pass the FOR condition, by record number.
    for (uint32_t r = 1; r <= rows.size(); ++r)
        if (d.passes(rows[r - 1])) want.push_back(r);
    // Equal keys are ordered by record number, reversed in a descending order. For example, equal
    // dates at records 1 and 3 are expected as 3, 1 in the descending BDATE order.
    std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
        int c = d.cmp(rows[a - 1], rows[b - 1]);
        if (c == 0) return d.descending ? a > b : a < b;
        return d.descending ? c > 0 : c < 0;
    });
    // CDX and NSX must match the expected sequence exactly, ties included.
    if (exactTies) {
        EXPECT_EQ(got, want) << ctx << " order " << d.name;
        return;
    }
    // NTX promises no order among equal keys, so only the set of records and the monotone key
    // sequence are checked.
    ASSERT_EQ(got.size(), want.size()) << ctx << " order " << d.name;
    std::vector<uint32_t> a = got, b = want;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << ctx << " order " << d.name;
    // Each adjacent pair must be non-decreasing, or non-increasing for a descending order.
    for (size_t i = 1; i < got.size(); ++i) {
        int c = d.cmp(rows[got[i - 1] - 1], rows[got[i] - 1]);
        ASSERT_TRUE(d.descending ? c >= 0 : c <= 0) << ctx << " order " << d.name << " at " << i;
    }
}

Row randomRow(std::mt19937& rng) {
    // Covers duplicates, prefixes of one another, case variants, high bytes, an empty name and a
    // leading space; each is padded to 10 bytes below.
    static const char* names[] = {"A", "AB", "ABC", "ABD", "B", "BZ", "Zebra", "zebra", "XXXXXXXXXX",
                                  "\xFF\xFF\xFF", "\xC4rger", "M\xFCller", "", " lead"};
    Row r;
    std::uniform_int_distribution<int> pick(0, 29);
    int p = pick(rng);
    // Each pick is a fresh draw from 0 to 29. Fourteen of the 30 values take a listed name; the
    // rest give "K0" to "K499", which yields many keys and many ties.
    if (p < 14) r.name = names[p];
    else r.name = "K" + std::to_string(std::uniform_int_distribution<int>(0, 499)(rng));
    r.name.resize(10, ' ');
    // Gives amounts from -500.00 to 500.00 in cents, which fit N8.2.
    r.amt = std::uniform_int_distribution<int>(-50000, 50000)(rng) / 100.0;
    // A 3 in 30 chance of exactly 0, which fails the NAMED order's FOR condition.
    if (pick(rng) < 3) r.amt = 0;
    // A 2 in 30 chance of a blank date. Otherwise the year is 1990 to 2019 and the day at most 28,
    // so every month gives a valid date.
    r.date = pick(rng) < 2 ? 0 : julianFromYmd(1990 + pick(rng), 1 + pick(rng) % 12, 1 + pick(rng) % 28);
    r.flag = pick(rng) % 2;
    return r;
}

// Instantiated once per entry of kKinds.
class IndexWrite : public ::testing::TestWithParam<Kind> {};

TEST_P(IndexWrite, RandomEditsKeepEveryIndexSound) {
    const Kind& k = GetParam();
    fs::path dir = testutil::scratchDir(std::string("random_") + k.label);
    fs::path dbf = dir / "T.DBF";
    // TABULON_INDEX_SEED runs other sequences (stress runs by hand).
    const char* seed = std::getenv("TABULON_INDEX_SEED");
    // Without the variable the sequence is fixed by seed 4711, so failures repeat.
    std::mt19937 rng(seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 4711u);
    std::vector<Row> rows;
    auto t = makeTable(dbf, k.level);
    // All 600 rows exist before any order, so the orders start from a bulk build; the edits below
    // then exercise incremental updates.
    for (int i = 0; i < 600; ++i) {
        rows.push_back(randomRow(rng));
        t->appendBlank();
        putRow(*t, rows.back());
    }
    t->commit();
    createOrders(*t, k, dir);
    // NTX gives no order for equal keys, so ties are only checked for CDX and NSX.
    bool exactTies = k.level != CreateLevel::DBase3;
    // Runs the structural check, then compares every order with the model, then returns to natural
    // order.
    auto verify = [&](const std::string& ctx) {
        auto faults = t->checkIndexes();
        EXPECT_TRUE(faults.empty()) << ctx << ": " << (faults.empty() ? "" : faults.front());
        for (size_t i = 0; i < orderDefs().size(); ++i)
            expectOrder(*t, static_cast<int>(i + 1), orderDefs()[i], rows, exactTies, ctx);
        t->setOrder(0);
    };
    verify("after build");
    // Draws from 0 to 999: below 330 appends, below 800 edits, below 995 deletes or recalls, and
    // the top 5 values pack. An empty model always appends, because the record range would
    // otherwise be 1 to 0.
    std::uniform_int_distribution<int> op(0, 999);
    for (int step = 0; step < 4000; ++step) {
        int o = op(rng);
        if (o < 330 || rows.empty()) {
            rows.push_back(randomRow(rng));
            t->appendBlank();
            putRow(*t, rows.back());
        } else if (o < 800) {
            uint32_t r = std::uniform_int_distribution<uint32_t>(1, static_cast<uint32_t>(rows.size()))(rng);
            Row n = randomRow(rng);
            // Keeps the current deletion state, so putRow neither deletes nor recalls as a side
            // effect of the edit.
            n.deleted = rows[r - 1].deleted;
            // Often only one field changes, so the other keys stay put.
            switch (o % 4) {
            case 0: rows[r - 1].name = n.name; break;
            case 1: rows[r - 1].amt = n.amt; break;
            case 2: rows[r - 1].date = n.date; break;
            default: rows[r - 1] = n; break;
            }
            // Model index r-1 equals record number r, because pack renumbers the table and the
            // model erase removes the same rows in the same order.
            t->go(r);
            putRow(*t, rows[r - 1]);
        } else if (o < 995) {
            uint32_t r = std::uniform_int_distribution<uint32_t>(1, static_cast<uint32_t>(rows.size()))(rng);
            // Of the 195 values that reach this branch, the 100 below 900 delete and the rest
            // recall.
            rows[r - 1].deleted = o < 900;
            t->go(r);
            putRow(*t, rows[r - 1]);
        } else {
            // Commits first so the pending record is written before pack removes deleted records.
            t->commit();
            t->pack();
            // erase keeps the survivors in order, which matches the renumbering that pack does.
            rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row& r) { return r.deleted; }), rows.end());
        }
        // Commits every step, so the index files are updated one change at a time.
        t->commit();
        // Verifies at steps 999, 1999, 2999 and 3999.
        if (step % 1000 == 999) verify("step " + std::to_string(step));
    }
    // Everything written reads back the same after reopening.
    t->close();
    t = Table::open(dbf.string(), ShareMode::Exclusive, typeOf(k));
    // NTX files are opened explicitly here, while the production tags return on their own; the
    // count check below covers both ways.
    if (k.level == CreateLevel::DBase3)
        for (auto& d : orderDefs()) t->openIndex((dir / (d.name + k.ext)).string());
    ASSERT_EQ(t->orderCount(), static_cast<int>(orderDefs().size()))
        << (t->indexMessages().empty() ? "" : t->indexMessages().front());
    verify("reopened");
    // After zap every order must be empty, which verify checks against the empty model.
    t->zap();
    rows.clear();
    verify("zapped");
}

TEST_P(IndexWrite, SeekExactPartialSoftAndScopes) {
    const Kind& k = GetParam();
    fs::path dir = testutil::scratchDir(std::string("seek_") + k.label);
    auto t = makeTable(dir / "S.DBF", k.level);
    // rec:        1        2       3       4        5       6
    const char* names[] = {"BETA", "ALPHA", "BETA", "GAMMA", "", "ALPHAB"};
    const double amts[] = {10.5, -3.25, 7, 99999.99, 0, -100};
    const char* dates[] = {"20240115", "19991231", "20240115", "", "19000101", "20000229"};
    for (int i = 0; i < 6; ++i) {
        t->appendBlank();
        t->putString(1, names[i]);
        t->putNumber(2, amts[i]);
        // Dates are given as text: "YYYYMMDD", or empty for a blank date on record 4.
        t->putString(3, dates[i]);
        t->putLogical(4, i % 2 == 0);
    }
    t->commit();
    createOrders(*t, k, dir);
    Table::IndexOptions desc;
    desc.descending = true;
    // Adds a fifth order, NAMEDESC, so the same keys can be checked in descending order.
    if (k.level == CreateLevel::DBase3) t->createIndex((dir / (std::string("NAMEDESC") + k.ext)).string(), "NAME", desc);
    else t->createTag("", "NAMEDESC", "NAME", desc);
    struct Case {
        const char* order;
        const char* text;
        // soft asks for a soft seek, and last asks for the last record of the matching run.
        bool soft, last;
        bool found;
        uint32_t recno; // 0 = end of file
    };
    const Case cases[] = {
        {"NAME", "ALPHA", false, false, true, 2},     // prefix: first of ALPHA, ALPHAB
        {"NAME", "ALPHA", false, true, true, 6},      // seek last: end of the run
        {"NAME", "ALPHA     ", false, false, true, 2}, // padded: exact
        {"NAME", "BETA", false, true, true, 3},
        {"NAME", "C", false, false, false, 0},        // not found, no soft seek: end of file
        {"NAME", "C", true, false, false, 4},         // soft: next higher key
        {"NAME", "Z", true, false, false, 0},         // soft past the last key: end of file
        {"NAME", "", false, false, true, 5},          // empty text finds the first key
        {"AMT", "-3.25", false, false, true, 2},
        {"AMT", "7", false, false, true, 3},
        {"AMT", "7,00", false, false, true, 3},       // German decimal comma
        {"AMT", "8", true, false, false, 1},          // soft: 10.5
        {"AMT", "8", false, false, false, 0},
        // descending: equal keys reversed in compound files, insertion order in NTX
        {"BDATE", "15.01.2024", false, false, true, k.level == CreateLevel::DBase3 ? 1u : 3u},
        {"BDATE", "20240115", false, true, true, k.level == CreateLevel::DBase3 ? 3u : 1u},
        {"BDATE", "01.01.2010", true, false, false, 6}, // next in descending order: 2000-02-29
        {"BDATE", "", false, false, true, 4},          // blank date
        {"NAMEDESC", "BETA", false, false, true, k.level == CreateLevel::DBase3 ? 1u : 3u},
        {"NAMEDESC", "B", false, false, true, k.level == CreateLevel::DBase3 ? 1u : 3u},
        {"NAMEDESC", "AZ", true, false, false, 6},     // descending soft: the next lower key
        {"NAMEDESC", "A", true, false, true, 6},
    };
    // Each case checks the return value and found() alike, then the position or end of file.
    for (const auto& c : cases) {
        t->setOrder(std::string_view(c.order));
        bool f = t->seek(c.text, c.soft, c.last);
        std::string ctx = std::string(c.order) + " \"" + c.text + "\"" + (c.soft ? " soft" : "") + (c.last ? " last" : "");
        EXPECT_EQ(f, c.found) << ctx;
        EXPECT_EQ(t->found(), c.found) << ctx;
        if (c.recno == 0) {
            EXPECT_TRUE(t->eof()) << ctx;
        } else {
            EXPECT_EQ(t->recno(), c.recno) << ctx;
        }
    }
    // Scopes: inclusive, prefix-compared; skip stays inside.
    t->setOrder(std::string_view("NAME"));
    // "B" matches BETA by prefix, so the scope holds ALPHA (2), ALPHAB (6) and both BETAs (1, 3).
    // The empty name (5) and GAMMA (4) fall outside.
    t->setScope(std::string("ALPHA"), std::string("B"));
    std::vector<uint32_t> got;
    for (t->goTop(); !t->eof(); t->skip(1)) got.push_back(t->recno());
    EXPECT_EQ(got, (std::vector<uint32_t>{2, 6, 1, 3}));
    // The bottom of the scope is the last BETA, record 3.
    t->goBottom();
    EXPECT_EQ(t->recno(), 3u);
    // GAMMA lies outside the scope, so the seek fails.
    EXPECT_FALSE(t->seek("GAMMA", false));
    // In a descending order the top of the range is the higher key.
    t->setOrder(std::string_view("NAMEDESC"));
    t->setScope(std::string("GAMMA"), std::string("B"));
    got.clear();
    for (t->goTop(); !t->eof(); t->skip(1)) got.push_back(t->recno());
    EXPECT_EQ(got, k.level == CreateLevel::DBase3 ? (std::vector<uint32_t>{4, 1, 3}) : (std::vector<uint32_t>{4, 3, 1}));
    t->clearScope();
    // Setting an order keeps the record; tag name and key of the active order.
    t->go(4);
    t->setOrder(std::string_view("AMT"));
    EXPECT_EQ(t->recno(), 4u);
    EXPECT_EQ(t->tagName(), k.level == CreateLevel::DBase3 ? "AMT" : "AMT");
    EXPECT_EQ(t->indexKey(), "AMT");
    EXPECT_EQ(t->indexType(), 1);
    // In AMT order the key below 99999.99 is 10.5, which is record 1.
    t->skip(-1);
    EXPECT_EQ(t->recno(), 1u); // 10.5 before 99999.99
    t->setOrder(0);
    EXPECT_EQ(t->tagName(), "");
}

TEST_P(IndexWrite, UniqueBuildKeepsLowestRecordAndProgressReports) {
    const Kind& k = GetParam();
    fs::path dir = testutil::scratchDir(std::string("unique_") + k.label);
    auto t = makeTable(dir / "U.DBF", k.level);
    // The duplicates are set up so the unique order must keep A at record 2, B at record 1 and C
    // at record 5.
    const char* names[] = {"B", "A", "B", "A", "C"};
    for (auto* n : names) {
        t->appendBlank();
        t->putString(1, n);
    }
    t->commit();
    std::vector<int> pct;
    // Collects each reported percentage so the test can check that the values climb and end at
    // 100.
    t->setIndexProgress([&](int p) { pct.push_back(p); });
    Table::IndexOptions u;
    u.unique = true;
    int n = k.level == CreateLevel::DBase3 ? t->createIndex("UNAME", "NAME", u) : t->createTag("", "UNAME", "NAME", u);
    EXPECT_EQ(walk(*t, n), (std::vector<uint32_t>{2, 1, 5}));
    EXPECT_EQ(t->indexType(), 2);
    ASSERT_FALSE(pct.empty());
    EXPECT_EQ(pct.back(), 100);
    EXPECT_TRUE(std::is_sorted(pct.begin(), pct.end()));
    // Clearing the callback must stop all reports, including those from reindex.
    t->setIndexProgress({});
    pct.clear();
    t->reindex();
    EXPECT_TRUE(pct.empty());
    auto list = t->orderList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].unique);
    EXPECT_EQ(list[0].keyType, 'C');
    // The key length comes from the NAME field's width of 10.
    EXPECT_EQ(list[0].keyLength, 10);
    if (k.level != CreateLevel::DBase3) {
        EXPECT_TRUE(t->tableFlags() & 0x01); // production index flagged
    }
}

// Moving in key order honours the filter, forwards and backwards.
TEST_P(IndexWrite, FilterHonouredInKeyOrder) {
    const Kind& k = GetParam();
    fs::path dir = testutil::scratchDir(std::string("filter_") + k.label);
    auto t = makeTable(dir / "F.DBF", k.level);
    std::mt19937 rng(99);
    std::vector<Row> rows;
    for (int i = 0; i < 400; ++i) {
        rows.push_back(randomRow(rng));
        t->appendBlank();
        putRow(*t, rows.back());
    }
    t->commit();
    createOrders(*t, k, dir);
    ASSERT_TRUE(t->setFilter("AMT > 0"));
    // Copies the NAME order but tests rows with positive, because the filter "AMT > 0" hides the
    // same rows a FOR condition would.
    OrderDef byName = orderDefs()[0];
    byName.passes = positive;
    expectOrder(*t, 1, byName, rows, k.level != CreateLevel::DBase3, "filtered");
    std::vector<uint32_t> forward = walk(*t, 1), backward;
    // Walks from the bottom with skip(-1) until eof or bof; reversed, this must equal the forward
    // walk.
    for (t->goBottom(); !t->eof() && !t->bof(); t->skip(-1)) backward.push_back(t->recno());
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);
    // A seek lands on the next record that passes.
    t->setOrder(2);
    // -1000 lies below every generated amount, so the soft seek starts at the first key and the
    // filter must move it to a record that passes.
    t->seek("-1000", true);
    ASSERT_FALSE(t->eof());
    EXPECT_GT(rows[t->recno() - 1].amt, 0);
}

// A crash between the record write and the index write leaves a stale key;
// the check names it and a rebuild repairs it.
TEST_P(IndexWrite, StaleKeyFlaggedAndRebuilt) {
    const Kind& k = GetParam();
    fs::path dir = testutil::scratchDir(std::string("stale_") + k.label);
    fs::path dbf = dir / "C.DBF";
    {
        auto t = makeTable(dbf, k.level);
        for (const char* n : {"ONE", "TWO", "THREE"}) {
            t->appendBlank();
            t->putString(1, n);
        }
        t->commit();
        if (k.level == CreateLevel::DBase3) t->createIndex("CNAME", "NAME", {});
        else t->createTag("", "CNAME", "NAME", {});
    }
    {
        // Record 2 changed behind the index's back.
        std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
        char hdr[12];
        f.read(hdr, 12);
        // Bytes 8-9 of a DBF header hold the header length and bytes 10-11 the record length, both
        // little-endian.
        uint16_t hl = static_cast<unsigned char>(hdr[8]) | static_cast<unsigned char>(hdr[9]) << 8;
        uint16_t rl = static_cast<unsigned char>(hdr[10]) | static_cast<unsigned char>(hdr[11]) << 8;
        // hl + rl is where record 2 starts; +1 skips its deletion flag byte, so the write lands in
        // NAME.
        f.seekp(hl + rl + 1);
        f.write("AAA       ", 10);
    }
    auto t = Table::open(dbf.string(), ShareMode::Exclusive, typeOf(k));
    if (k.level == CreateLevel::DBase3) t->openIndex("CNAME");
    auto faults = t->checkIndexes();
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults.front().find("record 2"), std::string::npos) << faults.front();
    t->reindex();
    EXPECT_TRUE(t->checkIndexes().empty());
    // "AAA" sorts before ONE and THREE, so after the rebuild record 2 comes first.
    EXPECT_EQ(walk(*t, 1), (std::vector<uint32_t>{2, 1, 3}));
}

// Damaged pages: a clear error naming the file, the table still opens with
// its other orders, nothing is written into the damaged file, a rebuild
// repairs it.
TEST_P(IndexWrite, DamagedIndexIsReportedAndRebuilt) {
    const Kind& k = GetParam();
    fs::path dir = testutil::scratchDir(std::string("damage_") + k.label);
    fs::path dbf = dir / "D.DBF";
    std::string indexPath;
    {
        auto t = makeTable(dbf, k.level);
        // 7919 is prime and does not divide 3000, so i*7919 % 3000 runs through 0 to 2999 once
        // each. The keys are therefore distinct and inserted in scattered order.
        for (int i = 0; i < 3000; ++i) {
            t->appendBlank();
            t->putString(1, std::string("K").append(std::to_string(i * 7919 % 3000)));
        }
        t->commit();
        if (k.level == CreateLevel::DBase3) t->createIndex("DNAME", "NAME", {});
        else t->createTag("", "DNAME", "NAME", {});
        // Records the file holding the new order, so later steps can patch and compare it.
        indexPath = t->orderList()[0].bag;
    }
    std::string original = testutil::readFile(indexPath);
    struct Damage {
        const char* what;
        size_t offset;
        std::string bytes;
    };
    // Offsets of the root pointer and of a page's key count in each layout.
    std::vector<Damage> damages;
    if (k.level == CreateLevel::DBase3) {
        damages = {{"root past the end", 4, std::string("\x00\x00\xF0\x7F", 4)},
                   {"key count past the page", 1024, std::string("\xFF\x00", 2)}};
    } else if (k.level == CreateLevel::FoxPro) {
        damages = {{"tag directory root past the end", 0, std::string("\x00\x00\xF0\x7F", 4)},
                   {"key count past the page", 1536 + 2, std::string("\xFF\x7F", 2)}};
    } else {
        damages = {{"header signature", 0, std::string("x")},
                   {"key count past the page", 2048 + 2, std::string("\xFF\x7F", 2)}};
    }
    // A child pointer of the root page that leads back to the root.
    auto le32 = [&](size_t at) {
        return uint32_t(static_cast<unsigned char>(original[at])) | uint32_t(static_cast<unsigned char>(original[at + 1])) << 8 |
               uint32_t(static_cast<unsigned char>(original[at + 2])) << 16 |
               uint32_t(static_cast<unsigned char>(original[at + 3])) << 24;
    };
    // Encodes v in 4 bytes in the chosen order; for example 0x400 gives 00 04 00 00 little-endian
    // and 00 00 04 00 big-endian.
    auto bytes4 = [](uint32_t v, bool bigEndian) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[static_cast<size_t>(bigEndian ? 3 - i : i)] = static_cast<char>(v >> (8 * i));
        return b;
    };
    if (k.level == CreateLevel::DBase3) {
        // Reads the root offset from byte 4, reads the 16-bit offset of the first item in the root
        // page at root+2, and writes the root's own offset at the start of that item.
        uint32_t root = le32(4);
        size_t item0 = static_cast<unsigned char>(original[root + 2]) | static_cast<unsigned char>(original[root + 3]) << 8;
        damages.push_back({"page cycle", root + item0, bytes4(root, false)});
    } else if (k.level == CreateLevel::FoxPro) {
        // Reads the root pointer as little-endian at 1536, but writes it back big-endian at
        // root+12+10+4.
        uint32_t root = le32(1536);
        damages.push_back({"page cycle", root + 12 + 10 + 4, bytes4(root, true)});
    } else {
        // Finds the tag header through the value at byte 26, reads the root from tagHeader+2, and
        // points the entry at root+4 back at the root.
        uint32_t tagHeader = le32(14 + 12);
        uint32_t root = le32(tagHeader + 2);
        damages.push_back({"page cycle", root + 4, bytes4(root, false)});
    }
    // Each damage is applied to a fresh copy of the original, so the cases never build on one
    // another.
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        std::string bad = original;
        bad.replace(d.offset, d.bytes.size(), d.bytes);
        testutil::writeFile(indexPath, bad);
        std::unique_ptr<Table> t;
        // The table itself must open despite the damaged index.
        ASSERT_NO_THROW(t = Table::open(dbf.string(), ShareMode::Exclusive, typeOf(k)));
        bool failed = false;
        std::string message;
        // The failure may show up in either of two places: at open, where the order is dropped
        // with a message, or while walking, as an EngineError.
        try {
            if (k.level == CreateLevel::DBase3) t->openIndex(indexPath);
            if (t->orderCount() == 0) {
                failed = true;
                message = t->indexMessages().empty() ? "" : t->indexMessages().front();
            } else {
                t->setOrder(1);
                for (t->goTop(); !t->eof(); t->skip(1)) {
                }
            }
        } catch (const EngineError& e) {
            failed = true;
            message = e.what();
        }
        ASSERT_TRUE(failed);
        // Either way the message must name the damaged file.
        EXPECT_NE(message.find(fs::path(indexPath).filename().string()), std::string::npos) << message;
        // This part runs only when the damaged order stayed open. A commit must then fail, leave
        // both files byte for byte as they were, and succeed once reindex has run.
        if (t->orderCount() > 0) {
            // The damaged file is never written, nor is the record that would leave
            // it stale; check names the fault; rebuild repairs, then the change goes.
            std::string table = testutil::readFile(dbf);
            t->setOrder(0);
            t->go(1);
            t->putString(1, "CHANGED");
            EXPECT_THROW(t->commit(), EngineError);
            // Discards the pending change that the failed commit did not write.
            t->revert();
            EXPECT_EQ(testutil::readFile(indexPath), bad);
            EXPECT_EQ(testutil::readFile(dbf), table);
            EXPECT_FALSE(t->checkIndexes().empty());
            t->reindex();
            EXPECT_TRUE(t->checkIndexes().empty());
            t->go(1);
            t->putString(1, "CHANGED");
            t->commit();
            EXPECT_TRUE(t->checkIndexes().empty());
        }
    }
}

// A free list that leaves the file would hand out pages in use: the file is
// read but never written until it is rebuilt, and no change goes without it.
TEST_P(IndexWrite, DamagedFreeListBlocksWrites) {
    const Kind& k = GetParam();
    fs::path dir = testutil::scratchDir(std::string("freelist_") + k.label);
    fs::path dbf = dir / "F.DBF";
    std::string indexPath;
    {
        auto t = makeTable(dbf, k.level);
        for (const char* n : {"ONE", "TWO", "THREE"}) {
            t->appendBlank();
            t->putString(1, n);
        }
        t->commit();
        if (k.level == CreateLevel::DBase3) t->createIndex("FNAME", "NAME", {});
        else t->createTag("", "FNAME", "NAME", {});
        indexPath = t->orderList()[0].bag;
    }
    std::string bad = testutil::readFile(indexPath);
    // Gives the free-list offset in each layout.
    size_t at = k.level == CreateLevel::DBase3 ? 8 : k.level == CreateLevel::FoxPro ? 4 : 6;
    bad.replace(at, 4, std::string("\x00\x00\x00\x40", 4)); // 1 GiB, far past the end
    testutil::writeFile(indexPath, bad);
    auto t = Table::open(dbf.string(), ShareMode::Exclusive, typeOf(k));
    if (k.level == CreateLevel::DBase3) t->openIndex("FNAME");
    // Reading still works; in name order ONE, THREE, TWO is 1, 3, 2.
    EXPECT_EQ(walk(*t, 1), (std::vector<uint32_t>{1, 3, 2}));
    ASSERT_FALSE(t->indexMessages().empty());
    EXPECT_NE(t->indexMessages().front().find("free page list"), std::string::npos) << t->indexMessages().front();
    t->setOrder(0);
    t->go(1);
    t->putString(1, "ZERO");
    // The write is refused rather than taking pages from the broken list.
    EXPECT_THROW(t->commit(), EngineError);
    t->revert();
    EXPECT_EQ(testutil::readFile(indexPath), bad);
    t->reindex();
    EXPECT_TRUE(t->checkIndexes().empty());
    EXPECT_EQ(walk(*t, 1), (std::vector<uint32_t>{1, 3, 2}));
    t->setOrder(0);
    t->go(1);
    t->putString(1, "ZERO");
    t->commit();
    // "ZERO" sorts after "TWO", so record 1 moves to the end.
    EXPECT_EQ(walk(*t, 1), (std::vector<uint32_t>{3, 2, 1}));
}

// Perl XBase reads the NTX and CDX files we write in the same order.
TEST_P(IndexWrite, IndependentReaderAgrees) {
    const Kind& k = GetParam();
    if (k.level == CreateLevel::Six) GTEST_SKIP() << "no independent reader for this format";
    int st = 1;
    // Exits nonzero when the module is not installed; the test then skips.
    testutil::run("perl -MXBase::Index -e1 2>/dev/null", &st);
    if (st != 0) GTEST_SKIP() << "Perl XBase missing";
    fs::path dir = testutil::scratchDir(std::string("perl_") + k.label);
    auto t = makeTable(dir / "P.DBF", k.level);
    std::mt19937 rng(7);
    for (int i = 0; i < 2500; ++i) {
        Row r = randomRow(rng);
        t->appendBlank();
        putRow(*t, r);
    }
    t->commit();
    struct Def {
        const char* name;
        const char* expr;
        bool unique, desc;
        // perlType is the key type passed to the reader's new call.
        const char* perlType;
    } defs[] = {{"PNAME", "NAME", false, false, "C"},
                {"PAMT", "AMT", false, false, "N"},
                {"PDATE", "BDATE", false, false, "D"},
                {"PUNI", "NAME", true, false, "C"},
                {"PDESC", "NAME", false, true, "C"}};
    for (auto& d : defs) {
        Table::IndexOptions o;
        o.unique = d.unique;
        o.descending = d.desc;
        // Both calls return the new order's number, which walk and orderList use below.
        int n = k.level == CreateLevel::DBase3 ? t->createIndex(d.name, d.expr, o) : t->createTag("", d.name, d.expr, o);
        // Insert more keys one by one so pages split after the build.
        for (int i = 0; i < 300; ++i) {
            Row r = randomRow(rng);
            t->appendBlank();
            putRow(*t, r);
        }
        t->commit();
        t->flush(); // another program reads the files next
        std::vector<uint32_t> ours = walk(*t, n);
        // For CDX descending orders the reader's output is compared with our walk reversed; NTX
        // descending orders are compared as walked.
        bool physicallyReversed = d.desc && k.level != CreateLevel::DBase3;
        if (physicallyReversed) std::reverse(ours.begin(), ours.end());
        std::string bag = t->orderList()[static_cast<size_t>(n - 1)].bag;
        // Passes the tag name only for compound files, reads FoxPro date orders with type N, and
        // prints one record number per line.
        std::string script = std::string("use XBase::Index; my $i = XBase::Index->new('") + bag + "'" +
                             (k.level == CreateLevel::DBase3 ? "" : std::string(", tag => '") + d.name + "'") +
                             ", type => '" + (k.level == CreateLevel::FoxPro && *d.perlType == 'D' ? "N" : d.perlType) +
                             "') or die XBase::Index->errstr; $i->prepare_select;" +
                             " while (my ($k, $v) = $i->fetch) { print \"$v\\n\" }\n";
        testutil::writeFile(dir / "read.pl", script);
        std::string out = testutil::run("perl " + (dir / "read.pl").string() + " 2>&1", &st);
        ASSERT_EQ(st, 0) << out;
        std::vector<uint32_t> theirs;
        std::istringstream in(out);
        // std::stoul throws on any line that is not a number, which fails the test.
        for (std::string line; std::getline(in, line);) theirs.push_back(static_cast<uint32_t>(std::stoul(line)));
        EXPECT_EQ(theirs, ours) << d.name;
    }
}

// Names each instance by its label, for example
// Kinds/IndexWrite.SeekExactPartialSoftAndScopes/ntx.
INSTANTIATE_TEST_SUITE_P(Kinds, IndexWrite, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.label); });

} // namespace

namespace {

// Orders of the production file come first, further files after; closing one
// file keeps the others and the active order when it stays open.
TEST(IndexOrders, ListOpenCloseAndNames) {
    fs::path dir = testutil::scratchDir("orders_list");
    auto t = Table::create((dir / "L.DBF").string(), CreateLevel::FoxPro, {{"NAME", 'C', 10, 0}, {"AMT", 'N', 8, 2}});
    for (const char* n : {"B", "A", "C"}) {
        t->appendBlank();
        t->putString(1, n);
    }
    t->commit();
    t->createTag("", "NAME", "NAME", {});
    t->createTag("EXTRA.cdx", "AMT", "AMT", {});
    // NAME and NAMEU go into the production file and AMT into EXTRA.cdx, so the list shows NAME,
    // NAMEU, AMT even though AMT was created second.
    t->createTag("", "NAMEU", "UPPER(NAME)", {});
    auto list = t->orderList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "NAME");
    EXPECT_EQ(list[1].name, "NAMEU");
    EXPECT_EQ(list[2].name, "AMT");
    EXPECT_TRUE(list[0].production);
    EXPECT_FALSE(list[2].production);
    // The lookup ignores case and returns the order number.
    EXPECT_EQ(t->setOrder(std::string_view("nameu")), 2);
    EXPECT_EQ(t->tagName(), "NAMEU");
    EXPECT_EQ(t->tagName(3), "AMT");
    EXPECT_EQ(t->indexKey(), "UPPER(NAME)");
    // Closing EXTRA.cdx leaves order 2 active, because that order stays open.
    t->closeIndex("EXTRA.cdx");
    EXPECT_EQ(t->orderCount(), 2);
    EXPECT_EQ(t->activeOrder(), 2);
    t->openIndex("EXTRA.cdx");
    EXPECT_EQ(t->orderCount(), 3);
    // Makes order 3, in EXTRA.cdx, active, so closing that file resets the active order to 0.
    t->setOrder(3);
    t->closeIndexes(); // the production file stays
    EXPECT_EQ(t->orderCount(), 2);
    EXPECT_EQ(t->activeOrder(), 0);
    EXPECT_THROW(t->setOrder(std::string_view("MISSING")), EngineError);
    EXPECT_THROW(t->openIndex("NOFILE.cdx"), EngineError);
    // A bad key or FOR expression changes no file.
    std::string before = testutil::readFile(dir / "L.cdx");
    Table::IndexOptions badFor;
    // A numeric FOR expression, which the test expects to be rejected.
    badFor.forExpr = "AMT + 1";
    EXPECT_THROW(t->createTag("", "BAD", "NAME +", {}), EngineError);
    EXPECT_THROW(t->createTag("", "BAD", "NAME", badFor), EngineError);
    EXPECT_THROW(t->createTag("", "BAD", "NOFIELD", {}), EngineError);
    EXPECT_EQ(testutil::readFile(dir / "L.cdx"), before);
    EXPECT_EQ(t->orderCount(), 2);
}

// An NTX or NSX file sorted by another collation is read but never written to.
TEST(IndexOrders, ForeignCollationIsNotWritten) {
    // Runs only for the NTX and NSX kinds.
    for (const Kind& k : {kKinds[0], kKinds[2]}) {
        SCOPED_TRACE(k.label);
        const bool ntx = k.level == CreateLevel::DBase3;
        fs::path dir = testutil::scratchDir(std::string("orders_collation_") + k.label);
        fs::path dbf = dir / "K.DBF";
        {
            auto t = makeTable(dbf, k.level);
            for (const char* n : {"AAA", "BBB", "CCC"}) {
                t->appendBlank();
                t->putString(1, n);
            }
            t->commit();
            if (ntx)
                t->createIndex("K.ntx", "NAME", {});
            else
                t->createTag("", "K", "NAME", {});
        }
        fs::path index;
        // Finds the index file by its extension, compared case-insensitively.
        for (auto& e : fs::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            for (auto& c : ext)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext == k.ext) index = e.path();
        }
        ASSERT_FALSE(index.empty());
        // Swap the first two keys where they stand (in an NSX leaf neither
        // shares a first byte with the key before it).
        std::string bytes = testutil::readFile(index);
        const size_t a = bytes.find("AAA"), b = bytes.find("BBB");
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        // After the swap the stored keys no longer follow our byte order.
        bytes.replace(a, 3, "BBB");
        bytes.replace(b, 3, "AAA");
        testutil::writeFile(index, bytes);
        auto t = Table::open(dbf.string(), ShareMode::Exclusive, typeOf(k));
        if (ntx) t->openIndex("K.ntx");
        // Changing record 3 would need an index update; the commit must succeed yet leave the
        // index file unchanged.
        t->setOrder(0);
        t->go(3);
        t->putString(1, "ZZZ");
        EXPECT_NO_THROW(t->commit());
        EXPECT_EQ(testutil::readFile(index), bytes);
        auto msgs = t->indexMessages();
        ASSERT_FALSE(msgs.empty());
        EXPECT_NE(msgs.back().find("collation"), std::string::npos) << msgs.back();
        // Rebuilding rewrites the file in our own order, after which the check passes.
        t->reindex();
        EXPECT_TRUE(t->checkIndexes().empty());
    }
}

} // namespace

namespace {

// Two users of the same files: each sees the keys the other wrote, and the
// index stays sound.
TEST_P(IndexWrite, SharedUsersSeeEachOthersKeys) {
    const Kind& k = GetParam();
    fs::path dir = testutil::scratchDir(std::string("shared_") + k.label);
    fs::path dbf = dir / "S.DBF";
    {
        auto t = makeTable(dbf, k.level);
        for (const char* n : {"M", "C", "X"}) {
            t->appendBlank();
            t->putString(1, n);
        }
        t->commit();
        if (k.level == CreateLevel::DBase3) t->createIndex("SNAME", "NAME", {});
        else t->createTag("", "SNAME", "NAME", {});
    }
    // Two separate handles open the same files in shared mode.
    auto a = Table::open(dbf.string(), ShareMode::Shared, typeOf(k));
    auto b = Table::open(dbf.string(), ShareMode::Shared, typeOf(k));
    for (auto* t : {a.get(), b.get()}) {
        if (k.level == CreateLevel::DBase3) t->openIndex("SNAME");
        t->setOrder(1);
    }
    // The names M, C, X give C (2), M (1), X (3) in key order.
    EXPECT_EQ(walk(*b, 1), (std::vector<uint32_t>{2, 1, 3}));
    // Enough keys that pages split under b's cached view.
    for (int i = 0; i < 300; ++i) {
        a->appendBlank();
        a->putString(1, std::string("K").append(std::to_string(1000 + i)));
        a->commit();
    }
    auto seen = walk(*b, 1);
    // "K1000" to "K1299" sort between C and M, so C stays first and X last.
    ASSERT_EQ(seen.size(), 303u);
    EXPECT_EQ(seen.front(), 2u);
    EXPECT_EQ(seen.back(), 3u);
    EXPECT_TRUE(b->seek("K1150", false));
    // K1150 is the key with i = 150, appended after the first three records, so it is record 154.
    EXPECT_EQ(b->recno(), 154u);
    b->go(2);
    // "ZZ" sorts after "X", so record 2 must move to the end in a's view.
    b->putString(1, "ZZ");
    b->commit();
    auto fromA = walk(*a, 1);
    EXPECT_EQ(fromA.back(), 2u);
    EXPECT_TRUE(a->checkIndexes().empty());
}

} // namespace
