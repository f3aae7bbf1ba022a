#pragma once
// DbfToXbase: copies a DBF table of any dialect the engine reads (dBase IV with
// memo, dBase 7, ...) into a new table of the FoxPro, dBase III+, dBase IV or
// dBase 7 level, with its memos and without the records marked as deleted.
#include <QString>
#include <cstdint>
#include <functional>

#define ZEBEXPORT_API extern "C" __attribute__((visibility("default")))

class QFileDialog;

namespace zebexport {

// Target levels as the conversion numbers them.
enum Level { FoxPro = 25, DBase3 = 3, DBase4 = 4, DBase7 = 7 };

// The name the save dialog proposes: the source without its extension + "c.DBF".
QString proposedName(const QString& source);
// The save dialog's entries: the first two, or all four when extended.
QStringList filters(bool extended);
int levelOfFilter(const QString& filter);

// Converts source into target at the level; throws the engine's error.
void convert(const QString& source, const QString& target, int level);

// The whole export: 1 when converted (target then holds its path), else 0.
// maxTarget is the size of the caller's buffer in bytes.
int dbfToXbase(const QString& source, QString& target, int level, int maxTarget);

// Error boxes (task-modal, error icon); tests see them through the hook instead.
using MessageHook = std::function<void(const QString& text, const QString& caption)>;
void setMessageHook(MessageHook hook);
// Tests answer the save dialog through this hook; empty restores the dialog.
using DialogHook = std::function<void(QFileDialog& dialog)>;
void setDialogHook(DialogHook hook);

} // namespace zebexport

// source: the table; target: address of the caller's buffer (at least 256 bytes,
// or the source path's length + 2) holding the target path for a direct call and
// receiving the converted table's path; level: 0 save dialog with FoxPro and
// dBase III+, 100 or more the same with dBase IV and dBase 7, else that level.
ZEBEXPORT_API int32_t DbfToXbase(const char* source, char** target, int32_t level);
