// The program's further windows at the default font, at 1.5 times the font and
// (second run) at 150 % scaling: index editor, form designer with its property
// editor and field dialogs, export options, the transfer dialog, report preview
// and report designer, help. Every text of ours fits, nothing overlaps.
// Screenshots go to the build folder's screens/ for review.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTableWidget>
#include <QTimer>
#include <functional>

#include "app/forms/FormDesigner.h"
#include "app/forms/SelField.h"
#include "tests/forms/ProgramFixture.h"
#include "tests/layout/FrameCheck.h"
#include "tests/layout/LayoutCheck.h"
#ifdef HAS_TABULON_TABLEVIEW
#include <QHeaderView>

#include "app/table/FormTable.h"
#endif
#ifdef HAS_TABULON_INDEXUI
#include "app/index/EditIndex.h"
#include "app/index/ZebIndexPanel.h"
#endif
#ifdef HAS_TABULON_EXCHANGE
#include "app/exchange/Export.h"
#include "app/exchange/ExportDialog.h"
#include "app/exchange/TransferDialog.h"
#endif
#ifdef HAS_TABULON_REPORTS
#include "app/reports/ReportHost.h"
#include "engine/Table.h"
#include "report/Designer.h"
#include "report/EngineDataSet.h"
#include "report/Preview.h"
#include "report/ReportFile.h"
#endif
#ifdef HAS_TABULON_HELP
#include "app/help/HelpWindow.h"
#endif

using namespace tabulon;
using namespace tabulon::app;
using tabulon::app::test::Program;
using namespace tabulon::test;

namespace {

// Shows the widget, lets pending events run and saves its screenshot as "windows-" plus the name
// (through ShowAndCheck), then adds the frame findings to the text findings, so one expectation
// reports every clipped text of the window, one per line.
void check(QWidget* w, const QString& name, double factor) {
    QStringList clipped = ShowAndCheck(w, QStringLiteral("windows-") + name, factor);
    // Runs after ShowAndCheck because group titles, tab rectangles and line heights are only final
    // once the window is shown and laid out.
    clipped << ClippedFrames(w);
    EXPECT_TRUE(clipped.isEmpty())
        << name.toStdString() << ": " << clipped.join(QStringLiteral("\n")).toStdString();
}

// Runs `open`, which shows a modal dialog, and checks the dialog (and then, after
// `also` changed it, once more) before it is cancelled.
template <class Open>
void checkModal(const QString& name, double factor, Open open,
                const std::function<void(QWidget*)>& also = {}) {
    // Captured by reference and set inside the timer's lambda; it is read only after open()
    // returns.
    bool seen = false;
    // A zero timer fires only once an event loop runs, here the modal loop that open() enters, so
    // the lambda finds the dialog already active. If open() returns without running an event loop,
    // the lambda has not run yet, seen stays false and the expectation below fails.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        seen = dialog != nullptr;
        if (dialog) {
            check(dialog, name, factor);
            if (also) {
                also(dialog);
                // The "-2" suffix keeps the second screenshot from overwriting the first.
                check(dialog, name + QStringLiteral("-2"), factor);
            }
            // Queued, so reject runs only after this lambda has finished its checks; it ends the
            // dialog's loop and lets open() return.
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        }
    });
    // Blocks in the dialog's modal loop until the queued reject closes it.
    open();
    EXPECT_TRUE(seen) << name.toStdString();
}

} // namespace

TEST(LayoutWindows, FormDesignerAndFieldDialogs) {
    ForEachFontSize([](double factor) {
        SCOPED_TRACE(factor);
        Program p;
        if (!p.open()) GTEST_SKIP() << "no sample table";
        // The designer works on the main window's form area; it is switched on by the menu handler
        // and must report On() before any control can be selected.
        TFormDesigner* designer = RegisterDesignerCommands(*p.main, p.area);
        designer->MenFormDesClick();
        ASSERT_TRUE(designer->On());
        QWidget* label = p.area->FindControl(QStringLiteral("Label1"));
        ASSERT_TRUE(label);
        // Selecting a control fills the property editor, whose grid is checked below.
        designer->Stage1()->select({label});
        QApplication::processEvents();
        check(p.main.get(), QStringLiteral("designer"), factor);
        check(designer->ToolBar2(), QStringLiteral("designer-tools"), factor);
        designer::DsnInspector* inspector = designer->Inspector();
        check(inspector, QStringLiteral("property-editor"), factor);
        // Only column 0 of the inspector grid is checked for clipped cell texts.
        const QStringList cells = ClippedCells(inspector->grid(), 1);
        EXPECT_TRUE(cells.isEmpty()) << cells.join(QStringLiteral("\n")).toStdString();
        // An edit has the longest captions ("Reihenfolge", "Zeichenzahl").
        for (QWidget* w : p.area->Controls())
            if (qobject_cast<controls::TZebEdit*>(w)) {
                // Takes the first edit found; with none, Label1 stays selected and the second pass
                // checks the same properties again.
                designer->Stage1()->select({w});
                break;
            }
        QApplication::processEvents();
        check(inspector, QStringLiteral("property-editor-edit"), factor);
        const QStringList editCells = ClippedCells(inspector->grid(), 1);
        EXPECT_TRUE(editCells.isEmpty()) << editCells.join(QStringLiteral("\n")).toStdString();
        // Calls the designer's menu handler once more before the field dialogs are opened.
        designer->MenFormDesClick();

        // The field options with the mask area of a text field, then the chooser.
        {
            TSelField options(p.data(), TSelField::Mode::Options);
            // The dialog lives on the stack, so it must not delete itself when closed.
            options.setAttribute(Qt::WA_DeleteOnClose, false);
            // The mask area's caption differs by type: text, number, logical.
            for (const char* field : {"NAME", "KREDIT", "AKTIV"}) {
                // Each field reuses the same dialog; the field name in the screenshot name keeps
                // the three pictures apart.
                options.SelectField(QLatin1String(field));
                check(&options, QStringLiteral("field-options-") + QLatin1String(field), factor);
            }
        }
        {
            TSelField chooser(p.data(), TSelField::Mode::Chooser);
            check(&chooser, QStringLiteral("field-chooser"), factor);
        }
    });
}

#ifdef HAS_TABULON_TABLEVIEW
// The column titles are 8 pt at the default font and grow with a larger one,
// also when the font changes while the table view is open.
TEST(LayoutWindows, TableViewTitlesFollowTheFont) {
    ForEachFontSize([](double factor) {
        SCOPED_TRACE(factor);
        Program p;
        if (!p.open()) GTEST_SKIP() << "no sample table";
        TFormTable1* view = ShowTableView(p.data(), p.main.get());
        QHeaderView* titles = view->ZebGrid1->horizontalHeader();
        // QFontInfo reports the size the font actually resolves to; 0.3 pt allows for rounding,
        // e.g. 8 × 1.5 = 12 pt at the larger pass.
        EXPECT_NEAR(QFontInfo(titles->font()).pointSizeF(), 8 * factor, 0.3);
        check(view, QStringLiteral("table-view"), factor);
        // Returns from this pass only: the live font change below runs once, at the default font.
        if (factor > 1) return;
        const QFont normal = QApplication::font();
        QFont larger = normal;
        larger.setPointSizeF(normal.pointSizeF() * 2);
        QApplication::setFont(larger);
        QApplication::processEvents();
        // At the default pass the titles were 8 pt, so doubling the application font while the
        // view is open must bring them to 16 pt.
        EXPECT_NEAR(QFontInfo(titles->font()).pointSizeF(), 16, 0.3);
        check(view, QStringLiteral("table-view-font200"), factor);
        // Puts the saved font back before the view closes, so the next pass of ForEachFontSize
        // starts from it.
        QApplication::setFont(normal);
        view->close();
    });
}
#endif

#ifdef HAS_TABULON_INDEXUI
TEST(LayoutWindows, IndexEditor) {
    ForEachFontSize([](double factor) {
        SCOPED_TRACE(factor);
        Program p;
        if (!p.open()) GTEST_SKIP() << "no sample table";
        TIndForm form(p.data(), p.main.get());
        form.Fill();
        // Adds a tag with a long expression and a filter, so the editor's list holds a row with
        // long texts to check.
        form.IntAppendIndexTag(QStringLiteral("ORTNAME"), QStringLiteral("UPPER(ORT+NAME)"), true,
                               1, QStringLiteral("KREDIT > 0"));
        check(&form, QStringLiteral("index-editor"), factor);
    });
}
#endif

#ifdef HAS_TABULON_EXCHANGE
TEST(LayoutWindows, ExportOptionsAndTransfer) {
    ForEachFontSize([](double factor) {
        SCOPED_TRACE(factor);
        const struct {
            ExportKind kind;
            const char* name;
        } kinds[] = {{ExportKind::Csv, "export-csv"},
                     {ExportKind::SqlScript, "export-sql"},
                     {ExportKind::Workbook, "export-xlsx"}};
        for (const auto& k : kinds) {
            // A fresh options object for each kind, so no choice from one dialog carries into the
            // next.
            TypedExportOptions options;
            // The lambda captures k and options by reference; both outlive the call because
            // checkModal returns only after the dialog closed.
            checkModal(QLatin1String(k.name), factor,
                       [&] { AskTypedExportOptions(nullptr, k.kind, options); });
        }
        TransferChoice choice;
        choice.table = QStringLiteral("kunden");
        // The SQLite file, then the PostgreSQL server.
        checkModal(
            QStringLiteral("transfer"), factor, [&] { AskTransfer(nullptr, choice); },
            [](QWidget* dialog) {
                auto* target = dialog->findChild<QComboBox*>(QStringLiteral("Target"));
                // A failure here only leaves this lambda; checkModal still checks the dialog a
                // second time, unchanged.
                ASSERT_TRUE(target);
                // Toggles between entries 0 and 1, so the second check sees whichever target was
                // not shown first.
                target->setCurrentIndex(target->currentIndex() == 0 ? 1 : 0);
                // Lets the dialog lay itself out again for the new target before the second check.
                QApplication::processEvents();
            });
    });
}
#endif

#ifdef HAS_TABULON_REPORTS
TEST(LayoutWindows, ReportPreviewAndDesigner) {
    ForEachFontSize([](double factor) {
        SCOPED_TRACE(factor);
        QTemporaryDir dir;
        // Copies the table and its memo file into a temporary folder that goes away with dir at
        // the end of the pass; the designer below is given a path in the same folder.
        for (const char* f : {"KUNDEN.DBF", "KUNDEN.FPT"})
            QFile::copy(QStringLiteral(TABULON_EXAMPLES "/") + f, dir.filePath(f));
        auto t = engine::Table::open(dir.filePath("KUNDEN.DBF").toStdString(),
                                     engine::ShareMode::ReadOnly);
        report::EngineDataSet data(*t);
        // The record number is read from the open table each time the report asks for it.
        report::Environment env = app::reports::MakeEnvironment({}, [&] { return t->recno(); }, {});
        env.dataSets["DATENBANK"] = &data;
        const report::Report rep = report::readReportFile(TABULON_EXAMPLES "/KUNDENlst.frf");
        report::Renderer renderer(rep, env);
        auto store = report::renderWithProgress(renderer, nullptr);
        // Without rendered pages there is nothing to preview, so the pass stops here.
        ASSERT_TRUE(store);
        report::PreviewDialog preview(std::move(store), QStringLiteral("KUNDENlst.frf"));
        check(&preview, QStringLiteral("report-preview"), factor);

        report::DesignerContext c;
        c.fields.insert("DATENBANK", {"NAME", "ORT", "KREDIT"});
        c.programVariables = app::reports::ProgramVariables({});
        report::ReportDesigner designer(rep, dir.filePath("KUNDENlst.frf"), c);
        check(&designer, QStringLiteral("report-designer"), factor);
        // Two further selections, with 0 and with -1 as second argument, are checked as variants
        // of their own.
        designer.select(1, 0);
        check(&designer, QStringLiteral("report-designer-object"), factor);
        designer.select(1, -1);
        check(&designer, QStringLiteral("report-designer-band"), factor);
        // The expression chooser is modal, so it is checked from inside its own loop and then
        // cancelled.
        checkModal(QStringLiteral("report-expression"), factor,
                   [&] { designer.chooseExpression(); });
    });
}
#endif

#ifdef HAS_TABULON_HELP
TEST(LayoutWindows, HelpWindow) {
    // Skips the whole test before either font pass when the help collection is empty.
    if (HelpCollection().isEmpty()) GTEST_SKIP() << "no help collection";
    ForEachFontSize([](double factor) {
        SCOPED_TRACE(factor);
        THelpWindow help(HelpCollection());
        help.setAttribute(Qt::WA_DeleteOnClose, false);
        check(&help, QStringLiteral("help"), factor);
        // Starts at 1 because tab 0 was checked just above; each further tab gets a screenshot of
        // its own.
        for (int i = 1; i < help.Tabs()->count(); ++i) {
            help.Tabs()->setCurrentIndex(i);
            check(&help, QStringLiteral("help-tab%1").arg(i), factor);
        }
    });
}
#endif
