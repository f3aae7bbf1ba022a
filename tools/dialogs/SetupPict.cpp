/*
 * Shows and edits three picture settings: the pictures folder, the viewer program and the picture
 * file extension. The exported ZebSetupPict does the whole run. It parents a TFRoot to the
 * caller's window and places it at left/top. It fills the fields from the caller's ANSI buffers
 * and runs the dialog modally. Only on Ok does it copy the edited texts back into those same
 * buffers, cut to their sizes. Both "..." buttons open a file dialog that starts at the field's
 * current text, and they change the field only when a choice was made.
 */
#include "tools/dialogs/SetupPict.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "controls/Colors.h"
#include "controls/xEdit.h"
#include "tools/Ansi.h"

namespace zebtools {

namespace {
// Builds one input field with its object name and tooltip; a focused field takes the colours
// WindowColor and WindowText give, not a highlight of its own.
tabulon::controls::TxEdit* makeEdit(QWidget* parent, const char* name, const QString& hint) {
    auto* e = new tabulon::controls::TxEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setToolTip(hint);
    e->ColorOnFocus = tabulon::controls::WindowColor();
    e->FontColorOnFocus = tabulon::controls::WindowText();
    return e;
}
} // namespace

TFRoot::TFRoot(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FRoot"));
    setWindowTitle(QStringLiteral("Setup Bildanzeige"));
    auto* group = new QGroupBox(QStringLiteral("Bildanzeige"), this);
    auto* grid = new QGridLayout(group);

    EdFolder = makeEdit(group, "EdFolder",
                        QStringLiteral("Basisverzeichnis zu den Fotos -\nz.B.: /home/fotos"));
    BtFolder = new QToolButton(group);
    BtFolder->setObjectName(QStringLiteral("BtFolder"));
    BtFolder->setText(QStringLiteral("..."));
    BtFolder->setToolTip(QStringLiteral("Verzeichnis auswählen"));
    connect(BtFolder, &QToolButton::clicked, this, [this] {
        // The chooser opens at whatever folder is typed in the field; cancelling returns an empty
        // string, so the field keeps its text.
        const QString dir = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Basisverzeichnis auswählen"), EdFolder->text());
        if (!dir.isEmpty()) EdFolder->setText(dir);
    });
    EdProgram = makeEdit(
        group, "EdProgram",
        QStringLiteral(
            "Bildbetrachtungsprogramm -\nleer oder FOTOVU.EXE: der Bildbetrachter des Desktops"));
    BtProgram = new QToolButton(group);
    BtProgram->setObjectName(QStringLiteral("BtProgram"));
    BtProgram->setText(QStringLiteral("..."));
    BtProgram->setToolTip(QStringLiteral("Bildbetrachter auswählen"));
    connect(BtProgram, &QToolButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getOpenFileName(this, QStringLiteral("Bildbetrachter auswählen"),
                                         EdProgram->text(), QStringLiteral("Programme (*)"));
        if (!file.isEmpty()) EdProgram->setText(file);
    });
    EdExtension =
        makeEdit(group, "EdExtension",
                 QStringLiteral("Dateiendung der Fotos -\nals Standard ist hier .JPG eingetragen"));
    // Five characters cover an extension such as ".JPEG"; extension() then trims and upper-cases
    // the text, and the value goes back through a 10-byte buffer.
    EdExtension->setMaxLength(5);
    auto* note = new QLabel(
        QStringLiteral("im Leerzustand wird die Endung in\nder Datenbank mit abgespeichert."),
        group);

    grid->addWidget(new QLabel(QStringLiteral("Basisverzeichnis:"), group), 0, 0);
    grid->addWidget(EdFolder, 0, 1);
    grid->addWidget(BtFolder, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Bildbetrachter:"), group), 1, 0);
    grid->addWidget(EdProgram, 1, 1);
    grid->addWidget(BtProgram, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Dateiendung:"), group), 2, 0);
    auto* extRow = new QHBoxLayout;
    // Five characters of the input's font, at least the drawn 60 pixels.
    EdExtension->setFixedWidth(
        std::max(60, EdExtension->fontMetrics().horizontalAdvance(QStringLiteral("WWWWW")) + 12));
    extRow->addWidget(EdExtension);
    extRow->addWidget(note, 1);
    // The extension row spans columns 1 and 2, so the note also takes the space under the browse
    // buttons.
    grid->addLayout(extRow, 2, 1, 1, 2);

    BtOk = new QPushButton(QStringLiteral("Ok"), this);
    BtOk->setObjectName(QStringLiteral("BtOk"));
    BtCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    BtCancel->setObjectName(QStringLiteral("BtCancel"));
    connect(BtOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtOk);
    buttons->addWidget(BtCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    resize(460, 190);
    // A focused push button in a dialog acts as the default one, so a plain Enter press here
    // cancels rather than confirms.
    BtCancel->setFocus();
}

// The texts go in as given; only extension() normalises, and only on the way out.
void TFRoot::start(const QString& folder, const QString& program, const QString& extension) {
    EdFolder->setText(folder);
    EdProgram->setText(program);
    EdExtension->setText(extension);
    BtCancel->setFocus();
}

QString TFRoot::extension() const {
    // Example: " .jpg " comes back as ".JPG".
    return EdExtension->text().trimmed().toUpper();
}

} // namespace zebtools

namespace {
// Writes text as ANSI into the caller's buffer of size bytes, with at most size - 1 bytes plus a
// terminating zero; a null pointer or null buffer is skipped and the text is lost.
void putBuffer(char** buffer, const QString& text, size_t size) {
    if (!buffer || !*buffer) return;
    const QByteArray bytes = zebtools::toAnsi(text);
    // Example: a 300-byte path into a 255-byte buffer keeps the first 254 bytes, and the zero goes
    // at index 254.
    const size_t n = std::min(size - 1, size_t(bytes.size()));
    std::memcpy(*buffer, bytes.constData(), n);
    (*buffer)[n] = '\0';
}
} // namespace

ZEB_EXPORT int32_t ZebSetupPict(int32_t top, int32_t left, char** folder, char** program,
                                char** extension, void* appWindow) {
    zebtools::TFRoot dialog(static_cast<QWidget*>(appWindow));
    dialog.move(left, top);
    // A null pointer or null buffer starts its field empty.
    auto text = [](char** b) { return b && *b ? zebtools::fromAnsi(*b) : QString(); };
    dialog.start(text(folder), text(program), text(extension));
    // Cancel or closing the window returns 0 and leaves every buffer as it was.
    if (dialog.exec() != QDialog::Accepted) return 0;
    // Buffers of 255, 255 and 10 bytes.
    putBuffer(folder, dialog.EdFolder->text(), 255);
    putBuffer(program, dialog.EdProgram->text(), 255);
    // Only the extension is trimmed and upper-cased; folder and program go back exactly as typed.
    putBuffer(extension, dialog.extension(), 10);
    return 1;
}
