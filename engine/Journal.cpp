#include "engine/Journal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>

#include "engine/Error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabulon::engine {

namespace {

// Records of the first version carry a byte-wise checksum, those written now
// one over eight-byte words (read both: a journal may outlive an update).
constexpr char kMagic[3] = {'T', 'J', '2'};
constexpr char kMagicV1[3] = {'T', 'J', '1'};
// Bytes of one record around its path and data: magic+kind, path length,
// offset, length, data length, checksum.
constexpr size_t kFixed = 4 + 4 + 8 + 8 + 4 + 8;
// A journal larger than this is not ours.
constexpr uint64_t kMaxJournal = uint64_t(1) << 32;

uint64_t fnv(const char* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(p[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// Eight bytes as a little-endian number: one load where the machine is so.
uint64_t le64(const char* p) {
    uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&w, p, 8);
    } else {
        for (int b = 0; b < 8; ++b)
            w |= uint64_t(static_cast<unsigned char>(p[b])) << (8 * b);
    }
    return w;
}

uint64_t wordSum(const char* p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = le64(p + i);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    for (size_t b = 0; i + b < n; ++b)
        w |= uint64_t(static_cast<unsigned char>(p[i + b])) << (8 * b);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

void putAt(char* p, uint64_t v, int bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, static_cast<size_t>(bytes));
    } else {
        for (int i = 0; i < bytes; ++i)
            p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}
uint64_t get(const char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

// Calls f(begin, end) for the runs of [0, n) where a and b differ, in steps
// of 32 bytes; runs less than a record's own bytes apart are joined.
template <class F> void forChangedRuns(const char* a, const char* b, size_t n, F&& f) {
    constexpr size_t kStep = 32, kApart = 64;
    size_t run = 0, runEnd = 0;
    bool open = false;
    auto differ = [&](size_t at, size_t len) {
        if (open && at - runEnd >= kApart) {
            f(run, runEnd);
            open = false;
        }
        if (!open) run = at, open = true;
        runEnd = at + len;
    };
    size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
#if defined(__SSE2__)
        auto load = [](const char* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(load(a + i), load(b + i)),
                                           _mm_cmpeq_epi8(load(a + i + 16), load(b + i + 16)));
        if (_mm_movemask_epi8(same) != 0xFFFF) differ(i, kStep);
#else
        uint64_t x[4], y[4];
        std::memcpy(x, a + i, kStep);
        std::memcpy(y, b + i, kStep);
        if (((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) != 0) differ(i, kStep);
#endif
    }
    if (i < n && std::memcmp(a + i, b + i, n - i) != 0) differ(i, n - i);
    if (open) f(run, runEnd);
}

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a journal names: a bare name lies beside the journal.
std::string resolve(const std::string& journalPath, const std::string& stored) {
    if (stored.find('/') != std::string::npos) return stored;
    return folderOf(journalPath) + stored;
}

using Ranges = std::map<uint64_t, std::string>;

// Entries of byte ranges kept for the next group: a group holds about the
// same pages as the one before, so map nodes and byte buffers are reused
// instead of freed and taken anew for every page.
class RangePool {
public:
    Ranges::iterator insert(Ranges& m, Ranges::const_iterator hint, uint64_t offset, const char* p,
                            size_t n) {
        if (free_.empty()) return m.emplace_hint(hint, offset, std::string(p, n));
        Ranges::node_type node = std::move(free_.back());
        free_.pop_back();
        bytes_ -= node.mapped().capacity();
        node.key() = offset;
        node.mapped().assign(p, n);
        return m.insert(hint, std::move(node));
    }
    Ranges::iterator erase(Ranges& m, Ranges::iterator it) {
        auto next = std::next(it);
        keep(m.extract(it));
        return next;
    }
    void clear(Ranges& m) {
        while (!m.empty())
            keep(m.extract(m.begin()));
    }

private:
    // A page-sized buffer is worth keeping; what is kept stays within what
    // a group holds anyway.
    static constexpr size_t kMaxBuffer = 8192;
    static constexpr size_t kMaxBytes = size_t(512) << 10;
    void keep(Ranges::node_type node) {
        const size_t c = node.mapped().capacity();
        if (c > kMaxBuffer || bytes_ + c > kMaxBytes) return;
        bytes_ += c;
        free_.push_back(std::move(node));
    }
    std::vector<Ranges::node_type> free_;
    size_t bytes_ = 0;
};

// Which 512-byte blocks a set of byte ranges may touch: a test that costs one
// look into a small table where a search of the ranges' map would miss the
// CPU cache at every level (most reads of a group touch nothing held).
class BlockFilter {
public:
    void add(uint64_t offset, uint64_t n) {
        if (n == 0) return;
        any_ = true;
        const uint64_t first = offset >> 9, last = (offset + n - 1) >> 9;
        if (last - first >= kWide) {
            all_ = true;
            return;
        }
        for (uint64_t b = first; b <= last; ++b)
            bits_[slot(b) >> 6] |= uint64_t(1) << (slot(b) & 63);
    }
    bool mayHold(uint64_t offset, uint64_t n) const {
        if (!any_ || n == 0) return false;
        if (all_) return true;
        const uint64_t first = offset >> 9, last = (offset + n - 1) >> 9;
        if (last - first >= kWide) return true;
        for (uint64_t b = first; b <= last; ++b)
            if (bits_[slot(b) >> 6] >> (slot(b) & 63) & 1) return true;
        return false;
    }
    void clear() {
        if (!any_) return;
        bits_.fill(0);
        any_ = all_ = false;
    }

private:
    static constexpr uint64_t kWide = 64;
    static size_t slot(uint64_t block) { return size_t((block * 0x9E3779B97F4A7C15ull) >> 48); }
    std::array<uint64_t, 1024> bits_{};
    bool any_ = false, all_ = false;
};

// Writes held in memory over a file as it is on disk: byte ranges that do not
// overlap, merged where they meet (records appended one after the other make
// one range), and a truncation held back.
class Overlay {
public:
    explicit Overlay(RangePool& pool) : pool_(pool) {}
    bool empty() const { return ranges_.empty() && !cut_; }
    size_t bytes() const { return bytes_; }
    uint64_t size(uint64_t disk) const {
        uint64_t end = std::min(disk, cut_.value_or(disk));
        if (!ranges_.empty()) {
            const auto& last = *ranges_.rbegin();
            end = std::max<uint64_t>(end, last.first + last.second.size());
        }
        return end;
    }
    void write(uint64_t offset, const char* p, size_t n) {
        if (n == 0) return;
        filter_.add(offset, n);
        auto it = ranges_.upper_bound(offset);
        if (stepping_) keepForUndo(offset, n, it);
        if (it != ranges_.begin()) {
            auto before = std::prev(it);
            if (before->first + before->second.size() >= offset) it = before;
        }
        if (it != ranges_.end() && it->first <= offset) {
            std::string& r = it->second;
            const uint64_t at = offset - it->first;
            if (at + n > r.size()) {
                // Grown by appending: no zero fill of what is written anyway.
                const size_t inside = static_cast<size_t>(r.size() - at);
                bytes_ += n - inside;
                std::memcpy(r.data() + at, p, inside);
                r.append(p + inside, n - inside);
            } else {
                std::memcpy(r.data() + at, p, n);
            }
        } else {
            it = pool_.insert(ranges_, it, offset, p, n);
            bytes_ += n;
        }
        // Ranges the written one now reaches are taken into it (what was just
        // written wins where they overlap).
        uint64_t reach = it->first + it->second.size();
        for (auto next = std::next(it); next != ranges_.end() && next->first <= reach;) {
            const uint64_t nextEnd = next->first + next->second.size();
            bytes_ -= next->second.size();
            if (nextEnd > reach) {
                it->second.append(next->second, reach - next->first, std::string::npos);
                bytes_ += nextEnd - reach;
                reach = nextEnd;
            }
            next = pool_.erase(ranges_, next);
        }
    }
    void truncate(uint64_t size, uint64_t disk) {
        if (stepping_) undoable_ = false;
        const uint64_t now = this->size(disk);
        if (size >= now) {
            if (size > now) write(now, std::string(size - now, '\0').data(), size - now);
            return;
        }
        if (size < std::min(disk, cut_.value_or(disk))) cut_ = size;
        while (!ranges_.empty()) {
            auto last = std::prev(ranges_.end());
            if (last->first >= size) {
                bytes_ -= last->second.size();
                pool_.erase(ranges_, last);
            } else {
                if (last->first + last->second.size() > size) {
                    bytes_ -= last->first + last->second.size() - size;
                    last->second.resize(size - last->first);
                }
                break;
            }
        }
    }
    size_t read(File& inner, uint64_t disk, uint64_t offset, char* p, size_t n) const {
        const uint64_t total = size(disk);
        if (offset >= total) return 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, total - offset));
        auto it = ranges_.upper_bound(offset);
        if (it != ranges_.begin()) --it;
        if (it != ranges_.end() && it->first <= offset &&
            it->first + it->second.size() >= offset + want) { // all of it held: no disk read
            std::memcpy(p, it->second.data() + (offset - it->first), want);
            return want;
        }
        const uint64_t onDisk = std::min(disk, cut_.value_or(disk));
        size_t got = 0;
        if (offset < onDisk)
            got = inner.readAt(offset, p,
                               static_cast<size_t>(std::min<uint64_t>(want, onDisk - offset)));
        if (got < want) std::memset(p + got, 0, want - got);
        for (; it != ranges_.end() && it->first < offset + want; ++it) {
            const uint64_t a = std::max(it->first, offset);
            const uint64_t b = std::min<uint64_t>(it->first + it->second.size(), offset + want);
            if (a < b) std::memcpy(p + (a - offset), it->second.data() + (a - it->first), b - a);
        }
        return want;
    }
    // Whether [offset, offset + n) lies on disk with nothing held over it.
    bool onDiskOnly(uint64_t disk, uint64_t offset, size_t n) const {
        if (offset + n > std::min(disk, cut_.value_or(disk))) return false;
        if (!filter_.mayHold(offset, n)) return true;
        auto it = ranges_.upper_bound(offset);
        if (it != ranges_.end() && it->first < offset + n) return false;
        return it == ranges_.begin() ||
               std::prev(it)->first + std::prev(it)->second.size() <= offset;
    }
    std::optional<uint64_t> cut() const { return cut_; }
    const Ranges& ranges() const { return ranges_; }
    void clear() {
        pool_.clear(ranges_);
        filter_.clear();
        cut_.reset();
        bytes_ = 0;
        endStep();
    }

    // One step (a record's commit inside a held group): what each write
    // covers is kept, so that a step that fails halfway can be taken back
    // and leave the writes held before it.
    void beginStep() {
        stepping_ = true;
        undoable_ = true;
        undo_.clear();
    }
    void endStep() {
        stepping_ = false;
        undo_.clear();
    }
    // False when the step cannot be taken back (it truncated).
    bool undoStep() {
        stepping_ = false;
        if (!undoable_) return false;
        for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
            punch(u->offset, u->offset + u->length);
            for (auto& [at, bytes] : u->prior)
                write(at, bytes.data(), bytes.size());
        }
        undo_.clear();
        return true;
    }

private:
    struct Undo {
        uint64_t offset, length;
        std::vector<std::pair<uint64_t, std::string>> prior; // held bytes it covered
    };
    // after: the first range that starts after offset.
    void keepForUndo(uint64_t offset, size_t n, Ranges::iterator after) {
        Undo u{offset, n, {}};
        auto it = after;
        if (it != ranges_.begin()) --it;
        for (; it != ranges_.end() && it->first < offset + n; ++it) {
            const uint64_t a = std::max(it->first, offset);
            const uint64_t b = std::min<uint64_t>(it->first + it->second.size(), offset + n);
            if (a < b) u.prior.emplace_back(a, it->second.substr(a - it->first, b - a));
        }
        undo_.push_back(std::move(u));
    }
    // Drops the held bytes of [a, b).
    void punch(uint64_t a, uint64_t b) {
        auto it = ranges_.upper_bound(a);
        if (it != ranges_.begin()) --it;
        while (it != ranges_.end() && it->first < b) {
            const uint64_t s = it->first, e = s + it->second.size();
            if (e <= a) {
                ++it;
                continue;
            }
            std::string bytes = std::move(it->second);
            it = ranges_.erase(it);
            bytes_ -= bytes.size();
            if (s < a) {
                ranges_.emplace(s, bytes.substr(0, a - s));
                bytes_ += a - s;
            }
            if (e > b) {
                it = ranges_.emplace(b, bytes.substr(b - s)).first;
                bytes_ += e - b;
                ++it;
            }
        }
    }

    RangePool& pool_;
    Ranges ranges_;
    BlockFilter filter_; // blocks ranges_ may touch
    std::optional<uint64_t> cut_;
    size_t bytes_ = 0;
    bool stepping_ = false, undoable_ = true;
    std::vector<Undo> undo_;
};

} // namespace

// A file of the table: writes inside a change are journaled first; while the
// journal holds writes back they go to the overlay.
class Journal::Wrapped final : public File {
public:
    Wrapped(std::unique_ptr<File> inner, Journal& journal)
        : inner_(std::move(inner)), journal_(journal), overlay_(pool_) {
        journal_.wrapped_.push_back(this);
    }
    ~Wrapped() override {
        auto& w = journal_.wrapped_;
        w.erase(std::remove(w.begin(), w.end(), this), w.end());
    }
    size_t readAt(uint64_t offset, void* buffer, size_t n) override {
        // Most reads of a group touch nothing held: they go to the disk.
        if (overlay_.empty() || overlay_.onDiskOnly(disk(), offset, n))
            return inner_->readAt(offset, buffer, n);
        return overlay_.read(*inner_, disk(), offset, static_cast<char*>(buffer), n);
    }
    void writeAt(uint64_t offset, const void* buffer, size_t n) override {
        if (journal_.deferring_) {
            disk();
            overlay_.write(offset, static_cast<const char*>(buffer), n);
            return;
        }
        journal_.beforeWrite(*inner_, offset, n);
        inner_->writeAt(offset, buffer, n);
    }
    uint64_t size() override { return overlay_.empty() ? inner_->size() : overlay_.size(disk()); }
    void truncate(uint64_t size) override {
        if (journal_.deferring_) {
            overlay_.truncate(size, disk());
            return;
        }
        journal_.beforeTruncate(*inner_, size);
        inner_->truncate(size);
    }
    void sync() override { inner_->sync(); }
    bool lockRange(uint64_t offset, uint64_t length, bool exclusive, bool wait) override {
        return inner_->lockRange(offset, length, exclusive, wait);
    }
    void unlockRange(uint64_t offset, uint64_t length) override {
        inner_->unlockRange(offset, length);
    }
    bool lockShareMode(bool exclusive) override { return inner_->lockShareMode(exclusive); }
    bool writable() const override { return inner_->writable(); }
    const std::string& path() const override { return inner_->path(); }

    size_t heldBytes() const { return overlay_.bytes(); }
    Overlay& overlay() { return overlay_; }
    // First the old bytes that the held writes change go to the journal,
    // then (after the journal is written) the held bytes to the file.
    void journalHeld() {
        if (overlay_.empty()) return;
        if (auto cut = overlay_.cut(); cut && *cut < disk()) journal_.beforeTruncate(*inner_, *cut);
        for (const Piece& p : pieces())
            journal_.beforeWrite(*inner_, p.offset, p.size, p.data);
    }
    void writeHeld() {
        if (overlay_.empty()) return;
        if (auto cut = overlay_.cut(); cut && *cut < disk()) inner_->truncate(*cut);
        for (const Piece& p : pieces())
            inner_->writeAt(p.offset, p.data, p.size);
        dropHeld();
    }
    void dropHeld() {
        pieces_.clear();
        overlay_.clear();
        disk_.reset();
    }

private:
    struct Piece {
        uint64_t offset;
        const char* data;
        size_t size;
    };
    // The held ranges, highest offset first: listed once for the journal and
    // the write that follows it (a walk of the map misses the CPU cache at
    // every node).
    const std::vector<Piece>& pieces() {
        if (pieces_.empty()) {
            const auto& ranges = overlay_.ranges();
            for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
                pieces_.push_back({it->first, it->second.data(), it->second.size()});
        }
        return pieces_;
    }

    // The size on disk when writes began to be held: in exclusive use no one
    // else changes it meanwhile.
    uint64_t disk() {
        if (!disk_) disk_ = inner_->size();
        return *disk_;
    }
    std::unique_ptr<File> inner_;
    Journal& journal_;
    RangePool pool_; // before the maps that use it
    Overlay overlay_;
    std::optional<uint64_t> disk_;
    std::vector<Piece> pieces_;
};

std::string Journal::pathFor(const std::string& tablePath) {
    return tablePath + ".jrn$";
}

Journal::Journal(std::string path) : path_(std::move(path)), folder_(folderOf(path_)) {}

Journal::~Journal() = default;

std::unique_ptr<File> Journal::wrap(std::unique_ptr<File> file) {
    return std::make_unique<Wrapped>(std::move(file), *this);
}

size_t Journal::deferredBytes() const {
    size_t n = 0;
    for (const Wrapped* w : wrapped_)
        n += w->heldBytes();
    return n;
}

void Journal::flushDeferred() {
    endStep();
    buffering_ = true;
    try {
        for (auto it = wrapped_.rbegin(); it != wrapped_.rend(); ++it)
            (*it)->journalHeld();
    } catch (...) {
        buffering_ = false;
        buffer_.clear();
        throw;
    }
    buffering_ = false;
    writeBuffered();
    for (auto it = wrapped_.rbegin(); it != wrapped_.rend(); ++it)
        (*it)->writeHeld();
}

void Journal::dropDeferred() {
    for (Wrapped* w : wrapped_)
        w->dropHeld();
}

void Journal::beginStep() {
    for (Wrapped* w : wrapped_)
        w->overlay().beginStep();
}

void Journal::endStep() {
    for (Wrapped* w : wrapped_)
        w->overlay().endStep();
}

bool Journal::undoStep() {
    bool all = true;
    for (Wrapped* w : wrapped_)
        all = w->overlay().undoStep() && all;
    return all;
}

void Journal::writeBuffered() {
    if (buffer_.empty()) return;
    if (!out_) out_ = FileSystem::current().open(path_, FileOpen::Create);
    out_->writeAt(outPos_, buffer_.data(), buffer_.size());
    outPos_ += buffer_.size();
    buffer_.clear();
}

void Journal::begin() {
    active_ = true;
    touched_.clear();
    if (!keepFile_) out_.reset();
    outPos_ = 0;
}

void Journal::commit() {
    if (!active_) return;
    // Until the journal is emptied or gone the change can still be undone:
    // when that fails, rollback() puts the files back.
    if (out_ && keepFile_ && outPos_ > 0) {
        out_->truncate(0);
        outPos_ = 0;
    } else if (out_ && !keepFile_) {
        out_.reset();
        FileSystem::current().remove(path_);
    }
    active_ = false;
    touched_.clear();
}

void Journal::close() {
    if (active_ || !out_) return;
    out_.reset();
    FileSystem::current().remove(path_);
}

void Journal::rollback() {
    if (!active_) return;
    active_ = false;
    touched_.clear();
    out_.reset();
    outPos_ = 0;
    recover(path_); // also when removing it at commit failed
}

std::string Journal::storedPath(const std::string& path) const {
    // Files beside the table are named without their folder, so that a table
    // moved with its journal still finds them.
    if (folderOf(path) == folder_) return path.substr(folder_.size());
    return path;
}

void Journal::append(char kind, const std::string& stored, uint64_t offset, uint64_t length,
                     const char* data, size_t n) {
    // Built where it goes: at the end of what is collected, or alone.
    std::string& rec = buffering_ ? buffer_ : record_;
    if (!buffering_) rec.clear();
    const size_t start = rec.size();
    const size_t body = 8 + stored.size() + 20 + n;
    rec.resize(start + body + 8);
    char* p = rec.data() + start;
    std::memcpy(p, kMagic, 3);
    p[3] = kind;
    putAt(p + 4, stored.size(), 4);
    std::memcpy(p + 8, stored.data(), stored.size());
    char* q = p + 8 + stored.size();
    putAt(q, offset, 8);
    putAt(q + 8, length, 8);
    putAt(q + 16, n, 4);
    if (n) std::memcpy(q + 20, data, n);
    putAt(p + body, wordSum(p, body), 8);
    if (buffering_) return;
    if (!out_) out_ = FileSystem::current().open(path_, FileOpen::Create);
    out_->writeAt(outPos_, rec.data(), rec.size());
    outPos_ += rec.size();
}

Journal::Touched& Journal::touch(File& f) {
    for (auto& t : touched_)
        if (t.file == &f) return t;
    Touched t{&f, storedPath(f.path()), f.size(), {}};
    append('S', t.stored, t.originalSize, 0, nullptr, 0);
    touched_.push_back(std::move(t));
    return touched_.back();
}

void Journal::beforeWrite(File& f, uint64_t offset, uint64_t length, const char* now) {
    if (!active_ || length == 0) return;
    Touched& t = touch(f);
    uint64_t end = std::min(offset + length, t.originalSize);
    uint64_t pos = offset;
    // Parts of [offset, end) not kept yet, each saved once. The kept ranges
    // are in descending order: a group's writes come from the highest
    // offset down, so each goes to the end of the list.
    auto& saved = t.saved;
    while (pos < end) {
        // The first kept range at or below pos; the one before it starts above.
        size_t below = saved.size();
        if (!saved.empty() && saved.back().first <= pos)
            below = static_cast<size_t>(
                std::partition_point(saved.begin(), saved.end(),
                                     [pos](const auto& r) { return r.first > pos; }) -
                saved.begin());
        if (below < saved.size() && saved[below].second > pos) {
            pos = saved[below].second;
            continue;
        }
        const uint64_t stop = below == 0 ? end : std::min(end, saved[below - 1].first);
        old_.resize(stop - pos);
        size_t got = f.readAt(pos, old_.data(), old_.size());
        old_.resize(got);
        if (now) {
            forChangedRuns(old_.data(), now + (pos - offset), got, [&](size_t a, size_t b) {
                append('B', t.stored, pos + a, b - a, old_.data() + a, b - a);
            });
        } else {
            append('B', t.stored, pos, got, old_.data(), got);
        }
        saved.insert(saved.begin() + static_cast<std::ptrdiff_t>(below), {pos, stop});
        pos = stop;
    }
}

void Journal::beforeTruncate(File& f, uint64_t size) {
    if (!active_) return;
    Touched& t = touch(f);
    if (size < t.originalSize) beforeWrite(f, size, t.originalSize - size);
}

bool Journal::recover(const std::string& journalPath) {
    auto& fs = FileSystem::current();
    if (!fs.exists(journalPath)) return false;
    std::string data;
    {
        auto in = fs.open(journalPath, FileOpen::ReadOnly);
        uint64_t size = in->size();
        if (size > kMaxJournal)
            throw EngineError(ErrorCode::Corrupt,
                              "Journal too large to be ours\rFile: " + journalPath, journalPath);
        data.resize(size);
        data.resize(in->readAt(0, data.data(), data.size()));
    }
    struct Rec {
        char kind;
        std::string path;
        uint64_t offset;
        std::string bytes;
    };
    std::vector<Rec> recs;
    size_t pos = 0;
    while (pos + kFixed <= data.size()) {
        const char* p = data.data() + pos;
        const bool v1 = std::memcmp(p, kMagicV1, 3) == 0;
        if ((!v1 && std::memcmp(p, kMagic, 3) != 0) || (p[3] != 'S' && p[3] != 'B')) break;
        uint64_t pathLen = get(p + 4, 4);
        if (pathLen == 0 || pathLen > 4096 || pos + kFixed + pathLen > data.size()) break;
        const char* q = p + 8 + pathLen;
        uint64_t offset = get(q, 8);
        uint64_t dataLen = get(q + 16, 4);
        if (pos + kFixed + pathLen + dataLen > data.size()) break;
        size_t body = 8 + pathLen + 20 + dataLen;
        if ((v1 ? fnv(p, body) : wordSum(p, body)) != get(p + body, 8))
            break; // torn: its data write never happened
        recs.push_back({p[3], std::string(p + 8, pathLen), offset, std::string(q + 20, dataLen)});
        pos += body + 8;
    }
    std::map<std::string, std::unique_ptr<File>> files;
    auto fileFor = [&](const std::string& stored) -> File& {
        std::string path = resolve(journalPath, stored);
        auto it = files.find(path);
        if (it == files.end()) it = files.emplace(path, fs.open(path, FileOpen::ReadWrite)).first;
        return *it->second;
    };
    // Newest first: the size each file had comes last.
    for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
        if (!fs.exists(resolve(journalPath, it->path)))
            continue; // gone for good: nothing to put back
        File& f = fileFor(it->path);
        if (it->kind == 'B')
            f.writeAt(it->offset, it->bytes.data(), it->bytes.size());
        else if (f.size() != it->offset)
            f.truncate(it->offset);
    }
    for (auto& [path, f] : files)
        f->sync();
    files.clear();
    fs.remove(journalPath);
    return !recs.empty();
}

} // namespace tabulon::engine
