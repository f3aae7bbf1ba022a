// The query designer's "Ok" with listing and search and replace, as the program
// runs them, on the table BIG of WORKLOADS.md (FoxPro, CDX tags NAME and ORT,
// full-text index open). Each is reported against an engine pass over the
// same records in the same run.
//
//   bench_search [N]            runs on a new table of N records (default 1,000,000)
//   bench_search --make PATH N  only writes the table (for trying the program)
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/data/Data.h"
#include "app/data/DataHost.h"
#include "app/main/Messages.h"
#include "app/search/QueryDesigner.h"
#include "app/search/Replace.h"
#include "controls/xEdit.h"
#include "engine/Table.h"
#include "workload_table.h"

using namespace tabulon;

namespace {

const char* const kNote[] = {"Rechnung offen",
                             "Lieferung p\xFCnktlich",
                             "Neukunde aus der Messe",
                             "bestellt gro\xDF"
                             "e Mengen",
                             "Mahnung verschickt",
                             ""};

// BIG with a memo field NOTIZ, FoxPro level, production tags NAME and ORT.
void makeTable(const std::string& path, uint32_t n) {
    auto fields = bench::bigFields();
    fields.push_back({"NOTIZ", 'M', 10, 0});
    auto t = engine::Table::create(path, engine::CreateLevel::FoxPro, fields);
    for (uint32_t r = 1; r <= n; ++r) {
        t->appendBlank();
        bench::putBigRecord(*t, r);
        const char* note = kNote[bench::workloadHash(r, 6) % 6];
        if (*note) t->putMemo(6, note);
        t->commit();
    }
    t->createTag("", "NAME", "UPPER(NAME)", {});
    t->createTag("", "ORT", "ORT", {});
    t->close();
}

struct Host : app::TDataHost {
    QString panels[3];
    void SetStatus(int p, const QString& t) override { panels[p] = t; }
    QString Status(int p) const override { return panels[p]; }
    void SetTitles(const QString&, const QString&) override {}
    void SetMenuState(int, bool) override {}
    void SetPictureCommands(bool) override {}
    void SetAutoFormEnabled(bool) override {}
    void ClearForm() override {}
    void LoadForm(const QString&) override {}
    void BuildAutoForm() override {}
    void ShowBasMaske(int) override {}
    void RecentRemove(const QString&) override {}
    void RecentAdd(const QString&) override {}
    void StartIdleTimer() override {}
    app::WindowPlacement Placement() const override { return {}; }
    void SetPlacement(const app::WindowPlacement&) override {}
    void ProcessEvents() override {}
};

// Peak resident memory since the last reset, in MiB.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peakMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
double rssMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--make") {
        makeTable(argv[2], uint32_t(std::stoul(argv[3])));
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const uint32_t n = argc > 1 ? uint32_t(std::stoul(argv[1])) : 1000000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("BIG.DBF"));
    std::printf("table BIG, %u records, FoxPro with CDX tags NAME and ORT and a memo field\n", n);
    makeTable(QFile::encodeName(path).toStdString(), n);
    app::SetListingFilePath(dir.filePath(QStringLiteral("EIGENRP.TXT")));
    app::SetProtocolFilePath(dir.filePath(QStringLiteral("PROTOKOL.TXT")));
    app::SetMessageHook([](const app::MessageRequest&) { return app::MsgAnswer::Ok; });

    Host host;
    app::TData data(&host);
    data.OpenTable(path); // builds the full-text index (not timed)
    QWidget main;
    const char* query = "ORT = \"Bonn\" .OR. BETRAG > 19000";
    QElapsedTimer timer;

    // Engine baseline: the same condition as the engine's query (one scan).
    timer.start();
    data.Table1.table()->setQuery(query);
    const long engineHits = data.Table1.table()->queryRecordCount();
    const double engineMs = double(timer.nsecsElapsed()) / 1e6;
    data.Table1.table()->setQuery("");

    app::TFormEigenrp& designer = app::MenSeekAbfrClick(data, &main);
    designer.EditN1->setPlainText(QString::fromLatin1(query));
    const double rssBefore = rssMiB();
    resetPeak();
    timer.restart();
    designer.BtOkClick();
    const double designerMs = double(timer.nsecsElapsed()) / 1e6;
    const double peak = peakMiB();
    std::printf("query designer Ok with listing: %s hits (engine %ld)\n",
                designer.Labl_gefund->text().toLatin1().constData(), engineHits);
    std::printf("  engine query scan %.0f ms, designer Ok %.0f ms, ratio %.2f\n", engineMs,
                designerMs, designerMs / engineMs);
    std::printf("  listing file %.1f MiB; resident %.1f MiB before, peak %.1f MiB during the run\n",
                double(QFile(app::ListingFilePath()).size()) / 1048576.0, rssBefore, peak);
    designer.close();

    // Search and replace in NAME ("Huber, Lutz", one record in 1200) with the CDX
    // (tag NAME changes) and the full-text index open; baseline: an engine pass
    // reading NAME of every record.
    engine::Table& t = *data.Table1.table();
    timer.restart();
    long seen = 0;
    for (t.goTop(); !t.eof(); t.skip())
        if (t.getString(2).find("Huber, Lutz") != std::string::npos) ++seen;
    const double passMs = double(timer.nsecsElapsed()) / 1e6;
    data.Table1.first();
    app::TFrmRepl& replace = app::MenFileReplaceClick(data, &main);
    replace.ChBxCurrRec->setChecked(false);
    replace.ComboBox1->setEditText(QStringLiteral("NAME"));
    replace.Edit1->setText(QStringLiteral("Huber, Lutz"));
    replace.Edit2->setText(QStringLiteral("Huber, Ludwig"));
    timer.restart();
    const long changed = replace.BtOkClick();
    const double replaceMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("search and replace NAME \"Huber, Lutz\" -> \"Huber, Ludwig\": %ld records changed "
                "(engine pass saw %ld)\n",
                changed, seen);
    std::printf(
        "  engine read pass %.0f ms, replace %.0f ms (%.3f ms per changed record), ratio %.1f\n",
        passMs, replaceMs, replaceMs / double(changed ? changed : 1), replaceMs / passMs);
    replace.close();
    data.CloseTable(false);
    app::SetMessageHook({});
    return 0;
}
