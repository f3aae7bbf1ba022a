#pragma once
// Page-level access to the three index families: NTX (one key per file,
// B-tree), CDX (compound, compact B+ tree leaves) and NSX (compound, B-tree
// with compressed leaves). A Tag is one order; an IndexFile holds one (NTX)
// or many (CDX/NSX) tags. Keys are raw key bytes of the tag's key length;
// the order layer builds them from the key expression.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/File.h"
#include "engine/index/IndexKeys.h"

namespace tabulon::engine::idx {

enum class Format { Ntx = 1, Cdx = 2, Nsx = 3 };

constexpr uint32_t kNoPage = 0xFFFFFFFFu;

struct Entry {
    std::string key;
    uint32_t rec = 0;
};

// Entries in stored order, one at a time, for bulk builds.
class EntrySource {
public:
    virtual ~EntrySource() = default;
    virtual size_t size() const = 0; // about how many entries come (progress)
    virtual bool next(Entry& e) = 0; // false after the last
};

// The entries of a sorted vector (moved out as they are taken).
class VectorSource final : public EntrySource {
public:
    explicit VectorSource(std::vector<Entry>& v) : v_(v) {}
    size_t size() const override { return v_.size(); }
    bool next(Entry& e) override {
        if (at_ >= v_.size()) return false;
        e = std::move(v_[at_++]);
        return true;
    }

private:
    std::vector<Entry>& v_;
    size_t at_ = 0;
};

// One decoded page.
struct Node {
    uint32_t off = 0;
    bool leaf = true;
    std::vector<Entry> e;
    // B-tree (NTX/NSX): n+1 children in interior pages, child[0] leftmost.
    // B+ tree (CDX): one child per entry (the entry is the child's largest).
    std::vector<uint32_t> child;
    std::string prev;                         // NSX: key before this subtree
    uint32_t left = kNoPage, right = kNoPage; // CDX siblings
    uint16_t attrKeep = 0;                    // CDX attribute bits we do not interpret
    uint64_t used = 0;                        // when last looked up (cache trimming)
    // Branch pages of one key length: their keys and record numbers back to
    // back, so that a search touches one block instead of a string per entry
    // (flatOk: built since the entries last changed; every change clears it).
    std::string flat;
    bool flatOk = false;
};

// Decoded pages a tag keeps after a write: leaves, and interior pages (few,
// used by every change). The least recently used go first, so memory does
// not grow with the file.
constexpr size_t kCachedLeaves = 768;
constexpr size_t kCachedInterior = 2048;

// Drops the least recently used pages of a page cache (all clean: called
// after the dirty ones are written) once a bound is exceeded by a step,
// down to the bound. Their buffers go to spare (up to spareMax), where the
// next pages decoded (about a step of them before the next trim) take them
// up: decoding takes no new key buffers and dropping frees none, and cache
// plus spare stay within the bound and a step. Looking is one walk over the
// cache (cache misses on every page): done again only after a step of pages
// came. Returns whether any page went.
template <class Map>
bool trimPages(Map& nodes, std::vector<Node>& spare, size_t& checkAt,
               size_t spareMax = kCachedLeaves / 2) {
    constexpr size_t kStep = kCachedLeaves / 2;
    if (nodes.size() < checkAt) return false;
    checkAt = nodes.size() + kStep;
    thread_local std::vector<std::pair<uint64_t, uint32_t>> order[2]; // leaves, interior
    order[0].clear();
    order[1].clear();
    for (auto& [off, n] : nodes)
        order[n.leaf ? 0 : 1].emplace_back(n.used, off);
    const size_t bound[2] = {kCachedLeaves, kCachedInterior};
    bool dropped = false;
    for (int k = 0; k < 2; ++k) {
        auto& o = order[k];
        if (o.size() <= bound[k]) continue;
        const size_t drop = o.size() - bound[k];
        std::nth_element(o.begin(), o.begin() + static_cast<long>(drop), o.end());
        for (size_t i = 0; i < drop; ++i) {
            auto it = nodes.find(o[i].second);
            if (spare.size() < spareMax) spare.push_back(std::move(it->second));
            nodes.erase(it);
        }
        dropped = true;
    }
    checkAt = nodes.size() + kStep;
    return dropped;
}

struct TagInfo {
    std::string name;
    std::string keyExpr;
    std::string forExpr;
    bool unique = false;
    bool descending = false;
    int keyLen = 0;
    int keyDec = 0;       // NTX numeric keys
    char nsxType = 0;     // NSX: C, N, D, L as recorded; 0 elsewhere
    bool writable = true; // false: never maintained (collation, custom, partial ...)
    std::string readOnlyWhy;
    bool bitmap = false;  // record bitmap, not a key tree: cannot order
    bool candidate = false; // CDX option 0x04: candidate key (VFP) or custom order
    uint32_t headerOff = 0;
};

// What a search on a leaf's bytes looks for: the entry at a position, or the
// first entry whose key, cut to the target's length, is not below the target
// (strict: not up to it) in the tag's order.
struct LeafQuery {
    static constexpr size_t kNone = ~size_t(0);
    std::string_view target;
    bool strict = false;
    bool invert = false;  // keys ordered by the inverted comparison
    size_t index = kNone; // when set: the entry at this position
    // Whether entry i lies before the one wanted. Its first `same` bytes are
    // known to agree with the target; on return, how many agree.
    bool before(size_t i, const char* key, size_t keyLen, size_t& same) const {
        if (index != kNone) return i < index;
        const size_t n = std::min(keyLen, target.size());
        size_t k = std::min(same, n);
        while (k < n && key[k] == target[k])
            ++k;
        same = k;
        int c =
            k < n ? (static_cast<unsigned char>(key[k]) < static_cast<unsigned char>(target[k]) ? -1
                                                                                                : 1)
                  : (keyLen < target.size() ? -1 : 0);
        if (invert) c = -c;
        return strict ? c <= 0 : c < 0;
    }
};

// What a search on a leaf's bytes found: the position of the first entry
// the test let pass (count when none) and how many entries the leaf holds.
struct LeafHit {
    size_t idx = 0;
    size_t count = 0;
};

// Position in stored order: path of (page, index) from the root.
struct Cursor {
    struct Step {
        uint32_t off;
        int idx;
    };
    std::vector<Step> path;
    bool valid() const { return !path.empty(); }
};

class IndexFile;

class Tag {
public:
    Tag(IndexFile& file, TagInfo info) : file_(file), info_(std::move(info)) {}
    virtual ~Tag() = default;
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;

    const TagInfo& info() const { return info_; }
    TagInfo& info() { return info_; }
    IndexFile& file() { return file_; }
    // Fill byte of trailing compression: blank for character keys, 0 otherwise.
    void setKind(KeyKind kind);
    KeyKind kind() const { return kind_; }
    char fill() const { return kind_ == KeyKind::Character ? ' ' : '\0'; }
    // true when stored order runs against the order's order (CDX/NSX descending).
    virtual bool storedReversed() const { return false; }
    // Equal keys ordered by record number (CDX, NSX) or by insertion (NTX).
    virtual bool recOrdered() const = 0;

    // Key comparison in stored order.
    int compareKey(std::string_view a, std::string_view b) const;

    // ---- stored-order navigation ----
    virtual Cursor first() = 0;
    virtual Cursor last() = 0;
    virtual void next(Cursor& c) = 0;
    virtual void prev(Cursor& c) = 0;
    virtual const Entry& at(const Cursor& c) = 0;
    // First entry whose key, cut to the target's length, is >= target
    // (strict: > target). Invalid cursor when none.
    virtual Cursor seek(std::string_view target, bool strict) = 0;
    // Position of the exact entry, invalid when absent.
    virtual Cursor find(std::string_view key, uint32_t rec) = 0;
    // Whether the pages on the way to the key hold their keys in our byte
    // order (a file sorted by another collation fails where it differs).
    virtual bool sortedAlong(std::string_view) { return true; }

    // ---- upkeep ----
    // Adds an entry; unique tags skip a key that is present (returns false).
    bool insert(const std::string& key, uint32_t rec);
    bool remove(const std::string& key, uint32_t rec);
    // Replaces the tree by the entries (sorted in stored order). Pages are
    // written as they fill, so memory does not grow with the entries.
    virtual void build(EntrySource& sorted, const std::function<void(int)>& progress) = 0;
    // Walks every page: entries in stored order; page faults go to faults.
    virtual void walk(std::vector<Entry>& out, std::vector<std::string>& faults) = 0;
    // Puts every page of the tree on the free list (before a rebuild or drop).
    virtual void releaseAll() = 0;
    virtual void flush() = 0;
    virtual void dropCache() = 0;
    // Forgets decoded pages once there are more than the settings allow, except
    // the pages on keep's path and those with changes not yet written, so that
    // reads and walks run in memory that does not grow with the file. Call it
    // only where no page reference is held.
    virtual void trimCache(const Cursor& keep) { (void)keep; }
    uint64_t changes() const { return changes_; }
    // The tree changed behind our back: forget decoded pages and cursors.
    void invalidate() {
        dropCache();
        ++changes_;
    }

protected:
    virtual bool doInsert(const std::string& key, uint32_t rec) = 0;
    virtual bool doRemove(const std::string& key, uint32_t rec) = 0;
    [[noreturn]] void corrupt(const std::string& what) const;

    IndexFile& file_;
    TagInfo info_;
    KeyKind kind_ = KeyKind::Character;
    bool invert_ = false; // NTX descending: tree ordered by inverted comparison
    bool headerDirty_ = false;
    uint64_t changes_ = 0;
    friend class IndexFile;
};

// A seek: the first entry whose key, cut to the target's length, is not below
// the target (strict: not up to it), tested on decoded keys; `query` asks the
// same of a leaf's stored bytes.
struct SeekBefore {
    const Tag& tag;
    std::string_view target;
    bool strict;
    LeafQuery query(bool invert) const {
        LeafQuery q;
        q.target = target;
        q.strict = strict;
        q.invert = invert;
        return q;
    }
    bool operator()(std::string_view key, uint32_t) const {
        int c = tag.compareKey(key.substr(0, target.size()), target);
        return strict ? c <= 0 : c < 0;
    }
};

class IndexFile {
public:
    virtual ~IndexFile();
    // Opens an index file; throws EngineError(Index) naming the file when its
    // header is damaged. Pages are checked as they are read.
    static std::unique_ptr<IndexFile> open(const std::string& path, Format format, bool writable);
    // Creates an empty file (no tags yet; NTX gets its one tag with addTag).
    static std::unique_ptr<IndexFile> create(const std::string& path, Format format);

    Format format() const { return format_; }
    const std::string& path() const { return path_; }
    bool writable() const { return writable_ && !broken_; }
    bool broken() const { return broken_; }
    // Writing was wanted but the file could only be opened for reading.
    bool deniedWrite() const { return deniedWrite_; }
    const std::string& brokenWhy() const { return brokenWhy_; }
    const std::vector<std::unique_ptr<Tag>>& tags() const { return tags_; }
    Tag* tag(std::string_view name) const; // case-insensitive
    // Adds a tag (CDX/NSX; NTX: the file's one order, replacing it) or
    // rebuilds the tag of that name with the new definition. Entries must be
    // sorted in stored order (sortEntries).
    virtual Tag& addTag(const TagInfo& info, KeyKind kind, EntrySource& sorted,
                        const std::function<void(int)>& progress) = 0;
    Tag& addTag(const TagInfo& info, KeyKind kind, std::vector<Entry>& sorted,
                const std::function<void(int)>& progress) {
        VectorSource source(sorted);
        return addTag(info, kind, source, progress);
    }
    void flush();
    // Shared use: another program may have changed the file. Compares the
    // change counter with the one last read or written and, when it moved,
    // reads the roots and the free list again and forgets cached pages.
    // Returns true when the file had changed.
    virtual bool refresh() = 0;
    // The lock other programs of the family take while reading or writing.
    bool lock();
    void unlock();
    bool locked() const { return locked_; }
    // Puts a layer between the file and its reader (the table's journal).
    void wrapFile(const std::function<std::unique_ptr<File>(std::unique_ptr<File>)>& wrap) {
        file_ = wrap(std::move(file_));
    }
    // Writes the file header (counters, free list) after a change.
    virtual void writeFileHeader() = 0;

    // ---- page I/O for tags ----
    std::string readPage(uint32_t off, size_t size);
    // The same into a buffer the caller keeps (no allocation per page).
    void readPageInto(uint32_t off, size_t size, std::string& page);
    void writePage(uint32_t off, const std::string& bytes);
    virtual uint32_t allocPage() = 0;
    virtual void freePage(uint32_t off) = 0;
    uint64_t fileSize() const { return size_; }
    [[noreturn]] void corrupt(const std::string& what);
    void requireWritable();
    // Walks the free list once; a list that leaves the file or runs in a
    // circle would hand out pages in use, so the file is then never written.
    void checkFreeList(uint32_t head, uint32_t pageSize, const std::function<uint32_t(uint32_t)>& next);
    // The header (root, free list, size) must be written with the next flush.
    void markChanged() { changed_ = true; }
    // Keys changed: other users must see the change counter move. In exclusive
    // use no one else has the file open, so one step per open is enough.
    void markContentChanged() { contentChanged_ = true; }
    void setExclusive(bool exclusive) { exclusive_ = exclusive; }

protected:
    IndexFile(std::unique_ptr<File> file, std::string path, Format format, bool writable);
    // Bytes written through writePage from off on: kept copies of pages follow.
    virtual void written(uint32_t off, const std::string& bytes) { (void)off, (void)bytes; }
    std::unique_ptr<File> file_;
    std::string path_;
    Format format_;
    bool writable_;
    bool broken_ = false;
    bool changed_ = false;
    bool contentChanged_ = false;
    bool exclusive_ = false;
    bool counterStepped_ = false; // in exclusive use since open
    bool deniedWrite_ = false;
    std::string brokenWhy_;
    uint64_t size_ = 0;
    uint32_t headerSize_ = 1024; // pages below this offset are headers
    uint64_t lockOffset_ = 0x7FFFFFFEull;
    bool locked_ = false;
    std::vector<std::unique_ptr<Tag>> tags_;
    friend class Tag;
};

// Pages of a bulk build that follow each other go out in one write.
class PageWriter {
public:
    explicit PageWriter(IndexFile& file) : file_(file) {}
    void put(uint32_t off, const std::string& page) {
        if (!run_.empty() && start_ + run_.size() != off) finish();
        if (run_.empty()) start_ = off;
        run_ += page;
        if (run_.size() >= (1u << 20)) finish();
    }
    // Writes what is pending; call before the file is flushed.
    void finish() {
        if (run_.empty()) return;
        file_.writePage(start_, run_);
        run_.clear();
    }

private:
    IndexFile& file_;
    std::string run_;
    uint64_t start_ = 0;
};

// Bulk-build order: keys ascending (or descending for NTX descending files),
// equal keys by record number. With unique, keeps the lowest record number of
// each key.
void sortEntries(std::vector<Entry>& entries, bool keysDescending, bool unique);

// The cache side of Tag::trimCache for the decoded pages of a tag: the pages
// dropped go to spare, so that the next pages decoded reuse their buffers.
void trimNodes(std::unordered_map<uint32_t, Node>& nodes, const std::unordered_set<uint32_t>& dirty,
               const Cursor& keep, std::vector<Node>& spare);
// An empty node for a decoder to fill: a spare one brings its entries along
// (key strings with their capacity); the decoder sizes them.
Node spareNode(std::vector<Node>& spare);

// Factories of the three families (in their own files).
std::unique_ptr<IndexFile> openNtx(std::unique_ptr<File> f, const std::string& path, bool writable);
std::unique_ptr<IndexFile> createNtx(std::unique_ptr<File> f, const std::string& path);
std::unique_ptr<IndexFile> openCdx(std::unique_ptr<File> f, const std::string& path, bool writable);
std::unique_ptr<IndexFile> createCdx(std::unique_ptr<File> f, const std::string& path);
std::unique_ptr<IndexFile> openNsx(std::unique_ptr<File> f, const std::string& path, bool writable);
std::unique_ptr<IndexFile> createNsx(std::unique_ptr<File> f, const std::string& path);

// Little helpers for the codecs.
inline uint16_t rd16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t rd32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t rd32be(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
inline void wr16(unsigned char* p, uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
inline void wr32(unsigned char* p, uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = (v >> 24) & 0xFF;
}
inline void wr32be(unsigned char* p, uint32_t v) {
    p[0] = (v >> 24) & 0xFF;
    p[1] = (v >> 16) & 0xFF;
    p[2] = (v >> 8) & 0xFF;
    p[3] = v & 0xFF;
}
// How many bytes a and b share from the start (at most n), eight at a time.
inline size_t sharedPrefix(const char* a, const char* b, size_t n) {
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 8 <= n; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
        }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}
// Inline: the searches of every page compare keys this way, and most keys
// differ within their first words.
inline int Tag::compareKey(std::string_view a, std::string_view b) const {
    const size_t n = std::min(a.size(), b.size());
    const size_t j = sharedPrefix(a.data(), b.data(), n);
    const int c = j < n ? (static_cast<unsigned char>(a[j]) < static_cast<unsigned char>(b[j]) ? -1 : 1)
                  : a.size() < b.size() ? -1
                  : a.size() > b.size() ? 1
                                        : 0;
    return invert_ ? -c : c;
}
// How many of the last n bytes of k are the byte f, eight at a time.
inline size_t trailingRun(const char* k, size_t n, char f) {
    const uint64_t all = 0x0101010101010101ull * static_cast<unsigned char>(f);
    size_t t = 0;
    for (; t + 8 <= n; t += 8) {
        uint64_t x;
        std::memcpy(&x, k + n - t - 8, 8);
        if (x != all) break;
    }
    while (t < n && k[n - t - 1] == f)
        ++t;
    return t;
}

} // namespace tabulon::engine::idx
