#pragma once
// Bringing data of a second table into the open table (Table1 of TData): the
// append of all records of a foreign table, and the merge of one or two fields
// of the insert table (Table3) into chosen fields of the open table. Both write
// through the dataset, so the open table's indexes, its LAST_EDIT stamp and its
// full-text index stay current.
#include <QString>
#include <cstdint>

#include "app/data/Data.h"

namespace tabulon::app {

// Copies the value of one field of the current record of `from` into `to`
// (a dataset in edit or insert state). A logical target takes the logical value,
// memo and blob pairs their bytes unchanged, everything else the text form.
// Throws what the target field refuses.
void CopyFieldValue(const db::Field& from, db::Field& to);

// Appends every record of the table at `path` (detected table kind `kind`) to
// Table1, fields matched by name. Text passes from the source's code page into
// the open table's (by their marks; an unmarked table counts as Windows-1252). A
// field without a partner or whose value is refused stays empty; values refused
// or cut to the field width are counted and reported at the end, the first few
// named. Records of the source carrying a delete mark are appended
// too (the engine shows them), without the mark. The sort order and the filter of
// Table1 stay as they were; the new records go to the end of the file.
// A failure of a record ends the run with a German message; the failed record is
// left blank and delete-marked, never half-written. Returns the records appended.
// Errors opening the source travel to the caller.
uint32_t AppendTable(TData& data, const QString& path, int kind);

// What the merge dialog hands to the run; fields by position, -1 = not chosen.
struct MergeSettings {
    int source = -1;  // field of the insert table whose text is copied
    int target = -1;  // field of the main table that is overwritten
    int source2 = -1; // optional second pair
    int target2 = -1;
    bool byContent = false; // false: same record number; true: equal compare fields
    int compareInsert = -1; // compare field of the insert table
    int compareMain = -1;   // compare field of the main table
};

struct MergeResult {
    bool ran = false;    // false when a choice was missing (reported) or a table closed
    bool failed = false; // a value was refused; the run ended (reported)
    uint32_t count = 0;  // records visited: the smaller of the two record counts
    uint32_t transferred = 0;
    uint32_t skipped = 0; // pairs with different compare fields (reported)
};

// Copies the chosen fields of Table3 into Table1, record by record. Missing
// choices are reported ("Datenbankfeld nicht angewählt!", "Vergleichsfeld nicht
// angewählt!") and nothing runs. Table1 is set to record order without a filter
// first. With byContent both tables are walked in parallel and only pairs with
// equal compare texts (exact, case-sensitive) are merged. `running` (when given)
// is set while the run lasts.
MergeResult MergeTables(TData& data, const MergeSettings& settings, bool* running = nullptr);

} // namespace tabulon::app
