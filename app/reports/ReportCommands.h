#pragma once
// The print commands of the main window: report designer, list and record.
#include <QString>
#include <functional>

#include "report/Designer.h"
#include "report/Render.h"

class QWidget;

namespace tabulon::app {

class TData;
class TMainForm;

// How a report is shown and designed; tests put recorders in their place.
struct ReportUi {
    std::function<void(report::Renderer&, const QString& title, const QString& folder,
                       QWidget* parent)>
        preview;
    std::function<bool(const QString& path, const report::DesignerContext&, QWidget* parent)>
        designer;
};
ReportUi& ReportUiHooks();

void MenFilePrnDesignerClick(TData& data, QWidget* parent);
void MenFilePrintListeClick(TData& data, QWidget* parent);
void MenFilePrnRecClick(TData& data, QWidget* parent);

// Prints the open table's current data (its order and filter) as the list
// report: the full-text search window's list button.
inline void PrintList(TData& data, QWidget* parent) {
    MenFilePrintListeClick(data, parent);
}

// Wires the three commands and the print button of the main window.
void RegisterReportCommands(TMainForm& main);

} // namespace tabulon::app
