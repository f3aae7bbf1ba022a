/*
 * Measures keyboard idle time on top of a repeating timer. Start installs an application-wide
 * event filter that stamps LastKey on each key press, and Stop removes it again. IdleMinutes
 * derives the idle time from LastKey. LastKey is static, so every instance shares one last-key
 * time.
 */
#include "app/main/IdleTimer.h"

#include <QCoreApplication>
#include <QEvent>
#include <cmath>

namespace tabulon::app {

// Shared by all instances. It stays invalid until the first Start, Reset or key press, and
// IdleMinutes reports 0 while it is invalid.
QDateTime TVIdleTimer::LastKey;

TVIdleTimer::TVIdleTimer(QObject* parent) : QTimer(parent) {
    // 300000 ms: the timeout fires every five minutes until Stop.
    setInterval(300000);
    setSingleShot(false);
}

TVIdleTimer::~TVIdleTimer() { Stop(); }

void TVIdleTimer::Start() {
    start();
    // watching_ keeps repeated Start calls from installing the filter twice.
    if (!watching_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        watching_ = true;
    }
    Reset();
}

void TVIdleTimer::Reset() { LastKey = QDateTime::currentDateTime(); }

void TVIdleTimer::Stop() {
    stop();
    // The filter is removed only if it was installed, and only while the application object still
    // exists.
    if (watching_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    watching_ = false;
}

int TVIdleTimer::IdleMinutes(const QDateTime& now) const {
    // A stopped timer never reports idle time, whatever LastKey holds.
    if (!isActive() || !LastKey.isValid()) return 0;
    // Example: a key pressed 10 minutes ago gives days = 600000 / 86400000 ≈ 0.006944. Multiplied
    // by 1440.1 that is ≈ 10.0069, which truncates to 10.
    const double days = double(LastKey.msecsTo(now)) / 86400000.0;
    return int(std::trunc(days * 1440.1));
}

bool TVIdleTimer::eventFilter(QObject* watched, QEvent* event) {
    // Only key events count. ShortcutOverride is included because a key that triggers a shortcut
    // may reach this filter only as that event.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        LastKey = QDateTime::currentDateTime();
    return QTimer::eventFilter(watched, event);
}

} // namespace tabulon::app
