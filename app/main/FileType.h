#pragma once
// Makes the program the desktop's handler of *.dbf: a .desktop entry in the
// user's data folder and the default for the DBF MIME type. Silent; rewrites only
// what differs, and takes the association over from another program.
#include <QString>

namespace tabulon::app {

// Returns true when something had to be written.
bool RegisterFileType(const QString& programPath);

} // namespace tabulon::app
