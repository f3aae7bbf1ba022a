/*
 * Holds the two export dialogs. Each Ask function calls its installed hook instead of showing a
 * dialog when one is set. AskTypedExportOptions builds a form whose rows depend on the kind and
 * preloads it from QSettings group "Export". Only on accept does it copy the choices into o and
 * store them back; cancel leaves both o and the stored settings untouched. AskExportTarget shows a
 * save dialog with the export filters and hands back the chosen path and filter text.
 */
#include "app/exchange/ExportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>

#include "app/exchange/Export.h"

namespace tabulon::app {

namespace {
// Function-local statics, created on first use; an empty hook means the real dialog is shown.
ExportDialogHook& hook() {
    static ExportDialogHook h;
    return h;
}
ExportOptionsHook& optionsHook() {
    static ExportOptionsHook h;
    return h;
}
} // namespace

void SetExportOptionsHook(ExportOptionsHook h) {
    optionsHook() = std::move(h);
}

bool AskTypedExportOptions(QWidget* parent, ExportKind kind, TypedExportOptions& o) {
    // With a hook set, neither the settings nor the dialog are touched.
    if (optionsHook()) return optionsHook()(kind, o);
    // The last choices come back; the user rarely wants other ones each time.
    QSettings settings(QStringLiteral("Fundus"), QStringLiteral("Tabulon"));
    settings.beginGroup(QStringLiteral("Export"));
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ExportOptions"));
    // Widgets are created without a parent; they become children of the dialog once the layout is
    // set on it, and are deleted with it at return, so the pointers stay valid after exec.
    auto* form = new QFormLayout;
    auto* skip = new QCheckBox(QStringLiteral("Löschmarkierte Datensätze auslassen"));
    skip->setObjectName(QStringLiteral("SkipDeleted"));
    skip->setChecked(settings.value(QStringLiteral("SkipDeleted"), false).toBool());
    // Stay null for rows this kind does not build; the code after exec tests them to know which
    // options to copy.
    QComboBox *target = nullptr, *separator = nullptr, *encoding = nullptr, *numbers = nullptr;
    QCheckBox *header = nullptr, *memos = nullptr, *guard = nullptr;
    switch (kind) {
    case ExportKind::SqlScript:
        dialog.setWindowTitle(QStringLiteral("SQL-Skript"));
        target = new QComboBox;
        target->setObjectName(QStringLiteral("Target"));
        target->addItems({QStringLiteral("PostgreSQL"), QStringLiteral("SQLite")});
        // Any stored value other than 1 gives PostgreSQL.
        target->setCurrentIndex(settings.value(QStringLiteral("SqlTarget"), 0).toInt() == 1 ? 1
                                                                                            : 0);
        target->setToolTip(
            QStringLiteral("Bestimmt nur, wie Binärmemos geschrieben werden (BYTEA oder BLOB)."));
        form->addRow(QStringLiteral("Zielsystem:"), target);
        break;
    case ExportKind::Csv:
        dialog.setWindowTitle(QStringLiteral("CSV-Optionen"));
        separator = new QComboBox;
        separator->setObjectName(QStringLiteral("Separator"));
        separator->addItems({QStringLiteral("Semikolon ( ; )"), QStringLiteral("Komma ( , )"),
                             QStringLiteral("Tabulator")});
        // Clamping keeps a stored index outside 0..2 from selecting nothing.
        separator->setCurrentIndex(
            std::clamp(settings.value(QStringLiteral("CsvSeparator"), 0).toInt(), 0, 2));
        encoding = new QComboBox;
        encoding->setObjectName(QStringLiteral("Encoding"));
        encoding->addItems({QStringLiteral("UTF-8 mit BOM"), QStringLiteral("UTF-8 ohne BOM"),
                            QStringLiteral("Windows-1252")});
        encoding->setCurrentIndex(
            std::clamp(settings.value(QStringLiteral("CsvEncoding"), 0).toInt(), 0, 2));
        numbers = new QComboBox;
        numbers->setObjectName(QStringLiteral("Numbers"));
        numbers->addItems({QStringLiteral("deutsch (1234,50 und 24.12.2025)"),
                           QStringLiteral("international (1234.50 und 2025-12-24)")});
        numbers->setCurrentIndex(settings.value(QStringLiteral("CsvGerman"), true).toBool() ? 0
                                                                                            : 1);
        header = new QCheckBox(QStringLiteral("Kopfzeile mit den Feldnamen"));
        header->setObjectName(QStringLiteral("Header"));
        header->setChecked(settings.value(QStringLiteral("CsvHeader"), true).toBool());
        memos = new QCheckBox(QStringLiteral("Memofelder übernehmen"));
        memos->setObjectName(QStringLiteral("Memos"));
        memos->setChecked(settings.value(QStringLiteral("CsvMemos"), true).toBool());
        guard = new QCheckBox(
            QStringLiteral("Formeln entschärfen (Text, der mit = + - @ beginnt, erhält ein ')"));
        guard->setObjectName(QStringLiteral("FormulaGuard"));
        guard->setChecked(settings.value(QStringLiteral("CsvFormulaGuard"), true).toBool());
        form->addRow(QStringLiteral("Trennzeichen:"), separator);
        form->addRow(QStringLiteral("Zeichensatz:"), encoding);
        form->addRow(QStringLiteral("Zahlen und Datum:"), numbers);
        form->addRow(header);
        form->addRow(memos);
        form->addRow(guard);
        break;
    // Workbook and any other kind get only the title and the shared skip box.
    default:
        dialog.setWindowTitle(QStringLiteral("Excel-Arbeitsmappe"));
        break;
    }
    form->addRow(skip);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Exportieren"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Returns before any member of o or any setting is written.
    if (dialog.exec() != QDialog::Accepted) return false;
    o.skipDeleted = skip->isChecked();
    settings.setValue(QStringLiteral("SkipDeleted"), o.skipDeleted);
    if (target) {
        o.sqlite = target->currentIndex() == 1;
        settings.setValue(QStringLiteral("SqlTarget"), target->currentIndex());
    }
    // separator, encoding, numbers and the three boxes are built together in the CSV case, so one
    // test covers them all.
    if (separator) {
        o.separator = separator->currentIndex() == 1   ? ','
                      : separator->currentIndex() == 2 ? '\t'
                                                       : ';';
        // The combo order matches the encoding numbers of TypedExportOptions: 0 UTF-8 with BOM, 1
        // UTF-8, 2 Windows-1252.
        o.encoding = encoding->currentIndex();
        o.germanNumbers = numbers->currentIndex() == 0;
        o.header = header->isChecked();
        o.memos = memos->isChecked();
        o.formulaGuard = guard->isChecked();
        settings.setValue(QStringLiteral("CsvSeparator"), separator->currentIndex());
        settings.setValue(QStringLiteral("CsvEncoding"), o.encoding);
        settings.setValue(QStringLiteral("CsvGerman"), o.germanNumbers);
        settings.setValue(QStringLiteral("CsvHeader"), o.header);
        settings.setValue(QStringLiteral("CsvMemos"), o.memos);
        settings.setValue(QStringLiteral("CsvFormulaGuard"), o.formulaGuard);
    }
    return true;
}

void SetExportDialogHook(ExportDialogHook h) { hook() = std::move(h); }

// On cancel or an empty selection it returns false and leaves path and filter unchanged. The
// filter is one of the ExportFilters strings, so ExportKindOfFilter can find its position.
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
