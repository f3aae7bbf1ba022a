// Reading the per-table settings file, field options, copy flags and the program's
// own keys next to the tools library's writer.
#include <gtest/gtest.h>

#include "app/data/CopyAll.h"
#include "app/data/IniFile.h"
#include "app/data/Settings.h"
#include "app/main/RecentFiles.h"
#include "db/Dataset.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

TEST(Settings, MissingFileGivesEveryDefault) {
    QTemporaryDir dir;
    // The values set beforehand show that a missing file overwrites every setting with its default
    // instead of leaving it alone. For example, EditPermission goes from 0 to 1, Exclusive from 5
    // to 0 and ColourFg from "x" to "clBlack".
    TWert w;
    w.EditPermission = 0;
    w.Exclusive = 5;
    w.ColourFg = "x";
    const WindowPlacement p = ReadSettings(dir.filePath("KEINE.INI"), w);
    EXPECT_EQ(p.top, 0);
    EXPECT_EQ(p.left, 0);
    EXPECT_EQ(p.height, 475);
    EXPECT_EQ(p.width, 680);
    EXPECT_EQ(w.EditPermission, 1);
    EXPECT_EQ(w.Exclusive, 0);
    EXPECT_EQ(w.AutoSave, 1);
    EXPECT_EQ(w.AutoSaveMinutes, 4);
    EXPECT_EQ(w.UpdateMode, 0);
    EXPECT_EQ(w.ColourFg, "clBlack");
    EXPECT_EQ(w.ColourHg, "clBtnFace");
    EXPECT_EQ(w.ColourFo, "clTeal");
    EXPECT_EQ(w.ColourFf, "clWindow");
    EXPECT_EQ(w.PictureField, "-");
    EXPECT_EQ(w.PictureProgram, "FOTOVU.EXE");
    EXPECT_EQ(w.PictureExtension, ".JPG");
    EXPECT_EQ(w.LogEnabled, 1);
    EXPECT_EQ(w.ControlField, -1);
    EXPECT_EQ(w.SlaveIndexOrder, 0);
}

TEST(Settings, ValuesAsTheFileHoldsThem) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("K.INI");
    const struct {
        QByteArray update;
        int mode;
    } updates[] = {{"2  ;0=kein 1=Empfang 2=Senden 3=gemeinsam", 2}, {"12", 1}, {"", 0}, {"x", 0}};
    for (const auto& u : updates) {
        // The section name is written in lower case and is still read, so Höhe=300 reaches the
        // placement. The Ändern key after the empty line is read as well.
        writeFile(ini, "; NoTitle\r\n[einstellung]\r\nH\xF6he=300\r\nUpdate=" + u.update +
                           "\r\nEndung=.JPEG-LANG-X\r\nFarbenFg=clAbcdefghijklmnopqrstuvwxyz\r\n"
                           "\r\n\xC4ndern=0\r\n[Slave1]\r\nSteuerfeld=2\r\nIndexOrder=1\r\n");
        TWert w;
        const WindowPlacement p = ReadSettings(ini, w);
        EXPECT_EQ(w.UpdateMode, u.mode) << u.update.constData();
        EXPECT_EQ(p.height, 300);
        // Values are cut to length. ".JPEG-LANG-X" (12 characters) becomes ".JPEG-LANG" (10), and
        // the 28-character colour name keeps 22 characters.
        EXPECT_EQ(w.PictureExtension, ".JPEG-LANG");
        EXPECT_EQ(w.ColourFg.size(), 22);
        EXPECT_EQ(w.EditPermission, 0); // the platform reader reads past empty lines
        EXPECT_EQ(w.ControlField, 2);
        EXPECT_EQ(w.SlaveIndexOrder, 1);
    }
}

TEST(Settings, NegativeControlFieldMeansNone) {
    // A hand-edited file with -2 once reached Table1.field(-2) in the linked-table update.
    QTemporaryDir dir;
    const QString ini = dir.filePath("K.INI");
    // Any negative control field, down to the smallest int, is stored as -1, the value for "none".
    for (const QByteArray value : {"-2", "-2147483648", "-1"}) {
        writeFile(ini, "[Slave1]\r\nSteuerfeld=" + value + "\r\n");
        TWert w;
        ReadSettings(ini, w);
        EXPECT_EQ(w.ControlField, -1) << value.constData();
    }
}

TEST(Settings, RunAfterOpenFromTheFileOnlyWithoutACommandLine) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("K.INI");
    writeFile(ini, "[Einstellung]\r\nRunAfterOpen=LAST\r\n");
    TWert w;
    ReadSettings(ini, w);
    EXPECT_EQ(w.RunAfterOpen, "LAST");
    w.RunAfterOpen = "RECNO25";
    // A RunAfterOpen already set, as the command line does, is not replaced by the file's value.
    ReadSettings(ini, w);
    EXPECT_EQ(w.RunAfterOpen, "RECNO25");
}

TEST(Settings, FieldOptionLines) {
    QTemporaryDir dir;
    const QString t = makeTable(dir.filePath("F.DBF"), 1,
                                {{"NAME", 'C', 10, 0}, {"BETRAG", 'N', 8, 2}, {"AKTIV", 'L', 1, 0},
                                 {"ORT", 'C', 10, 0}, {"PLZ", 'C', 5, 0}});
    // Each line holds label|format|read-only|required. The second part is used as the display
    // format for the number field, as the display values for the logical field and as the edit
    // mask for the text field. An empty label keeps the field name, and a line with no separator
    // at all changes nothing.
    writeFile(SettingsPathFor(t), "[Fields]\r\n"
                                  "NAME=Kundenname|\r\n"
                                  "BETRAG=|#,##0.00|1|0\r\n"
                                  "AKTIV=Aktiv|Ja;Nein|0|1\r\n"
                                  "ORT=ohne Trenner\r\n"
                                  "PLZ=|00000;0;_|\r\n");
    db::Dataset ds;
    ds.setTableName(t);
    ds.open();
    ds.fieldByName("NAME").setReadOnly(true); // a label with one separator leaves this alone
    LoadFieldOptions(ds, t);
    EXPECT_EQ(ds.fieldByName("NAME").displayLabel(), "Kundenname");
    EXPECT_TRUE(ds.fieldByName("NAME").readOnly());
    EXPECT_EQ(ds.fieldByName("BETRAG").displayLabel(), "BETRAG");
    EXPECT_EQ(ds.fieldByName("BETRAG").displayFormat(), "#,##0.00");
    EXPECT_TRUE(ds.fieldByName("BETRAG").readOnly());
    EXPECT_FALSE(ds.fieldByName("BETRAG").required());
    EXPECT_EQ(ds.fieldByName("AKTIV").displayValues(), "Ja;Nein");
    EXPECT_TRUE(ds.fieldByName("AKTIV").required());
    EXPECT_EQ(ds.fieldByName("ORT").displayLabel(), "ORT");
    EXPECT_EQ(ds.fieldByName("PLZ").editMask(), "00000;0;_");

    // Written back in the same form, read again unchanged.
    SaveFieldOptions(ds, t);
    const QByteArray ini = readFile(SettingsPathFor(t));
    EXPECT_TRUE(ini.contains("BETRAG=|#,##0.00|1|0\r\n")) << ini.constData();
    EXPECT_TRUE(ini.contains("NAME=Kundenname||1|0\r\n"));
    EXPECT_TRUE(ini.contains("ORT=||0|0\r\n"));
}

TEST(Settings, CopyFlagsTreatBlobsAsZero) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("C.INI");
    writeFile(ini, "[Copy]\r\nNAME=1\r\n-Blobfeld-=1\r\n");
    // NAME is 1 as in the file. "-Blobfeld-" gives 0 even though the file says 1, and ORT, which
    // is not in the file, gives 0.
    EXPECT_EQ(LoadCopyFlags(ini, "NAME,-Blobfeld-,ORT"), "1,0,0");
}

TEST(Settings, ProgramKeysStayAwayWhileLocked) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("L.INI");
    // The same write is done without and with the settings lock. The first line, the colours and
    // the window placement are written either way, and SettingsDirty is cleared either way. Only
    // the program's own keys, AutoSaveTime and Ändern, are left out while the lock is set.
    for (int lock : {0, 1}) {
        QFile::remove(ini);
        TWert w;
        w.SettingsLock = lock;
        w.ColourFg = "clRed";
        w.SettingsDirty = 1;
        WriteSettings(ini, w, WindowPlacement{10, 20, 300, 400}, false, {}, {});
        const QByteArray bytes = readFile(ini);
        EXPECT_TRUE(bytes.startsWith("; NoTitle\r\n")) << bytes.constData();
        EXPECT_TRUE(bytes.contains("FarbenFg=clRed\r\n"));
        EXPECT_TRUE(bytes.contains("H\xF6he=300\r\n"));
        EXPECT_EQ(bytes.contains("AutoSaveTime=4"), lock == 0);
        EXPECT_EQ(bytes.contains("\xC4ndern="), lock == 0);
        EXPECT_EQ(w.SettingsDirty, 0);
    }
}

TEST(CopyAll, RoundTripOfARecord) {
    QTemporaryDir dir;
    const QString t = makeTable(dir.filePath("C.DBF"), 2,
                                {{"NAME", 'C', 10, 0}, {"BETRAG", 'N', 8, 2}, {"AKTIV", 'L', 1, 0},
                                 {"NOTIZ", 'M', 10, 0}});
    db::Dataset ds;
    ds.setTableName(t);
    ds.open();
    ds.edit();
    ds.fieldByName("BETRAG").setAsFloat(12.5);
    ds.fieldByName("AKTIV").setAsBoolean(true);
    ds.fieldByName("NOTIZ").setAsString("a\r\nb");
    ds.post();
    const QString text = BuildCopyAllText(ds);
    // Each line is the field name padded to 11 columns followed by the value. The number uses a
    // decimal comma, so 12.5 reads "12,5", the logical value reads "Ja", and the memo's line break
    // becomes a space.
    EXPECT_EQ(text, QString("NAME       Name1\r\nBETRAG     12,5\r\nAKTIV      Ja\r\nNOTIZ      a b\r\n"));
    // The flags follow the field order, so "0,1,0,0" keeps only BETRAG.
    EXPECT_EQ(BuildCopyAllText(ds, "0,1,0,0"), QString("BETRAG     12,5\r\n"));
    ds.next();
    // Pasting into record 2 ignores the unknown field. The memo comes back as "a b", not with its
    // original line break.
    PasteCopyAllText(ds, text + "UNBEKANNT  x\r\n");
    ds.post();
    EXPECT_EQ(ds.fieldByName("NAME").asString(), "Name1");
    EXPECT_DOUBLE_EQ(ds.fieldByName("BETRAG").asFloat(), 12.5);
    EXPECT_TRUE(ds.fieldByName("AKTIV").asBoolean());
    EXPECT_EQ(ds.fieldByName("NOTIZ").asString(), "a b");
}

TEST(RecentFiles, SixNewestFirst) {
    RecentFiles r;
    r.Load();
    const QStringList old = r.Paths();
    // The list is kept in storage, so the entries found there are removed first to start empty.
    for (const QString& p : old) r.Remove(p);
    for (int i = 1; i <= 8; ++i) r.Add(QString("/t/%1.DBF").arg(i));
    // Only the six newest of the eight entries are kept. Adding 5 again moves it to the front
    // instead of adding a duplicate.
    r.Add("/t/5.DBF");
    EXPECT_EQ(r.Paths(), QStringList({"/t/5.DBF", "/t/8.DBF", "/t/7.DBF", "/t/6.DBF", "/t/4.DBF", "/t/3.DBF"}));
    r.Remove("/t/8.DBF");
    // A fresh instance loads the list without 8, so Remove has already written the change to
    // storage.
    RecentFiles again;
    again.Load();
    EXPECT_EQ(again.Paths(), QStringList({"/t/5.DBF", "/t/7.DBF", "/t/6.DBF", "/t/4.DBF", "/t/3.DBF"}));
}
