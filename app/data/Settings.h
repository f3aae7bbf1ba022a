#pragma once
// Reading and writing the per-table settings file (the table's ".INI").
#include <QRect>
#include <QString>

#include "app/data/Wert.h"

namespace tabulon::db {
class Dataset;
}

namespace tabulon::app {

// Window keys of section Einstellung (defaults 0, 0, 680 x 475).
struct WindowPlacement {
    int top = 0, left = 0, height = 475, width = 680;
};

// The settings file beside a table: same path, extension ".INI".
QString SettingsPathFor(const QString& tablePath);
// A companion file: same path with another extension (".FRM", ".IA", ...).
QString CompanionPath(const QString& tablePath, const QString& extension);

// Fills w from the file; every key missing there takes its default. The
// run-after-open command is read only when w has none yet.
WindowPlacement ReadSettings(const QString& iniPath, TWert& w);

// Writes the settings back: the tools library's writer for the access keys,
// colours and window (and the copy flags while a table is open), then the
// program's own keys unless the settings are locked. Clears the dirty flag.
void WriteSettings(const QString& iniPath, TWert& w, const WindowPlacement& window,
                   bool tableOpen, const QString& copyFields, const QString& copyFlags);

// Section Fields: "label|format|readonly|required" per field.
void SaveFieldOptions(const db::Dataset& table, const QString& tablePath);
void LoadFieldOptions(db::Dataset& table, const QString& tablePath);
// One "0"/"1" per entry of the copyable-field list ("-Blobfeld-" counts as "0").
QString LoadCopyFlags(const QString& iniPath, const QString& copyFields);

} // namespace tabulon::app
