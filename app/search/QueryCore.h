#pragma once
// What the query windows and tabulon-cli share: macro and protocol lines, the
// listing file, the batch step and the first-occurrence replacement. Plain C++
// on the engine, no Qt. Texts are Windows-1252 bytes, as the files hold them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::engine {
class Table;
}
namespace tabulon::fulltext {
class FullTextIndex;
}

namespace tabulon::search {

// The query of a macro or protocol line: the text before the first "->" (the
// blank before the arrow stays); a line without "->", or starting with it, whole.
std::string QueryFromMacroLine(std::string_view line);

// "%s -> %6d" (query designer) and "%s-> %6d" (query batch).
std::string DesignerProtocolLine(std::string_view query, long count);
std::string BatchProtocolLine(std::string_view query, long count);

// Appends the line and CR LF, creating the file when missing. false when the
// file cannot be written.
bool AppendLineToFile(const std::string& path, std::string_view line);

// The lines of a text file, split at CR LF, LF or CR; nullopt when unreadable.
std::optional<std::vector<std::string>> ReadTextLines(const std::string& path);

// Default listing expression from the first five fields: C name, N
// STR(name,6,0), L IF(name,"T","F"), D DTOC(name), M LEFT(name,20), joined
// with +"; "+; other types add nothing but count.
std::string DefaultListExpression(const engine::Table& table);

// The listing file: two head lines, one line per hit, underscores and total.
class ListingFile {
public:
    // Creates (truncates) the file and writes the head lines; false on failure.
    bool Open(const std::string& path, std::string_view query, std::string_view listExpression);
    void Record(uint32_t recno, std::string_view value);
    // Underscore and total lines; false when anything could not be written.
    bool Finish(long count);
    bool IsOpen() const { return file_ != nullptr; }
    ~ListingFile();

private:
    void Line(std::string_view text);
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

struct ListingResult {
    long count = 0;
    uint32_t firstFound = 0; // 0 = none
    bool stopped = false;    // the tick asked to stop
    bool written = true;     // false when the file could not be written
};

// Walks the table in its active order from the first record (at most its
// record count), tests the query on each record and writes each hit with the
// value of the listing expression. `tick` runs after each hit and every 100
// records with the count so far; it returns false to stop the run (the file
// is still finished). Throws EngineError for an invalid expression.
ListingResult RunListing(engine::Table& table, std::string_view query,
                         std::string_view listExpression, const std::string& path,
                         const std::function<bool(long count)>& tick = {});

// One batch line: the query of the line when its type test says logical, with
// its hit count as the engine's query; nullopt for lines that are no condition.
// The query stays set on the table.
struct BatchHit {
    std::string query;
    long count = 0;
};
std::optional<BatchHit> RunBatchLine(engine::Table& table, std::string_view line);

// s with the first occurrence of `search` (exact, case-sensitive) replaced;
// nullopt when `search` is empty or does not occur.
std::optional<std::string> ReplaceFirst(std::string_view s, std::string_view search,
                                        std::string_view replacement);

// Replacement over a table without the program's dataset (tabulon-cli): in
// the active order from the first record or the current one, one replacement
// per record, each changed record written at once with its indexes and, when
// given, its full-text entry kept current. `tick` as with RunListing.
struct ReplaceResult {
    long count = 0;
    bool stopped = false;
};
ReplaceResult RunReplace(engine::Table& table, int fieldNumber, std::string_view search,
                         std::string_view replacement, bool fromCurrent,
                         fulltext::FullTextIndex* fullText,
                         const std::function<bool(long count)>& tick = {});

} // namespace tabulon::search
