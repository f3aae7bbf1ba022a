#pragma once
// The File menu's "&Anfügen..." and "&Zusammenfügen..." commands.
class QWidget;

namespace tabulon::app {

class TData;
class TMainForm;
class TFrmZusFueg;

// Asks, lets the user choose a table and appends all its records to Table1.
void MenFileAppendClick(TData& data, QWidget* anchor);
// Shows the merge dialog (made on first use, then kept), modeless, on top.
TFrmZusFueg* MenFileFieldAppendClick(TMainForm& main);
// Gives MenFileAppend and MenFileFieldAppend their handlers.
void RegisterAppendCommands(TMainForm& main);

} // namespace tabulon::app
