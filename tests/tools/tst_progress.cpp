// The progress window, its file labels and the file copy with progress.
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include "tools/ToolsMessage.h"
#include "tools/structure/FileLabel.h"
#include "tools/structure/FormCopy.h"
#include "tools/structure/ZebCopyUnit.h"

using zebtools::TFileLabel;

namespace {

// Creates or truncates the file and writes the bytes. A failed open records a test failure through
// QVERIFY and returns from this helper only, so the calling test goes on and fails at its later
// checks.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Gives an empty array when the file cannot be opened, so a missing file and an empty file read
// the same. copySizes checks existence separately for that reason.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// boxes_ holds the text of each box handed to the hook, in order, so tests compare messages as
// plain strings.
class TestProgress : public QObject {
    Q_OBJECT
    QStringList boxes_;

private slots:
    // Runs before each test function. Clearing first and then installing the hook means each test
    // sees only the boxes it caused.
    void init() {
        boxes_.clear();
        zebtools::setBoxHook([this](const zebtools::Box& b) { boxes_ << b.text; });
    }
    // Runs after each test function and hands the hook an empty function, so nothing later writes
    // into this object.
    void cleanup() { zebtools::setBoxHook({}); }

    // Each row gives a path, its separator, the room in characters and the text expected back. A
    // path that fits comes back unchanged.
    void fileLabelShortening_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<int>("room"); // characters that fit
        QTest::addColumn<QString>("shown");
        QTest::newRow("fits") << "C:\\A\\KUNDEN.DBF" << "\\" << 40 << "C:\\A\\KUNDEN.DBF";
        // "C:\...\E\F\KUNDEN.DBF" is exactly 21 characters. Keeping D as well would make 23, so
        // folders are taken from the file end until the next one no longer fits.
        QTest::newRow("drive kept, nearest folders")
            << "C:\\A\\B\\C\\D\\E\\F\\KUNDEN.DBF" << "\\" << 21 << "C:\\...\\E\\F\\KUNDEN.DBF";
        // Even "C:\...\KUNDEN.DBF" is 17 characters and exceeds the room of 10, yet it is
        // expected: drive, dots and file name are kept whatever the room.
        QTest::newRow("only the file name fits after the dots")
            << "C:\\A\\B\\C\\D\\E\\F\\KUNDEN.DBF" << "\\" << 10 << "C:\\...\\KUNDEN.DBF";
        QTest::newRow("no drive") << "DATEN\\ALT\\NEU\\KUNDEN.DBF" << "\\" << 18
                                  << "...\\NEU\\KUNDEN.DBF";
        // "X" has no colon and is dropped like any folder. Adding "\NEU" would make 18 characters,
        // two over the room of 16.
        QTest::newRow("one-letter first part is no drive")
            << "X\\ALT\\NEU\\KUNDEN.DBF" << "\\" << 16 << "...\\KUNDEN.DBF";
        // The empty part before the first "/" is kept as the root. "/.../2024/KUNDEN.DBF" is 20
        // characters, and adding "/daten" would make 26.
        QTest::newRow("root of an absolute path kept")
            << "/home/anna/daten/2024/KUNDEN.DBF" << "/" << 22 << "/.../2024/KUNDEN.DBF";
    }
    // The fits predicate counts characters instead of measuring pixels, so the expected strings do
    // not depend on fonts.
    void fileLabelShortening() {
        QFETCH(QString, path);
        QFETCH(QString, separator);
        QFETCH(int, room);
        QFETCH(QString, shown);
        const auto fits = [room](const QString& t) { return t.size() <= room; };
        QCOMPARE(TFileLabel::shorten(path, separator.at(0), TFileLabel::Direction::NearFile, fits),
                 shown);
    }

    // At 120 pixels the text may exceed the width only in its shortest form. path() keeps the full
    // path, and after the resize and processed events the label shortens from it again, so the
    // whole path comes back.
    void fileLabelWidgetShortensToItsWidth() {
        TFileLabel label;
        label.setSeparator(QLatin1Char('\\'));
        label.resize(120, 16);
        label.show();
        const QString path = "C:\\A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L\\M\\KUNDEN.DBF";
        label.setPath(path);
        QCOMPARE(label.path(), path);
        QVERIFY(label.text().startsWith("C:\\...\\"));
        QVERIFY(label.text().endsWith("\\KUNDEN.DBF"));
        QVERIFY(label.fontMetrics().horizontalAdvance(label.text()) <= 120 ||
                label.text() == "C:\\...\\KUNDEN.DBF");
        label.resize(2000, 16);
        QCoreApplication::processEvents();
        QCOMPARE(label.text(), path);
    }

    // The first two arguments of ZebGaugeCr end up as y and x: 40 and 30 give the position (30,
    // 40). The handle is the gauge itself, and a wait cursor is set while it is open. A percent of
    // -1 updates the labels and the file label but keeps the last value, 42. ZebGaugeCl clears the
    // current gauge and leaves no override cursor.
    void gaugeLifetimeAndNegativePercent() {
        QWidget app;
        void* handle = ZebGaugeCr(40, 30, "Erstelle Index:", "", "/tmp/K.IA", "", &app);
        auto* gauge = zebtools::currentGauge();
        QVERIFY(gauge);
        QCOMPARE(handle, static_cast<void*>(gauge));
        QCOMPARE(gauge->pos(), QPoint(30, 40));
        QCOMPARE(gauge->windowTitle(), QString("Information"));
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        ZebGaugeSt("Erstelle Index:", "", "/tmp/K.IA", "", 42);
        QCOMPARE(gauge->percent(), 42);
        ZebGaugeSt("entferne", "Datenbank::", "", "/tmp/K.DBF", -1);
        QCOMPARE(gauge->percent(), 42);
        QCOMPARE(gauge->Label1->text(), QString("entferne"));
        QCOMPARE(gauge->Label2->text(), QString("Datenbank::"));
        QCOMPARE(gauge->FileLabel2->path(), QString("/tmp/K.DBF"));
        ZebGaugeCl();
        QVERIFY(!zebtools::currentGauge());
        QVERIFY(!QApplication::overrideCursor());
    }

    // The sizes cover an empty file, exactly 2048 bytes, and 10000 bytes, which is four times 2048
    // plus 1808, so the last piece is partial.
    void copySizes_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one block") << 2048;
        QTest::newRow("several blocks") << 10000;
    }
    void copySizes() {
        QFETCH(int, size);
        QTemporaryDir dir;
        QByteArray data(size, Qt::Uninitialized);
        // Multiplying by 7 and truncating to char makes the bytes vary along the file, so a
        // dropped or repeated piece changes the comparison.
        for (int i = 0; i < size; ++i) data[i] = char(i * 7);
        writeBytes(dir.filePath("A.DBF"), data);
        // encodeName gives the paths in the local 8-bit encoding that the char pointer arguments
        // take. No parent window is passed.
        ZebFileCopy(QFile::encodeName(dir.filePath("A.DBF")).constData(),
                    QFile::encodeName(dir.filePath("B.DBF")).constData(), nullptr);
        QVERIFY(boxes_.isEmpty());
        QVERIFY(QFileInfo::exists(dir.filePath("B.DBF")));
        QCOMPARE(readBytes(dir.filePath("B.DBF")), data);
        QVERIFY(!QApplication::overrideCursor());
    }

    // A missing source yields SourceMissing with exactly one box naming the path, and no target
    // file is created.
    void missingSourceCreatesNoTarget() {
        QTemporaryDir dir;
        const QString src = dir.filePath("NICHT.DBF");
        const QString dst = dir.filePath("B.DBF");
        QCOMPARE(zebtools::copyFileWithProgress(src, dst, 2048),
                 zebtools::CopyResult::SourceMissing);
        QCOMPARE(boxes_, QStringList{"Fehler - Datei nicht gefunden: " + src});
        QVERIFY(!QFileInfo::exists(dst));
    }

    void copyOntoItselfKeepsTheFile() {
        QTemporaryDir dir;
        writeBytes(dir.filePath("A.DBF"), "abc");
        // QFile::link makes L a link to A, so source and target are the same file. The copy must
        // fail with one box and leave "abc" intact.
        QVERIFY(QFile::link(dir.filePath("A.DBF"), dir.filePath("L.DBF")));
        QCOMPARE(zebtools::copyFileWithProgress(dir.filePath("A.DBF"), dir.filePath("L.DBF"), 2048),
                 zebtools::CopyResult::Failed);
        QCOMPARE(readBytes(dir.filePath("A.DBF")), QByteArray("abc"));
        QCOMPARE(boxes_.size(), 1);
    }

    void failedCopyKeepsThePreviousTarget() {
        QTemporaryDir dir;
        writeBytes(dir.filePath("A.DBF"), "new data");
        const QString dst = dir.filePath("B.DBF");
        writeBytes(dst, "old backup");
        // The copy is written beside the target first; a folder in that place makes it fail.
        QVERIFY(QDir(dir.path()).mkdir("B.DBF.zebcopy"));
        QCOMPARE(zebtools::copyFileWithProgress(dir.filePath("A.DBF"), dst, 2048),
                 zebtools::CopyResult::Failed);
        // The box joins source and target with "\r" before "nach:". The old target content must
        // survive the failed copy.
        QCOMPARE(boxes_, QStringList{"Fehler beim Kopieren von: " + dir.filePath("A.DBF") +
                                     "\rnach:" + dst});
        QCOMPARE(readBytes(dst), QByteArray("old backup"));
    }
};

// QTEST_MAIN supplies main with a QApplication, which the widget tests need. The moc include is
// required because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
