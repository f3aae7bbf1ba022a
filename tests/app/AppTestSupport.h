/*
 * FakeHost stands in for the main window as a TDataHost and stores whatever it is told in public
 * fields that tests read back. Answers installs a process-wide message hook that answers each
 * message box from a queue and records its text, then removes the hook when it is destroyed.
 * makeTable, writeFile and readFile make and inspect real files, and resetWert puts the global
 * Wert back to its defaults.
 */
#pragma once
// A recorder in place of the main window, and small tables made per test.
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>

#include "app/data/Data.h"
#include "app/main/Messages.h"
#include "engine/Table.h"

namespace tabulon::app::test {

// Status texts, titles and menu state are kept as last set. BuildAutoForm and StartIdleTimer are
// counted, recent-file calls are appended in order, and the other window commands do nothing.
struct FakeHost : TDataHost {
    QString panels[3];
    QString caption, appTitle;
    int menuEdit = -1;
    bool menuOpen = false;
    int autoForms = 0;
    QStringList recentAdded, recentRemoved;
    int idleStarts = 0;
    WindowPlacement placement;

    // The panel number indexes panels[3] without a check, so callers must pass 0, 1 or 2.
    void SetStatus(int p, const QString& t) override { panels[p] = t; }
    QString Status(int p) const override { return panels[p]; }
    void SetTitles(const QString& c, const QString& a) override { caption = c, appTitle = a; }
    void SetMenuState(int e, bool o) override { menuEdit = e, menuOpen = o; }
    void SetPictureCommands(bool) override {}
    void SetAutoFormEnabled(bool) override {}
    void ClearForm() override {}
    void LoadForm(const QString&) override {}
    void BuildAutoForm() override { ++autoForms; }
    void ShowBasMaske(int) override {}
    void RecentRemove(const QString& p) override { recentRemoved << p; }
    void RecentAdd(const QString& p) override { recentAdded << p; }
    void StartIdleTimer() override { ++idleStarts; }
    WindowPlacement Placement() const override { return placement; }
    void SetPlacement(const WindowPlacement& p) override { placement = p; }
    void ProcessEvents() override {}
};

// Answers the message boxes in order and remembers their texts.
struct Answers {
    std::deque<MsgAnswer> queue;
    QStringList asked;
    // The hook captures this, so an Answers must stay in scope while boxes can appear. Destroying
    // any Answers clears the hook, so only one should be alive at a time.
    Answers(std::initializer_list<MsgAnswer> a = {}) : queue(a) {
        SetMessageHook([this](const MessageRequest& r) {
            asked << r.text;
            // Once the queue is used up, every further box is answered No, and its text is still
            // recorded in asked.
            if (queue.empty()) return MsgAnswer::No;
            const MsgAnswer next = queue.front();
            queue.pop_front();
            return next;
        });
    }
    ~Answers() { SetMessageHook({}); }
};

// Creates the table, appends one record per count, and sets field 1 (NAME with the default fields)
// to "Name" plus the record number. For example, records = 3 gives Name1, Name2 and Name3, with
// BETRAG left blank. The path is returned so the call can be used inline.
inline QString makeTable(const QString& path, int records,
                         std::vector<engine::FieldSpec> fields = {{"NAME", 'C', 10, 0},
                                                                  {"BETRAG", 'N', 8, 2}},
                         engine::CreateLevel level = engine::CreateLevel::FoxPro) {
    auto t = engine::Table::create(QFile::encodeName(path).toStdString(), level, fields);
    for (int i = 1; i <= records; ++i) {
        t->appendBlank();
        t->putString(1, "Name" + std::to_string(i));
        t->commit();
    }
    t->close();
    return path;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // If the file cannot be opened, nothing is written and no error is reported.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    // A missing or unreadable file reads as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every test starts from the program's defaults.
inline void resetWert() { Wert = TWert(); }

} // namespace tabulon::app::test
