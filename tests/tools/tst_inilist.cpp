// The line-preserving settings writer behind ZebIniWrite and ZebIniCpWr.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "tools/dialogs/IniList.h"
#include "tools/dialogs/ZebIniWrite.h"

namespace {

// Returns empty bytes when the file cannot be opened, so a missing file compares as empty.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // QVERIFY returns from this void helper on failure, leaving the file unwritten.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// All arguments in their "leave alone" form unless a test sets them.
struct WriteArgs {
    QByteArray listAccess, master;
    // The ints at -1 and the empty strings mean "leave alone". lock 0 still writes Sperre=0, as
    // the expected files show.
    int lock = 0, edit = -1, update = -1, pack = -1, exclusive = -1, autoSave = -1;
    QByteArray fg, hg, fo, ff;
    int top = -1, left = -1, height = -1, width = -1;
};

void iniWrite(const QString& path, const WriteArgs& a) {
    // The path is passed through encodeName so that non-ASCII folder names survive the char*
    // interface.
    ZebIniWrite(QFile::encodeName(path).constData(), a.listAccess.constData(),
                a.master.constData(), a.lock, a.edit, a.update, a.pack, a.exclusive, a.autoSave,
                a.fg.constData(), a.hg.constData(), a.fo.constData(), a.ff.constData(), a.top,
                a.left, a.height, a.width);
}

} // namespace

class TestIniList : public QObject {
    Q_OBJECT
private slots:
    void newFileStartsWithNoTitleAndUsesAnsiCrLf() {
        QTemporaryDir dir;
        const QString path = dir.filePath("KUNDEN.INI");
        WriteArgs a;
        a.edit = 1;
        a.height = 475;
        iniWrite(path, a);
        // Keys missing from a section go directly below its header, so the later
        // key of one call stands above the earlier one.
        QCOMPARE(readBytes(path), QByteArray("; NoTitle\r\n"
                                             "\r\n"
                                             "[Einstellung]\r\n"
                                             "H\xF6he=475\r\n"
                                             "\xC4ndern=1\r\n"
                                             "Sperre=0\r\n"));
    }

    // The section header and the keys match case-insensitively. Matched keys are rewritten in
    // their standard spelling, while comments, unknown keys and other sections stay as they were.
    // Update also gets a trailing comment listing its values.
    void existingKeysChangeInPlaceAndOtherLinesSurvive() {
        QTemporaryDir dir;
        const QString path = dir.filePath("A.INI");
        writeBytes(path, "; kept comment\r\n"
                         "[einstellung]\r\n"
                         "; note inside\r\n"
                         "SPERRE=1\r\n"
                         "Fremd=x\r\n"
                         "\xC4NDERN=0\r\n"
                         "Update=1\r\n"
                         "[Fields]\r\n"
                         "NAME=Name|||\r\n");
        WriteArgs a;
        a.edit = 1;
        a.update = 2;
        iniWrite(path, a);
        QCOMPARE(readBytes(path), QByteArray("; kept comment\r\n"
                                             "[einstellung]\r\n"
                                             "; note inside\r\n"
                                             "Sperre=0\r\n"
                                             "Fremd=x\r\n"
                                             "\xC4ndern=1\r\n"
                                             "Update=2  ;0=kein 1=Empfang 2=Senden 3=gemeinsam\r\n"
                                             "[Fields]\r\n"
                                             "NAME=Name|||\r\n"));
    }

    void keyAfterEmptyLineIsNotFound() {
        QTemporaryDir dir;
        const QString path = dir.filePath("A.INI");
        writeBytes(path, "[Einstellung]\nOben=5\n\nLinks=7\n");
        WriteArgs a;
        a.lock = 1; // only the window keys
        a.left = 9;
        iniWrite(path, a);
        // LF-only input comes back with CR LF; the hidden Links stays, a new one
        // is inserted below the header and is the one a reader finds first.
        QCOMPARE(readBytes(path), QByteArray("[Einstellung]\r\nLinks=9\r\nOben=5\r\n\r\nLinks=7\r\n"));
    }

    // With lock 1, the access keys (list access, master, edit, update, pack, exclusive, auto-save)
    // are skipped. Colours and window keys are still written, and a one-character colour is
    // ignored.
    void lockedSettingsWriteOnlyColoursAndWindow() {
        QTemporaryDir dir;
        const QString path = dir.filePath("A.INI");
        writeBytes(path, "[Einstellung]\r\nSperre=1\r\n\xC4ndern=0\r\n");
        WriteArgs a;
        a.lock = 1;
        a.listAccess = "LISTE";
        a.master = "/srv/KUNDEN.DBF";
        a.edit = 1;
        a.update = 1;
        a.pack = 1;
        a.exclusive = 1;
        a.autoSave = 0;
        a.fg = "clRed";
        a.hg = "x"; // one character: left out
        a.top = 10;
        iniWrite(path, a);
        QCOMPARE(readBytes(path),
                 QByteArray("[Einstellung]\r\nOben=10\r\nFarbenFg=clRed\r\nSperre=1\r\n\xC4ndern=0\r\n"));
    }

    // Unlocked, the access keys are written. Liste_Zugriff belongs to [Allgemein]; since that
    // section is missing, it is appended after a blank line.
    void unlockedWritesAccessKeysAndAppendsMissingSection() {
        QTemporaryDir dir;
        const QString path = dir.filePath("A.INI");
        writeBytes(path, "[Einstellung]\r\nOben=1\r\n");
        WriteArgs a;
        a.listAccess = "L2";
        a.master = "M"; // one character: left out
        a.pack = 0;
        a.exclusive = 1;
        a.autoSave = 1;
        iniWrite(path, a);
        QCOMPARE(readBytes(path), QByteArray("[Einstellung]\r\n"
                                             "AutoSave=1\r\n"
                                             "Exklusiv=1\r\n"
                                             "Packen=0\r\n"
                                             "Sperre=0\r\n"
                                             "Oben=1\r\n"
                                             "\r\n"
                                             "[Allgemein]\r\n"
                                             "Liste_Zugriff=L2\r\n"));
    }

    // Names and flags pair up by position. The non-numeric "x" and the missing flag for PLZ both
    // become 0, and the existing NAME line is updated in place.
    void copyFlagsAreWrittenAsIntegers() {
        QTemporaryDir dir;
        const QString path = dir.filePath("A.INI");
        writeBytes(path, "[Copy]\r\nNAME=0\r\n");
        ZebIniCpWr(QFile::encodeName(path).constData(), "NAME,ORT,-Blobfeld-,PLZ", "1,x,0");
        QCOMPARE(readBytes(path),
                 QByteArray("[Copy]\r\nPLZ=0\r\n-Blobfeld-=0\r\nORT=0\r\nNAME=1\r\n"));
    }

    void unreadableFileIsNeverWritten() {
        QTemporaryDir dir;
        const QString path = dir.filePath("A.INI");
        // A directory at the file's path cannot be read as a file, and neither writer may replace
        // it.
        QVERIFY(QDir(dir.path()).mkdir("A.INI")); // a folder where the file should be
        WriteArgs a;
        a.top = 1;
        iniWrite(path, a);
        QVERIFY(QFileInfo(path).isDir());
        ZebIniCpWr(QFile::encodeName(path).constData(), "NAME", "1");
        QVERIFY(QFileInfo(path).isDir());
    }
};

// The writers need no widgets, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestIniList)
#include "tst_inilist.moc"
