// Opening a table of a million records the way the program does: the table
// shared, its production CDX with the active order, and its full-text index
// checked as current; then closing and opening it again.
//   build/bin/bench_open [--records=N]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/Table.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"

using namespace tabulon;
using engine::Table;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

uint32_t gRecords = 1000000;

std::string buildTable() {
    auto dir = fs::temp_directory_path() / ("tabulon-bench-open-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "KUNDEN.DBF").string();
    auto t = Table::create(path, engine::CreateLevel::FoxPro,
                           {{"KUNDENNR", 'N', 8, 0}, {"NAME", 'C', 24, 0}, {"ORT", 'C', 20, 0}});
    static const char* kOrte[] = {"Köln", "Berlin", "München", "Hamburg", "Leipzig", "Würzburg"};
    for (uint32_t i = 1; i <= gRecords; ++i) {
        t->appendBlank();
        t->putNumber(1, i);
        t->putString(2, "Kunde " + std::to_string((i * 7919u) % gRecords));
        t->putString(3, kOrte[i % 6]);
        t->commit();
    }
    t->createTag("", "NAME", "UPPER(NAME)", {});
    fulltext::FullTextIndex fts;
    fulltext::buildIndex(*t, fts, fulltext::indexPathFor(path));
    fts.close();
    t->close();
    return path;
}

double openOnce(const std::string& path, uint32_t& recno) {
    auto a = Clock::now();
    // A 0x03 table is kind 2 (CDX) for the program, which says so when it opens it.
    auto t = Table::open(path, engine::ShareMode::Shared, engine::TableType::Fox);
    t->setOrder("NAME");
    t->goTop();
    fulltext::FullTextIndex fts;
    auto outcome = fulltext::openTableIndex(*t, fts, true);
    if (outcome != fulltext::OpenOutcome::Opened) throw std::runtime_error("full-text index was rebuilt");
    recno = t->recno();
    fts.close();
    t->close();
    return std::chrono::duration<double>(Clock::now() - a).count();
}

void BM_OpenCloseReopen(benchmark::State& state) {
    std::string path = buildTable();
    for (auto _ : state) {
        uint32_t r1 = 0, r2 = 0;
        double first = openOnce(path, r1);
        double second = openOnce(path, r2);
        benchmark::DoNotOptimize(r1 + r2);
        state.counters["open_close_s"] = first;
        state.counters["reopen_close_s"] = second;
        state.counters["both_s"] = first + second;
    }
    fs::remove_all(fs::path(path).parent_path());
}

} // namespace

BENCHMARK(BM_OpenCloseReopen)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--records=", 10) == 0) gRecords = static_cast<uint32_t>(std::stoul(argv[i] + 10));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
