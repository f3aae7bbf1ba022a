/*
 * Exports a DBF table into a new table of a chosen xBase level, through both a Qt function and a C
 * entry point. DbfToXbase turns the caller's Windows-1252 paths into QString. dbfToXbase then
 * takes the target and level as given or asks for them in a save dialog, checks that source and
 * target differ and that the path fits the caller's buffer, and calls convert to copy the
 * undeleted records. Errors go to a critical message box, or to the message hook when one is set;
 * the dialog hook drives the save dialog in place of exec.
 */
#include "convert/Convert.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <cstring>
#include <exception>

#include "db/Ansi.h"
#include "engine/Table.h"

namespace zebexport {
using namespace tabulon;

namespace {

const QString kCaption = QStringLiteral("Fehler beim Erstellen der Datenbank");

MessageHook& messageHook() {
    static MessageHook hook;
    return hook;
}
DialogHook& dialogHook() {
    static DialogHook hook;
    return hook;
}

void errorBox(const QString& text) {
    // With a hook set, no box is shown at all.
    if (messageHook()) {
        messageHook()(text, kCaption);
        return;
    }
    QMessageBox box(QMessageBox::Critical, kCaption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

std::string local(const QString& path) {
    // The engine opens files by the local 8-bit file-name encoding that QFile::encodeName gives.
    return QFile::encodeName(path).toStdString();
}

// Same file: same text, or both naming one existing file.
bool sameFile(const QString& a, const QString& b) {
    if (a == b) return true;
    const QFileInfo fa(a), fb(b);
    // When both files exist, canonical paths resolve links and relative parts; otherwise the
    // cleaned absolute paths are compared, so "dir/../a.dbf" and "a.dbf" in the same folder match.
    if (fa.exists() && fb.exists()) return fa.canonicalFilePath() == fb.canonicalFilePath();
    return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

engine::CreateLevel createLevel(int level) {
    switch (level) {
    case DBase3:
        return engine::CreateLevel::DBase3;
    case DBase4:
        return engine::CreateLevel::DBase4;
    case DBase7:
        return engine::CreateLevel::DBase7;
    default:
        // Any number other than 3, 4 or 7, including 25, gives FoxPro.
        return engine::CreateLevel::FoxPro;
    }
}

} // namespace

void setMessageHook(MessageHook hook) {
    messageHook() = std::move(hook);
}
void setDialogHook(DialogHook hook) {
    dialogHook() = std::move(hook);
}

QString proposedName(const QString& source) {
    const QFileInfo f(source);
    const QString stem =
        f.suffix().isEmpty() ? source : source.left(source.size() - f.suffix().size() - 1);
    return stem + QStringLiteral("c.DBF");
}

QStringList filters(bool extended) {
    QStringList f = {QStringLiteral("Foxpro Datenbank (*.DBF *.dbf)"),
                     QStringLiteral("dBase III+ Datenbank (*.DBF *.dbf)")};
    if (extended)
        f << QStringLiteral("dBase IV Datenbank (*.DBF *.dbf)")
          << QStringLiteral("dBase 7 Datenbank (*.DBF *.dbf)");
    return f;
}

int levelOfFilter(const QString& filter) {
    // The indexes follow the order in which filters(true) lists its entries; an unknown filter
    // text gives FoxPro.
    const int levels[4] = {FoxPro, DBase3, DBase4, DBase7};
    const int i = int(filters(true).indexOf(filter));
    return i >= 0 ? levels[i] : FoxPro;
}

void convert(const QString& source, const QString& target, int level) {
    // Read-only, in the family its first byte names; the deleted records stay behind.
    auto table = engine::Table::open(local(source), engine::ShareMode::ReadOnly);
    table->setFilter(".NOT. DELETED()");
    table->copyTo(local(target), createLevel(level));
    table->close();
}

int dbfToXbase(const QString& source, QString& target, int level, int maxTarget) {
    // Both 0 and any level of 100 or more open the dialog; 100 or more also offers the dBase IV
    // and dBase 7 filters.
    if (level == 0 || level >= 100) {
        const QFileInfo src(source);
        QFileDialog dialog(QApplication::activeWindow(), QStringLiteral("Datei speichern als:"),
                           src.path());
        dialog.setObjectName(QStringLiteral("SaveDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setNameFilters(filters(level >= 100));
        dialog.setDefaultSuffix(QStringLiteral("DBF"));
        dialog.selectFile(QFileInfo(proposedName(source)).fileName());
        for (;;) {
            // With a hook set, the hook answers the dialog and sets its result, and exec is not
            // called.
            if (dialogHook())
                dialogHook()(dialog);
            else if (dialog.exec() != QDialog::Accepted)
                return 0;
            // This check also covers the hook path, whose result is read only here.
            if (dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
            const QFileInfo chosen(dialog.selectedFiles().first());
            // A read-only file is refused: the dialog comes again.
            if (chosen.exists() && !chosen.isWritable()) {
                errorBox(QStringLiteral("Die Datei ist schreibgeschützt:\r") + chosen.filePath());
                // Under a hook a refused file ends the export instead of showing the dialog again,
                // so the loop cannot repeat forever.
                if (dialogHook()) return 0;
                continue;
            }
            target = chosen.filePath();
            // The level comes from the chosen filter and not from the file's name.
            level = levelOfFilter(dialog.selectedNameFilter());
            break;
        }
    }
    // Checked after the dialog too, since the dialog may have picked the source itself.
    if (sameFile(source, target)) {
        errorBox(QStringLiteral("Quell und Zieldatei dürfen nicht den gleichen Namen besitzen!"));
        return 0;
    }
    // The caller's buffer must take the path back whole.
    if (db::toAnsi(target).size() + 1 > maxTarget) {
        // With maxTarget 256, a target of 255 ANSI bytes still fits (255 + 1 for the terminator)
        // and 256 bytes are refused.
        errorBox(QStringLiteral("Der Zielpfad ist zu lang:\r") + target);
        return 0;
    }
    // The cursor is restored on the failure path as well as on success.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        convert(source, target, level);
    } catch (const std::exception& e) {
        QGuiApplication::restoreOverrideCursor();
        errorBox(db::fromAnsi(std::string_view(e.what())));
        return 0;
    }
    QGuiApplication::restoreOverrideCursor();
    return 1;
}

} // namespace zebexport

ZEBEXPORT_API int32_t DbfToXbase(const char* source, char** target, int32_t level) {
    // A null source, a null target pointer or a null buffer returns 0 before anything is shown.
    if (!source || !target || !*target) return 0;
    const QString src = tabulon::db::fromAnsi(std::string_view(source));
    QString dst = tabulon::db::fromAnsi(std::string_view(*target));
    // At least 256 bytes, or the source path's length + 2.
    const int size = std::max<int>(256, int(std::strlen(source)) + 2);
    if (zebexport::dbfToXbase(src, dst, level, size) != 1) return 0;
    const QByteArray bytes = tabulon::db::toAnsi(dst);
    // The bytes go in without their terminator, which is written after them.
    std::memcpy(*target, bytes.constData(), size_t(bytes.size()));
    (*target)[bytes.size()] = '\0';
    return 1;
}
