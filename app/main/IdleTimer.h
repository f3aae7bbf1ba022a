#pragma once
// TVIdleTimer: a timer that also knows how long ago the user last pressed a key.
// Only key presses count; mouse activity does not reset the idle time.
#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace tabulon::app {

class TVIdleTimer : public QTimer {
    Q_OBJECT
public:
    explicit TVIdleTimer(QObject* parent = nullptr);
    ~TVIdleTimer() override;

    void Start(); // enable, watch the keyboard, last key = now
    void Reset(); // last key = now
    void Stop();  // disable, stop watching
    // 0 when stopped; else trunc((now - last key) in days x 1440.1).
    int IdleMinutes(const QDateTime& now = QDateTime::currentDateTime()) const;

    static QDateTime LastKey;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool watching_ = false;
};

} // namespace tabulon::app
