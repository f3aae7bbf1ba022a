#pragma once
// The progress window for callers' long loops and the file copy with progress.
#include <cstdint>

#include <QString>
#include <QStringList>

#include "tools/Export.h"

namespace zebtools {
class TFormCopy;

TFormCopy* currentGauge(); // the window between ZebGaugeCr and ZebGaugeCl, else null

enum class CopyResult { Copied, SourceMissing, Failed };
// The copy behind ZebFileCopy; blockSize is 2048 for the export.
CopyResult copyFileWithProgress(const QString& source, const QString& target, int blockSize);

// Items of a comma text: separated by commas, an item in double quotes may hold
// blanks and commas ("" stands for one quote inside).
QStringList splitCommaText(const QString& text);
} // namespace zebtools

ZEB_EXPORT void* ZebGaugeCr(int32_t top, int32_t left, const char* caption1, const char* caption2,
                            const char* file1, const char* file2, void* appWindow);
ZEB_EXPORT void ZebGaugeSt(const char* caption1, const char* caption2, const char* file1,
                           const char* file2, int32_t percent);
ZEB_EXPORT void ZebGaugeCl();
ZEB_EXPORT void ZebFileCopy(const char* source, const char* target, void* window);

// The structure editor. name: address of the caller's buffer of at least 256 bytes
// holding the table's path (modify) and receiving the chosen path. Result 1 when
// a table was written, 0 when the user left the dialog.
ZEB_EXPORT int32_t ZebModiStru(char** name, int32_t mode, int32_t code, int32_t top, int32_t left,
                               void* appWindow);
ZEB_EXPORT int32_t ZebModiStruEx(char** name, const char* fixedList, const char* lengthOnlyList,
                                 int32_t code, int32_t top, int32_t left, void* appWindow);
ZEB_EXPORT int32_t ZebModiStruCr(char** name, const char* names, const char* types,
                                 const char* lengths, const char* decimals, int32_t code,
                                 int32_t top, int32_t left, void* appWindow);
