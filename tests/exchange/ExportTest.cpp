// The export writers on real tables: SQL statements, worksheet records, the
// engine's text forms and table copy, failures and the menu command.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/exchange/ExchangeError.h"
#include "app/exchange/Export.h"
#include "app/exchange/ExportDialog.h"
#include "app/main/MainForm.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {

// An empty string leaves that field blank, and an empty notiz writes no memo. aktiv is passed to
// putLogical as it is, including nullopt.
struct Rec {
    std::string name, ort, betrag, datum, notiz;
    std::optional<bool> aktiv;
};

// NAME C, ORT C, BETRAG N 8.2, MENGE N 5, DATUM D, AKTIV L, NOTIZ M.
QString makeFullTable(const QString& path, const std::vector<Rec>& recs) {
    auto t = engine::Table::create(QFile::encodeName(path).toStdString(), engine::CreateLevel::FoxPro,
                                   {{"NAME", 'C', 10, 0}, {"ORT", 'C', 10, 0}, {"BETRAG", 'N', 8, 2},
                                    {"MENGE", 'N', 5, 0}, {"DATUM", 'D', 8, 0}, {"AKTIV", 'L', 1, 0},
                                    {"NOTIZ", 'M', 10, 0}});
    int i = 0;
    for (const Rec& r : recs) {
        t->appendBlank();
        t->putString(1, r.name);
        t->putString(2, r.ort);
        if (!r.betrag.empty()) t->putString(3, r.betrag);
        t->putNumber(4, ++i);
        if (!r.datum.empty()) t->putString(5, r.datum);
        t->putLogical(6, r.aktiv);
        if (!r.notiz.empty()) t->putMemo(7, r.notiz);
        t->commit();
    }
    t->close();
    return path;
}

// Each test gets a fresh temporary folder with an "out" subfolder, and a new TData on a FakeHost.
// resetWert() is called first.
struct ExportFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeHost host;
    std::unique_ptr<TData> data;
    void SetUp() override {
        resetWert();
        data = std::make_unique<TData>(&host);
        QDir(dir.path()).mkdir(QStringLiteral("out"));
    }
    void TearDown() override {
        Answers quiet;
        data->CloseTable(false);
        data.reset();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString out(const QString& name) const { return dir.filePath(QStringLiteral("out/") + name); }
    void open(const std::vector<Rec>& recs) {
        makeFullTable(path("KUNDEN.DBF"), recs);
        data->OpenTable(path("KUNDEN.DBF"));
        ASSERT_TRUE(data->Table1.active());
    }
};

// The first record fills every field. The second has an apostrophe, a blank amount, date and memo,
// and a false logical. The third has a 300-character memo and no logical value. "K\xF6ln" holds
// one Latin-1 byte.
const std::vector<Rec> kSample = {
    {"Meier", "K\xF6ln", "12.50", "24.12.2025", "Zeile", true},
    {"O'Brien", "Bonn", "", "", "", false},
    {"Schulz", "Ulm", "3.00", "01.02.2024", std::string(300, 'x'), std::nullopt},
};

struct XlsRecord {
    uint16_t code;
    QByteArray body;
};

// Each record is a little-endian 2-byte code, a 2-byte length and that many body bytes. For
// example, 04 00 03 00 41 42 43 gives code 4 with body "ABC". A length past the end adds a failure
// and stops. Leftover bytes fail the check on pos.
std::vector<XlsRecord> records(const QByteArray& bytes) {
    std::vector<XlsRecord> out;
    qsizetype pos = 0;
    auto word = [&bytes](qsizetype at) {
        return static_cast<uint16_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
    };
    while (pos + 4 <= bytes.size()) {
        const uint16_t code = word(pos), len = word(pos + 2);
        if (pos + 4 + len > bytes.size()) {
            ADD_FAILURE() << "record past the end at " << pos;
            break;
        }
        out.push_back({code, bytes.mid(pos + 4, len)});
        pos += 4 + len;
    }
    EXPECT_EQ(pos, bytes.size());
    return out;
}

// Row, column, attribute bytes and value of a LABEL or NUMBER body.
struct CellView {
    int row = -1, col = -1;
    QByteArray attr, text;
    double number = 0;
};
// Row and column are little-endian words at 0 and 2, and the attribute bytes are 4 to 6. Code
// 0x0004 is text, with its length in byte 7 and the text from byte 8. Any other code must be 15
// bytes, with a double copied from offset 7.
CellView cell(const XlsRecord& r) {
    CellView c;
    const QByteArray& b = r.body;
    c.row = uint8_t(b[0]) | uint8_t(b[1]) << 8;
    c.col = uint8_t(b[2]) | uint8_t(b[3]) << 8;
    c.attr = b.mid(4, 3);
    if (r.code == 0x0004) {
        c.text = b.mid(8, uint8_t(b[7]));
        EXPECT_EQ(b.size(), 8 + uint8_t(b[7]));
    } else {
        EXPECT_EQ(b.size(), 15);
        memcpy(&c.number, b.constData() + 7, 8);
    }
    return c;
}

} // namespace

// A plain name drops its extension and stays unquoted. A name with a dot, a double quote or a
// non-ASCII letter is put in double quotes, with inner quotes doubled. Only the last extension is
// removed, as "kunden.alt" shows.
TEST(SqlLine, TableNameOfTheStatements) {
    EXPECT_EQ(SqlTableName("/daten/KUNDEN.SQL"), QString("KUNDEN"));
    EXPECT_EQ(SqlTableName("/daten/kunden.alt.sql"), QString("\"kunden.alt\""));
    EXPECT_EQ(SqlTableName("/daten/x\"; DROP TABLE y.sql"), QString("\"x\"\"; DROP TABLE y\""));
    EXPECT_EQ(SqlTableName("/daten/Übersicht.sql"), QString("\"Übersicht\""));
}

TEST_F(ExportFixture, SqlOfTheExampleTable) {
    auto t = engine::Table::create(QFile::encodeName(path("KUNDEN.DBF")).toStdString(),
                                   engine::CreateLevel::FoxPro, {{"NAME", 'C', 10, 0}, {"ORT", 'C', 10, 0}});
    t->appendBlank();
    t->putString(1, "Meier");
    t->putString(2, "K\xF6ln");
    t->commit();
    t->close();
    data->OpenTable(path("KUNDEN.DBF"));
    ExportTable(*data, out("KUNDEN.SQL"), ExportKind::Sql);
    // Every value is in single quotes, each statement ends with CR LF, and the byte 0xF6 is
    // written unchanged.
    EXPECT_EQ(readFile(out("KUNDEN.SQL")), QByteArray("INSERT INTO KUNDEN VALUES ( 'Meier', 'K\xF6ln' );\r\n"));
}

TEST_F(ExportFixture, SqlTextFormsOfEveryFieldType) {
    open(kSample);
    ExportTable(*data, out("KUNDEN.SQL"), ExportKind::Sql);
    // Three statements end in '\n', so the split gives a fourth, empty part, and each line keeps
    // its '\r'.
    const QList<QByteArray> lines = readFile(out("KUNDEN.SQL")).split('\n');
    ASSERT_EQ(lines.size(), 4);
    // The amount is written with a decimal comma, the number 1 as '1', the logical as T, and the
    // memo inline.
    EXPECT_EQ(lines[0], QByteArray("INSERT INTO KUNDEN VALUES ( 'Meier', 'K\xF6ln', '12,50', '1', "
                                   "'24.12.2025', 'T', 'Zeile' );\r"));
    // The apostrophe is doubled. The blank amount, date and memo all become '' and false becomes
    // 'F'.
    EXPECT_EQ(lines[1], QByteArray("INSERT INTO KUNDEN VALUES ( 'O''Brien', 'Bonn', '', '2', '', 'F', '' );\r"));
    EXPECT_TRUE(lines[2].endsWith("'" + QByteArray(300, 'x') + "' );\r"));
    EXPECT_EQ(lines[3], QByteArray());
}

TEST_F(ExportFixture, WorksheetCellsByFieldType) {
    open(kSample);
    ExportTable(*data, out("KUNDEN.XLS"), ExportKind::Worksheet);
    const auto recs = records(readFile(out("KUNDEN.XLS")));
    ASSERT_GE(recs.size(), 3u);
    // The first two records and the last one have fixed codes, and the last one is empty. Every
    // cell lies between them.
    EXPECT_EQ(recs.front().code, 0x0809);
    EXPECT_EQ(recs[1].code, 0x0000);
    EXPECT_EQ(recs.back().code, 0x000A);
    EXPECT_TRUE(recs.back().body.isEmpty());

    QStringList seen;
    std::vector<CellView> cells;
    for (size_t i = 2; i + 1 < recs.size(); ++i) {
        cells.push_back(cell(recs[i]));
        const CellView& c = cells.back();
        // Each cell is written as "row/col:value", with text cut to 12 characters. The amount
        // 12.50 is stored as a number, so it shows as "1/2:12.5".
        seen << QStringLiteral("%1/%2:%3").arg(c.row).arg(c.col).arg(
                    recs[i].code == 4 ? QString::fromLatin1(c.text.left(12)) : QString::number(c.number));
    }
    // Row 0 holds the field names and records start at row 1. A true logical becomes the text
    // "True".
    const QStringList expected = {
        "0/0:NAME", "0/1:ORT", "0/2:BETRAG", "0/3:MENGE", "0/4:DATUM", "0/5:AKTIV", "0/6:NOTIZ",
        "1/0:Meier", "1/1:K\u00F6ln", "1/2:12.5", "1/3:1", "1/4:24.12.2025", "1/5:True",
        "1/6:Zeile",
        // false logical, blank number and empty date: no cell; empty memo: empty text
        "2/0:O'Brien", "2/1:Bonn", "2/3:2", "2/6:", "3/0:Schulz", "3/1:Ulm", "3/2:3", "3/3:3",
        "3/4:01.02.2024", "3/6:xxxxxxxxxxxx"};
    EXPECT_EQ(seen, expected);
    // The header cells and the data cells use different attribute bytes.
    EXPECT_EQ(cells[0].attr, QByteArray::fromHex("000079"));
    EXPECT_EQ(cells[7].attr, QByteArray::fromHex("000000"));
    // A text length is one byte, so the 300-character memo is cut to 255.
    EXPECT_EQ(cells.back().text, QByteArray(255, 'x'));
    EXPECT_EQ(cells[1].text, QByteArray("ORT"));
    EXPECT_EQ(cells[8].text, QByteArray("K\xF6ln"));
}

TEST_F(ExportFixture, EmptyViewGivesHeaderOnlyAndEmptySql) {
    open(kSample);
    // No record matches this query.
    data->SetQuery(QStringLiteral("NAME = \"Niemand\""));
    ExportTable(*data, out("LEER.XLS"), ExportKind::Worksheet);
    ExportTable(*data, out("LEER.SQL"), ExportKind::Sql);
    const auto recs = records(readFile(out("LEER.XLS")));
    // The file has two leading records, seven header cells and the closing record, with no data
    // rows.
    EXPECT_EQ(recs.size(), 2u + 7u + 1u);
    EXPECT_TRUE(QFileInfo::exists(out("LEER.SQL")));
    // The SQL file is still created, empty.
    EXPECT_EQ(readFile(out("LEER.SQL")), QByteArray());
}

TEST_F(ExportFixture, OwnWritersFollowTheQueryAndRestoreThePosition) {
    open(kSample);
    // Meier (12.50) and Schulz (3.00) pass. O'Brien's blank amount does not.
    data->SetQuery(QStringLiteral("BETRAG > 1"));
    data->Table1.last();
    const uint32_t recno = data->Table1.recNo();
    ExportTable(*data, out("T.SQL"), ExportKind::Sql);
    const QByteArray sql = readFile(out("T.SQL"));
    // The table name in the statements comes from the output file T.SQL, not from KUNDEN.
    EXPECT_EQ(sql.count("INSERT INTO T VALUES"), 2);
    EXPECT_FALSE(sql.contains("O''Brien"));
    // After the export, the view stands again on the record it had before, and its controls are
    // enabled.
    EXPECT_EQ(data->Table1.recNo(), recno);
    EXPECT_FALSE(data->Table1.controlsDisabled());
}

TEST_F(ExportFixture, TextFormsByTheEngine) {
    open(kSample);
    ExportTable(*data, out("K.TXT"), ExportKind::CommaText);
    ExportTable(*data, out("B.TXT"), ExportKind::BlankText);
    const QList<QByteArray> comma = readFile(out("K.TXT")).split('\n');
    ASSERT_GE(comma.size(), 3);
    // Text is quoted, the amount keeps its point, the date becomes 20251224 and the logical T.
    EXPECT_TRUE(comma[0].startsWith("\"Meier\",\"K\xF6ln\",12.50,1,20251224,T")) << comma[0].constData();
    EXPECT_TRUE(comma[1].startsWith("\"O'Brien\",\"Bonn\"")) << comma[1].constData();
    const QList<QByteArray> blank = readFile(out("B.TXT")).split('\n');
    ASSERT_GE(blank.size(), 3);
    // Fields sit at their widths with one space between, and numbers are right-aligned. NAME
    // "Meier" takes 10 plus 1 characters, ORT 10 plus 1, BETRAG "   12.50" takes 8 plus 1, and
    // MENGE "    1" takes 5.
    EXPECT_TRUE(blank[0].startsWith("Meier      K\xF6ln          12.50     1 20251224 T")) << blank[0].constData();
}

TEST_F(ExportFixture, TableCopyReadsBackWithMemos) {
    open(kSample);
    data->SetQuery(QStringLiteral("BETRAG > 1"));
    // The copy keeps all seven fields but only the two records the query lets through. Their memos
    // go into the copy's own memo file.
    ExportTable(*data, out("KOPIE.DBF"), ExportKind::Dbf);
    auto t = engine::Table::open(QFile::encodeName(out("KOPIE.DBF")).toStdString(), engine::ShareMode::ReadOnly);
    EXPECT_EQ(t->recordCount(), 2u);
    EXPECT_EQ(t->fieldCount(), 7);
    t->goTop();
    EXPECT_EQ(t->getString(2), "K\xF6ln      ");
    EXPECT_EQ(t->getMemo(7), "Zeile");
    t->skip();
    EXPECT_EQ(t->getMemo(7), std::string(300, 'x'));
    EXPECT_TRUE(t->check().empty());
}

TEST_F(ExportFixture, FailuresLeaveTargetsAloneWithGermanText) {
    open(kSample);
    // The bytes of the table and its memo are kept, to show at the end that no failed export
    // changed them.
    const QByteArray table = readFile(path("KUNDEN.DBF"));
    const QByteArray memo = readFile(path("KUNDEN.FPT"));
    for (ExportKind kind : {ExportKind::Dbf, ExportKind::Sql, ExportKind::Worksheet, ExportKind::CommaText}) {
        try {
            // The target is the open table itself, and each kind must refuse it.
            ExportTable(*data, path("KUNDEN.DBF"), kind);
            ADD_FAILURE() << "the open table was overwritten";
        } catch (const ExchangeError& e) {
            EXPECT_TRUE(e.text().startsWith("Die geöffnete Datenbank kann nicht überschrieben werden"));
        }
    }
    // The open table's memo file is refused as a target too.
    EXPECT_THROW(ExportTable(*data, path("KUNDEN.FPT"), ExportKind::Sql), ExchangeError);
    EXPECT_THROW(ExportTable(*data, path("KUNDEN.xyz"), ExportKind::Dbf), ExchangeError); // memo clash
    // Files named like the open table are refused as targets and keep their bytes "alt".
    for (const char* companion : {"KUNDEN.CDX", "KUNDEN.INI", "KUNDEN.IA"}) {
        writeFile(path(companion), "alt");
        EXPECT_THROW(ExportTable(*data, path(companion), ExportKind::CommaText), ExchangeError) << companion;
        EXPECT_EQ(readFile(path(companion)), QByteArray("alt")) << companion;
    }
    ExportTable(*data, path("KUNDEN.TXT"), ExportKind::CommaText); // beside the table: fine
    EXPECT_TRUE(readFile(path("KUNDEN.TXT")).startsWith("\"Meier\""));
    EXPECT_EQ(readFile(path("KUNDEN.DBF")), table);
    EXPECT_EQ(readFile(path("KUNDEN.FPT")), memo);

    for (ExportKind kind : {ExportKind::Dbf, ExportKind::Sql, ExportKind::Worksheet, ExportKind::BlankText}) {
        try {
            // The folder "fehlt" does not exist. Every kind fails with the same message start, and
            // the controls are enabled again afterwards.
            ExportTable(*data, path("fehlt/X.OUT"), kind);
            ADD_FAILURE() << "no error for a missing folder";
        } catch (const ExchangeError& e) {
            EXPECT_TRUE(e.text().startsWith("Die Datei kann nicht")) << e.text().toStdString();
        }
        EXPECT_FALSE(data->Table1.controlsDisabled());
    }
    // A failed export does not create the missing folder.
    EXPECT_FALSE(QDir(path("fehlt")).exists());
}

TEST_F(ExportFixture, ExistingTargetIsReplacedWhole) {
    open(kSample);
    // The old file is much longer than the new output, so any leftover bytes would still show a
    // '#'.
    writeFile(out("ALT.SQL"), QByteArray(10000, '#'));
    ExportTable(*data, out("ALT.SQL"), ExportKind::Sql);
    const QByteArray sql = readFile(out("ALT.SQL"));
    EXPECT_FALSE(sql.contains('#'));
    // Three CR LF endings mean three statements, one per record.
    EXPECT_EQ(sql.count("\r\n"), 3);
    // Only ALT.SQL is left in the folder, with no other file beside it.
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files), QStringList{"ALT.SQL"});
}

TEST(ExportCommandTest, MenuItemRunsTheChosenWriter) {
    resetWert();
    QTemporaryDir dir;
    auto form = std::make_unique<TMainForm>();
    form->CreateData();
    RegisterExportCommands(*form);
    makeFullTable(dir.filePath("KUNDEN.DBF"), kSample);
    form->Data()->OpenTable(dir.filePath("KUNDEN.DBF"));
    QString folderSeen;
    // The hook stands in for the dialog. It is given the start folder, sets the path and the
    // filter, and returns true to go on. Filter 4 leads to EXPORT.SQL here.
    SetExportDialogHook([&](const QString& folder, QString& p, QString& filter) {
        folderSeen = folder;
        p = dir.filePath("EXPORT"); // no extension: the entry's one is added
        filter = ExportFilters().at(4);
        return true;
    });
    form->Item("MenFileExport")->trigger();
    // The dialog starts in the open table's folder.
    EXPECT_EQ(folderSeen, QFileInfo(dir.filePath("KUNDEN.DBF")).absolutePath());
    // All three records are written, named after the output file EXPORT.
    EXPECT_EQ(readFile(dir.filePath("EXPORT.SQL")).count("INSERT INTO EXPORT VALUES"), 3);

    // A failure shows the error box and writes nothing.
    SetExportDialogHook([&](const QString&, QString& p, QString& filter) {
        p = dir.filePath("fehlt/X.XLS");
        filter = ExportFilters().at(3);
        return true;
    });
    {
        Answers answers;
        form->Item("MenFileExport")->trigger();
        // Exactly one text is asked: the error.
        ASSERT_EQ(answers.asked.size(), 1);
        EXPECT_TRUE(answers.asked[0].startsWith("Die Datei kann nicht geschrieben werden"));
    }
    SetExportDialogHook({});
    Answers quiet;
    form->Data()->CloseTable(false);
}

TEST_F(ExportFixture, WorksheetRefusesMoreRowsThanItCanAddress) {
    // 65536 records with one 1-character field.
    makeTable(path("GROSS.DBF"), 65536, {{"N", 'C', 1, 0}});
    data->OpenTable(path("GROSS.DBF"));
    ASSERT_TRUE(data->Table1.active());
    try {
        ExportTable(*data, out("GROSS.XLS"), ExportKind::Worksheet);
        ADD_FAILURE() << "row numbers would wrap";
    } catch (const ExchangeError& e) {
        // The refusal names the limit of 65535.
        EXPECT_TRUE(e.text().contains("65535")) << e.text().toStdString();
    }
    // Nothing is written when the export is refused.
    EXPECT_FALSE(QFileInfo::exists(out("GROSS.XLS")));
    data->SetQuery(QStringLiteral("RECNO() <= 65535"));
    ExportTable(*data, out("GROSS.XLS"), ExportKind::Worksheet);
    const auto recs = records(readFile(out("GROSS.XLS")));
    // This is two leading records, one header cell, 65535 data cells and the closing record. The
    // last row number, 65535, still fits in the 2-byte row word.
    ASSERT_EQ(recs.size(), 2u + 1u + 65535u + 1u);
    EXPECT_EQ(cell(recs[recs.size() - 2]).row, 65535);
}
