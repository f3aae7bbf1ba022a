#pragma once
// The progress window for callers' long loops and the file copy with progress.
#include <cstdint>

#include <QString>

#include "tools/Export.h"

namespace zebtools {
class TFormCopy;

TFormCopy* currentGauge(); // the window between ZebGaugeCr and ZebGaugeCl, else null

enum class CopyResult { Copied, SourceMissing, Failed };
// The copy behind ZebFileCopy; blockSize is 2048 for the export.
CopyResult copyFileWithProgress(const QString& source, const QString& target, int blockSize);
} // namespace zebtools

ZEB_EXPORT void* ZebGaugeCr(int32_t top, int32_t left, const char* caption1, const char* caption2,
                            const char* file1, const char* file2, void* appWindow);
ZEB_EXPORT void ZebGaugeSt(const char* caption1, const char* caption2, const char* file1,
                           const char* file2, int32_t percent);
ZEB_EXPORT void ZebGaugeCl();
ZEB_EXPORT void ZebFileCopy(const char* source, const char* target, void* window);
