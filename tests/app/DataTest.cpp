// TData: table kinds, the open and close rules, the header repair, master copies,
// run-after-open commands and the record events, on real files.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include "app/data/Settings.h"
#include "db/Ansi.h"
#include "fulltext/FtsApi.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {
// Each test gets a fresh Wert, a new TData bound to FakeHost and its own temporary folder.
struct DataFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeHost host;
    std::unique_ptr<TData> data;
    void SetUp() override {
        resetWert();
        data = std::make_unique<TData>(&host);
    }
    void TearDown() override {
        // Closing at teardown runs with an empty Answers, so any question asked on close is
        // answered No instead of waiting.
        Answers quiet;
        data->CloseTable(false);
        data.reset();
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void settings(const QString& table, const QByteArray& body) {
        // The settings file for a table is written with the section header and CRLF line ends,
        // followed by the given key lines.
        writeFile(SettingsPathFor(table), "[Einstellung]\r\n" + body);
    }
};
} // namespace

TEST_F(DataFixture, KindFromTheFirstByte) {
    const struct {
        QByteArray bytes;
        int kind;
        const char* name;
    } cases[] = {
        {QByteArray("\x30", 1), 2, "FoxPro (.DBF, .FPT, .IDX, .CDX)"},
        {QByteArray("\x03", 1), 2, "FoxPro - ohne Memo (.DBF, .IDX, .CDX)"},
        {QByteArray("\x04", 1), 1, "dBase IV - ohne Memo (.DBF, .NTX)"},
        {QByteArray("\x83", 1), 1, "dBase III+ (.DBF, .DBT, .NTX)"},
        {QByteArray("\x8B", 1), 9, "dBase IV (.DBF, .DBT, .NTX)"},
        {QByteArray("\x7B", 1), 9, "dBase IV (.DBF, .DBT, .NTX)"},
        {QByteArray("\x8C", 1), 9, "dBase 7 (.DBF, .DBT, .MDX)"},
        {QByteArray("\xE5", 1), 3, "HiPer-SIx (.DBF, .SMT, .NSX)"},
        {QByteArray("\x42", 1), 9, "nicht erkannt (.DBF, .DBT, .NTX)"},
        {QByteArray(), 2, "FoxPro (.DBF, .FPT, .IDX, .CDX)"}, // empty file
    };
    // The kind comes from the file's first byte alone. An unknown byte gives kind 9 named "nicht
    // erkannt", and an empty file falls back to FoxPro, kind 2.
    for (const auto& c : cases) {
        writeFile(path("K.DBF"), c.bytes);
        const TableKindInfo info = TData::DetectTableKind(path("K.DBF"));
        EXPECT_EQ(info.kind, c.kind) << c.name;
        EXPECT_EQ(info.name, QString::fromUtf8(c.name));
    }
    // A file that does not exist is also reported as FoxPro, kind 2.
    EXPECT_EQ(TData::DetectTableKind(path("FEHLT.DBF")).kind, 2);
}

TEST_F(DataFixture, NotEditableKindAsksAndOpensNothingOnNo) {
    makeTable(path("ALT.DBF"), 1, {{"NAME", 'C', 10, 0}, {"NOTIZ", 'M', 10, 0}},
              engine::CreateLevel::DBase4);
    Answers answers{MsgAnswer::No};
    // A dBase IV table with a memo is not directly editable. Answering No leaves Table1 closed and
    // the status panel 2 empty.
    data->OpenTable(path("ALT.DBF"));
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_TRUE(answers.asked[0].startsWith("Der Datenbanktyp kann nicht direkt bearbeitet werden!"));
    EXPECT_FALSE(data->Table1.active());
    EXPECT_EQ(host.panels[2], QString());
}

TEST_F(DataFixture, NtxTableListsEveryNtxFileOfItsFolder) {
    makeTable(path("KUNDEN.DBF"), 2, {{"NAME", 'C', 10, 0}, {"NOTIZ", 'M', 10, 0}},
              engine::CreateLevel::DBase3);
    for (const char* f : {"KUNDEN.NTX", "ANDERE.NTX", "klein.ntx", "NOTIZ.TXT"})
        writeFile(path(f), "x");
    // Every .NTX file in the table's folder is attached, not just the one named after the table.
    // The extension match ignores case (klein.ntx), and other extensions are skipped.
    data->OpenTable(path("KUNDEN.DBF"));
    ASSERT_TRUE(data->Table1.active());
    EXPECT_EQ(data->TableKind, 1);
    QStringList names;
    for (const QString& f : data->Table1.extraIndexes()) names << QFileInfo(f).fileName();
    names.sort();
    EXPECT_EQ(names, QStringList({"ANDERE.NTX", "KUNDEN.NTX", "klein.ntx"}));
}

TEST_F(DataFixture, EditPermissionAndSettingsLockDecideReadOnly) {
    makeTable(path("A.DBF"), 3);
    settings(path("A.DBF"), "\xC4ndern=0\r\nSperre=0\r\n");
    // With Sperre=0 the table opens writable. Status panel 2 shows the kind name and record count,
    // and the menu gets edit state 0 with the open flag set.
    data->OpenTable(path("A.DBF"));
    EXPECT_FALSE(data->Table1.readOnly());
    EXPECT_EQ(host.panels[2], QString("Datenbank: FoxPro - ohne Memo (.DBF, .IDX, .CDX)  3 Datensätze"));
    EXPECT_EQ(host.menuEdit, 0);
    EXPECT_TRUE(host.menuOpen);
    EXPECT_EQ(host.caption, "Tabulon - " + path("A.DBF"));
    data->CloseTable(true);

    settings(path("A.DBF"), "\xC4ndern=0\r\nSperre=1\r\n");
    // Sperre=1 opens read-only: the status adds " -Schreibschutz-" and edit() throws.
    data->OpenTable(path("A.DBF"));
    EXPECT_TRUE(data->Table1.readOnly());
    EXPECT_TRUE(host.panels[2].contains(" -Schreibschutz-  3 Datensätze"));
    EXPECT_THROW(data->Table1.edit(), engine::EngineError);
}

TEST_F(DataFixture, ExclusiveWithSharedUpdateModeOpensShared) {
    makeTable(path("A.DBF"), 1);
    // Exklusiv=1 is overridden when Update=3, and the table opens shared; with Update=0 it opens
    // exclusive.
    settings(path("A.DBF"), "Exklusiv=1\r\nUpdate=3\r\n");
    data->OpenTable(path("A.DBF"));
    EXPECT_FALSE(data->Table1.exclusive());
    data->CloseTable(false);
    settings(path("A.DBF"), "Exklusiv=1\r\nUpdate=0\r\n");
    data->OpenTable(path("A.DBF"));
    EXPECT_TRUE(data->Table1.exclusive());
}

TEST_F(DataFixture, RecordCountRepairYesAndNo) {
    for (const MsgAnswer answer : {MsgAnswer::Yes, MsgAnswer::No}) {
        const QString t = makeTable(path("Z.DBF"), 12);
        QByteArray bytes = readFile(t);
        // In the dBase header, byte 4 is the low byte of the stored record count and byte 29 is
        // the code-page mark.
        bytes[4] = 10; // header claims 10 records
        bytes[29] = 0; // no code-page mark
        writeFile(t, bytes);
        Answers answers{answer};
        const long result = data->CheckRecordCount(t);
        ASSERT_EQ(answers.asked.size(), 1);
        EXPECT_EQ(answers.asked[0], QString("Codeseite:  0\rFalsche Datensatzanzahl!\r"
                                            "12 Datensätze berechnet.\r10 Datensätze eingetragen.\r"
                                            "Soll die Abweichung korrigiert werden?"));
        const QByteArray after = readFile(t);
        // Yes rewrites the count to the 12 records computed from the file, while No keeps the
        // stored 10. Either way byte 29 becomes 3 and the return value is the computed 12.
        EXPECT_EQ(int(after[4]), answer == MsgAnswer::Yes ? 12 : 10);
        EXPECT_EQ(int(after[29]), 3); // the mark is set either way
        EXPECT_EQ(result, 12);
        // Only the 32-byte header may differ from the bytes written before the check.
        EXPECT_EQ(after.mid(32), bytes.mid(32)); // nothing but the header changed
    }
    // A sound header with mark 3 is left alone.
    const QString sound = makeTable(path("OK.DBF"), 4);
    QByteArray okBytes = readFile(sound);
    okBytes[29] = 3;
    writeFile(sound, okBytes);
    Answers none;
    // A header with the right count and mark 3 returns 0, stays byte-identical and asks nothing.
    EXPECT_EQ(data->CheckRecordCount(sound), 0);
    EXPECT_EQ(readFile(sound), okBytes);
    EXPECT_TRUE(none.asked.isEmpty());
}

TEST_F(DataFixture, RecordCountCheckRunsAtOpenOnlyForExclusiveOne) {
    const QString t = makeTable(path("Z.DBF"), 12);
    QByteArray bytes = readFile(t);
    bytes[4] = 10;
    writeFile(t, bytes);
    // The count check runs at open only when the table is opened exclusive. Answering Yes makes
    // the open table report 12 records.
    settings(t, "Exklusiv=1\r\n");
    Answers answers{MsgAnswer::Yes};
    data->OpenTable(t);
    ASSERT_TRUE(data->Table1.active());
    EXPECT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(data->Table1.recordCount(), 12u);
}

TEST_F(DataFixture, MasterCopyOnlyWhenTheTableIsOlderByDate) {
    QDir().mkpath(path("master"));
    const QString master = makeTable(path("master/KUNDEN.DBF"), 5);
    const QString local = makeTable(path("KUNDEN.DBF"), 2);
    settings(local, "Update=1\r\nDatenbank=" + master.toUtf8() + "\r\n");
    // Same day, master later in the day: not copied.
    {
        QFile m(master), l(local);
        ASSERT_TRUE(m.open(QIODevice::ReadWrite) && l.open(QIODevice::ReadWrite));
        // The local file is set just after midnight so that one hour later is still the same day.
        // Only the date is compared, so a newer master on the same day is not copied.
        const QDateTime morning(QDate::currentDate(), QTime(0, 0, 1));
        ASSERT_TRUE(l.setFileTime(morning, QFileDevice::FileModificationTime));
        ASSERT_TRUE(m.setFileTime(morning.addSecs(3600), QFileDevice::FileModificationTime));
    }
    data->OpenTable(local);
    EXPECT_EQ(data->Table1.recordCount(), 2u);
    data->CloseTable(false);

    // A day older: the master's file replaces it.
    {
        QFile l(local);
        ASSERT_TRUE(l.open(QIODevice::ReadWrite));
        // Once the local file is a day older, the master's 5-record file replaces it at open.
        ASSERT_TRUE(l.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                  QFileDevice::FileModificationTime));
    }
    data->OpenTable(local);
    EXPECT_EQ(data->Table1.recordCount(), 5u);
}

TEST_F(DataFixture, RunAfterOpenCommands) {
    const QString t = makeTable(path("R.DBF"), 30);
    // The command runs right after open and is matched without regard to case. "recno 25" moves to
    // record 25 and status panel 0 shows it.
    Wert.RunAfterOpen = "recno 25";
    data->OpenTable(t);
    EXPECT_EQ(data->Table1.recNo(), 25u);
    EXPECT_EQ(host.panels[0], QString("Datensatz: 25"));

    data->RunOpenCommand("LAST");
    EXPECT_EQ(data->Table1.recNo(), 30u);
    // "INDEX=" with no name switches to record order and moves to the first record.
    data->RunOpenCommand("INDEX=");
    EXPECT_EQ(data->Table1.recNo(), 1u);
    EXPECT_EQ(data->Table1.order(), 0);
    data->RunOpenCommand("X"); // too short: nothing
    EXPECT_EQ(data->Table1.recNo(), 1u);
    // Single quotes become double quotes.
    data->RunOpenCommand("QUERY=NAME='Name3'");
    EXPECT_EQ(Wert.FilterExpression, QString("NAME=\"Name3\""));
    EXPECT_EQ(host.panels[2], QString("Filter: NAME=\"Name3\""));
    EXPECT_EQ(data->Table1.recNo(), 3u);
    // A query the engine refuses leaves no filter behind.
    data->RunOpenCommand("QUERY=NAME");
    EXPECT_TRUE(Wert.FilterExpression.isEmpty());
    EXPECT_TRUE(data->Table1.query().isEmpty());
    EXPECT_EQ(host.panels[2], QString());

    data->Table1.table()->createTag("", "NAME", "NAME", {});
    data->RunOpenCommand("INDEX=");
    // The tag name is matched without regard to case, and changing the order moves to the first
    // record.
    data->RunOpenCommand("index=name");
    EXPECT_EQ(data->Table1.indexName(), QString("NAME"));
    EXPECT_EQ(data->Table1.recNo(), 1u);
}

TEST_F(DataFixture, SlaveOrderFailureIsSilent) {
    const QString slave = makeTable(path("SLAVE.DBF"), 3);
    const QString t = makeTable(path("M.DBF"), 2);
    // A [Slave1] section opens SLAVE.DBF as Table2. IndexOrder=2 cannot be applied, and this fails
    // without a message and leaves SlaveLinked false.
    writeFile(SettingsPathFor(t), "[Slave1]\r\nDatenbank=" + slave.toUtf8() +
                                      "\r\nSteuerfeld=0\r\nIndexOrder=2\r\n");
    Answers answers;
    data->OpenTable(t);
    EXPECT_TRUE(data->Table2.active());
    EXPECT_EQ(data->FieldNames2, QString("NAME,BETRAG"));
    EXPECT_FALSE(data->SlaveLinked);
    EXPECT_TRUE(answers.asked.isEmpty());
    // Moving the master does not filter the unlinked slave, which still shows all 3 records.
    data->Table1.next();
    EXPECT_EQ(data->Table2.recordCount(), 3u);
    // Closing the master also closes Table2 and clears FieldNames2.
    data->CloseTable(false);
    EXPECT_FALSE(data->Table2.active());
    EXPECT_TRUE(data->FieldNames2.isEmpty());
}

TEST_F(DataFixture, LastEditStampOnlyForTheExactName) {
    for (const char* name : {"LAST_EDIT", "last_edit"}) {
        const QString t = makeTable(path("S.DBF"), 1, {{"NAME", 'C', 10, 0}, {"LAST_EDIT", 'C', 8, 0}});
        // Field names are stored as written; another program may have written lower case.
        QByteArray bytes = readFile(t);
        // The field name is patched in the raw header bytes, so the second pass sees a lower-case
        // name.
        const qsizetype at = bytes.indexOf("LAST_EDIT");
        ASSERT_GT(at, 0);
        bytes.replace(at, 9, name);
        writeFile(t, bytes);
        // Wert is reset by hand because the loop's second pass does not go through SetUp.
        Wert = TWert();
        data->OpenTable(t);
        data->Table1.edit();
        data->Table1.field(0).setAsString("neu");
        data->Table1.post();
        const QString stamp = data->Table1.field(1).asString();
        // Only the exact upper-case LAST_EDIT receives an hh:mm:ss stamp on post; a lower-case
        // name is left empty.
        if (QString(name) == "LAST_EDIT")
            EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(stamp).hasMatch()) << stamp.toStdString();
        else
            EXPECT_EQ(stamp, QString());
        data->CloseTable(false);
    }
}

TEST_F(DataFixture, NewRecordQuestionAndCarriedValues) {
    const QString t = makeTable(path("N.DBF"), 2);
    writeFile(SettingsPathFor(t), "[Copy]\r\nNAME=1\r\nBETRAG=0\r\n");
    data->OpenTable(t);
    // The [Copy] keys become two comma lists in field order: the field names and their 0/1 carry
    // flags.
    EXPECT_EQ(data->CopyFields, QString("NAME,BETRAG"));
    EXPECT_EQ(data->CopyFlags, QString("1,0"));
    {
        Answers answers{MsgAnswer::No};
        // Refusing the question throws db::Abort and appends nothing.
        EXPECT_THROW(data->AppendRecord(), db::Abort);
        EXPECT_EQ(answers.asked, QStringList({"Neue Datensätze anfügen?"}));
        EXPECT_EQ(data->Table1.recordCount(), 2u);
    }
    {
        Answers answers{MsgAnswer::Yes};
        // The new record is written at once and left in edit state. NAME carries the value
        // "Name2", and panel 1 shows "neue Daten".
        data->AppendRecord();
        // No required field: the new record is in the file at once, in edit state.
        EXPECT_EQ(data->Table1.recordCount(), 3u);
        EXPECT_EQ(data->Table1.state(), db::DataSetState::Edit);
        EXPECT_EQ(data->Table1.fieldByName("NAME").asString(), QString("Name2"));
        EXPECT_EQ(host.panels[1], QString("neue Daten"));
        data->Table1.post();
        // Once permission is given it is kept, so a further append adds a record without asking
        // again.
        data->AppendRecord(); // permission kept: no second question
        EXPECT_EQ(answers.asked.size(), 1);
        EXPECT_EQ(data->Table1.recordCount(), 4u);
    }
}

// CloseTable(false) neither packs nor asks nor writes settings, even with Packen=1 and
// SettingsDirty set. It still adds the table to the recent list, resets the caption and clears the
// menu's open flag.
TEST_F(DataFixture, CloseWithoutFlagNeverPacksOrWrites) {
    const QString t = makeTable(path("P.DBF"), 3);
    settings(t, "Packen=1\r\n");
    data->OpenTable(t);
    data->Table1.markDeleted();
    Wert.SettingsDirty = 1;
    Answers answers;
    const QByteArray before = readFile(SettingsPathFor(t));
    data->CloseTable(false);
    EXPECT_TRUE(answers.asked.isEmpty());
    EXPECT_EQ(readFile(SettingsPathFor(t)), before);
    EXPECT_EQ(host.recentAdded, QStringList({t}));
    EXPECT_EQ(host.caption, QString("Tabulon"));
    EXPECT_FALSE(host.menuOpen);
}

TEST_F(DataFixture, FullClosePacksOnYesAndWritesTheSettings) {
    const QString t = makeTable(path("P.DBF"), 3);
    settings(t, "Packen=1\r\n");
    data->OpenTable(t);
    data->Table1.goTo(2);
    data->Table1.markDeleted();
    Answers answers{MsgAnswer::Yes};
    // A full close with Packen=1 asks once, and Yes removes the deleted record. It also writes
    // Packen=0 and clears PackPending, so the reopened table has 2 records.
    data->CloseTable(true);
    EXPECT_EQ(answers.asked, QStringList({"entferne löschmarkierte Datensätze"}));
    EXPECT_EQ(Wert.PackPending, 0);
    EXPECT_FALSE(data->Table1.active());
    const QByteArray ini = readFile(SettingsPathFor(t));
    EXPECT_TRUE(ini.contains("Packen=0\r\n")) << ini.constData();
    data->OpenTable(t);
    EXPECT_EQ(data->Table1.recordCount(), 2u);
}

TEST_F(DataFixture, FullTextIndexIsBuiltAtOpenAndFollowsEveryPost) {
    const QString t = makeTable(path("F.DBF"), 4);
    data->OpenTable(t);
    // The full-text index F.IA is built at open with one entry per record, and each post adds an
    // entry. The new word is found as record 5.
    ASSERT_GT(data->Fts1, 0);
    EXPECT_TRUE(QFileInfo::exists(path("F.IA")));
    EXPECT_EQ(fulltext::FtsNumRecs(data->Fts1), 4);
    EXPECT_EQ(data->Table1.recNo(), 1u);

    Wert.AppendPermission = 1;
    data->AppendRecord();
    data->Table1.fieldByName("NAME").setAsString("Zebrafink");
    data->Table1.post();
    EXPECT_EQ(fulltext::FtsNumRecs(data->Fts1), 5);
    ASSERT_GT(fulltext::FtsSet(data->Fts1, "Zebrafink"), 0);
    EXPECT_EQ(fulltext::FtsNextRec(data->Fts1), 5);
    data->CloseTable(false);
    EXPECT_EQ(data->Fts1, 0);

    // A current index of the right size is opened, not rebuilt.
    const QDateTime built = QFileInfo(path("F.IA")).lastModified();
    data->OpenTable(t);
    EXPECT_EQ(QFileInfo(path("F.IA")).lastModified(), built);
    EXPECT_EQ(fulltext::FtsNumRecs(data->Fts1), 5);
}

TEST_F(DataFixture, BackupToTheMasterPathOnYes) {
    QDir().mkpath(path("master"));
    const QString master = path("master/B.DBF");
    const QString t = makeTable(path("B.DBF"), 3, {{"NAME", 'C', 10, 0}, {"NOTIZ", 'M', 10, 0}});
    writeFile(path("B.FRM"), "Formular");
    // Update=2 makes a full close offer a backup copy to the Datenbank path.
    settings(t, "Update=2\r\nDatenbank=" + master.toUtf8() + "\r\n");
    data->OpenTable(t);
    Answers answers{MsgAnswer::Yes};
    data->CloseTable(true);
    EXPECT_EQ(answers.asked, QStringList({"Sicherheitskopie anlegen unter:\r" + master}));
    // The table, its memo file and its form file are copied next to the master path.
    EXPECT_EQ(readFile(master), readFile(t));
    EXPECT_EQ(readFile(path("master/B.FPT")), readFile(path("B.FPT")));
    EXPECT_EQ(readFile(path("master/B.FRM")), QByteArray("Formular"));
    // Related files that do not exist locally are not created.
    EXPECT_FALSE(QFileInfo::exists(path("master/B.FRF"))); // only files that exist
}

TEST_F(DataFixture, NtxOrderByFileNameFromCommandAndSortCommand) {
    const QString t = path("N.DBF");
    {
        auto table = engine::Table::create(QFile::encodeName(t).toStdString(), engine::CreateLevel::DBase3,
                                           {{"NAME", 'C', 10, 0}, {"NOTIZ", 'M', 10, 0}});
        for (const char* n : {"Cäsar", "Anton", "Berta"}) {
            table->appendBlank();
            // Names are stored through toAnsiString, so "Cäsar" sorts after "Anton" and "Berta" in
            // the NTX index.
            table->putString(1, db::toAnsiString(QString::fromUtf8(n)));
        }
        table->createIndex(QFile::encodeName(path("NAMEN.NTX")).toStdString(), "NAME", {});
        table->close();
    }
    // The index is chosen by file name at open, so the first record in that order is Anton.
    Wert.RunAfterOpen = "INDEX=NAMEN.NTX";
    data->OpenTable(t);
    EXPECT_EQ(data->TableKind, 1);
    EXPECT_EQ(data->Table1.fieldByName("NAME").asString(), QString("Anton"));
    // An empty name switches to record order, shown as "Datensatz" in panel 2.
    data->SetIndex("");
    EXPECT_EQ(host.panels[2], QString("Sortiert nach: Datensatz"));
    EXPECT_EQ(data->Table1.order(), 0);
    data->SetIndex("NAMEN.NTX");
    EXPECT_TRUE(host.panels[2].startsWith("Sortiert nach: "));
    EXPECT_EQ(data->SortName, QString("NAMEN.NTX"));
    data->Table1.last();
    EXPECT_EQ(data->Table1.fieldByName("NAME").asString(), QString("Cäsar"));
    // A missing index file throws, yet the table's controls are enabled again afterwards.
    EXPECT_THROW(data->SetIndex("FEHLT.NTX"), engine::EngineError);
    EXPECT_FALSE(data->Table1.controlsDisabled()); // bulk mode left on failure
}
