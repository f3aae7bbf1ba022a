/*
 * Maps the table's settings file onto the shared TWert and back. ReadSettings pulls the keys of
 * section Einstellung and of sections Slave1 and Slave2 through IniFile, each with a default.
 * WriteSettings first lets the tools library write the access, colour and window keys, then writes
 * the program's own keys itself, and only while the settings are not locked. Field options live in
 * section Fields as one pipe-separated line per field name, and copy flags in section Copy keyed
 * by field name. Every path comes from the table path through CompanionPath, so the file sits
 * beside the table.
 */
#include "app/data/Settings.h"

#include <QFileInfo>

#include "app/data/IniFile.h"
#include "app/main/LibraryBinding.h"
#include "db/Dataset.h"

namespace tabulon::app {

using appdata::IniFile;

// Definition of the one TWert instance that every unit shares.
TWert Wert;

namespace {
// Section holding most keys; IniFile matches section and key names without regard to case.
const QString kSettings = QStringLiteral("Einstellung");
}

// Puts a folder in front only when the table path carried one. "ADR.DBF" gives folder "." and no
// "./" prefix, so the result is "ADR.INI"; "./ADR.DBF" gives "./ADR.INI". "C:/d/a.b.dbf" gives
// "C:/d/a.b.INI", since completeBaseName drops only the last suffix.
QString CompanionPath(const QString& tablePath, const QString& extension) {
    const QFileInfo info(tablePath);
    const QString base = info.completeBaseName();
    const QString folder = info.path();
    return (folder == QLatin1String(".") && !tablePath.startsWith(QLatin1String("./"))
                ? QString()
                : folder + QLatin1Char('/')) +
           base + extension;
}

QString SettingsPathFor(const QString& tablePath) {
    return CompanionPath(tablePath, QStringLiteral(".INI"));
}

// Window defaults here match the WindowPlacement member defaults, so a missing file yields a
// default-constructed placement.
WindowPlacement ReadSettings(const QString& iniPath, TWert& w) {
    const IniFile ini(iniPath);
    WindowPlacement p;
    p.top = ini.readInt(kSettings, QStringLiteral("Oben"), 0);
    p.left = ini.readInt(kSettings, QStringLiteral("Links"), 0);
    p.height = ini.readInt(kSettings, QStringLiteral("Höhe"), 475);
    p.width = ini.readInt(kSettings, QStringLiteral("Breite"), 680);

    w.PackPending = ini.readInt(kSettings, QStringLiteral("Packen"), 0);
    w.EditPermission = ini.readInt(kSettings, QStringLiteral("Ändern"), 1);
    w.Exclusive = ini.readInt(kSettings, QStringLiteral("Exklusiv"), 0);
    w.SettingsLock = ini.readInt(kSettings, QStringLiteral("Sperre"), 0);
    w.MasterPath = ini.readString(kSettings, QStringLiteral("Datenbank"));
    // Only the first character counts; the writer puts a comment after it.
    const QString update = ini.readString(kSettings, QStringLiteral("Update"), QStringLiteral("0"));
    // "2 ; senden" gives 2, "x" or an empty value gives 0; only a leading digit is taken.
    w.UpdateMode = !update.isEmpty() && update[0].isDigit() ? update[0].digitValue() : 0;
    w.AutoSave = ini.readInt(kSettings, QStringLiteral("AutoSave"), 1);
    w.AutoSaveMinutes = ini.readInt(kSettings, QStringLiteral("AutoSaveTime"), 4);
    // Colour names are cut to 22 characters and the picture extension to 10.
    w.ColourFg = ini.readString(kSettings, QStringLiteral("FarbenFg"), QStringLiteral("clBlack")).left(22);
    w.ColourHg = ini.readString(kSettings, QStringLiteral("FarbenHg"), QStringLiteral("clBtnFace")).left(22);
    w.ColourFo = ini.readString(kSettings, QStringLiteral("FarbenFo"), QStringLiteral("clTeal")).left(22);
    w.ColourFf = ini.readString(kSettings, QStringLiteral("FarbenFf"), QStringLiteral("clWindow")).left(22);
    // A command already present in w is kept, so the file never replaces it.
    if (w.RunAfterOpen.isEmpty())
        w.RunAfterOpen = ini.readString(kSettings, QStringLiteral("RunAfterOpen"));
    w.PictureSystem = ini.readInt(kSettings, QStringLiteral("Bildsystem"), 0);
    w.PictureField = ini.readString(kSettings, QStringLiteral("Bildfeldname"), QStringLiteral("-"));
    w.PictureProgram = ini.readString(kSettings, QStringLiteral("BildPRG"), QStringLiteral("FOTOVU.EXE"));
    w.PictureExtension = ini.readString(kSettings, QStringLiteral("Endung"), QStringLiteral(".JPG")).left(10);
    w.PictureFolder = ini.readString(kSettings, QStringLiteral("Bilder"));
    w.Institute = ini.readString(kSettings, QStringLiteral("Institut"));
    w.UseOLE = ini.readInt(kSettings, QStringLiteral("UseOLE"), 0);
    w.LogEnabled = ini.readInt(kSettings, QStringLiteral("Protokoll"), 1);
    w.ProgramTitle = ini.readString(kSettings, QStringLiteral("PrgTitel"));
    w.Slave1Path = ini.readString(QStringLiteral("Slave1"), QStringLiteral("Datenbank"));
    w.ControlField = ini.readInt(QStringLiteral("Slave1"), QStringLiteral("Steuerfeld"), -1);
    // Keeps -1 as the single "no field" value, so later code need only test for -1.
    if (w.ControlField < -1) w.ControlField = -1; // any negative number means "no linked field"
    w.SlaveIndexOrder = ini.readInt(QStringLiteral("Slave1"), QStringLiteral("IndexOrder"), 0);
    w.Slave2Path = ini.readString(QStringLiteral("Slave2"), QStringLiteral("Datenbank"));
    return p;
}

// The library writer always runs, even when SettingsLock is set; only the program's own keys are
// skipped then. Picture keys are written only while PictureSystem > 0, so switching it to 0 leaves
// the old picture keys in the file. Failed writes are not reported, and the dirty flag is cleared
// either way.
void WriteSettings(const QString& iniPath, TWert& w, const WindowPlacement& window,
                   bool tableOpen, const QString& copyFields, const QString& copyFlags) {
    zeb::IniWrite(iniPath, w.ListAccessPath, w.MasterPath, w.SettingsLock, w.EditPermission,
                  w.UpdateMode, w.PackPending, w.Exclusive, w.AutoSave, w.ColourFg, w.ColourHg,
                  w.ColourFo, w.ColourFf, window.top, window.left, window.height, window.width);
    if (tableOpen) zeb::IniCopyWrite(iniPath, copyFields, copyFlags);
    if (w.SettingsLock == 0) {
        IniFile ini(iniPath);
        ini.writeInt(kSettings, QStringLiteral("AutoSaveTime"), w.AutoSaveMinutes);
        ini.writeInt(kSettings, QStringLiteral("Bildsystem"), w.PictureSystem);
        ini.writeInt(kSettings, QStringLiteral("Protokoll"), w.LogEnabled);
        ini.writeString(kSettings, QStringLiteral("PrgTitel"), w.ProgramTitle);
        if (w.PictureSystem > 0) {
            ini.writeString(kSettings, QStringLiteral("Bildfeldname"), w.PictureField);
            ini.writeString(kSettings, QStringLiteral("BildPRG"), w.PictureProgram);
            ini.writeString(kSettings, QStringLiteral("Endung"), w.PictureExtension);
            ini.writeString(kSettings, QStringLiteral("Bilder"), w.PictureFolder);
            ini.writeInt(kSettings, QStringLiteral("UseOLE"), w.UseOLE);
        }
    }
    w.SettingsDirty = 0;
}

namespace {
// Decides what the format slot of a Fields line holds: display format for numeric fields, edit
// mask for the others; booleans are handled before this test.
bool formatIsDisplayFormat(const db::Field& f) { return f.isNumeric(); }
} // namespace

// Each field becomes one key named after the field. A label "Name", no format, not read-only,
// required gives "Name||0|1". Without an own label the slot stays empty, so loading keeps the
// field's default label.
void SaveFieldOptions(const db::Dataset& table, const QString& tablePath) {
    IniFile ini(SettingsPathFor(tablePath));
    for (const auto& field : table.fields()) {
        const QString format = field->kind() == db::FieldKind::Boolean ? field->displayValues()
                               : formatIsDisplayFormat(*field)         ? field->displayFormat()
                                                                       : field->editMask();
        const QString line = (field->hasOwnLabel() ? field->displayLabel() : QString()) +
                             QLatin1Char('|') + format + QLatin1Char('|') +
                             QString::number(field->readOnly() ? 1 : 0) + QLatin1Char('|') +
                             QString::number(field->required() ? 1 : 0);
        ini.writeString(QStringLiteral("Fields"), field->fieldName(), line);
    }
}

void LoadFieldOptions(db::Dataset& table, const QString& tablePath) {
    const IniFile ini(SettingsPathFor(tablePath));
    // Read only to skip the per-field lookups when the file is missing or empty.
    const QList<QByteArray> lines = IniFile::readLines(ini.path());
    if (lines.isEmpty()) return;
    for (const auto& field : table.fields()) {
        const QString line = ini.readString(QStringLiteral("Fields"), field->fieldName());
        const QStringList parts = line.split(QLatin1Char('|'));
        // Empty slots keep the field's current label or format. Flags change only when all four
        // parts are present: "Name|#,##0.00|1|0" sets read-only and clears required, while
        // "Name|#,##0.00" leaves both flags alone.
        if (parts.size() < 2) continue; // no separator: nothing changes
        if (!parts[0].isEmpty()) field->setDisplayLabel(parts[0]);
        if (!parts[1].isEmpty()) {
            if (field->kind() == db::FieldKind::Boolean)
                field->setDisplayValues(parts[1]);
            else if (formatIsDisplayFormat(*field))
                field->setDisplayFormat(parts[1]);
            else
                field->setEditMask(parts[1]);
        }
        if (parts.size() >= 4) {
            field->setReadOnly(parts[2] == QLatin1String("1"));
            field->setRequired(parts.mid(3).join(QLatin1Char('|')) == QLatin1String("1"));
        }
    }
}

// Builds one flag per comma-separated name, in list order, without checking the values. Copy
// NAME=1 with list "NAME,-Blobfeld-,ORT" and no ORT key gives "1,0,0". The "-Blobfeld-"
// placeholder never looks at the file. An empty list gives an empty string.
QString LoadCopyFlags(const QString& iniPath, const QString& copyFields) {
    if (copyFields.isEmpty()) return {};
    const IniFile ini(iniPath);
    QStringList flags;
    for (const QString& name : copyFields.split(QLatin1Char(','))) {
        if (name == QLatin1String("-Blobfeld-"))
            flags << QStringLiteral("0");
        else
            flags << ini.readString(QStringLiteral("Copy"), name, QStringLiteral("0"));
    }
    return flags.join(QLatin1Char(','));
}

} // namespace tabulon::app
