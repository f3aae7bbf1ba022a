#pragma once
// The record commands of the edit menu on the open table: new record, record
// copy, delete mark of one and of all records, and the DOS / Windows code-page
// conversion. The main window's menu handlers call these.
#include <QString>

class QWidget;

namespace tabulon::app {

class TData;
class TFormArea;

// "&Neuer Datensatz": appends without the append question; the form gets the focus.
void MenEditAppendClick(TData& data, TFormArea* area);
// "Datensatz kopieren": a new last record with every value of the current one.
void MenEditRecCopyClick(TData& data);
// "&Löschmarkierung": sets or removes the mark of the current record.
void MenEditDeleteClick(TData& data);
// "T&otale Löschmarkierung": the same for every record the query shows, after
// the warning window and a confirmation. Returns true when records were touched.
bool MenEditDeleteAllClick(TData& data, QWidget* anchor);
// "DOS zu Windows" / "Windows zu DOS": the character fields of every record.
bool ConvertCodePage(TData& data, bool dosToWindows);
inline bool MenKonvDOS2WinClick(TData& data) { return ConvertCodePage(data, true); }
inline bool MenKonvWin2DOSClick(TData& data) { return ConvertCodePage(data, false); }

} // namespace tabulon::app
