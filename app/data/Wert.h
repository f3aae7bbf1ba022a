#pragma once
// TWert: the settings of the open table and the program state shared by all units.
#include <QString>
#include <cstdint>

namespace tabulon::app {

struct TWert {
    QString MasterPath;        // Einstellung/Datenbank
    QString ListAccessPath;    // Allgemein/Liste_Zugriff (passed on, never filled)
    QString FilterExpression;  // filter in force on Table1, empty when none
    uint8_t AppendPermission = 0;
    uint8_t ProgressOpen = 0;
    uint8_t SuppressFormLoad = 0;
    int32_t EditPermission = 1; // Ändern
    int32_t AutoSave = 1;
    int32_t SettingsLock = 0;   // Sperre
    int32_t PackPending = 0;    // Packen
    int32_t Exclusive = 0;      // Exklusiv
    int32_t UpdateMode = 0;     // Update: 0 none, 1 receive, 2 send, 3 shared
    QString ColourFg = QStringLiteral("clBlack");
    QString ColourHg = QStringLiteral("clBtnFace");
    QString ColourFo = QStringLiteral("clTeal");
    QString ColourFf = QStringLiteral("clWindow");
    QString RunAfterOpen;
    QString TablePath;          // also after the table was closed
    QString Slave1Path;
    QString Slave2Path;
    int32_t ControlField = -1;  // Slave1/Steuerfeld
    int32_t SlaveIndexOrder = 0;
    int32_t FormChanged = 0;
    QString FormPath;
    int32_t PictureSystem = 0;
    QString PictureField = QStringLiteral("-");
    QString PictureExtension = QStringLiteral(".JPG");
    QString PictureProgram = QStringLiteral("FOTOVU.EXE");
    QString PictureFolder;
    int32_t UseOLE = 0;
    QString Institute;
    int32_t LogEnabled = 1;
    QString ProgramTitle;
    uint8_t SettingsDirty = 0;
    int32_t AutoSaveMinutes = 4;
};

// The one instance.
extern TWert Wert;

} // namespace tabulon::app
