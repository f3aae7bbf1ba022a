#pragma once
// Icons of the commands: the desktop's icon theme by the freedesktop names,
// with the bundled set (app/main/icons) where the theme has none.
#include <QIcon>
#include <QString>

namespace tabulon::app {

// The icon of a menu item or tool button by its name ("BtCopy", "MenEditCopy");
// a null icon for commands that have none.
QIcon CommandIcon(const QString& commandName);
// The freedesktop name behind a command's icon, empty when it has none.
QString CommandIconName(const QString& commandName);
// An icon by its freedesktop name: the theme's, else the bundled one, else `fallback`.
QIcon ThemeIcon(const QString& name, const QIcon& fallback = {});

} // namespace tabulon::app
