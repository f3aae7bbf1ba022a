// The table view window: one window per run, editing by the edit permission,
// and the layout in the table's settings file.
#include <gtest/gtest.h>

#include <QHeaderView>

#include "app/data/Settings.h"
#include "app/table/FormTable.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {

// Each test opens a three-record table with a character, a logical and a memo field, so the grid
// has three columns. ini() reads the settings file of Wert.TablePath; tests compare it before and
// after closing the window.
struct TableViewFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeHost host;
    std::unique_ptr<TData> data;
    void SetUp() override {
        resetWert();
        data = std::make_unique<TData>(&host);
        Answers quiet;
        data->OpenTable(makeTable(dir.filePath(QStringLiteral("A.DBF")), 3,
                                  {{"NAME", 'C', 10, 0}, {"AKTIV", 'L', 1, 0}, {"NOTIZ", 'M', 10, 0}}));
    }
    void TearDown() override {
        // Closing only hides the window, so the one that is left is deleted here, before the table
        // it shows is closed.
        if (TFormTable1* w = TableViewWindow()) delete w;
        Answers quiet;
        data->CloseTable(false);
        data.reset();
    }
    QByteArray ini() const { return readFile(SettingsPathFor(Wert.TablePath)); }
};

} // namespace

TEST_F(TableViewFixture, OneWindowThatKeepsItsLayoutInTheSettingsFile) {
    TFormTable1* w = ShowTableView(*data, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Tabulon - Tabellenansicht"));
    EXPECT_EQ(w->size(), QSize(523, 359));
    EXPECT_EQ(w->ZebGrid1->model()->rowCount(), 3);
    EXPECT_EQ(w->ZebGrid1->model()->columnCount(), 3);
    EXPECT_EQ(w->ZebGrid1->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("NAME"));
    EXPECT_TRUE(w->ZebGrid1->editingOption());
    EXPECT_FALSE(w->ZebGrid1->readOnly());
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(ShowTableView(*data, nullptr), w); // closing only hid it
    // After the first close the settings carry the grid's font family and one width key per
    // column, TableColumn0 to TableColumn2.
    const QByteArray first = ini();
    EXPECT_TRUE(first.contains("TableFontname=" + w->ZebGrid1->font().family().toUtf8()));
    EXPECT_TRUE(first.contains("TableColumn0="));
    EXPECT_TRUE(first.contains("TableColumn2="));

    w->ZebGrid1->setColumnWidth(1, 77);
    w->close();
    QByteArray second = ini();
    EXPECT_TRUE(second.contains("TableColumn1=77\r\n"));
    // Only that key changed.
    QList<QByteArray> a = first.split('\n'), b = second.split('\n');
    // The entries end in "\r\n", so splitting on '\n' gives one item per line; the same count and
    // exactly one differing line show that only TableColumn1 was rewritten.
    ASSERT_EQ(a.size(), b.size());
    int changed = 0;
    for (qsizetype i = 0; i < a.size(); ++i) changed += a[i] != b[i];
    EXPECT_EQ(changed, 1);

    // A new window of a later run reads the layout.
    delete w;
    // After delete, ShowTableView builds a new window, which reads the width 77 back from the
    // settings file.
    TFormTable1* again = ShowTableView(*data, nullptr);
    EXPECT_EQ(again->ZebGrid1->columnWidth(1), 77);
}

// With EditPermission 0 the grid is read-only, cells lack ItemIsEditable, toggling the AKTIV
// column leaves the dataset in Browse, and a changed width is not saved: the file is byte-equal
// afterwards.
TEST_F(TableViewFixture, WithoutEditPermissionNothingIsEditedOrWritten) {
    Wert.EditPermission = 0;
    const QByteArray before = ini();
    TFormTable1* w = ShowTableView(*data, nullptr);
    EXPECT_TRUE(w->ZebGrid1->readOnly());
    EXPECT_FALSE(w->ZebGrid1->model()->flags(w->ZebGrid1->model()->index(0, 0)) & Qt::ItemIsEditable);
    w->ZebGrid1->ToggleLogical(1);
    EXPECT_EQ(data->Table1.state(), db::DataSetState::Browse);
    w->ZebGrid1->setColumnWidth(0, 99);
    w->close();
    EXPECT_EQ(ini(), before);
}

// With LogEnabled 0 editing stays on, but a changed column width still leaves the settings file
// byte-equal.
TEST_F(TableViewFixture, WithoutProtocolTheLayoutIsNotSaved) {
    Wert.LogEnabled = 0;
    const QByteArray before = ini();
    TFormTable1* w = ShowTableView(*data, nullptr);
    EXPECT_TRUE(w->ZebGrid1->editingOption());
    w->ZebGrid1->setColumnWidth(0, 99);
    w->close();
    EXPECT_EQ(ini(), before);
}
