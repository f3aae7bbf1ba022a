// The grid: cells of memo and logical fields, and a model that reads only the
// rows it shows.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include "ControlsTestSupport.h"
#include "controls/ZebGrid.h"
#include "controls/ZebGridMemo.h"
#include "controls/ZebImage.h"
#include "controls/ZebMemo.h"

using namespace tabulon;
using namespace tabulon::controls;

TEST(ZebGrid, MemoCellsAlwaysEndInDots) {
    const QFont font(QStringLiteral("Sans"), 9);
    const QFontMetrics fm(font);
    EXPECT_EQ(ZebGridDelegate::ShortenMemo(QStringLiteral("kurz"), fm, 0, 300), QStringLiteral("kurz..."));
    EXPECT_EQ(ZebGridDelegate::ShortenMemo(QString(), fm, 0, 300), QStringLiteral("..."));
    // For a two-line text with the arguments 10 and 80, the result must be a single line, and the
    // part before the dots must stay narrower than 80 minus 12 minus the width of the dots.
    const QString shortened = ZebGridDelegate::ShortenMemo(
        QStringLiteral("ein sehr langer Memotext\r\nmit zwei Zeilen"), fm, 10, 80);
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("...")));
    EXPECT_LT(fm.horizontalAdvance(shortened.chopped(3)),
              80 - 12 - fm.horizontalAdvance(QStringLiteral("...")));
    EXPECT_FALSE(shortened.contains(QLatin1Char('\n')));
}

TEST(ZebGrid, LogicalClickTogglesAndMemoClickOpensTheMemoWindow) {
    test::OpenTable t(3);
    // Record 2 gets a memo text, then the table goes back to record 1, so the grid starts on row 0
    // and the clicks below have to move it.
    t.dataset.goTo(2);
    t.dataset.edit();
    t.dataset.fieldByName(QStringLiteral("NOTIZ")).setAsString(QStringLiteral("Notiz zwei"));
    t.dataset.post();
    t.dataset.first();
    auto w = test::MakeWindow();
    auto* grid = new TZebGrid(w.get());
    grid->resize(400, 300);
    grid->setDataSource(&t.source);
    test::ShowActive(w.get());
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(grid->currentIndex().row(), 0);
    // Logical column 3, row 2: toggles at once and makes record 2 current.
    const QRect cell = grid->visualRect(grid->model()->index(1, 3));
    // In this unfiltered table row 1 is record 2; one click both makes that record current and
    // toggles AKTIV.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(t.dataset.recNo(), 2u);
    EXPECT_TRUE(t.dataset.fieldByName(QStringLiteral("AKTIV")).asBoolean());
    t.dataset.post();
    // Column 4 is NOTIZ; clicking it on row 1 must open the memo window with record 2's text, not
    // record 1's.
    const QRect memoCell = grid->visualRect(grid->model()->index(1, 4));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, memoCell.center());
    TFormMemo* memo = grid->memoWindow();
    // ASSERT rather than EXPECT, so the test stops before a null window is used.
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->isVisible());
    EXPECT_EQ(memo->windowTitle(), QStringLiteral("Memofield"));
    EXPECT_EQ(memo->DBMemo1->toPlainText(), QStringLiteral("Notiz zwei"));
    // Moving in the table moves the grid.
    t.dataset.last();
    EXPECT_EQ(grid->currentIndex().row(), 2);
    // Closing the table closes the memo window.
    t.dataset.close();
    EXPECT_FALSE(memo->isVisible());
    // After closing, the model reports no rows at all.
    EXPECT_EQ(grid->model()->rowCount(), 0);
}

TEST(ZebGrid, SpaceTogglesOnlyAfterALogicalColumnWasEnteredWithEditingOn) {
    test::OpenTable t(2);
    auto w = test::MakeWindow();
    auto* grid = new TZebGrid(w.get());
    grid->setDataSource(&t.source);
    // With editing switched off, Space on the logical column must leave AKTIV unchanged.
    grid->setEditingOption(false);
    test::ShowActive(w.get());
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, 3));
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_FALSE(t.dataset.fieldByName(QStringLiteral("AKTIV")).asBoolean());
    // The logical column is left and entered again after editing is switched on; that entry is
    // what makes the grid remember the option and turn it off while the check box column is
    // current.
    grid->setCurrentIndex(grid->model()->index(0, 0));
    grid->setEditingOption(true);
    grid->setCurrentIndex(grid->model()->index(0, 3));
    EXPECT_TRUE(grid->rememberedEditing());
    EXPECT_FALSE(grid->editingOption()); // no text editor over a check box
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_TRUE(t.dataset.fieldByName(QStringLiteral("AKTIV")).asBoolean());
    // Leaving the logical column gives the editing option back from the remembered value.
    grid->setCurrentIndex(grid->model()->index(0, 0));
    EXPECT_TRUE(grid->editingOption());
}

TEST(TableModel, ReadsOnlyTheRowsItShowsOfALargeTable) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("GROSS.DBF"));
    // With 200000 records, reading every row would show plainly in the counters below.
    constexpr int kRecords = 200000;
    {
        // Created inside a block, so the engine table is closed before it is opened again as a
        // dataset.
        auto t = engine::Table::create(path.toStdString(), engine::CreateLevel::FoxPro,
                                       {{"NR", 'N', 8, 0}, {"TEXT", 'C', 20, 0}});
        for (int i = 1; i <= kRecords; ++i) {
            t->appendBlank();
            t->putNumber(1, i);
            t->commit();
        }
        t->close();
    }
    db::Dataset dataset;
    db::DataSource source;
    dataset.setTableName(path);
    dataset.open();
    source.setDataSet(&dataset);
    auto w = test::MakeWindow();
    auto* grid = new TZebGrid(w.get());
    grid->resize(400, 300);
    grid->setDataSource(&source);
    test::ShowActive(w.get());
    TableModel* model = grid->tableModel();
    EXPECT_EQ(model->rowCount(), kRecords);
    const long opened = model->rowsRead();
    EXPECT_GT(opened, 0);
    // A 300-pixel grid shows far fewer than 100 rows, so fewer than 100 reads out of 200000 at
    // opening means the model did not walk the table.
    EXPECT_LT(opened, 100);
    // Jump to the last record: the grid follows, reading only what it shows.
    model->resetCounters();
    // The counters were just reset, so only the reads caused by this jump are counted.
    dataset.last();
    QApplication::processEvents();
    // repaint paints at once, so the rows the view asks for are read before the counters are
    // checked.
    grid->viewport()->repaint();
    EXPECT_EQ(grid->currentIndex().row(), kRecords - 1);
    EXPECT_LT(model->rowsRead(), 100);
    // Row 199999 holds the last record, whose NR is 200000.
    EXPECT_EQ(model->data(model->index(kRecords - 1, 0)).toString(), QString::number(kRecords));
    // Scrolling half-way reads a screenful.
    model->resetCounters();
    // Scrolling to the middle must read only the rows of the new screen, not the 100000 rows
    // skipped over.
    grid->verticalScrollBar()->setValue(kRecords / 2);
    grid->viewport()->repaint();
    EXPECT_GT(model->rowsRead(), 0);
    EXPECT_LT(model->rowsRead(), 100);
    EXPECT_EQ(dataset.recNo(), uint32_t(kRecords)); // reading rows does not move the table
    dataset.close();
}

TEST(TableModel, FilteredTableIsWalkedInChunks) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("FILTER.DBF"));
    {
        auto t = engine::Table::create(path.toStdString(), engine::CreateLevel::FoxPro,
                                       {{"NR", 'N', 8, 0}});
        for (int i = 1; i <= 2000; ++i) {
            t->appendBlank();
            t->putNumber(1, i);
            t->commit();
        }
        t->close();
    }
    db::Dataset dataset;
    db::DataSource source;
    dataset.setTableName(path);
    dataset.open();
    source.setDataSet(&dataset);
    TableModel model;
    model.setDataSource(&source);
    // The filter keeps the 1000 even records out of 2000; because it is set after the model is
    // bound, there are rows left to fetch.
    dataset.setFilter(QStringLiteral("NR % 2 = 0"));
    EXPECT_TRUE(model.canFetchMore({}));
    model.fetchMore({});
    // One fetch brings a chunk of 256 matching rows, not all 1000, and row r holds record 2·(r+1).
    EXPECT_EQ(model.rowCount(), 256);
    EXPECT_EQ(model.recordAt(0), 2u);
    EXPECT_EQ(model.recordAt(1), 4u);
    // Record 1998 is the 999th even record, so its row is 998, well past the 256 rows fetched so
    // far; currentRow must still find it.
    dataset.goTo(1998);
    EXPECT_EQ(model.currentRow(), 998);
    // Finding that row does not move the table.
    EXPECT_EQ(dataset.recNo(), 1998u);
    dataset.close();
}

TEST(ZebGrid, DownOnTheLastRowAppendsAfterALogicalColumnWasEntered) {
    test::OpenTable t(2);
    auto w = test::MakeWindow();
    auto* grid = new TZebGrid(w.get());
    grid->setDataSource(&t.source);
    test::ShowActive(w.get());
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(1, 0));
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(t.dataset.recordCount(), 2u); // the flag is not set yet
    // Entering the logical column and leaving it again sets the flag that lets Down append.
    grid->setCurrentIndex(grid->model()->index(1, 3));
    grid->setCurrentIndex(grid->model()->index(1, 0));
    // Now Down on the last row appends a record, leaves the table in Insert state and moves the
    // grid to the new row 2.
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(t.dataset.recordCount(), 3u);
    EXPECT_EQ(t.dataset.state(), db::DataSetState::Insert);
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(grid->currentIndex().row(), 2);
    // A read-only grid appends nothing.
    t.dataset.post();
    // The grid is still on its last row; once it is read-only, Down there must add nothing.
    grid->setReadOnly(true);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(t.dataset.recordCount(), 3u);
}

TEST(ZebGrid, PictureCellShowsTheImageInTheMemoWindow) {
    test::OpenTable t(1);
    // A 40 by 20 image saved as BMP gives the bytes stored in the picture field BILD, column 5.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "BMP");
    t.dataset.edit();
    t.dataset.fieldByName(QStringLiteral("BILD")).setAsBytes(std::string_view(bmp.constData(), size_t(bmp.size())));
    t.dataset.post();
    auto w = test::MakeWindow();
    auto* grid = new TZebGrid(w.get());
    grid->setDataSource(&t.source);
    test::ShowActive(w.get());
    // The raw role returns the stored bytes unchanged, so they compare equal to the BMP that was
    // written.
    EXPECT_EQ(grid->model()->data(grid->model()->index(0, 5), TableModel::kRawRole).toByteArray(), bmp);
    // CellClick is called directly instead of sending a mouse click.
    grid->CellClick(grid->model()->index(0, 5));
    TFormMemo* memo = grid->memoWindow();
    ASSERT_NE(memo, nullptr);
    // For a picture field the memo window shows its image control and hides the text control, and
    // the image keeps its 40 by 20 size.
    EXPECT_TRUE(memo->DBImage1->isVisible());
    EXPECT_FALSE(memo->DBMemo1->isVisible());
    EXPECT_EQ(memo->DBImage1->picture().size(), QSize(40, 20));
    memo->close();
}
