#pragma once
// Qt's own texts (file, colour and message dialogs, context menus of edit
// fields, the help window's search) in German, whatever the user's locale says.
class QCoreApplication;

namespace tabulon::app {

// Installs Qt's German translation; false when it is not installed on the system.
bool InstallQtGerman(QCoreApplication& app);

} // namespace tabulon::app
