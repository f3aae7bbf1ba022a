#include "fulltext/RecordText.h"

#include <ctime>
#include <sys/stat.h>

#include "engine/Table.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/TextFold.h"

namespace tabulon::fulltext {

namespace {

// The file's modification date as yyyymmdd in local time, 0 when it is missing.
long fileDay(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    struct tm local;
    if (!::localtime_r(&st.st_mtime, &local)) return 0;
    return (local.tm_year + 1900L) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

// Restores the table's position when a loop over its records ends, also by an
// exception.
class KeepPosition {
public:
    explicit KeepPosition(engine::Table& table)
        : table_(table), recno_(table.recno()), fast_(table.fastRead()) {
        table_.setFastRead(true);
    }
    ~KeepPosition() {
        table_.setFastRead(fast_);
        try {
            table_.go(recno_);
        } catch (...) {
            // The position is a courtesy; the loop's own result or error stands.
        }
    }
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

private:
    engine::Table& table_;
    uint32_t recno_;
    bool fast_;
};

// The delete flag of the record in the buffer (loadRecord leaves eof alone, so
// Table::deleted() does not serve here).
bool markedDeleted(const engine::Table& table) {
    std::string_view raw = table.rawRecord();
    return !raw.empty() && raw[0] == '*';
}

// Texts alike but for the first byte, the record's delete flag: a delete mark
// reaches the index as its deleted flag, not as a new text.
bool sameBeyondFlag(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return a == b;
    return a.substr(1) == b.substr(1);
}

} // namespace

std::string flattenText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0' || c == '\n') continue;
        out += c == '\r' ? ' ' : c;
    }
    return out;
}

std::string recordIndexText(engine::Table& table) {
    std::string text = flattenText(untilZero(table.rawRecord()));
    const int n = table.fieldCount();
    for (int i = 1; i <= n; ++i)
        if (table.field(i).type == 'M') text += flattenText(table.getMemo(i));
    return text;
}

std::string indexPathFor(const std::string& tablePath) {
    size_t slash = tablePath.rfind('/');
    size_t dot = tablePath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return tablePath + ".IA";
    return tablePath.substr(0, dot) + ".IA";
}

int buildIndex(engine::Table& table, FullTextIndex& index, const std::string& path,
               const BuildProgressFn& progress) {
    table.commit();
    const uint32_t count = table.recordCount();
    int lastPercent = -1, percent = 0;
    int rc = index.create(path, [&](FullTextIndex& fresh) {
        KeepPosition keep(table);
        for (uint32_t r = 1; r <= count; ++r) {
            if (!table.loadRecord(r)) break;
            int entries = fresh.add(recordIndexText(table));
            if (entries < 0) return entries;
            if (markedDeleted(table)) {
                int d = fresh.deleteRecord(entries);
                if (d < 0) return d;
            }
            percent = static_cast<int>(static_cast<uint64_t>(entries) * 100 / count);
            if (percent != lastPercent && percent % 3 == 0) {
                lastPercent = percent;
                if (progress) progress(percent);
            }
        }
        return FullTextIndex::kOk;
    });
    if (rc == FullTextIndex::kOk && progress) progress(count == 0 ? 100 : percent);
    return rc;
}

OpenOutcome openTableIndex(engine::Table& table, FullTextIndex& index, bool writable,
                           const BuildProgressFn& progress) {
    const std::string path = indexPathFor(table.path());
    const long indexDay = fileDay(path);
    if (indexDay != 0 && indexDay >= fileDay(table.path())) {
        int rc = index.open(path, writable ? FullTextIndex::Mode::ReadWrite
                                           : FullTextIndex::Mode::ReadOnly);
        if (rc == FullTextIndex::kOk &&
            index.numRecs() == static_cast<int64_t>(table.recordCount()))
            return OpenOutcome::Opened;
        index.close();
    }
    if (buildIndex(table, index, path, progress) == FullTextIndex::kOk) return OpenOutcome::Rebuilt;
    // Without a fresh index the old one, if any, serves as well as it can.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) index.open(path, FullTextIndex::Mode::ReadWrite);
    return OpenOutcome::BuildFailed;
}

std::vector<std::string> compareWithTable(engine::Table& table, FullTextIndex& index) {
    std::vector<std::string> faults;
    table.commit();
    const uint32_t count = table.recordCount();
    const int entries = index.numRecs();
    if (entries < 0) {
        faults.push_back(index.lastError().empty() ? "The full-text index cannot be read."
                                                   : index.lastError());
        return faults;
    }
    if (static_cast<uint32_t>(entries) != count)
        faults.push_back("The full-text index holds " + std::to_string(entries) +
                         " records, the table " + std::to_string(count) + ".");
    const uint32_t common = std::min<uint32_t>(count, static_cast<uint32_t>(entries));
    size_t differing = 0;
    KeepPosition keep(table);
    for (uint32_t r = 1; r <= common; ++r) {
        if (!table.loadRecord(r)) break;
        bool deleted = false;
        auto stored = index.entryText(static_cast<int>(r), &deleted);
        std::string why;
        if (!stored)
            why = "cannot be read";
        else if (!sameBeyondFlag(*stored, recordIndexText(table)))
            why = "text differs from the record";
        else if (deleted != markedDeleted(table))
            why =
                deleted ? "marked deleted, the record is not" : "not marked deleted, the record is";
        if (why.empty()) continue;
        if (++differing <= 20) faults.push_back("Record " + std::to_string(r) + ": " + why + ".");
    }
    if (differing > 20) faults.push_back(std::to_string(differing) + " records differ in all.");
    return faults;
}

} // namespace tabulon::fulltext
