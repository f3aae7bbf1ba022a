/*
 * Maps command names to icons. Each kIcons entry pairs a tool button name with the menu item of
 * the same meaning, and find checks both names so the two get the same icon. CommandIcon asks the
 * desktop theme first and falls back to PNGs in the resources at 24 and 48 pixels.
 */
#include "app/main/Icons.h"

#include <QFile>

namespace tabulon::app {

namespace {

struct CommandIconEntry {
    const char* names[2]; // tool button and menu item of the same meaning
    const char* theme;    // freedesktop icon name
    const char* bundled;  // file stem in the bundled set
};

// Theme and bundled names differ only for the table view. Entries with a null second name have no
// menu item.
const CommandIconEntry kIcons[] = {
    {{"BtExit", "MenFileExit"}, "application-exit", "application-exit"},
    {{"BtOpen", "MenFileOpen"}, "document-open", "document-open"},
    {{"BtPrint", "MenFilePrnRec"}, "document-print", "document-print"},
    {{"BtUndo", "MenEditUndo"}, "edit-undo", "edit-undo"},
    {{"BtCut", "MenEditCut"}, "edit-cut", "edit-cut"},
    {{"BtCopy", "MenEditCopy"}, "edit-copy", "edit-copy"},
    {{"BtPaste", "MenEditPaste"}, "edit-paste", "edit-paste"},
    {{"BtFTS", "MenSeekFull"}, "system-search", "system-search"},
    {{"BtFirst", nullptr}, "go-first", "go-first"},
    {{"BtPrior", nullptr}, "go-previous", "go-previous"},
    {{"BtNext", nullptr}, "go-next", "go-next"},
    {{"BtLast", nullptr}, "go-last", "go-last"},
    {{"BtAppnd", "MenEditAppend"}, "list-add", "list-add"},
    {{"BtDelRec", "MenEditDelete"}, "edit-delete", "edit-delete"},
    {{"DsnSwitch1", "MenFormDes"}, "document-properties", "document-properties"},
    {{"BtTabVw", "MenEditTable"}, "view-list-details", "x-office-spreadsheet"},
    {{"BtBildAnzeigen", nullptr}, "image-x-generic", "image-x-generic"},
    {{"BtBildEinfuegen", nullptr}, "insert-image", "insert-image"},
};

const CommandIconEntry* find(const QString& name) {
    for (const CommandIconEntry& e : kIcons)
        for (const char* n : e.names)
            if (n && name == QLatin1String(n)) return &e;
    return nullptr;
}

} // namespace

QString CommandIconName(const QString& commandName) {
    const CommandIconEntry* e = find(commandName);
    // An unknown command gives an empty name.
    return e ? QString::fromLatin1(e->theme) : QString();
}

namespace {
QIcon bundledIcon(const QString& stem) {
    QIcon bundled;
    for (int size : {24, 48}) {
        const QString file = QStringLiteral(":/icons/%1-%2.png").arg(stem).arg(size);
        // Only sizes whose file exists are added; with none, the icon stays null.
        if (QFile::exists(file)) bundled.addFile(file, QSize(size, size));
    }
    return bundled;
}
} // namespace

QIcon CommandIcon(const QString& commandName) {
    const CommandIconEntry* e = find(commandName);
    if (!e) return {};
    return QIcon::fromTheme(QString::fromLatin1(e->theme),
                            bundledIcon(QString::fromLatin1(e->bundled)));
}

QIcon ThemeIcon(const QString& name, const QIcon& fallback) {
    const QIcon bundled = bundledIcon(name);
    // A null bundled icon means no resource file exists, so the caller's fallback stands behind
    // the theme icon instead.
    return QIcon::fromTheme(name, bundled.isNull() ? fallback : bundled);
}

} // namespace tabulon::app
