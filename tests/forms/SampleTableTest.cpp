// The sample table as a user sees it: its automatic form and its table view,
// rendered to pictures in the build folder (screens/) for a look.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTest>

#include "app/forms/FormArea.h"
#include "app/table/FormTable.h"
#include "controls/ZebEdit.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

TEST(SampleTable, AutomaticFormAndTableViewOfKunden) {
    const QString source = QStringLiteral(TABULON_EXAMPLES);
    if (!QFile::exists(source + QStringLiteral("/KUNDEN.DBF"))) GTEST_SKIP() << "no sample table";
    QTemporaryDir dir;
    for (const char* name : {"KUNDEN.DBF", "KUNDEN.FPT"})
        QFile::copy(source + QLatin1Char('/') + QLatin1String(name), dir.filePath(QLatin1String(name)));
    resetWert();
    FakeHost host;
    TData data(&host);
    {
        Answers quiet;
        data.OpenTable(dir.filePath(QStringLiteral("KUNDEN.DBF")));
    }
    ASSERT_TRUE(data.Table1.active());
    QWidget window;
    window.resize(680, 420);
    auto* area = new TFormArea(data, &window);
    area->resize(680, 420);
    area->BtFormAutoNewClick();
    window.show();
    QApplication::setActiveWindow(&window);
    area->ShowBasMaske(0);
    QApplication::processEvents();
    // Every field has its label and, but for unknown kinds, its control.
    EXPECT_EQ(area->Controls().size(), 2 * data.Table1.fieldCount());
    auto* first = qobject_cast<controls::TZebEdit*>(area->FindControl(QStringLiteral("ZebEdit1")));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->hasFocus());
    const QString firstValue = data.Table1.field(0).asString();
    EXPECT_EQ(first->text(), firstValue);
    QTest::keyClick(first, Qt::Key_PageDown);
    EXPECT_EQ(data.Table1.recNo(), 2u);

    QDir().mkpath(QStringLiteral(TABULON_SCREENS));
    EXPECT_TRUE(window.grab().save(QStringLiteral(TABULON_SCREENS "/form-kunden.png")));

    // To the end, answer the append question, type into the new record and walk
    // through the fields with Enter, as a user would.
    const uint32_t records = data.Table1.recordCount();
    data.Table1.last();
    {
        Answers answers{MsgAnswer::Yes};
        QTest::keyClick(first, Qt::Key_PageDown);
        EXPECT_EQ(answers.asked, QStringList{QStringLiteral("Neue Datensätze anfügen?")});
    }
    EXPECT_EQ(data.Table1.recordCount(), records + 1);
    auto* name = qobject_cast<controls::TZebEdit*>(area->FindControl(QStringLiteral("ZebEdit2")));
    ASSERT_NE(name, nullptr);
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_TRUE(name->hasFocus());
    QTest::keyClicks(name, QStringLiteral("Neumann"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_FALSE(name->hasFocus());
    EXPECT_TRUE(window.grab().save(QStringLiteral(TABULON_SCREENS "/form-kunden-new.png")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp); // posts the new record
    EXPECT_EQ(data.Table1.state(), db::DataSetState::Browse);
    data.Table1.last();
    EXPECT_EQ(data.Table1.fieldByName(QStringLiteral("NAME")).asString(), QStringLiteral("Neumann"));
    data.Table1.goTo(2);

    TFormTable1* view = ShowTableView(data, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(view->ZebGrid1->model()->rowCount(), int(data.Table1.recordCount()));
    EXPECT_EQ(view->ZebGrid1->currentIndex().row(), 1);
    EXPECT_TRUE(view->grab().save(QStringLiteral(TABULON_SCREENS "/table-kunden.png")));
    // The right part with the logical and memo columns.
    view->ZebGrid1->horizontalScrollBar()->setValue(view->ZebGrid1->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_TRUE(view->grab().save(QStringLiteral(TABULON_SCREENS "/table-kunden-right.png")));
    delete view;
    Answers quiet;
    area->BtFormDelClick();
    data.CloseTable(false);
}
