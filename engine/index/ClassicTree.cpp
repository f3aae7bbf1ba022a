/*
 * Keeps a B-tree of (key, record number) entries over fixed-size file pages. Decoded pages are
 * cached in nodes_ by offset, and edits collect in dirty_ until flush() encodes them and writes
 * neighbouring pages together. Lookups (first, last, seek, find) build a Cursor, a path of (page,
 * index) steps from the root, which next and prev move along; seek and at can answer from raw page
 * bytes without decoding a page. When trackPrev() holds, every page carries as prev the key just
 * before its subtree, because compressed leaves store keys relative to it, so each descent passes
 * that context down and each split, merge or removal keeps it right. Inserts and removes first try
 * an edit on an undecoded leaf's bytes and fall back to decoded pages with splitUp and merging;
 * peeked entries and cached branch bytes are stamped with changes_, and kept ways with shape_.
 */
#include "engine/index/ClassicTree.h"

#include <algorithm>
#include <iterator>

#include "engine/Error.h"

namespace tabulon::engine::idx {

namespace {
// Depth limit for every walk down the tree; a deeper path is taken as a damaged file rather than
// followed.
constexpr size_t kMaxDepth = 48;

// Context of child j: the page's own context for the first child, otherwise the separator just
// before that child; e.g. child 2 gets e[1].key.
std::string childCtx(const Node& n, size_t j) { return j == 0 ? n.prev : n.e[j - 1].key; }
} // namespace

// Returns a page that must already be decoded; a miss means a path or parent points at a page that
// was never loaded, and it is thrown as corruption.
Node& ClassicTag::cached(uint32_t off) {
    auto it = nodes_.find(off);
    if (it == nodes_.end()) corrupt("page " + std::to_string(off) + " not loaded");
    return it->second;
}

// Returns the decoded page at off, decoding it against context prev on a miss. On a hit with
// another context (tracked contexts only) the context is replaced, a leaf becomes dirty because
// its stored keys depend on it, and shape_ moves. Every call stamps used with a fresh tick_ for
// the cache's recency order.
Node& ClassicTag::load(uint32_t off, const std::string& prev) {
    auto it = nodes_.find(off);
    if (it != nodes_.end()) {
        if (trackPrev() && it->second.prev != prev) {
            it->second.prev = prev;
            if (it->second.leaf) dirty_.insert(off); // only leaves store keys relative to it
            ++shape_;
        }
        it->second.used = ++tick_;
        return it->second;
    }
    Node n = decode(off, prev);
    n.off = off;
    n.prev = prev;
    n.flatOk = false;
    n.used = ++tick_;
    // A branch must have one more child than entries; anything else is rejected before it enters
    // the cache.
    if (!n.leaf && n.child.size() != n.e.size() + 1) corrupt("bad child count in page " + std::to_string(off));
    noteDecoded(off);
    return nodes_.emplace(off, std::move(n)).first->second;
}

// Allocates a fresh page. busy is the cursor whose path is being edited, so a page handed out that
// is still on that path or has unwritten changes is thrown as corruption instead of being
// overwritten.
Node& ClassicTag::newNode(bool leaf, const Cursor* busy) {
    uint32_t off = file_.allocPage();
    bool inUse = dirty_.count(off) != 0; // a page with changes not yet written
    if (busy)
        for (const auto& step : busy->path)
            inUse = inUse || step.off == off;
    if (inUse) corrupt("free page " + std::to_string(off) + " in use");
    // Any stale decoded copy or order mark for a reused offset goes, so the new page starts empty
    // and is checked afresh.
    nodes_.erase(off);
    sortedPages_.erase(off);
    Node& n = nodes_[off];
    n.off = off;
    noteDecoded(off);
    n.leaf = leaf;
    dirty_.insert(off);
    ++shape_;
    return n;
}

// Allocates a leaf page whose bytes the caller writes directly: no decoded copy or pending write
// may survive for that offset.
uint32_t ClassicTag::newLeafPage() {
    uint32_t off = file_.allocPage();
    nodes_.erase(off);
    dirty_.erase(off);
    sortedPages_.mark(off, true); // written in order by us
    ++shape_;
    return off;
}

// Adds sep and the new page right to the parent at the top of up, after the child that split: with
// the split child at index ci, sep becomes e[ci] and right becomes child[ci+1]. splitUp then
// splits that parent and those above while they do not fit.
void ClassicTag::splitOff(Cursor& up, uint32_t right, Entry sep) {
    Node& p = cached(up.path.back().off);
    const size_t ci = static_cast<size_t>(up.path.back().idx);
    if (p.leaf || ci >= p.child.size()) corrupt("page " + std::to_string(p.off) + " not loaded");
    // The keys back to back take the separator in place: rebuilt from the
    // entries, they would cost a cache miss a key after every leaf split.
    const size_t len = static_cast<size_t>(info_.keyLen);
    // The flat copy is patched only when it is current and the separator has the full key length;
    // e.g. with keyLen 8 each entry takes 12 bytes, so ci 2 puts the key at byte 24 and its record
    // number at byte 32.
    const bool flat = p.flatOk && p.flat.size() == p.e.size() * (len + 4) && sep.key.size() == len;
    if (flat) {
        char rec[4];
        std::memcpy(rec, &sep.rec, 4);
        p.flat.insert(ci * (len + 4), sep.key);
        p.flat.insert(ci * (len + 4) + len, rec, 4);
    }
    p.e.insert(p.e.begin() + static_cast<long>(ci), std::move(sep));
    p.child.insert(p.child.begin() + static_cast<long>(ci) + 1, right);
    markDirty(p);
    // Assigned after markDirty, so the outcome of the in-place patch decides whether the flat copy
    // is used next.
    p.flatOk = flat;
    splitUp(up);
}

// Resizes e to n entries while recycling key buffers: keys of dropped entries go to keyPool_ (at
// most kPoolMax of them) and new slots take pooled buffers, whose old contents are not cleared
// here.
void ClassicTag::sizeEntries(std::vector<Entry>& e, size_t n) {
    constexpr size_t kPoolMax = 4096;
    while (e.size() > n) {
        if (keyPool_.size() < kPoolMax) keyPool_.push_back(std::move(e.back().key));
        e.pop_back();
    }
    size_t k = e.size();
    e.resize(n);
    for (; k < n && !keyPool_.empty(); ++k) {
        e[k].key = std::move(keyPool_.back());
        keyPool_.pop_back();
    }
}

// Forgets a page everywhere in memory, including unwritten changes, and returns it to the file's
// free pages; shape_ moves so kept ways no longer match.
void ClassicTag::release(uint32_t off) {
    ++shape_;
    nodes_.erase(off);
    sortedPages_.erase(off);
    dirty_.erase(off);
    file_.freePage(off);
}

// Orders by key, and by record number only for equal keys when recOrdered(); otherwise equal keys
// compare 0 whatever their records.
int ClassicTag::cmpEntry(std::string_view a, uint32_t aRec, std::string_view key,
                         uint32_t rec) const {
    int c = compareKey(a, key);
    if (c != 0 || !recOrdered()) return c;
    return aRec < rec ? -1 : aRec > rec ? 1 : 0;
}

// Returns the page at depth on cursor c, decoding it if the cache dropped it. Its context comes
// from its parent, fetched the same way down to the root (empty context), and that parent must
// still point to it at the step's index, otherwise the path is out of date and thrown as
// corruption.
Node& ClassicTag::pathNode(const Cursor& c, size_t depth) {
    const uint32_t off = c.path[depth].off;
    auto it = nodes_.find(off);
    if (it != nodes_.end()) return it->second;
    if (depth == 0) return load(off, "");
    const Node& parent = pathNode(c, depth - 1); // a seek may have passed it in its bytes
    const size_t j = static_cast<size_t>(c.path[depth - 1].idx);
    if (parent.leaf || j >= parent.child.size() || parent.child[j] != off)
        corrupt("page " + std::to_string(off) + " not loaded");
    return load(off, childCtx(parent, j));
}

// Returns the entries as one array of keyLen key bytes plus a 4-byte record number each, built
// once and kept while flatOk holds, or nullptr when any key has another length. A kept array whose
// size no longer matches e.size() * step also gives nullptr.
const char* ClassicTag::flatKeys(Node& n) {
    const size_t len = static_cast<size_t>(info_.keyLen);
    const size_t step = len + 4;
    if (n.flatOk) return n.flat.size() == n.e.size() * step ? n.flat.data() : nullptr;
    n.flatOk = true;
    n.flat.resize(n.e.size() * step);
    for (size_t i = 0; i < n.e.size(); ++i) {
        if (n.e[i].key.size() != len) {
            n.flat.clear(); // told apart from a page without keys by e.size()
            return nullptr;
        }
        std::memcpy(n.flat.data() + i * step, n.e[i].key.data(), len);
        std::memcpy(n.flat.data() + i * step + len, &n.e[i].rec, 4);
    }
    return n.flat.data();
}

// Lower bound of (key, rec): the first index whose entry is not before it, with equal set when
// that entry matches exactly. Branch pages searched with a full-length key use the flat array;
// leaves and other keys use cmpEntry on the entries.
size_t ClassicTag::entryBound(Node& n, std::string_view key, uint32_t rec, bool& equal) {
    const size_t len = static_cast<size_t>(info_.keyLen);
    const char* flat = nullptr;
    if (!n.leaf && !n.e.empty() && key.size() == len) flat = flatKeys(n);
    size_t lo = 0, hi = n.e.size();
    if (!flat) {
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (cmpEntry(n.e[mid].key, n.e[mid].rec, key, rec) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        // Index e.size() means every entry is before the target, and equal is then false.
        equal = lo < n.e.size() && cmpEntry(n.e[lo].key, n.e[lo].rec, key, rec) == 0;
        return lo;
    }
    // cmpEntry on the keys back to back (runs of one key: the record
    // numbers beside them decide).
    const auto* kb = reinterpret_cast<const unsigned char*>(key.data());
    auto cmp = [&](size_t i) {
        const auto* a = reinterpret_cast<const unsigned char*>(flat + i * (len + 4));
        // sharedPrefix gives the first byte where the two keys differ; the unsigned bytes there
        // decide, flipped when invert_ holds, and only identical keys go on to the record numbers.
        const size_t j = sharedPrefix(flat + i * (len + 4), key.data(), len);
        if (j < len) return (a[j] < kb[j]) != invert_ ? -1 : 1;
        uint32_t r;
        std::memcpy(&r, a + len, 4);
        return r < rec ? -1 : r > rec ? 1 : 0;
    };
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (cmp(mid) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    equal = lo < n.e.size() && cmp(lo) == 0;
    return lo;
}

// ---- navigation ----

void ClassicTag::nextFrom(Cursor& c) {
    // Makes c point at a real entry after an index moved past a page's end: steps whose index is
    // beyond their page's entries are dropped, so the cursor lands on the separator above the
    // finished subtree, or ends with an empty path after the last entry.
    while (!c.path.empty()) {
        auto s = c.path.back();
        if (static_cast<size_t>(s.idx) < pathNode(c, c.path.size() - 1).e.size()) return;
        c.path.pop_back();
    }
}

// Moves to the entry before index k on the top step. With k 0 the step is dropped and the parent's
// child index becomes k, so its separator k-1 comes next; e.g. leaving the first entry of child 2
// lands on separator 1. An empty path means before the first entry.
void ClassicTag::prevFrom(Cursor& c, int k) {
    while (!c.path.empty()) {
        if (k > 0) {
            c.path.back().idx = k - 1;
            return;
        }
        c.path.pop_back();
        if (c.path.empty()) return;
        k = c.path.back().idx;
    }
}

// Walks from off down first children, pushing index 0 at each page, until a leaf or an empty
// subtree (offset 0); each page is checked against the depth limit and against the pages already
// on the path.
void ClassicTag::descendLeft(Cursor& c, uint32_t off, std::string ctx) {
    while (off != 0) {
        if (c.path.size() >= kMaxDepth) corrupt("tree deeper than " + std::to_string(kMaxDepth) + " levels");
        for (auto& s : c.path)
            if (s.off == off) corrupt("page cycle at " + std::to_string(off));
        Node& n = load(off, ctx);
        c.path.push_back({off, 0});
        if (n.leaf) break;
        if (trackPrev()) ctx = n.prev; // only compressed leaves need the key before
        off = n.child[0];
    }
}

// Like descendLeft along last children: each step's index is e.size(), which as a child index
// names the last child; the final prevFrom turns the leaf's past-the-end index into its last
// entry, or climbs when the leaf is empty.
void ClassicTag::descendRight(Cursor& c, uint32_t off, std::string ctx) {
    while (off != 0) {
        if (c.path.size() >= kMaxDepth) corrupt("tree deeper than " + std::to_string(kMaxDepth) + " levels");
        for (auto& s : c.path)
            if (s.off == off) corrupt("page cycle at " + std::to_string(off));
        Node& n = load(off, ctx);
        int n_ = static_cast<int>(n.e.size());
        c.path.push_back({off, n_});
        if (n.leaf) break;
        // The last child follows the last separator, or shares the page's context when it has no
        // entries.
        if (trackPrev()) ctx = n.e.empty() ? n.prev : n.e.back().key;
        off = n.child[n_];
    }
    if (!c.path.empty()) prevFrom(c, c.path.back().idx);
}

// Leftmost leaf, then nextFrom, which moves up to a separator when that leaf is empty; with root_
// 0 the path stays empty.
Cursor ClassicTag::first() {
    Cursor c;
    descendLeft(c, root_, "");
    nextFrom(c);
    return c;
}

Cursor ClassicTag::last() {
    Cursor c;
    descendRight(c, root_, "");
    return c;
}

// In a leaf the index just moves on, and past the end nextFrom climbs. On branch separator s the
// next entry is the first of child s+1, so the step's index becomes s+1 first: once that subtree
// ends, nextFrom stops at separator s+1.
void ClassicTag::next(Cursor& c) {
    if (!c.valid()) return;
    auto s = c.path.back();
    Node& n = pathNode(c, c.path.size() - 1);
    if (n.leaf) {
        c.path.back().idx = s.idx + 1;
        if (static_cast<size_t>(s.idx) + 1 < n.e.size()) return; // the common step: within the leaf
        nextFrom(c);
        return;
    }
    c.path.back().idx = s.idx + 1;
    // Child s+1 follows separator s, which is its context.
    std::string ctx = trackPrev() ? n.e[s.idx].key : std::string();
    descendLeft(c, n.child[s.idx + 1], ctx);
    nextFrom(c);
}

// On branch separator s the entry before is the last of child s, reached by descendRight with that
// child's context; the step keeps index s, so climbing back out lands on separator s-1. An empty
// child (offset 0) goes straight to that separator.
void ClassicTag::prev(Cursor& c) {
    if (!c.valid()) return;
    auto s = c.path.back();
    Node& n = pathNode(c, c.path.size() - 1);
    if (n.leaf) {
        prevFrom(c, s.idx);
        return;
    }
    std::string ctx = trackPrev() ? childCtx(n, s.idx) : std::string();
    uint32_t child = n.child[s.idx];
    if (child == 0) {
        prevFrom(c, s.idx);
        return;
    }
    descendRight(c, child, ctx);
}

// Returns the entry the cursor points at. When its leaf is not decoded, the entry is read alone
// from the page bytes via searchLeaf and kept in peek_, tagged with page, index and changes_, so a
// repeat call on an unchanged tree returns it directly. If the bytes answer another index or the
// search fails, the whole leaf is decoded instead.
const Entry& ClassicTag::at(const Cursor& c) {
    auto s = c.path.back();
    auto it = nodes_.find(s.off);
    if (it != nodes_.end()) return it->second.e[static_cast<size_t>(s.idx)];
    if (peekOff_ == s.off && peekIdx_ == s.idx && peekChanges_ == changes_) return peek_;
    // A leaf a seek searched in its bytes: the entry alone is read again.
    const size_t want = static_cast<size_t>(s.idx);
    LeafQuery q;
    q.index = want;
    std::string ctx;
    // A leaf's context comes from its parent step; a root leaf has none.
    if (c.path.size() > 1) {
        const auto& up = c.path[c.path.size() - 2];
        ctx = childCtx(pathNode(c, c.path.size() - 2), static_cast<size_t>(up.idx));
    }
    LeafHit hit;
    if (!searchLeaf(s.off, ctx, q, hit, peek_) || hit.idx != want || want >= hit.count)
        return pathNode(c, c.path.size() - 1).e.at(want);
    peekOff_ = s.off;
    peekIdx_ = s.idx;
    peekChanges_ = changes_;
    return peek_;
}

// Walks from the root to the first entry for which goesBefore is false. With onBytes, undecoded
// pages are searched in their raw bytes: pages known as branches via branchBytes_, other pages
// first as a leaf with searchLeaf, then read and tried as a branch; a page neither search takes is
// decoded and searched with goesBefore. A hit inside a leaf returns at once with the entry kept in
// peek_; otherwise nextFrom moves a past-the-end position up to the next separator.
template <class Pred> Cursor ClassicTag::lower(Pred goesBefore, const LeafQuery* onBytes) {
    Cursor c;
    c.path.reserve(8); // deeper trees are rare: one allocation per search
    uint32_t off = root_;
    static const std::string none;
    const std::string* ctx = &none; // points into a parent, which stays cached meanwhile
    while (off != 0) {
        if (c.path.size() >= kMaxDepth) corrupt("tree deeper than " + std::to_string(kMaxDepth) + " levels");
        for (auto& s : c.path)
            if (s.off == off) corrupt("page cycle at " + std::to_string(off));
        if (onBytes && nodes_.find(off) == nodes_.end()) {
            // The byte cache is emptied whole once the tree changed since it was filled, or once
            // it holds kCachedInterior pages.
            if (branchChanges_ != changes_ || branchBytes_.size() >= kCachedInterior) {
                branchBytes_.clear();
                branchChanges_ = changes_;
            }
            auto known = branchBytes_.find(off);
            size_t idx;
            uint32_t child;
            std::string* ctxOut = trackPrev() ? &ctxBytes_ : nullptr;
            if (known != branchBytes_.end() &&
                searchBranch(known->second, off, *onBytes, idx, child, ctxOut)) {
                c.path.push_back({off, static_cast<int>(idx)});
                // Index 0 keeps the current context, as a first child shares its parent's; other
                // children take the separator searchBranch wrote to ctxBytes_.
                if (ctxOut && idx > 0) ctx = &ctxBytes_;
                off = child;
                continue;
            }
            LeafHit hit;
            // Only a page not already known as a branch is tried as a leaf.
            if (known == branchBytes_.end() && searchLeaf(off, *ctx, *onBytes, hit, peek_)) {
                if (hit.idx < hit.count) {
                    c.path.push_back({off, static_cast<int>(hit.idx)});
                    peekOff_ = off;
                    peekIdx_ = static_cast<int>(hit.idx);
                    peekChanges_ = changes_;
                    return c;
                }
                break; // past this leaf: the next entry is up the path
            }
            if (known == branchBytes_.end()) {
                std::string& page = branchBytes_[off];
                file_.readPageInto(off, kPageSize, page);
                if (searchBranch(page, off, *onBytes, idx, child, ctxOut)) {
                    c.path.push_back({off, static_cast<int>(idx)});
                    if (ctxOut && idx > 0) ctx = &ctxBytes_;
                    off = child;
                    continue;
                }
                // The bytes did not search as a branch either: they are dropped and the page is
                // decoded below.
                branchBytes_.erase(off);
            }
        }
        Node& n = load(off, *ctx);
        size_t lo = 0, hi = n.e.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (goesBefore(std::string_view(n.e[mid].key), n.e[mid].rec))
                lo = mid + 1;
            else
                hi = mid;
        }
        c.path.push_back({off, static_cast<int>(lo)});
        if (n.leaf) break;
        // Child lo follows separator lo-1, or shares the page's context when lo is 0.
        if (trackPrev()) ctx = lo == 0 ? &n.prev : &n.e[lo - 1].key;
        off = n.child[lo];
    }
    nextFrom(c);
    return c;
}

Cursor ClassicTag::seek(std::string_view target, bool strict) {
    // SeekBefore with target and strict serves as the predicate on decoded pages and, through
    // query, as the byte search on undecoded ones.
    const SeekBefore before{*this, target, strict};
    const LeafQuery q = before.query(invert_);
    return lower(before, &q);
}

// Checks that each page on the way down to key is in order and within the separators around it in
// its parent, returning false at the first page that is not. Pages that pass are marked in
// sortedPages_ and not checked again. With keepsWays() and a full-length key, the branch steps and
// the leaf reached are also recorded in the next slot of the ways_ ring, unless a separator equals
// the key.
bool ClassicTag::sortedAlong(std::string_view key) {
    // Each page of the way, and the bounds its parent sets for it.
    uint32_t off = root_;
    static const std::string none;
    const std::string* ctx = &none; // points into a parent, which stays cached meanwhile
    const std::string* low = nullptr;
    const std::string* high = nullptr;
    Way* way = nullptr;
    if (keepsWays() && key.size() == static_cast<size_t>(info_.keyLen)) {
        way = &ways_[nextWay_];
        nextWay_ = (nextWay_ + 1) % ways_.size();
        // Stays like this unless keepWay stamps the slot with the current shape_; a way abandoned
        // on the way down keeps it.
        way->shape = ~0ull;
        way->up.path.clear();
    }
    for (size_t depth = 0; off != 0 && depth < kMaxDepth; ++depth) {
        // A page checked once stays in order: our own writes keep it so.
        const unsigned seen = sortedPages_.at(off);
        const bool known = seen != PageMarks::Unknown;
        if (seen == PageMarks::Leaf) {
            if (way) keepWay(*way, key, *ctx, off);
            break; // not read again
        }
        if (!known && (!mayBeDecoded(off) || nodes_.find(off) == nodes_.end())) {
            // A leaf is checked in its bytes, not decoded.
            const int inOrder = leafInOrder(off, *ctx, low, high);
            if (inOrder == 0) return false;
            if (inOrder == 1) {
                sortedPages_.mark(off, true);
                if (way) keepWay(*way, key, *ctx, off);
                break;
            }
        }
        Node& n = load(off, *ctx);
        if (!known && !n.e.empty()) {
            for (size_t i = 1; i < n.e.size(); ++i) {
                int cmp = compareKey(n.e[i - 1].key, n.e[i].key);
                // Entries must rise strictly: equal keys pass only with rising record numbers when
                // recOrdered().
                if (cmp > 0 || (cmp == 0 && recOrdered() && n.e[i - 1].rec >= n.e[i].rec)) return false;
            }
            // In order within: its first and last keys are its bounds.
            if (low && compareKey(n.e.front().key, *low) < 0) return false;
            if (high && compareKey(n.e.back().key, *high) > 0) return false;
        }
        sortedPages_.mark(off, n.leaf);
        if (n.leaf) {
            if (way) keepWay(*way, key, *ctx, off);
            break;
        }
        size_t lo = 0, hi = n.e.size();
        const char* flat = n.e.empty() ? nullptr : flatKeys(n);
        const size_t len = static_cast<size_t>(info_.keyLen);
        // The key is compared on at most keyLen bytes; in the flat search, equal first cut bytes
        // with a key longer than keyLen put the entry below the key, except under invert_.
        const size_t cut = std::min(key.size(), len);
        if (flat) {
            // compareKey(first cut bytes, key) < 0, kept inline in the loop.
            const auto* kb = reinterpret_cast<const unsigned char*>(key.data());
            const bool shorter = cut < key.size();
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                const auto* a = reinterpret_cast<const unsigned char*>(flat + mid * (len + 4));
                const size_t j = sharedPrefix(flat + mid * (len + 4), key.data(), cut);
                const bool below = j < cut ? (a[j] < kb[j]) != invert_ : shorter && !invert_;
                if (below)
                    lo = mid + 1;
                else
                    hi = mid;
            }
        } else {
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                // Entries are cut to the key's length, so the search finds the first separator
                // whose prefix is not below key.
                if (compareKey(std::string_view(n.e[mid].key).substr(0, key.size()), key) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
        }
        // The separators at lo-1 and lo bound the child taken; where one is missing the bound from
        // higher up stays.
        low = lo > 0 ? &n.e[lo - 1].key : low;
        high = lo < n.e.size() ? &n.e[lo].key : high;
        if (way) {
            // A way needs a key of the key length, as flat keys are.
            const char* at = flat ? flat + lo * (len + 4) : nullptr;
            // A separator equal to the key means entries of that key may lie on both sides, so no
            // way is kept.
            const bool sep = lo < n.e.size() &&
                             (at ? std::memcmp(at, key.data(), len) == 0 : n.e[lo].key == key);
            if (sep)
                way = nullptr; // the record number decides the way
            else
                way->up.path.push_back({off, static_cast<int>(lo)});
        }
        if (trackPrev())
            ctx = lo == 0 ? &n.prev : &n.e[lo - 1].key; // only compressed leaves need it
        off = n.child[lo];
    }
    return true;
}

// Fills a way with the key, the leaf's context and offset, and stamps it with shape_, which moves
// when pages are added, released, given a new context or dropped from the cache.
void ClassicTag::keepWay(Way& way, std::string_view key, const std::string& ctx, uint32_t leaf) {
    way.key.assign(key);
    way.ctx = ctx;
    way.leaf = leaf;
    way.shape = shape_;
}

// Finds the exact entry (key, rec) through decoded pages, returning an empty cursor when it is
// absent.
Cursor ClassicTag::find(std::string_view key, uint32_t rec) {
    // Writes go on from here: the pages are decoded into the cache.
    if (recOrdered()) {
        Cursor c = lower(
            [&](std::string_view k, uint32_t r) { return cmpEntry(k, r, key, rec) < 0; }, nullptr);
        // lower stops at the first entry not before (key, rec); only an exact match counts.
        if (c.valid() && at(c).rec == rec && compareKey(at(c).key, key) == 0) return c;
        return {};
    }
    // Equal keys in insertion order: a run built in one go is in record
    // order, so the entry is looked for that way first, and only then by
    // walking the run (long runs span many pages).
    Cursor hit = lower(
        [&](std::string_view k, uint32_t r) {
            int c = compareKey(k, key);
            return c < 0 || (c == 0 && r < rec);
        },
        nullptr);
    if (hit.valid() && at(hit).rec == rec && compareKey(at(hit).key, key) == 0) return hit;
    // Start at the first entry whose key prefix is not below key and step through every entry
    // equal to key until the record matches.
    Cursor c = lower(
        [&](std::string_view k, uint32_t) { return compareKey(k.substr(0, key.size()), key) < 0; },
        nullptr);
    while (c.valid() && compareKey(at(c).key, key) == 0) {
        if (at(c).rec == rec) return c;
        next(c);
    }
    return {};
}

// ---- upkeep ----

void ClassicTag::setLeftContext(Cursor& path, uint32_t off, const std::string& was,
                                const std::string& ctx) {
    // Gives the subtree at off the new context ctx along its left edge. Every page on that edge
    // shares its parent's context, so each is read with the old context was and then gets ctx;
    // leaves become dirty because their first key is stored against it. path leads to the
    // subtree's parent and is extended here, so the leaf can be split if its first key no longer
    // fits.
    Cursor down = path;
    for (size_t guard = 0; off != 0 && guard < kMaxDepth; ++guard) {
        Node& n = load(off, was); // read as stored
        if (n.prev != ctx) {
            n.prev = ctx;
            if (n.leaf) markDirty(n); // only leaves store keys relative to it
        }
        down.path.push_back({off, 0});
        if (n.leaf) {
            // Its first key may take more bytes against an earlier key.
            if (!fits(n)) splitUp(down);
            break;
        }
        off = n.child[0];
    }
}

// Tries the edit on page off in its file bytes through editLeaf, and answers -1 when the page must
// be edited decoded instead: a decoded branch, or a decoded leaf with unwritten changes. Otherwise
// editLeaf's answer is passed on; on 1 the bytes changed, so a decoded copy would be stale and is
// dropped, its storage kept in spare_ up to half of kCachedLeaves.
int ClassicTag::editOnTheWay(uint32_t off, const std::string& ctx, const std::string& key,
                             uint32_t rec, bool insert, Cursor* up) {
    auto it = mayBeDecoded(off) ? nodes_.find(off) : nodes_.end();
    if (it != nodes_.end() && (!it->second.leaf || dirty_.count(off))) return -1;
    const int edit = editLeaf(off, ctx, key, rec, insert, up);
    if (edit == 1 && it != nodes_.end()) { // its bytes changed: the decoded copy goes
        if (spare_.size() < kCachedLeaves / 2) spare_.push_back(std::move(it->second));
        nodes_.erase(it);
    }
    return edit;
}

// Picks the separator index m for a split: entries before m form the left page against whole's
// context, entries after m the right page against e[m].key. From the middle (7 entries give m 3),
// m moves left while the left part does not fit and right while the right part does not, for at
// most 64 tries; the last m is returned even if a part still does not fit.
size_t ClassicTag::splitPoint(const Node& whole) {
    size_t n = whole.e.size();
    size_t m = n / 2;
    for (int tries = 0; tries < 64 && m > 0 && m + 1 < n; ++tries) {
        bool lf = partFits(whole, 0, m, whole.prev);
        bool rf = partFits(whole, m + 1, n, whole.e[m].key);
        if (lf && rf) break;
        if (!lf)
            --m;
        else
            ++m;
    }
    return m;
}

// Adds (key, rec) and answers whether the tree changed. A way kept by sortedAlong is tried first;
// then the walk from the root edits an undecoded leaf in its bytes where it can, or inserts into
// the decoded leaf and splits upwards when it overflows. With recOrdered() an existing equal entry
// gives false; otherwise the entry goes after every equal key, keeping insertion order.
bool ClassicTag::doInsert(const std::string& key, uint32_t rec) {
    if (const Way* w = wayTo(key)) {
        wayUp_.path.assign(w->up.path.begin(), w->up.path.end());
        const int edit = editOnTheWay(w->leaf, w->ctx, key, rec, true, &wayUp_);
        if (edit >= 0) return edit == 1;
    }
    Cursor& c = wayUp_; // its buffer serves every insert: no allocation per search
    c.path.clear();
    uint32_t off = root_;
    static const std::string none;
    const std::string* ctx = &none; // points into a parent, which stays cached meanwhile
    bool ntxOrder = !recOrdered();
    Room room = Room::Unknown;
    while (true) {
        if (c.path.size() >= kMaxDepth) corrupt("tree too deep");
        const int edit = editOnTheWay(off, *ctx, key, rec, true, &c);
        if (edit >= 0) return edit == 1;
        Node& n = load(off, *ctx);
        size_t lo = 0, hi = n.e.size();
        if (!ntxOrder) {
            bool equal;
            lo = entryBound(n, key, rec, equal);
            if (equal) return false; // already there
        }
        // Upper bound: cmpEntry <= 0 passes equal keys, whose records do not count here.
        while (lo < hi && ntxOrder) {
            size_t mid = (lo + hi) / 2;
            if (cmpEntry(n.e[mid].key, n.e[mid].rec, key, rec) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        c.path.push_back({off, static_cast<int>(lo)});
        if (n.leaf) {
            // leafTakes is asked only for a page without unwritten changes; otherwise the room is
            // Unknown and splitUp decides by fits().
            room = dirty_.count(off) == 0 ? leafTakes(n, lo, key, rec) : Room::Unknown;
            n.e.insert(n.e.begin() + lo, Entry{key, rec});
            markDirty(n);
            if (room == Room::Yes) return true; // no split
            break;
        }
        if (n.child[lo] == 0) { // empty subtree left by another writer
            std::string leafCtx = childCtx(n, lo);
            Node& leaf = newNode(true, &c);
            leaf.e.push_back(Entry{key, rec});
            leaf.prev = std::move(leafCtx);
            // The parent is looked up again after newNode added a page to the cache.
            Node& again = cached(off);
            again.child[lo] = leaf.off;
            markDirty(again);
            return true;
        }
        ctx = lo == 0 ? &n.prev : &n.e[lo - 1].key;
        off = n.child[lo];
    }
    // A split needs three entries: a separator and a non-empty page each side.
    splitUp(c, room == Room::Split && cached(c.path.back().off).e.size() >= 3);
    return true;
}

// A split sends up the key that already was the context of the upper half,
// so no page's context changes.
void ClassicTag::splitUp(Cursor& c, bool split) {
    // Splits pages bottom-up along c while they do not fit, or the bottom page at once when split
    // is set, stopping at the first page that fits. Each split moves separator e[m] into the
    // parent at the step's index, with the left page at child[ci] and the right at child[ci+1]; a
    // split root gets a new root of one entry and two children, and the header is marked to record
    // it.
    for (int d = static_cast<int>(c.path.size()) - 1; d >= 0; --d) {
        Node& n = cached(c.path[d].off);
        if (!(split && d + 1 == static_cast<int>(c.path.size())) && fits(n)) break;
        size_t m = splitPoint(n);
        // Copied before the entries are moved out.
        Entry mid = n.e[m];
        uint32_t leftOff, rightOff;
        Node& nn = newNode(n.leaf, &c);
        // Looked up again after newNode added a page to the cache.
        Node& orig = cached(c.path[d].off);
        auto from = [&](size_t i) {
            return std::make_move_iterator(orig.e.begin() + static_cast<long>(i));
        };
        // Either the new page takes the lower half and the original keeps the upper half with
        // mid's key as context, or the new page takes the upper half with that context.
        if (newPageLeftOnSplit()) {
            nn.e.assign(from(0), from(m));
            // E.g. 7 entries and m 3: the left page gets entries 0-2 and children 0-3, the right
            // page entries 4-6 and children 4-7, and entry 3 goes up.
            if (!orig.leaf) nn.child.assign(orig.child.begin(), orig.child.begin() + m + 1);
            nn.prev = orig.prev;
            orig.e.erase(orig.e.begin(), orig.e.begin() + m + 1);
            if (!orig.leaf) orig.child.erase(orig.child.begin(), orig.child.begin() + m + 1);
            orig.prev = mid.key;
            leftOff = nn.off;
            rightOff = orig.off;
        } else {
            nn.e.assign(from(m + 1), from(orig.e.size()));
            if (!orig.leaf) nn.child.assign(orig.child.begin() + m + 1, orig.child.end());
            nn.prev = mid.key;
            orig.e.resize(m);
            if (!orig.leaf) orig.child.resize(m + 1);
            leftOff = orig.off;
            rightOff = nn.off;
        }
        markDirty(orig);
        if (d == 0) {
            Node& r = newNode(false);
            r.e.push_back(mid);
            r.child = {leftOff, rightOff};
            root_ = r.off;
            headerDirty_ = true;
            break;
        }
        Node& p = cached(c.path[d - 1].off);
        size_t ci = static_cast<size_t>(c.path[d - 1].idx);
        p.e.insert(p.e.begin() + ci, mid);
        p.child[ci] = leftOff;
        p.child.insert(p.child.begin() + ci + 1, rightOff);
        markDirty(p);
    }
}

// Removes (key, rec) and answers whether it was there. Byte edits are tried first, via a kept way
// and, with recOrdered(), along the insert path; then find locates the entry in decoded pages. A
// branch entry goes with an empty neighbour subtree or is replaced by its predecessor or successor
// from a leaf; then underflowing pages are merged with or balanced against a sibling upwards, and
// a root left without entries gives way to its one child.
bool ClassicTag::doRemove(const std::string& key, uint32_t rec) {
    if (const Way* w = wayTo(key)) {
        const int edit = editOnTheWay(w->leaf, w->ctx, key, rec, false);
        if (edit >= 0) return edit == 1;
    }
    if (recOrdered()) {
        // The way down as an insert of the entry takes it: the leaf that
        // holds it, when present, is changed in its bytes.
        static const std::string none;
        const std::string* ctx = &none; // points into a parent, which stays cached meanwhile
        uint32_t off = root_;
        for (size_t depth = 0; off != 0 && depth < kMaxDepth; ++depth) {
            const int edit = editOnTheWay(off, *ctx, key, rec, false);
            if (edit >= 0) return edit == 1;
            Node& n = load(off, *ctx);
            if (n.leaf) break;
            bool equal;
            const size_t lo = entryBound(n, key, rec, equal);
            if (equal) break; // a separator: page-wise
            ctx = lo == 0 ? &n.prev : &n.e[lo - 1].key;
            off = n.child[lo];
        }
    }
    Cursor c = find(key, rec);
    if (!c.valid()) return false;
    auto s = c.path.back();
    Node& n = cached(s.off);
    size_t i = static_cast<size_t>(s.idx);
    if (!n.leaf) {
        // With one empty neighbour subtree the separator goes with that child pointer; e.g. child
        // i empty: separator i and child i go, and child i+1 moves to index i.
        if (n.child[i] == 0 || n.child[i + 1] == 0) {
            size_t drop = n.child[i] == 0 ? i : i + 1;
            const std::string was = n.e[i].key; // the context of the subtree after it
            n.e.erase(n.e.begin() + i);
            n.child.erase(n.child.begin() + drop);
            markDirty(n);
            // That subtree now follows the key before: an earlier one.
            if (trackPrev() && drop == i && n.child[i] != 0)
                setLeftContext(c, n.child[i], was, childCtx(n, i));
        } else if (!deleteWithSuccessor()) {
            // Predecessor: the last entry of the rightmost leaf under child i takes the
            // separator's place; the cursor is extended to that leaf for the merge pass.
            c.path.back().idx = static_cast<int>(i);
            uint32_t off = n.child[i];
            std::string ctx = childCtx(n, i);
            while (true) {
                if (c.path.size() >= kMaxDepth) corrupt("tree too deep");
                Node& x = load(off, ctx);
                if (x.leaf) {
                    if (x.e.empty()) corrupt("empty leaf page " + std::to_string(off));
                    c.path.push_back({off, static_cast<int>(x.e.size()) - 1});
                    Node& top = cached(s.off);
                    top.e[i] = x.e.back();
                    x.e.pop_back();
                    markDirty(top);
                    markDirty(x);
                    break;
                }
                c.path.push_back({off, static_cast<int>(x.e.size())});
                ctx = x.e.empty() ? x.prev : x.e.back().key;
                off = x.child.back();
                if (off == 0) corrupt("missing child in page " + std::to_string(x.off));
            }
        } else {
            const size_t topAt = c.path.size() - 1; // the page the successor goes to
            c.path.back().idx = static_cast<int>(i + 1);
            // Successor: the first entry of the leftmost leaf under child i+1, reached with the
            // separator as context.
            uint32_t off = n.child[i + 1];
            std::string ctx = n.e[i].key;
            while (true) {
                if (c.path.size() >= kMaxDepth) corrupt("tree too deep");
                Node& x = load(off, ctx);
                c.path.push_back({off, 0});
                if (x.leaf) {
                    if (x.e.empty()) corrupt("empty leaf page " + std::to_string(off));
                    Node& top = cached(s.off);
                    top.e[i] = x.e.front();
                    x.e.erase(x.e.begin());
                    markDirty(top);
                    markDirty(x);
                    break;
                }
                ctx = x.prev;
                off = x.child[0];
                if (off == 0) corrupt("missing child in page " + std::to_string(x.off));
            }
            // The successor now separates: it is the context of the subtree after it.
            if (trackPrev()) {
                Node& top = cached(s.off);
                Cursor up;
                // The path up to and including the page holding the new separator, whose step
                // points at child i+1.
                up.path.assign(c.path.begin(), c.path.begin() + static_cast<long>(topAt) + 1);
                setLeftContext(up, top.child[i + 1], key, top.e[i].key);
            }
        }
    } else {
        n.e.erase(n.e.begin() + i);
        markDirty(n);
        // The key after the one that went is stored against the key before
        // it now, which can take more bytes than it did.
        if (trackPrev() && !n.e.empty() && !fits(n)) {
            splitUp(c);
            return true;
        }
    }
    // merge or balance upwards
    for (int d = static_cast<int>(c.path.size()) - 1; d >= 1; --d) {
        Node& x = cached(c.path[d].off);
        if (!underflow(x)) break;
        Node& p = cached(c.path[d - 1].off);
        size_t ci = static_cast<size_t>(c.path[d - 1].idx);
        size_t li;
        if (ci + 1 < p.child.size() && p.child[ci + 1] != 0)
            li = ci;
        else if (ci > 0 && p.child[ci - 1] != 0)
            li = ci - 1;
        else
            break;
        Node& L = load(p.child[li], childCtx(p, li));
        Node& R = load(p.child[li + 1], childCtx(p, li + 1));
        if (L.leaf != R.leaf) break;
        Node whole;
        whole.leaf = L.leaf;
        whole.prev = L.prev;
        whole.e = L.e;
        // The separator sits between the two pages' entries, and their children follow in the same
        // order.
        whole.e.push_back(p.e[li]);
        whole.e.insert(whole.e.end(), R.e.begin(), R.e.end());
        if (!L.leaf) {
            whole.child = L.child;
            whole.child.insert(whole.child.end(), R.child.begin(), R.child.end());
        }
        // Merged: R is released and the parent loses one entry and one child, which can make it
        // underflow in turn.
        if (fits(whole)) {
            L.e = std::move(whole.e);
            L.child = std::move(whole.child);
            markDirty(L);
            uint32_t rOff = R.off;
            p.e.erase(p.e.begin() + li);
            p.child.erase(p.child.begin() + li + 1);
            markDirty(p);
            release(rOff);
        } else {
            // Too big for one page: splitPoint shares the entries anew, the middle one becomes the
            // separator, and the pass ends.
            size_t m = splitPoint(whole);
            L.e.assign(whole.e.begin(), whole.e.begin() + m);
            p.e[li] = whole.e[m];
            R.e.assign(whole.e.begin() + m + 1, whole.e.end());
            if (!L.leaf) {
                L.child.assign(whole.child.begin(), whole.child.begin() + m + 1);
                R.child.assign(whole.child.begin() + m + 1, whole.child.end());
            }
            markDirty(L);
            markDirty(R);
            markDirty(p);
            // The new separator is the context of the right page (its
            // entries were laid out against it; a subtree's left edge had it).
            if (trackPrev()) {
                Cursor up;
                up.path.assign(c.path.begin(), c.path.begin() + d);
                up.path.back().idx = static_cast<int>(li + 1);
                setLeftContext(up, p.child[li + 1], p.e[li].key, p.e[li].key);
            }
            break;
        }
    }
    Node& r = cached(root_);
    // A root branch without entries has one child: an empty one turns the root into an empty leaf,
    // any other becomes the root, read with the empty context a root has.
    if (!r.leaf && r.e.empty()) {
        uint32_t child = r.child[0];
        uint32_t old = root_;
        if (child == 0) {
            r.leaf = true;
            r.child.clear();
            sortedPages_.erase(old);
            markDirty(r);
        } else {
            release(old);
            root_ = child;
            headerDirty_ = true;
            markDirty(load(root_, ""));
        }
    }
    return true;
}

// Returns every page reachable from the root to the file's free pages, empties all caches and
// leaves root_ 0. Undecoded leaves are not decoded, since isLeafPage recognizes them; a page that
// fails to load ends that branch of the walk.
void ClassicTag::releaseAll() {
    // Compressed leaves decode only with the key before them, so every page
    // is read with its context as in a walk.
    std::vector<std::pair<uint32_t, std::string>> stack;
    std::unordered_set<uint32_t> seen;
    if (root_) stack.emplace_back(root_, std::string());
    while (!stack.empty()) {
        auto [off, ctx] = std::move(stack.back());
        stack.pop_back();
        // Each page is visited once even if two parents point to it.
        if (!seen.insert(off).second) continue;
        try {
            if (!nodes_.count(off) && isLeafPage(off)) continue;
            Node& n = load(off, ctx);
            if (!n.leaf)
                for (size_t j = 0; j < n.child.size(); ++j)
                    if (n.child[j]) stack.emplace_back(n.child[j], childCtx(n, j));
        } catch (const EngineError&) {
            continue; // a damaged page is not reused
        }
    }
    nodes_.clear();
    decoded_.clear();
    dirty_.clear();
    sortedPages_.clear();
    ++shape_;
    for (uint32_t off : seen) file_.freePage(off);
    root_ = 0;
}

// Replaces the tree with one built from entries in ascending order. Leaves are filled as far as
// leafAccepts allows and written once the next leaf begins, with the entry between two leaves kept
// as separator; branch levels are then built from the separators, at most cap keys and cap+1
// children a page, up to one root. Pages still decoded get their contexts and flush writes them.
void ClassicTag::build(EntrySource& sorted, const std::function<void(int)>& progress) {
    file_.requireWritable();
    releaseAll();
    size_t total = sorted.size(), done = 0;
    int lastPct = -1;
    auto report = [&] {
        if (!progress) return;
        // Percent of entries consumed, reported only when it changes; a source with no entries
        // reports 100.
        int pct = total ? static_cast<int>(std::min(done, total) * 100 / total) : 100;
        if (pct != lastPct) progress(lastPct = pct);
    };
    report();
    PageWriter out(file_);
    // Leaves: as many keys as fit, the next key goes up as separator. A leaf
    // is written once the one after it has started; only the separators stay
    // in memory for the branch levels.
    std::vector<uint32_t> level;
    std::vector<Entry> seps;
    std::string ctx;
    std::vector<Entry> spare; // entries of written leaves: their key buffers take the next keys
    Entry e;
    bool have = sorted.next(e);
    do {
        Node& n = newNode(true);
        n.prev = ctx;
        n.e.reserve(static_cast<size_t>(std::max(2, branchBuildCap())) + 1);
        while (have && leafAccepts(n, e)) {
            n.e.push_back(std::move(e));
            // The next entry is read into a spare entry, reusing a key buffer of a leaf already
            // written.
            if (!spare.empty()) {
                e = std::move(spare.back());
                spare.pop_back();
            }
            have = sorted.next(e);
            ++done;
        }
        // A leaf that takes no entry means the next one fits no page. With no entries at all the
        // loop runs once and the tree is a single empty leaf.
        if (n.e.empty() && have) corrupt("key too long for a page");
        level.push_back(n.off);
        if (have) {
            // The separator is the key before the next leaf, so it is that leaf's context.
            ctx = e.key;
            seps.push_back(std::move(e));
            ++done;
            have = sorted.next(e);
            if (!have) {
                // No key left for a last leaf: the separator goes down, the
                // previous leaf gives up its last key instead.
                Node& last = newNode(true);
                last.e.push_back(std::move(seps.back()));
                seps.back() = std::move(n.e.back());
                n.e.pop_back();
                last.prev = seps.back().key;
                level.push_back(last.off);
            } else {
                const uint32_t off = n.off; // n dies with its map entry
                encoded_.assign(kPageSize, '\0');
                encode(n, encoded_.data());
                out.put(off, encoded_);
                for (auto& x : n.e)
                    spare.push_back(std::move(x));
                nodes_.erase(off);
                dirty_.erase(off);
            }
        }
        report();
    } while (have);
    out.finish();
    // Branch levels.
    size_t cap = static_cast<size_t>(std::max(2, branchBuildCap()));
    while (level.size() > 1) {
        std::vector<uint32_t> up;
        std::vector<Entry> upSeps;
        size_t i = 0;
        while (i < level.size()) {
            // E.g. cap 3 and 9 pages below: pages of 4, 4 and 1 children, and the separator
            // between two groups goes up.
            size_t kids = std::min(cap + 1, level.size() - i);
            Node& n = newNode(false);
            n.child.assign(level.begin() + static_cast<long>(i), level.begin() + static_cast<long>(i + kids));
            for (size_t k = 0; k + 1 < kids; ++k) n.e.push_back(std::move(seps[i + k]));
            up.push_back(n.off);
            i += kids;
            if (i < level.size()) upSeps.push_back(std::move(seps[i - 1]));
        }
        // A last page with one child and no key borrows from its neighbour.
        Node& last = cached(up.back());
        // Continuing the example: the last page takes the separator before it and the previous
        // page's last child, that page's last key goes up instead, and the children come out 4, 3
        // and 2.
        if (up.size() > 1 && last.e.empty()) {
            Node& before = cached(up[up.size() - 2]);
            last.e.insert(last.e.begin(), std::move(upSeps.back()));
            last.child.insert(last.child.begin(), before.child.back());
            before.child.pop_back();
            upSeps.back() = std::move(before.e.back());
            before.e.pop_back();
        }
        level = std::move(up);
        seps = std::move(upSeps);
    }
    root_ = level.front();
    // Contexts for the first-key rule of compressed leaves (the leaves
    // written already got theirs when they were filled).
    std::function<void(uint32_t, const std::string&)> setCtx = [&](uint32_t off,
                                                                   const std::string& c) {
        // Only decoded pages get a context here; written leaves got theirs when encoded.
        auto it = nodes_.find(off);
        if (it == nodes_.end()) return;
        Node& n = it->second;
        n.prev = c;
        if (n.leaf) return;
        std::vector<std::pair<uint32_t, std::string>> kids;
        for (size_t j = 0; j < n.child.size(); ++j)
            kids.emplace_back(n.child[j], j == 0 ? c : n.e[j - 1].key);
        for (auto& k : kids)
            setCtx(k.first, k.second);
    };
    if (trackPrev()) setCtx(root_, "");
    headerDirty_ = true;
    ++changes_;
    file_.markChanged();
    done = total;
    report();
    flush();
}

// Collects entries in key order, child before separator, and records faults: depth beyond
// kMaxDepth, a page reached twice, a load error, or leaves at different depths. The first three
// stop the whole walk with false; a depth mismatch is only recorded. leafDepth holds the depth of
// the first leaf met, -1 until then.
bool ClassicTag::walkPage(uint32_t off, const std::string& ctx, int depth, int& leafDepth,
                          std::unordered_set<uint32_t>& seen, std::vector<Entry>& out,
                          std::vector<std::string>& faults) {
    if (depth > static_cast<int>(kMaxDepth)) {
        faults.push_back("tree deeper than " + std::to_string(kMaxDepth) + " levels");
        return false;
    }
    if (!seen.insert(off).second) {
        faults.push_back("page " + std::to_string(off) + " reached twice (cycle or shared page)");
        return false;
    }
    Node* n;
    try {
        n = &load(off, ctx);
    } catch (const EngineError& e) {
        faults.push_back(e.what());
        return false;
    }
    if (n->leaf) {
        if (leafDepth < 0) leafDepth = depth;
        else if (leafDepth != depth) faults.push_back("leaf page " + std::to_string(off) + " at another depth");
        out.insert(out.end(), n->e.begin(), n->e.end());
        return true;
    }
    // The loop reads child offsets and separators from a copy, not from the cache entry, while
    // deeper pages load.
    Node copy = *n;
    for (size_t j = 0; j < copy.child.size(); ++j) {
        if (copy.child[j] != 0 &&
            !walkPage(copy.child[j], childCtx(copy, j), depth + 1, leafDepth, seen, out, faults))
            return false;
        if (j < copy.e.size()) out.push_back(copy.e[j]);
    }
    return true;
}

void ClassicTag::walk(std::vector<Entry>& out, std::vector<std::string>& faults) {
    std::unordered_set<uint32_t> seen;
    int leafDepth = -1;
    // A fault ends the walk, but the entries gathered so far stay in out.
    walkPage(root_, "", 0, leafDepth, seen, out, faults);
}

// Writes every dirty page in offset order, then the tag header if it changed, then trims the
// cache.
void ClassicTag::flush() {
    for (uint32_t off : dirty_)
        recent_.forget(off); // decoded pages going out over the bytes last seen
    if (dirty_.empty() && !headerDirty_) return;
    std::vector<uint32_t> offs(dirty_.begin(), dirty_.end());
    std::sort(offs.begin(), offs.end());
    // Neighbouring pages go out in one write.
    std::string& run = run_;
    run.clear();
    uint32_t runStart = 0;
    for (uint32_t off : offs) {
        // Offsets are in bytes, so a page continues the run when it starts where the run ends;
        // e.g. pages at P and P + kPageSize go in one write, and a gap starts a new one.
        if (!run.empty() && runStart + run.size() != off) {
            file_.writePage(runStart, run);
            run.clear();
        }
        if (run.empty()) runStart = off;
        const size_t at = run.size();
        run.append(kPageSize, '\0');
        encode(cached(off), run.data() + at);
        // A run is written once it reaches 1 MiB, so the buffer stays bounded.
        if (run.size() >= (1u << 20)) {
            file_.writePage(runStart, run);
            run.clear();
        }
    }
    if (!run.empty()) file_.writePage(runStart, run);
    dirty_.clear();
    // The header goes out after the pages.
    if (headerDirty_) writeTagHeader();
    headerDirty_ = false;
    // Keep memory bounded on big trees: decoded pages are read again on
    // demand; cursors holding dropped pages find their place again.
    if (trimPages(nodes_, spare_, trimAt_)) {
        ++changes_;
        ++shape_;
    }
}

// Drops decoded pages as trimNodes chooses, with dirty_ and keep's path handed to it, and moves
// shape_.
void ClassicTag::trimCache(const Cursor& keep) {
    trimNodes(nodes_, dirty_, keep, spare_);
    ++shape_;
}

// Forgets every decoded page, order mark and recent byte record; unwritten changes in dirty_ are
// discarded, not written.
void ClassicTag::dropCache() {
    ++shape_;
    recent_.clear();
    nodes_.clear();
    decoded_.clear();
    dirty_.clear();
    sortedPages_.clear();
}

} // namespace tabulon::engine::idx
