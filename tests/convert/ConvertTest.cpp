// DbfToXbase on tables other software wrote: the save dialog's proposal, the
// levels, the same-name refusal, deleted records left behind; every value read
// back by independent readers (python3-dbfread, Perl XBase).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <iostream>

#include "convert/Convert.h"
#include "engine/Table.h"

using namespace tabulon;

namespace {

// Folder holding tables written by other software; a fixture missing from it makes its test skip.
const QString kReal = QStringLiteral(TABULON_FIXTURES_REAL);

std::string local(const QString& path) {
    // Encodes the path in the local file-name encoding for the engine's std::string interface.
    return QFile::encodeName(path).toStdString();
}

uint8_t firstByte(const QString& path) {
    QFile f(path);
    // Returns 0 when the file cannot be opened, and otherwise the header's first byte, which these
    // tests expect to differ from one table level to the next.
    return f.open(QIODevice::ReadOnly) ? uint8_t(f.read(1).at(0)) : 0;
}

// Runs a reader; its output goes to the test log.
bool run(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    // Standard output and error are merged, so a failing reader's messages appear in the log.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A reader that is still running after 60 seconds counts as a failure.
    if (!p.waitForFinished(60000)) return false;
    const QString out = QString::fromUtf8(p.readAll());
    if (output) *output = out;
    std::cout << out.toStdString();
    // Success needs both a normal exit and exit code 0.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool dbfreadAgrees(const QString& target, const QString& expectedJson, const QString& skip = {}) {
    // Runs the checker script with the system python3; the third argument lists, comma-separated,
    // the fields the script skips.
    return run(QStringLiteral(SYSTEM_PYTHON3),
               {QStringLiteral(CONVERT_CHECKER), target, expectedJson, skip});
}

// Fixture that catches every message box and save dialog through the conversion's hooks, with a
// fresh temporary folder for each test.
class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Messages are collected instead of shown, so tests can check the text and the caption,
        // and an empty list means no error was reported.
        zebexport::setMessageHook([this](const QString& text, const QString& caption) {
            messages << text;
            captions << caption;
        });
    }
    void TearDown() override {
        // Both hooks are cleared so that no later test sees this test's lambdas.
        zebexport::setMessageHook({});
        zebexport::setDialogHook({});
    }
    // Copies a fixture table (and its memo) under a new stem into the test folder.
    QString copyFixture(const QString& relative, const QString& stem, const QString& memoExt = {}) {
        const QString source = kReal + QLatin1Char('/') + relative;
        // An empty return tells the caller to skip the test.
        if (!QFile::exists(source)) return {};
        const QString target = dir.filePath(stem + QStringLiteral(".DBF"));
        EXPECT_TRUE(QFile::copy(source, target));
        if (!memoExt.isEmpty()) {
            // The memo lies next to the fixture: the four-character ".dbf" suffix is replaced by
            // memoExt, and the copy is named stem.DBT whatever the extension of the source.
            const QString memo = source.left(source.size() - 4) + QLatin1Char('.') + memoExt;
            EXPECT_TRUE(QFile::copy(memo, dir.filePath(stem + QStringLiteral(".DBT"))));
        }
        return target;
    }
    // Answers the save dialog: the proposed name (or another) and the entry.
    void answerDialog(int entry, const QString& fileName = {}) {
        // The hook runs in place of the dialog: it records the offered filters, the proposed file
        // and the title, may select another file, and then accepts with the given filter entry or,
        // when the entry is negative, rejects.
        zebexport::setDialogHook([this, entry, fileName](QFileDialog& d) {
            offered = d.nameFilters();
            proposed = d.selectedFiles().value(0);
            title = d.windowTitle();
            if (!fileName.isEmpty()) d.selectFile(fileName);
            if (entry < 0) {
                d.setResult(QDialog::Rejected);
                return;
            }
            d.selectNameFilter(d.nameFilters().at(entry));
            d.setResult(QDialog::Accepted);
        });
    }
    int convert(const QString& source, QString& target, int level) {
        // DbfToXbase takes a pointer to a writable name buffer: the target is copied in, cut to
        // 255 bytes so that the zero-filled 256-byte buffer stays terminated, and afterwards the
        // buffer is read back as the name that was actually written.
        QByteArray buffer(256, '\0');
        const QByteArray t = QFile::encodeName(target);
        std::memcpy(buffer.data(), t.constData(), size_t(qMin<qsizetype>(t.size(), 255)));
        char* pointer = buffer.data();
        // The tests expect 1 on success and 0 on refusal, failure or cancel.
        const int r = DbfToXbase(QFile::encodeName(source).constData(), &pointer, level);
        target = QFile::decodeName(buffer.constData());
        return r;
    }

    QTemporaryDir dir;
    QStringList messages, captions, offered;
    QString proposed, title;
};

TEST_F(ConvertTest, DBaseFourMemoTableBecomesFoxProUnderTheProposedName) {
    const QString source = copyFixture(QStringLiteral("infused-dbf/dbase_8b.dbf"),
                                       QStringLiteral("KUNDEN"), QStringLiteral("dbt"));
    if (source.isEmpty()) GTEST_SKIP() << "fixture missing";
    ASSERT_EQ(firstByte(source), 0x8B);
    answerDialog(0);
    QString target;
    // Level 0 with an empty target opens the dialog, which offers two entries and proposes the
    // source name with "c" added to the stem.
    ASSERT_EQ(convert(source, target, 0), 1) << messages.join('|').toStdString();
    EXPECT_EQ(title, QStringLiteral("Datei speichern als:"));
    EXPECT_EQ(offered.size(), 2);
    EXPECT_TRUE(offered.value(0).startsWith(QStringLiteral("Foxpro Datenbank")));
    EXPECT_TRUE(offered.value(1).startsWith(QStringLiteral("dBase III+ Datenbank")));
    EXPECT_EQ(QFileInfo(proposed).fileName(), QStringLiteral("KUNDENc.DBF"));
    EXPECT_EQ(target, dir.filePath(QStringLiteral("KUNDENc.DBF")));
    // The FoxPro result gets its memo file, with the .FPT extension, beside the table.
    EXPECT_EQ(firstByte(target), 0xF5);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("KUNDENc.FPT"))));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(
        dbfreadAgrees(target, kReal + QStringLiteral("/infused-dbf/dbase_8b.expected.json")));
    // The program opens the result as an editable FoxPro table.
    auto t = engine::Table::open(local(target), engine::ShareMode::ReadOnly);
    EXPECT_EQ(engine::DetectTableKind(local(target)), 2);
    // An empty list from check() means the engine found nothing wrong in the written table.
    EXPECT_TRUE(t->check().empty());
}

TEST_F(ConvertTest, DBaseSevenTableInEachLevelOfTheExtendedDialog) {
    const QString source = copyFixture(QStringLiteral("php-xbase/dBaseVII.dbf"),
                                       QStringLiteral("SIEBEN"), QStringLiteral("dbt"));
    if (source.isEmpty()) GTEST_SKIP() << "fixture missing";
    ASSERT_EQ(firstByte(source), 0x8C);
    const struct {
        int entry;
        const char* name;
        uint8_t first;
    } cases[] = {{0, "FOX.DBF", 0xF5}, {2, "VIER.DBF", 0x8B}, {3, "SIEBEN7.DBF", 0x8C}};
    for (const auto& c : cases) {
        answerDialog(c.entry, dir.filePath(QLatin1String(c.name)));
        QString target;
        ASSERT_EQ(convert(source, target, 100), 1) << c.name << messages.join('|').toStdString();
        EXPECT_EQ(offered.size(), 4);
        EXPECT_EQ(target, dir.filePath(QLatin1String(c.name)));
        EXPECT_EQ(firstByte(target), c.first) << c.name;
        if (c.first == 0x8C) {
            // No independent reader of Debian reads dBase 7: the engine reads it back.
            auto t = engine::Table::open(local(target), engine::ShareMode::ReadOnly);
            ASSERT_EQ(t->recordCount(), 3u);
            t->go(1);
            // Only the first five characters of the name are compared, because character fields
            // are padded with blanks.
            EXPECT_EQ(t->getString(t->fieldNumber("name")).substr(0, 5), "Groot");
            EXPECT_NEAR(*t->getNumber(t->fieldNumber("money")), 12.1235, 1e-9);
            // The picture whole: a JPEG of 27297 bytes (the readers add the block's 8 padding
            // blanks).
            const std::string image = t->getMemo(t->fieldNumber("image"));
            // The picture memo comes back whole and ends with the JPEG end marker FF D9.
            EXPECT_EQ(image.size(), 27297u);
            EXPECT_EQ(image.substr(image.size() - 2), "\xFF\xD9");
            continue;
        }
        // The picture and the OLE object are binary memos the reader cannot compare as text.
        EXPECT_TRUE(dbfreadAgrees(target,
                                  kReal + QStringLiteral("/php-xbase/dBaseVII.expected.json"),
                                  QStringLiteral("image,blob,dbase_ole")))
            << c.name;
    }
    // A dBase III+ memo cannot hold the picture: the conversion says so and leaves nothing behind.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    // Entry 1 fails for this source: exactly one message appears, with the creation-error caption,
    // and the folder holds the same files as before, so no partial output remains.
    answerDialog(1, dir.filePath(QStringLiteral("DREI.DBF")));
    QString target;
    EXPECT_EQ(convert(source, target, 100), 0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(captions.value(0), QStringLiteral("Fehler beim Erstellen der Datenbank"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

TEST_F(ConvertTest, TheSourceItselfAsTargetIsRefused) {
    const QString source = copyFixture(QStringLiteral("infused-dbf/dbase_8b.dbf"),
                                       QStringLiteral("KUNDEN"), QStringLiteral("dbt"));
    if (source.isEmpty()) GTEST_SKIP() << "fixture missing";
    const QByteArray before = [&] {
        QFile f(source);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The dialog answer names the source itself, and the direct call at level 3 passes the source
    // as its target; both must be refused with the same message.
    answerDialog(0, source);
    QString target;
    EXPECT_EQ(convert(source, target, 0), 0);
    QString direct = source;
    EXPECT_EQ(convert(source, direct, 3), 0);
    EXPECT_EQ(messages,
              QStringList(2, QStringLiteral(
                                 "Quell und Zieldatei dürfen nicht den gleichen Namen besitzen!")));
    EXPECT_EQ(captions.value(0), QStringLiteral("Fehler beim Erstellen der Datenbank"));
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The source is unchanged byte for byte, and the folder still holds only the fixture table and
    // its memo.
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(ConvertTest, DeletedRecordsStayBehindAndPerlXBaseReadsTheDBaseThreeResult) {
    const QString source = dir.filePath(QStringLiteral("MIT.DBF"));
    {
        auto t = engine::Table::create(
            local(source), engine::CreateLevel::DBase4,
            {{"NAME", 'C', 12, 0}, {"BETRAG", 'N', 8, 2}, {"NOTIZ", 'M', 10, 0}});
        const char* names[] = {"Meier", "Gelöscht", "Schmidt"};
        for (int i = 0; i < 3; ++i) {
            t->appendBlank();
            // Record 2 is written from a byte string instead of from names[1], and is later marked
            // deleted so that the conversion must leave it out.
            t->putString(1, i == 1 ? "Gel\xF6scht" : names[i]);
            t->putNumber(2, 10.5 * (i + 1));
            // Each memo holds a CRLF line break, which the Perl script turns into "|" for the
            // comparison.
            t->putMemo(3, std::string("Notiz ") + std::to_string(i + 1) + "\r\nzweite Zeile");
            t->commit();
        }
        t->go(2);
        t->deleteRecord();
        t->commit();
    }
    ASSERT_EQ(firstByte(source), 0x8B);
    QString target = dir.filePath(QStringLiteral("OHNE.DBF"));
    // Level 3 with a target already in the buffer converts without any dialog answer being set.
    ASSERT_EQ(convert(source, target, 3), 1) << messages.join('|').toStdString();
    EXPECT_EQ(firstByte(target), 0x83);
    QString out;
    ASSERT_TRUE(
        run(QStringLiteral("perl"),
            {QStringLiteral("-MXBase"), QStringLiteral("-e"),
             QStringLiteral("my $t = XBase->new($ARGV[0]) or die XBase->errstr; "
                            "for my $i (0 .. $t->last_record) { my @r = $t->get_record($i); "
                            "$r[3] =~ s/\\r\\n/|/g; print join(';', @r), \"\\n\"; }"),
             target},
            &out));
    // XBase's get_record returns the deletion flag first, so every row starts with 0; record 2 is
    // absent, and BETRAG reads 10.5 and 3 × 10.5 = 31.5.
    EXPECT_EQ(out, QStringLiteral(
                       "0;Meier;10.5;Notiz 1|zweite Zeile\n0;Schmidt;31.5;Notiz 3|zweite Zeile\n"));
}

TEST_F(ConvertTest, CancellingTheDialogWritesNothing) {
    const QString source = copyFixture(QStringLiteral("infused-dbf/dbase_8b.dbf"),
                                       QStringLiteral("KUNDEN"), QStringLiteral("dbt"));
    if (source.isEmpty()) GTEST_SKIP() << "fixture missing";
    // A negative entry rejects the dialog: nothing is written, no message appears, and only the
    // two fixture files remain.
    answerDialog(-1);
    QString target;
    EXPECT_EQ(convert(source, target, 0), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(messages.isEmpty());
    // proposedName keeps the folder and the extension and adds "c" to the stem.
    EXPECT_EQ(zebexport::proposedName(QStringLiteral("/daten/KUNDEN.DBF")),
              QStringLiteral("/daten/KUNDENc.DBF"));
}

} // namespace
