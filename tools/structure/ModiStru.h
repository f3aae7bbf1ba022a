#pragma once
// The structure editor's model: field rows, their rules, the save formats and
// the rewrite of a table with a new structure. No window is needed here.
#include <functional>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

namespace zebtools {

// One row of the structure: a field as the dialog shows it.
struct StructRow {
    QString name;
    QString type = QStringLiteral("Character"); // a type word
    int length = 20;
    int decimals = 0;
    bool operator==(const StructRow&) const = default;
};

// The six words the type list offers, in order ("Float" occurs only when loaded).
const QStringList& typeWords();
// Word for an engine type letter (B Blob, C, D Datum, F, L Logic, M, N); others Character.
QString typeWordForLetter(QChar letter);
// Letter written for a word; Blob is written as M.
char letterForTypeWord(const QString& word);
bool isBlobWord(const QString& word);

// Type rules: decimals only for Numeric (Float keeps its own); fixed lengths for
// B 10, D 8, L 1, M 10. Returns whether length and decimals stay editable.
struct CellLocks {
    bool lengthEditable = true;
    bool decimalsEditable = false;
};
CellLocks applyTypeRules(StructRow& row);
// Leaving the decimals cell: decimals not below the length become 0.
void fixDecimals(StructRow& row);
// One typed character of a name: upper case; 1-19, 0-9, A-Z and _ pass, others become _.
QChar nameCharacter(QChar typed);
QString normaliseName(const QString& typed);

// Checks the rows before writing; empty when they can be written, else the
// German message for the user.
QString validateRows(const std::vector<StructRow>& rows);

// Reads the structure of a table. A memo field whose value in the first record
// holds binary data (a NUL byte) is listed as Blob. Empty with error set on failure.
std::vector<StructRow> loadStructure(const QString& path, QString* error);

// Save formats: table kind 1 dBase III (.DBT), 2 FoxPro (.FPT), 3 HiPer-Six (.SMT).
struct SaveFormat {
    bool dialog = false;  // a save dialog is shown
    QList<int> kinds;     // kinds it lists, in order
    int kind = 2;         // preselected kind, or the kind written without a dialog
};
SaveFormat saveFormatForCode(int code); // codes of 100 and more are reduced by 100
QString filterForKind(int kind);        // "Datenbank FoxPro (*.DBF)" ...
QString memoExtensionForKind(int kind); // ".DBT", ".FPT", ".SMT"

// Backup name of a file: base name, "~", the extension given (KUNDEN.DBF -> KUNDEN~.DBF).
QString backupName(const QString& path, const QString& extension);

// The 58-byte 1 x 1 white bitmap stored in the Blob fields of a new table.
QByteArray blobSeedImage();

struct WriteRequest {
    QString source;      // table whose records are carried over; empty = new empty table
    QString target;      // path written
    int kind = 2;        // table kind written
    std::vector<StructRow> rows;
    std::function<void(int percent)> progress; // during the record copy; may be empty
};
struct WriteResult {
    bool ok = false;
    QString message;  // German message when not ok
    QString path;     // the table written
    QString notice;   // German note for the user after a save that kept not everything
};
// Writes the target under a temporary name beside it, copies the records of
// the source field by field by name and only then moves it into place. When
// target and source are the same file, the old table and memo file are kept
// as base~.ext backups (older backups are deleted first). Delete marks travel
// with their records. The tags of the source's production index are built anew
// on the new structure (a tag whose key no longer fits is dropped and named in
// the notice); the old production index file is kept as base~.ext too. On
// failure every existing file stays as it was.
WriteResult writeStructure(const WriteRequest& request);

} // namespace zebtools
