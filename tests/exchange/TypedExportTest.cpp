// The typed exports and the transfer as the program runs them: the view of the
// open table (query, order), the options, the menu items with their dialogs,
// and a transfer into SQLite that a failure or a cancel leaves without trace.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include "app/exchange/Export.h"
#include "app/exchange/ExportDialog.h"
#include "app/exchange/TransferDialog.h"
#include "app/exchange/transfer/DbTransfer.h"
#include "app/main/MainForm.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {

// NAME C10, BETRAG N8.2, GEB D, NOTIZ M; record 2 is deleted.
QString makeKunden(const QString& path) {
    // The test table is created at FoxPro level with a memo field; the loop below fills four
    // records before the fixture opens the file through TData.
    auto t = engine::Table::create(
        QFile::encodeName(path).toStdString(), engine::CreateLevel::FoxPro,
        {{"NAME", 'C', 10, 0}, {"BETRAG", 'N', 8, 2}, {"GEB", 'D', 8, 0}, {"NOTIZ", 'M', 10, 0}});
    // "=Bauer" starts with an equals sign and "O'Brien" holds a single quote; the expected SQL
    // shows that quote doubled.
    const char* names[] = {"Meier", "=Bauer", "O'Brien", "Zander"};
    // The empty amount of record 2 is never written, so the field stays blank; the transfer later
    // reads it back as NULL.
    const char* betrag[] = {"12.50", "", "-3.00", "7.25"};
    for (int i = 0; i < 4; ++i) {
        t->appendBlank();
        t->putString(1, names[i]);
        if (*betrag[i]) t->putString(2, betrag[i]);
        // Only record 1 gets a date and only record 3 a memo, so the other rows show how blank
        // dates and memos come out: NULL in SQL, an empty cell in CSV.
        if (i == 0) t->putString(3, "24.12.2025");
        // The CRLF inside the memo stays CRLF in the CSV, inside quotes, but arrives as a bare \n
        // in the SQL script and in SQLite.
        if (i == 2) t->putMemo(4, "Zeile 1\r\nZeile 2");
        t->commit();
    }
    // Record 2, "=Bauer", is deleted; exports and transfers that skip deleted records leave it
    // out, and those that keep them include it.
    t->go(2);
    t->deleteRecord();
    t->commit();
    // The file is closed so that TData can open it in SetUp.
    t->close();
    return path;
}

// Runs a whole main form with its data module, so that exports go through the menu items just as
// they do in the program.
struct TypedFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TMainForm> form;
    void SetUp() override {
        resetWert();
        form = std::make_unique<TMainForm>();
        form->CreateData();
        // Adds the MenFileExport and MenFileTransfer items that the tests fetch through
        // form->Item.
        RegisterExportCommands(*form);
        form->Data()->OpenTable(makeKunden(dir.filePath("KUNDEN.DBF")));
        ASSERT_TRUE(form->Data()->Table1.active());
    }
    void TearDown() override {
        // The hooks are lambdas that capture locals of the finished test by reference, so each one
        // is cleared before those locals are gone.
        SetExportDialogHook({});
        SetExportOptionsHook({});
        SetTransferDialogHook({});
        Answers quiet;
        // The table is closed while the form and its data module still exist; only then is the
        // form destroyed.
        form->Data()->CloseTable(false);
        form.reset();
    }
    TData& data() { return *form->Data(); }
};

// Opens the SQLite file on its own connection named "check" and runs the query. Each row comes
// back as its values joined by '|', with NULL written for null values so they differ from empty
// strings. If the open or the query fails, the list is empty.
QStringList sqliteRows(const QString& file, const QString& sql) {
    QStringList out;
    {
        // The database and the query must go out of scope before removeDatabase below, or Qt
        // reports that the connection is still in use.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql))
                while (q.next()) {
                    QStringList row;
                    for (int i = 0; i < q.record().count(); ++i)
                        row << (q.value(i).isNull() ? QStringLiteral("NULL")
                                                    : q.value(i).toString());
                    out << row.join(QLatin1Char('|'));
                }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return out;
}

} // namespace

TEST_F(TypedFixture, MenuEntriesWriteTheViewWithTheChosenOptions) {
    // With Zander filtered out and the deleted "=Bauer" skipped, only Meier and O'Brien reach the
    // files, as the expected SQL and CSV show.
    data().SetQuery(QStringLiteral("NAME <> \"Zander\""));
    // The cursor stands on record 3 so the loop can check that every export returns it there.
    data().Table1.goTo(3);
    struct Case {
        int entry;
        const char* file;
    };
    // entry is an index into ExportFilters; the kind passed to the options hook is expected to be
    // entry + 1, so entry 6 gives kind 7.
    for (const Case& c : {Case{5, "EXPORT.sql"}, Case{6, "EXPORT.csv"}, Case{7, "EXPORT.xlsx"}}) {
        SetExportDialogHook([&](const QString&, QString& p, QString& filter) {
            // The filter chosen from ExportFilters supplies the extension, so "EXPORT" becomes
            // EXPORT.sql, EXPORT.csv or EXPORT.xlsx.
            p = dir.filePath("EXPORT"); // the entry's extension is added
            filter = ExportFilters().at(c.entry);
            return true;
        });
        ExportKind asked{};
        // The hook records which kind asked for options, then sets them; because germanNumbers is
        // off, the CSV shows 12.50 with a point.
        SetExportOptionsHook([&](ExportKind kind, TypedExportOptions& o) {
            asked = kind;
            o.skipDeleted = true;
            o.separator = ',';
            o.encoding = 1;
            o.germanNumbers = false;
            return true;
        });
        // No message box may be shown during an export that succeeds.
        Answers none;
        form->Item("MenFileExport")->trigger();
        EXPECT_TRUE(none.asked.isEmpty()) << none.asked.join('|').toStdString();
        EXPECT_EQ(int(asked), c.entry + 1);
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(c.file))) << c.file;
        EXPECT_EQ(data().Table1.recNo(), 3u); // back on its record
    }
    QFile sql(dir.filePath("EXPORT.sql"));
    ASSERT_TRUE(sql.open(QIODevice::ReadOnly));
    const QByteArray script = sql.readAll();
    // The field N 8.2 becomes NUMERIC(7,2), one less than the field width, and C 10 becomes
    // VARCHAR(10).
    EXPECT_TRUE(script.contains(
        "CREATE TABLE \"EXPORT\" (\r\n  \"NAME\" VARCHAR(10),\r\n  \"BETRAG\" NUMERIC(7,2)"));
    // Dates are written as 'YYYY-MM-DD', blank dates and memos as NULL, and the rows are separated
    // by ",\r\n" with a ';' after the last.
    EXPECT_TRUE(script.contains(
        "('Meier', 12.50, '2025-12-24', NULL),\r\n('O''Brien', -3.00, NULL, 'Zeile 1\nZeile 2');"))
        << script.constData();
    QFile csv(dir.filePath("EXPORT.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The header comes first. Blank values are empty. The memo is quoted because it contains a
    // line break.
    EXPECT_EQ(csv.readAll(), QByteArray("NAME,BETRAG,GEB,NOTIZ\r\nMeier,12.50,2025-12-24,\r\n"
                                        "O'Brien,-3.00,,\"Zeile 1\r\nZeile 2\"\r\n"));
    QFile xlsx(dir.filePath("EXPORT.xlsx"));
    ASSERT_TRUE(xlsx.open(QIODevice::ReadOnly));
    // An xlsx file is a zip archive, so it has to start with the zip signature "PK".
    EXPECT_TRUE(xlsx.read(2) == "PK");

    // Cancelling the options writes nothing.
    SetExportDialogHook([&](const QString&, QString& p, QString& filter) {
        p = dir.filePath("NICHT.csv");
        filter = ExportFilters().at(6);
        return true;
    });
    // Returning false from the options hook cancels the export, so the test expects no NICHT.csv
    // to exist.
    SetExportOptionsHook([](ExportKind, TypedExportOptions&) { return false; });
    form->Item("MenFileExport")->trigger();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("NICHT.csv")));
}

TEST_F(TypedFixture, TransferIntoSqliteCreatesRefusesAppendsAndRollsBack) {
    const QString file = dir.filePath("ziel.db");
    ConnectionSettings cs;
    // A connection is given as "sqlite:" followed by the database file.
    ASSERT_TRUE(ParseConnectionUri(QStringLiteral("sqlite:") + file, cs, nullptr));
    const QString name = QStringLiteral("t");
    {
        QSqlDatabase db;
        QString error;
        ASSERT_TRUE(OpenConnection(cs, name, db, &error)) << error.toStdString();
        // The transfer reads the engine table directly. In Create mode with the third member
        // false, deleted records are kept, so all 4 records go across.
        engine::Table& t = *data().Table1.table();
        TransferResult r =
            TransferTable(t, db, {QStringLiteral("KUNDEN"), TransferMode::Create, false});
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(r.message, QString("4 Datensätze wurden in die Tabelle „KUNDEN“ übertragen."));
        // A table of that name is not overwritten unasked.
        r = TransferTable(t, db, {QStringLiteral("KUNDEN"), TransferMode::Create, false});
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.message.startsWith("Die Tabelle „KUNDEN“ gibt es in der Datenbank schon."))
            << r.message.toStdString();
        // Cancelled halfway: nothing of the run stays, neither rows nor a new table.
        int calls = 0;
        // The progress callback lets the first call pass and then stops at the first percent of 50
        // or more; the final count of 7 shows that this cancelled append left no rows.
        r = TransferTable(t, db, {QStringLiteral("KUNDEN"), TransferMode::Append, false},
                          [&](int percent) { return ++calls < 2 || percent < 50; });
        EXPECT_TRUE(r.cancelled);
        // A cancelled Create must also drop the table it had just made.
        r = TransferTable(t, db, {QStringLiteral("NEU"), TransferMode::Create, false},
                          [](int p) { return p < 50; });
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(db.tables().contains(QStringLiteral("NEU")));
        // With the deleted record skipped, the append adds 3 rows, so KUNDEN ends with 4 + 3 = 7
        // rows.
        r = TransferTable(t, db, {QStringLiteral("KUNDEN"), TransferMode::Append, true});
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.rows, 3u);
        db.close();
    }
    // This runs after db has gone out of scope, which Qt requires before a connection can be
    // removed.
    QSqlDatabase::removeDatabase(name);
    EXPECT_EQ(sqliteRows(file, "SELECT count(*), count(DISTINCT NAME) FROM KUNDEN"),
              QStringList{"7|4"});
    // SQLite returns the amounts as plain numbers, 12.5 and -3, and the memo with \n in place of
    // CRLF.
    EXPECT_EQ(sqliteRows(file, "SELECT NAME, BETRAG, GEB, NOTIZ FROM KUNDEN LIMIT 3"),
              (QStringList{"Meier|12.5|2025-12-24|NULL", "=Bauer|NULL|NULL|NULL",
                           "O'Brien|-3|NULL|Zeile 1\nZeile 2"}));
}

TEST_F(TypedFixture, TransferCommandRunsTheDialogChoiceAndReports) {
    const QString file = dir.filePath("ziel.db");
    ASSERT_TRUE(form->Item("MenFileTransfer"));
    EXPECT_TRUE(form->Item("MenFileTransfer")->isEnabled());
    EXPECT_EQ(form->Item("MenFileTransfer")->text().remove('&'),
              QString("In Datenbank übertragen..."));
    QString offered;
    // The dialog is offered the open table's name, which the test records. The choice it sends
    // back is a SQLite file, a table name containing a space, and skipping deleted records, so the
    // report counts 3 records.
    SetTransferDialogHook([&](TransferChoice& c) {
        offered = c.table;
        c.sqlite = true;
        c.file = file;
        c.table = QStringLiteral("Kunden Export");
        // With mode 0 the second run below is refused because the table already exists.
        c.mode = 0;
        c.skipDeleted = true;
        c.password = QStringLiteral("geheim");
        return true;
    });
    {
        Answers answers;
        form->Item("MenFileTransfer")->trigger();
        ASSERT_EQ(answers.asked.size(), 1);
        EXPECT_EQ(answers.asked[0],
                  QString("3 Datensätze wurden in die Tabelle „Kunden Export“ übertragen."));
    }
    EXPECT_EQ(offered, QString("KUNDEN"));
    // The table name contains a space, so it has to be quoted in the query.
    EXPECT_EQ(sqliteRows(file, "SELECT count(*) FROM \"Kunden Export\""), QStringList{"3"});
    // The choice is remembered, the password never.
    QSettings s(QStringLiteral("Fundus"), QStringLiteral("Tabulon"));
    EXPECT_EQ(s.value("Transfer/File").toString(), file);
    for (const QString& key : s.allKeys())
        EXPECT_FALSE(s.value(key).toString().contains("geheim")) << key.toStdString();
    // A second run into the same table is refused with the database's table named.
    {
        Answers answers;
        // The hook is still set, so this run makes the same choice as the first.
        form->Item("MenFileTransfer")->trigger();
        ASSERT_EQ(answers.asked.size(), 1);
        EXPECT_TRUE(answers.asked[0].contains("gibt es in der Datenbank schon"))
            << answers.asked[0].toStdString();
    }
}
