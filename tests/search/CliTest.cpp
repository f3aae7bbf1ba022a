// tabulon-cli batch, list, replace and the UTF-8 text of count, query and eval:
// the same runs as the program's windows, driven from the shell.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include "engine/Table.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app::test;

namespace {

// Outcome of one run of the tool: the exit code (left at -1 if never set), then standard output
// and standard error as raw bytes.
struct CliRun {
    int code = -1;
    QByteArray out, err;
};

// Starts tabulon-cli from the directory of the running test binary and waits up to 60 seconds. A
// non-empty tmp replaces TMPDIR in the child's environment, which the list test uses to make the
// default listing file land in its own temporary directory.
CliRun cli(const QStringList& args, const QString& tmp = QString()) {
    QProcess p;
    if (!tmp.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp);
        p.setProcessEnvironment(env);
    }
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tabulon-cli"), args);
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// NAME C10, ORT C12 ("München" on records 2 and 5), NOTIZ M; 6 records.
QString makeTable(const QString& path) {
    auto t =
        engine::Table::create(QFile::encodeName(path).toStdString(), engine::CreateLevel::FoxPro,
                              {{"NAME", 'C', 10, 0}, {"ORT", 'C', 12, 0}, {"NOTIZ", 'M', 10, 0}});
    for (int i = 1; i <= 6; ++i) {
        t->appendBlank();
        t->putString(1, "Name" + std::to_string(i));
        t->putString(2, i == 2 || i == 5 ? "M\xFCnchen"
                                         : "Stra\xDF"
                                           "burg");
        t->commit();
    }
    // The tag on ORT provides the "--order ORT" listing, and it is the index that the replace test
    // later checks with checkIndexes.
    t->createTag("", "ORT", "ORT", {});
    t->close();
    return path;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
};

TEST_F(CliTest, CountQueryAndEvalTakeAndGiveUtf8) {
    const QString table = makeTable(dir.filePath("K.DBF"));
    // count prints only the number of matching records: records 2 and 5 hold "München", so the
    // output is "2".
    CliRun r = cli({QStringLiteral("count"), table, QStringLiteral("ORT = \"München\"")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "2\n");
    // query prints one record number per line, then the total after "Treffer:".
    r = cli({QStringLiteral("query"), table, QStringLiteral("ORT = \"München\"")});
    EXPECT_EQ(r.out, "2\n5\nTreffer: 2\n");
    // eval prints the type letter, a tab and the value. TRIM drops the padding of record 1's
    // 12-character ORT, so the appended "ß" follows "Straßburg" directly, and the output is read
    // as UTF-8.
    r = cli({QStringLiteral("eval"), table, QStringLiteral("TRIM(ORT)+\"ß\""),
             QStringLiteral("--recno"), QStringLiteral("1")});
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("C\tStraßburgß\n"));
}

TEST_F(CliTest, ListWritesTheListingFileOfTheDesigner) {
    const QString table = makeTable(dir.filePath("K.DBF"));
    // No --out is given, so with TMPDIR set to the test directory the listing is expected as
    // EIGENRP.TXT there. Its lines end in CRLF, record numbers are right-aligned in six columns
    // and NAME keeps its width of 10.
    CliRun r = cli({QStringLiteral("list"), table, QStringLiteral("ORT = \"München\""),
                    QStringLiteral("--fields"), QStringLiteral("NAME")},
                   dir.path());
    EXPECT_EQ(r.code, 0) << r.err.constData();
    EXPECT_EQ(readFile(dir.filePath("EIGENRP.TXT")),
              QByteArray("Suche nach: ORT = \"M\xFCnchen\"\r\n"
                         "Satz:  NAME\r\n"
                         "     2 Name2     \r\n"
                         "     5 Name5     \r\n"
                         "_______________________________________\r\n"
                         "gefundene Datens\xE4tze:      2 \r\n"));
    // By the ORT order, Munich before Strasbourg; the default listing expression.
    const QString out = dir.filePath("L.TXT");
    r = cli({QStringLiteral("list"), table, QStringLiteral(".T."), QStringLiteral("--order"),
             QStringLiteral("ORT"), QStringLiteral("--out"), out});
    EXPECT_EQ(r.code, 0);
    const QList<QByteArray> lines = readFile(out).split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[1], QByteArray("Satz:  NAME+\"; \"+ORT+\"; \"+LEFT(NOTIZ,20)\r"));
    // Record 2 comes first because "München" sorts before "Straßburg" in the ORT order. The fields
    // are joined by "; " as the default expression says.
    EXPECT_TRUE(lines[2].startsWith("     2 Name2     ; M\xFC")) << lines[2].constData();
    // A condition that is not logical and an unknown option both end with exit code 2.
    EXPECT_EQ(cli({QStringLiteral("list"), table, QStringLiteral("NAME")}).code, 2);
    EXPECT_EQ(cli({QStringLiteral("list"), table, QStringLiteral(".T."), QStringLiteral("--bogus"),
                   QStringLiteral("x")})
                  .code,
              2);
}

TEST_F(CliTest, BatchLogsLikeTheQueryBatch) {
    const QString table = makeTable(dir.filePath("K.DBF"));
    const QString batch = dir.filePath("B.ABF");
    // The blank line and the "Kopfzeile" line produce no protocol entry; only the two conditions
    // are run and logged.
    writeFile(batch, "ORT=\"M\xFCnchen\" ->\r\n\r\nKopfzeile\r\nNAME=\"Name1\"\r\n");
    const QString protocol = dir.filePath("P.TXT");
    CliRun r = cli({QStringLiteral("batch"), table, batch, QStringLiteral("--protocol"), protocol});
    EXPECT_EQ(r.code, 0) << r.err.constData();
    // The protocol file keeps the same bytes as the listing files, with CRLF. Standard output
    // carries the same lines as UTF-8 with plain newlines.
    EXPECT_EQ(readFile(protocol),
              QByteArray("ORT=\"M\xFCnchen\" ->      2\r\nNAME=\"Name1\"->      1\r\n"));
    EXPECT_EQ(QString::fromUtf8(r.out),
              QStringLiteral("ORT=\"München\" ->      2\nNAME=\"Name1\"->      1\n"));
}

TEST_F(CliTest, ReplaceKeepsIndexesAndTheFullTextIndexCurrent) {
    const QString table = makeTable(dir.filePath("K.DBF"));
    // The full-text index is built first, so the replace below has an index file to keep current.
    EXPECT_EQ(cli({QStringLiteral("fts"), QStringLiteral("build"), table}).code, 0);
    CliRun r = cli({QStringLiteral("replace"), table, QStringLiteral("ORT"),
                    QStringLiteral("München"), QStringLiteral("Aachen")});
    EXPECT_EQ(r.code, 0) << r.err.constData();
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("2 Ersetzungen durchgeführt.\n"));
    auto t =
        engine::Table::open(QFile::encodeName(table).toStdString(), engine::ShareMode::ReadOnly);
    // The table is reopened read-only. An empty checkIndexes result means the ORT tag agrees with
    // the changed data, and in that order record 2 comes first because "Aachen" sorts before the
    // other places.
    EXPECT_TRUE(t->checkIndexes().empty());
    t->setOrder("ORT");
    t->goTop();
    EXPECT_EQ(t->recno(), 2u);
    EXPECT_EQ(t->getString(2), "Aachen      ");
    fulltext::FullTextIndex index;
    ASSERT_EQ(
        index.open(fulltext::indexPathFor(t->path()), fulltext::FullTextIndex::Mode::ReadOnly), 1);
    // An empty comparison means the full-text index agrees with the current text of every record.
    EXPECT_TRUE(fulltext::compareWithTable(*t, index).empty());
    t->close();
    // From record 4 on only record 5 is left to change.
    r = cli({QStringLiteral("replace"), table, QStringLiteral("ORT"), QStringLiteral("Aachen"),
             QStringLiteral("Ulm"), QStringLiteral("--from"), QStringLiteral("4")});
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("1 Ersetzungen durchgeführt.\n"));
    // A field the table does not have ends with exit code 2.
    EXPECT_EQ(cli({QStringLiteral("replace"), table, QStringLiteral("GIBTS"), QStringLiteral("a"),
                   QStringLiteral("b")})
                  .code,
              2);
}

} // namespace
