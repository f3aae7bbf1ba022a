// The structure editor: row rules, save formats and the rewrite of a table
// with a new structure, with its backups and failure behaviour.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/Table.h"
#include "tools/ToolsMessage.h"
#include "tools/structure/ModiStru.h"

namespace eng = tabulon::engine;
using zebtools::StructRow;

namespace {

std::string sp(const QString& p) { return QFile::encodeName(p).toStdString(); }

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// KUNDEN: NR N5, NAME C20, PLZ C5, GEB D, AKTIV L, NOTIZ M, BETRAG N8.2; three records.
void makeKunden(const QString& path, eng::CreateLevel level = eng::CreateLevel::FoxPro) {
    auto t = eng::Table::create(sp(path), level,
                                {{"NR", 'N', 5, 0},
                                 {"NAME", 'C', 20, 0},
                                 {"PLZ", 'C', 5, 0},
                                 {"GEB", 'D', 8, 0},
                                 {"AKTIV", 'L', 1, 0},
                                 {"NOTIZ", 'M', 10, 0},
                                 {"BETRAG", 'N', 8, 2}});
    const char* names[] = {"Meier", "Schulze", "Xaver Alpha"};
    const char* plz[] = {"12345", "ab", ""};
    for (int i = 0; i < 3; ++i) {
        t->appendBlank();
        t->putString(1, std::to_string(i + 1));
        t->putString(2, names[i]);
        t->putString(3, plz[i]);
        t->putString(4, "24.12.2001");
        t->putLogical(5, i != 1);
        if (i == 0) t->putMemo(6, "Erste Zeile\r\nZweite Zeile");
        t->putString(7, "12.50");
        t->commit();
    }
    t->close();
}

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

} // namespace

class TestModiStru : public QObject {
    Q_OBJECT

private slots:
    void nameCharacters() {
        QCOMPARE(zebtools::normaliseName(QStringLiteral("a-b")), QStringLiteral("A_B"));
        QCOMPARE(zebtools::normaliseName(QStringLiteral("Straße 1")), QStringLiteral("STRA_E_1"));
    }

    void typeRules() {
        StructRow r{QStringLiteral("X"), QStringLiteral("Numeric"), 5, 5};
        zebtools::fixDecimals(r);
        QCOMPARE(r.decimals, 0);
        r = {QStringLiteral("X"), QStringLiteral("Datum"), 30, 3};
        auto locks = zebtools::applyTypeRules(r);
        QCOMPARE(r.length, 8);
        QCOMPARE(r.decimals, 0);
        QVERIFY(!locks.lengthEditable && !locks.decimalsEditable);
        r.type = QStringLiteral("Numeric");
        locks = zebtools::applyTypeRules(r);
        QVERIFY(locks.lengthEditable && locks.decimalsEditable);
        r = {QStringLiteral("X"), QStringLiteral("Blob"), 30, 3};
        zebtools::applyTypeRules(r);
        QCOMPARE(r.length, 10);
        QCOMPARE(zebtools::typeWordForLetter(QLatin1Char('Q')), QStringLiteral("Character"));
        QCOMPARE(zebtools::letterForTypeWord(QStringLiteral("Blob")), 'M');
        QCOMPARE(zebtools::letterForTypeWord(QStringLiteral("Datum")), 'D');
    }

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
    void saveFormats() {
        QFETCH(int, code);
        const auto f = zebtools::saveFormatForCode(code);
        QTEST(f.dialog, "dialog");
        QTEST(f.kinds, "kinds");
        QTEST(f.kind, "kind");
    }

    void invalidRows_data() {
        QTest::addColumn<std::vector<StructRow>>("rows");
        QTest::addColumn<QString>("start");
        auto row = [](const char* n, const char* t, int l, int d) {
            return StructRow{QString::fromLatin1(n), QString::fromLatin1(t), l, d};
        };
        QTest::newRow("none") << std::vector<StructRow>{} << "Die Tabelle braucht";
        QTest::newRow("empty name") << std::vector{row("", "Character", 5, 0)} << "Ein Feldname fehlt";
        QTest::newRow("digit") << std::vector{row("1A", "Character", 5, 0)} << "1. Zeichen im Feldnamen";
        QTest::newRow("underscore") << std::vector{row("_A", "Character", 5, 0)} << "Ungültiger Feldname: _A";
        QTest::newRow("eleven") << std::vector{row("ABCDEFGHIJK", "Character", 5, 0)} << "Ungültiger Feldname";
        QTest::newRow("blank") << std::vector{row("A B", "Character", 5, 0)} << "Ungültiger Feldname";
        QTest::newRow("dup case") << std::vector{row("KUNDE", "Character", 5, 0), row("kunde", "Numeric", 5, 0)}
                                  << "Ein Feldname wurde doppelt vergeben!";
        QTest::newRow("length 0") << std::vector{row("A", "Character", 0, 0)} << "Feldlänge von A";
        QTest::newRow("length 257") << std::vector{row("A", "Character", 257, 0)} << "Feldlänge von A";
        QTest::newRow("char 255") << std::vector{row("A", "Character", 255, 0)} << "Zeichenfeld A";
        QTest::newRow("num 21") << std::vector{row("A", "Numeric", 21, 0)} << "Zahlenfeld A";
        QTest::newRow("dec 13") << std::vector{row("A", "Numeric", 20, 13)} << "Nachkommastellen von A";
        QTest::newRow("type") << std::vector{row("A", "Text", 5, 0)} << "Unbekannter Feldtyp";
    }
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
        QVERIFY(zebtools::loadStructure(dir.filePath(QStringLiteral("FEHLT.DBF")), &error).empty());
        QVERIFY(error.startsWith(QStringLiteral("Tabelle kann nicht geöffnet werden")));
    }

    // Same name: backups of table and memo, renamed/removed/added/shortened fields,
    // type changes, memo kept; a second run replaces the backups.
    void restructureSameName() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KUNDEN.DBF"));
        makeKunden(path);
        const QByteArray oldTable = readBytes(path);
        const QByteArray oldMemo = readBytes(dir.filePath(QStringLiteral("KUNDEN.FPT")));
        QVERIFY(!oldMemo.isEmpty());

        auto rows = rowsOf(path);
        rows[0].type = QStringLiteral("Character");           // NR N -> C
        rows[1].length = 3;                                    // NAME shortened
        rows[2].type = QStringLiteral("Numeric");              // PLZ C -> N
        rows[3].type = QStringLiteral("Character");            // GEB D -> C
        rows[3].length = 10;
        rows.erase(rows.begin() + 4);                          // AKTIV removed
        rows[5].name = QStringLiteral("SUMME");                // BETRAG renamed
        rows.push_back({QStringLiteral("NEU"), QStringLiteral("Character"), 5, 0});
        std::vector<int> steps;
        auto r = zebtools::writeStructure({path, path, 2, rows, [&](int p) { steps.push_back(p); }});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(steps.back(), 100);

        QCOMPARE(readBytes(dir.filePath(QStringLiteral("KUNDEN~.DBF"))), oldTable);
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("KUNDEN~.FPT"))), oldMemo);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("KUNDEN.FPT"))));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 4);

        {
            auto t = eng::Table::open(sp(path), eng::ShareMode::ReadOnly);
            QCOMPARE(t->fieldCount(), 7);
            QCOMPARE(t->recordCount(), 3u);
            QCOMPARE(t->field(1).type, 'C');
            QCOMPARE(t->field(3).type, 'N');
            QCOMPARE(t->fieldNumber("AKTIV"), 0);
            t->goTop();
            QCOMPARE(text(*t, "NR"), QStringLiteral("1"));
            QCOMPARE(text(*t, "NAME"), QStringLiteral("Mei"));
            QCOMPARE(text(*t, "PLZ"), QStringLiteral("12345"));
            QCOMPARE(text(*t, "GEB"), QStringLiteral("24.12.2001"));
            QCOMPARE(QString::fromStdString(t->getMemo(t->fieldNumber("NOTIZ"))),
                     QStringLiteral("Erste Zeile\r\nZweite Zeile"));
            QCOMPARE(text(*t, "SUMME"), QString());
            QCOMPARE(text(*t, "NEU"), QString());
            t->skip(1);
            QCOMPARE(text(*t, "PLZ"), QString()); // "ab" is no number: the field stays empty
            QCOMPARE(text(*t, "NAME"), QStringLiteral("Sch"));
        }

        // Second run: N -> C back the other way, the old backups go first.
        const QByteArray firstResult = readBytes(path);
        rows = rowsOf(path);
        rows[2].type = QStringLiteral("Character");            // PLZ N -> C
        r = zebtools::writeStructure({path, path, 2, rows, {}});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("KUNDEN~.DBF"))), firstResult);
        auto t = eng::Table::open(sp(path), eng::ShareMode::ReadOnly);
        t->goTop();
        QCOMPARE(text(*t, "PLZ"), QStringLiteral("12345"));
        QCOMPARE(QString::fromStdString(t->getMemo(t->fieldNumber("NOTIZ"))),
                 QStringLiteral("Erste Zeile\r\nZweite Zeile"));
    }

    // dBase III source, written as FoxPro under another name: the source stays as it was.
    void saveAsOtherName() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ALT.DBF"));
        makeKunden(path, eng::CreateLevel::DBase3);
        const QByteArray before = readBytes(path);
        const QString target = dir.filePath(QStringLiteral("NEU.DBF"));
        const auto r = zebtools::writeStructure({path, target, 2, rowsOf(path), {}});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.path, target);
        QCOMPARE(readBytes(path), before);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("ALT~.DBF"))));
        QCOMPARE(eng::DetectTableKind(sp(target)), 2);
        auto t = eng::Table::open(sp(target), eng::ShareMode::ReadOnly);
        QCOMPARE(t->recordCount(), 3u);
        t->go(2);
        QCOMPARE(t->getLogical(t->fieldNumber("AKTIV")), std::optional<bool>(false));
        QCOMPARE(text(*t, "BETRAG"), QStringLiteral("12.50"));
    }

    // A source that is no table: error, nothing renamed, no file left behind.
    void failureKeepsOldTable() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KUNDEN.DBF"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kein DBF");
        f.close();
        const auto r = zebtools::writeStructure(
            {path, path, 2, {{QStringLiteral("A"), QStringLiteral("Character"), 5, 0}}, {}});
        QVERIFY(!r.ok);
        QVERIFY(r.message.startsWith(QStringLiteral("Fehler beim Schreiben der neuen Tabelle!")));
        QCOMPARE(readBytes(path), QByteArray("kein DBF"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("KUNDEN.DBF")});
    }

    void emptySource() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LEER.DBF"));
        eng::Table::create(sp(path), eng::CreateLevel::FoxPro, {{"A", 'C', 5, 0}})->close();
        int calls = 0;
        const auto r = zebtools::writeStructure(
            {path, path, 2, {{QStringLiteral("B"), QStringLiteral("Numeric"), 5, 1}}, [&](int) { ++calls; }});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(calls, 1);
        auto t = eng::Table::open(sp(path), eng::ShareMode::ReadOnly);
        QCOMPARE(t->recordCount(), 0u);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("LEER~.DBF"))));
    }

    // New table with a Blob field: one record holding the image; listed as Blob again,
    // and a restructure carries its bytes whole.
    void blobField() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("BILD.DBF"));
        auto r = zebtools::writeStructure({{}, path, 2,
                                           {{QStringLiteral("NAME"), QStringLiteral("Character"), 20, 0},
                                            {QStringLiteral("FOTO"), QStringLiteral("Blob"), 10, 0}},
                                           {}});
        QVERIFY2(r.ok, qPrintable(r.message));
        const QByteArray image = zebtools::blobSeedImage();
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
        rows.insert(rows.begin(), {QStringLiteral("NR"), QStringLiteral("Numeric"), 4, 0});
        r = zebtools::writeStructure({path, path, 2, rows, {}});
        QVERIFY2(r.ok, qPrintable(r.message));
        auto t = eng::Table::open(sp(path), eng::ShareMode::ReadOnly);
        t->goTop();
        QCOMPARE(QByteArray::fromStdString(t->getMemo(3)), image);
    }
};

QTEST_MAIN(TestModiStru)
#include "tst_modistru.moc"
