#pragma once
// The program's help: topics by keyword (the "Hilfe" buttons, help contexts,
// the help menu). The help window registers itself when it is built in;
// without it the commands say that no help is installed.
#include <QString>
#include <functional>

namespace tabulon::app {

struct HelpHandler {
    std::function<void(const QString& keyword)> topic; // empty keyword: contents
    std::function<void()> index;                       // the keyword list
};
void SetHelpHandler(HelpHandler handler);

void ShowHelp(const QString& keyword = {});
void ShowHelpIndex();
// Windows with a help context (108 table view, 111 full-text search, 112 query).
void ShowHelpContext(int context);

} // namespace tabulon::app
