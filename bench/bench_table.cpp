// Table speed on a million records, as ratios against the raw file work the
// engine cannot avoid: reading the bytes, writing the bytes.
//   build/bin/bench_table [--records=N]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Table.h"

using namespace tabulon::engine;
namespace fs = std::filesystem;
// CPU time of the process (user + system): the figures stay comparable when other
// work shares the machine.
struct Clock {
    using time_point = double;
    // Seconds of CPU time used by all threads of the process, so time spent waiting for the disk
    // counts in neither the engine nor the raw figures; 3 s and 250,000,000 ns give 3.25.
    static double now() {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
};

namespace {

// Records per table for every builder and raw baseline; main replaces it from --records= before
// any benchmark runs.
uint32_t gRecords = 1000000;

std::string dir() {
    // Made once, on the first call; the process id in the name keeps concurrent runs apart, and
    // main removes the directory at the end.
    static std::string d = [] {
        auto p = fs::temp_directory_path() / ("tabulon-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p.string();
    }();
    return d;
}

// Field numbers 1 to 6 in the put and get calls below follow this order.
const std::vector<FieldSpec> kFields = {{"KUNDENNR", 'N', 8, 0}, {"NAME", 'C', 30, 0}, {"ORT", 'C', 25, 0},
                                        {"GEBDAT", 'D', 8, 0},   {"UMSATZ", 'N', 12, 2}, {"AKTIV", 'L', 1, 0}};

// The high-water mark, in kilobytes on Linux; it never falls, so the difference of two readings
// shows only how far the peak rose in between.
long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double seconds(double a, double b) { return b - a; }

// Appends gRecords records through the typed API.
std::string buildTable(const std::string& name) {
    std::string path = dir() + "/" + name;
    auto t = Table::create(path, CreateLevel::FoxPro, kFields);
    // Values are derived from i: record 4 gets name suffix 4, UMSATZ 1.00 and AKTIV false, and
    // every third record is active.
    for (uint32_t i = 1; i <= gRecords; ++i) {
        t->appendBlank();
        t->putNumber(1, i);
        t->putString(2, "Müller " + std::to_string(i % 1000));
        t->putString(3, "Köln");
        t->putDate(4, 2450000 + static_cast<int32_t>(i % 10000));
        t->putNumber(5, i * 0.25);
        t->putLogical(6, i % 3 == 0);
        t->commit();
    }
    t->close();
    return path;
}

// Writes the same number of record-sized byte blocks with plain stdio.
double rawWriteSeconds(size_t recordSize) {
    std::string path = dir() + "/raw.bin";
    std::string rec(recordSize, 'x');
    auto a = Clock::now();
    FILE* f = std::fopen(path.c_str(), "wb");
    // gRecords writes of one record's size each; opening and closing the file fall inside the
    // timed span.
    for (uint32_t i = 0; i < gRecords; ++i) std::fwrite(rec.data(), 1, rec.size(), f);
    std::fclose(f);
    auto b = Clock::now();
    fs::remove(path);
    return seconds(a, b);
}

double rawReadSeconds(const std::string& path) {
    // The file is read in 64 KiB chunks; adding the last byte of each chunk and passing the sum to
    // DoNotOptimize keeps the reads from being optimized away.
    std::vector<char> buf(1 << 16);
    auto a = Clock::now();
    FILE* f = std::fopen(path.c_str(), "rb");
    size_t sum = 0, n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) sum += static_cast<unsigned char>(buf[n - 1]);
    std::fclose(f);
    benchmark::DoNotOptimize(sum);
    return seconds(a, Clock::now());
}

void BM_AppendMillion(benchmark::State& state) {
    for (auto _ : state) {
        auto a = Clock::now();
        std::string path = buildTable("append.dbf");
        double engine = seconds(a, Clock::now());
        // The raw baseline writes as many blocks as there are records, each as long as the record
        // size of the table just built; a ratio of 2.0 means the engine took twice the raw time.
        double raw = rawWriteSeconds(Table::open(path, ShareMode::ReadOnly)->recordSize());
        state.counters["engine_s"] = engine;
        state.counters["raw_write_s"] = raw;
        state.counters["time_vs_raw"] = engine / raw;
        fs::remove(path);
    }
}

// Mode 0: every field's bytes (what a grid or an export touches first);
// mode 1: one numeric field converted; mode 2: every field converted to its type.
void BM_OpenAndSequentialRead(benchmark::State& state) {
    // Built once before the loop, so the build falls outside both the benchmark's timing and the
    // counters.
    std::string path = buildTable("read.dbf");
    int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double raw = rawReadSeconds(path);
        long rssBefore = peakRssKb();
        auto a = Clock::now();
        auto t = Table::open(path, ShareMode::Shared);
        double open = seconds(a, Clock::now());
        t->setFastRead(true);
        double sum = 0;
        size_t bytes = 0;
        int n = t->fieldCount();
        for (t->goTop(); !t->eof(); t->skip(1)) {
            if (mode == 0) {
                // Mode 0 converts no values; it only adds the last byte of each field so that
                // every field's bytes are touched.
                for (int i = 1; i <= n; ++i) bytes += t->fieldRaw(i).back();
            } else if (mode == 1) {
                sum += t->getNumber(5).value_or(0);
            } else {
                // value_or turns an empty number or logical into 0 or false instead of skipping
                // it.
                sum += t->getNumber(1).value_or(0) + t->getNumber(5).value_or(0) + t->getDate(4);
                bytes += t->getString(2).size() + t->getString(3).size() + t->getLogical(6).value_or(false);
            }
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
        double engine = seconds(a, Clock::now());
        state.counters["open_ms"] = open * 1000;
        state.counters["read_s"] = engine;
        state.counters["raw_read_s"] = raw;
        // Raw time over engine time, so 0.5 means the engine needs twice the raw read time.
        state.counters["speed_vs_raw"] = raw / engine;
        // Growth of the peak resident size during open + read (the same for any size).
        state.counters["peak_rss_growth_kb"] = static_cast<double>(peakRssKb() - rssBefore);
    }
    fs::remove(path);
}

void BM_PackTenPercent(benchmark::State& state) {
    for (auto _ : state) {
        // Building and deleting stay outside the benchmark's own timing; the reported counters
        // come from Clock in any case.
        state.PauseTiming();
        std::string path = buildTable("pack.dbf");
        {
            auto t = Table::open(path, ShareMode::Exclusive);
            // Deletes records 1, 11, 21, and so on, one in ten, so a million records keep 900,000.
            for (uint32_t r = 1; r <= gRecords; r += 10) {
                t->go(r);
                t->deleteRecord();
                t->commit();
            }
        }
        // The inner scope ends the exclusive handle before the table is opened again. The baseline
        // is one raw read of the whole file plus a raw write of gRecords records, the deleted ones
        // included.
        double raw = rawReadSeconds(path) + rawWriteSeconds(Table::open(path, ShareMode::ReadOnly)->recordSize());
        state.ResumeTiming();
        auto a = Clock::now();
        auto t = Table::open(path, ShareMode::Exclusive);
        t->pack();
        double engine = seconds(a, Clock::now());
        state.counters["pack_s"] = engine;
        state.counters["time_vs_raw_copy"] = engine / raw;
        state.counters["kept"] = t->recordCount();
        t->close();
        fs::remove(path);
    }
}

} // namespace

BENCHMARK(BM_AppendMillion)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndSequentialRead)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackTenPercent)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // --records= is read before benchmark::Initialize sees the arguments; the count starts after
    // the 10-character prefix.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--records=", 10) == 0) gRecords = static_cast<uint32_t>(std::stoul(argv[i] + 10));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Removes the per-process directory together with anything a benchmark left in it.
    fs::remove_all(dir());
    return 0;
}
