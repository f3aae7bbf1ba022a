// Index files written by another xBase runtime: every order read back equals
// the runtime's own listing, and replaying its edit script on a copy with our
// writer (then packing) gives the same orders it produced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "TestUtil.h"
#include "engine/Table.h"

namespace fs = std::filesystem;
using namespace tabulon::engine;
using nlohmann::json;

namespace {

// Root of the peer fixtures. It has one directory per format ("ntx", "cdx", "nsx") with "before",
// "edited" and "packed" states below it, plus one edit-log.txt that every format shares.
const fs::path kPeer = TABULON_FIXTURES_PEER;

// A missing or malformed file makes json::parse throw, which fails the calling test.
json loadJson(const fs::path& p) {
    std::ifstream in(p);
    return json::parse(in);
}

// setOrder comes first so that goTop and skip move along that order; the result lists record
// numbers from the top to eof.
std::vector<uint32_t> walkOrder(Table& t, int order) {
    t.setOrder(order);
    std::vector<uint32_t> out;
    for (t.goTop(); !t.eof(); t.skip(1)) out.push_back(t.recno());
    return out;
}

// The walk runs from the bottom up and is then reversed, so it compares directly with the
// runtime's forward listing. The 100000 cap ends the loop even if skip(-1) never reaches bof.
std::vector<uint32_t> walkOrderBackwards(Table& t, int order) {
    t.setOrder(order);
    std::vector<uint32_t> out;
    for (t.goBottom(); !t.eof() && !t.bof(); t.skip(-1)) {
        out.push_back(t.recno());
        if (out.size() > 100000) break;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// Opens the index files the runtime had open: every NTX file of the listing,
// further compound files beside the production one.
void openListedIndexes(Table& t, const json& j, const fs::path& dir) {
    // Distinct bag names in order of first appearance, so each file is opened once even when it
    // holds several tags.
    std::vector<std::string> bags;
    for (auto& o : j["orders"]) {
        std::string bag = o["bag"];
        if (std::find(bags.begin(), bags.end(), bag) == bags.end()) bags.push_back(bag);
    }
    // A compound bag with the table's own stem is skipped. Every other bag, including an NTX file
    // with that stem, goes through openIndex in listing order.
    std::string prod = fs::path(t.path()).stem().string();
    for (auto& bag : bags) {
        if (fs::path(bag).stem().string() == prod && fs::path(bag).extension() != ".NTX") continue;
        t.openIndex((dir / bag).string());
    }
}

void expectOrdersMatch(Table& t, const json& j, const std::string& what) {
    // Orders are compared by position, so our order list must follow the runtime's listing order
    // as well as its contents.
    auto list = t.orderList();
    // ASSERT stops here so that the loop below never indexes past the shorter list.
    ASSERT_EQ(list.size(), j["orders"].size()) << what;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& o = j["orders"][i];
        const auto& ours = list[i];
        std::string ctx = what + " order " + std::string(o["tag"]);
        EXPECT_EQ(ours.name, o["tag"].get<std::string>()) << ctx;
        EXPECT_EQ(fs::path(ours.bag).filename().string(), o["bag"].get<std::string>()) << ctx;
        EXPECT_EQ(ours.key, o["key"].get<std::string>()) << ctx;
        EXPECT_EQ(ours.forExpr, o["for"].get<std::string>()) << ctx;
        EXPECT_EQ(ours.unique, o["unique"].get<bool>()) << ctx;
        EXPECT_EQ(ours.descending, o["descending"].get<bool>()) << ctx;
        // An empty readOnlyWhy means the order is fully usable.
        EXPECT_EQ(ours.readOnlyWhy, "") << ctx;
        // "recnos" is the runtime's forward listing, and the backward walk must reproduce it too.
        auto want = o["recnos"].get<std::vector<uint32_t>>();
        EXPECT_EQ(walkOrder(t, ours.number), want) << ctx;
        EXPECT_EQ(walkOrderBackwards(t, ours.number), want) << ctx << " (backwards)";
    }
}

struct PeerCase {
    std::string format, state, table;
};

// Every format × state × table, giving 3 × 3 × 2 = 18 cases.
std::vector<PeerCase> peerCases() {
    std::vector<PeerCase> v;
    for (const char* f : {"ntx", "cdx", "nsx"})
        for (const char* s : {"before", "edited", "packed"})
            for (const char* t : {"ARTIKEL", "BEWEGUNG"}) v.push_back({f, s, t});
    return v;
}

class PeerRead : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerRead, EveryOrderEqualsTheListing) {
    const auto& c = GetParam();
    fs::path dir = kPeer / c.format / c.state;
    json j = loadJson(dir / (c.table + ".json"));
    auto t = Table::open((dir / (c.table + ".DBF")).string(), ShareMode::ReadOnly);
    // The first message is streamed only when there is one, so an empty list is never indexed.
    EXPECT_TRUE(t->indexMessages().empty()) << (t->indexMessages().empty() ? "" : t->indexMessages()[0]);
    openListedIndexes(*t, j, dir);
    expectOrdersMatch(*t, j, c.format + "/" + c.state + "/" + c.table);
    auto faults = t->checkIndexes();
    // The runtime's unique orders drift after single writes (a key vanishes
    // until a rebuild): only those may be flagged.
    for (auto& f : faults) EXPECT_NE(f.find("unique order"), std::string::npos) << f;
    // The "before" and "packed" states must check clean. Only the "edited" state may carry the
    // unique-order faults allowed above.
    if (c.state != "edited") {
        EXPECT_TRUE(faults.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerRead, ::testing::ValuesIn(peerCases()),
                         [](const ::testing::TestParamInfo<PeerCase>& i) {
                             // Builds names such as "cdx_edited_ARTIKEL", which use only
                             // characters that test names accept.
                             return i.param.format + "_" + i.param.state + "_" + i.param.table;
                         });

// Turns each pair of hex digits into one byte, so "4142" becomes "AB". A trailing odd digit is
// dropped, and a non-hex pair makes stoi throw.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Splits on '|' and keeps empty fields: "a||b" gives {"a", "", "b"}, and an empty line gives {""}.
std::vector<std::string> splitBar(const std::string& line) {
    std::vector<std::string> out;
    size_t a = 0;
    while (true) {
        size_t b = line.find('|', a);
        out.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) break;
        a = b + 1;
    }
    return out;
}

// Replays the logged writes of one table through our writer.
void replay(Table& t, const std::string& table) {
    // Each line reads table|recno|deletion mark|field1|…|fieldN, as the size check below requires.
    std::ifstream in(kPeer / "edit-log.txt");
    std::string line;
    int applied = 0;
    while (std::getline(in, line)) {
        // Drops a CR so that logs with CRLF line ends parse the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto p = splitBar(line);
        // Lines for the other table, or lines too short to name a record, are skipped.
        if (p.size() < 3 || p[0] != table) continue;
        uint32_t recno = static_cast<uint32_t>(std::stoul(p[1]));
        // A record number past the end must be exactly the next one, and is appended. Any other
        // number moves to that existing record.
        if (recno > t.recordCount()) {
            ASSERT_EQ(recno, t.recordCount() + 1);
            t.appendBlank();
        } else {
            t.go(recno);
        }
        ASSERT_EQ(p.size(), 3u + t.fieldCount()) << line;
        for (int f = 1; f <= t.fieldCount(); ++f) {
            const auto& fi = t.field(f);
            const std::string& v = p[2 + f];
            // Character fields arrive hex-encoded so that bytes of any code page survive. Numeric,
            // date and logical values go in as their text.
            switch (fi.type) {
            case 'C': t.putString(f, unhex(v)); break;
            case 'N': t.putString(f, v); break;
            case 'D': t.putString(f, v); break;
            case 'L': t.putString(f, v); break;
            default: break; // memo texts play no part in any key
            }
        }
        // "*" marks the record deleted. Any other mark recalls it, so a record the log undeletes
        // is undeleted here too.
        if (p[2] == "*") t.deleteRecord();
        else t.recall();
        // Each logged write is committed on its own line, so the open orders are updated write by
        // write.
        t.commit();
        ++applied;
    }
    // Guards against a log that holds no lines for this table.
    EXPECT_GT(applied, 0);
}

class PeerReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(PeerReplay, EditLogThenPackGivesThePeerOrders) {
    const std::string format = GetParam();
    for (const char* table : {"ARTIKEL", "BEWEGUNG"}) {
        SCOPED_TRACE(table);
        fs::path work = testutil::scratchDir("replay_" + format + "_" + table);
        // Each table starts from a fresh copy of the "before" state. Owner read/write is set so
        // the copies can be written even when the fixtures are read-only.
        for (auto& e : fs::directory_iterator(kPeer / format / "before")) {
            fs::copy_file(e.path(), work / e.path().filename());
            fs::permissions(work / e.path().filename(), fs::perms::owner_read | fs::perms::owner_write);
        }
        json before = loadJson(work / (std::string(table) + ".json"));
        json edited = loadJson(kPeer / format / "edited" / (std::string(table) + ".json"));
        json packed = loadJson(kPeer / format / "packed" / (std::string(table) + ".json"));
        // Exclusive mode is opened for the writes and the pack below.
        auto t = Table::open((work / (std::string(table) + ".DBF")).string(), ShareMode::Exclusive);
        openListedIndexes(*t, before, work);
        // Every listed order must be open before replay.
        ASSERT_EQ(t->orderCount(), static_cast<int>(before["orders"].size()));
        // Order 0 is the natural record order during replay. The edited listing then checks that
        // every open order was kept current anyway.
        t->setOrder(0);
        replay(*t, table);
        EXPECT_EQ(t->recordCount(), edited["record_count"].get<uint32_t>());
        expectOrdersMatch(*t, edited, format + " edited");
        // pack removes the delete-marked records, and the orders must then match the runtime's
        // packed listing.
        t->pack();
        EXPECT_EQ(t->recordCount(), packed["record_count"].get<uint32_t>());
        expectOrdersMatch(*t, packed, format + " packed");
        EXPECT_TRUE(t->checkIndexes().empty());
        // Files we wrote open again from scratch with the same orders.
        t->close();
        // The reopen is read-only, so nothing we hold in memory can hide a fault in the files
        // written.
        t = Table::open((work / (std::string(table) + ".DBF")).string(), ShareMode::ReadOnly);
        openListedIndexes(*t, packed, work);
        expectOrdersMatch(*t, packed, format + " packed, reopened");
        EXPECT_TRUE(t->checkIndexes().empty());
    }
}

// The same three formats as the read cases. Each case replays both tables.
INSTANTIATE_TEST_SUITE_P(Peer, PeerReplay, ::testing::Values("ntx", "cdx", "nsx"));

} // namespace
