/*
 * Exported entry points that open the structure dialog, show a caller-driven progress window and
 * copy a file with progress. Caller strings arrive as ANSI bytes and are converted with fromAnsi,
 * and a path chosen in the dialog is written back into the caller's char buffer. The gauge calls
 * share module state: gGauge holds the single window, while gAppWindow and gPreviousAppWindow
 * track its parent. ZebGaugeCr must come before ZebGaugeSt, and ZebGaugeCl closes the window. Each
 * open gauge holds one busy cursor until it is closed or replaced.
 */
#include "tools/structure/ZebCopyUnit.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <cstring>

#include <sys/stat.h>

#include "tools/Ansi.h"
#include "tools/ToolsMessage.h"
#include "tools/structure/FormCopy.h"
#include "tools/structure/FormMSt.h"

namespace zebtools {
namespace {

// One progress window per library instance.
QPointer<TFormCopy> gGauge;
// The application window in force before ZebGaugeCr, given back by ZebGaugeCl.
QPointer<QWidget> gPreviousAppWindow;
// Parent of the latest ZebGaugeCr window; ZebGaugeCl hands back the one before it, so only one
// level is remembered.
QPointer<QWidget> gAppWindow;

// Override cursors stack, so each busyCursor needs exactly one normalCursor or the wait cursor
// stays.
void busyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void normalCursor() { QApplication::restoreOverrideCursor(); }

// Example: available area 1920x1040 at 0,0 and a 400x200 window give position 760,420. Without a
// primary screen the window is left where it is.
void centreOnScreen(QWidget* w) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    w->move(area.x() + (area.width() - w->width()) / 2,
            area.y() + (area.height() - w->height()) / 2);
}

// Copying a file onto itself would truncate it before the first block is read.
bool sameFile(const QString& a, const QString& b) {
    // Device plus inode also catches one file reached through two paths or a link. If stat fails
    // on either path, such as a target that does not exist yet, the files count as different.
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

// Null when no gauge is open; the QPointer clears itself once the window is deleted.
TFormCopy* currentGauge() { return gGauge.data(); }

CopyResult copyFileWithProgress(const QString& source, const QString& target, int blockSize) {
    if (!QFileInfo(source).isFile()) {
        errorBox(QStringLiteral("Fehler - Datei nicht gefunden: ") + source, nullptr);
        return CopyResult::SourceMissing;
    }
    // Every failure after the source check goes through here: a beep, then a box naming source and
    // target.
    auto failed = [&] {
        QApplication::beep();
        errorBox(QStringLiteral("Fehler beim Kopieren von: ") + source + QLatin1Char('\r') +
                     QStringLiteral("nach:") + target,
                 nullptr);
        return CopyResult::Failed;
    };
    if (sameFile(source, target)) return failed();

    // The window is local, so it closes on every return, and CursorBack restores the cursor on
    // every return path, including failed().
    TFormCopy window;
    window.setProgress(0);
    busyCursor();
    struct CursorBack {
        ~CursorBack() { normalCursor(); }
    } cursorBack;
    window.setTexts(QStringLiteral("Kopiere von:"), QStringLiteral("nach:"), source, target);
    centreOnScreen(&window);
    window.show();
    window.repaint();

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return failed();
    const qint64 size = in.size();
    // Progress is counted in bytes, not percent.
    window.setMaximum(size);

    // The copy is written beside the target and renamed over it at the end, so a
    // failed copy leaves the previous target (often the only backup) as it was.
    const QString temp = target + QStringLiteral(".zebcopy");
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return failed();
    QByteArray block(blockSize, Qt::Uninitialized);
    qint64 total = 0;
    bool ok = true;
    for (;;) {
        const qint64 got = in.read(block.data(), blockSize);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        const qint64 put = out.write(block.constData(), got);
        if (put != got) {
            ok = false;
            break;
        }
        total += put;
        // Updates only when the whole percentage is a multiple of 3. Example with size 10000 and
        // 2048-byte blocks: 20, 40, 61 and 100 are skipped, and 81 is shown. An empty source never
        // updates.
        if (size > 0 && (total * 100 / size) % 3 == 0) {
            window.setProgress(total);
            QApplication::processEvents();
        }
    }
    // Flushing and checking the error after close catch write failures that only show when buffers
    // are emptied.
    if (ok && !out.flush()) ok = false;
    out.close();
    if (ok && out.error() != QFileDevice::NoError) ok = false;
    if (ok) {
        // QFile::rename does not overwrite an existing file, so the old target is removed first.
        QFile::remove(target);
        ok = QFile::rename(temp, target);
    }
    if (!ok) {
        QFile::remove(temp);
        return failed();
    }
    return CopyResult::Copied;
}

// Splits on commas outside double quotes and drops the quotes; a doubled quote inside quotes
// yields one quote. Example: a,"b,c","""" gives a, b,c and ". Empty text gives no items, "a,"
// gives only a, and "" gives one empty item.
QStringList splitCommaText(const QString& text) {
    QStringList items;
    QString item;
    bool quoted = false, any = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    item += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                item += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (c == QLatin1Char(',')) {
            items << item;
            item.clear();
            any = true;
        } else {
            item += c;
            any = true;
        }
    }
    if (any && (!item.isEmpty() || !text.endsWith(QLatin1Char(',')))) items << item;
    return items;
}

namespace {

// The chosen path goes back into the caller's buffer (256 bytes with the terminator).
void returnPath(char** name, const QString& path) {
    if (!name || !*name) return;
    // Cut to 255 bytes so the terminator fits at index 255 of the 256-byte buffer.
    const QByteArray bytes = toAnsi(path).left(255);
    std::memcpy(*name, bytes.constData(), size_t(bytes.size()));
    (*name)[bytes.size()] = '\0';
}

// A null pointer or null buffer reads as an empty string.
QString bufferText(char** name) { return name && *name ? fromAnsi(*name) : QString(); }

// Returns 1 when accepted and 0 when cancelled. The path is written back only if the dialog asks
// for it.
int32_t runStructureDialog(TFormMSt& dialog, char** name, int32_t top, int32_t left) {
    dialog.move(left, top);
    if (dialog.exec() != QDialog::Accepted) return 0;
    if (dialog.returnName()) returnPath(name, dialog.chosenPath());
    return 1;
}

// Modify mode on the table in the buffer; false when it cannot be read.
bool openForModify(TFormMSt& dialog, char** name) {
    // The path is made absolute against the current directory. With an empty buffer openTable is
    // never called, so error stays empty and the default message is shown.
    const QString path = QFileInfo(bufferText(name).trimmed()).absoluteFilePath();
    QString error;
    if (bufferText(name).trimmed().isEmpty() || !dialog.openTable(path, &error)) {
        errorBox(error.isEmpty() ? QStringLiteral("Keine Tabelle angegeben!") : error,
                 dialog.parentWidget());
        return false;
    }
    return true;
}

} // namespace

} // namespace zebtools

using namespace zebtools;

ZEB_EXPORT int32_t ZebModiStru(char** name, int32_t mode, int32_t code, int32_t top, int32_t left,
                               void* appWindow) {
    TFormMSt dialog(static_cast<QWidget*>(appWindow));
    dialog.setCode(code);
    // Only the low byte counts: 0 (also 0x100) modifies the named table, and any other value
    // creates a new empty structure.
    if ((mode & 0xFF) == 0) {
        if (!openForModify(dialog, name)) return 0;
    } else {
        dialog.startCreate({}, true);
    }
    return runStructureDialog(dialog, name, top, left);
}

ZEB_EXPORT int32_t ZebModiStruEx(char** name, const char* fixedList, const char* lengthOnlyList,
                                 int32_t code, int32_t top, int32_t left, void* appWindow) {
    TFormMSt dialog(static_cast<QWidget*>(appWindow));
    dialog.setCode(code);
    if (!openForModify(dialog, name)) return 0;
    dialog.setLockLists(fromAnsi(fixedList), fromAnsi(lengthOnlyList));
    return runStructureDialog(dialog, name, top, left);
}

ZEB_EXPORT int32_t ZebModiStruCr(char** name, const char* names, const char* types,
                                 const char* lengths, const char* decimals, int32_t code,
                                 int32_t top, int32_t left, void* appWindow) {
    // The four lists run in parallel, and the name count sets the row count. A missing type
    // becomes C, and a missing or non-numeric length or decimals becomes 0.
    const QStringList n = splitCommaText(fromAnsi(names));
    const QStringList t = splitCommaText(fromAnsi(types));
    const QStringList l = splitCommaText(fromAnsi(lengths));
    const QStringList d = splitCommaText(fromAnsi(decimals));
    std::vector<StructRow> rows;
    for (qsizetype i = 0; i < n.size(); ++i) {
        StructRow r;
        r.name = normaliseName(n[i].trimmed()).left(10);
        const QString type = i < t.size() ? t[i].trimmed() : QString();
        // Only the first character is used, so N and Numeric map the same way.
        r.type = typeWordForLetter(type.isEmpty() ? QLatin1Char('C') : type.at(0));
        r.length = i < l.size() ? l[i].trimmed().toInt() : 0;
        r.decimals = i < d.size() ? d[i].trimmed().toInt() : 0;
        rows.push_back(r);
    }
    TFormMSt dialog(static_cast<QWidget*>(appWindow));
    dialog.setCode(code);
    dialog.setTargetPath(bufferText(name).trimmed());
    dialog.startCreate(rows, false);
    return runStructureDialog(dialog, name, top, left);
}

ZEB_EXPORT void* ZebGaugeCr(int32_t top, int32_t left, const char* caption1, const char* caption2,
                            const char* file1, const char* file2, void* appWindow) {
    // A second create deletes the old window and pops its busy cursor, keeping one cursor entry
    // per open gauge.
    if (gGauge) { // a second create without a close replaces the window
        delete gGauge.data();
        normalCursor();
    }
    gPreviousAppWindow = gAppWindow;
    gAppWindow = static_cast<QWidget*>(appWindow);
    auto* window = new TFormCopy(gAppWindow);
    gGauge = window;
    window->setProgress(0);
    busyCursor();
    window->move(left, top);
    window->setTexts(fromAnsi(caption1), fromAnsi(caption2), fromAnsi(file1), fromAnsi(file2));
    window->show();
    window->repaint();
    // The handle is returned for the caller, but ZebGaugeSt and ZebGaugeCl work on gGauge, not on
    // a handle.
    return window;
}

ZEB_EXPORT void ZebGaugeSt(const char* caption1, const char* caption2, const char* file1,
                           const char* file2, int32_t percent) {
    if (!gGauge) return;
    gGauge->setTexts(fromAnsi(caption1), fromAnsi(caption2), fromAnsi(file1), fromAnsi(file2));
    // Texts are always replaced; a negative percent leaves the bar as it is.
    if (percent >= 0) gGauge->setProgress(percent);
}

ZEB_EXPORT void ZebGaugeCl() {
    // The parent is handed back even when no gauge is open.
    gAppWindow = gPreviousAppWindow;
    gPreviousAppWindow = nullptr;
    if (!gGauge) return;
    delete gGauge.data();
    normalCursor();
}

// The window argument and the result are ignored; copyFileWithProgress reports its own errors.
ZEB_EXPORT void ZebFileCopy(const char* source, const char* target, void* /*window*/) {
    copyFileWithProgress(fromAnsi(source), fromAnsi(target), 2048);
}
