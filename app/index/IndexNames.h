#pragma once
// What the search and sort windows share: the index names of the open table,
// their placement over the main window and the error box for engine failures.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace tabulon::app {

class TData;

// The index names the user can choose for Table1: for an NTX table the file
// names (without folder) of its NTX index list, for the other kinds the names
// of the table's index definitions, in order.
QStringList IndexNames(const TData& data);

// Moves the window to the middle of the main window (halves truncated toward
// zero); without a main window it stays where it is.
void PlaceOver(QWidget* window, const QWidget* mainWindow);

// Gives an input field the edit background colour of the table's settings.
void SetEditBackground(QWidget* field);

// Runs a command of a search or sort window; an engine failure becomes the
// program's error box. Returns false when the command failed.
bool RunCommand(const std::function<void()>& command);

} // namespace tabulon::app
