// The builders of the tools library (condition builder, key expression dialog,
// line picker) at the default font, at 1.5 times the font and (second run) at
// 150 % scaling: every text of ours fits, nothing overlaps or is cut by an edge.
// Screenshots go to the build folder's screens/ for review.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QtTest>

#include "tests/layout/FrameCheck.h"
#include "tests/layout/LayoutCheck.h"
#include "tools/builders/ZebExtQuery.h"
#include "tools/builders/ZebIndexDlg.h"

using namespace tabulon::test;

class TestLayoutDialogs : public QObject {
    Q_OBJECT

    static void check(QWidget* window, const QString& name, double factor) {
        QStringList clipped = ShowAndCheck(window, QStringLiteral("tools-") + name, factor);
        clipped << ClippedFrames(window); // once shown and laid out
        QVERIFY2(clipped.isEmpty(),
                 qPrintable(name + QLatin1String(": ") + clipped.join(QLatin1String("; "))));
    }

private slots:
    void conditionBuilder() {
        ForEachFontSize([](double factor) {
            zebtools::TFrmQuery query;
            query.setFields({QStringLiteral("KUNDENNR"), QStringLiteral("NAME"),
                             QStringLiteral("GEBDAT"), QStringLiteral("AKTIV"),
                             QStringLiteral("NOTIZ")},
                            QStringLiteral("NCDLM"));
            // A condition with the widest row (position and length), a group with
            // a condition inside it, and the condition text below.
            query.selectRow(query.rows().front());
            query.MenBedingungAnfuegenClick();
            zebtools::TZebFrPanel* row = query.rows().back();
            row->chooseField(QStringLiteral("NAME"));
            row->chooseComparison(QStringLiteral("enthält ab Position"));
            row->valueEdit()->setText(QStringLiteral("Müller"));
            query.selectRow(query.rows().front());
            query.MenNeueGruppeClick();
            query.selectRow(query.rows().back());
            query.MenBedingungAnfuegenClick();
            query.rows().back()->chooseField(QStringLiteral("KUNDENNR"));
            query.rows().back()->chooseComparison(QStringLiteral("ist größer gleich"));
            query.BtErstellenClick();
            check(&query, QStringLiteral("condition"), factor);
            // Every row's texts lie inside the row and the rows one under the other.
            const auto& rows = query.rows();
            for (size_t i = 0; i + 1 < rows.size(); ++i)
                QVERIFY(rows[i]->geometry().bottom() < rows[i + 1]->geometry().top());
        });
    }

    void sortDialog() {
        ForEachFontSize([](double factor) {
            zebtools::TSortDlg sort;
            sort.start(
                {QStringLiteral("KUNDENNR"), QStringLiteral("NAME"), QStringLiteral("GEBDAT")},
                {QStringLiteral("N"), QStringLiteral("C"), QStringLiteral("D")},
                QStringLiteral("STR(KUNDENNR,6,0) + UPPER(NAME) + DTOS(GEBDAT)"));
            sort.lbSortClick(0); // the parameters "Länge:" and "Dezimal:" show
            QVERIFY(sort.paramPanel->isVisibleTo(&sort));
            check(&sort, QStringLiteral("sort"), factor);
            sort.lbSortClick(1);
            sort.lbFields->setCurrentRow(1);
            check(&sort, QStringLiteral("sort-functions"), factor);
        });
    }

    void linePicker() {
        ForEachFontSize([](double factor) {
            zebtools::TFormSelect picker;
            picker.setWindowTitle(QStringLiteral("Abfrage auswählen"));
            picker.ListBox1->addItems({QStringLiteral("NAME = \"Müller\" .AND. ORT = \"Köln\""),
                                       QStringLiteral("KREDIT >= 5000")});
            check(&picker, QStringLiteral("linepicker"), factor);
        });
    }
};

QTEST_MAIN(TestLayoutDialogs)
#include "tst_layout_dialogs.moc"
