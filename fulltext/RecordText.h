#pragma once
// The full-text index of an engine table: the index text of a record, the build
// of a table's index, the open rules and the comparison of index and table.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::engine {
class Table;
}

namespace tabulon::fulltext {

class FullTextIndex;
class TextSource;

// Removes every NUL and LF, turns every CR into a blank.
std::string flattenText(std::string_view text);

// The current record's index text: the raw record (delete flag first) up to its
// first zero byte, then the text of each memo field (type M) in field order, each
// piece flattened and all joined without separators. Blob fields (pictures,
// binary data) are not text and stay out.
std::string recordIndexText(engine::Table& table);

// The table's records as the index's text source: searches read the texts from
// the table (natural order, read-ahead when many records are wanted) and put
// the table back on its record. While the table holds a pending change the
// source answers false and the search stays a superset. The table must outlive
// the index's use of the source (close the index first).
std::shared_ptr<TextSource> tableTextSource(engine::Table& table);
// Attaches the table as the open index's text source.
void attachTable(FullTextIndex& index, engine::Table& table);

// The table's index file: its path with the extension replaced by ".IA".
std::string indexPathFor(const std::string& tablePath);

// Called with the percentage done whenever it reaches a new multiple of 3, and
// once with the final value.
using BuildProgressFn = std::function<void(int percent)>;

// Builds a new index of the table at path in one transaction: every record's
// index text in record order, delete-marked records marked deleted. The new
// file replaces the old one only when complete, so a failed build leaves the
// old file as it was. On success the index stays open read-write in `index`,
// with the table attached as its text source.
// Returns FullTextIndex::kOk or a negative result (index.lastError() says why);
// engine errors while reading the table pass on as exceptions. The table's
// position is restored.
int buildIndex(engine::Table& table, FullTextIndex& index, const std::string& path,
               const BuildProgressFn& progress = {});

// How openTableIndex ended.
enum class OpenOutcome {
    Opened,      // the existing file was current and is open
    Rebuilt,     // missing, older than the table or of another record count: built anew
    BuildFailed, // the build failed; the old file, if any, is open read-write
};

// Opens the table's index the way the program does at table open: a file dated
// (by day) before the table, a missing file, or one whose record count differs
// from the table's (a damaged file counts as differing) is built anew; otherwise
// it is opened read-write, or read-only when `writable` is false. After a build
// the index is open read-write. A file of an older format counts as damaged
// and is built anew. The table is attached as the index's text source.
OpenOutcome openTableIndex(engine::Table& table, FullTextIndex& index, bool writable,
                           const BuildProgressFn& progress = {});

// Compares the index with the table: record count, and every entry's text hash
// and deleted flag against the record's current index text and delete mark
// (the text's first byte, the delete flag itself, is left out of the text).
// One line per fault (the first 20 differing records at most, then a count).
std::vector<std::string> compareWithTable(engine::Table& table, FullTextIndex& index);

} // namespace tabulon::fulltext
