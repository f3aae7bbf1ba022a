#pragma once
// The save dialog of the export command; tests answer it through a hook.
#include <QString>
#include <functional>

class QWidget;

namespace tabulon::app {

// Shows "Datei exportieren als" in folder; true when confirmed, with the chosen
// path and filter entry.
bool AskExportTarget(QWidget* parent, const QString& folder, QString& path, QString& filter);

enum class ExportKind;
struct TypedExportOptions;
// The options of a typed form (SQL script, CSV, workbook); false when cancelled.
bool AskTypedExportOptions(QWidget* parent, ExportKind kind, TypedExportOptions& options);
using ExportOptionsHook = std::function<bool(ExportKind kind, TypedExportOptions& options)>;
void SetExportOptionsHook(ExportOptionsHook hook);

// While set, the hook answers in place of the dialog (folder in, path and filter out).
using ExportDialogHook = std::function<bool(const QString& folder, QString& path, QString& filter)>;
void SetExportDialogHook(ExportDialogHook hook);

} // namespace tabulon::app
