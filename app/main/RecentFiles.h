#pragma once
// The six tables closed last, most recent first, kept across runs.
#include <QString>
#include <QStringList>

namespace tabulon::app {

class RecentFiles {
public:
    static constexpr int kCapacity = 6;
    void Load();  // from QSettings (Fundus / Tabulon, MainForm/Recent)
    void Save() const;
    void Add(const QString& path);    // to the top; the oldest beyond six falls off
    void Remove(const QString& path);
    const QStringList& Paths() const { return paths_; }

private:
    QStringList paths_;
};

} // namespace tabulon::app
