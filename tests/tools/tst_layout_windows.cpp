// The settings dialog and the picture setup at the default font, at 1.5 times
// the font and (second run) at 150 % scaling: every text of ours fits, nothing
// overlaps. Screenshots go to the build folder's screens/ for review.
#include <QtTest>

#include "tests/layout/FrameCheck.h"
#include "tests/layout/LayoutCheck.h"
#include "tools/dialogs/Setup.h"
#include "tools/dialogs/SetupPict.h"

using namespace tabulon::test;

class TestLayoutWindows : public QObject {
    Q_OBJECT

    static void check(QWidget* window, const QString& name, double factor) {
        QStringList clipped = ShowAndCheck(window, QStringLiteral("tools-") + name, factor);
        clipped << ClippedFrames(window);
        QVERIFY2(clipped.isEmpty(),
                 qPrintable(name + QLatin1String(": ") + clipped.join(QLatin1String("; "))));
    }

private slots:
    void settings() {
        ForEachFontSize([](double factor) {
            zebtools::TSetupDlg dialog;
            zebtools::SetupValues values;
            values.fields = QStringLiteral("KUNDENNR,NAME,VORNAME,GEBDAT,KREDITLIMI,-Blobfeld-");
            values.mask = QStringLiteral("1,0,1,0,0,0");
            dialog.start(QStringLiteral("/usr/bin/Tabulon"), values);
            const char* pages[] = {"settings-basic", "settings-colours", "settings-copy"};
            for (int i = 0; i < dialog.Tabs->count(); ++i) {
                dialog.Tabs->setCurrentIndex(i);
                check(&dialog, QLatin1String(pages[i]), factor);
                if (QTest::currentTestFailed()) return;
            }
        });
    }

    void pictureSetup() {
        ForEachFontSize([](double factor) {
            zebtools::TFRoot dialog;
            dialog.start(QStringLiteral("/home/anna/Bilder/Kunden"), QStringLiteral("/usr/bin/eog"),
                         QStringLiteral(".JPG"));
            check(&dialog, QStringLiteral("picture-setup"), factor);
        });
    }
};

QTEST_MAIN(TestLayoutWindows)
#include "tst_layout_windows.moc"
