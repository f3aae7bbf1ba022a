// The library binding: version check, missing libraries and exports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include "app/main/FileType.h"
#include "app/main/LibraryBinding.h"
#include <QDir>
#include <QStandardPaths>
#include "tests/app/AppTestSupport.h"

using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {
// Points library lookup at another folder for the life of the scope. Afterwards it restores
// TABULON_BIN_DIR, so later tests load the real libraries again.
struct FolderScope {
    explicit FolderScope(const QString& folder) { SetLibraryFolder(folder); }
    ~FolderScope() { SetLibraryFolder(QStringLiteral(TABULON_BIN_DIR)); }
};
} // namespace

TEST(Binding, OldToolsLibraryRefusesVersionedDialogsOnly) {
    FolderScope scope(QStringLiteral(FAKE_ZEBTOOLS_DIR));
    // The version packs major << 16 | minor, so this expects 1.2.
    EXPECT_EQ(LibraryVersion("Zebtools"), (1 << 16) | 2);
    Answers answers;
    zeb::SetupValues values;
    // Setup needs 1.3, so it fails with a single message. FakeSetupCalls staying 0 shows that the
    // export was never entered.
    EXPECT_FALSE(zeb::Setup(values));
    EXPECT_EQ(answers.asked, QStringList({"Es wird die Programmbibliothek: libZebtools.so\r"
                                          "ab Version: 1.3 benötigt"}));
    TLibrary lib("Zebtools");
    ASSERT_TRUE(lib.loaded());
    EXPECT_EQ(lib.resolve<int32_t()>("FakeSetupCalls")(), 0); // never called
    zeb::Tips(true); // no version requirement
    EXPECT_EQ(lib.resolve<int32_t()>("FakeTipsCalls")(), 2);
    // Both requirements are met by 1.2 (1.2 ≥ 1.2 and 1.2 ≥ 0.9), so neither adds a message and
    // the count stays 1.
    EXPECT_TRUE(CheckLibraryVersion("Zebtools", 1, 2));
    EXPECT_TRUE(CheckLibraryVersion("Zebtools", 0, 9));
    EXPECT_EQ(answers.asked.size(), 1);
}

TEST(Binding, MissingLibraryOrExportDoesNothing) {
    QTemporaryDir empty;
    {
        FolderScope scope(empty.path());
        Answers answers;
        TLibrary lib("Zebgibtsnicht");
        // With the library missing, loading, resolving and calling through zeb all fail silently:
        // the path is unchanged and no box appears.
        EXPECT_FALSE(lib.loaded());
        EXPECT_EQ(lib.resolve<void()>("ZebTips"), nullptr);
        QString path = "a.dbf";
        EXPECT_FALSE(zeb::ConvertTable(path));
        EXPECT_EQ(path, QString("a.dbf"));
        EXPECT_TRUE(answers.asked.isEmpty());
        // Only the explicit version check reports the missing library, and it shows exactly one
        // box.
        EXPECT_FALSE(CheckLibraryVersion("Zebgibtsnicht", 1, 3)); // reported as version 0.0
        EXPECT_EQ(answers.asked.size(), 1);
    }
    // The real library without the export asked for: nothing to call.
    TLibrary real("Zebtools");
    EXPECT_TRUE(real.loaded());
    EXPECT_EQ(real.resolve<void()>("ZebGibtsNicht"), nullptr);
}

TEST(Binding, ProgressWindowKeepsTheLibraryFromCreateToClose) {
    auto gaugeWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "FormCopy" && w->isVisible()) ++n;
        return n;
    };
    // The gauge window is looked up by its object name "FormCopy" among the visible top-level
    // widgets.
    zeb::GaugeCreate("Erstelle Index:", "", "/a/b.IA", "");
    EXPECT_TRUE(zeb::GaugeOpen());
    EXPECT_EQ(gaugeWindows(), 1);
    // Another call binds and frees the same library while the window is open.
    QTemporaryDir dir;
    writeFile(dir.filePath("A.DBF"), QByteArray(5000, 'x'));
    // FileCopy loads and frees the same library while the gauge is open. The gauge must survive
    // this and still accept GaugeStep and GaugeClose.
    zeb::FileCopy(dir.filePath("A.DBF"), dir.filePath("B.DBF"));
    EXPECT_EQ(readFile(dir.filePath("B.DBF")).size(), 5000);
    zeb::GaugeStep("Erstelle Index:", "", "/a/b.IA", "", 33);
    zeb::GaugeClose();
    EXPECT_FALSE(zeb::GaugeOpen());
    EXPECT_EQ(gaugeWindows(), 0);
}

TEST(Binding, BoxesAreCentredByTheirAssumedSize) {
    // The box is centred on the rectangle with integer halves: x = 100 + (680 − 180) / 2 = 350 and
    // y = 50 + (475 − 130) / 2 = 222. A box larger than the area gives negative offsets, for
    // example (300 − 430) / 2 = −65.
    EXPECT_EQ(CentredPosition(QRect(100, 50, 680, 475), 180, 130), QPoint(350, 222));
    EXPECT_EQ(CentredPosition(QRect(0, 0, 300, 100), 430, 130), QPoint(-65, -15));
}

TEST(FileType, WrittenOnceAndTakenOverFromAnotherProgram) {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString list = config + "/mimeapps.list";
    QDir().mkpath(config);
    // The file seeds another program's default for application/x-dbf next to unrelated entries,
    // which must survive the rewrite.
    writeFile(list, "[Added Associations]\nimage/png=viewer.desktop\n"
                    "[Default Applications]\napplication/x-dbf=other.desktop\ntext/plain=edit.desktop\n");
    // The first call writes the association and the desktop entry and returns true. A second
    // identical call finds nothing to change and returns false.
    EXPECT_TRUE(RegisterFileType("/opt/tabulon/bin/tabulon"));
    EXPECT_FALSE(RegisterFileType("/opt/tabulon/bin/tabulon")); // nothing differs now
    const QByteArray after = readFile(list);
    EXPECT_TRUE(after.contains("application/x-dbf=tabulon.desktop\n"));
    EXPECT_TRUE(after.contains("image/png=viewer.desktop\n"));
    EXPECT_TRUE(after.contains("text/plain=edit.desktop\n"));
    EXPECT_FALSE(after.contains("other.desktop"));
    const QByteArray entry = readFile(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                      "/applications/tabulon.desktop");
    EXPECT_TRUE(entry.contains("Exec=\"/opt/tabulon/bin/tabulon\" %f\n"));
    EXPECT_TRUE(entry.contains("MimeType=application/x-dbf;"));
}
