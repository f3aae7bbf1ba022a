// The program's windows at the default font, at 1.5 times the font and (second
// run) at 150 % scaling: every text of ours fits its widget and nothing overlaps.
// Screenshots go to the build folder's screens/ for review.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QScrollBar>
#include <QStatusBar>

#include "app/main/Messages.h"
#include "tests/forms/ProgramFixture.h"
#include "tests/layout/LayoutCheck.h"
#ifdef TABULON_HAS_TABLEVIEW
#include "app/table/FormTable.h"
#endif

using namespace tabulon;
using namespace tabulon::app;
using tabulon::app::test::Program;
using namespace tabulon::test;

namespace {

// Saves a screenshot named "layout-" plus the name, passing the font factor on to SaveScreen. A
// failed save fails the test.
void shoot(QWidget* w, const QString& name, double factor) {
    EXPECT_TRUE(SaveScreen(w, QStringLiteral("layout-") + name, factor));
}

} // namespace

TEST(Layout, ProgramWindowsShowTheirTextsWhole) {
    // The check runs once for each font factor. SCOPED_TRACE tags every failure with the factor,
    // and a new Program is built each time so the window is laid out at that font.
    ForEachFontSize([](double factor) {
        SCOPED_TRACE(factor);
        Program p;
        if (!p.open()) GTEST_SKIP() << "no sample table";
        TData& data = p.data();
        data.Table1.last();
        // The widest texts of the status panels.
        p.main->SetStatus(0, QStringLiteral("Datensatz: 100000"));
        p.main->SetStatus(1, QStringLiteral("löschmarkiert"));
        QApplication::processEvents();
        shoot(p.main.get(), QStringLiteral("main"), factor);
        // Clipped texts are collected from the window's widgets and also from its menus, and
        // listed in the failure message.
        QStringList clipped = ClippedTexts(p.main.get());
        clipped << ClippedMenuTexts(p.main->menuBar());
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QStringLiteral("\n")).toStdString();
        // A maximum of 0 means the sample form fits without a scroll bar. The message prints the
        // sizes needed to see why it does not.
        EXPECT_EQ(p.area->verticalScrollBar()->maximum(), 0)
            << "the sample form scrolls: window " << p.main->height() << " start "
            << p.main->StartSize().height() << " viewport " << p.area->viewport()->height()
            << " needs " << p.area->NeededStageHeight();

        // A long filter in the stretching panel is shortened in the middle, never cut.
        const QString filter = QStringLiteral("Filter: ") +
                               QString(QStringLiteral("NAME = \"Müller\" .AND. ")).repeated(8) +
                               QStringLiteral("ORT = \"Köln\"");
        p.main->SetStatus(2, filter);
        QApplication::processEvents();
        // Status(2) still returns the whole filter, so only its display is shortened, and the
        // tooltip carries the full text.
        EXPECT_EQ(p.main->Status(2), filter);
        EXPECT_TRUE(ClippedTexts(p.main->statusBar()).isEmpty());
        EXPECT_EQ(p.main->Panel(2)->toolTip(), filter);

#ifdef TABULON_HAS_TABLEVIEW
        // The table view is only checked when the build has it.
        TFormTable1* view = ShowTableView(data, p.main.get());
        QApplication::processEvents();
        shoot(view, QStringLiteral("table"), factor);
        const QStringList grid = ClippedTexts(view);
        EXPECT_TRUE(grid.isEmpty()) << grid.join(QStringLiteral("\n")).toStdString();
        view->close();
#endif

        MessageRequest request;
        // The error text includes the long temporary file path, so the box must fit a long line.
        request.text = QStringLiteral("Die Memodatei fehlt.\rDatei: ") +
                       p.dir.filePath(QStringLiteral("KUNDEN.FPT"));
        request.kind = MsgKind::Error;
        const std::unique_ptr<QMessageBox> box = BuildMessageBox(request);
        box->show();
        QApplication::processEvents();
        shoot(box.get(), QStringLiteral("error"), factor);
        const QStringList boxTexts = ClippedTexts(box.get());
        EXPECT_TRUE(boxTexts.isEmpty()) << boxTexts.join(QStringLiteral("\n")).toStdString();
    });
}
