#pragma once
// The red warning window of the mass commands: caption "Achtung", the text in
// bold, "OK" and "Abbrechen".
#include <QDialog>
#include <functional>

namespace tabulon::app {

class TWarnTotal : public QDialog {
    Q_OBJECT
public:
    explicit TWarnTotal(const QString& text, QWidget* anchor = nullptr);

    // Shows the window centred over `anchor` with a beep; true on OK.
    static bool Ask(const QString& text, QWidget* anchor);
    // While set, Ask hands the text to the hook and takes its answer (tests).
    static void SetHook(std::function<bool(const QString&)> hook);
};

} // namespace tabulon::app
