// The structure editor: row rules, save formats and the rewrite of a table
// with a new structure, with its backups and failure behaviour.
#include <cstring>
#include <functional>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include "engine/Table.h"
#include "tools/ToolsMessage.h"
#include "tools/structure/FormMSt.h"
#include "tools/structure/ModiStru.h"
#include "tools/structure/ZebCopyUnit.h"

namespace eng = tabulon::engine;
using zebtools::StructRow;

namespace {

// Turns a QString path into the byte form the file system expects, via QFile::encodeName, because
// the engine's Table functions take std::string paths.
std::string sp(const QString& p) { return QFile::encodeName(p).toStdString(); }

// Gives an empty array when the file cannot be opened, so a missing backup compares unequal to any
// non-empty content instead of failing in a different way.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// KUNDEN: NR N5, NAME C20, PLZ C5, GEB D, AKTIV L, NOTIZ M, BETRAG N8.2; three records.
void makeKunden(const QString& path, eng::CreateLevel level = eng::CreateLevel::FoxPro) {
    // The table is created at the given level, FoxPro unless a caller passes another; with FoxPro
    // it gets a KUNDEN.FPT memo file, which the backup and rollback tests read back.
    auto t = eng::Table::create(sp(path), level,
                                {{"NR", 'N', 5, 0},
                                 {"NAME", 'C', 20, 0},
                                 {"PLZ", 'C', 5, 0},
                                 {"GEB", 'D', 8, 0},
                                 {"AKTIV", 'L', 1, 0},
                                 {"NOTIZ", 'M', 10, 0},
                                 {"BETRAG", 'N', 8, 2}});
    // Record 2 has the PLZ "ab", which is no number, and record 3 an empty PLZ; the numeric
    // conversion tests in restructureSameName rely on these.
    const char* names[] = {"Meier", "Schulze", "Xaver Alpha"};
    const char* plz[] = {"12345", "ab", ""};
    // Field numbers passed to put* start at 1, so 1 is NR and 7 is BETRAG.
    for (int i = 0; i < 3; ++i) {
        t->appendBlank();
        t->putString(1, std::to_string(i + 1));
        t->putString(2, names[i]);
        t->putString(3, plz[i]);
        t->putString(4, "24.12.2001");
        // Only record 2 (i == 1) gets false, which saveAsOtherName reads back after a conversion.
        t->putLogical(5, i != 1);
        // Only the first record has a memo; it holds a CR LF pair, so the tests can check that
        // line breaks survive a restructure.
        if (i == 0) t->putMemo(6, "Erste Zeile\r\nZweite Zeile");
        t->putString(7, "12.50");
        // Each record is committed before the next appendBlank, and close writes the table out so
        // later opens see all three records.
        t->commit();
    }
    t->close();
}

// loadStructure also signals failure through error; the text is only printed as a warning and the
// rows go back unchanged, which loadLists shows is an empty list for a table that cannot be
// opened.
std::vector<StructRow> rowsOf(const QString& path) {
    QString error;
    auto rows = zebtools::loadStructure(path, &error);
    if (!error.isEmpty()) qWarning() << error;
    return rows;
}

QString text(eng::Table& t, const char* field) {
    const int n = t.fieldNumber(field);
    return n ? QString::fromStdString(t.getString(n)).trimmed() : QStringLiteral("<none>");
}

// Runs action on the structure dialog once it is showing modally.
void onDialog(std::function<void(zebtools::TFormMSt*)> action) {
    // The zero-delay timer fires only once the event loop runs, which here is inside the modal
    // exec of the structure dialog, so onDialog must be called before the call that opens the
    // dialog.
    QTimer::singleShot(0, [action] {
        // Only the dialog that is then showing modally is looked up; if it is no structure dialog
        // the cast gives null and the check fails instead of dereferencing it.
        auto* d = qobject_cast<zebtools::TFormMSt*>(QApplication::activeModalWidget());
        QVERIFY(d);
        action(d);
    });
}

} // namespace

// Each slot runs with boxes_ emptied and the message hooks set by init, so counts of boxes always
// refer to the current test alone.
class TestModiStru : public QObject {
    Q_OBJECT

    QList<zebtools::Box> boxes_;

private slots:
    // QtTest calls init before every test slot; both hooks add each box to boxes_, one for the
    // structure dialog and one for the library functions.
    void init() {
        boxes_.clear();
        zebtools::TFormMSt::setMessageHook([this](const zebtools::Box& b) { boxes_ << b; });
        zebtools::setBoxHook([this](const zebtools::Box& b) { boxes_ << b; });
    }
    // cleanup runs after every slot and sets each hook to an empty function; the save dialog hooks
    // capture the test's local variables by reference, so a hook left in place would reach
    // variables that no longer exist in a later test.
    void cleanup() {
        zebtools::TFormMSt::setMessageHook({});
        zebtools::TFormMSt::setSaveDialogHook({});
        zebtools::setBoxHook({});
    }

    // Integer, currency, double and date-time fields keep their values.
    void binaryTypesKeepTheirValues() {
        // Each test works in its own temporary folder, removed when the QTemporaryDir goes out of
        // scope, so file counts like entryList sizes only see what the test made.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("VFP.DBF"));
        {
            // A Visual FoxPro level table with the binary types I, Y, B and T, none of which are
            // used by makeKunden.
            auto t = eng::Table::create(sp(path), eng::CreateLevel::VisualFoxPro,
                                        {{"NR", 'I', 4, 0}, {"PREIS", 'Y', 8, 4}, {"WERT", 'B', 8, 2},
                                         {"ZEIT", 'T', 8, 0}});
            t->appendBlank();
            t->putNumber(1, 1234567);
            t->putNumber(2, 98765.4321);
            t->putNumber(3, -1234.5);
            // The date-time field is written with putDate and the day number 2451545, which the
            // check further down expects to read back as 01.01.2000 00:00:00.
            t->putDate(4, 2451545);
            t->commit();
            t->close();
        }
        auto rows = rowsOf(path);
        QCOMPARE(int(rows.size()), 4);
        // The argument holds source path, target path, the save kind, the rows and a progress
        // callback; source and target are equal here, so the table is rewritten in place with the
        // structure it already has.
        const auto r = zebtools::writeStructure({path, path, 2, rows, {}});
        QVERIFY2(r.ok, qPrintable(r.message));
        auto t = eng::Table::open(sp(path), eng::ShareMode::ReadOnly);
        t->goTop();
        // getNumber returns a value that is dereferenced here; each of the four numbers must come
        // back equal after the rewrite.
        QCOMPARE(*t->getNumber(1), 1234567.0);
        QCOMPARE(*t->getNumber(2), 98765.4321);
        QCOMPARE(*t->getNumber(3), -1234.5);
        QCOMPARE(text(*t, "ZEIT"), QStringLiteral("01.01.2000 00:00:00"));
    }

    void nameCharacters() {
        // Characters that are not allowed in a field name become underscores and letters are
        // upper-cased: "a-b" gives "A_B", and in "Straße 1" both the ß and the blank give an
        // underscore.
        QCOMPARE(zebtools::normaliseName(QStringLiteral("a-b")), QStringLiteral("A_B"));
        QCOMPARE(zebtools::normaliseName(QStringLiteral("Straße 1")), QStringLiteral("STRA_E_1"));
    }

    void typeRules() {
        // With decimals 5 equal to length 5, fixDecimals resets decimals to 0.
        StructRow r{QStringLiteral("X"), QStringLiteral("Numeric"), 5, 5};
        zebtools::fixDecimals(r);
        QCOMPARE(r.decimals, 0);
        // Datum forces length 8 and decimals 0 whatever was entered, and locks both values in the
        // grid; switching to Numeric unlocks them.
        r = {QStringLiteral("X"), QStringLiteral("Datum"), 30, 3};
        auto locks = zebtools::applyTypeRules(r);
        QCOMPARE(r.length, 8);
        QCOMPARE(r.decimals, 0);
        QVERIFY(!locks.lengthEditable && !locks.decimalsEditable);
        r.type = QStringLiteral("Numeric");
        locks = zebtools::applyTypeRules(r);
        QVERIFY(locks.lengthEditable && locks.decimalsEditable);
        // A Blob row gets length 10, as a memo field does.
        r = {QStringLiteral("X"), QStringLiteral("Blob"), 30, 3};
        zebtools::applyTypeRules(r);
        QCOMPARE(r.length, 10);
        // The unknown letter Q falls back to Character, and Blob maps to the letter M, the same
        // letter as a memo field.
        QCOMPARE(zebtools::typeWordForLetter(QLatin1Char('Q')), QStringLiteral("Character"));
        QCOMPARE(zebtools::letterForTypeWord(QStringLiteral("Blob")), 'M');
        QCOMPARE(zebtools::letterForTypeWord(QStringLiteral("Datum")), 'D');
    }

    // Each row gives a save code, whether a save dialog is shown, which kinds it offers, and the
    // kind used or preselected; codes without a dialog have no offered kinds.
    void saveFormats_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<int>("kind");
        QTest::newRow("1") << 1 << false << QList<int>{} << 1;
        QTest::newRow("3") << 3 << false << QList<int>{} << 3;
        QTest::newRow("4") << 4 << false << QList<int>{} << 1;
        QTest::newRow("7") << 7 << false << QList<int>{} << 2;
        QTest::newRow("12") << 12 << true << QList<int>{2} << 2;
        QTest::newRow("15") << 15 << true << QList<int>{1} << 1;
        QTest::newRow("22") << 22 << true << QList<int>{1, 2} << 2;
        QTest::newRow("25") << 25 << true << QList<int>{1, 2} << 1;
        QTest::newRow("32") << 32 << true << QList<int>{1, 2, 3} << 2;
        QTest::newRow("34") << 34 << true << QList<int>{1, 2, 3} << 3;
        QTest::newRow("40") << 40 << true << QList<int>{1, 2, 3} << 1;
        QTest::newRow("133") << 133 << true << QList<int>{1, 2, 3} << 3;
    }
    // QTEST compares the fetched value with the data column of that name, so one slot covers all
    // twelve codes.
    void saveFormats() {
        QFETCH(int, code);
        const auto f = zebtools::saveFormatForCode(code);
        QTEST(f.dialog, "dialog");
        QTEST(f.kinds, "kinds");
        QTEST(f.kind, "kind");
    }

    // Each row is a structure that must be refused, paired with the start of the message expected
    // for it.
    void invalidRows_data() {
        QTest::addColumn<std::vector<StructRow>>("rows");
        QTest::addColumn<QString>("start");
        auto row = [](const char* n, const char* t, int l, int d) {
            return StructRow{QString::fromLatin1(n), QString::fromLatin1(t), l, d};
        };
        // An empty structure is rejected before any name is checked.
        QTest::newRow("none") << std::vector<StructRow>{} << "Die Tabelle braucht";
        QTest::newRow("empty name") << std::vector{row("", "Character", 5, 0)} << "Ein Feldname fehlt";
        // A leading digit and a leading underscore get different messages, and an eleven-letter
        // name is refused as invalid.
        QTest::newRow("digit") << std::vector{row("1A", "Character", 5, 0)} << "1. Zeichen im Feldnamen";
        QTest::newRow("underscore") << std::vector{row("_A", "Character", 5, 0)} << "Ungültiger Feldname: _A";
        QTest::newRow("eleven") << std::vector{row("ABCDEFGHIJK", "Character", 5, 0)} << "Ungültiger Feldname";
        QTest::newRow("blank") << std::vector{row("A B", "Character", 5, 0)} << "Ungültiger Feldname";
        // The duplicate check ignores case: KUNDE and kunde count as the same name.
        QTest::newRow("dup case") << std::vector{row("KUNDE", "Character", 5, 0), row("kunde", "Numeric", 5, 0)}
                                  << "Ein Feldname wurde doppelt vergeben!";
        // Lengths 0 and 257 fail the general length check, whereas 255 passes it and is refused by
        // the character field check; likewise Numeric length 21 is refused, while length 20 passes
        // and only its 13 decimals are.
        QTest::newRow("length 0") << std::vector{row("A", "Character", 0, 0)} << "Feldlänge von A";
        QTest::newRow("length 257") << std::vector{row("A", "Character", 257, 0)} << "Feldlänge von A";
        QTest::newRow("char 255") << std::vector{row("A", "Character", 255, 0)} << "Zeichenfeld A";
        QTest::newRow("num 21") << std::vector{row("A", "Numeric", 21, 0)} << "Zahlenfeld A";
        QTest::newRow("dec 13") << std::vector{row("A", "Numeric", 20, 13)} << "Nachkommastellen von A";
        QTest::newRow("type") << std::vector{row("A", "Text", 5, 0)} << "Unbekannter Feldtyp";
    }
    // Each case writes a new table, which the empty source path marks; after the refusal the
    // folder must hold no file, so validation happens before anything is written.
    void invalidRows() {
        QFETCH(std::vector<StructRow>, rows);
        QFETCH(QString, start);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("NEU.DBF"));
        const auto r = zebtools::writeStructure({{}, target, 2, rows, {}});
        QVERIFY(!r.ok);
        QVERIFY2(r.message.startsWith(start), qPrintable(r.message));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    // The seven KUNDEN fields are listed with type words such as Numeric, Datum and Memo, and
    // length and decimals as created, e.g. BETRAG as Numeric 8 with 2 decimals.
    void loadLists() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KUNDEN.DBF"));
        makeKunden(path);
        const auto rows = rowsOf(path);
        QCOMPARE(rows.size(), size_t(7));
        QCOMPARE(rows[0], (StructRow{QStringLiteral("NR"), QStringLiteral("Numeric"), 5, 0}));
        QCOMPARE(rows[3], (StructRow{QStringLiteral("GEB"), QStringLiteral("Datum"), 8, 0}));
        QCOMPARE(rows[5], (StructRow{QStringLiteral("NOTIZ"), QStringLiteral("Memo"), 10, 0}));
        QCOMPARE(rows[6], (StructRow{QStringLiteral("BETRAG"), QStringLiteral("Numeric"), 8, 2}));
        QString error;
        // A missing table gives no rows and an error text.
        QVERIFY(zebtools::loadStructure(dir.filePath(QStringLiteral("FEHLT.DBF")), &error).empty());
        QVERIFY(error.startsWith(QStringLiteral("Tabelle kann nicht geöffnet werden")));
    }

    // Same name: backups of table and memo, renamed/removed/added/shortened fields,
    // type changes, memo kept; a second run replaces the backups.
    void restructureSameName() {
        // The table is rewritten in place; the old table and memo file are expected back byte for
        // byte under the names KUNDEN~.DBF and KUNDEN~.FPT.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KUNDEN.DBF"));
        makeKunden(path);
        const QByteArray oldTable = readBytes(path);
        const QByteArray oldMemo = readBytes(dir.filePath(QStringLiteral("KUNDEN.FPT")));
        QVERIFY(!oldMemo.isEmpty());

        auto rows = rowsOf(path);
        rows[0].type = QStringLiteral("Character");           // NR N -> C
        // NAME at length 3 cuts "Meier" to "Mei" and "Schulze" to "Sch", as the checks below
        // expect.
        rows[1].length = 3;                                    // NAME shortened
        rows[2].type = QStringLiteral("Numeric");              // PLZ C -> N
        rows[3].type = QStringLiteral("Character");            // GEB D -> C
        rows[3].length = 10;
        // The erase shifts every later row down by one: NOTIZ moves from index 5 to 4 and BETRAG
        // from 6 to 5, which is why rows[5] is BETRAG on the next line.
        rows.erase(rows.begin() + 4);                          // AKTIV removed
        // A renamed field is not filled from its old values: SUMME reads empty below.
        rows[5].name = QStringLiteral("SUMME");                // BETRAG renamed
        rows.push_back({QStringLiteral("NEU"), QStringLiteral("Character"), 5, 0});
        std::vector<int> steps;
        // The progress callback records every value; the last one must be 100.
        auto r = zebtools::writeStructure({path, path, 2, rows, [&](int p) { steps.push_back(p); }});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(steps.back(), 100);

        QCOMPARE(readBytes(dir.filePath(QStringLiteral("KUNDEN~.DBF"))), oldTable);
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("KUNDEN~.FPT"))), oldMemo);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("KUNDEN.FPT"))));
        // Exactly four files remain: the new table and memo and their two backups, so no temporary
        // file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 4);

        {
            auto t = eng::Table::open(sp(path), eng::ShareMode::ReadOnly);
            // Seven fields again: one removed (AKTIV), one added (NEU).
            QCOMPARE(t->fieldCount(), 7);
            QCOMPARE(t->recordCount(), 3u);
            QCOMPARE(t->field(1).type, 'C');
            QCOMPARE(t->field(3).type, 'N');
            QCOMPARE(t->fieldNumber("AKTIV"), 0);
            t->goTop();
            QCOMPARE(text(*t, "NR"), QStringLiteral("1"));
            QCOMPARE(text(*t, "NAME"), QStringLiteral("Mei"));
            // Record 1 PLZ "12345" converts to the number 12345 and reads back as that text; GEB
            // keeps its date text in the 10-character field.
            QCOMPARE(text(*t, "PLZ"), QStringLiteral("12345"));
            QCOMPARE(text(*t, "GEB"), QStringLiteral("24.12.2001"));
            QCOMPARE(QString::fromStdString(t->getMemo(t->fieldNumber("NOTIZ"))),
                     QStringLiteral("Erste Zeile\r\nZweite Zeile"));
            QCOMPARE(text(*t, "SUMME"), QString());
            QCOMPARE(text(*t, "NEU"), QString());
            // Record 2 had PLZ "ab", which cannot become a number, so its numeric field stays
            // blank.
            t->skip(1);
            QCOMPARE(text(*t, "PLZ"), QString()); // "ab" is no number: the field stays empty
            QCOMPARE(text(*t, "NAME"), QStringLiteral("Sch"));
        }

        // Second run: N -> C back the other way, the old backups go first.
        const QByteArray firstResult = readBytes(path);
        // The rows are read from the rewritten table, so index 2 is the now numeric PLZ; turning
        // it back to Character must give "12345" again for record 1.
        rows = rowsOf(path);
        rows[2].type = QStringLiteral("Character");            // PLZ N -> C
        r = zebtools::writeStructure({path, path, 2, rows, {}});
        QVERIFY2(r.ok, qPrintable(r.message));
        // The backup from the first run is replaced by the table as it was before this second run.
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("KUNDEN~.DBF"))), firstResult);
        auto t = eng::Table::open(sp(path), eng::ShareMode::ReadOnly);
        t->goTop();
        QCOMPARE(text(*t, "PLZ"), QStringLiteral("12345"));
        QCOMPARE(QString::fromStdString(t->getMemo(t->fieldNumber("NOTIZ"))),
                 QStringLiteral("Erste Zeile\r\nZweite Zeile"));
    }

    // A FoxPro table with a production index and delete marks, restructured under
    // its own name: the flag stays, the tags are rebuilt on the new records and
    // kept current afterwards, a tag whose key lost its field is dropped with a
    // note, the old index is kept as a backup and deleted records stay deleted.
    void productionIndexAndDeleteMarks() {
        // The production index tags are made in exclusive mode, and record 2 is marked deleted
        // before the table is closed.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KUNDEN.DBF"));
        makeKunden(path);
        {
            auto t = eng::Table::open(sp(path), eng::ShareMode::Exclusive);
            t->createTag("", "NAME", "UPPER(NAME)", {});
            // The options give the NR tag unique and descending order, as checked after the
            // rewrite.
            t->createTag("", "NR", "NR", {true, true, ""});
            t->createTag("", "BETRAG", "STR(BETRAG,8,2)+NAME", {});
            t->go(2);
            t->deleteRecord();
            t->commit();
            t->close();
        }
        const QByteArray oldIndex = readBytes(dir.filePath(QStringLiteral("KUNDEN.CDX")));
        QVERIFY(!oldIndex.isEmpty());
        auto rows = rowsOf(path);
        // BETRAG is the last field, so pop_back removes it, and the BETRAG tag, whose key uses
        // that field, can no longer be built.
        rows.pop_back();     // BETRAG removed
        rows[1].length = 30; // NAME widened: the record layout changes
        const auto r = zebtools::writeStructure({path, path, 2, rows, {}});
        QVERIFY2(r.ok, qPrintable(r.message));
        // The notice names the dropped tag with its key expression, while the NAME tag, still
        // buildable, must not appear in it.
        QVERIFY2(r.notice.contains(QStringLiteral("BETRAG (STR(BETRAG,8,2)+NAME)")),
                 qPrintable(r.notice));
        QVERIFY(!r.notice.contains(QStringLiteral("NAME (")));
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("KUNDEN~.CDX"))), oldIndex);
        // Byte 28 of the table header is checked with mask 0x01, the flag that the table has a
        // production index; it must still be set.
        QCOMPARE(uint8_t(readBytes(path).at(28)) & 0x01, 0x01);
        {
            // Opened shared, only NAME and NR remain, both production tags, and checkIndexes finds
            // no mismatch against the rewritten records.
            auto t = eng::Table::open(sp(path), eng::ShareMode::Shared);
            QStringList tags;
            for (const auto& o : t->orderList()) {
                QVERIFY(o.production);
                tags << QString::fromStdString(o.name);
                if (o.name == "NR") QVERIFY(o.unique && o.descending);
            }
            QCOMPARE(tags, (QStringList{QStringLiteral("NAME"), QStringLiteral("NR")}));
            QVERIFY(t->checkIndexes().empty());
            t->go(1);
            QVERIFY(!t->deleted());
            t->go(2);
            // Only record 2 keeps its delete mark; records 1 and 3 stay undeleted.
            QVERIFY(t->deleted());
            t->go(3);
            QVERIFY(!t->deleted());
            // The next append lands in the rebuilt tags.
            t->appendBlank();
            t->putString(t->fieldNumber("NAME"), "Zander");
            t->putString(t->fieldNumber("NR"), "4");
            t->commit();
            t->setOrder("NAME");
            QVERIFY(t->seek("ZANDER"));
            QCOMPARE(t->recno(), 4u);
            QVERIFY(t->checkIndexes().empty());
        }
        // Written as a dBase III table there is no production index to keep: said so.
        const QString other = dir.filePath(QStringLiteral("ALT.DBF"));
        // Kind 1 writes a dBase III table, which has no production index: the notice says so, the
        // header flag is clear and no ALT.CDX is made.
        const auto d = zebtools::writeStructure({path, other, 1, rowsOf(path), {}});
        QVERIFY2(d.ok, qPrintable(d.message));
        QVERIFY(d.notice.contains(QStringLiteral("dBase-III")));
        QCOMPARE(uint8_t(readBytes(other).at(28)) & 0x01, 0);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("ALT.CDX"))));
    }

    // dBase III source, written as FoxPro under another name: the source stays as it was.
    void saveAsOtherName() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ALT.DBF"));
        // A dBase III source, whose memo file is ALT.DBT.
        makeKunden(path, eng::CreateLevel::DBase3);
        const QByteArray before = readBytes(path);
        const QString target = dir.filePath(QStringLiteral("NEU.DBF"));
        // A file already in the folder under this name must not be touched by writing NEU.DBF.
        const QString stray = dir.filePath(QStringLiteral("NEU_ZEBNEU.DBF")); // a user's file
        QFile f(stray);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("eigene Datei");
        f.close();
        // Writing to another name makes no backup of the source and gives back the target path in
        // r.path.
        const auto r = zebtools::writeStructure({path, target, 2, rowsOf(path), {}});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.path, target);
        QCOMPARE(readBytes(path), before);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("ALT~.DBF"))));
        QCOMPARE(readBytes(stray), QByteArray("eigene Datei"));
        // Five files: the untouched source pair, the new FoxPro table with its memo, and the other
        // file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 5); // ALT.DBF/.DBT, NEU.DBF/.FPT, stray
        // DetectTableKind gives 2 for the new table, matching the requested kind 2.
        QCOMPARE(eng::DetectTableKind(sp(target)), 2);
        auto t = eng::Table::open(sp(target), eng::ShareMode::ReadOnly);
        QCOMPARE(t->recordCount(), 3u);
        t->go(2);
        // Record 2's AKTIV was false in the source and stays false after the conversion; BETRAG
        // keeps its two decimals.
        QCOMPARE(t->getLogical(t->fieldNumber("AKTIV")), std::optional<bool>(false));
        QCOMPARE(text(*t, "BETRAG"), QStringLiteral("12.50"));
    }

    // A source that is no table: error, nothing renamed, no file left behind.
    void failureKeepsOldTable() {
        // A file with text that is no DBF as source: writing must fail, since the source cannot be
        // read.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KUNDEN.DBF"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kein DBF");
        f.close();
        const auto r = zebtools::writeStructure(
            {path, path, 2, {{QStringLiteral("A"), QStringLiteral("Character"), 5, 0}}, {}});
        QVERIFY(!r.ok);
        // The failure comes as a German message, the source bytes stay unchanged, and the folder
        // keeps only that one file.
        QVERIFY(r.message.startsWith(QStringLiteral("Fehler beim Schreiben der neuen Tabelle!")));
        QCOMPARE(readBytes(path), QByteArray("kein DBF"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("KUNDEN.DBF")});
    }

    // The memo file cannot take its backup name (a folder is in the way): the
    // table already renamed goes back, nothing else changes.
    void renameFailureRollsBack() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KUNDEN.DBF"));
        makeKunden(path);
        const QByteArray table = readBytes(path);
        const QByteArray memo = readBytes(dir.filePath(QStringLiteral("KUNDEN.FPT")));
        // The folder named KUNDEN~.FPT, made non-empty by a subfolder, stands in the way of the
        // memo file's backup rename.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("KUNDEN~.FPT/x")));
        const auto r = zebtools::writeStructure({path, path, 2, rowsOf(path), {}});
        // The table backup rename happens before the memo's; when the memo rename fails, the table
        // is renamed back.
        QVERIFY(!r.ok);
        QVERIFY2(r.message.startsWith(QStringLiteral("Fehler beim Umbenennen der Memodatei!")),
                 qPrintable(r.message));
        QCOMPARE(readBytes(path), table);
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("KUNDEN.FPT"))), memo);
        // entryList with QDir::Files leaves out the folder, so only the original pair of files may
        // remain.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("KUNDEN.DBF"), QStringLiteral("KUNDEN.FPT")}));
    }

    void emptySource() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LEER.DBF"));
        // A table with no records; create returns the table, which is closed at once.
        eng::Table::create(sp(path), eng::CreateLevel::FoxPro, {{"A", 'C', 5, 0}})->close();
        int calls = 0;
        const auto r = zebtools::writeStructure(
            {path, path, 2, {{QStringLiteral("B"), QStringLiteral("Numeric"), 5, 1}}, [&](int) { ++calls; }});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(calls, 1);
        auto t = eng::Table::open(sp(path), eng::ShareMode::ReadOnly);
        QCOMPARE(t->recordCount(), 0u);
        // The backup is made even though there was nothing to copy.
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("LEER~.DBF"))));
    }

    // New table with a Blob field: one record holding the image; listed as Blob again,
    // and a restructure carries its bytes whole.
    void blobField() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("BILD.DBF"));
        // The empty source path makes a new table; for a Blob field the new table gets one record
        // holding a seed image.
        auto r = zebtools::writeStructure({{}, path, 2,
                                           {{QStringLiteral("NAME"), QStringLiteral("Character"), 20, 0},
                                            {QStringLiteral("FOTO"), QStringLiteral("Blob"), 10, 0}},
                                           {}});
        QVERIFY2(r.ok, qPrintable(r.message));
        const QByteArray image = zebtools::blobSeedImage();
        // The seed image is 58 bytes and starts with the BMP signature "BM"; it is read back from
        // field 2, FOTO.
        QCOMPARE(image.size(), 58);
        QCOMPARE(image.left(2), QByteArray("BM"));
        {
            auto t = eng::Table::open(sp(path), eng::ShareMode::ReadOnly);
            QCOMPARE(t->recordCount(), 1u);
            t->goTop();
            QCOMPARE(QByteArray::fromStdString(t->getMemo(2)), image);
        }
        auto rows = rowsOf(path);
        QCOMPARE(rows[1].type, QStringLiteral("Blob"));
        // NR is inserted before NAME, so FOTO moves to field 3, and its bytes must come through
        // the restructure whole.
        rows.insert(rows.begin(), {QStringLiteral("NR"), QStringLiteral("Numeric"), 4, 0});
        r = zebtools::writeStructure({path, path, 2, rows, {}});
        QVERIFY2(r.ok, qPrintable(r.message));
        auto t = eng::Table::open(sp(path), eng::ShareMode::ReadOnly);
        t->goTop();
        QCOMPARE(QByteArray::fromStdString(t->getMemo(3)), image);
    }

    // The grid's rules and the button states of a new table.
    void dialogEditing() {
        // Built without exec, the dialog is driven through its public handlers.
        zebtools::TFormMSt d;
        // An empty list starts with one blank row; append, save and up stay disabled until the row
        // has a name.
        d.startCreate({}, true);
        QCOMPARE(d.rows().size(), size_t(1));
        QCOMPARE(d.rows()[0], StructRow{});
        QVERIFY(!d.butAppend->isEnabled());
        QVERIFY(!d.butSaveAs->isEnabled());
        QVERIFY(!d.butUp->isEnabled());
        // setName normalises as normaliseName does, and a named row enables append and save.
        d.setName(QStringLiteral("a-b"));
        QCOMPARE(d.rows()[0].name, QStringLiteral("A_B"));
        QVERIFY(d.butAppend->isEnabled() && d.butSaveAs->isEnabled());
        d.setType(QStringLiteral("Datum"));
        QCOMPARE(d.rows()[0].length, 8);
        // Grid columns 2 and 3 hold length and decimals; for Datum both cells lose the editable
        // flag.
        QVERIFY(!(d.Grid->item(0, 2)->flags() & Qt::ItemIsEditable));
        QVERIFY(!(d.Grid->item(0, 3)->flags() & Qt::ItemIsEditable));
        d.setType(QStringLiteral("Numeric"));
        QVERIFY(d.Grid->item(0, 3)->flags() & Qt::ItemIsEditable);
        d.setLength(5);
        d.setDecimals(5);
        // leaveDecimals applies the decimals rule on leaving the cell: length 5 with decimals 5
        // gives 0.
        d.leaveDecimals();
        QCOMPARE(d.rows()[0].decimals, 0);
        // typing into the name cell through its editor
        d.Grid->setCurrentCell(0, 0);
        // Setting the cell text directly goes through the same normalising as setName, so "x y"
        // becomes "X_Y".
        d.Grid->item(0, 0)->setText(QStringLiteral("x y"));
        QCOMPARE(d.rows()[0].name, QStringLiteral("X_Y"));

        d.butAppendClick();
        d.setName(QStringLiteral("ZWEI"));
        d.setCurrentRow(1);
        // Insert puts a new row at the current row 1, between X_Y and ZWEI, with the type
        // Character.
        d.butInsertClick();
        d.setName(QStringLiteral("MITTE"));
        QCOMPARE(d.rows()[1].name, QStringLiteral("MITTE"));
        QCOMPARE(d.rows()[1].type, QStringLiteral("Character"));
        // Up swaps MITTE with the row above and moves the current row with it to 0; two downs
        // bring it to row 2, which delete then removes.
        d.butUpClick();
        QCOMPARE(d.rows()[0].name, QStringLiteral("MITTE"));
        QCOMPARE(d.currentRow(), 0);
        d.butDownClick();
        d.butDownClick();
        QCOMPARE(d.rows()[2].name, QStringLiteral("MITTE"));
        d.butDeleteClick();
        QCOMPARE(d.rows().size(), size_t(2));

        // A name starting with a digit raises exactly one warning box through the message hook
        // instead of a modal box.
        d.setName(QStringLiteral("1X"));
        QCOMPARE(boxes_.size(), 1);
        QVERIFY(boxes_[0].text.startsWith(QStringLiteral("1. Zeichen im Feldnamen")));
        QCOMPARE(boxes_[0].kind, zebtools::BoxKind::Warning);
    }

    void dialogDuplicates() {
        zebtools::TFormMSt d;
        // The last argument is false here, unlike true in dialogEditing.
        d.startCreate({{QStringLiteral("KUNDE"), QStringLiteral("Character"), 5, 0},
                       {QStringLiteral("kunde"), QStringLiteral("Numeric"), 5, 0}},
                      false);
        bool asked = false;
        // The hook only records whether the save dialog was asked for and returns an empty path.
        zebtools::TFormMSt::setSaveDialogHook([&](const zebtools::SaveFormat&, const QString&, int*) {
            asked = true;
            return QString();
        });
        // Save as checks names first; with a case-only duplicate it stops before asking for a
        // target, shows one information box with a CR between its two sentences, and leaves the
        // result Rejected.
        d.butSaveAsClick();
        QVERIFY(!asked);
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].kind, zebtools::BoxKind::Information);
        QCOMPARE(boxes_[0].text, QStringLiteral("Ein Feldname wurde doppelt vergeben!\rBitte korrigieren!"));
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    void lockLists() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KUNDEN.DBF"));
        makeKunden(path);
        zebtools::TFormMSt d;
        // The table is opened into the dialog with a null second argument; the call must give
        // true.
        QVERIFY(d.openTable(path, nullptr));
        // Both lists are comma-terminated: the first locks NR entirely, the second lets NAME
        // change only its length.
        d.setLockLists(QStringLiteral("NR,"), QStringLiteral("NAME,"));
        d.setCurrentRow(0);
        // A fully locked row cannot be deleted and its length cell is not editable.
        QCOMPARE(d.lockText(), QStringLiteral("NR ist unveränderbar"));
        QVERIFY(!d.butDelete->isEnabled());
        QVERIFY(!(d.Grid->item(0, 2)->flags() & Qt::ItemIsEditable));
        d.setCurrentRow(1);
        // The expected text for a length-only row pads the name with blanks before "nur Länge";
        // delete is disabled, the length cell editable and the name cell not.
        QCOMPARE(d.lockText(), QStringLiteral("NAME       nur Länge"));
        QVERIFY(!d.butDelete->isEnabled());
        QVERIFY(d.Grid->item(1, 2)->flags() & Qt::ItemIsEditable);
        QVERIFY(!(d.Grid->item(1, 0)->flags() & Qt::ItemIsEditable));
        d.setCurrentRow(2);
        // Row 2, PLZ, is in neither list: no lock text and delete enabled.
        QVERIFY(d.lockText().isEmpty());
        QVERIFY(d.butDelete->isEnabled());

        // substring search: ID, is found in VALID,
        zebtools::TFormMSt e;
        e.startCreate({{QStringLiteral("ID"), QStringLiteral("Numeric"), 5, 0}}, false);
        // The lock list is searched as text, so "ID," matches inside "VALID," and ID counts as
        // fully locked.
        e.setLockLists(QStringLiteral("VALID,"), {});
        e.setCurrentRow(0);
        QCOMPARE(e.lockText(), QStringLiteral("ID ist unveränderbar"));
    }

    // ZebModiStru mode 0 with code 12: only FoxPro offered; another name comes back.
    void exportModifyOtherName() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KUNDEN.DBF"));
        makeKunden(path, eng::CreateLevel::DBase3);
        const QByteArray before = readBytes(path);
        const QString target = dir.filePath(QStringLiteral("KOPIE.DBF"));
        QList<int> offered;
        zebtools::TFormMSt::setSaveDialogHook(
            [&](const zebtools::SaveFormat& f, const QString& start, int* kind) {
                offered = f.kinds;
                // QCOMPARE returns on failure, which only compiles in a function returning void,
                // so it is wrapped in a void lambda inside this hook that returns a QString.
                [&] { QCOMPARE(start, path); }();
                *kind = 2;
                return target;
            });
        // Registered before ZebModiStru opens the dialog modally; the timer then presses save as
        // inside that dialog.
        onDialog([](zebtools::TFormMSt* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Tabellenstruktur"));
            d->butSaveAs->click();
        });
        // The path is copied into a zeroed 256-byte buffer, so it stays terminated, and
        // ZebModiStru writes the chosen target back through the pointer.
        QByteArray buffer(256, '\0');
        std::memcpy(buffer.data(), QFile::encodeName(path).constData(), size_t(path.size()));
        char* name = buffer.data();
        // The call returns 1 after saving, the buffer then holds the target, only kind 2 was
        // offered, the source is unchanged and no box was shown.
        QCOMPARE(ZebModiStru(&name, 0, 112, 10, 10, nullptr), 1);
        QCOMPARE(QString::fromLatin1(buffer.constData()), target);
        QCOMPARE(offered, QList<int>{2});
        QCOMPARE(readBytes(path), before);
        QCOMPARE(eng::DetectTableKind(sp(target)), 2);
        QVERIFY(boxes_.isEmpty());

        // Exit leaves everything as it was and gives 0.
        onDialog([](zebtools::TFormMSt* d) { d->butExit->click(); });
        QCOMPARE(ZebModiStru(&name, 0, 32, 10, 10, nullptr), 0);

        // A table that cannot be read: German error, 0.
        std::strcpy(buffer.data(), "/nirgends/FEHLT.DBF");
        QCOMPARE(ZebModiStru(&name, 0, 32, 10, 10, nullptr), 0);
        QCOMPARE(boxes_.size(), 1);
        QVERIFY(boxes_[0].text.startsWith(QStringLiteral("Tabelle kann nicht geöffnet werden")));
    }

    void commaText() {
        // Quoted items keep their commas and blanks, a trailing comma adds no empty item, and an
        // empty text gives an empty list.
        QCOMPARE(zebtools::splitCommaText(QStringLiteral("NAME,\"A,B\",\"mit Blank\"")),
                 (QStringList{QStringLiteral("NAME"), QStringLiteral("A,B"), QStringLiteral("mit Blank")}));
        QCOMPARE(zebtools::splitCommaText(QStringLiteral("NR,NAME,")),
                 (QStringList{QStringLiteral("NR"), QStringLiteral("NAME")}));
        QVERIFY(zebtools::splitCommaText(QString()).isEmpty());
    }

    // ZebModiStruCr: rows from the lists; the path always comes back.
    void exportCreateFromLists() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("NEU.DBF"));
        zebtools::TFormMSt::setSaveDialogHook(
            [&](const zebtools::SaveFormat&, const QString&, int* kind) {
                *kind = 1;
                return target;
            });
        std::vector<StructRow> seen;
        // The dialog's rows are copied before save as, to check what the four lists produced.
        onDialog([&](zebtools::TFormMSt* d) {
            seen = d->rows();
            d->butSaveAs->click();
        });
        QByteArray buffer(256, '\0');
        char* name = buffer.data();
        // Four parallel comma lists give names, type letters, lengths and decimals; B becomes a
        // Blob row, and the hook's kind 1 gives a table that DetectTableKind reports as 1.
        QCOMPARE(ZebModiStruCr(&name, "NAME,BETRAG,GEB,BILD", "C,N,D,B", "30,10,8,10", "0,2,0,0", 31,
                               10, 10, nullptr),
                 1);
        QCOMPARE(seen.size(), size_t(4));
        QCOMPARE(seen[1], (StructRow{QStringLiteral("BETRAG"), QStringLiteral("Numeric"), 10, 2}));
        QCOMPARE(seen[3].type, QStringLiteral("Blob"));
        QCOMPARE(QString::fromLatin1(buffer.constData()), target);
        QCOMPARE(eng::DetectTableKind(sp(target)), 1);
        // Listing the written table shows the fourth field as Blob again.
        QCOMPARE(rowsOf(target)[3].type, QStringLiteral("Blob"));
    }
};

// With QtWidgets included, QTEST_MAIN creates a QApplication, which the dialogs and
// activeModalWidget need.
QTEST_MAIN(TestModiStru)
#include "tst_modistru.moc"
