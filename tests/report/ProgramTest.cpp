// The print commands of the program on a copy of the sample table: file-name
// rules, busy state, the record range and the way back to the record,
// SETQUERY through the program, and the designer building a report.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "app/reports/ReportCommands.h"
#include "app/reports/ReportHost.h"
#include "report/Designer.h"
#include "report/Output.h"
#include "report/ReportFile.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;

namespace {

// Sets up a copy of the sample table opened through TData and swaps the preview and designer hooks
// for recorders. Destruction puts the earlier hooks back and closes the table.
struct Program {
    QTemporaryDir dir;
    test::FakeHost host;
    std::unique_ptr<TData> data;
    // What the hooks saw.
    QStringList previews, designs;
    std::vector<report::Page> pages;
    bool busyWhileShown = false;
    // Members are initialised before the constructor body runs, so this copy holds the hooks that
    // were in place before they are replaced.
    ReportUi saved = ReportUiHooks();

    explicit Program(const QStringList& reports) {
        for (const char* f : {"KUNDEN.DBF", "KUNDEN.FPT"})
            QFile::copy(QStringLiteral(TABULON_SOURCE_DIR "/examples/") + f, dir.filePath(f));
        for (const QString& r : reports)
            QFile::copy(QStringLiteral(TABULON_SOURCE_DIR "/examples/") + r, dir.filePath(r));
        // Gives the owner read and write access to every copy, whatever the source files allowed.
        for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
            QFile(dir.filePath(f)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        data = std::make_unique<TData>(&host);
        data->OpenTable(dir.filePath("KUNDEN.DBF"));
        // Records the title and whether the table controls were disabled while the preview ran,
        // then renders every page into pages; returning true lets the run go on.
        ReportUiHooks().preview = [this](report::Renderer& r, const QString& title, const QString&,
                                         QWidget*) {
            previews << title;
            busyWhileShown = data->Table1.controlsDisabled();
            r.run([this](const report::Page& p) {
                pages.push_back(p);
                return true;
            });
        };
        // Records only the file name and the busy state at that moment, then returns false.
        ReportUiHooks().designer = [this](const QString& path, const report::DesignerContext&,
                                          QWidget*) {
            designs << QFileInfo(path).fileName();
            busyWhileShown = data->Table1.controlsDisabled();
            return false;
        };
    }
    ~Program() {
        // The hooks are restored first, so no recorder bound to this object outlives it.
        ReportUiHooks() = saved;
        data->CloseTable(false);
    }
    QStringList texts() const {
        QStringList out;
        // Collects the text of every cell of every row of every page, in page order.
        for (const auto& p : pages)
            for (const auto& row : p.rows)
                for (const auto& cell : row.cells)
                    out << cell.second;
        return out;
    }
};

} // namespace

// With only KUNDEN.frf present, the list command prints through it, giving the record card 197
// times. With no report at all it opens the designer on KUNDENlst.frf, and the record and designer
// commands open KUNDEN.frf.
TEST(ReportProgram, ListFallsBackToTheRecordReportAndOpensTheDesignerWithoutOne) {
    {
        Program p({"KUNDEN.frf"});
        ASSERT_TRUE(p.data->Table1.active());
        MenFilePrintListeClick(*p.data, nullptr);
        EXPECT_EQ(p.previews, QStringList{"KUNDEN.frf"});
        EXPECT_TRUE(p.busyWhileShown);
        // The controls are disabled while the preview runs and enabled again afterwards.
        EXPECT_FALSE(p.data->Table1.controlsDisabled());
        EXPECT_EQ(p.texts().filter("Kreditrahmen in Worten").size(), 197);
    }
    {
        Program p({});
        MenFilePrintListeClick(*p.data, nullptr);
        EXPECT_TRUE(p.previews.isEmpty());
        EXPECT_EQ(p.designs, QStringList{"KUNDENlst.frf"});
        MenFilePrnRecClick(*p.data, nullptr);
        MenFilePrnDesignerClick(*p.data, nullptr);
        EXPECT_EQ(p.designs, (QStringList{"KUNDENlst.frf", "KUNDEN.frf", "KUNDEN.frf"}));
        EXPECT_TRUE(p.busyWhileShown);
        EXPECT_FALSE(p.data->Table1.controlsDisabled());
    }
}

TEST(ReportProgram, RecordCommandPrintsOneRecordAndReturnsToIt) {
    Program p({"KUNDEN.frf", "KUNDENlst.frf"});
    // goTo moves to record 42; the record command prints only this record and leaves the table
    // there.
    p.data->Table1.goTo(42);
    MenFilePrnRecClick(*p.data, nullptr);
    ASSERT_EQ(p.previews, QStringList{"KUNDEN.frf"});
    const QStringList texts = p.texts();
    EXPECT_EQ(texts.filter("Kreditrahmen in Worten").size(), 1);
    EXPECT_TRUE(texts.contains("Datensatz 42"));
    // The bare number is a cell of its own, besides the Datensatz 42 text.
    EXPECT_TRUE(texts.contains("42"));
    EXPECT_EQ(p.data->Table1.recNo(), 42u);
    // The list moves through the table and also comes back.
    MenFilePrintListeClick(*p.data, nullptr);
    EXPECT_EQ(p.previews.last(), "KUNDENlst.frf");
    EXPECT_EQ(p.data->Table1.recNo(), 42u);
}

// A failing expression or an unreadable report file escapes as an exception, yet the controls come
// back and the record stays on 7.
TEST(ReportProgram, ReportErrorsLeaveTheTableAsItWas) {
    Program p({"KUNDEN.frf"});
    test::writeFile(p.dir.filePath("KUNDENlst.frf"),
                    "{\"format\":\"tabulon-report\",\"version\":1,\"bands\":"
                    "[{\"type\":\"masterData\",\"objects\":[{\"text\":\"[FEHLT]\"}]}]}");
    p.data->Table1.goTo(7);
    EXPECT_THROW(MenFilePrintListeClick(*p.data, nullptr), report::ExprError);
    EXPECT_FALSE(p.data->Table1.controlsDisabled());
    EXPECT_EQ(p.data->Table1.recNo(), 7u);
    test::writeFile(p.dir.filePath("KUNDENlst.frf"), "kaputt");
    EXPECT_THROW(MenFilePrintListeClick(*p.data, nullptr), report::ReportFileError);
    EXPECT_FALSE(p.data->Table1.controlsDisabled());
}

// SETQUERY('') in the report title clears the program's ORT filter before the data band runs, so
// all 197 records print after the one title text. SETINDEX('') puts the third status panel on
// record order.
TEST(ReportProgram, SetQueryInAReportClearsTheProgramsFilter) {
    Program p({});
    p.data->SetQuery(QStringLiteral("ORT = \"Bremen\""));
    ASSERT_FALSE(Wert.FilterExpression.isEmpty());
    report::Report r;
    report::Band title{report::BandType::ReportTitle, 5, "", "", false, {}};
    report::ReportObject o;
    o.text = "[SETQUERY('')][SETINDEX('')]";
    title.objects.push_back(o);
    report::Band data{report::BandType::MasterData, 5, "DATENBANK", "", false, {}};
    o.text = "[NAME]";
    data.objects.push_back(o);
    r.bands = {title, data};
    report::writeReportFile(p.dir.filePath("KUNDENlst.frf").toStdString(), r);
    MenFilePrintListeClick(*p.data, nullptr);
    EXPECT_TRUE(Wert.FilterExpression.isEmpty());
    EXPECT_EQ(p.host.panels[2], QStringLiteral("Sortiert nach: Datensatz"));
    EXPECT_EQ(p.texts().size(), 1 + 197);
}

// Builds a three-band list report in the designer, then checks placement, undo and redo of a move,
// the modified flag around save, a round trip through the file, and undo of removals.
TEST(ReportProgram, DesignerBuildsAListReportWithUndoAndSavesIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Tlst.frf");
    report::DesignerContext c;
    c.fields.insert("DATENBANK", {"NAME", "ORT", "KREDIT"});
    c.programVariables = app::reports::ProgramVariables({});
    report::ReportDesigner d(report::Report(), path, c);
    d.show();
    d.addBand(report::BandType::ReportTitle);
    d.addObject(report::ObjectType::Text, "Liste");
    d.addBand(report::BandType::MasterData);
    for (const char* f : {"[NAME]", "[ORT]", "[KREDIT]"})
        d.addObject(report::ObjectType::Text, f);
    d.addBand(report::BandType::Summary);
    d.addObject(report::ObjectType::Text, "[SUM([KREDIT])]");
    ASSERT_EQ(d.report().bands.size(), 3u);
    const auto& data = d.report().bands[1];
    ASSERT_EQ(data.type, report::BandType::MasterData);
    // The check below needs each added object to start at or after the right edge of the one
    // before; the 0.01 allows for rounding.
    ASSERT_EQ(data.objects.size(), 3u);
    // Placed side by side, not on top of each other.
    EXPECT_LT(data.objects[0].x + data.objects[0].width, data.objects[1].x + 0.01);
    // Moves object 2 of band 1 to x 120.4, y 0.6.
    d.moveObject(1, 2, 120.4, 0.6);
    EXPECT_EQ(d.report().bands[1].objects[2].x, 120.4);
    d.undoStack().undo();
    EXPECT_NE(d.report().bands[1].objects[2].x, 120.4);
    d.undoStack().redo();
    report::ReportObject bold = d.report().bands[1].objects[0];
    bold.font.bold = true;
    d.changeObject(1, 0, bold, "fett");
    EXPECT_TRUE(d.modified());
    // Saving writes the file and clears the modified flag.
    ASSERT_TRUE(d.save());
    EXPECT_FALSE(d.modified());
    const report::Report back = report::readReportFile(path.toStdString());
    EXPECT_EQ(back, d.report());
    EXPECT_TRUE(back.bands[1].objects[0].font.bold);
    d.removeSelected();
    d.removeBand(0);
    EXPECT_EQ(d.report().bands.size(), 2u);
    // The two undos revert removeBand and then removeSelected, giving back the saved report.
    d.undoStack().undo();
    d.undoStack().undo();
    EXPECT_EQ(d.report(), back);
    d.undoStack().setClean();
    d.close();
}
