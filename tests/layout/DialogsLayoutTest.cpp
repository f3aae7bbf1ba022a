// The program's small dialogs on the sample table: go to record, index seek,
// sort order, merge and the warning window, each at the default font, at 1.5
// times the font and (second run) at 150 % scaling: every text of ours fits its
// widget, lies inside its frame and clear of the others.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "app/append/ZusFueg.h"
#include "app/forms/WarnTotal.h"
#include "app/index/SortDialog.h"
#include "app/search/SeekWindows.h"
#include "tests/forms/ProgramFixture.h"
#include "tests/layout/FrameCheck.h"
#include "tests/layout/LayoutCheck.h"

using namespace tabulon;
using namespace tabulon::app;
using tabulon::app::test::Program;
using namespace tabulon::test;

namespace {

void expectWhole(QWidget* window, const char* name, double factor) {
    QStringList clipped =
        ShowAndCheck(window, QStringLiteral("dialog-") + QLatin1String(name), factor);
    clipped << ClippedFrames(window); // once shown and laid out
    EXPECT_TRUE(clipped.isEmpty())
        << name << ": " << clipped.join(QStringLiteral("\n")).toStdString();
}

} // namespace

TEST(DialogLayout, SmallDialogsShowTheirTextsWhole) {
    ForEachFontSize([](double factor) {
        SCOPED_TRACE(factor);
        Program p;
        if (!p.open()) GTEST_SKIP() << "no sample table";
        TData& data = p.data();

        {
            TFormGoRec go(data, p.main.get());
            go.Open();
            expectWhole(&go, "gorec", factor);
            // The designed size is the smallest.
            EXPECT_GE(go.width(), 250);
            EXPECT_GE(go.height(), 128);
        }
        {
            TFormMultiSeek seek(data, p.main.get());
            seek.Open();
            expectWhole(&seek, "indexseek", factor);
            EXPECT_GE(seek.width(), 300);
            EXPECT_GE(seek.height(), 138);
        }
        {
            TIndexDlg sort(data, p.main.get());
            expectWhole(&sort, "sortorder", factor);
            EXPECT_GE(sort.width(), 270);
            EXPECT_GE(sort.height(), 122);
        }
        {
            TFrmZusFueg merge(data, p.main.get());
            merge.Prepare();
            expectWhole(&merge, "merge", factor);
        }
        {
            TWarnTotal warn(
                QStringLiteral("Sollen bei 100000 Datensätze Löschmarkierungen entfernt werden?"),
                p.main.get());
            expectWhole(&warn, "warning", factor);
        }
    });
}
