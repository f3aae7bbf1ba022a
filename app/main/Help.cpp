/*
 * Keeps one process-wide HelpHandler, set by the help window, and routes topic, index and context
 * requests to it, showing a "not installed" message when the needed function is empty.
 */
#include "app/main/Help.h"

#include "app/main/Messages.h"

namespace tabulon::app {

namespace {
HelpHandler& handler() {
    // Created on first use and shared by all the functions below.
    static HelpHandler h;
    return h;
}
void notInstalled() {
    ShowMessage(
        QStringLiteral(
            "Die Hilfe ist nicht installiert.\rDie Hilfedatei Tabulon.qhc wurde nicht gefunden."),
        MsgKind::Information, MsgButtons::Ok, 300);
}
} // namespace

void SetHelpHandler(HelpHandler h) {
    handler() = std::move(h);
}

void ShowHelp(const QString& keyword) {
    if (handler().topic)
        handler().topic(keyword);
    else
        notInstalled();
}

void ShowHelpIndex() {
    if (handler().index)
        handler().index();
    else
        notInstalled();
}

void ShowHelpContext(int context) {
    // For example, context 108 asks for the keyword Kontext108.
    ShowHelp(QStringLiteral("Kontext%1").arg(context));
}

} // namespace tabulon::app
