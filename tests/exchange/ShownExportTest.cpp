// The worksheet and the SQL insert statements, which carry values as the
// program shows them, against the files the program wrote for the fixture
// table before the writers left the program: the program's export and the
// engine's writers must give them byte for byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/exchange/Export.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {

const QString kFixtures = QStringLiteral(TABULON_SOURCE_DIR "/tests/fixtures/shown");

// The fixture table (C, N 8.2 with a mask, N 5, N 12, F 10.3 with a mask
// rounding a tie, D, L, L with texts, M, I, Y, T, B; umlauts, quotes, blanks, a
// deleted record) with its settings file, copied so that the program may add
// its companions.
struct ShownFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeHost host;
    std::unique_ptr<TData> data;
    void SetUp() override {
        for (const char* name : {"KUNDEN.DBF", "KUNDEN.FPT", "KUNDEN.INI"})
            ASSERT_TRUE(QFile::copy(kFixtures + "/" + name, dir.filePath(name)));
        resetWert();
        data = std::make_unique<TData>(&host);
        data->OpenTable(dir.filePath("KUNDEN.DBF"));
        ASSERT_TRUE(data->Table1.active());
    }
    void TearDown() override {
        Answers quiet;
        data->CloseTable(false);
        data.reset();
    }
};

} // namespace

TEST_F(ShownFixture, ProgramWritesTheFilesItAlwaysWrote) {
    data->Table1.goTo(3);
    ExportTable(*data, dir.filePath("out.xls"), ExportKind::Worksheet);
    ExportTable(*data, dir.filePath("KUNDEN.SQL"), ExportKind::Sql);
    EXPECT_EQ(readFile(dir.filePath("out.xls")), readFile(kFixtures + "/KUNDEN.XLS"));
    EXPECT_EQ(readFile(dir.filePath("KUNDEN.SQL")), readFile(kFixtures + "/KUNDEN.SQL"));
    EXPECT_EQ(data->Table1.recNo(), 3u);

    // The masks and texts in force are those of the moment, not only the file's.
    data->Table1.fieldByName("BEZAHLT").setDisplayValues("bezahlt;offen");
    ExportTable(*data, dir.filePath("KUNDEN.SQL"), ExportKind::Sql);
    const QByteArray sql = readFile(dir.filePath("KUNDEN.SQL"));
    EXPECT_EQ(sql.count("'bezahlt'"), 1);
    EXPECT_EQ(sql.count("'offen'"), 2);
}
