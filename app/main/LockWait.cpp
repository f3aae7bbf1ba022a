/*
 * Lets the user decide what happens when a lock cannot be had within the engine's wait.
 * InstallLockWait copies the stored wait into the engine's settings and installs one handler for
 * every Dataset. The handler builds the box text with LockedText and returns true for
 * "Wiederholen". The wait is kept in whole seconds in QSettings and in milliseconds in the engine,
 * and SetLockWaitSeconds updates both.
 */
#include "app/main/LockWait.h"

#include <QRegularExpression>
#include <QSettings>
#include <algorithm>

#include "app/main/Messages.h"
#include "db/Dataset.h"
#include "engine/Settings.h"

namespace tabulon::app {

namespace {
constexpr int kDefaultSeconds = 5;
// The upper bound used both when reading and when storing the wait.
constexpr int kMostSeconds = 600; // a wait the user can still sit through

// Each call opens the same organisation/application store, so settings are shared with the rest of
// the program.
QSettings settings() {
    return QSettings(QStringLiteral("Fundus"), QStringLiteral("Tabulon"));
}
} // namespace

int LockWaitSeconds() {
    bool ok = false;
    const int seconds =
        settings().value(QStringLiteral("Locks/WaitSeconds"), kDefaultSeconds).toInt(&ok);
    // A stored value that is not a number falls back to 5. Numbers out of range are clamped, for
    // example -3 becomes 0 and 900 becomes 600.
    return ok ? std::clamp(seconds, 0, kMostSeconds) : kDefaultSeconds;
}

void SetLockWaitSeconds(int seconds) {
    seconds = std::clamp(seconds, 0, kMostSeconds);
    settings().setValue(QStringLiteral("Locks/WaitSeconds"), seconds);
    // The engine receives the new wait at once, so the next lock attempt uses it.
    engine::settings().lockWaitMs = seconds * 1000;
}

QString LockedText(const db::Dataset& table, const engine::EngineError& error, int seconds) {
    const QString message = QString::fromLocal8Bit(error.what());
    // The file named in the error wins. Otherwise the dataset's own file path is shown.
    const QString file =
        error.file().empty() ? table.filePath() : QString::fromLocal8Bit(error.file().c_str());
    QString who;
    // A message such as "Record 42 locked" yields record 42 in the text. Only a number directly
    // after "Record " at the start matches.
    if (const auto m = QRegularExpression(QStringLiteral("^Record (\\d+) ")).match(message);
        m.hasMatch())
        who = QStringLiteral("ein anderer Benutzer bearbeitet Datensatz %1 gerade")
                  .arg(m.captured(1));
    else if (message.startsWith(QLatin1String("Index")))
        who = QStringLiteral("ein anderer Benutzer schreibt gerade in die Indexdatei");
    else
        who = QStringLiteral("ein anderer Benutzer schreibt gerade in die Tabelle oder hat sie "
                             "für sich gesperrt");
    // One second gets the singular form, and every other count, 0 included, the plural.
    const QString waited =
        seconds == 1 ? QStringLiteral("1 Sekunde") : QStringLiteral("%1 Sekunden").arg(seconds);
    return QStringLiteral("Datensatz ist gesperrt: %1.\r"
                          "Die Sperre wurde nach %2 Wartezeit nicht frei.\r\r"
                          "Wiederholen: erneut warten.\r"
                          "Abbrechen: der Datensatz bleibt unverändert, Ihre Eingaben bleiben "
                          "im Formular erhalten.\r\r"
                          "Datei: %3")
        .arg(who, waited, file);
}

void InstallLockWait() {
    engine::settings().lockWaitMs = LockWaitSeconds() * 1000;
    db::Dataset::setLockWaitHandler([](const db::Dataset& table, const engine::EngineError& e) {
        // The milliseconds are rounded up to whole seconds, and a negative wait counts as 0.
        // Example: 1500 ms gives (1500 + 999) / 1000 = 2.
        const int seconds = (std::max(engine::settings().lockWaitMs, 0) + 999) / 1000;
        // Only a click on Retry returns true. Cancel, or closing the box, returns false.
        return ShowMessage(LockedText(table, e, seconds), MsgKind::Warning,
                           MsgButtons::RetryCancel) == MsgAnswer::Retry;
    });
}

} // namespace tabulon::app
