/*
 * Thin binding to the program's shared libraries (Zebtools, Exfunc, Zebexport). Each call builds a
 * TLibrary, which loads the file, resolves an export by name and calls it with ANSI-converted
 * strings, the main window's centred position and the main window as handle. Writable text goes
 * through OutBuffer: the buffer is filled with the start value, its pointer's address is passed,
 * and the bytes are read back afterwards. The progress window is the one case that keeps its
 * library between calls, in gaugeLibrary plus gGaugeOpen, so GaugeCreate must come before
 * GaugeStep and GaugeClose. A missing library or export makes the call return without effect, or
 * return false where it reports a result.
 */
#include "app/main/LibraryBinding.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

#include <memory>

#include "app/data/Wert.h"
#include "app/main/Messages.h"
#include "db/Ansi.h"

namespace tabulon::app {
namespace {

// Set by SetLibraryFolder. LibraryFolder uses it whenever it is not empty.
QString& folderOverride() {
    static QString f;
    return f;
}

// A caller-owned output buffer: filled with the start text, handed over as the
// address of a pointer to it, read back up to its first NUL.
class OutBuffer {
public:
    // The buffer has at least one byte. At most size - 1 bytes of the start text are copied into
    // it, so it always ends in a NUL even when the text is longer.
    OutBuffer(const QString& text, int size) : bytes_(qMax(size, 1), '\0') {
        const QByteArray start = ToAnsi(text);
        memcpy(bytes_.data(), start.constData(), size_t(qMin<qsizetype>(start.size(), size - 1)));
        pointer_ = bytes_.data();
    }
    // The library receives a pointer to the buffer's pointer. It writes its result into the bytes
    // at that address.
    char** address() { return &pointer_; }
    QString text() {
        // Forces a terminator into the last byte, so the read stays within the buffer even if the
        // library filled every byte.
        bytes_[bytes_.size() - 1] = '\0';
        return FromAnsi(bytes_.constData());
    }

private:
    QByteArray bytes_;
    char* pointer_ = nullptr;
};

// The progress window keeps Zebtools loaded from create to close.
std::unique_ptr<TLibrary>& gaugeLibrary() {
    // Holds Zebtools from GaugeCreate to GaugeClose or ReleaseTools. It is empty at all other
    // times.
    static std::unique_ptr<TLibrary> lib;
    return lib;
}
// True only between a GaugeCreate whose export resolved and the next GaugeClose.
bool gGaugeOpen = false;

} // namespace

QByteArray ToAnsi(const QString& text) { return db::toAnsi(text); }

QString FromAnsi(const char* text) {
    // A null pointer gives an empty string instead of reaching the converter.
    if (!text) return {};
    return db::fromAnsi(std::string_view(text));
}

QString ProgramFolder() {
    const QString dir = QCoreApplication::applicationDirPath();
    // The program's own folder is used only while it is writable. Otherwise the per-user data
    // folder is used, and it is created if it does not exist yet.
    if (QFileInfo(dir).isWritable()) return dir;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(data);
    return data;
}

QString DataFile(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath();
    // The program's folder wins over the installed data folder. The first candidate that is an
    // existing file is returned with its ".." parts resolved.
    for (const QString& candidate :
         {dir + QLatin1Char('/') + name,
          dir + QStringLiteral("/../" TABULON_INSTALL_DATADIR "/tabulon/") + name})
        if (QFileInfo(candidate).isFile()) return QDir::cleanPath(candidate);
    return {};
}

// An empty folder switches the override off again.
void SetLibraryFolder(const QString& folder) { folderOverride() = folder; }

QString LibraryFolder() {
    if (!folderOverride().isEmpty()) return folderOverride();
    const QString dir = QCoreApplication::applicationDirPath();
    const QString installed = QDir::cleanPath(dir + QStringLiteral("/../" TABULON_INSTALL_LIBDIR "/tabulon"));
    // The installed library folder is chosen only when Zebtools is not beside the program and that
    // folder exists. Otherwise the program's folder is used, even when it holds no library.
    if (!QFileInfo::exists(dir + QLatin1Char('/') + LibraryFileName(QStringLiteral("Zebtools"))) &&
        QFileInfo(installed).isDir())
        return installed;
    return dir;
}

// No folder is added here. Callers prefix it, or leave it bare for the system's search.
QString LibraryFileName(const QString& baseName) {
    return QStringLiteral("lib") + baseName + QStringLiteral(".so");
}

TLibrary::TLibrary(const QString& baseName) {
    // Code of a freed library may still be referenced by queued Qt events of its
    // windows, so a free releases the handle but leaves the code mapped.
    library_.setLoadHints(QLibrary::PreventUnloadHint);
    // The copy in LibraryFolder is tried first, and only if that file exists.
    const QString local = LibraryFolder() + QLatin1Char('/') + LibraryFileName(baseName);
    if (QFileInfo::exists(local)) {
        library_.setFileName(local);
        loaded_ = library_.load();
    }
    // A local file that failed to load also falls back to the system's search by bare file name.
    if (!loaded_) {
        library_.setFileName(LibraryFileName(baseName)); // the system's search
        loaded_ = library_.load();
    }
}

TLibrary::~TLibrary() {
    // Freeing is left to the process end: the code stays mapped anyway (see the
    // load hint), and an unload through one handle would invalidate every other
    // open handle of the same file, such as the progress window's.
}

// The library is loaded just for this query and released again when lib goes out of scope.
int32_t LibraryVersion(const QString& baseName) {
    TLibrary lib(baseName);
    auto* version = lib.resolve<int32_t()>("ZebVersion");
    return version ? version() : 0;
}

bool CheckLibraryVersion(const QString& baseName, int major, int minor) {
    const int32_t v = LibraryVersion(baseName);
    // Example: v = 0x00010003 gives haveMajor 1 and haveMinor 3. A missing library or export gives
    // 0, read as 0.0, which fails every check of 1.x.
    const int haveMajor = (v >> 16) & 0xFFFF, haveMinor = v & 0xFFFF;
    // The check passes when the major is higher, or when the major is equal and the minor at least
    // as high. Version 2.0 passes a 1.5 check, and 1.2 fails a 1.3 check.
    if (haveMajor > major || (haveMajor == major && haveMinor >= minor)) return true;
    ShowMessage(QStringLiteral("Es wird die Programmbibliothek: ") + LibraryFileName(baseName) +
                    QLatin1Char('\r') + QStringLiteral("ab Version: ") + QString::number(major) +
                    QLatin1Char('.') + QString::number(minor) + QStringLiteral(" benötigt"),
                MsgKind::Warning, MsgButtons::Yes, 300, 130);
    return false;
}

// Without a message anchor the box goes to the screen's top left corner.
QPoint DialogPosition(int w, int h) {
    QWidget* main = MessageAnchor();
    if (!main) return {0, 0};
    return CentredPosition(main->frameGeometry(), w, h);
}

// The exports receive the main window's QWidget pointer as an opaque handle.
void* ApplicationHandle() { return MessageAnchor(); }

namespace zeb {

void SetUdfDll() {
    // The export is called once for each of the values 1, 2 and 3, in that order.
    TLibrary lib(QStringLiteral("Exfunc"));
    if (auto* fn = lib.resolve<void(int32_t)>("SetUdfDll"))
        for (int32_t driver : {1, 2, 3}) fn(driver);
}

// The tips beside the program, else those installed with it.
QString TipsFile() {
    // When neither file exists the local path is still returned, so ZebTips always receives a
    // name.
    const QString local = ProgramFolder() + QStringLiteral("/Tabulon.TPS");
    if (QFileInfo(local).isFile()) return local;
    const QString shipped = DataFile(QStringLiteral("Tabulon.TPS"));
    return shipped.isEmpty() ? local : shipped;
}

void Tips(bool always) {
    TLibrary lib(QStringLiteral("Zebtools"));
    auto* fn = lib.resolve<void(int32_t, int32_t, const char*, const char*, int32_t, void*)>(
        "ZebTips");
    if (!fn) return;
    // The exports take the top (y) before the left (x), unlike QPoint's order.
    const QPoint at = DialogPosition(441, 262);
    // The converted QByteArray temporaries live until the end of the full call expression, so the
    // pointers stay valid during the call.
    fn(at.y(), at.x(), "Tabulon",
       ToAnsi(TipsFile()).constData(),
       always ? 1 : 0, ApplicationHandle());
}

void About(const QString& versionText) {
    TLibrary lib(QStringLiteral("Zebtools"));
    auto* fn = lib.resolve<void(int32_t, int32_t, const char*, const char*, const char*, void*)>(
        "ZebAbout");
    if (!fn) return;
    const QPoint at = DialogPosition(354, 263);
    fn(at.y(), at.x(), "Tabulon", ToAnsi(QCoreApplication::applicationFilePath()).constData(),
       ToAnsi(versionText).constData(), ApplicationHandle());
}

bool EditStructure(int mode, int tableKind, QString& path) {
    // The version check runs before the real load, so an outdated library shows the warning and
    // nothing else.
    if (!CheckLibraryVersion(QStringLiteral("Zebtools"), 1, 3)) return false;
    TLibrary lib(QStringLiteral("Zebtools"));
    auto* fn =
        lib.resolve<int32_t(char**, int32_t, int32_t, int32_t, int32_t, void*)>("ZebModiStru");
    if (!fn) return false;
    const QByteArray current = ToAnsi(path);
    // Mode 0 prefills the buffer with the current path, while a new table starts empty. The buffer
    // holds at least 256 bytes, or the path's length plus its NUL when that is longer.
    OutBuffer buffer(mode == 0 ? path : QString(), qMax<int>(256, int(current.size()) + 1));
    const QPoint at = DialogPosition(383, 298);
    // The table kind reaches the library offset by 30: kind 2 is passed as 32. A result of zero or
    // less leaves path untouched.
    if (fn(buffer.address(), mode, 30 + tableKind, at.y(), at.x(), ApplicationHandle()) <= 0)
        return false;
    path = buffer.text();
    return true;
}

bool InputDialog(QString& title) {
    TLibrary lib(QStringLiteral("Zebtools"));
    auto* fn = lib.resolve<int32_t(int32_t, int32_t, const char*, const char*, const char*, char**,
                                   void*)>("ZebDialog");
    if (!fn) return false;
    // The title is padded with spaces or cut to exactly 100 characters, and then fits the 101-byte
    // buffer with its NUL.
    OutBuffer buffer(title.leftJustified(100, QLatin1Char(' '), true), 101);
    const QPoint at = DialogPosition(290, 123);
    if (fn(at.y(), at.x(), ToAnsi(QStringLiteral("Tabulon Programmtitel eingeben")).constData(),
           "Programmtitel:", ToAnsi(QStringLiteral("Titel für die Datenbank eingeben")).constData(),
           buffer.address(), ApplicationHandle()) <= 0)
        return false;
    // The padding added above is trimmed off again, together with any spaces the user typed at
    // either end.
    title = buffer.text().trimmed();
    return true;
}

void FileCopy(const QString& source, const QString& target) {
    TLibrary lib(QStringLiteral("Zebtools"));
    if (auto* fn = lib.resolve<void(const char*, const char*, void*)>("ZebFileCopy"))
        fn(ToAnsi(source).constData(), ToAnsi(target).constData(), ApplicationHandle());
}

void GaugeCreate(const QString& caption1, const QString& caption2, const QString& file1,
                 const QString& file2) {
    // The library is loaded only on the first create. A second GaugeCreate without a close reuses
    // it.
    auto& lib = gaugeLibrary();
    if (!lib) lib = std::make_unique<TLibrary>(QStringLiteral("Zebtools"));
    auto* fn = lib->resolve<void*(int32_t, int32_t, const char*, const char*, const char*,
                                  const char*, void*)>("ZebGaugeCr");
    if (!fn) return;
    const QPoint at = DialogPosition(326, 97);
    fn(at.y(), at.x(), ToAnsi(caption1).constData(), ToAnsi(caption2).constData(),
       ToAnsi(file1).constData(), ToAnsi(file2).constData(), ApplicationHandle());
    // The open flags are set only when the window-creating export was found and called.
    gGaugeOpen = true;
    Wert.ProgressOpen = 1;
}

void GaugeStep(const QString& caption1, const QString& caption2, const QString& file1,
               const QString& file2, int percent) {
    auto& lib = gaugeLibrary();
    // Steps before a create, or after a close, do nothing.
    if (!lib || !gGaugeOpen) return;
    if (auto* fn = lib->resolve<void(const char*, const char*, const char*, const char*,
                                     int32_t)>("ZebGaugeSt"))
        fn(ToAnsi(caption1).constData(), ToAnsi(caption2).constData(), ToAnsi(file1).constData(),
           ToAnsi(file2).constData(), percent);
}

void GaugeClose() {
    auto& lib = gaugeLibrary();
    // The close export is called only while a window is open. The flags and the library are
    // cleared in every case.
    if (lib && gGaugeOpen)
        if (auto* fn = lib->resolve<void()>("ZebGaugeCl")) fn();
    gGaugeOpen = false;
    Wert.ProgressOpen = 0;
    // Releasing here ends the hold on Zebtools, so the next GaugeCreate loads it again.
    lib.reset();
}

bool GaugeOpen() { return gGaugeOpen; }

// The check on gGaugeOpen makes sure an open progress window is closed before the hold is dropped.
void ReleaseTools() {
    if (gGaugeOpen) GaugeClose();
    gaugeLibrary().reset();
}

void IniWrite(const QString& path, const QString& listAccess, const QString& master, int lock,
              int edit, int update, int pack, int exclusive, int autoSave, const QString& fg,
              const QString& hg, const QString& fo, const QString& ff, int top, int left,
              int height, int width) {
    TLibrary lib(QStringLiteral("Zebtools"));
    auto* fn = lib.resolve<void(const char*, const char*, const char*, int32_t, int32_t, int32_t,
                                int32_t, int32_t, int32_t, const char*, const char*, const char*,
                                const char*, int32_t, int32_t, int32_t, int32_t)>("ZebIniWrite");
    // Without the export the settings file is not written and no message appears.
    if (!fn) return;
    fn(ToAnsi(path).constData(), ToAnsi(listAccess).constData(), ToAnsi(master).constData(), lock,
       edit, update, pack, exclusive, autoSave, ToAnsi(fg).constData(), ToAnsi(hg).constData(),
       ToAnsi(fo).constData(), ToAnsi(ff).constData(), top, left, height, width);
}

void IniCopyWrite(const QString& path, const QString& keys, const QString& values) {
    TLibrary lib(QStringLiteral("Zebtools"));
    if (auto* fn = lib.resolve<void(const char*, const char*, const char*)>("ZebIniCpWr"))
        fn(ToAnsi(path).constData(), ToAnsi(keys).constData(), ToAnsi(values).constData());
}

bool ConvertTable(QString& path) {
    TLibrary lib(QStringLiteral("Zebexport"));
    auto* fn = lib.resolve<int32_t(const char*, char**, int32_t)>("DbfToXbase");
    if (!fn) return false;
    const QByteArray source = ToAnsi(path);
    // The buffer holds 256 bytes, or the path's length plus two when that is longer, and starts
    // with the source path.
    OutBuffer buffer(path, source.size() > 256 ? int(source.size()) + 2 : 256);
    // The third argument is always 0 here. A result of zero or less leaves path unchanged.
    if (fn(source.constData(), buffer.address(), 0) <= 0) return false;
    path = buffer.text();
    return true;
}

// Unlike the other dialogs, ZebSetup returns an unsigned byte. Only 0 counts as cancelled.
bool Setup(SetupValues& v) {
    if (!CheckLibraryVersion(QStringLiteral("Zebtools"), 1, 3)) return false;
    TLibrary lib(QStringLiteral("Zebtools"));
    auto* fn = lib.resolve<uint8_t(int32_t, int32_t, const char*, int32_t*, int32_t*, int32_t*,
                                   int32_t*, int32_t*, char**, char**, char**, char**, const char*,
                                   char**, void*)>("ZebSetup");
    if (!fn) return false;
    // The four colour buffers hold 22 bytes each, that is, up to 21 ANSI characters plus the NUL.
    OutBuffer fg(v.fg, 22), hg(v.hg, 22), fo(v.fo, 22), ff(v.ff, 22);
    // The dialog writes one flag and a comma per field, also when fewer came in.
    const int fieldCount = int(v.copyFields.split(QLatin1Char(','), Qt::SkipEmptyParts).size());
    // Example: copyFields "A,B,C" has 3 fields, which needs 6 bytes for "1,1,1,". An empty
    // copyFlags then gets max(1, 6) = 6 bytes.
    OutBuffer flags(v.copyFlags, qMax(int(ToAnsi(v.copyFlags).size()) + 1, 2 * fieldCount));
    const QPoint at = DialogPosition(359, 199);
    const QByteArray base = ToAnsi(ProgramFolder() + "/Tabulon");
    // The five numbers are written by the library straight into v. The strings are only copied
    // back below, and only on success.
    if (fn(at.y(), at.x(), base.constData(), &v.lock, &v.edit, &v.exclusive, &v.autoSave,
           &v.update, fg.address(), hg.address(), fo.address(), ff.address(),
           ToAnsi(v.copyFields).constData(), flags.address(), ApplicationHandle()) == 0)
        return false;
    // On a cancel none of the string fields of v are changed.
    v.fg = fg.text().left(22);
    v.hg = hg.text().left(22);
    v.fo = fo.text().left(22);
    v.ff = ff.text().left(22);
    v.copyFlags = flags.text();
    return true;
}

bool SetupPicture(PictureValues& v) {
    if (!CheckLibraryVersion(QStringLiteral("Zebtools"), 1, 5)) return false;
    TLibrary lib(QStringLiteral("Zebtools"));
    auto* fn = lib.resolve<int32_t(int32_t, int32_t, char**, char**, char**, void*)>(
        "ZebSetupPict");
    if (!fn) return false;
    // The folder and program buffers hold 255 bytes, the extension buffer 10.
    OutBuffer folder(v.folder, 255), program(v.program, 255), extension(v.extension, 10);
    const QPoint at = DialogPosition(369, 178);
    if (fn(at.y(), at.x(), folder.address(), program.address(), extension.address(),
           ApplicationHandle()) <= 0)
        return false;
    v.folder = folder.text();
    v.program = program.text();
    v.extension = extension.text();
    return true;
}

} // namespace zeb
} // namespace tabulon::app
