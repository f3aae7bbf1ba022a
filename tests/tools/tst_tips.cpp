// Tip of the day, the one-line input dialog and the about box of the tools library.
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <cstring>
#include <functional>

#include "tools/dialogs/About.h"
#include "tools/dialogs/InputDialogs.h"
#include "tools/dialogs/Tips.h"

namespace {

// Serves as the settings application name and as the expected caption, so these tests read and
// write a settings entry of their own.
const QString kTitle = QStringLiteral("TabulonTipsTest");

// A failed open records a failure and returns from this helper only.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Runs act on the next modal dialog that opens, then closes it if act left it open.
// Returns whether a dialog appeared at all within the call of run; a dialog that
// should not have come is closed too, so a fault shows as a failure, not a hang.
bool withModal(const std::function<void(QDialog*)>& act, const std::function<void()>& run) {
    bool seen = false;
    QTimer timer;
    timer.setInterval(10);
    // The timeouts arrive through the modal dialog's own event loop while run is blocked. Without
    // them, run would never return.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || seen) return;
        seen = true;
        timer.stop();
        act(dialog);
        if (dialog->isVisible()) dialog->reject();
    });
    timer.start();
    run();
    return seen;
}

// Reads the switch under organisation "Fundus" and the test title. An invalid QVariant means the
// key was never written.
QVariant storedShowTips() {
    return QSettings(QStringLiteral("Fundus"), kTitle).value("ShowTips");
}

// Holds the text plus one zero byte. The tests show the input dialog allows as many characters as
// the text had: 100 for the padded title and none for an empty buffer.
struct Buffer {
    explicit Buffer(const QByteArray& text) : bytes(text.size() + 1, '\0') {
        std::memcpy(bytes.data(), text.constData(), size_t(text.size()));
        pointer = bytes.data();
    }
    QByteArray bytes;
    char* pointer = nullptr;
    QByteArray text() const { return QByteArray(bytes.constData()); }
};

} // namespace

// dir_ keeps the redirected settings and the tip files for the whole run. opened_ collects the
// URLs given to recordUrl.
class TestTips : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QList<QUrl> opened_;

public slots:
    // A public slot, so QDesktopServices::setUrlHandler can call it by name.
    void recordUrl(const QUrl& url) { opened_ << url; } // stands in for the desktop's handler

private slots:
    // Points both native and INI user settings into the temporary folder before any test, so no
    // test reads or writes the real user settings.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path() + "/cfg");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path() + "/cfg");
    }
    // Clears this title's settings before each test, so tests that expect an absent switch start
    // without one.
    void init() { QSettings(QStringLiteral("Fundus"), kTitle).clear(); }

    // CR LF, lone CR and lone LF each end a line. A last line without an end still counts, a final
    // end adds no empty tip, blank lines stay as tips, and LF followed by CR is two ends with an
    // empty tip between them.
    void tipsFileLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("tips");
        QTest::newRow("crlf") << QByteArray("eins\r\nzwei\r\n") << QStringList{"eins", "zwei"};
        QTest::newRow("last line without end")
            << QByteArray("eins\r\nzwei") << QStringList{"eins", "zwei"};
        QTest::newRow("lone cr and lone lf") << QByteArray("a\rb\nc") << QStringList{"a", "b", "c"};
        QTest::newRow("blank lines are tips")
            << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
        QTest::newRow("lf cr is two ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
        // The literal is split because "\xdfe" would be read as one hex escape. Bytes 0xFC and
        // 0xDF must come out as ü and ß.
        QTest::newRow("code page") << QByteArray("Gr\xfc\xdf"
                                                 "e")
                                   << QStringList{"Grüße"};
        // A file without any bytes yields the placeholder instead of an empty list.
        QTest::newRow("empty file") << QByteArray() << QStringList{"Keine Tips verfügbar!"};
    }
    void tipsFileLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, tips);
        const QString path = dir_.filePath("lines.TPS");
        writeBytes(path, bytes);
        QCOMPARE(zebtools::readTips(path), tips);
    }

    // A missing file gives the placeholder both from readTips and in the form, where Next is
    // disabled.
    void missingTipsFileGivesPlaceholder() {
        QCOMPARE(zebtools::readTips(dir_.filePath("fehlt.TPS")),
                 QStringList{"Keine Tips verfügbar!"});
        zebtools::TFormTips form(kTitle);
        form.loadTips(dir_.filePath("fehlt.TPS"));
        QCOMPARE(form.findChild<QLabel*>("LblTip")->text(), QString("Keine Tips verfügbar!"));
        QVERIFY(!form.findChild<QPushButton*>("BtNext")->isEnabled());
    }

    void switchedOffStartShowsNothingMenuShowsAndSwitchesOn() {
        const QString path = dir_.filePath("t.TPS");
        writeBytes(path, "eins\r\nzwei\r\n");
        // With the switch at 0, the start call (fourth argument 0) opens no dialog and keeps the
        // stored value.
        QSettings(QStringLiteral("Fundus"), kTitle).setValue("ShowTips", 0);
        QVERIFY(
            !withModal([](QDialog*) {},
                       [&] { ZebTips(10, 20, kTitle.toLatin1(), path.toLatin1(), 0, nullptr); }));
        QCOMPARE(storedShowTips().toInt(), 0);

        QString caption;
        QPoint at;
        // The menu call (fourth argument 1) opens the window anyway. It takes the title as caption
        // and the position (20, 10) from the arguments 10, 20, and stores 1.
        QVERIFY(withModal(
            [&](QDialog* d) {
                caption = d->windowTitle();
                at = d->pos();
                d->findChild<QPushButton*>("BtClose")->click();
            },
            [&] { ZebTips(10, 20, kTitle.toLatin1(), path.toLatin1(), 1, nullptr); }));
        QCOMPARE(caption, kTitle);
        QCOMPARE(at, QPoint(20, 10));
        QCOMPARE(storedShowTips().toInt(), 1);
    }

    // A missing key counts as switched on, so the start call shows the window even when the tip
    // file is missing.
    void absentSwitchShowsAtStart() {
        QVERIFY(!storedShowTips().isValid());
        QVERIFY(zebtools::tipsEnabled(kTitle));
        QVERIFY(withModal([](QDialog*) {},
                          [&] {
                              ZebTips(0, 0, kTitle.toLatin1(),
                                      dir_.filePath("fehlt.TPS").toLatin1(), 0, nullptr);
                          }));
    }

    void nextRotatesThroughAllTips() {
        const QString path = dir_.filePath("drei.TPS");
        writeBytes(path, "A\r\nB\r\nC\r\n");
        zebtools::TFormTips form(kTitle);
        form.loadTips(path);
        auto* tip = form.findChild<QLabel*>("LblTip");
        auto* next = form.findChild<QPushButton*>("BtNext");
        QVERIFY(next->isEnabled());
        QCOMPARE(next->toolTip(), QString("zum nächsten Tip"));
        // The start tip is random, so the expected index is counted from it modulo 3; three clicks
        // return to the first tip.
        const qsizetype first = form.currentIndex();
        QVERIFY(first >= 0 && first < 3);
        QStringList seen{tip->text()};
        for (int i = 0; i < 3; ++i) {
            next->click();
            QCOMPARE(form.currentIndex(), (first + i + 1) % 3);
            seen << tip->text();
        }
        QCOMPARE(seen.first(), seen.last()); // after the last the first again
        seen.removeLast();
        seen.sort();
        QCOMPARE(seen, (QStringList{"A", "B", "C"}));

        // The start tip is drawn at random: over many loads every tip comes up.
        QSet<qsizetype> starts;
        // Reloads at most 200 times and stops as soon as all three start indexes have appeared.
        for (int i = 0; i < 200 && starts.size() < 3; ++i) {
            form.loadTips(path);
            starts.insert(form.currentIndex());
        }
        QCOMPARE(starts.size(), 3);
    }

    // With a single tip there is nothing to move to, so Next is disabled.
    void singleTipDisablesNext() {
        const QString path = dir_.filePath("eins.TPS");
        writeBytes(path, "Nur einer\r\n");
        zebtools::TFormTips form(kTitle);
        form.loadTips(path);
        QVERIFY(!form.findChild<QPushButton*>("BtNext")->isEnabled());
        QCOMPARE(form.findChild<QLabel*>("LblTip")->text(), QString("Nur einer"));
    }

    // An empty path still builds the header from the title. The box starts ticked because the key
    // is absent, and each click writes 0 or 1 at once and swaps the tool tip, which tipsEnabled
    // then reflects.
    void checkBoxWritesSwitchAndHint() {
        zebtools::TFormTips form(kTitle);
        form.loadTips({});
        QCOMPARE(form.findChild<QLabel*>("LblHeader")->text(), "Informationen zu " + kTitle);
        auto* box = form.findChild<QCheckBox*>("CbShowTips");
        QVERIFY(box->isChecked());
        QVERIFY(!storedShowTips().isValid()); // opening writes nothing
        box->click();
        QCOMPARE(storedShowTips().toInt(), 0);
        QCOMPARE(box->toolTip(),
                 QString("das Tips Fenster wird beim nächsten Programmstart nicht eingeblendet"));
        QVERIFY(!zebtools::tipsEnabled(kTitle));
        box->click();
        QCOMPARE(storedShowTips().toInt(), 1);
        QCOMPARE(box->toolTip(),
                 QString("das Tips Fenster wird beim nächsten Programmstart eingeblendet"));
    }

    // --- input dialog ---

    void titlePaddedTo100AllowsUpTo100() {
        // The title padded to 100 bytes gives a 101-byte buffer. The edit shows it without the
        // trailing blanks and limits input to 100, so 120 typed characters leave 100, and those
        // fill the buffer.
        Buffer buf(QByteArray("Meine Daten").leftJustified(100, ' '));
        int maxLength = -1;
        QString shown, frame;
        // An immediately invoked lambda, so result can be const.
        const int32_t result = [&] {
            int32_t r = -1;
            withModal(
                [&](QDialog* d) {
                    auto* edit = d->findChild<QLineEdit*>("Edit1");
                    maxLength = edit->maxLength();
                    shown = edit->text();
                    frame = d->findChild<QGroupBox*>()->title();
                    edit->selectAll();
                    QTest::keyClicks(edit, QString(120, QLatin1Char('x')));
                    d->findChild<QPushButton*>("BtOk")->click();
                },
                [&] {
                    r = ZebDialog(0, 0, "Tabulon Programmtitel eingeben", "Programmtitel:", "Titel",
                                  &buf.pointer, nullptr);
                });
            return r;
        }();
        QCOMPARE(result, 1);
        QCOMPARE(maxLength, 100);
        QCOMPARE(shown, QString("Meine Daten"));
        QCOMPARE(frame, QString("Programmtitel:"));
        QCOMPARE(buf.text(), QByteArray(100, 'x'));
    }

    void okCopiesCancelKeeps_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << true;
        QTest::newRow("cancel") << false;
    }
    void okCopiesCancelKeeps() {
        QFETCH(bool, ok);
        // Return accepts and Escape cancels. "Neu ß" comes back with ß as the single byte 0xDF,
        // and on cancel the padded start text stays unchanged.
        const QByteArray start = QByteArray("Alt").leftJustified(20, ' ');
        Buffer buf(start);
        int32_t result = -1;
        withModal(
            [&](QDialog* d) {
                auto* edit = d->findChild<QLineEdit*>("Edit1");
                edit->setText(QString::fromUtf8("Neu ß"));
                if (ok)
                    QTest::keyClick(edit, Qt::Key_Return);
                else
                    QTest::keyClick(d, Qt::Key_Escape);
            },
            [&] { result = ZebDialog(0, 0, "c", "l", "h", &buf.pointer, nullptr); });
        QCOMPARE(result, ok ? 1 : 0);
        QCOMPARE(buf.text(), ok ? QByteArray("Neu \xdf") : start);
    }

    // Zero room means the edit accepts no characters. OK still returns 1, and the single zero byte
    // stays.
    void emptyBufferAllowsNoInput() {
        Buffer buf(QByteArray{});
        int32_t result = -1;
        withModal(
            [&](QDialog* d) {
                auto* edit = d->findChild<QLineEdit*>("Edit1");
                QTest::keyClicks(edit, "abc");
                QCOMPARE(edit->text(), QString());
                d->findChild<QPushButton*>("BtOk")->click();
            },
            [&] { result = ZebDialog(0, 0, "c", "l", "h", &buf.pointer, nullptr); });
        QCOMPARE(result, 1);
        QCOMPARE(buf.bytes, QByteArray(1, '\0'));

        char* none = nullptr; // a caller without a buffer gets no write
        withModal([](QDialog* d) { d->accept(); },
                  [&] { result = ZebDialog(0, 0, "c", "l", "h", &none, nullptr); });
        QCOMPARE(result, 1);
    }

    // With this mask argument the edit shows six stars for "geheim", while the buffer receives the
    // plain text. A mask character of 0 shows the input as typed.
    void maskedInputReturnsPlainText() {
        Buffer buf(QByteArray(10, ' '));
        QString display;
        int32_t result = -1;
        withModal(
            [&](QDialog* d) {
                auto* edit = d->findChild<QLineEdit*>("Edit1");
                QTest::keyClicks(edit, "geheim");
                display = edit->displayText();
                d->findChild<QPushButton*>("BtOk")->click();
            },
            [&] {
                result =
                    ZebDialogPass(0, 0, "c", "Kennwort:", "h", &buf.pointer, 0x100 | '*', nullptr);
            });
        QCOMPARE(result, 1);
        QCOMPARE(display, QString("******"));
        QCOMPARE(buf.text(), QByteArray("geheim"));

        zebtools::TDlg01 plain;
        plain.setValue("          ");
        plain.setMaskChar(0);
        QTest::keyClicks(plain.edit(), "offen");
        QCOMPARE(plain.edit()->displayText(), QString("offen"));
    }

    // Without focus, the edit has the button colour as its base and a bold font. With focus it
    // takes the normal base colour and loses it again with the focus. QTRY_VERIFY waits because
    // focus changes arrive as events.
    void inputTakesWindowColoursWhileFocused() {
        zebtools::TDlg01 dialog;
        dialog.setValue("    ");
        QLineEdit other(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QPalette app = QApplication::palette();
        other.setFocus();
        QTRY_VERIFY(other.hasFocus());
        QCOMPARE(dialog.edit()->palette().color(QPalette::Base), app.color(QPalette::Button));
        QVERIFY(dialog.edit()->font().bold());
        dialog.edit()->setFocus();
        QTRY_VERIFY(dialog.edit()->hasFocus());
        QCOMPARE(dialog.edit()->palette().color(QPalette::Base), app.color(QPalette::Base));
        other.setFocus();
        QTRY_VERIFY(other.hasFocus());
        QCOMPARE(dialog.edit()->palette().color(QPalette::Base), app.color(QPalette::Button));
    }

    // --- about box ---

    void aboutBoxTexts() {
        // The application version fills the Version label in the box for the program's own file.
        QCoreApplication::setApplicationVersion("2.7.1");
        const QString other = dir_.filePath("other.bin");
        writeBytes(other, "x");
        {
            QFile f(other);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The modification time set here must appear after "vom:" as day, month and two-digit
            // year.
            QVERIFY(f.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(12, 0)),
                                  QFileDevice::FileModificationTime));
        }

        // The info text's "\r" separators become "\n", and its lines follow the comments after one
        // blank line. The comments never begin with a newline.
        zebtools::TAboutBox own("Tabulon", QCoreApplication::applicationFilePath(),
                                "Volltext 1.0\rxBase 3.1");
        QCOMPARE(own.windowTitle(), QString("Tabulon"));
        QCOMPARE(own.findChild<QLabel*>("ProductName")->text(), QString("Datenbanksystem"));
        QCOMPARE(own.findChild<QLabel*>("Version")->text(), QString("Version: 2.7.1"));
        const QString comments = own.findChild<QLabel*>("Comments")->text();
        QVERIFY(comments.endsWith("\n\nVolltext 1.0\nxBase 3.1"));
        QVERIFY(!comments.startsWith("\n"));

        // A file without version information shows the placeholder. A missing file gives an empty
        // date and the same placeholder.
        zebtools::TAboutBox foreign("T", other, "");
        QCOMPARE(foreign.findChild<QLabel*>("Version")->text(),
                 QString("Version: < No Version Info >"));
        QCOMPARE(foreign.findChild<QLabel*>("FileDate")->text(), QString("vom: 05.03.24"));
        QCOMPARE(zebtools::fileDateText(dir_.filePath("fehlt")), QString());
        QCOMPARE(zebtools::fileVersionText(dir_.filePath("fehlt")), QString("< No Version Info >"));
    }

    void aboutLinkOpensAddress() {
        opened_.clear();
        // Routes https URLs to recordUrl, so the click on the link is recorded instead of being
        // handed to the desktop. The handler is removed right after the click.
        QDesktopServices::setUrlHandler("https", this, "recordUrl");
        zebtools::TAboutBox box("T", {}, "");
        auto* link = box.findChild<QLabel*>("Link");
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(link->font().underline());
        box.show();
        QTest::mouseClick(link, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(opened_, QList<QUrl>{QUrl(zebtools::aboutLinkAddress())});

        bool closedByOk = false;
        // ZebAbout opens the box modally, and OK must close it, as checked right after the click.
        withModal(
            [&](QDialog* d) {
                d->findChild<QPushButton*>("BtOk")->click();
                closedByOk = !d->isVisible();
            },
            [&] { ZebAbout(5, 6, "Tabulon", "", "info", nullptr); });
        QVERIFY(closedByOk);
    }
};

// Runs every private slot of TestTips in order inside a QApplication, which the dialogs and focus
// checks need.
QTEST_MAIN(TestTips)
#include "tst_tips.moc"
