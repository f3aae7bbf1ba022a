// The preview over a finished run: pages from the store, navigation, zoom,
// find, and saving or exporting what it shows.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/reports/ReportHost.h"
#include "engine/Table.h"
#include "report/EngineDataSet.h"
#include "report/Preview.h"
#include "report/ReportFile.h"

using namespace tabulon;
using namespace tabulon::report;

// Renders the sample list report into a page store, then hands the store to the dialog and checks
// navigation, find, zoom and both outputs.
TEST(ReportPreview, PagesFindZoomAndSaving) {
    QTemporaryDir dir;
    for (const char* f : {"KUNDEN.DBF", "KUNDEN.FPT"})
        QFile::copy(QStringLiteral(TABULON_SOURCE_DIR "/examples/") + f, dir.filePath(f));
    auto t =
        engine::Table::open(dir.filePath("KUNDEN.DBF").toStdString(), engine::ShareMode::ReadOnly);
    EngineDataSet data(*t);
    // The record-number callback reads t on every call, so it reports wherever the table stands at
    // that moment.
    Environment env = app::reports::MakeEnvironment({}, [&] { return t->recno(); }, {});
    env.dataSets["DATENBANK"] = &data;
    const Report rep = readReportFile(TABULON_SOURCE_DIR "/examples/KUNDENlst.frf");
    Renderer renderer(rep, env);
    auto store = renderWithProgress(renderer, nullptr);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->count(), 5);
    // A page read back from the store is the page that was laid out.
    EXPECT_EQ(store->page(5).number, 5);
    // A page past the count comes back empty instead of failing.
    EXPECT_TRUE(store->page(6).items.empty());

    PreviewDialog d(std::move(store), "KUNDENlst.frf");
    d.resize(800, 900);
    d.show();
    EXPECT_EQ(d.currentPage(), 1);
    // A request beyond the last page lands on page 5, the last one.
    d.showPage(9);
    EXPECT_EQ(d.currentPage(), 5);
    d.showPage(3);
    // find returns the page of the hit and shows that page; it returns 0 when nothing matches.
    EXPECT_EQ(d.find("Anzahl Kunden"), 5);
    EXPECT_EQ(d.currentPage(), 5);
    EXPECT_EQ(d.find("gibt es nicht"), 0);
    // The mode is a percentage: 200 gives a factor of 2.0.
    d.setZoomMode("200");
    EXPECT_DOUBLE_EQ(d.zoom(), 2.0);
    const QImage shown = d.view()->grab().toImage();
    // Samples every third pixel in both directions and counts those with a gray value below 80.
    int dark = 0;
    for (int y = 0; y < shown.height(); y += 3)
        for (int x = 0; x < shown.width(); x += 3)
            dark += qGray(shown.pixel(x, y)) < 80;
    EXPECT_GT(dark, 50); // text is drawn on the sheet

    ASSERT_TRUE(d.exportTo(dir.filePath("l.csv")));
    QFile csv(dir.filePath("l.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(csv.readAll())
                    .contains(QStringLiteral("200;Müller;Jürgen;Freiburg im Breisgau")));
    ASSERT_TRUE(d.saveAsPdf(dir.filePath("l.pdf")));
    // Without pdftotext the test ends here, after the PDF has been written.
    if (QStandardPaths::findExecutable("pdftotext").isEmpty()) return;
    QProcess p;
    p.start("pdftotext", {dir.filePath("l.pdf"), "-"});
    p.waitForFinished(60000);
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains("Anzahl Kunden: 197"));
    EXPECT_TRUE(text.contains("Seite 5 von 5"));
}
