// Fixed engine workloads W1-W9 on one synthetic table BIG, so that the engine
// can be timed against another xBase runtime on the same machine:
//   bench_workloads KIND W N DIR     (KIND ntx|cdx|nsx, W W1..W9)
// W1 creates DIR/BIG.DBF with N records, the others use it; W9 changes the
// table and both index files in DIR (give it a fresh copy). Prints one line
//   ms=<milliseconds of the timed part> check=<count>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Expression.h"
#include "engine/Table.h"
#include "workload_table.h"

using namespace tabulon::engine;

namespace {

using namespace tabulon::bench;

// Pads with spaces, or cuts, to exactly n characters; for n = 20, "Koch, Uwe" becomes that text
// plus 11 spaces.
std::string pad(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}
// The name as it is stored in the 20-character NAME field, the form that seek keys and replacement
// values take here.
std::string nameOf(uint32_t r) {
    return pad(bigName(r), 20);
}
// Upper-cases only the ASCII letters a to z; every other byte, including those above 0x7F, is left
// as it is.
std::string upperAz(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// The settings that differ between the three index kinds: the table type for opening, the level
// for creating and the index file extension.
struct Kind {
    TableType type;
    CreateLevel level;
    const char* ext;
};

// An unknown kind ends the program with the usage exit code 2.
Kind kindOf(const std::string& k) {
    if (k == "ntx") return {TableType::Ntx, CreateLevel::DBase3, ".NTX"};
    if (k == "cdx") return {TableType::Fox, CreateLevel::FoxPro, ".CDX"};
    if (k == "nsx") return {TableType::Nsx, CreateLevel::Six, ".NSX"};
    std::fprintf(stderr, "unknown kind %s (ntx, cdx, nsx)\n", k.c_str());
    std::exit(2);
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Builds the order of one index file (a tag of the same name in CDX/NSX).
void buildIndex(Table& t, const Kind& k, const std::string& dir, const char* name,
                const char* key) {
    std::string file = dir + "/" + name + k.ext;
    // NTX holds one order per file, made with createIndex; CDX and NSX get a tag of that name in a
    // file of that name.
    if (k.type == TableType::Ntx)
        t.createIndex(file, key, {});
    else
        t.createTag(file, name, key, {});
}

// Opens the index file of that name and makes its order the active one.
void useIndex(Table& t, const Kind& k, const std::string& dir, const char* name) {
    // openIndex gives the number of the order it opened, and setOrder makes that order current.
    int n = t.openIndex(dir + "/" + name + k.ext);
    t.setOrder(n);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_workloads ntx|cdx|nsx W1..W9 N DIR\n");
        return 2;
    }
    Kind k = kindOf(argv[1]);
    std::string w = argv[2];
    // A non-numeric N reads as 0.
    uint32_t n = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    std::string dir = argv[4];
    std::string path = dir + "/BIG.DBF";
    double ms = 0;
    long check = 0;
    try {
        if (w == "W1") {
            // W1 times create, every append and the close; records are appended without a commit
            // per record.
            auto t0 = Clock::now();
            auto t = Table::create(path, k.level, bigFields());
            for (uint32_t r = 1; r <= n; ++r) {
                t->appendBlank();
                putBigRecord(*t, r);
            }
            check = t->recordCount();
            t->close();
            ms = msSince(t0);
        } else if (w == "W2" || w == "W3") {
            auto t = Table::open(path, ShareMode::Exclusive, k.type);
            // The clock starts after the exclusive open, so only building the order and closing
            // are timed.
            auto t0 = Clock::now();
            if (w == "W2")
                buildIndex(*t, k, dir, "BNAME", "UPPER(NAME)");
            else
                buildIndex(*t, k, dir, "BBETR", "BETRAG");
            t->close();
            ms = msSince(t0);
            // Every record reachable in the new order.
            auto c = Table::open(path, ShareMode::ReadOnly, k.type);
            useIndex(*c, k, dir, w == "W2" ? "BNAME" : "BBETR");
            for (c->goTop(); !c->eof(); c->skip())
                ++check;
        } else if (w == "W4") {
            auto t = Table::open(path, ShareMode::ReadOnly, k.type);
            // Compiled before the clock starts; the scan in record order counts the records whose
            // NAME starts with M.
            auto e = Expression::compile("LEFT(NAME,1) == \"M\"", t.get());
            auto t0 = Clock::now();
            for (t->goTop(); !t->eof(); t->skip())
                if (e->evalLogical()) ++check;
            ms = msSince(t0);
        } else if (w == "W5" || w == "W6") {
            auto t = Table::open(path, ShareMode::ReadOnly, k.type);
            useIndex(*t, k, dir, w == "W5" ? "BNAME" : "BBETR");
            std::vector<std::string> keys;
            std::vector<double> amounts;
            // 10,000 targets come from workloadHash with k = 9, each a record number from 1 to n;
            // the keys are built before timing, so only the seeks are measured.
            for (uint32_t i = 1; i <= 10000; ++i) {
                uint32_t r = 1 + workloadHash(i, 9) % n;
                if (w == "W5")
                    keys.push_back(upperAz(nameOf(r)));
                else
                    amounts.push_back(bigAmount(r));
            }
            auto t0 = Clock::now();
            if (w == "W5") {
                for (auto& key : keys)
                    check += t->seek(key);
            } else {
                for (double a : amounts)
                    check += t->seekNumber(a);
            }
            ms = msSince(t0);
        } else if (w == "W7" || w == "W8") {
            auto t = Table::open(path, ShareMode::ReadOnly, k.type);
            // W7 walks the BNAME order, and W8 walks the records in natural order.
            if (w == "W7") useIndex(*t, k, dir, "BNAME");
            auto t0 = Clock::now();
            for (t->goTop(); !t->eof(); t->skip())
                ++check;
            ms = msSince(t0);
        } else if (w == "W9") {
            auto t = Table::open(path, ShareMode::Exclusive, k.type);
            // Both index files are open while NAME and BETRAG change; order 0 keeps go(r) on
            // record numbers.
            t->openIndex(dir + "/BNAME" + k.ext);
            t->openIndex(dir + "/BBETR" + k.ext);
            t->setOrder(0);
            auto t0 = Clock::now();
            for (uint32_t i = 1; i <= 10000; ++i) {
                uint32_t r = 1 + workloadHash(i, 11) % n;
                t->go(r);
                // NAME and BETRAG of record r get the values of record r + 1000003.
                t->putString(2, nameOf(r + 1000003));
                t->putNumber(4, bigAmount(r + 1000003));
                ++check;
            }
            // close falls inside the timed span.
            t->close();
            ms = msSince(t0);
        } else {
            std::fprintf(stderr, "unknown workload %s (W1..W9)\n", w.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        // Any std::exception ends the run with exit code 1 and its message on stderr.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("ms=%.1f check=%ld\n", ms, check);
    return 0;
}
