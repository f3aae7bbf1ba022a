// Full-text index speed on a table of a million ~200-byte records, as ratios
// measured in the same run: the build against a plain SQLite FTS5 trigram
// table filled with the same record texts (and against just reading them), the
// file against the table's size, and the searches against a scan of every
// record's text.
// Times are wall clock and CPU time (the machine may be shared: the CPU
// figures are the steadier ones).
//   build/bin/bench_fulltext [--records=N] [--dir=FOLDER] [--draws] [--no-scan]
// With --dir the table is made once in FOLDER and kept for later runs; with
// --draws each search draw is listed on stderr (words, wall and CPU time, hits),
// to tell what the slowest ones have in common; --no-scan leaves out the scan
// of every record's text after each draw and the test of its hits (quick runs
// and profiles).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/Table.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"
#include "fulltext/TextFold.h"

using namespace tabulon::engine;
using namespace tabulon::fulltext;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

uint32_t gRecords = 1000000;
std::string gDir;     // kept between runs when given
bool gDraws = false;  // one line per search draw on stderr
bool gNoScan = false; // no comparison scan after each draw

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string dir() {
    static std::string d = [] {
        if (!gDir.empty()) {
            fs::create_directories(gDir);
            return gDir;
        }
        auto p = fs::temp_directory_path() / ("tabulon-bench-fts-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p.string();
    }();
    return d;
}

// German-looking words (Windows-1252), common and rare ones.
std::string word(std::mt19937& rng) {
    static const char* syllables[] = {"ber",
                                      "lin",
                                      "m\xfc",
                                      "ler",
                                      "stra",
                                      "\xdf"
                                      "e",
                                      "ka",
                                      "rl",
                                      "\xf6",
                                      "zen",
                                      "haus",
                                      "mann",
                                      "g\xe4rt",
                                      "ner",
                                      "sch",
                                      "wald",
                                      "dorf",
                                      "heim",
                                      "bach",
                                      "feld",
                                      "ko",
                                      "ch",
                                      "qu",
                                      "xa",
                                      "berg",
                                      "hof",
                                      "rich",
                                      "tz"};
    std::uniform_int_distribution<size_t> pick(0, std::size(syllables) - 1), count(2, 4);
    std::string w;
    for (size_t n = count(rng); n > 0; --n)
        w += syllables[pick(rng)];
    w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    return w;
}

std::string text(std::mt19937& rng, size_t width) {
    std::string s;
    while (s.size() < width)
        s += word(rng) + ' ';
    return s.substr(0, width);
}

const std::vector<FieldSpec> kFields = {
    {"KDNR", 'C', 8, 0}, {"NAME", 'C', 30, 0}, {"VORNAME", 'C', 20, 0},  {"STRASSE", 'C', 30, 0},
    {"PLZ", 'C', 5, 0},  {"ORT", 'C', 25, 0},  {"BEMERKUNG", 'C', 80, 0}};

struct Fixture {
    std::unique_ptr<Table> table;
    std::string indexPath;
    double buildSeconds = 0;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        const std::string path = dir() + "/KUNDEN.DBF";
        x.indexPath = indexPathFor(path);
        if (fs::exists(path)) {
            x.table = Table::open(path, ShareMode::Shared);
            if (x.table->recordCount() == gRecords) return x;
            x.table.reset();
        }
        std::mt19937 rng(815);
        auto t = Table::create(path, CreateLevel::FoxPro, kFields);
        for (uint32_t i = 1; i <= gRecords; ++i) {
            t->appendBlank();
            t->putString(1, std::to_string(10000000 + i));
            t->putString(2, text(rng, 30));
            t->putString(3, text(rng, 20));
            t->putString(4, text(rng, 26) + std::to_string(i % 200));
            t->putString(5, std::to_string(10000 + rng() % 90000));
            t->putString(6, text(rng, 25));
            t->putString(7, text(rng, 80));
            t->commit();
        }
        t->close();
        x.table = Table::open(path, ShareMode::Shared);
        x.indexPath = indexPathFor(path);
        return x;
    }();
    return f;
}

// Reads every record's index text: the least a build has to do.
double readSeconds(Table& t) {
    auto a = Clock::now();
    size_t bytes = 0;
    t.setFastRead(true);
    for (uint32_t r = 1; r <= t.recordCount(); ++r) {
        t.loadRecord(r);
        bytes += recordIndexText(t).size();
    }
    benchmark::DoNotOptimize(bytes);
    return seconds(a, Clock::now());
}

// The same record texts into a plain FTS5 table with the trigram tokenizer
// (its defaults: content kept, positions kept), in one transaction on a
// connection set up as our build sets up its own.
double plainFts5Seconds(Table& t, const std::string& path, double& megabytes, double& cpu) {
    fs::remove(path);
    sqlite3* db = nullptr;
    sqlite3_stmt* ins = nullptr;
    auto a = Clock::now();
    const double c = cpuNow();
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db,
                           "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                           "CREATE VIRTUAL TABLE plain USING fts5(text, tokenize='trigram'); BEGIN",
                           nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO plain(rowid, text) VALUES(?1, ?2)", -1, &ins,
                                 nullptr) == SQLITE_OK;
    t.setFastRead(true);
    for (uint32_t r = 1; ok && r <= t.recordCount(); ++r) {
        t.loadRecord(r);
        const std::string text = cp1252ToUtf8(recordIndexText(t));
        sqlite3_bind_int(ins, 1, static_cast<int>(r));
        sqlite3_bind_text(ins, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        ok = sqlite3_step(ins) == SQLITE_DONE;
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    double s = seconds(a, Clock::now());
    cpu = cpuNow() - c;
    megabytes = ok ? static_cast<double>(fs::file_size(path)) / 1e6 : -1;
    fs::remove(path);
    return ok ? s : -1;
}

void BM_BuildIndex(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        double read = readSeconds(*f.table);
        double plainMb = 0, plainCpu = 0;
        double plain = plainFts5Seconds(*f.table, dir() + "/PLAIN.db", plainMb, plainCpu);
        FullTextIndex index;
        auto a = Clock::now();
        const double c = cpuNow();
        int rc = buildIndex(*f.table, index, f.indexPath);
        double build = seconds(a, Clock::now());
        const double buildCpu = cpuNow() - c;
        if (rc != FullTextIndex::kOk) state.SkipWithError(index.lastError().c_str());
        state.counters["build_s"] = build;
        state.counters["read_s"] = read;
        state.counters["records_per_s"] = f.table->recordCount() / build;
        state.counters["build_vs_read"] = build / read;
        state.counters["plain_fts5_s"] = plain;
        state.counters["build_vs_plain"] = build / plain;
        state.counters["build_cpu_s"] = buildCpu;
        state.counters["plain_cpu_s"] = plainCpu;
        state.counters["cpu_build_vs_plain"] = buildCpu / plainCpu;
        const double indexMb = static_cast<double>(fs::file_size(f.indexPath)) / 1e6;
        const double tableMb = static_cast<double>(fs::file_size(f.table->path())) / 1e6;
        state.counters["index_mb"] = indexMb;
        state.counters["table_mb"] = tableMb;
        state.counters["plain_mb"] = plainMb;
        state.counters["index_vs_table"] = indexMb / tableMb;
    }
}

// Two words drawn from records' texts, cut to at most maxLength characters.
std::string drawWords(Table& t, std::mt19937& rng, size_t minLength, size_t maxLength) {
    std::uniform_int_distribution<uint32_t> anyRecord(1, t.recordCount());
    std::string words;
    for (int n = 0; n < 2;) {
        t.loadRecord(anyRecord(rng));
        std::string s = recordIndexText(t);
        size_t at = std::uniform_int_distribution<size_t>(1, s.size() - 1)(rng);
        size_t end = s.find(' ', at);
        std::string w = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (w.size() < minLength) continue;
        words += w.substr(0, maxLength) + ' ';
        ++n;
    }
    return words;
}

// Time to all hits of a two-word search (setWords tests its candidates against
// the table, so candidates_ms is the search), against a scan of every record's
// text (what the search would cost without the index).
void BM_TwoWordSearch(benchmark::State& state) {
    Fixture& f = fixture();
    FullTextIndex index;
    if (index.open(f.indexPath) != FullTextIndex::kOk &&
        buildIndex(*f.table, index, f.indexPath) != FullTextIndex::kOk) {
        state.SkipWithError("no index");
        return;
    }
    attachTable(index, *f.table);
    double worst = 0;
    std::mt19937 rng(4711);
    const size_t minLength = static_cast<size_t>(state.range(0));
    const size_t maxLength = static_cast<size_t>(state.range(1));
    double searchTotal = 0, scanTotal = 0, verifyTotal = 0, searchCpu = 0, worstCpu = 0;
    size_t candidates = 0, hits = 0, runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string words = drawWords(*f.table, rng, minLength, maxLength);
        state.ResumeTiming();
        auto a = Clock::now();
        const double c0 = cpuNow();
        index.setWords(words);
        std::vector<int> found;
        for (int r = index.nextRec(); r >= 1; r = index.nextRec())
            found.push_back(r);
        auto b = Clock::now();
        const double c1 = cpuNow() - c0;
        searchCpu += c1;
        worstCpu = std::max(worstCpu, c1);
        for (int r : found) {
            if (gNoScan) break;
            f.table->loadRecord(static_cast<uint32_t>(r));
            hits += FullTextIndex::verify(recordIndexText(*f.table), words);
        }
        auto c = Clock::now();
        state.PauseTiming();
        size_t scanHits = 0;
        auto s = Clock::now();
        for (uint32_t r = 1; !gNoScan && r <= f.table->recordCount(); ++r) {
            f.table->loadRecord(r);
            scanHits += FullTextIndex::verify(recordIndexText(*f.table), words);
        }
        scanTotal += seconds(s, Clock::now());
        benchmark::DoNotOptimize(scanHits);
        state.ResumeTiming();
        searchTotal += seconds(a, b);
        worst = std::max(worst, seconds(a, b));
        if (gDraws) {
            std::string shown;
            for (char ch : cp1252ToUtf8(words))
                shown += ch == ' ' ? '|' : ch;
            std::fprintf(stderr, "draw %-20s %8.1f ms %8.1f cpu_ms %8zu hits\n", shown.c_str(),
                         seconds(a, b) * 1000, c1 * 1000, found.size());
        }
        verifyTotal += seconds(b, c);
        candidates += found.size();
        ++runs;
    }
    state.counters["candidates_ms"] = searchTotal / runs * 1000;
    state.counters["worst_ms"] = worst * 1000;
    state.counters["cpu_ms"] = searchCpu / runs * 1000;
    state.counters["worst_cpu_ms"] = worstCpu * 1000;
    state.counters["verified_ms"] = (searchTotal + verifyTotal) / runs * 1000;
    state.counters["scan_ms"] = scanTotal / runs * 1000;
    state.counters["scan_vs_search"] = scanTotal / (searchTotal + verifyTotal);
    state.counters["candidates"] = static_cast<double>(candidates) / runs;
    state.counters["hits"] = static_cast<double>(hits) / runs;
}

// One replace as after a post, against one bare write + fsync of the same
// file system (the least a durable change costs).
void BM_Replace(benchmark::State& state) {
    Fixture& f = fixture();
    FullTextIndex index;
    if (index.open(f.indexPath) != FullTextIndex::kOk &&
        buildIndex(*f.table, index, f.indexPath) != FullTextIndex::kOk) {
        state.SkipWithError("no index");
        return;
    }
    const std::string probe = dir() + "/fsync.bin";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> anyRecord(1, static_cast<int>(f.table->recordCount()));
    double replaceTotal = 0, syncTotal = 0;
    size_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int r = anyRecord(rng);
        f.table->loadRecord(static_cast<uint32_t>(r));
        std::string t = recordIndexText(*f.table);
        t.replace(40, 20, text(rng, 20));
        state.ResumeTiming();
        auto a = Clock::now();
        if (index.replace(r, t) != FullTextIndex::kOk)
            state.SkipWithError(index.lastError().c_str());
        auto b = Clock::now();
        state.PauseTiming();
        auto s = Clock::now();
        if (::pwrite(fd, t.data(), t.size(), 0) < 0 || ::fsync(fd) != 0)
            state.SkipWithError("fsync failed");
        syncTotal += seconds(s, Clock::now());
        state.ResumeTiming();
        replaceTotal += seconds(a, b);
        ++runs;
    }
    ::close(fd);
    state.counters["replace_ms"] = replaceTotal / runs * 1000;
    state.counters["fsync_ms"] = syncTotal / runs * 1000;
    state.counters["replace_vs_fsync"] = replaceTotal / syncTotal;
}

} // namespace

BENCHMARK(BM_BuildIndex)->Unit(benchmark::kSecond)->Iterations(1);
// Words of 5 to 7 and of 3 to 7 characters come from the trigram index; words of
// 1 or 2 characters from one scan of the table file.
BENCHMARK(BM_TwoWordSearch)
    ->Args({5, 7})
    ->Args({3, 7})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_Replace)->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--records=", 10) == 0)
            gRecords = std::stoul(argv[i] + 10);
        else if (std::strncmp(argv[i], "--dir=", 6) == 0)
            gDir = argv[i] + 6;
        else if (std::strcmp(argv[i], "--draws") == 0)
            gDraws = true;
        else if (std::strcmp(argv[i], "--no-scan") == 0)
            gNoScan = true;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gDir.empty()) fs::remove_all(dir());
    return 0;
}
