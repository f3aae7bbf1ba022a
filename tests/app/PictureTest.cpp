// Picture documents: the stored name, the picture path, the viewer rule, and
// the two tool buttons of a table with the picture system switched on.
#include <gtest/gtest.h>

#include <QToolBar>
#include <QWidgetAction>

#include "app/main/MainForm.h"
#include "app/main/PictureCommands.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

// The stored name is the chosen path relative to the pictures folder, in upper case. An extension
// equal to the default, compared without regard to case, is dropped, while any other extension is
// kept. A folder named "jpgs" is not taken for an extension. "/scansplus" begins with "/scans" but
// is not inside that folder, so like "/andere" it gives an empty name.
TEST(PictureRules, StoredNameIsRelativeUpperCaseAndLosesTheDefaultExtension) {
    const struct {
        const char* chosen;
        const char* stored;
    } cases[] = {{"/scans/2001/urlaub.jpg", "2001/URLAUB"},
                 {"/scans/scan.tif", "SCAN.TIF"},
                 {"/scans/a.JPG", "A"},
                 {"/scans/2001/jpgs/bild.png", "2001/JPGS/BILD.PNG"},
                 {"/andere/urlaub.jpg", ""}, // outside the pictures folder: refused
                 {"/scansplus/x.jpg", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(StoredPictureName(QString::fromLatin1(c.chosen), "/scans", ".JPG"),
                  QString::fromLatin1(c.stored))
            << c.chosen;
    // A trailing slash on the folder gives the same result: "/scans/b.jpg" becomes "B".
    EXPECT_EQ(StoredPictureName("/scans/b.jpg", "/scans/", ".JPG"), QString("B"));
}

TEST(PictureRules, ViewerProgramFollowsTheSetting) {
    QTemporaryDir dir;
    const QString viewer = dir.filePath("bildbetrachter");
    writeFile(viewer, "#!/bin/sh\n");
    const struct {
        QString setting, program;
    } cases[] = {{"/progs", "/progs/FOTOVU.EXE"},
                 {"/progs/VIEW.EXE", "/progs/VIEW.EXE"},
                 {"VIEW.EXE", "/opt/tabulon/FOTOVU.EXE"},
                 {"FOTOVU.EXE", "/opt/tabulon/FOTOVU.EXE"},
                 {viewer, viewer}}; // a program of this system without a dot
    for (const auto& c : cases)
        EXPECT_EQ(ViewerProgram(c.setting, "/opt/tabulon"), c.program) << c.setting.toStdString();
}

TEST(PictureRules, PicturePathFindsTheFileWhateverTheCaseOfItsName) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("2001");
    writeFile(dir.filePath("2001/urlaub.jpg"), "x");
    // The spaces around the stored name are trimmed and the default extension is appended. The
    // file is then found on disk even though its name is lower case.
    EXPECT_EQ(PicturePath(dir.path(), " 2001/URLAUB ", ".JPG"), dir.filePath("2001/urlaub.jpg"));
    // A name with its own extension is joined to the folder as it is. An empty name still gets the
    // extension, giving "<folder>/.JPG".
    EXPECT_EQ(PicturePath(dir.path(), "SCAN.TIF", ".JPG"), dir.path() + "/SCAN.TIF");
    EXPECT_EQ(PicturePath(dir.path(), "", ".JPG"), dir.path() + "/.JPG");
}

namespace {
struct PictureWindow : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TMainForm> form;
    QStringList started;
    void SetUp() override {
        resetWert();
        form = std::make_unique<TMainForm>();
        form->CreateData();
        // The starter is replaced so that "show picture" records the program and the picture
        // instead of launching anything.
        SetPictureStarter([this](const QString& program, const QString& picture) {
            started << program << picture;
        });
    }
    void TearDown() override {
        // Both hooks are cleared because the lambdas capture this fixture or the test's locals,
        // and they would outlive them otherwise.
        SetPictureStarter({});
        SetPictureChooser({});
        Answers quiet;
        form->Data()->CloseTable(false);
        form.reset();
    }
    QString table(const QByteArray& ini) {
        // Each picture test uses a two-record table with a SCAN text field, and its settings file
        // is written beside it.
        const QString t =
            makeTable(dir.filePath("FOTOS.DBF"), 2, {{"NAME", 'C', 10, 0}, {"SCAN", 'C', 40, 0}});
        writeFile(dir.filePath("FOTOS.INI"), ini);
        return t;
    }
};
} // namespace

TEST_F(PictureWindow, ButtonsFollowTheSeparatorAndStoreAndShowThePicture) {
    QDir(dir.path()).mkpath("bilder/2001");
    writeFile(dir.filePath("bilder/2001/urlaub.jpg"), "x");
    // The settings switch the picture system on, name SCAN as the picture field, and set the
    // pictures folder and the .JPG extension.
    form->Data()->OpenTable(table("[Einstellung]\r\nBildsystem=1\r\nBildfeldname=SCAN\r\nBilder=" +
                                  dir.filePath("bilder").toUtf8() + "\r\nEndung=.JPG\r\n"));
    ASSERT_TRUE(form->Data()->Table1.active());
    EXPECT_TRUE(form->Item("MenOptFoto")->isVisible());
    QAction* show = form->Item("BtBildAnzeigen");
    QAction* insert = form->Item("BtBildEinfuegen");
    ASSERT_TRUE(show && insert);
    EXPECT_EQ(show->toolTip(), QString("Bild anzeigen"));
    EXPECT_EQ(insert->toolTip(), QString("Bild einfügen"));
    EXPECT_TRUE(show->isEnabled() && insert->isEnabled());
    // Last on the tool bar, after the separator ToolButton3, show before insert.
    auto* bar = form->findChild<QToolBar*>("ToolBar1");
    // The two picture actions follow the separator ToolButton3 directly, show before insert, and
    // end the tool bar.
    const QList<QAction*> actions = bar->actions();
    const qsizetype sep = actions.indexOf(form->Item("ToolButton3"));
    ASSERT_GE(sep, 0);
    EXPECT_EQ(actions.indexOf(show), sep + 1);
    EXPECT_EQ(actions.indexOf(insert), sep + 2);
    EXPECT_EQ(actions.size(), sep + 3);

    form->Data()->Table1.goTo(2);
    // The chooser is called with the pictures folder and the extension from the settings, and it
    // picks the lower-case file in the 2001 folder.
    SetPictureChooser([&](QWidget*, const QString& folder, const QString& ext) {
        EXPECT_EQ(folder, dir.filePath("bilder"));
        EXPECT_EQ(ext, QString(".JPG"));
        return dir.filePath("bilder/2001/urlaub.jpg");
    });
    insert->trigger();
    // Insert stores the relative, upper-case name without .JPG and posts it, so the table is no
    // longer editing.
    EXPECT_EQ(form->Data()->Table1.fieldByName("SCAN").asString(), QString("2001/URLAUB"));
    EXPECT_FALSE(form->Data()->Table1.editing());
    // Show starts the default viewer, FOTOVU.EXE, with the full path of the file that was actually
    // found on disk.
    show->trigger();
    ASSERT_EQ(started.size(), 2);
    EXPECT_TRUE(started[0].endsWith("/FOTOVU.EXE"));
    EXPECT_EQ(started[1], dir.filePath("bilder/2001/urlaub.jpg"));
}

TEST_F(PictureWindow, WithoutThePictureSystemNeitherButtonNorMenuItem) {
    // With Bildsystem=0, no picture actions are created at all, and both the menu item and the
    // separator are hidden.
    form->Data()->OpenTable(table("[Einstellung]\r\nBildsystem=0\r\nBildfeldname=SCAN\r\n"));
    ASSERT_TRUE(form->Data()->Table1.active());
    EXPECT_EQ(form->Item("BtBildAnzeigen"), nullptr);
    EXPECT_EQ(form->Item("BtBildEinfuegen"), nullptr);
    EXPECT_FALSE(form->Item("MenOptFoto")->isVisible());
    EXPECT_FALSE(form->Item("ToolButton3")->isVisible());
}
