/*
 * Keeps the recent-table list in QSettings under organisation "Fundus" and application "Tabulon".
 * Add and Remove save at once, so the stored list follows every change.
 */
#include "app/main/RecentFiles.h"

#include <QSettings>

namespace tabulon::app {

namespace {
const char* kKey = "MainForm/Recent";
}

void RecentFiles::Load() {
    QSettings s(QStringLiteral("Fundus"), QStringLiteral("Tabulon"));
    // Stored lists longer than the capacity are cut to the first six entries.
    paths_ = s.value(QLatin1String(kKey)).toStringList().mid(0, kCapacity);
}

void RecentFiles::Save() const {
    QSettings s(QStringLiteral("Fundus"), QStringLiteral("Tabulon"));
    s.setValue(QLatin1String(kKey), paths_);
}

void RecentFiles::Add(const QString& path) {
    if (path.isEmpty()) return;
    // Removing every exact, case-sensitive copy first keeps the path from appearing twice.
    paths_.removeAll(path);
    paths_.prepend(path);
    while (paths_.size() > kCapacity) paths_.removeLast();
    Save();
}

void RecentFiles::Remove(const QString& path) {
    // Writes settings only when something was actually removed.
    if (paths_.removeAll(path) > 0) Save();
}

} // namespace tabulon::app
