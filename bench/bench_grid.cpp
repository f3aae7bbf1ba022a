// The grid on a table of 1,000,000 records: opening it and jumping to the last
// row, against opening the table and jumping without a grid. Reported as a
// ratio of the two, with the rows the grid read and the process memory.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "controls/ZebGrid.h"
#include "db/DataSource.h"
#include "db/Dataset.h"
#include "engine/Table.h"

using namespace tabulon;

namespace {

constexpr int kRecords = 1000000;

// Builds the million-record table once per process and returns its path. The empty path marks "not
// built yet", and the static QTemporaryDir keeps the folder for the life of the process.
const QString& bigTable() {
    static QTemporaryDir dir;
    static QString path;
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("MILLION.DBF"));
        // The engine takes a std::string path, so the QString is encoded to the local 8-bit file
        // name first.
        auto t = engine::Table::create(QFile::encodeName(path).toStdString(), engine::CreateLevel::FoxPro,
                                       {{"NR", 'N', 8, 0},
                                        {"NAME", 'C', 20, 0},
                                        {"ORT", 'C', 20, 0},
                                        {"DATUM", 'D', 8, 0},
                                        {"AKTIV", 'L', 1, 0}});
        // Each record is appended blank, filled and committed before the next one. DATUM (field 4)
        // is never put, so it keeps its blank value.
        for (int i = 1; i <= kRecords; ++i) {
            t->appendBlank();
            t->putNumber(1, i);
            t->putString(2, "Name " + std::to_string(i));
            t->putString(3, "Ort");
            // Even record numbers are true and odd ones false.
            t->putLogical(5, i % 2 == 0);
            t->commit();
        }
        t->close();
    }
    return path;
}

// Reads the resident set size from the Linux /proc/self/status file, whose VmRSS line is in kB.
// For example, "VmRSS:  204800 kB" gives 200 MB. It returns 0 if the file will not open or has no
// such line.
double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The baseline: the same open and jump to the last record as the grid run, but with no grid. The
// result is in milliseconds and includes the close.
double openAndLast(const QString& path) {
    QElapsedTimer clock;
    clock.start();
    db::Dataset dataset;
    dataset.setTableName(path);
    dataset.open();
    dataset.last();
    benchmark::DoNotOptimize(dataset.recNo());
    dataset.close();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Per iteration: the table alone (baseline), then the same with the grid shown;
// the iteration time is the grid's.
void BM_GridOpenAndLast(benchmark::State& state) {
    const QString path = bigTable();
    long rows = 0;
    double gridMs = 0, baseMs = 0;
    // Each iteration times the baseline first and then the grid run. Only the grid run's time goes
    // to SetIterationTime, because the benchmark uses manual time.
    for (auto _ : state) {
        baseMs += openAndLast(path);
        QElapsedTimer clock;
        clock.start();
        db::Dataset dataset;
        db::DataSource source;
        dataset.setTableName(path);
        dataset.open();
        source.setDataSet(&dataset);
        controls::TZebGrid grid;
        grid.resize(600, 400);
        grid.setDataSource(&source);
        grid.show();
        // Lets the show and layout events run, so the grid is on screen before the jump.
        QApplication::processEvents();
        dataset.last();
        // The repaint is synchronous, so the rows painted at the last position are read inside the
        // timed span.
        grid.viewport()->repaint();
        QApplication::processEvents();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        gridMs += ms;
        state.SetIterationTime(ms / 1000.0);
        // The count comes from the last iteration only.
        rows = grid.tableModel()->rowsRead();
        // Rows are zero-based, so the last of kRecords records is row kRecords - 1.
        if (grid.currentIndex().row() != kRecords - 1) state.SkipWithError("grid did not follow");
        // The grid is detached from its source before the dataset closes.
        grid.setDataSource(nullptr);
        dataset.close();
    }
    const double n = double(state.iterations());
    state.counters["grid_ms"] = gridMs / n;
    state.counters["table_only_ms"] = baseMs / n;
    // Avoids a division by zero when the baseline measured nothing.
    state.counters["ratio"] = baseMs > 0 ? gridMs / baseMs : 0;
    state.counters["rows_read"] = double(rows);
    // Measured once, after all iterations, so it includes the memory they left behind.
    state.counters["rss_MB"] = residentMegabytes();
}

} // namespace

BENCHMARK(BM_GridOpenAndLast)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    // Set before the QApplication is created, so widgets can be shown without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bigTable(); // made once, outside the measurements
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
