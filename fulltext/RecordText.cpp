#include "fulltext/RecordText.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/Table.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/TextFold.h"
#include "fulltext/TextMatch.h"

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
    explicit KeepPosition(engine::Table& table, bool fast = true)
        : table_(table), recno_(table.recno()), fast_(table.fastRead()) {
        table_.setFastRead(fast);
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

class TableTextSource : public TextSource {
public:
    explicit TableTextSource(engine::Table& table) : table_(table) {
        for (int i = 1; i <= table.fieldCount(); ++i)
            if (table.field(i).type == 'M') memoFields_.push_back(i);
    }

    bool forEach(const std::vector<int>& recnos, const Each& each) override {
        // A pending change would be lost by reading another record.
        if (table_.dirty()) return false;
        if (memoFields_.empty() && !recnos.empty()) {
            int read = forEachRead(recnos, each);
            if (read >= 0) return read > 0;
        }
        try {
            const uint32_t count = table_.recordCount();
            // Read ahead only when the records wanted lie close together.
            KeepPosition keep(table_, recnos.size() >= count / 32);
            std::vector<std::string_view> pieces(1 + memoFields_.size());
            std::vector<std::string> memos(memoFields_.size());
            for (int r : recnos) {
                if (r < 1) continue;
                if (static_cast<uint32_t>(r) > count ||
                    !table_.loadRecord(static_cast<uint32_t>(r)))
                    break;
                pieces[0] = untilZero(table_.rawRecord());
                for (size_t m = 0; m < memoFields_.size(); ++m) {
                    memos[m] = table_.getMemo(memoFields_[m]);
                    pieces[m + 1] = memos[m];
                }
                each(r, pieces);
            }
        } catch (...) {
            return false; // unreadable now: the caller keeps what it knew
        }
        return true;
    }

    // The whole table in blocks of whole records, each block tested by the
    // matcher in one pass. A large table is cut into pieces of a few blocks
    // that up to four threads take one after the other as they get to them
    // (a thread that the machine holds up leaves the rest to the others).
    // With memo fields a record whose own bytes do not hold the words is
    // tested with its memo texts after that, unless its memo fields are empty.
    int scan(const WordMatcher& matcher, int last, std::vector<int>& found) override {
        found.clear();
        if (table_.dirty()) return 0;
        // Changes held in memory are not in the file yet: the table serves.
        if (last < 1 || table_.holding()) return -1;
        const uint64_t count =
            std::min<uint64_t>(table_.recordCount(), static_cast<uint64_t>(last));
        const uint64_t header = table_.headerLength(), size = table_.recordSize();
        if (size == 0 || size > kBlockBytes) return -1;
        int fd = ::open(table_.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        const uint64_t perBlock = kBlockBytes / size, perPiece = perBlock * kPieceBlocks;
        const uint64_t threads =
            count * size < kPartBytes
                ? 1
                : std::clamp<uint64_t>(std::thread::hardware_concurrency(), 1, kMaxParts);
        std::vector<std::pair<uint32_t, uint32_t>> memos; // offset and width of each
        for (int m : memoFields_)
            memos.emplace_back(table_.field(m).offset, table_.field(m).width);
        struct Piece {
            std::vector<int> found, unsure;
            int result = 1;
        };
        std::vector<Piece> pieces(static_cast<size_t>((count + perPiece - 1) / perPiece));
        std::atomic<size_t> next{0};
        auto run = [&] {
            std::vector<size_t> order; // of the words, from this thread's first block
            std::vector<char> block;   // read into, the same for all of this thread's pieces
            for (size_t k = next++; k < pieces.size(); k = next++) {
                Piece& p = pieces[k];
                try {
                    const uint64_t first = k * perPiece;
                    p.result = scanPart(fd, header, size, first, std::min(count, first + perPiece),
                                        matcher, memos, block, order, p.found, p.unsure);
                } catch (...) {
                    p.result = 0;
                }
            }
        };
        std::vector<std::thread> helpers;
        for (uint64_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(run);
            } catch (...) { // no thread to be had: the others take its pieces
                break;
            }
        }
        run();
        for (std::thread& t : helpers)
            t.join();
        ::close(fd);
        int result = 1;
        std::vector<int> unsure, withMemos;
        for (const Piece& p : pieces) {
            if (p.result != 1) result = 0;
            found.insert(found.end(), p.found.begin(), p.found.end());
            unsure.insert(unsure.end(), p.unsure.begin(), p.unsure.end());
        }
        if (result == 1 && !unsure.empty() &&
            !forEach(unsure, [&](int recno, const std::vector<std::string_view>& pieces) {
                if (matcher.matches(pieces)) withMemos.push_back(recno);
            }))
            result = 0;
        if (result != 1) {
            found.clear();
            return 0;
        }
        if (!withMemos.empty()) {
            std::vector<int> merged;
            merged.reserve(found.size() + withMemos.size());
            std::merge(found.begin(), found.end(), withMemos.begin(), withMemos.end(),
                       std::back_inserter(merged));
            found = std::move(merged);
        }
        return 1;
    }

private:
    engine::Table& table_;
    std::vector<int> memoFields_;

    // Without memo fields a record's text is its raw bytes: they are read
    // straight from the file in blocks of whole records, without going through
    // the table's record buffer. 1 done, 0 failed, -1 not possible (read the
    // usual way).
    int forEachRead(const std::vector<int>& recnos, const Each& each) {
        if (table_.holding()) return -1;
        const uint32_t count = table_.recordCount();
        const uint64_t header = table_.headerLength(), size = table_.recordSize();
        if (size == 0 || size > kBlockBytes) return -1;
        int fd = ::open(table_.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        const uint64_t perBlock = kBlockBytes / size;
        // Dense lists read whole blocks; sparse ones the single records.
        const bool dense = recnos.size() >= count / 32;
        block_.resize(static_cast<size_t>(perBlock * size));
        uint64_t first = 0, held = 0; // records first+1 .. first+held are in block_
        bool zeros = false;
        std::vector<std::string_view> pieces(1);
        int result = 1;
        for (int r : recnos) {
            if (r < 1) continue;
            const auto rec = static_cast<uint64_t>(r);
            if (rec > count) break;
            if (rec <= first || rec > first + held) {
                const uint64_t want = dense ? std::min<uint64_t>(perBlock, count - rec + 1) : 1;
                ssize_t got = ::pread(fd, block_.data(), static_cast<size_t>(want * size),
                                      static_cast<off_t>(header + (rec - 1) * size));
                if (got < 0) {
                    result = 0;
                    break;
                }
                first = rec - 1;
                held = static_cast<uint64_t>(got) / size;
                if (held == 0) break; // the file ends before the records its header counts
                // Most blocks hold no zero byte: their records need no cut.
                zeros = std::memchr(block_.data(), 0, static_cast<size_t>(held * size)) != nullptr;
            }
            const std::string_view raw(block_.data() + (rec - 1 - first) * size,
                                       static_cast<size_t>(size));
            pieces[0] = zeros ? untilZero(raw) : raw;
            each(r, pieces);
        }
        ::close(fd);
        return result;
    }

    // Records first+1 .. end (`first` 0-based, `end` excluded) whose own
    // bytes hold the matcher's words (`found`), and of the others those whose
    // memo fields (`memos`, offset and width in the record) may hold text
    // (`unsure`), each ascending, read in blocks: 1 done, 0 on a read error.
    // `block` is the buffer read into; `order` keeps the words' order from the
    // first block a thread scans.
    static int scanPart(int fd, uint64_t header, uint64_t size, uint64_t first, uint64_t end,
                        const WordMatcher& matcher,
                        const std::vector<std::pair<uint32_t, uint32_t>>& memos,
                        std::vector<char>& block, std::vector<size_t>& order,
                        std::vector<int>& found, std::vector<int>& unsure) {
        const uint64_t perBlock = kBlockBytes / size;
        block.resize(static_cast<size_t>(perBlock * size));
        std::vector<uint32_t> hits;
        while (first < end) {
            const uint64_t want = std::min<uint64_t>(perBlock, end - first);
            ssize_t got = ::pread(fd, block.data(), static_cast<size_t>(want * size),
                                  static_cast<off_t>(header + first * size));
            if (got < 0) return 0;
            const uint64_t held = static_cast<uint64_t>(got) / size;
            if (held == 0) break; // the file ends before the records its header counts
            matcher.scanRecords(block.data(), static_cast<size_t>(size), static_cast<size_t>(held),
                                hits, &order);
            for (uint32_t h : hits)
                found.push_back(static_cast<int>(first + h + 1));
            if (!memos.empty())
                for (uint64_t r = 0, h = 0; r < held; ++r) {
                    if (h < hits.size() && hits[h] == r) {
                        ++h;
                        continue;
                    }
                    if (memoMayHoldText(block.data() + r * size, memos))
                        unsure.push_back(static_cast<int>(first + r + 1));
                }
            first += held;
        }
        return 1;
    }

    // A memo field of zero bytes points nowhere in every pointer style, as
    // does one of ten blanks (the styles with ten bytes); anything else may
    // point to a text.
    static bool memoMayHoldText(const char* record,
                                const std::vector<std::pair<uint32_t, uint32_t>>& memos) {
        for (const auto& [offset, width] : memos) {
            const std::string_view raw(record + offset, width);
            const bool zeros = raw.find_first_not_of('\0') == std::string_view::npos;
            const bool blanks = width == 10 && raw.find_first_not_of(' ') == std::string_view::npos;
            if (!zeros && !blanks) return true;
        }
        return false;
    }

    static constexpr uint64_t kBlockBytes = 256 * 1024; // stays in the cache while scanned
    // Tables from this size on are scanned side by side, by at most this many
    // threads, in pieces of this many blocks.
    static constexpr uint64_t kPartBytes = 8 * 1024 * 1024;
    static constexpr uint64_t kMaxParts = 4;
    static constexpr uint64_t kPieceBlocks = 8;
    std::vector<char> block_;
};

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

std::shared_ptr<TextSource> tableTextSource(engine::Table& table) {
    return std::make_shared<TableTextSource>(table);
}

void attachTable(FullTextIndex& index, engine::Table& table) {
    index.setTextSource(tableTextSource(table));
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
    if (rc == FullTextIndex::kOk) attachTable(index, table);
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
            index.numRecs() == static_cast<int64_t>(table.recordCount())) {
            attachTable(index, table);
            return OpenOutcome::Opened;
        }
        index.close();
    }
    if (buildIndex(table, index, path, progress) == FullTextIndex::kOk) return OpenOutcome::Rebuilt;
    // Without a fresh index the old one, if any, serves as well as it can.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 &&
        index.open(path, FullTextIndex::Mode::ReadWrite) == FullTextIndex::kOk)
        attachTable(index, table);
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
        auto stored = index.entryHash(static_cast<int>(r), &deleted);
        std::string why;
        if (!stored)
            why = "cannot be read";
        else if (*stored != FullTextIndex::textHash(recordIndexText(table)))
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
