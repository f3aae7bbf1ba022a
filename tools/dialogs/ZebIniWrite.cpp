/*
 * Changes keys in an INI file through TIniList and saves it; if loading fails, neither function
 * writes anything. ZebIniWrite fills the "Einstellung" and "Allgemein" sections: an integer of -1
 * or a text of at most one character leaves its key untouched. The access keys and modes are
 * written only while settingsLock is 0. ZebIniCpWr writes comma-separated keys with integer values
 * into the "Copy" section.
 */
#include "tools/dialogs/ZebIniWrite.h"

#include <cstring>

#include "tools/Ansi.h"
#include "tools/dialogs/IniList.h"

using zebtools::fromAnsi;
using zebtools::TIniList;

namespace {
// A null text counts as length 0, so it is skipped like a one-character text.
size_t textLength(const char* text) { return text ? std::strlen(text) : 0; }
} // namespace

ZEB_EXPORT void ZebIniWrite(const char* path, const char* listAccess, const char* masterPath,
                            int32_t settingsLock, int32_t editPermission, int32_t updateMode,
                            int32_t packPending, int32_t exclusive, int32_t autoSave,
                            const char* textColour, const char* background,
                            const char* focusBackground, const char* focusText, int32_t top,
                            int32_t left, int32_t height, int32_t width) {
    TIniList ini;
    if (!ini.load(fromAnsi(path))) return;
    const QString settings = QStringLiteral("Einstellung");

    // The access keys stay as they are while the settings are locked.
    if (settingsLock == 0) {
        if (textLength(listAccess) > 1)
            ini.writeString(QStringLiteral("Allgemein"), QStringLiteral("Liste_Zugriff"),
                            fromAnsi(listAccess));
        if (textLength(masterPath) > 1)
            ini.writeString(settings, QStringLiteral("Datenbank"), fromAnsi(masterPath));
        // Sperre is written as 0 on each call made with the lock off.
        ini.writeInteger(settings, QStringLiteral("Sperre"), 0);
        if (editPermission != -1)
            ini.writeInteger(settings, QStringLiteral("Ändern"), editPermission);
        // Example: updateMode 2 is stored as "2  ;0=kein 1=Empfang 2=Senden 3=gemeinsam", the
        // value followed by its legend.
        if (updateMode != -1)
            ini.writeString(settings, QStringLiteral("Update"),
                            QString::number(updateMode) +
                                QStringLiteral("  ;0=kein 1=Empfang 2=Senden 3=gemeinsam"));
        if (packPending != -1) ini.writeInteger(settings, QStringLiteral("Packen"), packPending);
        if (exclusive != -1) ini.writeInteger(settings, QStringLiteral("Exklusiv"), exclusive);
        if (autoSave != -1) ini.writeInteger(settings, QStringLiteral("AutoSave"), autoSave);
    }

    const struct {
        const char* key;
        const char* value;
    } colours[] = {{"FarbenFg", textColour},
                   {"FarbenHg", background},
                   {"FarbenFo", focusBackground},
                   {"FarbenFf", focusText}};
    // The colours are written whether or not the settings are locked.
    for (const auto& c : colours)
        if (textLength(c.value) > 1)
            ini.writeString(settings, QString::fromLatin1(c.key), fromAnsi(c.value));

    const struct {
        QString key;
        int32_t value;
    } window[] = {{QStringLiteral("Oben"), top},
                  {QStringLiteral("Links"), left},
                  {QStringLiteral("Höhe"), height},
                  {QStringLiteral("Breite"), width}};
    // The window position and size are also written regardless of the lock; -1 skips one value.
    for (const auto& w : window)
        if (w.value != -1) ini.writeInteger(settings, w.key, w.value);
    ini.save();
}

ZEB_EXPORT void ZebIniCpWr(const char* path, const char* keys, const char* values) {
    TIniList ini;
    if (!ini.load(fromAnsi(path))) return;
    const QStringList keyList = fromAnsi(keys).split(QLatin1Char(','));
    const QStringList valueList = fromAnsi(values).split(QLatin1Char(','));
    // The keys drive the loop: "a,,b,c" with "1,x" writes a=1, b=0 and c=0, and the empty key is
    // skipped.
    for (int i = 0; i < keyList.size(); ++i) {
        const QString key = keyList[i].trimmed();
        if (key.isEmpty()) continue;
        bool ok = false;
        const int value = i < valueList.size() ? valueList[i].trimmed().toInt(&ok) : 0;
        ini.writeInteger(QStringLiteral("Copy"), key, ok ? value : 0);
    }
    ini.save();
}
