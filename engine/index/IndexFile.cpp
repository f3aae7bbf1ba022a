/*
 * Wraps each format's tag edits with shared bookkeeping, and gives index files their
 * format-neutral plumbing. Tag::insert and Tag::remove check writability, hand the work to
 * doInsert/doRemove, mark the file broken on any failure other than I/O or locking, and count
 * successful changes. IndexFile opens or creates a file and passes it to the NTX, CDX or NSX
 * factory, finds tags by name, and flushes every tag before the file header. It also locks, reads
 * and writes pages with bounds checks, and validates the free list. Free helpers trim the
 * decoded-page cache, recycle dropped nodes and sort entries for a build.
 */
#include "engine/index/IndexFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/Error.h"
#include "engine/Settings.h"

namespace tabulon::engine::idx {

// ---------------------------------------------------------------- Tag

void Tag::setKind(KeyKind kind) {
    // Setting the same kind again keeps the decoded pages; only a real change drops the cache.
    if (kind == kind_) return;
    kind_ = kind;
    dropCache();
}

bool Tag::insert(const std::string& key, uint32_t rec) {
    file_.requireWritable();
    // For a unique tag, a non-strict seek lands on the first key not before the new one; if
    // compareKey calls it equal, the insert is refused with false and nothing is counted.
    if (info_.unique) {
        Cursor c = seek(key, false);
        if (c.valid() && compareKey(at(c).key, key) == 0) return false;
    }
    bool done;
    try {
        done = doInsert(key, rec);
    } catch (const EngineError& e) {
        // A failed write is undone by the table's journal; damage is not.
        if (e.code() != ErrorCode::Io && e.code() != ErrorCode::Locked) file_.broken_ = true;
        throw;
    }
    // doInsert may report false without an error; then neither the change counter nor the file's
    // content flag moves.
    if (done) {
        ++changes_;
        file_.markContentChanged();
    }
    return done;
}

bool Tag::remove(const std::string& key, uint32_t rec) {
    file_.requireWritable();
    bool done;
    try {
        done = doRemove(key, rec);
    } catch (const EngineError& e) {
        // A failed write is undone by the table's journal; damage is not.
        if (e.code() != ErrorCode::Io && e.code() != ErrorCode::Locked) file_.broken_ = true;
        throw;
    }
    if (done) {
        ++changes_;
        file_.markContentChanged();
    }
    return done;
}

void Tag::corrupt(const std::string& what) const {
    file_.corrupt("tag " + info_.name + ": " + what);
}

// ---------------------------------------------------------------- IndexFile

IndexFile::IndexFile(std::unique_ptr<File> file, std::string path, Format format, bool writable)
    : file_(std::move(file)), path_(std::move(path)), format_(format), writable_(writable) {
    size_ = file_->size();
}

IndexFile::~IndexFile() = default;

std::unique_ptr<IndexFile> IndexFile::open(const std::string& path, Format format, bool writable) {
    // The request is remembered because the fallback below clears writable, and deniedWrite_ must
    // still show that write access was asked for and not granted.
    const bool wanted = writable;
    std::unique_ptr<File> f;
    try {
        f = FileSystem::current().open(path, writable ? FileOpen::ReadWrite : FileOpen::ReadOnly);
    } catch (const EngineError&) {
        // A missing file and a failed read-only open are both errors; a failed read-write open on
        // an existing file retries read-only instead.
        if (!FileSystem::current().exists(path))
            throw EngineError(ErrorCode::OpenFailed, "Index file does not exist.\rFile: " + path, path);
        if (!writable) throw EngineError(ErrorCode::OpenFailed, "Unable to open index.\rFile: " + path, path);
        f = FileSystem::current().open(path, FileOpen::ReadOnly);
        writable = false;
    }
    bool denied = wanted && !writable;
    std::unique_ptr<IndexFile> out;
    switch (format) {
    case Format::Ntx:
        out = openNtx(std::move(f), path, writable);
        break;
    case Format::Cdx:
        out = openCdx(std::move(f), path, writable);
        break;
    case Format::Nsx:
        out = openNsx(std::move(f), path, writable);
        break;
    }
    if (out) out->deniedWrite_ = denied;
    return out;
}

std::unique_ptr<IndexFile> IndexFile::create(const std::string& path, Format format) {
    auto f = FileSystem::current().open(path, FileOpen::Create);
    switch (format) {
    case Format::Ntx: return createNtx(std::move(f), path);
    case Format::Cdx: return createCdx(std::move(f), path);
    case Format::Nsx: return createNsx(std::move(f), path);
    }
    // Reached only for a format value outside the three handled cases.
    return nullptr;
}

Tag* IndexFile::tag(std::string_view name) const {
    // Names compare after ASCII upper-casing and dropping trailing spaces, so "Name  " finds a tag
    // stored as "NAME".
    auto up = [](std::string_view s) {
        std::string o(s);
        for (auto& c : o)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        while (!o.empty() && o.back() == ' ') o.pop_back();
        return o;
    };
    std::string n = up(name);
    for (auto& t : tags_)
        if (up(t->info().name) == n) return t.get();
    return nullptr;
}

void IndexFile::flush() {
    if (broken_ || !writable_) return;
    for (auto& t : tags_) t->flush();
    // In exclusive mode, once a header write has set counterStepped_, later content changes alone
    // do not force another header write. Otherwise, each flush after a content change rewrites the
    // header.
    if (contentChanged_ && !(exclusive_ && counterStepped_)) changed_ = true;
    contentChanged_ = false;
    if (changed_) {
        writeFileHeader();
        changed_ = false;
        counterStepped_ = exclusive_;
    }
}

bool IndexFile::lock() {
    if (locked_) return true;
    // One byte at lockOffset_ is locked, retried for up to the configured wait; failure throws
    // Locked, so the false return is never seen by callers.
    locked_ = lockWithRetry(*file_, lockOffset_, 1, true, settings().lockWaitMs);
    if (!locked_)
        throw EngineError(ErrorCode::Locked, "Index is locked by another user\rFile: " + path_, path_);
    return true;
}

void IndexFile::unlock() {
    if (!locked_) return;
    file_->unlockRange(lockOffset_, 1);
    locked_ = false;
}

std::string IndexFile::readPage(uint32_t off, size_t size) {
    std::string page;
    readPageInto(off, size, page);
    return page;
}

void IndexFile::readPageInto(uint32_t off, size_t size, std::string& page) {
    // Offset 0 is the header itself and is allowed; any other offset inside the header is damage.
    if (off < headerSize_ && off != 0) corrupt("page offset " + std::to_string(off) + " inside the header");
    // CDX pages sit on 512-byte boundaries and the others on 1024, so an NTX offset of 1536 is
    // rejected here.
    if (off % (format_ == Format::Cdx ? 512 : 1024) != 0)
        corrupt("page offset " + std::to_string(off) + " not on a page boundary");
    // The sum is taken in 64 bits so that an offset near 4 GiB cannot wrap past the size check.
    if (uint64_t(off) + size > size_) corrupt("page offset " + std::to_string(off) + " past the end of the file");
    page.resize(size);
    if (file_->readAt(off, page.data(), size) != size)
        corrupt("page at " + std::to_string(off) + " truncated");
}

void IndexFile::writePage(uint32_t off, const std::string& bytes) {
    requireWritable();
    file_->writeAt(off, bytes.data(), bytes.size());
    // The tracked size grows with writes past the old end, so a page just appended passes the
    // bounds check in readPageInto.
    size_ = std::max<uint64_t>(size_, uint64_t(off) + bytes.size());
    written(off, bytes);
}

void IndexFile::corrupt(const std::string& what) {
    broken_ = true;
    // Only the first reason is kept; later failures caused by the same damage do not overwrite it.
    if (brokenWhy_.empty()) brokenWhy_ = what;
    throw EngineError(ErrorCode::Index, "Index damaged: " + what + "\rFile: " + path_, path_);
}

void IndexFile::checkFreeList(uint32_t head, uint32_t pageSize, const std::function<uint32_t(uint32_t)>& next) {
    // A sound list visits each page at most once, so more distinct offsets than pages in the file,
    // or a repeat, means a cycle or damage.
    uint64_t pages = size_ / pageSize + 1;
    std::unordered_set<uint32_t> seen;
    for (uint32_t off = head; off != 0 && off != kNoPage;) {
        if (off < headerSize_ || off % pageSize || uint64_t(off) + pageSize > size_ || !seen.insert(off).second ||
            seen.size() > pages) {
            // Damage here does not throw: the file is marked broken, so reads go on but
            // requireWritable refuses every later change.
            broken_ = true;
            brokenWhy_ = "free page list damaged at " + std::to_string(off);
            return;
        }
        try {
            off = next(off);
        } catch (const EngineError&) {
            broken_ = true;
            if (brokenWhy_.empty()) brokenWhy_ = "free page list damaged";
            return;
        }
    }
}

void IndexFile::requireWritable() {
    if (broken_)
        throw EngineError(ErrorCode::Index,
                          "Index damaged, not updated (rebuild it): " + brokenWhy_ + "\rFile: " + path_, path_);
    if (!writable_) throw EngineError(ErrorCode::ReadOnly, "Index is read-only\rFile: " + path_, path_);
}

void trimNodes(std::unordered_map<uint32_t, Node>& nodes, const std::unordered_set<uint32_t>& dirty,
               const Cursor& keep, std::vector<Node>& spare) {
    // The bound is at least 1 even if the setting is 0.
    const size_t limit = std::max<size_t>(settings().indexPagesCached, 1);
    if (nodes.size() <= limit) return;
    auto pinned = [&](uint32_t off) {
        if (dirty.count(off)) return true;
        for (auto& s : keep.path)
            if (s.off == off) return true;
        return false;
    };
    // The least recently used go, down to half the bound: the pages near the
    // root, which every search passes, stay decoded.
    std::vector<std::pair<uint64_t, uint32_t>> order;
    order.reserve(nodes.size());
    for (auto& [off, n] : nodes)
        if (!pinned(off)) order.emplace_back(n.used, off);
    // Trimming goes down to half the bound. For example, with a limit of 100, 150 cached pages and
    // 10 pinned, 140 are candidates and min(140, 150 - 50) = 100 are dropped, leaving 50.
    const size_t drop = std::min(order.size(), nodes.size() - limit / 2);
    if (drop < order.size())
        std::nth_element(order.begin(), order.begin() + static_cast<long>(drop), order.end());
    for (size_t i = 0; i < drop; ++i) {
        auto it = nodes.find(order[i].second);
        // Dropped nodes are kept for reuse up to the same limit; beyond it they are freed.
        if (spare.size() < limit) spare.push_back(std::move(it->second));
        nodes.erase(it);
    }
}

Node spareNode(std::vector<Node>& spare) {
    // The structural fields are reset, but the entries vector keeps its contents so the decoder
    // can reuse their key buffers when it resizes it.
    if (spare.empty()) return Node();
    Node n = std::move(spare.back());
    spare.pop_back();
    n.off = 0;
    n.leaf = true;
    n.child.clear();
    n.prev.clear();
    n.left = n.right = kNoPage;
    n.attrKeep = 0;
    n.flatOk = false;
    return n;
}

void sortEntries(std::vector<Entry>& entries, bool keysDescending, bool unique) {
    // Record numbers are distinct, so (key, record) is a total order. Keys of
    // one length sort on their first 16 bytes as big-endian integers, the rest
    // only decides between equal prefixes.
    bool sameLength = !entries.empty();
    size_t len = entries.empty() ? 0 : entries.front().key.size();
    for (auto& e : entries)
        if (e.key.size() != len) {
            sameLength = false;
            break;
        }
    if (sameLength) {
        struct Packed {
            uint64_t hi, lo; // the first 16 key bytes
            uint32_t rec;
            // at is the entry's original index, used for the tail compare and to move the entry
            // into its sorted place.
            uint32_t at;
        };
        auto word = [&](const std::string& k, size_t from) {
            uint64_t v = 0;
            // Bytes past the key length read as 0. Since every key here has the same length, this
            // padding never changes the order.
            for (size_t b = from; b < from + 8; ++b) v = v << 8 | (b < len ? static_cast<unsigned char>(k[b]) : 0u);
            return v;
        };
        std::vector<Packed> p(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            p[i] = {word(entries[i].key, 0), word(entries[i].key, 8), entries[i].rec, static_cast<uint32_t>(i)};
        std::sort(p.begin(), p.end(), [&](const Packed& a, const Packed& b) {
            if (a.hi != b.hi) return keysDescending ? a.hi > b.hi : a.hi < b.hi;
            if (a.lo != b.lo) return keysDescending ? a.lo > b.lo : a.lo < b.lo;
            if (len > 16) {
                int c = std::memcmp(entries[a.at].key.data() + 16, entries[b.at].key.data() + 16, len - 16);
                if (c != 0) return keysDescending ? c > 0 : c < 0;
            }
            return a.rec < b.rec;
        });
        std::vector<Entry> out(entries.size());
        for (size_t i = 0; i < p.size(); ++i) out[i] = std::move(entries[p[i].at]);
        entries = std::move(out);
    } else {
        std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            int c = a.key.compare(b.key);
            if (c != 0) return keysDescending ? c > 0 : c < 0;
            return a.rec < b.rec;
        });
    }
    if (unique) {
        // std::unique keeps the first of each run of equal keys, which after the sort is the one
        // with the lowest record number.
        auto last = std::unique(entries.begin(), entries.end(),
                                [](const Entry& a, const Entry& b) { return a.key == b.key; });
        entries.erase(last, entries.end());
    }
}

} // namespace tabulon::engine::idx
