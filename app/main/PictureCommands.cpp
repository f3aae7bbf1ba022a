/*
 * Shows and assigns picture documents. BtBildShowClick finds the table whose field list names the
 * configured picture field, checking Table3 first, then Table2, then Table1. It builds the file
 * path with PicturePath and starts the file through the starter hook or startPicture.
 * BtBildAppendClick lets the user pick a file through the chooser hook or choosePicture and turns
 * it into a stored name with StoredPictureName. It then writes that name into Table1's field,
 * appending or editing as needed, and posts. The hooks live in function-local statics; an empty
 * hook falls back to the built-in dialog or starter.
 */
#include "app/main/PictureCommands.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "app/data/Data.h"
#include "app/data/Wert.h"
#include "app/main/Messages.h"

namespace tabulon::app {

namespace {

PictureStarter& starter() {
    static PictureStarter s;
    return s;
}
PictureChooser& chooser() {
    static PictureChooser c;
    return c;
}

// Comma-separated and case-insensitive, with empty parts skipped: "Name,,BILD" contains "bild".
bool inList(const QString& list, const QString& name) {
    return list.split(QLatin1Char(','), Qt::SkipEmptyParts).contains(name, Qt::CaseInsensitive);
}

// The same path with each part matched to an existing entry regardless of case.
QString existingCase(const QString& path) {
    // Walks the path part by part. Where a part does not exist as written, it takes the first
    // directory entry equal to it ignoring case. For example, "/pics/12.JPG" becomes
    // "/pics/12.jpg" when the folder holds "12.jpg". If any part has no match at all, the path is
    // returned unchanged.
    if (QFileInfo::exists(path)) return path;
    const QStringList parts = path.split(QLatin1Char('/'));
    // An absolute path keeps its leading slash; a relative one is searched from ".".
    QString done = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& part : parts) {
        if (part.isEmpty()) continue;
        const QString direct = done + part;
        if (!QFileInfo::exists(direct)) {
            const QStringList entries =
                QDir(done.isEmpty() ? QStringLiteral(".") : done)
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            auto it = std::find_if(entries.begin(), entries.end(), [&](const QString& e) {
                return e.compare(part, Qt::CaseInsensitive) == 0;
            });
            if (it == entries.end()) return path;
            done += *it + QLatin1Char('/');
        } else {
            done = direct + QLatin1Char('/');
        }
    }
    // Removes the "/" appended after the last part.
    done.chop(1);
    return done;
}

void startPicture(const QString& program, const QString& picture) {
    const QFileInfo viewer(program);
    // The viewer runs only if it is an executable file and starts detached; in every other case
    // the desktop's default handler opens the picture.
    if (viewer.isFile() && viewer.isExecutable() && QProcess::startDetached(program, {picture}))
        return;
    // FOTOVU.EXE and other programs that are not here: the desktop's image viewer.
    QDesktopServices::openUrl(QUrl::fromLocalFile(picture));
}

QString choosePicture(QWidget* parent, const QString& folder, const QString& extension) {
    QFileDialog dialog(parent, QStringLiteral("Bilddokument auswählen"), folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Bilddatei (*.JPG *.jpg *.JPEG *.jpeg)"),
                           QStringLiteral("Bilddatei (*.TIF *.tif *.TIFF *.tiff)"),
                           QStringLiteral("Alle Dateien (*)")});
    // QFileDialog wants the suffix without its dot: ".JPG" becomes "JPG".
    dialog.setDefaultSuffix(extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension);
    // Cancelling, or accepting with no file, returns an empty string, which the caller treats as
    // nothing chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

} // namespace

// Example: folder "/pics", value " 12 " and extension ".JPG" give "/pics/12.JPG", which is then
// matched case by case against existing files.
QString PicturePath(const QString& folder, const QString& value, const QString& extension) {
    QString path = folder + QLatin1Char('/') + value.trimmed();
    if (!path.contains(QLatin1Char('.'))) path += extension;
    return existingCase(path);
}

// Examples: a setting without "/" gives programFolder + "/FOTOVU.EXE"; "/opt/v/show.sh" is used as
// it is; "/opt/v", with no dot and not a file, gives "/opt/v/FOTOVU.EXE".
QString ViewerProgram(const QString& setting, const QString& programFolder) {
    const QString fotovu = QStringLiteral("FOTOVU.EXE");
    if (!setting.contains(QLatin1Char('/'))) return programFolder + QLatin1Char('/') + fotovu;
    if (setting.contains(QLatin1Char('.')) || QFileInfo(setting).isFile()) return setting;
    return setting + QLatin1Char('/') + fotovu;
}

// Example: folder "/pics/", chosen "/pics/a/b.JPG", extension ".jpg" give base "/pics/" and name
// "a/b.JPG". The extension matches when both sides are upper-cased, so it is cut, giving "A/B".
// The prefix test itself is case-sensitive.
QString StoredPictureName(const QString& chosen, const QString& folder, const QString& extension) {
    QString base = QDir::cleanPath(folder);
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    if (!chosen.startsWith(base)) return {};
    QString name = chosen.mid(base.size());
    if (!extension.isEmpty() && name.toUpper().endsWith(extension.toUpper()))
        name.chop(extension.size());
    return name.toUpper();
}

void SetPictureStarter(PictureStarter s) {
    starter() = std::move(s);
}
void SetPictureChooser(PictureChooser c) {
    chooser() = std::move(c);
}

void BtBildShowClick(TData& data) {
    const QString field = Wert.PictureField;
    db::Dataset* table = nullptr;
    if (inList(data.FieldNames3, field))
        table = &data.Table3;
    else if (inList(data.FieldNames2, field))
        table = &data.Table2;
    else if (inList(data.FieldNames1, field))
        table = &data.Table1;
    // Nothing happens when no table lists the field or that table is closed.
    if (!table || !table->active()) return;
    const db::Field* f = table->findField(field);
    const QString path =
        PicturePath(Wert.PictureFolder, f ? f->asString() : QString(), Wert.PictureExtension);
    // A pending edit is posted first, so the shown picture matches the saved record.
    if (Wert.EditPermission > 0) data.PostPending();
    const QString program =
        ViewerProgram(Wert.PictureProgram, QCoreApplication::applicationDirPath());
    (starter() ? starter() : startPicture)(program, path);
}

void BtBildAppendClick(TData& data, QWidget* parent) {
    const QString fieldName = Wert.PictureField;
    // Only Table1 can receive a picture name; the command does nothing otherwise.
    if (!inList(data.FieldNames1, fieldName) || !data.Table1.active()) return;
    db::Field* field = data.Table1.findField(fieldName);
    if (!field) return;
    const QString current = data.Table1.isEmpty() ? QString() : field->asString().trimmed();
    // The dialog opens in the folder of the current name, e.g. the pictures folder + "/A" for
    // "A/B"; on an empty table it opens in the pictures folder itself.
    const QString start = QFileInfo(Wert.PictureFolder + QLatin1Char('/') + current).path();
    const QString chosen =
        (chooser() ? chooser() : choosePicture)(parent, start, Wert.PictureExtension);
    if (chosen.isEmpty()) return;
    const QString stored = StoredPictureName(chosen, Wert.PictureFolder, Wert.PictureExtension);
    // Files outside the pictures folder cannot be stored as relative names, so only a warning is
    // shown.
    if (stored.isEmpty()) {
        ShowMessage(QStringLiteral("Die Bilddatei liegt nicht im Bildverzeichnis:\r") +
                        Wert.PictureFolder,
                    MsgKind::Warning, MsgButtons::Ok, 300);
        return;
    }
    // An empty table gets a new record; otherwise the record is put into edit state unless it is
    // already there. The change is posted at once.
    if (data.Table1.isEmpty())
        data.Table1.append();
    else if (!data.Table1.editing())
        data.Table1.edit();
    field->setAsString(stored);
    data.Table1.post();
}

} // namespace tabulon::app
