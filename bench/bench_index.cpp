// Index speed on a million records, as ratios measured in the same run:
// building a character and a numeric index against std::sort of the same
// keys, random seeks, a full skip in key order against natural order, and
// single-record key changes with two indexes open against the same writes
// without indexes.
//   build/bin/bench_index [--records=N]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/Table.h"

using namespace tabulon::engine;
namespace fs = std::filesystem;

namespace {

// The record count for every table here; --records replaces it.
uint32_t gRecords = 1000000;

// Process CPU time rather than wall time, so every figure in this file is in CPU seconds.
double now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One folder per process, made on first use. Each benchmark empties and recreates it when done,
// because the path is fixed for the whole run.
std::string dir() {
    static std::string d = [] {
        auto p = fs::temp_directory_path() / ("tabulon-bench-index-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p.string();
    }();
    return d;
}

std::string nameOf(uint32_t i) {
    // Spread over the alphabet with many shared prefixes, like surnames.
    static const char* stems[] = {"Müller", "Meier", "Schmidt", "Schneider", "Fischer", "Weber", "Wagner", "Becker"};
    // The unsigned multiply wraps modulo 2^32. Example: i = 1 gives h = 2654435761, so h % 8 = 1
    // picks "Meier" and h % 100000 = 35761, giving "Meier 35761" padded to 20 bytes.
    uint32_t h = i * 2654435761u;
    std::string s = stems[h % 8];
    s += ' ';
    s += std::to_string(h % 100000);
    s.resize(20, ' ');
    return s;
}

// Gives values from -5000.00 to 14999.99, which fit N(10,2). Example: i = 1 gives 7919 / 100 -
// 5000 = -4920.81.
double numOf(uint32_t i) { return static_cast<double>((i * 7919u) % 2000000u) / 100.0 - 5000.0; }

// Writes the records straight behind an empty table's header.
std::string buildTable(const std::string& name, CreateLevel level) {
    std::string path = dir() + "/" + name;
    {
        // Scoped so the created table is closed before the file is opened again.
        auto t = Table::create(path, level, {{"NAME", 'C', 20, 0}, {"NUM", 'N', 10, 2}});
    }
    uint32_t headerLength;
    {
        // The header length is taken from the engine, so the raw writes start right behind it.
        auto t = Table::open(path, ShareMode::ReadOnly);
        headerLength = t->headerLength();
    }
    FILE* f = std::fopen(path.c_str(), "r+b");
    std::fseek(f, headerLength, SEEK_SET);
    char rec[32];
    for (uint32_t i = 1; i <= gRecords; ++i) {
        // Each record is 31 bytes: a deletion flag (a space), 20 bytes of NAME and 10 of NUM. The
        // buffer has 32 bytes so that snprintf's closing NUL at rec[31] fits, and only 31 bytes
        // are written.
        rec[0] = ' ';
        std::string n = nameOf(i);
        std::memcpy(rec + 1, n.data(), 20);
        std::snprintf(rec + 21, 11, "%10.2f", numOf(i));
        std::fwrite(rec, 1, 31, f);
    }
    // The end-of-file marker follows the last record.
    std::fputc(0x1A, f);
    // The record count is stored little-endian at header offset 4. For example, 1000000 =
    // 0x000F4240 is written as 40 42 0F 00.
    unsigned char c[4] = {static_cast<unsigned char>(gRecords), static_cast<unsigned char>(gRecords >> 8),
                          static_cast<unsigned char>(gRecords >> 16), static_cast<unsigned char>(gRecords >> 24)};
    std::fseek(f, 4, SEEK_SET);
    std::fwrite(c, 1, 4, f);
    std::fclose(f);
    return path;
}

std::optional<TableType> typeOf(int kind) {
    return kind == 0 ? TableType::Ntx : kind == 1 ? TableType::Fox : TableType::Nsx;
}
CreateLevel levelOf(int kind) {
    return kind == 0 ? CreateLevel::DBase3 : kind == 1 ? CreateLevel::FoxPro : CreateLevel::Six;
}

// NTX makes a separate file named after the order, while the other kinds add a tag with an empty
// file name. Callers ignore the return code.
int makeIndex(Table& t, int kind, const std::string& name, const std::string& expr) {
    if (kind == 0) return t.createIndex(name + ".ntx", expr, {});
    return t.createTag("", name, expr, {});
}

// range(0): 0 NTX, 1 CDX, 2 NSX; range(1): 0 character key, 1 numeric key.
void BM_BuildIndex(benchmark::State& state) {
    int kind = static_cast<int>(state.range(0));
    bool numeric = state.range(1) == 1;
    std::string path = buildTable("build.dbf", levelOf(kind));
    for (auto _ : state) {
        // The same keys sorted by the standard library.
        double a = now();
        double sortSeconds;
        if (numeric) {
            std::vector<std::pair<double, uint32_t>> keys;
            keys.reserve(gRecords);
            for (uint32_t i = 1; i <= gRecords; ++i) keys.emplace_back(numOf(i), i);
            std::sort(keys.begin(), keys.end());
            benchmark::DoNotOptimize(keys.data());
            sortSeconds = now() - a;
        } else {
            std::vector<std::pair<std::string, uint32_t>> keys;
            keys.reserve(gRecords);
            for (uint32_t i = 1; i <= gRecords; ++i) keys.emplace_back(nameOf(i), i);
            std::sort(keys.begin(), keys.end());
            benchmark::DoNotOptimize(keys.data());
            sortSeconds = now() - a;
        }
        // The table is opened after the sort, so only createIndex or createTag falls inside the
        // build time.
        auto t = Table::open(path, ShareMode::Exclusive, typeOf(kind));
        a = now();
        makeIndex(*t, kind, numeric ? "BNUM" : "BNAME", numeric ? "NUM" : "NAME");
        double build = now() - a;
        state.counters["build_s"] = build;
        state.counters["std_sort_s"] = sortSeconds;
        state.counters["build_vs_sort"] = build / sortSeconds;
    }
    // Removes the table and its index so the next benchmark starts from a fresh table.
    fs::remove_all(dir());
    fs::create_directories(dir());
}

// 100 000 random seeks: median time per seek.
void BM_RandomSeek(benchmark::State& state) {
    int kind = static_cast<int>(state.range(0));
    std::string path = buildTable("seek.dbf", levelOf(kind));
    {
        auto t = Table::open(path, ShareMode::Exclusive, typeOf(kind));
        makeIndex(*t, kind, "SNAME", "NAME");
    }
    for (auto _ : state) {
        auto t = Table::open(path, ShareMode::ReadOnly, typeOf(kind));
        // For NTX the index file has to be opened by name. setOrder(1) then selects the first
        // order for every kind.
        if (kind == 0) t->openIndex("SNAME.ntx");
        t->setOrder(1);
        std::mt19937 rng(1);
        std::vector<double> times;
        times.reserve(100000);
        size_t found = 0;
        for (int i = 0; i < 100000; ++i) {
            // The key is drawn outside the timed span. It is always the name of an existing
            // record, so found counts the seeks that succeed.
            std::string key = nameOf(std::uniform_int_distribution<uint32_t>(1, gRecords)(rng));
            double a = now();
            found += t->seek(key, false);
            times.push_back(now() - a);
        }
        // A partial sort is enough to place the median.
        std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
        state.counters["median_seek_us"] = times[times.size() / 2] * 1e6;
        state.counters["found"] = static_cast<double>(found);
    }
    fs::remove_all(dir());
    fs::create_directories(dir());
}

// A full skip through the table in key order against natural order.
void BM_SkipInOrder(benchmark::State& state) {
    int kind = static_cast<int>(state.range(0));
    std::string path = buildTable("skip.dbf", levelOf(kind));
    {
        auto t = Table::open(path, ShareMode::Exclusive, typeOf(kind));
        makeIndex(*t, kind, "KNAME", "NAME");
    }
    for (auto _ : state) {
        auto t = Table::open(path, ShareMode::ReadOnly, typeOf(kind));
        if (kind == 0) t->openIndex("KNAME.ntx");
        size_t n = 0;
        // Order 0 is natural order, and 1 is the name index. n counts both passes, so it ends at
        // twice the record count.
        t->setOrder(0);
        double a = now();
        for (t->goTop(); !t->eof(); t->skip(1)) ++n;
        double natural = now() - a;
        t->setOrder(1);
        a = now();
        for (t->goTop(); !t->eof(); t->skip(1)) ++n;
        double ordered = now() - a;
        benchmark::DoNotOptimize(n);
        state.counters["natural_s"] = natural;
        state.counters["key_order_s"] = ordered;
        state.counters["key_order_vs_natural"] = ordered / natural;
    }
    fs::remove_all(dir());
    fs::create_directories(dir());
}

// 10 000 single-record key changes with two indexes open, against the same
// writes on the table without indexes.
void BM_KeyChanges(benchmark::State& state) {
    int kind = static_cast<int>(state.range(0));
    std::string path = buildTable("change.dbf", levelOf(kind));
    {
        auto t = Table::open(path, ShareMode::Exclusive, typeOf(kind));
        makeIndex(*t, kind, "CNAME", "NAME");
        makeIndex(*t, kind, "CNUM", "NUM");
    }
    // Each run overwrites this value, so the counter is stored after the indexed run and before
    // the plain one.
    double firstWrite = 0;
    auto run = [&](bool withIndexes) {
        // The plain run opens the table as NTX and opens no .ntx file, so its writes keep no
        // order.
        auto t = Table::open(path, ShareMode::Exclusive, withIndexes ? typeOf(kind) : std::optional<TableType>(TableType::Ntx));
        if (withIndexes && kind == 0) {
            t->openIndex("CNAME.ntx");
            t->openIndex("CNUM.ntx");
        }
        // The same seed in both runs makes them change the same records to the same values.
        std::mt19937 rng(5);
        // The first write checks the stored key order once per order; timed apart.
        double f = now();
        t->go(1);
        t->putString(1, nameOf(2));
        t->commit();
        firstWrite = now() - f;
        double a = now();
        for (int i = 0; i < 10000; ++i) {
            uint32_t r = std::uniform_int_distribution<uint32_t>(1, gRecords)(rng);
            t->go(r);
            // The value for r + 17 differs from the record's own, so both the name key and the
            // numeric key change.
            t->putString(1, nameOf(r + 17));
            t->putNumber(2, numOf(r + 17));
            t->commit();
        }
        return now() - a;
    };
    for (auto _ : state) {
        double indexed = run(true);
        state.counters["first_write_ms"] = firstWrite * 1000;
        double plain = run(false);
        state.counters["per_change_us"] = indexed / 10000 * 1e6;
        state.counters["without_indexes_us"] = plain / 10000 * 1e6;
        state.counters["indexed_vs_plain"] = indexed / plain;
    }
    fs::remove_all(dir());
    fs::create_directories(dir());
}

} // namespace

// Six runs: each index kind with a character key and with a numeric key.
BENCHMARK(BM_BuildIndex)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomSeek)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipInOrder)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyChanges)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--records=", 10) == 0) gRecords = static_cast<uint32_t>(std::stoul(argv[i] + 10));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Final cleanup of the per-process folder.
    fs::remove_all(dir());
    return 0;
}
