/*
 * Declares the two INI writers: one for settings, colours and window geometry, one for integer
 * keys of the Copy section.
 */
#pragma once
// The settings writer's exports.
#include "tools/Export.h"

// An integer of -1 or a text of at most one character leaves its key unchanged.
ZEB_EXPORT void ZebIniWrite(const char* path, const char* listAccess, const char* masterPath,
                            int32_t settingsLock, int32_t editPermission, int32_t updateMode,
                            int32_t packPending, int32_t exclusive, int32_t autoSave,
                            const char* textColour, const char* background,
                            const char* focusBackground, const char* focusText, int32_t top,
                            int32_t left, int32_t height, int32_t width);
// keys and values are comma lists matched by position.
ZEB_EXPORT void ZebIniCpWr(const char* path, const char* keys, const char* values);
