// Rendering the sample list report (KUNDENlst.frf) of a 10,000- and a
// 100,000-record table to PDF, page by page. Besides the time, each size runs
// once in a child process whose peak resident memory is reported: it must
// not grow with the record count.
//   bench_report [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

#include "app/reports/ReportHost.h"
#include "engine/Table.h"
#include "report/EngineDataSet.h"
#include "report/Output.h"
#include "report/ReportFile.h"

using namespace tabulon;

namespace {

// One temporary directory for the whole process, made on first use; it holds the tables and PDFs
// and, as a QTemporaryDir, is removed when the static is destroyed at exit.
QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// A customer table of n records, made once per size.
std::string table(long n) {
    // Paths already built, keyed by record count, so each size's table is written once per process
    // however often the benchmark runs.
    static std::map<long, std::string> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    // One file per size, for example K10000.DBF, so the two tables do not overwrite each other.
    const std::string path = folder().filePath(QStringLiteral("K%1.DBF").arg(n)).toStdString();
    auto t = engine::Table::create(path, engine::CreateLevel::FoxPro,
                                   {{"KUNDENNR", 'N', 6, 0},
                                    {"NAME", 'C', 30, 0},
                                    {"VORNAME", 'C', 20, 0},
                                    {"ORT", 'C', 25, 0},
                                    {"KREDIT", 'N', 10, 2}});
    // Surnames are picked by i % 5; the split literal keeps the letters after a hex escape from
    // being read as part of it.
    const char* names[] = {"M\xFCller",
                           "Schr\xF6"
                           "der",
                           "Wolff", "Gro\xDF", "K\xF6hler"};
    for (long i = 1; i <= n; ++i) {
        t->appendBlank();
        t->putNumber(1, static_cast<double>(i));
        t->putString(2, names[i % 5]);
        t->putString(3, "Anna");
        t->putString(4, "K\xF6ln");
        // KREDIT cycles through 0, 500, ..., 3000 with i % 7.
        t->putNumber(5, static_cast<double>((i % 7) * 500));
        t->commit();
    }
    t->close();
    return made[n] = path;
}

int render(const std::string& tablePath, const QString& pdf) {
    const report::Report rep = report::readReportFile(TABULON_SOURCE_DIR "/examples/KUNDENlst.frf");
    auto t = engine::Table::open(tablePath, engine::ShareMode::ReadOnly);
    t->setFastRead(true);
    report::EngineDataSet data(*t);
    // The record-number callback captures t by reference, so env and the renderer holding it must
    // not outlive this function.
    report::Environment env = app::reports::MakeEnvironment({}, [&] { return t->recno(); }, {});
    env.dataSets["DATENBANK"] = &data;
    report::Renderer renderer(rep, env);
    report::PdfOutput out(pdf, QStringLiteral("Kundenliste"));
    // A failed render aborts the process rather than reporting a time for an incomplete PDF.
    if (!report::renderTo(renderer, out)) std::abort();
    return renderer.pageCount();
}

void ListToPdf(benchmark::State& state) {
    const std::string path = table(state.range(0));
    const QString pdf = folder().filePath(QStringLiteral("liste.pdf"));
    int pages = 0;
    for (auto _ : state)
        pages = render(path, pdf);
    state.counters["pages"] = pages;
    // An iteration-invariant rate is the record count times the iterations divided by the elapsed
    // time, which gives records per second.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    // Peak memory of a process that does nothing but this one run.
    fflush(nullptr);
    // The flush just before keeps buffered output from being written twice, once by each process.
    const pid_t child = fork();
    if (child == 0) {
        render(path, folder().filePath(QStringLiteral("child.pdf")));
        // _exit skips static destructors, so the child neither removes the shared temporary
        // directory nor flushes the parent's buffers.
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    // ru_maxrss is in kilobytes on Linux; dividing by 1024 gives MiB.
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(ListToPdf)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform is set before the application object is built, so no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
