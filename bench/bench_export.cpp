// Typed exports of the table BIG (bench/WORKLOADS.md, 1,000,000 records): the
// SQL script, CSV, the two text forms and the SQL inserts against pgdbf (when
// installed) on the same file in the same run, the XLSX workbook with the peak memory it adds, and
// the transfer into SQLite (and PostgreSQL when TABULON_BENCH_PG_URI names a database).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>

#include <unistd.h>

#include "engine/Table.h"
#include "engine/export/DisplayExport.h"
#include "engine/export/TypedExport.h"
#include "workload_table.h"
#ifdef TABULON_BENCH_TRANSFER
#include "app/exchange/transfer/UriTransfer.h"
#endif

namespace fs = std::filesystem;
using namespace tabulon::engine;

namespace {

constexpr uint32_t kRecords = 1000000;

const fs::path& folder() {
    // The table is built once, on first use, by the first benchmark that calls big(). It is a
    // dBase III table of kRecords records in a temp folder named per process, so parallel runs
    // never share files. Each record is appended, filled and committed one at a time.
    static const fs::path dir = [] {
        fs::path d =
            fs::temp_directory_path() / ("tabulon-bench-export-" + std::to_string(getpid()));
        fs::create_directories(d);
        auto t = Table::create((d / "BIG.DBF").string(), CreateLevel::DBase3,
                               tabulon::bench::bigFields(), 0x03);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            t->appendBlank();
            tabulon::bench::putBigRecord(*t, r);
            t->commit();
        }
        // The table is closed so the later read-only opens see the complete file.
        t->close();
        return d;
    }();
    return dir;
}

// CPU seconds of this process, or of the child processes (pgdbf runs as one):
// on a loaded machine they compare better than wall-clock times.
double cpuSeconds(int who) {
    rusage u{};
    // Adds user and system time, summing seconds and microseconds separately before joining them.
    // RUSAGE_CHILDREN counts only children that have been waited for, which std::system does
    // before it returns.
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // ru_maxrss is the process's high-water mark, which Linux reports in kilobytes. It never goes
    // down.
    return u.ru_maxrss;
}

std::string big() {
    return (folder() / "BIG.DBF").string();
}

void BM_SqlScript(benchmark::State& state) {
    auto t = Table::open(big(), ShareMode::ReadOnly);
    // The start is taken after opening, so only the export loop counts. With one iteration, cpu_s
    // is the CPU time of a single export.
    const double cpu = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state)
        exportSqlScript(*t, (folder() / "big.sql").string(), {"BIG"});
    state.counters["cpu_s"] = cpuSeconds(RUSAGE_SELF) - cpu;
    // This is a rate counter: kRecords divided by the run's time gives records per second.
    state.counters["rows/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsRate);
}

void BM_Csv(benchmark::State& state) {
    auto t = Table::open(big(), ShareMode::ReadOnly);
    const double cpu = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state)
        exportCsv(*t, (folder() / "big.csv").string(), {});
    state.counters["cpu_s"] = cpuSeconds(RUSAGE_SELF) - cpu;
    state.counters["rows/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsRate);
}

// The comma- and blank-separated text forms and the SQL inserts of shown
// values, the program's own forms, on the same table.
void text(benchmark::State& state, TextFileType type, const char* name) {
    auto t = Table::open(big(), ShareMode::ReadOnly);
    const double cpu = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state)
        t->copyToText((folder() / name).string(), type);
    state.counters["cpu_s"] = cpuSeconds(RUSAGE_SELF) - cpu;
    state.counters["rows/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsRate);
}
void BM_TextComma(benchmark::State& state) {
    text(state, TextFileType::Comma, "comma.txt");
}
void BM_TextBlank(benchmark::State& state) {
    text(state, TextFileType::Blank, "blank.txt");
}

void BM_SqlInserts(benchmark::State& state) {
    auto t = Table::open(big(), ShareMode::ReadOnly);
    const double cpu = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state)
        exportSqlInserts(*t, (folder() / "inserts.sql").string(), "BIG");
    state.counters["cpu_s"] = cpuSeconds(RUSAGE_SELF) - cpu;
    state.counters["rows/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsRate);
}

// pgdbf writes a PostgreSQL script (COPY) of the same table: the baseline.
void BM_Pgdbf(benchmark::State& state) {
    const std::string cmd =
        "pgdbf -s cp1252 '" + big() + "' > '" + (folder() / "pgdbf.sql").string() + "'";
    // The benchmark is skipped rather than failed when pgdbf is not on the PATH, so the other
    // benchmarks still run.
    if (std::system("command -v pgdbf >/dev/null 2>&1") != 0) {
        state.SkipWithError("pgdbf is not installed");
        return;
    }
    // pgdbf runs as a child process, so its CPU time appears only in the children's usage.
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("pgdbf failed");
    state.counters["cpu_s"] = cpuSeconds(RUSAGE_CHILDREN) - cpu;
    state.counters["rows/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsRate);
}

void BM_Xlsx(benchmark::State& state) {
    auto t = Table::open(big(), ShareMode::ReadOnly);
    // This is read after big() and the open, so the peak from building the table is already in
    // before. added_peak_MB is how far the export raised the high-water mark. For example, 300 MB
    // before and 450 MB after give 150, and an export peaking below 300 MB shows 0.
    const long before = peakKb();
    const double cpu = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state)
        exportXlsx(*t, (folder() / "big.xlsx").string(), {});
    state.counters["cpu_s"] = cpuSeconds(RUSAGE_SELF) - cpu;
    state.counters["peak_MB"] = double(peakKb()) / 1024.0;
    state.counters["added_peak_MB"] = double(peakKb() - before) / 1024.0;
    state.counters["rows/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsRate);
}

#ifdef TABULON_BENCH_TRANSFER
void transfer(benchmark::State& state, const std::string& uri) {
    auto t = Table::open(big(), ShareMode::ReadOnly);
    const double cpu = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        // Writes into the table "big" in mode "replace". A failed transfer marks the benchmark as
        // errored with the transfer's message.
        const auto r = tabulon::app::transferToUri(*t, uri, "big", "replace", false, {});
        if (!r.ok) state.SkipWithError(r.message.c_str());
    }
    state.counters["cpu_s"] = cpuSeconds(RUSAGE_SELF) - cpu;
    state.counters["rows/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsRate);
}
void BM_TransferSqlite(benchmark::State& state) {
    // The old database file is removed first, so each run starts from an empty file.
    fs::remove(folder() / "big.db");
    transfer(state, "sqlite:" + (folder() / "big.db").string());
}
void BM_TransferPostgres(benchmark::State& state) {
    const char* uri = std::getenv("TABULON_BENCH_PG_URI");
    // Without a database named in the environment, only the PostgreSQL case is skipped.
    if (!uri) {
        state.SkipWithError("TABULON_BENCH_PG_URI is not set");
        return;
    }
    transfer(state, uri);
}
BENCHMARK(BM_TransferSqlite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferPostgres)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

// Each of these runs once. Every run exports all million records and is timed by wall clock in
// milliseconds.
BENCHMARK(BM_Pgdbf)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlScript)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Csv)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextComma)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextBlank)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlInserts)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xlsx)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Cleanup {
    // A static object whose destructor runs at exit and removes the temp folder. The path is
    // rebuilt rather than calling folder(), which would create the table if no benchmark had done
    // so. Errors go into ec and are ignored.
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(
            fs::temp_directory_path() / ("tabulon-bench-export-" + std::to_string(getpid())), ec);
    }
} cleanup;

} // namespace

BENCHMARK_MAIN();
