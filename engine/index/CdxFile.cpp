// Compound index files with 512-byte pages: a compound header whose tree is
// the tag directory, 1024-byte tag headers, B+ trees with sibling links and
// compact leaves (bit-packed entries, key bytes packed from the page end).
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/Error.h"
#include "engine/index/IndexFile.h"

namespace tabulon::engine::idx {

namespace {

constexpr uint32_t kPage = 512;
constexpr size_t kMaxDepth = 48;

int bitLength(uint64_t v) {
    return std::bit_width(v);
}

class CdxTag final : public Tag {
public:
    CdxTag(IndexFile& f, TagInfo info, uint32_t root) : Tag(f, std::move(info)), root_(root) {}
    bool recOrdered() const override { return true; }
    bool storedReversed() const override { return info_.descending; }
    uint32_t root() const { return root_; }
    void setRoot(uint32_t root) {
        root_ = root;
        invalidate();
    }
    int branchCap() const { return 500 / (info_.keyLen + 8); }

    // ---- codec ----
    struct LeafLayout {
        int R, D, T, B;
        size_t size;
    };
    LeafLayout layout(const Node& n) const {
        const int kl = info_.keyLen;
        LeafLayout l;
        l.D = l.T = bitLength(static_cast<uint64_t>(kl));
        uint32_t maxRec = 1;
        for (auto& e : n.e) maxRec = std::max(maxRec, e.rec);
        int need = bitLength(maxRec);
        l.B = 1;
        while (8 * l.B - 2 * l.D < need) ++l.B;
        l.R = 8 * l.B - 2 * l.D;
        size_t take = 0;
        const std::string* prev = nullptr;
        for (auto& e : n.e) {
            int trail = trailOf(e.key);
            int dup = prev ? std::min(prefixOf(*prev, e.key), kl - trail) : 0;
            take += static_cast<size_t>(kl - dup - trail);
            prev = &e.key;
        }
        l.size = 24 + n.e.size() * static_cast<size_t>(l.B) + take;
        return l;
    }
    int trailOf(const std::string& k) const {
        return static_cast<int>(trailingRun(k.data(), k.size(), fill()));
    }
    static int prefixOf(const std::string& a, const std::string& b) {
        return static_cast<int>(sharedPrefix(a.data(), b.data(), std::min(a.size(), b.size())));
    }

    Node decode(uint32_t off) {
        file_.readPageInto(off, kPage, page_);
        const auto* p = reinterpret_cast<const unsigned char*>(page_.data());
        const size_t kl = static_cast<size_t>(info_.keyLen);
        Node node = spareNode(spare_);
        node.off = off;
        uint16_t attr = rd16(p);
        size_t n = rd16(p + 2);
        node.left = rd32(p + 4);
        node.right = rd32(p + 8);
        node.attrKeep = attr & ~3u;
        node.leaf = attr & 2;
        if (!node.leaf) {
            if (n > static_cast<size_t>(branchCap())) corrupt("interior page " + std::to_string(off) + " key count " + std::to_string(n));
            node.e.resize(n);
            node.child.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const unsigned char* q = p + 12 + i * (kl + 8);
                node.e[i].key.assign(reinterpret_cast<const char*>(q), kl);
                node.e[i].rec = rd32be(q + kl);
                node.child[i] = rd32be(q + kl + 4);
            }
            return node;
        }
        LeafBits bits = leafBits(p, off, n);
        node.e.resize(n);
        key_.resize(kl);
        size_t pos = kPage;
        for (size_t i = 0; i < n; ++i) {
            node.e[i].rec = leafEntry(p, off, bits, i, pos, key_);
            node.e[i].key.assign(key_);
        }
        return node;
    }

    // Bit widths of a leaf's entries (checked against the page).
    struct LeafBits {
        int R, D, T, B;
        size_t n;
    };
    LeafBits leafBits(const unsigned char* p, uint32_t off, size_t n) const {
        LeafBits b{p[20], p[21], p[22], p[23], n};
        if (b.B < 1 || b.B > 8 || b.R + b.D + b.T != 8 * b.B || b.R > 32 || b.D > 16 || b.T > 16)
            corrupt("leaf page " + std::to_string(off) + " has invalid bit widths");
        if (24 + n * static_cast<size_t>(b.B) > kPage)
            corrupt("leaf page " + std::to_string(off) + " key count past the page");
        return b;
    }
    // Decodes entry i over key (entry i - 1 before it, key length bytes),
    // its bytes below pos (moved down). Returns the record number; shared
    // takes the bytes kept from the key before.
    uint32_t leafEntry(const unsigned char* p, uint32_t off, const LeafBits& b, size_t i,
                       size_t& pos, std::string& key, size_t* shared = nullptr) const {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        const size_t floor = 24 + b.n * static_cast<size_t>(b.B);
        uint64_t v = 0;
        for (int k = 0; k < b.B; ++k)
            v |= uint64_t(p[24 + i * b.B + k]) << (8 * k);
        uint32_t rec = static_cast<uint32_t>(v & ((uint64_t(1) << b.R) - 1));
        size_t dup = static_cast<size_t>((v >> b.R) & ((1u << b.D) - 1));
        size_t trail = static_cast<size_t>((v >> (b.R + b.D)) & ((1u << b.T) - 1));
        if (i == 0) dup = 0;
        if (dup + trail > kl)
            corrupt("leaf page " + std::to_string(off) + " entry " + std::to_string(i) +
                    " too long");
        size_t take = kl - dup - trail;
        if (take > pos - floor)
            corrupt("leaf page " + std::to_string(off) + " key data overlaps the entries");
        pos -= take;
        // In place, over the key before (dup is 0 for the first).
        std::memcpy(key.data() + dup, p + pos, take);
        std::memset(key.data() + dup + take, fill(), trail);
        if (shared) *shared = dup;
        return rec;
    }

    // A leaf searched in its bytes: entries decode one over the other until
    // the one wanted.
    bool searchLeaf(uint32_t off, const LeafQuery& q, LeafHit& hit, Entry& out) {
        file_.readPageInto(off, kPage, page_);
        const auto* p = reinterpret_cast<const unsigned char*>(page_.data());
        if (!(rd16(p) & 2)) return false;
        const size_t n = rd16(p + 2);
        const size_t kl = static_cast<size_t>(info_.keyLen);
        LeafBits bits = leafBits(p, off, n);
        key_.resize(kl);
        size_t pos = kPage;
        hit.count = n;
        size_t same = 0; // leading bytes the key before shares with the target
        for (size_t i = 0; i < n; ++i) {
            size_t dup = 0;
            uint32_t rec = leafEntry(p, off, bits, i, pos, key_, &dup);
            same = std::min(same, dup);
            if (!q.before(i, key_.data(), kl, same)) {
                hit.idx = i;
                out.key.assign(key_);
                out.rec = rec;
                return true;
            }
        }
        hit.idx = n;
        return true;
    }

    std::string encode(const Node& n) {
        std::string page(kPage, '\0');
        auto* p = reinterpret_cast<unsigned char*>(page.data());
        const int kl = info_.keyLen;
        uint16_t attr = static_cast<uint16_t>(n.attrKeep | (n.leaf ? 2 : 0) | (n.off == root_ ? 1 : 0));
        wr16(p, attr);
        wr16(p + 2, static_cast<uint32_t>(n.e.size()));
        wr32(p + 4, n.left);
        wr32(p + 8, n.right);
        if (!n.leaf) {
            for (size_t i = 0; i < n.e.size(); ++i) {
                unsigned char* q = p + 12 + i * static_cast<size_t>(kl + 8);
                std::memcpy(q, n.e[i].key.data(), std::min<size_t>(kl, n.e[i].key.size()));
                wr32be(q + kl, n.e[i].rec);
                wr32be(q + kl + 4, n.child[i]);
            }
            return page;
        }
        LeafLayout l = layout(n);
        if (l.size > kPage) corrupt("leaf overflow while writing page " + std::to_string(n.off));
        wr16(p + 12, static_cast<uint32_t>(kPage - l.size));
        wr32(p + 14, static_cast<uint32_t>((uint64_t(1) << l.R) - 1));
        p[18] = static_cast<unsigned char>((1u << l.D) - 1);
        p[19] = static_cast<unsigned char>((1u << l.T) - 1);
        p[20] = static_cast<unsigned char>(l.R);
        p[21] = static_cast<unsigned char>(l.D);
        p[22] = static_cast<unsigned char>(l.T);
        p[23] = static_cast<unsigned char>(l.B);
        size_t pos = kPage;
        const std::string* prev = nullptr;
        for (size_t i = 0; i < n.e.size(); ++i) {
            const auto& e = n.e[i];
            int trail = trailOf(e.key);
            int dup = prev ? std::min(prefixOf(*prev, e.key), kl - trail) : 0;
            size_t take = static_cast<size_t>(kl - dup - trail);
            uint64_t v = uint64_t(e.rec) | uint64_t(dup) << l.R | uint64_t(trail) << (l.R + l.D);
            for (int b = 0; b < l.B; ++b) p[24 + i * l.B + b] = static_cast<unsigned char>(v >> (8 * b));
            pos -= take;
            std::memcpy(p + pos, e.key.data() + dup, take);
            prev = &e.key;
        }
        return page;
    }

    bool fits(const Node& n) const {
        if (!n.leaf) return n.e.size() <= static_cast<size_t>(branchCap());
        return layout(n).size <= kPage;
    }

    // ---- cache ----
    Node& load(uint32_t off) {
        auto it = nodes_.find(off);
        if (it == nodes_.end()) it = nodes_.emplace(off, decode(off)).first;
        it->second.used = ++tick_;
        return it->second;
    }
    Node& cached(uint32_t off) {
        auto it = nodes_.find(off);
        if (it == nodes_.end()) return load(off);
        return it->second;
    }
    Node& newNode(bool leaf) {
        uint32_t off = file_.allocPage();
        nodes_.erase(off);
        Node& n = nodes_[off];
        n.off = off;
        n.leaf = leaf;
        dirty_.insert(off);
        return n;
    }
    void release(uint32_t off) {
        nodes_.erase(off);
        dirty_.erase(off);
        file_.freePage(off);
    }

    int cmpEntry(std::string_view a, uint32_t aRec, std::string_view key, uint32_t rec) const {
        int c;
        if (!invert_ && a.size() == key.size()) {
            c = std::memcmp(a.data(), key.data(), a.size());
            c = (c > 0) - (c < 0);
        } else {
            c = compareKey(a, key);
        }
        if (c != 0) return c;
        return aRec < rec ? -1 : aRec > rec ? 1 : 0;
    }

    void enter(Cursor& c, uint32_t off) {
        if (c.path.size() >= kMaxDepth) corrupt("tree deeper than " + std::to_string(kMaxDepth) + " levels");
        for (auto& s : c.path)
            if (s.off == off) corrupt("page cycle at " + std::to_string(off));
    }
    void descendFirst(Cursor& c, uint32_t off) {
        while (true) {
            enter(c, off);
            Node& n = load(off);
            c.path.push_back({off, 0});
            if (n.leaf) break;
            if (n.e.empty()) corrupt("empty interior page " + std::to_string(off));
            off = n.child[0];
        }
    }
    void descendLast(Cursor& c, uint32_t off) {
        while (true) {
            enter(c, off);
            Node& n = load(off);
            c.path.push_back({off, static_cast<int>(n.e.size()) - 1});
            if (n.leaf) break;
            if (n.e.empty()) corrupt("empty interior page " + std::to_string(off));
            off = n.child.back();
        }
    }

    // ---- navigation ----
    Cursor first() override {
        Cursor c;
        descendFirst(c, root_);
        if (cached(c.path.back().off).e.empty()) c.path.clear();
        return c;
    }
    Cursor last() override {
        Cursor c;
        descendLast(c, root_);
        if (c.path.back().idx < 0) c.path.clear();
        return c;
    }
    void next(Cursor& c) override {
        if (!c.valid()) return;
        c.path.back().idx++;
        normalizeForward(c);
    }
    void normalizeForward(Cursor& c) {
        while (!c.path.empty() && c.path.back().idx >= static_cast<int>(cached(c.path.back().off).e.size())) {
            c.path.pop_back();
            if (!c.path.empty()) {
                c.path.back().idx++;
                if (c.path.back().idx < static_cast<int>(cached(c.path.back().off).e.size())) {
                    uint32_t child = cached(c.path.back().off).child[c.path.back().idx];
                    descendFirst(c, child);
                }
            }
        }
    }
    void prev(Cursor& c) override {
        if (!c.valid()) return;
        c.path.back().idx--;
        while (!c.path.empty() && c.path.back().idx < 0) {
            c.path.pop_back();
            if (!c.path.empty()) {
                c.path.back().idx--;
                if (c.path.back().idx >= 0) {
                    uint32_t child = cached(c.path.back().off).child[c.path.back().idx];
                    descendLast(c, child);
                }
            }
        }
    }
    const Entry& at(const Cursor& c) override {
        auto s = c.path.back();
        auto it = nodes_.find(s.off);
        if (it != nodes_.end()) return it->second.e[static_cast<size_t>(s.idx)];
        if (peekOff_ == s.off && peekIdx_ == s.idx && peekChanges_ == changes_) return peek_;
        // A leaf a seek searched in its bytes: the entry alone is read again.
        const size_t want = static_cast<size_t>(s.idx);
        LeafQuery q;
        q.index = want;
        LeafHit hit;
        if (!searchLeaf(s.off, q, hit, peek_) || hit.idx != want || want >= hit.count)
            return cached(s.off).e.at(want);
        peekOff_ = s.off;
        peekIdx_ = s.idx;
        peekChanges_ = changes_;
        return peek_;
    }

    // onBytes (the same test as before): a leaf not decoded yet is searched
    // in its bytes (the cursor then ends on a page the cache does not hold;
    // cached() decodes it).
    template <class Pred> Cursor lower(Pred before, const LeafQuery* onBytes) {
        Cursor c;
        uint32_t off = root_;
        while (true) {
            enter(c, off);
            if (onBytes && nodes_.find(off) == nodes_.end()) {
                LeafHit hit;
                if (searchLeaf(off, *onBytes, hit, peek_)) {
                    c.path.push_back({off, static_cast<int>(hit.idx)});
                    if (hit.idx < hit.count) {
                        peekOff_ = off;
                        peekIdx_ = static_cast<int>(hit.idx);
                        peekChanges_ = changes_;
                        return c;
                    }
                    break; // past this leaf: on to the next
                }
            }
            Node& n = load(off);
            size_t lo = 0, hi = n.e.size();
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                if (before(std::string_view(n.e[mid].key), n.e[mid].rec))
                    lo = mid + 1;
                else hi = mid;
            }
            c.path.push_back({off, static_cast<int>(lo)});
            if (n.leaf || lo == n.e.size()) break;
            off = n.child[lo];
        }
        normalizeForward(c);
        return c;
    }
    Cursor seek(std::string_view target, bool strict) override {
        const SeekBefore before{*this, target, strict};
        const LeafQuery q = before.query(invert_);
        return lower(before, &q);
    }
    // Writes go on from here: the pages are decoded into the cache.
    Cursor find(std::string_view key, uint32_t rec) override {
        Cursor c = lower(
            [&](std::string_view k, uint32_t r) { return cmpEntry(k, r, key, rec) < 0; }, nullptr);
        if (c.valid() && at(c).rec == rec && compareKey(at(c).key, key) == 0) return c;
        return {};
    }

    // ---- upkeep ----
    bool doInsert(const std::string& key, uint32_t rec) override {
        Cursor c;
        uint32_t off = root_;
        while (true) {
            enter(c, off);
            bool done = false;
            if (changeInPlace(c, off, key, rec, true, done)) return done;
            Node& n = load(off);
            size_t lo = 0, hi = n.e.size();
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                if (cmpEntry(n.e[mid].key, n.e[mid].rec, key, rec) < 0)
                    lo = mid + 1;
                else hi = mid;
            }
            if (n.leaf) {
                if (lo < n.e.size() && cmpEntry(n.e[lo].key, n.e[lo].rec, key, rec) == 0)
                    return false;
                n.e.insert(n.e.begin() + static_cast<long>(lo), Entry{key, rec});
                c.path.push_back({off, static_cast<int>(lo)});
                break;
            }
            if (n.e.empty()) corrupt("empty interior page " + std::to_string(off));
            if (lo == n.e.size()) lo = n.e.size() - 1;
            c.path.push_back({off, static_cast<int>(lo)});
            off = n.child[lo];
        }
        fixUp(c);
        return true;
    }

    bool doRemove(const std::string& key, uint32_t rec) override {
        {
            // The way down as an insert of the entry takes it: the leaf that
            // holds it, when present, is changed in its bytes.
            Cursor c;
            uint32_t off = root_;
            while (true) {
                enter(c, off);
                bool done = false;
                if (changeInPlace(c, off, key, rec, false, done)) return done;
                Node& n = load(off);
                if (n.leaf) break; // decoded: the page-wise way below
                size_t lo = 0, hi = n.e.size();
                while (lo < hi) {
                    size_t mid = (lo + hi) / 2;
                    if (cmpEntry(n.e[mid].key, n.e[mid].rec, key, rec) < 0)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                if (lo == n.e.size()) return false; // past the largest entry
                c.path.push_back({off, static_cast<int>(lo)});
                off = n.child[lo];
            }
        }
        Cursor c = find(key, rec);
        if (!c.valid()) return false;
        Node& n = cached(c.path.back().off);
        n.e.erase(n.e.begin() + c.path.back().idx);
        fixUp(c);
        return true;
    }

    // An insert or removal in a leaf that is not decoded (or decoded and
    // unchanged): the leaf is laid out anew from its bytes in flat buffers and
    // written as it stands, with no entry objects and no page waiting for the
    // flush. Returns false, having changed nothing, when off is no such leaf
    // or the change takes more than the page (overflow, an empty page): the
    // page-wise way handles it. c holds the path to the leaf's parent.
    bool changeInPlace(Cursor& c, uint32_t off, const std::string& key, uint32_t rec, bool insert,
                       bool& done) {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        if (key.size() != kl) return false;
        auto it = nodes_.find(off);
        if (it != nodes_.end() && (!it->second.leaf || dirty_.count(off))) return false;
        file_.readPageInto(off, kPage, flatIn_);
        const auto* p = reinterpret_cast<const unsigned char*>(flatIn_.data());
        if (!(rd16(p) & 2)) return false;
        size_t n = rd16(p + 2);
        LeafBits bits = leafBits(p, off, n);
        // A clean decoded copy goes: the bytes are what counts from here.
        if (it != nodes_.end()) {
            if (spare_.size() < 64) spare_.push_back(std::move(it->second));
            nodes_.erase(it);
        }
        int edit = -1;
        if (bits.D >= bitLength(kl) && bits.T >= bitLength(kl)) {
            edit = editBytes(off, bits, key, rec, insert, c);
            if (edit >= 0) {
                done = edit == 1;
                return true;
            }
        }
        decodeFlat(p, off, bits, 0, 1);
        auto keyAt = [&](size_t i) { return std::string_view(flatKeys_.data() + i * kl, kl); };
        size_t lo = 0, hi = n;
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (cmpEntry(keyAt(mid), flatRecs_[mid], key, rec) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        const bool present = lo < n && cmpEntry(keyAt(lo), flatRecs_[lo], key, rec) == 0;
        if (insert ? present : !present) {
            done = false;
            return true;
        }
        if (insert) {
            char* k = flatKeys_.data();
            std::memmove(k + (lo + 1) * kl, k + lo * kl, (n - lo) * kl);
            std::memcpy(k + lo * kl, key.data(), kl);
            flatRecs_.insert(flatRecs_.begin() + static_cast<long>(lo), rec);
            flatRecs_.pop_back();
            uint16_t* dt = flatDup_.data();
            std::memmove(dt + 2 * (lo + 1), dt + 2 * lo, 2 * (n - lo) * sizeof *dt);
            ++n;
            dt[2 * lo] = kUnknown;
            if (lo + 1 < n) dt[2 * (lo + 1)] = kUnknown;
        } else {
            if (n == 1) return false; // the page goes: page-wise
            char* k = flatKeys_.data();
            std::memmove(k + lo * kl, k + (lo + 1) * kl, (n - lo - 1) * kl);
            flatRecs_.erase(flatRecs_.begin() + static_cast<long>(lo));
            uint16_t* dt = flatDup_.data();
            std::memmove(dt + 2 * lo, dt + 2 * (lo + 1), 2 * (n - lo - 1) * sizeof *dt);
            --n;
            if (lo < n) dt[2 * lo] = kUnknown;
        }
        // An insert the page has no room for is not laid out in it first.
        if (edit == -2 || !encodeFlat(p, n, flatOut_)) {
            if (!insert || !overflowInPlace(c, off, n, lo, edit == -2 ? editOver_ : 0))
                return false;
            done = true;
            return true;
        }
        file_.writePage(off, flatOut_);
        done = true;
        if (lo + 1 >= n) raiseMax(c, keyAt(n - 1), flatRecs_[n - 1]);
        return true;
    }

    // Entry i of a leaf's entry list (B bytes each after the header).
    static uint64_t infoWord(const unsigned char* p, size_t i, size_t B) {
        const unsigned char* q = p + 24 + i * B;
        uint64_t v = 0;
        if (std::endian::native == std::endian::little && q + 8 <= p + kPage) {
            std::memcpy(&v, q, 8); // the entry and the bytes after it
            return B == 8 ? v : v & ((uint64_t(1) << (8 * B)) - 1);
        }
        for (size_t k = 0; k < B; ++k)
            v |= uint64_t(q[k]) << (8 * k);
        return v;
    }

    // Decodes a leaf's entries into flat buffers from row at on, with room
    // for extra rows after them.
    void decodeFlat(const unsigned char* p, uint32_t off, const LeafBits& b, size_t at,
                    size_t extra) {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        const size_t n = b.n, B = static_cast<size_t>(b.B), floor = 24 + n * B;
        const uint64_t dMask = (1u << b.D) - 1, tMask = (1u << b.T) - 1;
        const uint64_t recMask = (uint64_t(1) << b.R) - 1;
        flatKeys_.resize((at + n + extra) * kl);
        flatRecs_.resize(at + n + extra);
        flatDup_.resize(2 * (at + n + extra));
        char* row = flatKeys_.data() + at * kl;
        // Rows are built eight bytes at a time where that may run past the
        // row into the next one (written after it): from a copy of the page
        // with room to read past its end.
        char* const wide = flatKeys_.data() + flatKeys_.size() - std::min(flatKeys_.size(), kl + 8);
        std::memcpy(pageCopy_, p, kPage);
        const uint64_t fill8 = 0x0101010101010101ull * static_cast<unsigned char>(fill());
        size_t pos = kPage;
        for (size_t i = 0; i < n; ++i, row += kl) {
            const uint64_t v = infoWord(p, i, B);
            const size_t dup = i == 0 ? 0 : static_cast<size_t>((v >> b.R) & dMask);
            const size_t trail = static_cast<size_t>((v >> (b.R + b.D)) & tMask);
            if (dup + trail > kl)
                corrupt("leaf page " + std::to_string(off) + " entry " + std::to_string(i) +
                        " too long");
            const size_t take = kl - dup - trail;
            if (take > pos - floor)
                corrupt("leaf page " + std::to_string(off) + " key data overlaps the entries");
            pos -= take;
            if (row < wide) {
                for (size_t j = 0; j < dup; j += 8)
                    std::memcpy(row + j, row - kl + j, 8);
                for (size_t j = 0; j < take; j += 8)
                    std::memcpy(row + dup + j, pageCopy_ + pos + j, 8);
                for (size_t j = dup + take; j < kl; j += 8)
                    std::memcpy(row + j, &fill8, 8);
            } else {
                if (dup) std::memcpy(row, row - kl, dup);
                std::memcpy(row + dup, p + pos, take);
                std::memset(row + dup + take, fill(), trail);
            }
            flatRecs_[at + i] = static_cast<uint32_t>(v & recMask);
            flatDup_[2 * (at + i)] = static_cast<uint16_t>(dup);
            flatDup_[2 * (at + i) + 1] = static_cast<uint16_t>(trail);
        }
    }

    // A leaf's new last entry goes up to the parents that list it last.
    void raiseMax(Cursor& c, std::string_view last, uint32_t lastRec) {
        for (size_t d = c.path.size(); d-- > 0;) {
            Node& parent = cached(c.path[d].off);
            const size_t idx = static_cast<size_t>(c.path[d].idx);
            Entry& e = parent.e[idx];
            if (e.key == last && e.rec == lastRec) break;
            e.key.assign(last);
            e.rec = lastRec;
            dirty_.insert(parent.off);
            if (idx + 1 != parent.e.size()) break;
        }
    }

    // The change made in the leaf's bytes (flatIn_, not decoded anywhere):
    // the entries before the place stay as they are, the key bytes of those
    // after it move as one block and only the entry that follows is laid out
    // anew (it shares another prefix now). 1: done, 0: nothing to do (the
    // entry is there / is not there), -1: the page is to be laid out anew
    // (a record number wider than the page's, no room, its last entry goes).
    int editBytes(uint32_t off, const LeafBits& b, const std::string& key, uint32_t rec,
                  bool insert, Cursor& c) {
        auto* p = reinterpret_cast<unsigned char*>(flatIn_.data());
        const size_t kl = static_cast<size_t>(info_.keyLen);
        const size_t n = b.n, B = static_cast<size_t>(b.B);
        const size_t floor = 24 + n * B;
        const uint64_t dMask = (1u << b.D) - 1, tMask = (1u << b.T) - 1;
        const uint64_t recMask = (uint64_t(1) << b.R) - 1;
        auto infoAt = [&](size_t i, size_t & dup, size_t & trail) __attribute__((always_inline)) {
            const uint64_t v = infoWord(p, i, B);
            dup = i == 0 ? 0 : static_cast<size_t>((v >> b.R) & dMask);
            trail = static_cast<size_t>((v >> (b.R + b.D)) & tMask);
            if (dup + trail > kl)
                corrupt("leaf page " + std::to_string(off) + " entry " + std::to_string(i) +
                        " too long");
            return static_cast<uint32_t>(v & recMask);
        };
        auto putInfo = [&](size_t i, uint32_t r, size_t dup, size_t trail) {
            const uint64_t v = uint64_t(r) | uint64_t(dup) << b.R | uint64_t(trail) << (b.R + b.D);
            for (size_t k = 0; k < B; ++k)
                p[24 + i * B + k] = static_cast<unsigned char>(v >> (8 * k));
        };
        // The first entry not below (key, rec): an entry shares its first
        // bytes with the one before, and those agree with the key as far as
        // the one before did, so only its stored bytes and fill bytes are
        // compared with the key, where they are.
        if (invert_) return -1;
        editC_.resize(kl);
        const char* t = key.data();
        const char f = fill();
        const size_t tFill = kl - trailingRun(t, kl, f); // the key is fill bytes from here
        size_t pos = kPage, lo = n, top = kPage, dupLo = 0, trailLo = 0, takeLo = 0;
        size_t same = 0, samePrev = 0, dupNextRaw = 0;
        uint32_t recLo = 0;
        int cmp = 1;
        for (size_t i = 0; i < n; ++i) {
            size_t dup, trail;
            const uint32_t r = infoAt(i, dup, trail);
            const size_t take = kl - dup - trail;
            if (take > pos - floor)
                corrupt("leaf page " + std::to_string(off) + " key data overlaps the entries");
            top = pos;
            pos -= take;
            if (dup > same) {
                cmp = -1; // differs where the entry before differed: below as well
            } else {
                const char* stored = reinterpret_cast<const char*>(p) + pos;
                size_t j = 0;
                while (j < take && stored[j] == t[dup + j])
                    ++j;
                size_t k = dup + j;
                if (j < take) {
                    cmp = static_cast<unsigned char>(stored[j]) < static_cast<unsigned char>(t[k])
                              ? -1
                              : 1;
                } else {
                    if (k >= tFill)
                        k = kl;
                    else
                        while (t[k] == f) // stops before tFill
                            ++k;
                    cmp = k < kl ? (static_cast<unsigned char>(f) < static_cast<unsigned char>(t[k])
                                        ? -1
                                        : 1)
                                 : (r < rec   ? -1
                                    : r > rec ? 1
                                              : 0);
                }
                same = k;
            }
            if (cmp >= 0) {
                lo = i;
                dupLo = dup;
                trailLo = trail;
                takeLo = take;
                recLo = r;
                break;
            }
            samePrev = same;
        }
        if (lo == n) top = pos;
        if (insert ? lo < n && cmp == 0 : lo == n || cmp != 0) return 0;
        if (!insert && lo + 1 == n) return -1; // a new last entry: laid out anew
        // The entry after the place (a removal: after the one that goes; its
        // shared bytes are the key's).
        char* next = editC_.data();
        size_t takeNext = 0, trailNext = 0;
        uint32_t recNext = 0;
        size_t low = pos; // the lowest key byte, once all are counted
        for (size_t i = lo + 1; i < n; ++i) {
            size_t dup, trail;
            const uint32_t r = infoAt(i, dup, trail);
            const size_t take = kl - dup - trail;
            if (take > low - floor)
                corrupt("leaf page " + std::to_string(off) + " key data overlaps the entries");
            if (!insert && i == lo + 1) {
                dupNextRaw = dup;
                std::memcpy(next, t, dup);
                std::memcpy(next + dup, p + low - take, take);
                std::memset(next + dup + take, f, trail);
                takeNext = take;
                trailNext = trail;
                recNext = r;
            }
            low -= take;
        }
        // The oldMid bytes below top are laid out anew as newMid bytes; the
        // block below them moves.
        size_t oldMid, newMid, count;
        size_t newDup = 0, newTrail = 0, nextDup = 0, nextTake = 0;
        const bool hasNext = insert ? lo < n : lo + 1 < n;
        if (insert) {
            if (rec > recMask) return -1;
            newTrail = trailingRun(key.data(), kl, fill());
            newDup = lo ? std::min(samePrev, kl - newTrail) : 0;
            if (hasNext) {
                nextDup = std::min(same, kl - trailLo);
                nextTake = kl - nextDup - trailLo;
                if (nextDup < dupLo) return -1;
                // Its bytes past the new shared ones, from the page before it moves.
                std::memcpy(next + nextDup, p + top - takeLo + (nextDup - dupLo), nextTake);
            }
            oldMid = hasNext ? takeLo : 0;
            newMid = kl - newDup - newTrail + nextTake;
            count = n + 1;
        } else {
            if (n == 1) return -1;
            if (hasNext) {
                nextDup = lo ? std::min(samePrev, dupNextRaw) : 0;
                nextTake = kl - nextDup - trailNext;
            }
            oldMid = takeLo + takeNext;
            newMid = nextTake;
            count = n - 1;
        }
        const size_t blockTop = top - oldMid;                  // the block: [low, blockTop)
        if (low + oldMid < 24 + count * B + newMid) {          // no room
            editOver_ = 24 + count * B + newMid - (low + oldMid);
            return insert ? -2 : -1;
        }
        const size_t newLow = low + oldMid - newMid;
        std::memmove(p + newLow, p + low, blockTop - low);
        if (insert) {
            const size_t take = kl - newDup - newTrail;
            std::memcpy(p + top - take, key.data() + newDup, take);
            if (hasNext) std::memcpy(p + top - take - nextTake, next + nextDup, nextTake);
            std::memmove(p + 24 + (lo + 1) * B, p + 24 + lo * B, (n - lo) * B);
            putInfo(lo, rec, newDup, newTrail);
            if (hasNext) putInfo(lo + 1, recLo, nextDup, trailLo);
        } else {
            if (hasNext) std::memcpy(p + top - nextTake, next + nextDup, nextTake);
            std::memmove(p + 24 + lo * B, p + 24 + (lo + 1) * B, (n - lo - 1) * B);
            if (hasNext) putInfo(lo, recNext, nextDup, trailNext);
        }
        std::memset(p + 24 + count * B, 0, newLow - (24 + count * B));
        wr16(p + 2, static_cast<uint32_t>(count));
        wr16(p + 12, static_cast<uint32_t>(newLow - (24 + count * B)));
        file_.writePage(off, flatIn_);
        if (insert && lo == n) raiseMax(c, key, rec);
        return 1;
    }

    // Reads a leaf that is not decoded (a clean decoded one is dropped, its
    // bytes are current) into flat buffers after those already there. False
    // when off is no such leaf.
    bool appendFlat(uint32_t off, std::string& raw) {
        auto it = nodes_.find(off);
        if (it != nodes_.end()) {
            if (!it->second.leaf || dirty_.count(off)) return false;
            if (spare_.size() < 64) spare_.push_back(std::move(it->second));
            nodes_.erase(it);
        }
        file_.readPageInto(off, kPage, raw);
        const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
        if (!(rd16(p) & 2)) return false;
        const size_t n = rd16(p + 2), at = flatRecs_.size();
        decodeFlat(p, off, leafBits(p, off, n), at, 0);
        return true;
    }

    // Page sizes of runs of the flat entries: size(a, b) for [a, b) taken as
    // one leaf, with the record-number width of all of them.
    void flatRuns(size_t n) {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        const int DT = bitLength(static_cast<uint64_t>(kl));
        uint32_t maxRec = 1;
        for (size_t i = 0; i < n; ++i)
            maxRec = std::max(maxRec, flatRecs_[i]);
        runB_ = 1;
        while (8 * runB_ - 2 * DT < bitLength(maxRec))
            ++runB_;
        runSolo_.resize(n);
        runAcc_.assign(n + 1, 0);
        flatDup_.resize(2 * n);
        const char* k = flatKeys_.data();
        // Rows decoded from one page keep the lengths they had there; the
        // others (new, or next to a new neighbour) are measured.
        for (size_t j = 0; j < n; ++j) {
            size_t dup = flatDup_[2 * j], trail = flatDup_[2 * j + 1];
            if (dup == kUnknown) {
                trail = trailingRun(k + j * kl, kl, fill());
                dup = j > 0 ? std::min(sharedPrefix(k + (j - 1) * kl, k + j * kl, kl), kl - trail) : 0;
                flatDup_[2 * j] = static_cast<uint16_t>(dup);
                flatDup_[2 * j + 1] = static_cast<uint16_t>(trail);
            } else if (j == 0) {
                dup = flatDup_[0] = 0;
            }
            runSolo_[j] = kl - trail;
            runAcc_[j + 1] = runAcc_[j] + (j > 0 ? kl - dup - trail : 0);
        }
    }
    size_t runSize(size_t a, size_t b) const {
        return 24 + (b - a) * static_cast<size_t>(runB_) + runSolo_[a] +
               (runAcc_[b] - runAcc_[a + 1]);
    }
    // Where n flat entries are cut into two leaves: the two as even as they
    // can be, or (full) the first as full as it can be. 0 when they do not fit.
    size_t cutFlat(size_t n, bool full) const {
        size_t best = 0, bestSize = ~size_t(0);
        for (size_t j = 1; j < n; ++j) {
            const size_t x = runSize(0, j), y = runSize(j, n);
            if (x > kPage) break;
            if (y > kPage) continue;
            const size_t m = full ? kPage - x : std::max(x, y);
            if (m <= bestSize) {
                best = j;
                bestSize = m;
            }
        }
        return best;
    }

    // A leaf in flat form (n entries, the one at lo new) that overflows: its
    // entries are shared with a sibling under the same parent whose header
    // shows room, else the page splits (evenly, or full when entries are
    // appended at the end of the tree). Then the parents follow page-wise.
    bool overflowInPlace(Cursor& c, uint32_t off, size_t n, size_t lo, size_t over) {
        if (c.path.empty()) return false; // a root leaf: page-wise
        const size_t kl = static_cast<size_t>(info_.keyLen);
        Node& par = cached(c.path.back().off);
        const size_t idx = static_cast<size_t>(c.path.back().idx);
        if (idx >= par.child.size() || par.child[idx] != off) return false;
        flatRecs_.resize(n);
        flatKeys_.resize(n * kl);
        flatDup_.resize(2 * n);
        // By how much the page overflows (when not known yet: the rows were
        // then laid out anew, not as the page holds them).
        const bool fromPage = over != 0;
        bool runsOfPage = over == 0;
        if (runsOfPage) {
            flatRuns(n);
            over = runSize(0, n) - kPage;
        }
        const auto* head = reinterpret_cast<const unsigned char*>(flatIn_.data());
        std::memcpy(headP_, head, 12);
        for (int side = 0; side < 2; ++side) {
            const bool right = side == 0;
            if (right ? idx + 1 >= par.child.size() : idx == 0) continue;
            const size_t sidx = right ? idx + 1 : idx - 1;
            const uint32_t soff = par.child[sidx];
            if (soff == off) continue;
            auto sn = nodes_.find(soff);
            if (sn != nodes_.end() && (!sn->second.leaf || dirty_.count(soff))) continue;
            if (sn == nodes_.end()) {
                file_.readPageInto(soff, kPage, sibIn_);
                const auto* h = reinterpret_cast<const unsigned char*>(sibIn_.data());
                if (!(rd16(h) & 2) || rd16(h + 12) < over + kl + 8) continue;
            }
            // The two pages' entries one after the other, in key order.
            const size_t mine = n;
            if (!appendFlat(soff, sibIn_)) continue;
            const size_t all = flatRecs_.size();
            if (!right) {
                std::rotate(flatRecs_.begin(), flatRecs_.begin() + static_cast<long>(mine),
                            flatRecs_.end());
                std::rotate(flatKeys_.begin(), flatKeys_.begin() + static_cast<long>(mine * kl),
                            flatKeys_.end());
                std::rotate(flatDup_.begin(), flatDup_.begin() + static_cast<long>(2 * mine),
                            flatDup_.end());
            }
            flatDup_[2 * (right ? mine : all - mine)] = kUnknown; // where the pages meet
            flatRuns(all);
            const size_t cut = cutFlat(all, false);
            if (cut == 0) {
                // No room after all: back to this page's entries alone.
                if (!right) {
                    std::rotate(flatRecs_.begin(),
                                flatRecs_.begin() + static_cast<long>(all - mine), flatRecs_.end());
                    std::rotate(flatKeys_.begin(),
                                flatKeys_.begin() + static_cast<long>((all - mine) * kl),
                                flatKeys_.end());
                    std::rotate(flatDup_.begin(),
                                flatDup_.begin() + static_cast<long>(2 * (all - mine)),
                                flatDup_.end());
                }
                flatRecs_.resize(mine);
                flatKeys_.resize(mine * kl);
                flatDup_.resize(2 * mine);
                runsOfPage = false;
                continue;
            }
            const auto* sh = reinterpret_cast<const unsigned char*>(sibIn_.data());
            unsigned char headS[12];
            std::memcpy(headS, sh, 12);
            const unsigned char* first = right ? headP_ : headS;
            const unsigned char* second = right ? headS : headP_;
            const uint32_t firstOff = right ? off : soff, secondOff = right ? soff : off;
            if (!(right && keepFirst(first, cut, lo, fromPage)) &&
                !encodeFlat(first, 0, cut, flatOut_, true))
                return false;
            file_.writePage(firstOff, flatOut_);
            if (!encodeFlat(second, cut, all, flatOut_, true))
                corrupt("leaf overflow while writing page " + std::to_string(secondOff));
            file_.writePage(secondOff, flatOut_);
            const size_t firstIdx = right ? idx : sidx;
            setFlatMax(par, firstIdx, cut - 1);
            setFlatMax(par, firstIdx + 1, all - 1);
            fixUp(c);
            return true;
        }
        // A split: the new page goes to the right.
        if (!runsOfPage) flatRuns(n);
        const bool full = lo + 1 == n && rd32(headP_ + 8) == kNoPage;
        const size_t cut = cutFlat(n, full);
        if (cut == 0) return false;
        const uint32_t oldRight = rd32(headP_ + 8);
        const uint32_t q = file_.allocPage();
        if (q == off) corrupt("page " + std::to_string(off) + " on the free list");
        auto qn = nodes_.find(q);
        if (qn != nodes_.end()) {
            nodes_.erase(qn);
            dirty_.erase(q);
        }
        unsigned char headQ[12];
        wr16(headQ, 2);
        wr16(headQ + 2, 0);
        wr32(headQ + 4, off);
        wr32(headQ + 8, oldRight);
        wr32(headP_ + 8, q);
        if (oldRight != kNoPage) {
            auto rn = nodes_.find(oldRight);
            if (rn != nodes_.end()) {
                rn->second.left = q;
                dirty_.insert(oldRight);
            } else {
                file_.readPageInto(oldRight, kPage, sibIn_);
                wr32(reinterpret_cast<unsigned char*>(sibIn_.data()) + 4, q);
                file_.writePage(oldRight, sibIn_);
            }
        }
        if (!keepFirst(headP_, cut, lo, fromPage) && !encodeFlat(headP_, 0, cut, flatOut_, true))
            corrupt("leaf overflow while writing page " + std::to_string(off));
        file_.writePage(off, flatOut_);
        if (!encodeFlat(headQ, cut, n, flatOut_, true))
            corrupt("leaf overflow while writing page " + std::to_string(q));
        file_.writePage(q, flatOut_);
        setFlatMax(par, idx, cut - 1);
        par.e.insert(par.e.begin() + static_cast<long>(idx + 1), Entry{});
        par.child.insert(par.child.begin() + static_cast<long>(idx + 1), q);
        setFlatMax(par, idx + 1, n - 1);
        fixUp(c);
        return true;
    }
    // The first cut entries of the page read (flatIn_) as they lie there, with
    // the header head, into flatOut_: no layout. Only when the new entry is
    // not among them and the rows' lengths are those of the page (fromPage).
    bool keepFirst(const unsigned char* head, size_t cut, size_t lo, bool fromPage) {
        if (!fromPage || cut > lo || cut == 0) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(flatIn_.data());
        const size_t B = p[23];
        const size_t bytes = runSolo_[0] + (runAcc_[cut] - runAcc_[1]);
        const size_t floor = 24 + cut * B;
        if (floor + bytes > kPage) return false;
        flatOut_.assign(flatIn_);
        auto* q = reinterpret_cast<unsigned char*>(flatOut_.data());
        std::memcpy(q, head, 12);
        wr16(q + 2, static_cast<uint32_t>(cut));
        wr16(q + 12, static_cast<uint32_t>(kPage - floor - bytes));
        std::memset(q + floor, 0, kPage - bytes - floor);
        return true;
    }

    // The parent's entry at idx becomes flat entry i.
    void setFlatMax(Node& parent, size_t idx, size_t i) {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        parent.e[idx].key.assign(flatKeys_.data() + i * kl, kl);
        parent.e[idx].rec = flatRecs_[i];
        dirty_.insert(parent.off);
    }

    // Lays out the n entries of flatKeys_/flatRecs_ as a leaf with the page
    // header (attributes, siblings) of head. False when they take more than
    // a page.
    bool encodeFlat(const unsigned char* head, size_t n, std::string& page) {
        return encodeFlat(head, 0, n, page, false);
    }
    // The same for entries [a, b); known: flatRuns() laid out these entries.
    bool encodeFlat(const unsigned char* head, size_t a, size_t b, std::string& page, bool known) {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        const int DT = bitLength(static_cast<uint64_t>(kl));
        const size_t n = b - a;
        uint32_t maxRec = 1;
        for (size_t i = a; i < b; ++i)
            maxRec = std::max(maxRec, flatRecs_[i]);
        int B = 1;
        while (8 * B - 2 * DT < bitLength(maxRec))
            ++B;
        const int R = 8 * B - 2 * DT;
        size_t take = 0;
        const char* k = flatKeys_.data() + a * kl;
        const uint32_t* recs = flatRecs_.data() + a;
        uint16_t* dt = flatDup_.data() + 2 * a; // shared and fill lengths of each entry
        if (known) {
            dt[0] = 0; // the first of a page shares nothing
            take = runSolo_[a] + (runAcc_[b] - runAcc_[a + 1]);
        } else {
            flatDup_.resize(2 * n);
            dt = flatDup_.data();
            for (size_t i = 0; i < n; ++i) {
                const size_t trail = trailingRun(k + i * kl, kl, fill());
                const size_t dup =
                    i ? std::min(sharedPrefix(k + (i - 1) * kl, k + i * kl, kl), kl - trail) : 0;
                dt[2 * i] = static_cast<uint16_t>(dup);
                dt[2 * i + 1] = static_cast<uint16_t>(trail);
                take += kl - dup - trail;
            }
        }
        const size_t size = 24 + n * static_cast<size_t>(B) + take;
        if (size > kPage) return false;
        page.assign(kPage, '\0');
        auto* p = reinterpret_cast<unsigned char*>(page.data());
        std::memcpy(p, head, 12);
        wr16(p + 2, static_cast<uint32_t>(n));
        wr16(p + 12, static_cast<uint32_t>(kPage - size));
        wr32(p + 14, static_cast<uint32_t>((uint64_t(1) << R) - 1));
        p[18] = static_cast<unsigned char>((1u << DT) - 1);
        p[19] = static_cast<unsigned char>((1u << DT) - 1);
        p[20] = static_cast<unsigned char>(R);
        p[21] = static_cast<unsigned char>(DT);
        p[22] = static_cast<unsigned char>(DT);
        p[23] = static_cast<unsigned char>(B);
        size_t pos = kPage;
        for (size_t i = 0; i < n; ++i) {
            const size_t dup = dt[2 * i], trail = dt[2 * i + 1];
            const uint64_t v = uint64_t(recs[i]) | uint64_t(dup) << R | uint64_t(trail) << (R + DT);
            for (int b = 0; b < B; ++b)
                p[24 + i * static_cast<size_t>(B) + static_cast<size_t>(b)] =
                    static_cast<unsigned char>(v >> (8 * b));
            const size_t t = kl - dup - trail;
            pos -= t;
            std::memcpy(p + pos, k + i * kl + dup, t);
        }
        return true;
    }

    void setMax(Node& parent, size_t idx, const Node& child) {
        const Entry& m = child.e.back();
        if (parent.e[idx].key != m.key || parent.e[idx].rec != m.rec) {
            parent.e[idx].key = m.key;
            parent.e[idx].rec = m.rec;
            dirty_.insert(parent.off);
        }
    }

    // Page sizes of runs of one sequence of entries, each run taken as one
    // page: leaves by their packed bytes (with the record-number width of the
    // whole sequence, never less than a page of a run needs), interior pages
    // by their entry count.
    class Runs {
    public:
        Runs(const CdxTag& t, bool leaf, std::vector<const Entry*> s)
            : leaf_(leaf), s_(std::move(s)) {
            if (!leaf_) {
                cap_ = static_cast<size_t>(t.branchCap());
                return;
            }
            const int kl = t.info_.keyLen;
            const int DT = bitLength(static_cast<uint64_t>(kl));
            uint32_t maxRec = 1;
            for (auto* e : s_)
                maxRec = std::max(maxRec, e->rec);
            B_ = 1;
            while (8 * B_ - 2 * DT < bitLength(maxRec))
                ++B_;
            solo_.resize(s_.size());
            acc_.assign(s_.size() + 1, 0);
            for (size_t j = 0; j < s_.size(); ++j) {
                int trail = t.trailOf(s_[j]->key);
                solo_[j] = static_cast<size_t>(kl - trail);
                size_t link = 0;
                if (j > 0)
                    link = static_cast<size_t>(
                        kl - std::min(prefixOf(s_[j - 1]->key, s_[j]->key), kl - trail) - trail);
                acc_[j + 1] = acc_[j] + link;
            }
        }
        size_t size() const { return s_.size(); }
        // Whether entries [a, b) fit one page.
        bool fits(size_t a, size_t b) const {
            if (!leaf_) return b - a <= cap_;
            if (a >= b) return true;
            return 24 + (b - a) * static_cast<size_t>(B_) + solo_[a] + (acc_[b] - acc_[a + 1]) <=
                   kPage;
        }

    private:
        bool leaf_;
        std::vector<const Entry*> s_;
        size_t cap_ = 0;
        int B_ = 1;
        std::vector<size_t> solo_, acc_;
    };

    Runs runsOf(const std::vector<Node*>& pages) const {
        std::vector<const Entry*> s;
        for (auto* n : pages)
            for (auto& e : n->e)
                s.push_back(&e);
        return Runs(*this, pages.front()->leaf, std::move(s));
    }

    // Split of an overflowing page: it keeps as many entries as fit and the
    // new page to its right takes the rest, so pages filled in key order
    // (appends, a run of inserts at one place) stay full; the next insert
    // there moves entries to the new page instead of splitting again.
    size_t splitPoint(Node& whole) {
        if (!whole.leaf) return (whole.e.size() + 1) / 2;
        Runs r = runsOf({&whole});
        const size_t n = r.size();
        for (size_t m = n - 1; m >= 1; --m)
            if (r.fits(0, m) && r.fits(m, n)) return m;
        return std::max<size_t>(1, n / 2);
    }

    // Where a run of pages is cut so that each is as full as it can be from
    // one end (fromLeft: the last page takes the rest), every page keeping at
    // least one entry. Empty when the entries do not fit the pages.
    static std::vector<size_t> packCuts(const Runs& r, size_t pages, bool fromLeft) {
        const size_t n = r.size();
        if (n < pages) return {};
        std::vector<size_t> cuts(pages + 1);
        cuts[0] = 0;
        cuts[pages] = n;
        if (fromLeft) {
            for (size_t j = 0; j + 1 < pages; ++j) {
                size_t m = cuts[j] + 1;
                const size_t most = n - (pages - j - 1);
                while (m < most && r.fits(cuts[j], m + 1))
                    ++m;
                if (!r.fits(cuts[j], m)) return {};
                cuts[j + 1] = m;
            }
            if (!r.fits(cuts[pages - 1], n)) return {};
        } else {
            for (size_t j = pages; j > 1; --j) {
                size_t m = cuts[j] - 1;
                const size_t least = j - 1;
                while (m > least && r.fits(m - 1, cuts[j]))
                    --m;
                if (!r.fits(m, cuts[j])) return {};
                cuts[j - 1] = m;
            }
            if (!r.fits(0, cuts[1])) return {};
        }
        return cuts;
    }

    // Moves entries from the overflowing page at depth d towards the nearest
    // sibling under the same parent that has room (through the full pages
    // between): no new page, and the file does not grow with every insert
    // into a full page.
    bool shiftToSibling(Cursor& c, int d) {
        constexpr size_t kReach = 3;
        const uint32_t off = c.path[static_cast<size_t>(d)].off;
        Node& p = cached(c.path[static_cast<size_t>(d - 1)].off);
        const size_t i = static_cast<size_t>(c.path[static_cast<size_t>(d - 1)].idx);
        if (i >= p.child.size() || p.child[i] != off) return false;
        const bool leaf = cached(off).leaf;
        // Room of each page by itself: a window whose pages together lack
        // room for the overflow (less what packing across a page boundary
        // saves) is not tried.
        std::vector<std::pair<const Node*, long>> rooms;
        auto roomOf = [&](const Node& n) {
            for (auto& r : rooms)
                if (r.first == &n) return r.second;
            long room = leaf ? static_cast<long>(kPage) - static_cast<long>(layout(n).size)
                             : static_cast<long>(branchCap()) - static_cast<long>(n.e.size());
            rooms.emplace_back(&n, room);
            return room;
        };
        // A first guess from the page header (free bytes of a leaf, entries
        // of a branch) for pages not decoded: a window whose pages lack room
        // by their headers is not decoded at all (full trees have many).
        auto guessRoom = [&](uint32_t child) -> long {
            auto it = nodes_.find(child);
            if (it != nodes_.end())
                return it->second.leaf == leaf ? roomOf(it->second) : -(1L << 30);
            file_.readPageInto(child, kPage, raw_);
            const auto* h = reinterpret_cast<const unsigned char*>(raw_.data());
            if (((rd16(h) & 2) != 0) != leaf) return -(1L << 30);
            return leaf ? static_cast<long>(rd16(h + 12))
                        : static_cast<long>(branchCap()) - static_cast<long>(rd16(h + 2));
        };
        for (size_t dist = 1; dist <= kReach; ++dist) {
            for (int side = 0; side < 2; ++side) {
                const bool right = side == 0;
                if (right ? i + dist >= p.child.size() : i < dist) continue;
                const size_t first = right ? i : i - dist;
                long guess = leaf ? static_cast<long>(dist) * info_.keyLen : 0;
                for (size_t k = first; k <= first + dist; ++k)
                    guess += guessRoom(p.child[k]);
                if (guess < 0) continue;
                std::vector<Node*> pages;
                bool usable = true;
                for (size_t k = first; k <= first + dist && usable; ++k) {
                    Node* n = &load(p.child[k]);
                    // A page listed twice (a damaged parent) is not filled twice.
                    usable =
                        n->leaf == leaf && std::find(pages.begin(), pages.end(), n) == pages.end();
                    pages.push_back(n);
                }
                if (!usable) continue;
                long room = leaf ? static_cast<long>(dist) * info_.keyLen : 0;
                for (auto* n : pages)
                    room += roomOf(*n);
                if (room < 0) continue;
                Runs r = runsOf(pages);
                std::vector<size_t> cuts = packCuts(r, pages.size(), right);
                if (cuts.empty()) continue;
                std::vector<Entry> all;
                std::vector<uint32_t> kids;
                for (auto* n : pages) {
                    all.insert(all.end(), std::make_move_iterator(n->e.begin()),
                               std::make_move_iterator(n->e.end()));
                    kids.insert(kids.end(), n->child.begin(), n->child.end());
                }
                for (size_t j = 0; j < pages.size(); ++j) {
                    Node& n = *pages[j];
                    n.e.assign(
                        std::make_move_iterator(all.begin() + static_cast<long>(cuts[j])),
                        std::make_move_iterator(all.begin() + static_cast<long>(cuts[j + 1])));
                    if (!leaf)
                        n.child.assign(kids.begin() + static_cast<long>(cuts[j]),
                                       kids.begin() + static_cast<long>(cuts[j + 1]));
                    dirty_.insert(n.off);
                    setMax(p, first + j, n);
                }
                return true;
            }
        }
        return false;
    }

    // An interior page one entry over: it evens out with a sibling under the
    // same parent that has room for two more, else it splits in halves
    // (false). Both leave room for the next splits below, so that not every
    // leaf split makes its parent overflow again.
    bool evenInterior(Cursor& c, int d) {
        const uint32_t off = c.path[static_cast<size_t>(d)].off;
        Node& p = cached(c.path[static_cast<size_t>(d - 1)].off);
        const size_t i = static_cast<size_t>(c.path[static_cast<size_t>(d - 1)].idx);
        if (i >= p.child.size() || p.child[i] != off) return false;
        const size_t cap = static_cast<size_t>(branchCap());
        for (int side = 0; side < 2; ++side) {
            const bool right = side == 0;
            if (right ? i + 1 >= p.child.size() : i == 0) continue;
            const size_t si = right ? i + 1 : i - 1;
            if (p.child[si] == off) continue;
            Node& sib = load(p.child[si]);
            Node& n = cached(off);
            if (sib.leaf || sib.e.size() + 2 > cap) continue;
            const size_t total = n.e.size() + sib.e.size();
            const size_t move = n.e.size() - total / 2;
            if (right) {
                const long from = static_cast<long>(n.e.size() - move);
                sib.e.insert(sib.e.begin(), std::make_move_iterator(n.e.begin() + from),
                             std::make_move_iterator(n.e.end()));
                sib.child.insert(sib.child.begin(), n.child.begin() + from, n.child.end());
                n.e.resize(n.e.size() - move);
                n.child.resize(n.child.size() - move);
            } else {
                const long upTo = static_cast<long>(move);
                sib.e.insert(sib.e.end(), std::make_move_iterator(n.e.begin()),
                             std::make_move_iterator(n.e.begin() + upTo));
                sib.child.insert(sib.child.end(), n.child.begin(), n.child.begin() + upTo);
                n.e.erase(n.e.begin(), n.e.begin() + upTo);
                n.child.erase(n.child.begin(), n.child.begin() + upTo);
            }
            dirty_.insert(off);
            dirty_.insert(sib.off);
            setMax(p, std::min(i, si), right ? n : sib);
            setMax(p, std::max(i, si), right ? sib : n);
            return true;
        }
        return false;
    }

    void split(Cursor& c, int d) {
        const uint32_t off = c.path[static_cast<size_t>(d)].off;
        size_t m = splitPoint(cached(off));
        Node& y = newNode(cached(off).leaf);
        Node& x = cached(off);
        y.e.assign(std::make_move_iterator(x.e.begin() + static_cast<long>(m)),
                   std::make_move_iterator(x.e.end()));
        x.e.resize(m);
        if (!x.leaf) {
            y.child.assign(x.child.begin() + static_cast<long>(m), x.child.end());
            x.child.resize(m);
        }
        dirty_.insert(off);
        y.attrKeep = 0;
        y.left = x.off;
        y.right = x.right;
        if (x.right != kNoPage) {
            Node& r = load(x.right);
            r.left = y.off;
            dirty_.insert(r.off);
        }
        x.right = y.off;
        if (d == 0) {
            Node& r = newNode(false);
            r.left = r.right = kNoPage;
            r.e = {Entry{x.e.back().key, x.e.back().rec}, Entry{y.e.back().key, y.e.back().rec}};
            r.child = {x.off, y.off};
            x.attrKeep = 0;
            root_ = r.off;
            headerDirty_ = true;
        } else {
            Node& p = cached(c.path[static_cast<size_t>(d - 1)].off);
            size_t idx = static_cast<size_t>(c.path[static_cast<size_t>(d - 1)].idx);
            setMax(p, idx, x);
            p.e.insert(p.e.begin() + static_cast<long>(idx + 1),
                       Entry{y.e.back().key, y.e.back().rec});
            p.child.insert(p.child.begin() + static_cast<long>(idx + 1), y.off);
            dirty_.insert(p.off);
        }
    }

    // After an insert or removal in the leaf at the end of the path: pages
    // that overflow give entries to a sibling or split, empty ones go, and
    // the parents' copies of each page's last entry follow. Only pages that
    // changed are written.
    void fixUp(Cursor& c) {
        dirty_.insert(c.path.back().off);
        for (int d = static_cast<int>(c.path.size()) - 1; d >= 0; --d) {
            uint32_t off = c.path[static_cast<size_t>(d)].off;
            Node& n = cached(off);
            if (!fits(n)) {
                if (d > 0 && (n.leaf ? shiftToSibling(c, d) : evenInterior(c, d))) continue;
                split(c, d);
            } else if (n.e.empty()) {
                if (d == 0) {
                    if (!n.leaf) {
                        n.leaf = true;
                        n.child.clear();
                        dirty_.insert(off);
                    }
                    break;
                }
                if (n.left != kNoPage) {
                    Node& l = load(n.left);
                    l.right = n.right;
                    dirty_.insert(l.off);
                }
                if (n.right != kNoPage) {
                    Node& r = load(n.right);
                    r.left = n.left;
                    dirty_.insert(r.off);
                }
                Node& p = cached(c.path[static_cast<size_t>(d - 1)].off);
                size_t idx = static_cast<size_t>(c.path[static_cast<size_t>(d - 1)].idx);
                p.e.erase(p.e.begin() + static_cast<long>(idx));
                p.child.erase(p.child.begin() + static_cast<long>(idx));
                dirty_.insert(p.off);
                release(off);
            } else if (d > 0) {
                Node& p = cached(c.path[static_cast<size_t>(d - 1)].off);
                setMax(p, static_cast<size_t>(c.path[static_cast<size_t>(d - 1)].idx), n);
            }
        }
        // A root with one child hands over to it (all leaves stay at one depth).
        while (true) {
            Node& r = cached(root_);
            if (r.leaf || r.e.size() != 1) break;
            uint32_t child = r.child[0];
            release(root_);
            root_ = child;
            Node& nr = load(child);
            nr.left = nr.right = kNoPage;
            dirty_.insert(child);
            headerDirty_ = true;
        }
    }

    void build(EntrySource& sorted, const std::function<void(int)>& progress) override {
        file_.requireWritable();
        releaseAll();
        size_t total = sorted.size();
        PageWriter out(file_);
        int lastPct = -1;
        auto report = [&](size_t done) {
            if (!progress) return;
            int pct = total ? static_cast<int>(std::min(done, total) * 100 / total) : 100;
            if (pct != lastPct) progress(lastPct = pct);
        };
        report(0);
        const int kl = info_.keyLen;
        const int DT = bitLength(static_cast<uint64_t>(kl));
        std::vector<uint32_t> level;
        std::vector<Entry> maxes;
        size_t pos = 0;
        Node* prevNode = nullptr;
        std::vector<Entry> spare; // entries of written leaves: their key buffers take the next keys
        Entry e;
        bool have = sorted.next(e);
        // A leaf is written once its right neighbour is known.
        do {
            Node& n = newNode(true);
            n.left = prevNode ? prevNode->off : kNoPage;
            if (prevNode) {
                prevNode->right = n.off;
                const uint32_t prevOff = prevNode->off; // dies with its map entry
                out.put(prevOff, encode(*prevNode));
                for (auto& x : prevNode->e)
                    spare.push_back(std::move(x));
                nodes_.erase(prevOff);
                dirty_.erase(prevOff);
            }
            size_t take = 0;
            uint32_t maxRec = 1;
            while (have) {
                int trail = trailOf(e.key);
                int dup = n.e.empty() ? 0 : std::min(prefixOf(n.e.back().key, e.key), kl - trail);
                size_t t = static_cast<size_t>(kl - dup - trail);
                uint32_t mr = std::max(maxRec, e.rec);
                int B = 1;
                while (8 * B - 2 * DT < bitLength(mr)) ++B;
                if (24 + (n.e.size() + 1) * static_cast<size_t>(B) + take + t > kPage) break;
                take += t;
                maxRec = mr;
                n.e.push_back(std::move(e));
                if (!spare.empty()) {
                    e = std::move(spare.back());
                    spare.pop_back();
                }
                have = sorted.next(e);
                ++pos;
            }
            if (n.e.empty() && have) corrupt("key too long for a page");
            level.push_back(n.off);
            if (!n.e.empty()) maxes.push_back(Entry{n.e.back().key, n.e.back().rec});
            prevNode = &n;
            report(pos);
        } while (have);
        out.finish();
        const size_t cap = static_cast<size_t>(std::max(2, branchCap()));
        while (level.size() > 1) {
            std::vector<uint32_t> up;
            std::vector<Entry> upMax;
            prevNode = nullptr;
            for (size_t i = 0; i < level.size();) {
                size_t cnt = std::min(cap, level.size() - i);
                // Leave at least two entries for the last page.
                if (level.size() - i - cnt == 1 && cnt > 2) --cnt;
                Node& n = newNode(false);
                n.left = prevNode ? prevNode->off : kNoPage;
                if (prevNode) prevNode->right = n.off;
                for (size_t k = i; k < i + cnt; ++k) {
                    n.e.push_back(maxes[k]);
                    n.child.push_back(level[k]);
                }
                up.push_back(n.off);
                upMax.push_back(n.e.back());
                prevNode = &n;
                i += cnt;
            }
            level = std::move(up);
            maxes = std::move(upMax);
        }
        root_ = level.front();
        headerDirty_ = true;
        ++changes_;
        file_.markChanged();
        report(std::max(pos, total));
        flush();
    }

    bool walkPage(uint32_t off, int depth, int& leafDepth, std::unordered_set<uint32_t>& seen,
                  std::vector<Entry>& out, std::vector<std::string>& faults, const Entry* expectMax) {
        if (depth > static_cast<int>(kMaxDepth)) {
            faults.push_back("tree deeper than " + std::to_string(kMaxDepth) + " levels");
            return false;
        }
        if (!seen.insert(off).second) {
            faults.push_back("page " + std::to_string(off) + " reached twice (cycle or shared page)");
            return false;
        }
        Node copy;
        try {
            copy = load(off);
        } catch (const EngineError& e) {
            faults.push_back(e.what());
            return false;
        }
        if (expectMax && !copy.e.empty() &&
            (copy.e.back().key != expectMax->key || copy.e.back().rec != expectMax->rec))
            faults.push_back("interior entry does not match the last key of page " + std::to_string(off));
        if (copy.leaf) {
            if (leafDepth < 0) leafDepth = depth;
            else if (leafDepth != depth) faults.push_back("leaf page " + std::to_string(off) + " at another depth");
            if (copy.e.empty() && off != root_) faults.push_back("empty leaf page " + std::to_string(off));
            // Other programs step from leaf to leaf by the sibling links.
            if (copy.left != walkLeft_ || walkRight_ != (walkLeft_ == kNoPage ? kNoPage : off))
                faults.push_back("sibling links of leaf page " + std::to_string(off) +
                                 " do not match the order");
            walkLeft_ = off;
            walkRight_ = copy.right;
            out.insert(out.end(), copy.e.begin(), copy.e.end());
            return true;
        }
        if (copy.e.empty()) faults.push_back("empty interior page " + std::to_string(off));
        for (size_t j = 0; j < copy.child.size(); ++j)
            if (!walkPage(copy.child[j], depth + 1, leafDepth, seen, out, faults, &copy.e[j])) return false;
        return true;
    }

    void walk(std::vector<Entry>& out, std::vector<std::string>& faults) override {
        std::unordered_set<uint32_t> seen;
        int leafDepth = -1;
        walkLeft_ = walkRight_ = kNoPage;
        if (walkPage(root_, 0, leafDepth, seen, out, faults, nullptr) && walkRight_ != kNoPage)
            faults.push_back("last leaf page " + std::to_string(walkLeft_) +
                             " links to a page after it");
    }

    void releaseAll() override {
        std::vector<uint32_t> stack;
        std::unordered_set<uint32_t> seen;
        if (root_) stack.push_back(root_);
        while (!stack.empty()) {
            uint32_t off = stack.back();
            stack.pop_back();
            if (seen.size() > 10000000 || !seen.insert(off).second) continue;
            try {
                // Leaves are not decoded: only the pages above them list pages.
                if (!nodes_.count(off)) {
                    std::string page = file_.readPage(off, kPage);
                    if (rd16(reinterpret_cast<const unsigned char*>(page.data())) & 2) continue;
                }
                Node& n = load(off);
                if (!n.leaf)
                    for (uint32_t c : n.child) stack.push_back(c);
            } catch (const EngineError&) {
                continue;
            }
        }
        nodes_.clear();
        dirty_.clear();
        for (uint32_t off : seen) file_.freePage(off);
        root_ = 0;
    }

    void flush() override {
        if (dirty_.empty() && !headerDirty_) return;
        std::vector<uint32_t> offs(dirty_.begin(), dirty_.end());
        std::sort(offs.begin(), offs.end());
        std::string run;
        uint32_t runStart = 0;
        for (uint32_t off : offs) {
            std::string page = encode(cached(off));
            if (!run.empty() && runStart + run.size() != off) {
                file_.writePage(runStart, run);
                run.clear();
            }
            if (run.empty()) runStart = off;
            run += page;
            if (run.size() >= (1u << 20)) {
                file_.writePage(runStart, run);
                run.clear();
            }
        }
        if (!run.empty()) file_.writePage(runStart, run);
        dirty_.clear();
        if (headerDirty_) {
            unsigned char r[4];
            wr32(r, root_);
            file_.writePage(info_.headerOff, std::string(reinterpret_cast<char*>(r), 4));
            file_.markChanged();
            headerDirty_ = false;
        }
        trimPages(nodes_, spare_, trimAt_);
    }
    void dropCache() override {
        nodes_.clear();
        dirty_.clear();
    }
    void trimCache(const Cursor& keep) override { trimNodes(nodes_, dirty_, keep, spare_); }

private:
    uint32_t root_;
    uint64_t tick_ = 0;
    size_t trimAt_ = 0; // cache size at which trimPages looks again
    std::unordered_map<uint32_t, Node> nodes_;
    std::unordered_set<uint32_t> dirty_;
    std::vector<Node> spare_; // dropped pages whose buffers decode() reuses
    std::string page_, key_;  // buffers of the page read and the key decoded
    std::string raw_;         // a sibling's page, for its header
    // A leaf changed in its bytes: the page read and written, its keys one
    // after the other and their record numbers, the shared and fill lengths.
    std::string flatIn_, flatOut_, flatKeys_;
    std::vector<uint32_t> flatRecs_;
    std::vector<uint16_t> flatDup_; // per row: shared bytes (kUnknown: to be measured), fill bytes
    static constexpr uint16_t kUnknown = 0xFFFF;
    std::string sibIn_;                                 // a sibling's page
    std::string editC_; // the entry after the place of a change in the bytes
    char pageCopy_[kPage + 8] = {}; // a leaf being decoded, with room to read past its end
    uint32_t walkLeft_ = kNoPage, walkRight_ = kNoPage; // the leaf walked last, its right link
    unsigned char headP_[12]{};                         // header of the page that overflows
    int runB_ = 1;
    size_t editOver_ = 0; // bytes an insert in place lacked
    std::vector<size_t> runSolo_, runAcc_;
    // The entry at a position a search on bytes found (valid until the next call).
    Entry peek_;
    uint32_t peekOff_ = 0;
    int peekIdx_ = -1;
    uint64_t peekChanges_ = ~0ull;
};

std::string padName(const std::string& name) {
    std::string s = name.substr(0, 10);
    s.resize(10, ' ');
    return s;
}

class CdxFile final : public IndexFile {
public:
    CdxFile(std::unique_ptr<File> f, const std::string& path, bool writable)
        : IndexFile(std::move(f), path, Format::Cdx, writable) {
        headerSize_ = 1024;
    }

    bool refresh() override {
        unsigned char h[12];
        if (file_->readAt(0, h, sizeof h) != sizeof h) corrupt("header truncated");
        uint32_t counter = rd32be(h + 8);
        if (counter == counter_) return false;
        size_ = file_->size();
        counter_ = counter;
        freeHead_ = rd32(h + 4);
        if (freeHead_ == kNoPage) freeHead_ = 0;
        dir_->setRoot(rd32(h));
        for (auto& t : tags_) {
            unsigned char r[4];
            if (file_->readAt(t->info().headerOff, r, 4) != 4) corrupt("tag header truncated");
            uint32_t root = rd32(r);
            if (root < 1024 || root % kPage || uint64_t(root) + kPage > size_)
                corrupt("tag " + t->info().name + " root offset invalid");
            static_cast<CdxTag*>(t.get())->setRoot(root);
        }
        return true;
    }

    TagInfo dirInfo() {
        TagInfo d;
        d.name = "(directory)";
        d.keyLen = 10;
        d.headerOff = 0;
        return d;
    }

    void readHeader() {
        if (size_ < 1024) corrupt("file shorter than its header");
        unsigned char h[1024];
        if (file_->readAt(0, h, sizeof h) != sizeof h) corrupt("header truncated");
        uint32_t root = rd32(h);
        freeHead_ = rd32(h + 4);
        if (freeHead_ == kNoPage) freeHead_ = 0;
        counter_ = rd32be(h + 8);
        if (rd16(h + 12) != 10) corrupt("tag directory key length " + std::to_string(rd16(h + 12)));
        if (h[15] == 0x21) corrupt("large-file variant (page numbers) is not supported");
        if (std::memcmp(h + 20, "RCHB", 4) == 0 && rd16(h + 18) != kPage) corrupt("page size other than 512");
        if (root < 1024 || root % kPage || uint64_t(root) + kPage > size_) corrupt("tag directory root offset invalid");
        dir_ = std::make_unique<CdxTag>(*this, dirInfo(), root);
        std::vector<Entry> names;
        std::vector<std::string> faults;
        dir_->walk(names, faults);
        if (!faults.empty()) corrupt("tag directory: " + faults.front());
        std::sort(names.begin(), names.end(), [](const Entry& a, const Entry& b) { return a.rec < b.rec; });
        for (auto& e : names) {
            std::string name = e.key;
            while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
            uint32_t off = e.rec;
            if (off < 1024 || off % kPage || uint64_t(off) + 1024 > size_)
                corrupt("tag " + name + " header offset invalid");
            unsigned char t[1024];
            file_->readAt(off, t, sizeof t);
            TagInfo info;
            info.name = name;
            info.headerOff = off;
            uint32_t troot = rd32(t);
            info.keyLen = rd16(t + 12);
            if (info.keyLen < 1 || info.keyLen > 240) corrupt("tag " + name + " key length invalid");
            uint8_t opt = t[14], sig = t[15];
            info.unique = opt & 0x01;
            info.descending = rd16(t + 502) == 1;
            auto expr = [&](int startAt, int lenAt) {
                size_t s = rd16(t + startAt), l = rd16(t + lenAt);
                if (l == 0 || s + l > 512) return std::string();
                const unsigned char* q = t + 512 + s;
                size_t n = 0;
                while (n < l && q[n]) ++n;
                return std::string(reinterpret_cast<const char*>(q), n);
            };
            info.keyExpr = expr(508, 510);
            info.forExpr = (opt & 0x08) ? expr(504, 506) : std::string();
            info.writable = writable_;
            if (sig == 0x21) corrupt("tag " + name + ": large-file variant");
            if (sig == 5) {
                info.bitmap = true;
                info.writable = false;
                info.readOnlyWhy = "binary tag (a record bitmap, no order)";
            } else if (t[494] != 0 || sig != 1) {
                info.writable = false;
                info.readOnlyWhy = "collated or special tag";
            }
            if (sig == 1 && t[499] != 0) {
                info.writable = false;
                info.readOnlyWhy = "case-insensitive tag";
            }
            if (opt & 0x02) {
                info.writable = false;
                info.readOnlyWhy = "partial tag";
            } else if (opt & 0x04) {
                // Candidate key for VFP tables, a custom order elsewhere: the
                // order layer knows which.
                info.candidate = true;
            }
            if (troot < 1024 || troot % kPage || uint64_t(troot) + kPage > size_)
                corrupt("tag " + name + " root offset invalid");
            tags_.push_back(std::make_unique<CdxTag>(*this, info, troot));
        }
        checkFreeList(freeHead_, kPage, [&](uint32_t off) {
            std::string page = readPage(off, kPage);
            return rd32(reinterpret_cast<const unsigned char*>(page.data()));
        });
    }

    void writeCompoundHeader() {
        std::string h(1024, '\0');
        auto* p = reinterpret_cast<unsigned char*>(h.data());
        wr32(p, dir_ ? dir_->root() : 0);
        wr32(p + 4, freeHead_);
        wr32be(p + 8, counter_);
        wr16(p + 12, 10);
        p[14] = 0xE0;
        p[15] = 1;
        wr16(p + 504, 1);
        wr16(p + 506, 1);
        wr16(p + 510, 1);
        file_->writeAt(0, h.data(), h.size());
        size_ = std::max<uint64_t>(size_, 1024);
    }

    void writeTagHeader(CdxTag& t) {
        const TagInfo& info = t.info();
        std::string h(1024, '\0');
        auto* p = reinterpret_cast<unsigned char*>(h.data());
        wr32(p, t.root());
        wr16(p + 12, static_cast<uint32_t>(info.keyLen));
        p[14] = static_cast<unsigned char>(0x60 | (info.unique ? 0x01 : 0) | (info.forExpr.empty() ? 0 : 0x08));
        p[15] = 1;
        wr16(p + 502, info.descending ? 1 : 0);
        size_t kl = std::min<size_t>(info.keyExpr.size(), 254), fl = std::min<size_t>(info.forExpr.size(), 254);
        wr16(p + 508, 0);
        wr16(p + 510, static_cast<uint32_t>(kl + 1));
        wr16(p + 504, static_cast<uint32_t>(kl + 1));
        wr16(p + 506, static_cast<uint32_t>(fl + 1));
        std::memcpy(p + 512, info.keyExpr.data(), kl);
        std::memcpy(p + 512 + kl + 1, info.forExpr.data(), fl);
        writePage(info.headerOff, h);
    }

    using IndexFile::addTag;
    Tag& addTag(const TagInfo& in, KeyKind kind, EntrySource& sorted,
                const std::function<void(int)>& progress) override {
        requireWritable();
        TagInfo info = in;
        for (auto& c : info.name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (info.name.empty() || info.name.size() > 10)
            throw EngineError(ErrorCode::InvalidArgument, "Invalid tag name: " + in.name + "\rFile: " + path_, path_);
        if (info.keyLen < 1 || info.keyLen > 240)
            throw EngineError(ErrorCode::Index, "Key length " + std::to_string(info.keyLen) + " not possible\rFile: " + path_, path_);
        if (info.keyExpr.size() + info.forExpr.size() > 508)
            throw EngineError(ErrorCode::Index, "Expressions too long\rFile: " + path_, path_);
        CdxTag* t = static_cast<CdxTag*>(tag(info.name));
        if (t) {
            info.headerOff = t->info().headerOff;
            t->releaseAll();
            t->info() = info;
            t->setKind(kind);
        } else {
            // Tag headers take two pages, always at the end of the file.
            uint32_t off = static_cast<uint32_t>((size_ + kPage - 1) / kPage * kPage);
            size_ = uint64_t(off) + 1024;
            std::string zero(1024, '\0');
            file_->writeAt(off, zero.data(), zero.size());
            info.headerOff = off;
            auto nt = std::make_unique<CdxTag>(*this, info, 0);
            nt->setKind(kind);
            t = nt.get();
            tags_.push_back(std::move(nt));
            dir_->insert(padName(info.name), off);
            dir_->flush();
        }
        t->build(sorted, progress);
        writeTagHeader(*t);
        markChanged();
        flush();
        return *t;
    }

    void writeFileHeader() override {
        ++counter_;
        unsigned char h[12];
        wr32(h, dir_->root());
        wr32(h + 4, freeHead_);
        wr32be(h + 8, counter_);
        file_->writeAt(0, h, sizeof h);
    }

    uint32_t allocPage() override {
        requireWritable();
        if (freeHead_ != 0) {
            uint32_t off = freeHead_;
            std::string page = readPage(off, kPage);
            uint32_t next = rd32(reinterpret_cast<const unsigned char*>(page.data()));
            if (next == kNoPage) next = 0;
            if (next == off) corrupt("free list cycle at " + std::to_string(off));
            freeHead_ = next;
            markChanged();
            return off;
        }
        uint32_t off = static_cast<uint32_t>((std::max<uint64_t>(size_, 1024) + kPage - 1) / kPage * kPage);
        size_ = uint64_t(off) + kPage;
        return off; // the page is written when its tree is flushed

    }

    void freePage(uint32_t off) override {
        std::string page(kPage, '\0');
        wr32(reinterpret_cast<unsigned char*>(page.data()), freeHead_);
        writePage(off, page);
        freeHead_ = off;
        markChanged();
    }

    void createEmpty() {
        writeCompoundHeader();
        dir_ = std::make_unique<CdxTag>(*this, dirInfo(), 0);
        std::vector<Entry> none;
        VectorSource nothing(none);
        dir_->build(nothing, {});
        writeCompoundHeader();
    }

    std::unique_ptr<CdxTag> dir_;
    uint32_t freeHead_ = 0;
    uint32_t counter_ = 0;
};

} // namespace

std::unique_ptr<IndexFile> openCdx(std::unique_ptr<File> f, const std::string& path, bool writable) {
    auto x = std::make_unique<CdxFile>(std::move(f), path, writable);
    x->readHeader();
    return x;
}

std::unique_ptr<IndexFile> createCdx(std::unique_ptr<File> f, const std::string& path) {
    auto x = std::make_unique<CdxFile>(std::move(f), path, true);
    x->createEmpty();
    return x;
}

} // namespace tabulon::engine::idx
