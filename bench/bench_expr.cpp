// Query scans over 1,000,000 records against the raw sequential read of the
// same table, and a parsed tree against parsing the expression every time.
// Counters: items_per_second = records per second; x_raw = time of the run
// divided by the time of one raw sequential read in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/Expression.h"
#include "engine/Table.h"

using namespace tabulon::engine;

namespace {

constexpr uint32_t kRecords = 1000000;

// NAME C(20), PLZ C(5), BETRAG N(8,2): created empty by the engine, then the
// records are written straight into the file.
const std::string& benchTable() {
    // The path is cached in a static, so only the first call builds the file.
    static std::string path;
    if (!path.empty()) return path;
    auto dir = std::filesystem::temp_directory_path() / ("tabulon-bench-expr-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = (dir / "GROSS.DBF").string();
    uint32_t header = 0, recSize = 0;
    {
        auto t = Table::create(path, CreateLevel::DBase3,
                               {{"NAME", 'C', 20, 0}, {"PLZ", 'C', 5, 0}, {"BETRAG", 'N', 8, 2}});
        // The engine writes the header of the empty table. Its length and the record size give
        // where records start and how long each one is: 1 + 20 + 5 + 8 = 34 bytes.
        header = t->headerLength();
        recSize = t->recordSize();
        t->close();
    }
    static const char* names[] = {"Meier", "Mueller", "Schmidt", "Maier", "Schulz", "Becker", "Hoffmann",
                                  "Wagner", "Moser", "Klein", "Wolf", "Neumann", "Meyer"};
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(header);
    // Each record starts as blanks. The leading space is the dBase not-deleted flag, and unused
    // field bytes stay blank.
    std::string rec(recSize, ' ');
    std::string block;
    // Records are gathered in blocks of 4096 and written in one call each.
    block.reserve(size_t(recSize) * 4096);
    uint32_t seed = 12345;
    for (uint32_t r = 0; r < kRecords; ++r) {
        // A linear congruential generator with a fixed seed, so every run yields the same table
        // and the same hit counts.
        seed = seed * 1103515245u + 12345u;
        std::memset(rec.data(), ' ', recSize);
        // NAME goes at byte 1, PLZ as five zero-padded digits at byte 21, and BETRAG as %8.2f
        // (0.00 to 999.99) at byte 26.
        const char* n = names[(seed >> 8) % 13];
        std::memcpy(rec.data() + 1, n, std::strlen(n));
        char buf[16];
        std::snprintf(buf, sizeof buf, "%05u", (seed >> 4) % 100000);
        std::memcpy(rec.data() + 21, buf, 5);
        std::snprintf(buf, sizeof buf, "%8.2f", ((seed >> 3) % 100000) / 100.0);
        std::memcpy(rec.data() + 26, buf, 8);
        block += rec;
        if (block.size() >= size_t(recSize) * 4096) {
            f.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    // Writes the last partial block, then the 0x1A end-of-file byte.
    f.write(block.data(), static_cast<std::streamsize>(block.size()));
    f.put('\x1A');
    // The record count goes little-endian into header bytes 4–7: 1000000 = 0x000F4240 is written
    // as 40 42 0F 00.
    unsigned char cnt[4] = {static_cast<unsigned char>(kRecords), static_cast<unsigned char>(kRecords >> 8),
                            static_cast<unsigned char>(kRecords >> 16), static_cast<unsigned char>(kRecords >> 24)};
    f.seekp(4);
    f.write(reinterpret_cast<const char*>(cnt), 4);
    return path;
}

double rawReadSeconds(Table& t) {
    auto start = std::chrono::steady_clock::now();
    // Fast reading is switched on for the scan and restored afterwards. The first NAME byte of
    // each record is summed so the loop is not optimised away.
    bool fast = t.fastRead();
    t.setFastRead(true);
    uint64_t sum = 0;
    // loadRecord fails past the last record, which ends the loop.
    for (uint32_t r = 1; t.loadRecord(r); ++r) sum += static_cast<unsigned char>(t.rawRecord()[1]);
    t.setFastRead(fast);
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RawSequentialRead(benchmark::State& state) {
    auto t = Table::open(benchTable(), ShareMode::ReadOnly);
    for (auto _ : state) benchmark::DoNotOptimize(rawReadSeconds(*t));
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void runQuery(benchmark::State& state, const char* query) {
    auto t = Table::open(benchTable(), ShareMode::ReadOnly);
    // One raw scan, measured once before the loop, is the yardstick for x_raw.
    double raw = rawReadSeconds(*t);
    double total = 0;
    long hits = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Only setQuery is timed; the hit count is read outside the timing. For example, a 60 ms
        // query against a 20 ms raw scan gives x_raw = 3.
        t->setQuery(query);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        hits = t->queryRecordCount();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["x_raw"] = total / static_cast<double>(state.iterations()) / raw;
}

void BM_QueryLeftName(benchmark::State& state) { runQuery(state, "LEFT(NAME,1) = \"M\""); }
void BM_QueryUpperAndPlz(benchmark::State& state) {
    runQuery(state, "UPPER(NAME) = \"MEIER\" .AND. PLZ >= \"50000\"");
}

// Moving between two hits a million records apart with a query in force: the
// walk should jump over the records the bitmap rules out.
void BM_SkipBetweenSparseHits(benchmark::State& state) {
    auto t = Table::open(benchTable(), ShareMode::ReadOnly);
    double raw = rawReadSeconds(*t);
    // Hits only at the first and the last record.
    t->setQuery("RECNO() = 1 .OR. RECNO() = 1000000");
    double total = 0;
    for (auto _ : state) {
        // goTop is outside the timing. The timed skip goes from record 1 to the next hit, a
        // million records on.
        t->goTop();
        auto start = std::chrono::steady_clock::now();
        t->skip();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(t->recno());
    }
    state.counters["x_raw"] = total / static_cast<double>(state.iterations()) / raw;
}

const char* kEvalExpr = "UPPER(NAME) = \"MEIER\" .AND. PLZ >= \"50000\" .AND. BETRAG > 10";

void BM_EvalParsedTree(benchmark::State& state) {
    auto t = Table::open(benchTable(), ShareMode::ReadOnly);
    t->goTop();
    // Compiled once against the table. Each iteration only evaluates it on the first record.
    auto e = Expression::compile(kEvalExpr, t.get());
    for (auto _ : state) benchmark::DoNotOptimize(e->evalLogical());
}

void BM_EvalParsingEachTime(benchmark::State& state) {
    auto t = Table::open(benchTable(), ShareMode::ReadOnly);
    t->goTop();
    // Compiles and evaluates in every iteration, so the gap to BM_EvalParsedTree is the parse
    // cost.
    for (auto _ : state) benchmark::DoNotOptimize(Expression::compile(kEvalExpr, t.get())->evalLogical());
}

} // namespace

// The library chooses the iteration counts here.
BENCHMARK(BM_RawSequentialRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryLeftName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryUpperAndPlz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipBetweenSparseHits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalParsedTree);
BENCHMARK(BM_EvalParsingEachTime);
BENCHMARK_MAIN();
