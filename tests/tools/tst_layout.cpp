// The tools library's windows at the default font, at 1.5 times the font and
// (second run) at 150 % scaling: every text of ours fits, nothing overlaps.
// Screenshots go to the build folder's screens/ for review.
#include <QApplication>
#include <QTableWidget>
#include <QtTest>

#include "tests/layout/LayoutCheck.h"
#include "tools/dialogs/About.h"
#include "tools/dialogs/InputDialogs.h"
#include "tools/dialogs/Tips.h"
#include "tools/structure/FileLabel.h"
#include "tools/structure/FormCopy.h"
#include "tools/structure/FormMSt.h"

using namespace tabulon::test;

// Each slot runs through ForEachFontSize once per scale factor. check shows the window through
// ShowAndCheck and fails with every clipped text it reports.
class TestLayout : public QObject {
    Q_OBJECT

    static void check(QWidget* window, const QString& name, double factor) {
        const QStringList clipped = ShowAndCheck(window, QStringLiteral("tools-") + name, factor);
        QVERIFY2(clipped.isEmpty(),
                 qPrintable(name + QLatin1String(": ") + clipped.join(QLatin1String("; "))));
    }

private slots:
    void progressWindow() {
        ForEachFontSize([](double factor) {
            zebtools::TFormCopy gauge;
            gauge.setTexts(QStringLiteral("entferne löschmarkierte Datensätze"),
                           QStringLiteral("Datenbank::"), QString(),
                           QStringLiteral("/home/anna/Daten/Kunden/2024/KUNDEN.DBF"));
            // The first text set describes a pack run; the second call below switches to an index
            // run with a very long path.
            gauge.setProgress(42);
            check(&gauge, QStringLiteral("progress-pack"), factor);
            gauge.setTexts(QStringLiteral("Erstelle Index:"), QString(),
                           QStringLiteral("/home/anna/Daten/ein/sehr/langer/Ordnername/mit/vielen/"
                                          "Ebenen/KUNDEN_MIT_EINEM_SEHR_LANGEN_NAMEN_2024.IA"),
                           QString());
            check(&gauge, QStringLiteral("progress-index"), factor);
            // The path is shortened, in the middle when the name alone is too long.
            const QString shown = gauge.FileLabel1->text();
            // Either three dots or a single ellipsis character counts as elision, and the elided
            // text must fit the label's contents width.
            QVERIFY(shown.contains(QStringLiteral("...")) || shown.contains(QChar(0x2026)));
            QVERIFY(gauge.FileLabel1->fontMetrics().horizontalAdvance(shown) <=
                    gauge.FileLabel1->contentsRect().width());
            QVERIFY(gauge.Label1->geometry().right() < gauge.FileLabel1->geometry().left());
        });
    }

    void structureEditor() {
        ForEachFontSize([](double factor) {
            zebtools::TFormMSt editor;
            // Each field is given as a name, a type word, a length and a decimal count. The row
            // with two decimals also tests a wider length cell.
            editor.startCreate({{QStringLiteral("KUNDENNR"), QStringLiteral("Numeric"), 6, 0},
                                {QStringLiteral("NAME"), QStringLiteral("Character"), 30, 0},
                                {QStringLiteral("GEBDAT"), QStringLiteral("Date"), 8, 0},
                                {QStringLiteral("KREDITLIMI"), QStringLiteral("Numeric"), 10, 2},
                                {QStringLiteral("NOTIZ"), QStringLiteral("Memo"), 10, 0}},
                               false);
            check(&editor, QStringLiteral("structure"), factor);
            // Names, type words and lengths show whole in their cells.
            for (int row = 0; row < editor.Grid->rowCount(); ++row)
                for (int column = 0; column < 4; ++column) {
                    const QString text = editor.Grid->item(row, column)->text();
                    // Six pixels are added to each text's width as cell margin before it is
                    // compared with the column width.
                    const int need = editor.Grid->fontMetrics().horizontalAdvance(text) + 6;
                    QVERIFY2(need <= editor.Grid->columnWidth(column),
                             qPrintable(QStringLiteral("%1 needs %2, has %3")
                                            .arg(text)
                                            .arg(need)
                                            .arg(editor.Grid->columnWidth(column))));
                }
        });
    }

    void dialogs() {
        ForEachFontSize([](double factor) {
            zebtools::TDlg01 input;
            input.setWindowTitle(QStringLiteral("Tabulon Programmtitel eingeben"));
            check(&input, QStringLiteral("input"), factor);
            // The third argument carries two lines separated by a bare CR, so the layout check
            // covers multi-line version text.
            zebtools::TAboutBox about(QStringLiteral("Tabulon"), QStringLiteral("/usr/bin/tabulon"),
                                      QStringLiteral("Volltext 1.0\rxBase 1.0"));
            check(&about, QStringLiteral("about"), factor);
            zebtools::TFormTips tips(QStringLiteral("Tabulon"));
            check(&tips, QStringLiteral("tips"), factor);
        });
    }
};

// The windows under test need a full QApplication, which QTEST_MAIN creates.
QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
