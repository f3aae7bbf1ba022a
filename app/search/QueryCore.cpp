/*
 * Provides the Qt-free query helpers on the engine Table and Expression, using C stdio for files.
 * Text passes through as raw bytes: ReadTextLines splits a whole file in memory, while
 * AppendLineToFile and ListingFile end each line with CR LF. RunListing and RunReplace walk the
 * table the same way: start at the top (or, for replace, optionally at the current record), take
 * at most recordCount steps while not eof, call skip at the end of each step, and poll the
 * optional tick, which can stop the walk. RunBatchLine leaves its query set on the table.
 */
#include "app/search/QueryCore.h"

#include <algorithm>
#include <cstdio>

#include "engine/Expression.h"
#include "engine/Table.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"

namespace tabulon::search {

std::string QueryFromMacroLine(std::string_view line) {
    const size_t p = line.find("->");
    // Example: "NAME=\"X\" ->    12" gives "NAME=\"X\" " with its blank kept. "->X" has the arrow
    // at 0 and is returned whole.
    if (p == std::string_view::npos || p == 0) return std::string(line);
    return std::string(line.substr(0, p));
}

namespace {

std::string protocolLine(std::string_view query, const char* arrow, long count) {
    char number[32];
    // %6ld right-aligns the count in six columns: 42 becomes four blanks then 42. Longer counts
    // widen the field.
    std::snprintf(number, sizeof number, "%6ld", count);
    std::string s(query);
    s += arrow;
    s += number;
    return s;
}

} // namespace

std::string DesignerProtocolLine(std::string_view query, long count) {
    return protocolLine(query, " -> ", count);
}

std::string BatchProtocolLine(std::string_view query, long count) {
    return protocolLine(query, "-> ", count);
}

bool AppendLineToFile(const std::string& path, std::string_view line) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return false;
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // The line break is still written after a short first write, and ok stays false. fclose always
    // runs, so the handle is released on every path.
    ok = std::fwrite("\r\n", 1, 2, f) == 2 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

std::optional<std::vector<std::string>> ReadTextLines(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string all;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        all.append(buf, n);
    // A read error discards everything read so far.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        // Example: "a\r\nb\rc\n" gives a, b, c, because a CR LF pair counts as one break (i skips
        // the LF). "a\n\nb" gives a, an empty line, b. A final break adds no empty line.
        if (all[i] != '\r' && all[i] != '\n') continue;
        lines.push_back(all.substr(start, i - start));
        if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Text after the last break, or a file with no break at all, forms the final line.
    if (start < all.size()) lines.push_back(all.substr(start));
    return lines;
}

std::string DefaultListExpression(const engine::Table& table) {
    std::string out;
    // Fields are numbered from 1. A table with 3 fields uses fields 1 to 3 only.
    const int n = std::min(5, table.fieldCount());
    for (int i = 1; i <= n; ++i) {
        const engine::FieldInfo& f = table.field(i);
        std::string part;
        switch (f.type) {
        case 'C':
            part = f.name;
            break;
        case 'N':
            part = "STR(" + f.name + ",6,0)";
            break;
        case 'L':
            part = "IF(" + f.name + ",\"T\",\"F\")";
            break;
        case 'D':
            part = "DTOC(" + f.name + ")";
            break;
        case 'M':
            part = "LEFT(" + f.name + ",20)";
            break;
        default:
            break;
        }
        // Skipped types add no separator. For C NAME, X OTHER, N AGE the result is NAME+";
        // "+STR(AGE,6,0).
        if (part.empty()) continue;
        if (!out.empty()) out += "+\"; \"+";
        out += part;
    }
    return out;
}

// ---------------------------------------------------------------- listing file

ListingFile::~ListingFile() {
    // Closes a file whose Finish was never reached.
    if (file_) std::fclose(file_);
}

void ListingFile::Line(std::string_view text) {
    if (!file_) return;
    // Any failed write marks the file failed. Later lines are still attempted, and Finish reports
    // the failure.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
        std::fwrite("\r\n", 1, 2, file_) != 2)
        failed_ = true;
}

bool ListingFile::Open(const std::string& path, std::string_view query,
                       std::string_view listExpression) {
    // Reopening discards a file still open from an earlier Open, and the failure flag starts
    // fresh.
    if (file_) std::fclose(file_);
    failed_ = false;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    Line(std::string("Suche nach: ").append(query));
    Line(std::string("Satz:  ").append(listExpression));
    return !failed_;
}

void ListingFile::Record(uint32_t recno, std::string_view value) {
    char number[16];
    // Example: recno 7 gives five blanks, 7 and one blank, then the value.
    std::snprintf(number, sizeof number, "%6u ", recno);
    Line(std::string(number).append(value));
}

bool ListingFile::Finish(long count) {
    if (!file_) return false;
    Line("_______________________________________");
    char total[64];
    // Windows-1252: "gefundene Datensätze" with a-umlaut 0xE4.
    std::snprintf(total, sizeof total, "gefundene Datens\xE4tze: %6ld ", count);
    Line(total);
    // Reports both an earlier write failure and a failed close. file_ is cleared so the destructor
    // does not close the file again.
    const bool ok = std::fclose(file_) == 0 && !failed_;
    file_ = nullptr;
    return ok;
}

ListingResult RunListing(engine::Table& table, std::string_view query,
                         std::string_view listExpression, const std::string& path,
                         const std::function<bool(long count)>& tick) {
    ListingResult result;
    // Both expressions are compiled before the listing file is opened, so an invalid expression
    // throws before the file is truncated.
    auto condition = engine::Expression::compile(query, &table);
    auto value = engine::Expression::compile(listExpression, &table);
    ListingFile file;
    // If Open fails, written stays false, but the walk still counts hits; Record then writes
    // nothing because Line returns early on a closed file.
    result.written = file.Open(path, query, listExpression);
    const uint32_t total = table.recordCount();
    table.goTop();
    for (uint32_t i = 0; i < total && !table.eof(); ++i) {
        if (condition->evalLogical()) {
            ++result.count;
            file.Record(table.recno(), value->evalString());
            // The first hit in the active order is kept, so the caller can move to it.
            if (result.firstFound == 0) result.firstFound = table.recno();
            if (tick && !tick(result.count)) {
                result.stopped = true;
                break;
            }
        } else if (tick && (i + 1) % 100 == 0 && !tick(result.count)) {
            result.stopped = true;
            break;
        }
        table.skip();
    }
    // Finish runs even after a stop, so the file always ends with the total of the hits found so
    // far.
    result.written = file.Finish(result.count) && result.written;
    return result;
}

// ---------------------------------------------------------------- batch

std::optional<BatchHit> RunBatchLine(engine::Table& table, std::string_view line) {
    BatchHit hit;
    hit.query = QueryFromMacroLine(line);
    // A line whose type test does not return 3 yields no hit and leaves the table's query
    // unchanged.
    if (table.evalTest(hit.query) != 3) return std::nullopt;
    table.setQuery(hit.query);
    hit.count = table.queryRecordCount();
    return hit;
}

// ---------------------------------------------------------------- replace

std::optional<std::string> ReplaceFirst(std::string_view s, std::string_view search,
                                        std::string_view replacement) {
    // An empty search would match at position 0 of every value, so it is rejected. Example:
    // ("abcabc", "bc", "X") gives "aXabc".
    if (search.empty()) return std::nullopt;
    const size_t p = s.find(search);
    if (p == std::string_view::npos) return std::nullopt;
    std::string out(s.substr(0, p));
    out.append(replacement);
    out.append(s.substr(p + search.size()));
    return out;
}

ReplaceResult RunReplace(engine::Table& table, int fieldNumber, std::string_view search,
                         std::string_view replacement, bool fromCurrent,
                         fulltext::FullTextIndex* fullText,
                         const std::function<bool(long count)>& tick) {
    ReplaceResult result;
    // One full-text transaction for the run, committed however the run ends.
    struct Batch {
        fulltext::FullTextIndex* index;
        explicit Batch(fulltext::FullTextIndex* i) : index(i) {
            // If the batch cannot begin, index is cleared, so the destructor commits nothing. The
            // destructor commits on a normal return and on an exception alike.
            if (index && index->beginBatch() != fulltext::FullTextIndex::kOk) index = nullptr;
        }
        ~Batch() {
            if (index) index->commitBatch();
        }
    } batch(fullText);
    const engine::FieldInfo& field = table.field(fieldNumber);
    const bool memo = field.isMemo();
    // With fromCurrent, the walk starts at the current record but is still limited to total steps.
    if (!fromCurrent) table.goTop();
    const uint32_t total = table.recordCount();
    for (uint32_t i = 0; i < total && !table.eof(); ++i) {
        std::string value = memo ? table.getMemo(fieldNumber) : table.getString(fieldNumber);
        if (!memo) {
            // Character fields are compared without their padding, as the form shows them.
            const size_t end = value.find_last_not_of(' ');
            // Example: "Abc  " becomes "Abc"; an all-blank value becomes empty.
            value.erase(end == std::string::npos ? 0 : end + 1);
        }
        if (auto changed = ReplaceFirst(value, search, replacement)) {
            if (memo)
                table.putMemo(fieldNumber, *changed);
            else
                table.putString(fieldNumber, *changed);
            // Each changed record is committed at once, before its full-text entry is updated.
            table.commit();
            if (fullText) {
                const std::string text = fulltext::recordIndexText(table);
                const int recno = static_cast<int>(table.recno());
                // A record numbered beyond the index's count is appended. For numRecs 10 and recno
                // 11, add runs; for recno 5, entry 5 is replaced.
                if (fullText->numRecs() < recno)
                    fullText->add(text);
                else
                    fullText->replace(recno, text);
            }
            ++result.count;
        }
        // Unlike RunListing, the tick runs only every 100 records, never after each hit.
        if (tick && (i + 1) % 100 == 0 && !tick(result.count)) {
            result.stopped = true;
            break;
        }
        table.skip();
    }
    table.flush(); // the replaced values are in the file when the run ends
    return result;
}

} // namespace tabulon::search
