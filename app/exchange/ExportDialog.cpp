#include "app/exchange/ExportDialog.h"

#include <QFileDialog>

#include "app/exchange/Export.h"

namespace tabulon::app {

namespace {
ExportDialogHook& hook() {
    static ExportDialogHook h;
    return h;
}
} // namespace

void SetExportDialogHook(ExportDialogHook h) { hook() = std::move(h); }

bool AskExportTarget(QWidget* parent, const QString& folder, QString& path, QString& filter) {
    if (hook()) return hook()(folder, path, filter);
    QFileDialog dialog(parent, QStringLiteral("Datei exportieren als"), folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(ExportFilters());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = dialog.selectedFiles().constFirst();
    filter = dialog.selectedNameFilter();
    return true;
}

} // namespace tabulon::app
