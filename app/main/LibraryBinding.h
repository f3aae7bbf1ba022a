#pragma once
// Binding to the program's own libraries, loaded by file name when a command
// needs them: load, look the export up by name, call, free. A library that is
// missing, or lacks the export, makes the command do nothing.
//
// Versions: a library reports its version through the export
//     int32_t ZebVersion(void)   -> major << 16 | minor
// (the high and low word of the version). A library without that export counts
// as version 0.0.
#include <cstdint>

#include <QByteArray>
#include <QLibrary>
#include <QPoint>
#include <QString>

class QWidget;

namespace tabulon::app {

// Texts cross the boundary as zero-terminated Windows-1252 strings.
QByteArray ToAnsi(const QString& text);
QString FromAnsi(const char* text);

// Where the program keeps its own files (tips, "Tabulon.INI", the protocol): its
// folder when that is writable, else the user's data folder for Tabulon.
QString ProgramFolder();

// A file the program ships (tips, help): beside the program, or in the data
// folder of an installed program (<prefix>/share/tabulon). Empty when neither has it.
QString DataFile(const QString& name);

// The folder searched before the system's search: the program's folder when
// the libraries are beside it, else the installed library folder; unless set.
void SetLibraryFolder(const QString& folder);
QString LibraryFolder();
QString LibraryFileName(const QString& baseName); // "Zebtools" -> "libZebtools.so"

class TLibrary {
public:
    explicit TLibrary(const QString& baseName); // loads at once
    ~TLibrary();                                // frees, also after a failed call
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    bool loaded() const { return loaded_; }
    template <class Fn> Fn* resolve(const char* name) {
        return loaded_ ? reinterpret_cast<Fn*>(library_.resolve(name)) : nullptr;
    }
    QString fileName() const { return library_.fileName(); }

private:
    QLibrary library_;
    bool loaded_ = false;
};

// major << 16 | minor of the library's ZebVersion, 0 when missing.
int32_t LibraryVersion(const QString& baseName);
// Accepts a library of at least major.minor; otherwise shows the version warning.
bool CheckLibraryVersion(const QString& baseName, int major, int minor);

// Top left of a w x h box centred over the main window (the message anchor).
QPoint DialogPosition(int w, int h);
void* ApplicationHandle(); // the main window as the libraries' application window

// Calls into the libraries, in the program's words. Each loads and frees its
// library (except the progress window, which keeps Zebtools loaded from create to close).
namespace zeb {
void SetUdfDll();                                 // Exfunc: SetUdfDll(1), (2), (3)
void Tips(bool always);                           // ZebTips, flag 0 at start, 1 from the menu
void About(const QString& versionText);           // ZebAbout
// ZebModiStru; mode 0 = change the structure of path, 1 = new table. True when a table
// was written; path then holds its path.
bool EditStructure(int mode, int tableKind, QString& path);
bool InputDialog(QString& title);                 // ZebDialog for the program title
void FileCopy(const QString& source, const QString& target); // ZebFileCopy
void GaugeCreate(const QString& caption1, const QString& caption2, const QString& file1,
                 const QString& file2);
void GaugeStep(const QString& caption1, const QString& caption2, const QString& file1,
               const QString& file2, int percent);
void GaugeClose();
bool GaugeOpen();
void ReleaseTools(); // frees the progress window's hold on Zebtools (program end)
void IniWrite(const QString& path, const QString& listAccess, const QString& master, int lock,
              int edit, int update, int pack, int exclusive, int autoSave, const QString& fg,
              const QString& hg, const QString& fo, const QString& ff, int top, int left,
              int height, int width);
void IniCopyWrite(const QString& path, const QString& keys, const QString& values);
// Zebexport's DbfToXbase: true when converted; path then holds the converted table.
bool ConvertTable(QString& path);

struct SetupValues {
    int32_t lock = 0, edit = 1, exclusive = 0, autoSave = 1, update = 0;
    QString fg, hg, fo, ff;
    QString copyFields, copyFlags;
};
bool Setup(SetupValues& values); // ZebSetup (after the 1.3 version check)
struct PictureValues {
    QString folder, program, extension;
};
bool SetupPicture(PictureValues& values); // ZebSetupPict (after the 1.5 version check)
} // namespace zeb

} // namespace tabulon::app
