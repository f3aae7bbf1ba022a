/*
 * Loads Qt's German translations from Qt's own translations folder and installs each file that
 * loads, parented to the application so it lives as long as the application does.
 */
#include "app/main/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tabulon::app {

bool InstallQtGerman(QCoreApplication& app) {
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool base = false;
    // Qt's own dialogs, then the search part of the help window.
    for (const QString& name : {QStringLiteral("qtbase_de"), QStringLiteral("qt_help_de")}) {
        auto* translator = new QTranslator(&app);
        if (!translator->load(name, dir)) {
            delete translator;
            continue;
        }
        QCoreApplication::installTranslator(translator);
        // Only qtbase_de decides the result, so a missing qt_help_de still gives true.
        base = base || name == QLatin1String("qtbase_de");
    }
    return base;
}

} // namespace tabulon::app
