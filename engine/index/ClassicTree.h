#pragma once
// B-tree with keys in every page (NTX, NSX): shared search, insert with
// splits, delete with merges, bottom-up build. The formats supply page codecs.
#include <array>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "engine/index/IndexFile.h"

namespace tabulon::engine::idx {

// Puts n key bytes into a decoded entry's key; a key of that length already
// there (a reused buffer) is overwritten in place.
inline void setKey(std::string& key, const char* bytes, size_t n) {
    if (key.size() != n) key.resize(n);
    std::memcpy(key.data(), bytes, n);
}

class ClassicTag : public Tag {
public:
    static constexpr size_t kPageSize = 1024; // NTX and NSX alike
    using Tag::Tag;
    Cursor first() override;
    Cursor last() override;
    void next(Cursor& c) override;
    void prev(Cursor& c) override;
    const Entry& at(const Cursor& c) override;
    Cursor seek(std::string_view target, bool strict) override;
    Cursor find(std::string_view key, uint32_t rec) override;
    bool sortedAlong(std::string_view key) override;
    void build(EntrySource& sorted, const std::function<void(int)>& progress) override;
    void walk(std::vector<Entry>& out, std::vector<std::string>& faults) override;
    void releaseAll() override;
    void flush() override;
    void dropCache() override;
    void trimCache(const Cursor& keep) override;
    uint32_t root() const { return root_; }
    // A page that leaves the tree (or is written another way).
    void forget(uint32_t off) { recent_.forget(off); }
    void setRoot(uint32_t root) {
        root_ = root;
        invalidate();
    }

protected:
    // The leaves last read or written in their bytes: a key change reads
    // each leaf for the order check and again for the edit.
    class RecentLeaves {
    public:
        const std::string* find(uint32_t off) const {
            for (const auto& r : slots_)
                if (r.off == off && off != 0) return &r.bytes;
            return nullptr;
        }
        void remember(uint32_t off, const std::string& bytes) {
            Slot* slot = nullptr;
            for (auto& r : slots_)
                if (r.off == off) slot = &r;
            if (!slot) {
                slot = &slots_[next_];
                next_ = (next_ + 1) % slots_.size();
            }
            slot->off = off;
            slot->bytes = bytes;
        }
        void forget(uint32_t off) {
            for (auto& r : slots_)
                if (r.off == off) r.off = 0;
        }
        void clear() {
            for (auto& r : slots_)
                r.off = 0;
        }

    private:
        struct Slot {
            uint32_t off = 0; // 0: empty (page 0 is the header)
            std::string bytes;
        };
        std::array<Slot, 4> slots_;
        size_t next_ = 0;
    };
    RecentLeaves recent_;
    void writeLeaf(uint32_t off, const std::string& bytes) {
        file_.writePage(off, bytes);
        recent_.remember(off, bytes);
    }

    bool doInsert(const std::string& key, uint32_t rec) override;
    bool doRemove(const std::string& key, uint32_t rec) override;

    // ---- format hooks ----
    virtual Node decode(uint32_t off, const std::string& prev) = 0;
    // Writes the page's bytes over kPageSize zero bytes.
    virtual void encode(const Node& n, char* page) = 0;
    // Whether the page holds no children, told from its bytes alone (a release
    // of the tree does not decode its leaves).
    virtual bool isLeafPage(uint32_t off) = 0;
    virtual bool fits(const Node& n) = 0;
    // Whether entries from..to-1 of the page (with their children), after
    // the key prev, fit on one page: a split tries its halves without
    // copying them.
    virtual bool partFits(const Node& whole, size_t from, size_t to, const std::string& prev) = 0;
    virtual bool underflow(const Node& n) = 0;
    // Build fill: whether the leaf (prev = its context) takes one more key;
    // called for each key in turn, a fresh leaf starts with no entries.
    virtual bool leafAccepts(const Node& leaf, const Entry& e) = 0;
    virtual int branchBuildCap() = 0;
    virtual bool newPageLeftOnSplit() const = 0; // NTX: lower half moves to the new page
    virtual bool deleteWithSuccessor() const = 0;
    virtual bool trackPrev() const { return false; }
    // Whether a change may go straight to the leaf sortedAlong found for its
    // key: every change of a page above a leaf goes through this class.
    virtual bool keepsWays() const { return false; }
    // Whether a leaf that is as it was last read or written still fits once
    // the entry goes in at position at, from an upper bound of its size:
    // Yes, Split (the bound is past a page: it splits without being sized;
    // splitting a leaf that would fit harms nothing), or Unknown (the split
    // check sizes the whole leaf).
    enum class Room { Unknown, Yes, Split };
    virtual Room leafTakes(const Node& leaf, size_t at, const std::string& key, uint32_t rec) {
        (void)leaf, (void)at, (void)key, (void)rec;
        return Room::Unknown;
    }
    virtual void writeTagHeader() = 0;
    // An insert or removal made in the bytes of a leaf that is not decoded
    // (or decoded and unchanged; ctx is the key before it): 1 done, 0 nothing
    // to do (the entry is there / is not there), -1 the page-wise way takes
    // it (no leaf, no room, the page empties ...), nothing changed. up: for
    // an insert into a leaf below a parent, the way to it (splitOff).
    virtual int editLeaf(uint32_t off, const std::string& ctx, const std::string& key, uint32_t rec,
                         bool insert, Cursor* up) {
        (void)off, (void)ctx, (void)key, (void)rec, (void)insert, (void)up;
        return -1;
    }
    // The order check of a leaf in its bytes: 1 in order within and within
    // the bounds its parent sets (either may be missing), 0 not, -1 no leaf
    // or not checked this way (the page is then decoded).
    virtual int leafInOrder(uint32_t off, const std::string& ctx, const std::string* low,
                            const std::string* high) {
        (void)off, (void)ctx, (void)low, (void)high;
        return -1;
    }
    // Searches a page in its stored bytes without decoding it into the cache
    // (a seek needs one entry of a leaf, not all of them): the first entry
    // the test does not put before (position in hit, the entry in out).
    // Returns false when the page is no leaf; it is then decoded.
    virtual bool searchLeaf(uint32_t off, const std::string& prev, const LeafQuery& q, LeafHit& hit,
                            Entry& out) = 0;
    // The same on the stored bytes of a branch page: the position of the
    // first entry the test does not put before (idx) and the child there;
    // with ctx, the key before that child when idx > 0. Returns false when
    // the bytes are no branch page.
    virtual bool searchBranch(const std::string& page, uint32_t off, const LeafQuery& q,
                              size_t& idx, uint32_t& child, std::string* ctx) = 0;

    uint32_t root_ = 0;
    uint64_t tick_ = 0;
    size_t trimAt_ = 0; // cache size at which trimPages looks again
    std::unordered_map<uint32_t, Node> nodes_;
    std::unordered_set<uint32_t> dirty_;
    // Pages sortedAlong checked since the cache was filled, and whether each
    // is a leaf (a checked leaf is not read again on the way): two bits a
    // page, looked up without the cache misses of a hash map.
    class PageMarks {
    public:
        enum : unsigned { Unknown = 0, Branch = 1, Leaf = 2 };
        unsigned at(uint32_t off) const {
            const size_t i = off / kPageSize;
            return i / 32 < bits_.size()
                       ? static_cast<unsigned>(bits_[i / 32] >> (2 * (i % 32)) & 3)
                       : Unknown;
        }
        void mark(uint32_t off, bool leaf) { put(off, leaf ? Leaf : Branch); }
        void erase(uint32_t off) {
            if (off / kPageSize / 32 < bits_.size()) put(off, Unknown);
        }
        void clear() { bits_.clear(); }

    private:
        void put(uint32_t off, unsigned v) {
            const size_t i = off / kPageSize;
            if (i / 32 >= bits_.size()) bits_.resize(i / 32 + 1);
            uint64_t& w = bits_[i / 32];
            w = (w & ~(uint64_t(3) << (2 * (i % 32)))) | uint64_t(v) << (2 * (i % 32));
        }
        std::vector<uint64_t> bits_;
    };
    PageMarks sortedPages_;
    // Pages decoded since the cache was last emptied, a bit each (a superset
    // of what it holds): a leaf never decoded is edited in its bytes without
    // a lookup in the cache, a cache miss or two each.
    std::vector<uint64_t> decoded_;
    void noteDecoded(uint32_t off) {
        const size_t i = off / kPageSize;
        if (i / 64 >= decoded_.size()) decoded_.resize(i / 64 + 1);
        decoded_[i / 64] |= uint64_t(1) << (i % 64);
    }
    bool mayBeDecoded(uint32_t off) const {
        const size_t i = off / kPageSize;
        return i / 64 < decoded_.size() && (decoded_[i / 64] >> (i % 64) & 1);
    }
    // The ways sortedAlong last took to a leaf (the old and the new key of a
    // change check theirs before the change): the change of such a key takes
    // the same leaf while no decoded page changed or left the cache since,
    // unless a separator on the way equals the key (then its record number
    // decides the way).
    struct Way {
        std::string key, ctx; // ctx: the key before the leaf
        Cursor up;            // the pages above it and the child taken
        uint32_t leaf = 0;
        uint64_t shape = ~0ull;
    };
    std::array<Way, 2> ways_;
    size_t nextWay_ = 0;
    uint64_t shape_ = 0; // counts changes of decoded pages and of what the cache holds
    const Way* wayTo(const std::string& key) const {
        for (const auto& w : ways_)
            if (w.shape == shape_ && w.key == key) return &w;
        return nullptr;
    }
    std::vector<Node> spare_;                  // dropped pages whose buffers decode() reuses
    std::string encoded_, run_;                // buffers of the pages written
    std::vector<std::string> keyPool_;         // key buffers of entries dropped by sizeEntries

    // Gives a page being decoded n entries: the key buffers of entries it
    // drops wait for the entries another page adds (no allocation per key).
    void sizeEntries(std::vector<Entry>& e, size_t n);

    Node& load(uint32_t off, const std::string& prev);
    Node& cached(uint32_t off);
    void markDirty(Node& n) {
        n.flatOk = false;
        dirty_.insert(n.off);
        ++shape_;
    }
    // A page for a new node; one the free list gives that holds unwritten
    // changes or is on `busy`'s path (a damaged list) makes the file corrupt
    // instead of replacing that node.
    Node& newNode(bool leaf, const Cursor* busy = nullptr);
    // A leaf split in its bytes: a new page for the right part (written by
    // the caller), and the parent at the end of up takes the separator and
    // the new page after the old one; the pages above split as they need.
    uint32_t newLeafPage();
    void splitOff(Cursor& up, uint32_t right, Entry sep);
    void release(uint32_t off);
    // A format that split a leaf in its bytes and put the separator into the
    // parent at the end of path: the pages above split as far as needed.
    void splitAbove(Cursor& path) { splitUp(path); }

private:
    // onBytes (the same test as goesBefore): a leaf not decoded yet is
    // searched in its bytes (the cursor then ends on a page the cache does
    // not hold; pathNode decodes it).
    template <class Pred> Cursor lower(Pred goesBefore, const LeafQuery* onBytes);
    int cmpEntry(std::string_view a, uint32_t aRec, std::string_view key, uint32_t rec) const;
    // The page at that depth of the cursor, decoded with the context its
    // parent gives when the cache no longer (or never) held it.
    Node& pathNode(const Cursor& c, size_t depth);
    // The keys of a branch page back to back (keyLen bytes each, then the
    // record number in 4 bytes), built when missing; null when a key has
    // another length.
    const char* flatKeys(Node& n);
    // The first entry of the page not before (key, rec) in record order, and
    // whether it is that entry.
    size_t entryBound(Node& n, std::string_view key, uint32_t rec, bool& equal);
    // Stored bytes of the branch pages seeks passed, so that a seek reads and
    // searches only its leaf and decodes nothing; forgotten at any change.
    std::unordered_map<uint32_t, std::string> branchBytes_;
    uint64_t branchChanges_ = 0;
    std::string ctxBytes_; // the key before the child a branch search chose
    Cursor wayUp_;         // the way above a kept leaf, as a change takes it (or an insert's way)
    void keepWay(Way& way, std::string_view key, const std::string& ctx, uint32_t leaf);
    // The entry at a position a search on bytes found (valid until the next call).
    Entry peek_;
    uint32_t peekOff_ = 0;
    int peekIdx_ = -1;
    uint64_t peekChanges_ = ~0ull;
    void nextFrom(Cursor& c);
    void prevFrom(Cursor& c, int k);
    void descendLeft(Cursor& c, uint32_t off, std::string ctx);
    void descendRight(Cursor& c, uint32_t off, std::string ctx);
    // The key before a subtree moves from was to ctx: its left edge is read
    // with the old one and takes the new one. A leaf that no longer fits then
    // splits (path: the way to off's parent, its index there).
    void setLeftContext(Cursor& path, uint32_t off, const std::string& was, const std::string& ctx);
    // A leaf byte edit on the way down; see editLeaf.
    int editOnTheWay(uint32_t off, const std::string& ctx, const std::string& key, uint32_t rec,
                     bool insert, Cursor* up = nullptr);
    // split: the leaf at the end of the path splits without a size check.
    void splitUp(Cursor& path, bool split = false);
    size_t splitPoint(const Node& whole);
    bool walkPage(uint32_t off, const std::string& ctx, int depth, int& leafDepth,
                  std::unordered_set<uint32_t>& seen, std::vector<Entry>& out,
                  std::vector<std::string>& faults);
};

} // namespace tabulon::engine::idx
