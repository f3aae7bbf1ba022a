// The settings dialog (ZebSetup) and the picture setup (ZebSetupPict) through
// their exports, as the program calls them.
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <functional>

#include "controls/Colors.h"
#include "controls/xEdit.h"
#include "tools/dialogs/Setup.h"
#include "tools/dialogs/SetupPict.h"

namespace {

// Runs act on the next modal dialog, then closes it if act left it open.
bool withModal(const std::function<void(QDialog*)>& act, const std::function<void()>& run) {
    // Polls every 10 ms. run blocks inside the dialog's modal loop, and the timer fires from that
    // nested loop, so act runs while the dialog is open. seen and the stop limit it to the first
    // dialog, and the reject lets run return if act left the dialog open. Returns false when no
    // modal dialog appeared during run.
    bool seen = false;
    QTimer timer;
    timer.setInterval(10);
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

// Zero-filled storage of size bytes holding at most size - 1 bytes of text, so a terminating zero
// always remains. "clBlack" in 22 bytes leaves 15 zeros, and "1,0,0" in 6 bytes fills it exactly.
// text() reads up to the first zero, so the tests expect results written into this storage.
struct Buffer {
    Buffer(const QByteArray& text, int size) : bytes(size, '\0') {
        std::memcpy(bytes.data(), text.constData(), size_t(qMin(text.size(), qsizetype(size - 1))));
        pointer = bytes.data();
    }
    QByteArray bytes;
    char* pointer = nullptr;
    QByteArray text() const { return QByteArray(bytes.constData()); }
};

// One call of ZebSetup with its buffers.
struct SetupCall {
    // These values are passed in and read back after the call. The tests show edit drives
    // CheckBox2, autoSave CheckBox3, exclusive CheckBox4, and update the index of the checked
    // radio button.
    int32_t lock = 0, edit = 1, exclusive = 0, autoSave = 1, update = 0;
    Buffer fg{"clBlack", 22}, hg{"clBtnFace", 22}, fo{"clTeal", 22}, ff{"clWindow", 22};
    // Three comma-separated names give three list entries, and mask holds one flag per entry.
    QByteArray fields = "NAME,ORT,-Blobfeld-";
    Buffer mask{"1,0,0", 6};
    int result = -1;
    QWidget* parent = nullptr;
    // act receives the dialog cast to TSetupDlg, which is null if another dialog class opened. A
    // QVERIFY failure here returns from run only.
    void run(const std::function<void(zebtools::TSetupDlg*)>& act) {
        const bool seen =
            withModal([&](QDialog* d) { act(qobject_cast<zebtools::TSetupDlg*>(d)); },
                      [&] {
                          result =
                              ZebSetup(10, 20, "/opt/tabulon/Tabulon", &lock, &edit, &exclusive,
                                       &autoSave, &update, &fg.pointer, &hg.pointer, &fo.pointer,
                                       &ff.pointer, fields.constData(), &mask.pointer, parent);
                      });
        QVERIFY(seen);
    }
};

} // namespace

// Stands in for the program's window: records the help topics asked for.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // Each help request appends its keyword, so the test checks the exact sequence of requests.
    QStringList topics;
    // Q_INVOKABLE makes the method callable by name through the meta-object system. The help test
    // passes this window as the parent and expects exactly one call.
    Q_INVOKABLE void ShowHelpTopic(const QString& keyword) { topics << keyword; }
};

class TestSetup : public QObject {
    Q_OBJECT
private slots:
    // Confirming values equal to those passed returns 0 and leaves the mask as it was. The checks
    // show the dialog built from its inputs: three tabs when fields are given, the list from the
    // fields with the mask flags, check boxes from edit, autoSave and exclusive, the first radio
    // button from update 0, and the colour from "clTeal".
    void confirmingWithoutChangesReturnsZero() {
        SetupCall c;
        c.run([](zebtools::TSetupDlg* d) {
            QVERIFY(d);
            QCOMPARE(d->windowTitle(), QString("Tabulon - Einstellungen"));
            QCOMPARE(d->Tabs->count(), 3);
            QCOMPARE(d->Tabs->tabText(2), QString("Übernehmen"));
            QCOMPARE(d->RxCheckListBox1->count(), 3);
            QCOMPARE(d->RxCheckListBox1->item(0)->checkState(), Qt::Checked);
            QCOMPARE(d->RxCheckListBox1->item(2)->text(), QString("-Blobfeld-"));
            QVERIFY(d->CheckBox2->isChecked() && d->CheckBox3->isChecked() &&
                    !d->CheckBox4->isChecked());
            QVERIFY(d->RadioButton[0]->isChecked());
            QCOMPARE(d->ColorSelector4->color(), tabulon::controls::Teal());
            d->Button1->click();
        });
        QCOMPARE(c.result, 0);
        QCOMPARE(c.mask.text(), QByteArray("1,0,0"));
    }

    void changesComeBackThroughTheBuffers() {
        SetupCall c;
        c.run([](zebtools::TSetupDlg* d) {
            d->CheckBox4->setChecked(true);
            d->RadioButton[3]->setChecked(true);
            d->RxCheckListBox1->item(1)->setCheckState(Qt::Checked);
            // Red from the palette for the selected background, a free colour for the normal text.
            d->ColorSelector4->click();
            QWidget* popup = d->ColorSelector4->popup();
            QVERIFY(popup);
            QCOMPARE(popup->findChildren<QToolButton*>().size(), 20);
            popup->findChild<QToolButton*>("Color1")->click();
            // A colour without a name comes back as "$00" followed by its blue, green and red
            // bytes. 0x12, 0x34, 0x56 give "$00563412", which ColorFromName turns back into the
            // same colour.
            d->ColorSelector1->setColor(QColor(0x12, 0x34, 0x56));
            QCOMPARE(d->SampleSelected->palette().color(QPalette::Base), QColor(Qt::red));
            d->Button1->click();
        });
        // Any change gives 1. CheckBox4 yields exclusive 1, the fourth radio button yields update
        // 3, and the second list entry sets the mask to "1,1,0". hg was not touched and keeps its
        // text.
        QCOMPARE(c.result, 1);
        QCOMPARE(c.exclusive, 1);
        QCOMPARE(c.update, 3);
        QCOMPARE(c.mask.text(), QByteArray("1,1,0"));
        QCOMPARE(c.fo.text(), QByteArray("clRed"));
        QCOMPARE(c.fg.text(), QByteArray("$00563412"));
        QCOMPARE(c.hg.text(), QByteArray("clBtnFace"));
        QCOMPARE(tabulon::controls::ColorFromName(QString::fromLatin1(c.fg.text())),
                 QColor(0x12, 0x34, 0x56));
    }

    // Cancel returns 0 and writes nothing back, even though CheckBox4 was ticked.
    void cancelLeavesEverythingAsPassed() {
        SetupCall c;
        c.run([](zebtools::TSetupDlg* d) {
            d->CheckBox4->setChecked(true);
            d->Button2->click();
        });
        QCOMPARE(c.result, 0);
        QCOMPARE(c.exclusive, 0);
    }

    // An empty field list drops the third tab. The one-byte mask holds only the terminator and
    // stays empty, while unticking autosave still counts as a change and gives 1.
    void noTableMeansNoCarryOverTab() {
        SetupCall c;
        c.fields = "";
        c.mask = Buffer("", 1);
        c.run([](zebtools::TSetupDlg* d) {
            QCOMPARE(d->Tabs->count(), 2);
            d->CheckBox3->setChecked(false);
            d->Button1->click();
        });
        QCOMPARE(c.result, 1);
        QCOMPARE(c.autoSave, 0);
        QCOMPARE(c.mask.text(), QByteArray());
    }

    // Without edit permission, autosave starts unticked and disabled, and ticking CheckBox2 in the
    // same dialog does not enable it. Confirming returns edit 1 and autoSave 0, although 1 was
    // passed for autoSave.
    void noEditPermissionLocksAutosave() {
        SetupCall c;
        c.edit = 0;
        c.run([](zebtools::TSetupDlg* d) {
            QVERIFY(!d->CheckBox3->isChecked());
            QVERIFY(!d->CheckBox3->isEnabled());
            d->CheckBox2->setChecked(true);
            QVERIFY(!d->CheckBox3->isEnabled());
            d->Button1->click();
        });
        QCOMPARE(c.result, 1);
        QCOMPARE(c.edit, 1);
        QCOMPARE(c.autoSave, 0);
    }

    // A lock disables the edit check box and every radio button but not CheckBox4. Confirming
    // unchanged values returns 0.
    void lockDisablesAccessControls() {
        SetupCall c;
        c.lock = 1;
        c.run([](zebtools::TSetupDlg* d) {
            QVERIFY(!d->CheckBox2->isEnabled());
            for (QRadioButton* r : d->RadioButton)
                QVERIFY(!r->isEnabled());
            QVERIFY(d->CheckBox4->isEnabled());
            d->Button1->click();
        });
        QCOMPARE(c.result, 0);
    }

    // A colour name that cannot be parsed shows the window colour and is written back as
    // "clWindow". Since that text differs from the input, the result is 1.
    void unparsableColourShowsFallbackAndCountsAsChange() {
        SetupCall c;
        c.ff = Buffer("keineFarbe", 22);
        c.run([](zebtools::TSetupDlg* d) {
            QCOMPARE(d->ColorSelector3->color(), tabulon::controls::WindowColor());
            d->Button1->click();
        });
        QCOMPARE(c.result, 1);
        QCOMPARE(c.ff.text(), QByteArray("clWindow"));
    }

    void helpButtonAsksTheProgramForTheSetupTopic() {
        HelpWindow window;
        SetupCall c;
        c.parent = &window;
        c.run([](zebtools::TSetupDlg* d) {
            // The help button leaves the dialog open, and withModal rejects it afterwards.
            d->Button3->click();
            QVERIFY(d->isVisible());
        });
        QCOMPARE(window.topics, QStringList{"Setup"});
    }

    // chooseOther opens a QColorDialog whose first two custom colours are preset. Accepting navy
    // gives the name "clNavy".
    void otherColourOffersTheCustomColours() {
        zebtools::TColorSelector selector;
        selector.setColorText("clBlack", Qt::black, "clBlack");
        withModal(
            [](QDialog* d) {
                auto* colours = qobject_cast<QColorDialog*>(d);
                QVERIFY(colours);
                QCOMPARE(QColorDialog::customColor(0), QColor(0xD4, 0xD0, 0xC8));
                QCOMPARE(QColorDialog::customColor(1), QColor(Qt::white));
                colours->setCurrentColor(QColor(0, 0, 0x80));
                colours->accept();
            },
            [&] { selector.chooseOther(); });
        QCOMPARE(selector.colorText(), QString("clNavy"));
    }

    void pictureSetupReturnsTrimmedUpperExtension() {
        // The buffers hold 255, 255 and 10 bytes. The extension edit takes at most 5 characters, "
        // jpg " comes back trimmed and in upper case, and the untouched program name stays.
        Buffer folder("/fotos", 255), program("FOTOVU.EXE", 255), extension(".JPG", 10);
        int32_t result = -1;
        withModal(
            [](QDialog* d) {
                auto* f = qobject_cast<zebtools::TFRoot*>(d);
                QVERIFY(f);
                QCOMPARE(f->windowTitle(), QString("Setup Bildanzeige"));
                QCOMPARE(f->EdFolder->text(), QString("/fotos"));
                QCOMPARE(f->EdExtension->maxLength(), 5);
                f->EdFolder->setText("/bilder/2001");
                f->EdExtension->setText(" jpg ");
                f->BtOk->click();
            },
            [&] {
                result = ZebSetupPict(0, 0, &folder.pointer, &program.pointer, &extension.pointer,
                                      nullptr);
            });
        QCOMPARE(result, 1);
        QCOMPARE(folder.text(), QByteArray("/bilder/2001"));
        QCOMPARE(program.text(), QByteArray("FOTOVU.EXE"));
        QCOMPARE(extension.text(), QByteArray("JPG"));

        // Without OK, withModal rejects the dialog, so the result is 0 and the extension keeps
        // "JPG".
        withModal(
            [](QDialog* d) { qobject_cast<zebtools::TFRoot*>(d)->EdExtension->setText("tif"); },
            [&] {
                result = ZebSetupPict(0, 0, &folder.pointer, &program.pointer, &extension.pointer,
                                      nullptr);
            });
        QCOMPARE(result, 0);
        QCOMPARE(extension.text(), QByteArray("JPG"));
    }
};

// Runs every private slot of TestSetup in order inside a QApplication, which the dialogs need.
QTEST_MAIN(TestSetup)
#include "tst_setup.moc"
