#pragma once
// The plain-text form of one record: one line per field, the name padded to 11
// characters, then the value. Used by the clipboard commands and to carry values
// into a new record.
#include <QString>

namespace tabulon::db {
class Dataset;
}

namespace tabulon::app {

// Removes NUL and LF, turns CR into a blank.
QString FlattenText(const QString& text);
// All fields, or with copyFlags given only those whose flag (character 2i of the
// comma list) is not "0".
QString BuildCopyAllText(const db::Dataset& table, const QString& copyFlags = {});
// Puts the table into edit state and applies every line whose name is a field.
void PasteCopyAllText(db::Dataset& table, const QString& text);

} // namespace tabulon::app
