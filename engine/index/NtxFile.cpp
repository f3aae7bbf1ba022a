// Single-order index files: 1024-byte header, classic B-tree pages with an
// item offset table, keys in every page.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "engine/Error.h"
#include "engine/index/ClassicTree.h"

namespace tabulon::engine::idx {

namespace {

constexpr uint32_t kPage = 1024;

std::string cString(const unsigned char* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

int maxItemsFor(int keyLen) {
    int m = 1022 / (keyLen + 10) - 1;
    if (m % 2 == 1 && m > 2) --m;
    return m;
}

std::string baseUpper(const std::string& path) {
    auto slash = path.find_last_of('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = b.find_last_of('.');
    if (dot != std::string::npos) b.resize(dot);
    for (auto& c : b)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return b;
}

// Stored bytes of branch pages, found by page offset without a hash map's
// calls: the way down to a key reads and decodes no page. When every slot is
// taken, the page kept longest goes.
class BranchPages {
public:
    const unsigned char* find(uint32_t off) const {
        if (used_ == 0) return nullptr;
        for (size_t h = home(off);; h = (h + 1) & kMask) {
            const Cell& c = table_[h];
            if (c.off == off) return slots_[c.slot]->data();
            if (c.off == 0) return nullptr;
        }
    }
    // A slot for the bytes of a page not held yet (0 is no page: the header).
    unsigned char* add(uint32_t off) {
        if (table_.empty()) table_.assign(kMask + 1, Cell{});
        uint32_t slot;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else if (slots_.size() < kSlots) {
            slot = static_cast<uint32_t>(slots_.size());
            slots_.push_back(std::make_unique<std::array<unsigned char, kPage>>());
            owner_.push_back(0);
        } else {
            slot = next_;
            next_ = (next_ + 1) % kSlots;
            erase(owner_[slot]);
        }
        size_t h = home(off);
        while (table_[h].off != 0)
            h = (h + 1) & kMask;
        table_[h] = Cell{off, slot};
        owner_[slot] = off;
        ++used_;
        return slots_[slot]->data();
    }
    void forget(uint32_t off) {
        const uint32_t slot = erase(off);
        if (slot != kNone) free_.push_back(slot);
    }
    void clear() {
        if (used_ == 0) return;
        std::fill(table_.begin(), table_.end(), Cell{});
        free_.clear();
        for (uint32_t i = 0; i < slots_.size(); ++i) {
            owner_[i] = 0;
            free_.push_back(i);
        }
        used_ = 0;
    }

private:
    static constexpr size_t kSlots = kCachedInterior;
    static constexpr size_t kMask = 2 * kSlots - 1; // a table at most half full
    static constexpr uint32_t kNone = ~0u;
    struct Cell {
        uint32_t off = 0, slot = 0;
    };
    static size_t home(uint32_t off) { return ((off >> 10) * 2654435761u >> 16) & kMask; }
    // Takes the page out of the table (later cells move up into the gap);
    // returns its slot or kNone.
    uint32_t erase(uint32_t off) {
        if (used_ == 0 || off == 0) return kNone;
        size_t i = home(off);
        while (table_[i].off != off) {
            if (table_[i].off == 0) return kNone;
            i = (i + 1) & kMask;
        }
        const uint32_t slot = table_[i].slot;
        owner_[slot] = 0;
        for (size_t j = (i + 1) & kMask; table_[j].off != 0; j = (j + 1) & kMask) {
            const size_t k = home(table_[j].off);
            // Cell j may fill the gap at i unless its home lies in (i, j].
            const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (!stays) {
                table_[i] = table_[j];
                i = j;
            }
        }
        table_[i] = Cell{};
        --used_;
        return slot;
    }
    std::vector<Cell> table_;
    std::vector<std::unique_ptr<std::array<unsigned char, kPage>>> slots_;
    std::vector<uint32_t> owner_; // page of each slot, 0 when free
    std::vector<uint32_t> free_;
    uint32_t next_ = 0;
    size_t used_ = 0;
};

class NtxFile;

class NtxTag final : public ClassicTag {
public:
    NtxTag(IndexFile& f, TagInfo info, int maxItem, uint32_t root)
        : ClassicTag(f, std::move(info)) {
        maxItem_ = maxItem;
        half_ = std::max(1, maxItem / 2);
        root_ = root;
        invert_ = info_.descending;
    }
    bool recOrdered() const override { return false; }
    int maxItem() const { return maxItem_; }

protected:
    Node decode(uint32_t off, const std::string&) override {
        // Its own buffer: a leaf edit in page_ may decode the parent.
        file_.readPageInto(off, kPage, decoded_);
        const auto* p = reinterpret_cast<const unsigned char*>(decoded_.data());
        int n = rd16(p);
        if (n > maxItem_)
            corrupt("page " + std::to_string(off) + " holds " + std::to_string(n) +
                    " keys, more than " + std::to_string(maxItem_));
        const size_t item = static_cast<size_t>(info_.keyLen) + 8;
        Node node = spareNode(spare_);
        node.off = off;
        sizeEntries(node.e, static_cast<size_t>(n));
        node.child.resize(static_cast<size_t>(n) + 1);
        bool anyChild = false;
        for (int i = 0; i <= n; ++i) {
            size_t o = rd16(p + 2 + 2 * i);
            if (o < 2 || o + item > kPage)
                corrupt("item offset " + std::to_string(o) + " out of page " + std::to_string(off));
            uint32_t child = rd32(p + o);
            node.child[static_cast<size_t>(i)] = child;
            if (child) anyChild = true;
            if (i < n) {
                Entry& e = node.e[static_cast<size_t>(i)];
                e.rec = rd32(p + o + 4);
                setKey(e.key, reinterpret_cast<const char*>(p + o + 8),
                       static_cast<size_t>(info_.keyLen));
            }
        }
        node.leaf = !anyChild;
        if (node.leaf) node.child.clear();
        return node;
    }

    bool searchLeaf(uint32_t off, const std::string&, const LeafQuery& query, LeafHit& hit,
                    Entry& out) override {
        file_.readPageInto(off, kPage, page_);
        const auto* p = reinterpret_cast<const unsigned char*>(page_.data());
        const int n = rd16(p);
        if (n > maxItem_)
            corrupt("page " + std::to_string(off) + " holds " + std::to_string(n) +
                    " keys, more than " + std::to_string(maxItem_));
        const size_t item = static_cast<size_t>(info_.keyLen) + 8;
        const size_t kl = static_cast<size_t>(info_.keyLen);
        for (int i = 0; i <= n; ++i) {
            size_t o = rd16(p + 2 + 2 * i);
            if (o < 2 || o + item > kPage)
                corrupt("item offset " + std::to_string(o) + " out of page " + std::to_string(off));
            if (rd32(p + o)) return false; // a child: no leaf
        }
        // Keys stand uncompressed: a binary search over the item table.
        auto item_at = [&](size_t i) { return p + rd16(p + 2 + 2 * i); };
        size_t lo = 0, hi = static_cast<size_t>(n);
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            const unsigned char* q = item_at(mid);
            size_t same = 0;
            if (query.before(mid, reinterpret_cast<const char*>(q + 8), kl, same))
                lo = mid + 1;
            else
                hi = mid;
        }
        hit.count = static_cast<size_t>(n);
        hit.idx = lo;
        if (lo < hit.count) {
            const unsigned char* q = item_at(lo);
            out.key.assign(reinterpret_cast<const char*>(q + 8), kl);
            out.rec = rd32(q + 4);
        }
        return true;
    }

    bool searchBranch(const std::string& page, uint32_t off, const LeafQuery& query, size_t& idx,
                      uint32_t& child, std::string*) override {
        const auto* p = reinterpret_cast<const unsigned char*>(page.data());
        const int n = rd16(p);
        if (n > maxItem_)
            corrupt("page " + std::to_string(off) + " holds " + std::to_string(n) +
                    " keys, more than " + std::to_string(maxItem_));
        const size_t kl = static_cast<size_t>(info_.keyLen);
        auto itemAt = [&](size_t i) {
            size_t o = rd16(p + 2 + 2 * i);
            if (o < 2 || o + kl + 8 > kPage)
                corrupt("item offset " + std::to_string(o) + " out of page " + std::to_string(off));
            return p + o;
        };
        size_t lo = 0, hi = static_cast<size_t>(n);
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            size_t same = 0;
            if (query.before(mid, reinterpret_cast<const char*>(itemAt(mid) + 8), kl, same))
                lo = mid + 1;
            else
                hi = mid;
        }
        idx = lo;
        child = rd32(itemAt(lo));
        return true; // only pages that are no leaf come here
    }

    bool isLeafPage(uint32_t off) override {
        std::string page = file_.readPage(off, kPage);
        const auto* p = reinterpret_cast<const unsigned char*>(page.data());
        const int n = std::min<int>(rd16(p), maxItem_);
        const size_t item = static_cast<size_t>(info_.keyLen) + 8;
        for (int i = 0; i <= n; ++i) {
            size_t o = rd16(p + 2 + 2 * i);
            if (o < 2 || o + item > kPage) return false; // decode names the fault
            if (rd32(p + o)) return false;
        }
        return true;
    }

    void encode(const Node& n, char* page) override {
        auto* p = reinterpret_cast<unsigned char*>(page);
        const size_t item = static_cast<size_t>(info_.keyLen) + 8;
        wr16(p, static_cast<uint32_t>(n.e.size()));
        size_t base = 2 + 2 * static_cast<size_t>(maxItem_ + 1);
        for (int i = 0; i <= maxItem_; ++i)
            wr16(p + 2 + 2 * i, static_cast<uint32_t>(base + i * item));
        for (size_t i = 0; i <= n.e.size(); ++i) {
            unsigned char* it = p + base + i * item;
            wr32(it, n.leaf ? 0 : n.child[i]);
            if (i < n.e.size()) {
                wr32(it + 4, n.e[i].rec);
                std::memcpy(it + 8, n.e[i].key.data(),
                            std::min<size_t>(n.e[i].key.size(), info_.keyLen));
            }
        }
    }

    // ---- changes in a leaf's bytes ----
    // An insert writes the entry into the leaf's first free item and turns
    // the item offset table by one place; a full leaf splits into two pages
    // laid out from its bytes. A removal turns the table back; a leaf left
    // below half full merges with or takes from a sibling. Pages decoded with
    // changes, separators, the root leaf and changes that reach further up
    // than the parent take the page-wise way.
    bool doInsert(const std::string& key, uint32_t rec) override {
        if (key.size() != static_cast<size_t>(info_.keyLen)) return ClassicTag::doInsert(key, rec);
        if (const Way* w = wayTo(key)) {
            // Straight to the leaf the order check of the key found.
            wayUp_.path.assign(w->up.path.begin(), w->up.path.end());
            if (insertInLeaf(wayUp_, w->leaf, key, rec) == 1) return true;
        }
        Cursor c;
        c.path.reserve(8);
        uint32_t off = root_;
        for (size_t depth = 0; off != 0 && depth < kMaxPath; ++depth) {
            Node* n;
            const unsigned char* p;
            if (!pageOnTheWay(off, n, p)) {
                if (insertInLeaf(c, off, key, rec) == 1) return true;
                break;
            }
            // Equal keys stay in the order they came: past all of them.
            size_t lo = 0, hi = n ? n->e.size() : rd16(p);
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if ((n ? cmpDecoded(n->e[mid].key, key)
                       : cmpStored(p + itemOff(p, mid) + 8, key.data())) <= 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            c.path.push_back({off, static_cast<int>(lo)});
            off = n ? n->child[lo] : rd32(p + itemOff(p, lo));
        }
        return ClassicTag::doInsert(key, rec);
    }

    bool doRemove(const std::string& key, uint32_t rec) override {
        if (key.size() != static_cast<size_t>(info_.keyLen)) return ClassicTag::doRemove(key, rec);
        if (const Way* w = wayTo(key)) {
            wayUp_.path.assign(w->up.path.begin(), w->up.path.end());
            if (removeInLeaf(wayUp_, w->leaf, key, rec) == 1) return true;
        }
        // The way an insert of the entry into a run in record order takes;
        // an entry elsewhere in its run is looked for page-wise.
        Cursor c;
        c.path.reserve(8);
        uint32_t off = root_;
        for (size_t depth = 0; off != 0 && depth < kMaxPath; ++depth) {
            Node* n;
            const unsigned char* p;
            if (!pageOnTheWay(off, n, p)) {
                if (removeInLeaf(c, off, key, rec) == 1) return true;
                break;
            }
            const size_t count = n ? n->e.size() : rd16(p);
            size_t lo = 0, hi = count;
            int cmp = 1;
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                uint32_t r;
                if (n) {
                    cmp = cmpDecoded(n->e[mid].key, key);
                    r = n->e[mid].rec;
                } else {
                    const unsigned char* it = p + itemOff(p, mid);
                    cmp = cmpStored(it + 8, key.data());
                    r = rd32(it + 4);
                }
                if (cmp == 0) cmp = r < rec ? -1 : r > rec ? 1 : 0;
                if (cmp == 0) { // (key, rec) stands once in the tree
                    lo = mid;
                    break;
                }
                if (cmp < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (cmp == 0) { // a separator
                if (!n && removeSeparator(off, rd32(p + itemOff(p, lo)), lo, key, rec) == 1)
                    return true;
                break;
            }
            c.path.push_back({off, static_cast<int>(lo)});
            off = n ? n->child[lo] : rd32(p + itemOff(p, lo));
        }
        if (removeFromRun(key, rec) == 1) return true;
        return ClassicTag::doRemove(key, rec);
    }

    // The order check on the way to the key, on the pages' stored bytes
    // where they are not decoded.
    bool sortedAlong(std::string_view key) override {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        if (key.size() != kl) return ClassicTag::sortedAlong(key);
        uint32_t off = root_;
        bool low = false, high = false; // bounds the parents set, in lowKey_ / highKey_
        lowKey_.resize(kl);
        highKey_.resize(kl);
        Way* way = &ways_[nextWay_];
        nextWay_ = (nextWay_ + 1) % ways_.size();
        way->shape = ~0ull;
        way->up.path.clear();
        auto keepWay = [&] {
            if (!way) return;
            way->key.assign(key);
            way->leaf = off;
            way->shape = shape_;
        };
        for (size_t depth = 0; off != 0 && depth < kMaxPath; ++depth) {
            // A page checked once stays in order: our own writes keep it so.
            const unsigned seen = sortedPages_.at(off);
            if (seen == PageMarks::Leaf) {
                keepWay();
                break; // not read again
            }
            const bool known = seen != PageMarks::Unknown;
            Node* n;
            const unsigned char* p;
            if (!pageOnTheWay(off, n, p)) {
                if (!n) {
                    const int inOrder = known ? -1
                                              : leafInOrder(off, kNoKey, low ? &lowKey_ : nullptr,
                                                            high ? &highKey_ : nullptr);
                    if (inOrder == 0) return false;
                    if (inOrder == 1) {
                        sortedPages_.mark(off, true);
                        keepWay();
                        break;
                    }
                    n = &load(off, kNoKey); // laid out over its table, or no leaf after all
                }
                if (n->leaf) {
                    if (!known && !decodedInOrder(*n, low, high)) return false;
                    sortedPages_.mark(off, true);
                    keepWay();
                    break;
                }
            }
            const size_t count = n ? n->e.size() : rd16(p);
            auto keyAt = [&](size_t i) {
                return n ? n->e[i].key.data()
                         : reinterpret_cast<const char*>(p + itemOff(p, i) + 8);
            };
            if (!known) {
                if (n) {
                    if (!decodedInOrder(*n, low, high)) return false;
                } else if (count > 0) {
                    for (size_t i = 1; i < count; ++i)
                        if (cmpStored(reinterpret_cast<const unsigned char*>(keyAt(i - 1)),
                                      keyAt(i)) > 0)
                            return false;
                    if (low && cmpStored(reinterpret_cast<const unsigned char*>(keyAt(0)),
                                         lowKey_.data()) < 0)
                        return false;
                    if (high && cmpStored(reinterpret_cast<const unsigned char*>(keyAt(count - 1)),
                                          highKey_.data()) > 0)
                        return false;
                }
            }
            sortedPages_.mark(off, false);
            size_t lo = 0, hi = count;
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                const int cmp =
                    n ? cmpDecoded(n->e[mid].key, key)
                      : cmpStored(reinterpret_cast<const unsigned char*>(keyAt(mid)), key.data());
                if (cmp < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (way) {
                // An entry of the key here: its record number or its place in
                // a run decides the way of a change.
                if (lo < count && (n ? cmpDecoded(n->e[lo].key, key)
                                     : cmpStored(reinterpret_cast<const unsigned char*>(keyAt(lo)),
                                                 key.data())) == 0)
                    way = nullptr;
                else
                    way->up.path.push_back({off, static_cast<int>(lo)});
            }
            auto take = [&](std::string& bound, size_t i) {
                if (n && n->e[i].key.size() != kl) return false;
                std::memcpy(bound.data(), keyAt(i), kl);
                return true;
            };
            if (lo > 0) {
                if (!take(lowKey_, lo - 1)) return ClassicTag::sortedAlong(key);
                low = true;
            }
            if (lo < count) {
                if (!take(highKey_, lo)) return ClassicTag::sortedAlong(key);
                high = true;
            }
            off = n ? n->child[lo] : rd32(p + itemOff(p, lo));
        }
        return true;
    }

    int leafInOrder(uint32_t off, const std::string&, const std::string* low,
                    const std::string* high) override {
        readLeaf(off, page_);
        const auto* p = reinterpret_cast<const unsigned char*>(page_.data());
        size_t n;
        if (leafLayout(p, off, n) != 1) return -1;
        if (n == 0) return 1;
        const size_t kl = static_cast<size_t>(info_.keyLen);
        auto keyAt = [&](size_t i) { return reinterpret_cast<const char*>(p + itemOff(p, i) + 8); };
        const char* before = keyAt(0);
        if (low && compareKey(std::string_view(before, kl), *low) < 0) return 0;
        for (size_t i = 1; i < n; ++i) {
            const char* k = keyAt(i);
            if (cmpStored(reinterpret_cast<const unsigned char*>(before), k) > 0) return 0;
            before = k;
        }
        if (high && compareKey(std::string_view(before, kl), *high) > 0) return 0;
        return 1;
    }

    bool fits(const Node& n) override { return n.e.size() <= static_cast<size_t>(maxItem_); }
    bool partFits(const Node&, size_t from, size_t to, const std::string&) override {
        return to - from <= static_cast<size_t>(maxItem_);
    }
    bool underflow(const Node& n) override { return n.e.size() < static_cast<size_t>(half_); }
    bool leafAccepts(const Node& leaf, const Entry&) override {
        return leaf.e.size() < static_cast<size_t>(maxItem_);
    }
    int branchBuildCap() override { return maxItem_; }
    bool newPageLeftOnSplit() const override { return true; }
    bool deleteWithSuccessor() const override { return false; }
    void writeTagHeader() override { file_.markChanged(); }

private:
    static constexpr size_t kMaxPath = 48;
    inline static const std::string kNoKey;

    size_t itemSize() const { return static_cast<size_t>(info_.keyLen) + 8; }
    static size_t itemOff(const unsigned char* p, size_t i) { return rd16(p + 2 + 2 * i); }
    // Stored key against key, in the tree's order.
    // Eight bytes at a time, inline: the searches compare many short keys.
    int cmpStored(const unsigned char* stored, const char* key) const {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        const auto* k = reinterpret_cast<const unsigned char*>(key);
        int s = 0;
        size_t i = 0;
        if constexpr (std::endian::native == std::endian::little)
            for (; i + 8 <= kl; i += 8) {
                uint64_t x, y;
                std::memcpy(&x, stored + i, 8);
                std::memcpy(&y, k + i, 8);
                if (x != y) {
                    s = __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
                    return invert_ ? -s : s;
                }
            }
        for (; i < kl; ++i)
            if (stored[i] != k[i]) {
                s = stored[i] < k[i] ? -1 : 1;
                break;
            }
        return invert_ ? -s : s;
    }
    // A decoded key against the key of a change (of the tag's length).
    int cmpDecoded(const std::string& decoded, std::string_view key) const {
        if (decoded.size() != key.size()) return compareKey(decoded, key);
        return cmpStored(reinterpret_cast<const unsigned char*>(decoded.data()), key.data());
    }

    // A page on the way down: true for a branch, with its decoded copy in n
    // (which may hold changes not written yet) or else its stored bytes in p;
    // false for a leaf (n its decoded copy if there is one; the bytes read
    // are the last the leaf cache took).
    bool pageOnTheWay(uint32_t off, Node*& n, const unsigned char*& p) {
        n = nullptr;
        // Kept bytes are current unless a decoded copy holds unwritten changes.
        if ((p = branches_.find(off)) && (dirty_.empty() || !dirty_.count(off))) return true;
        auto it = nodes_.find(off);
        if (it != nodes_.end()) {
            Node& d = it->second;
            d.used = ++tick_;
            if (!d.leaf && !p && !dirty_.count(off)) {
                // A clean decoded branch is searched in its bytes as well.
                file_.readPageInto(off, kPage, page_);
                const auto* q = reinterpret_cast<const unsigned char*>(page_.data());
                if (pageKind(q) == 1) {
                    unsigned char* slot = branches_.add(off);
                    std::memcpy(slot, q, kPage);
                    p = slot;
                    return true;
                }
            }
            n = &d;
            return !d.leaf;
        }
        if (p) return true;
        // A leaf has no child in its first item (nor in any other: its edit
        // or check looks at all of them); a branch is checked whole once.
        const std::string* kept = recent_.find(off);
        if (!kept) {
            readLeaf(off, page_);
            kept = &page_;
        }
        const auto* q = reinterpret_cast<const unsigned char*>(kept->data());
        const size_t first = itemOff(q, 0);
        if (rd16(q) <= static_cast<size_t>(maxItem_) && first >= 2 && first + itemSize() <= kPage &&
            rd32(q + first) == 0)
            return false;
        const int kind = pageKind(q);
        if (kind == -1)
            corrupt("page " + std::to_string(off) + " holds " + std::to_string(rd16(q)) +
                    " keys, more than " + std::to_string(maxItem_));
        if (kind == -2) corrupt("item offset out of page " + std::to_string(off));
        if (kind == 0) return false;
        if (kept != &page_) {
            page_ = *kept;
            q = reinterpret_cast<const unsigned char*>(page_.data());
        }
        recent_.forget(off);
        unsigned char* slot = branches_.add(off);
        std::memcpy(slot, q, kPage);
        p = slot;
        return true;
    }
    // 1 a branch page (some item has a child), 0 a leaf, -1 more keys than a
    // page holds, -2 an item offset outside the page.
    int pageKind(const unsigned char* p) const {
        const size_t n = rd16(p);
        if (n > static_cast<size_t>(maxItem_)) return -1;
        const size_t item = itemSize();
        bool child = false;
        for (size_t i = 0; i <= n; ++i) {
            const size_t o = itemOff(p, i);
            if (o < 2 || o + item > kPage) return -2;
            child = child || rd32(p + o) != 0;
        }
        return child ? 1 : 0;
    }
    // Whether a decoded page is in order within and within the bounds its
    // parents set (lowKey_ / highKey_).
    bool decodedInOrder(const Node& n, bool low, bool high) const {
        if (n.e.empty()) return true;
        for (size_t i = 1; i < n.e.size(); ++i)
            if (compareKey(n.e[i - 1].key, n.e[i].key) > 0) return false;
        if (low && compareKey(n.e.front().key, lowKey_) < 0) return false;
        if (high && compareKey(n.e.back().key, highKey_) > 0) return false;
        return true;
    }

public:
    // Pages written from off on: kept branch bytes take the new ones.
    void pagesWritten(uint32_t off, const std::string& bytes) {
        if (off % kPage) {
            branches_.clear();
            return;
        }
        for (size_t at = 0; at < bytes.size(); at += kPage) {
            const uint32_t page = off + static_cast<uint32_t>(at);
            auto* kept = const_cast<unsigned char*>(branches_.find(page));
            if (!kept) continue;
            const auto* q = reinterpret_cast<const unsigned char*>(bytes.data() + at);
            if (at + kPage <= bytes.size() && pageKind(q) == 1)
                std::memcpy(kept, q, kPage);
            else
                branches_.forget(page);
        }
    }
    void dropCache() override {
        ClassicTag::dropCache();
        branches_.clear();
    }

private:
    // Whether the page's bytes are a leaf that can be changed in place: 1
    // yes (n its key count), 0 no leaf, -1 a leaf whose items lie over the
    // offset table (laid out anew page-wise). Offsets outside the page are
    // damage, as in decode.
    int leafLayout(const unsigned char* p, uint32_t off, size_t& n) {
        n = rd16(p);
        if (n > static_cast<size_t>(maxItem_))
            corrupt("page " + std::to_string(off) + " holds " + std::to_string(n) +
                    " keys, more than " + std::to_string(maxItem_));
        const size_t item = itemSize(), table = 2 + 2 * static_cast<size_t>(maxItem_ + 1);
        int kind = 1;
        for (size_t i = 0; i <= n; ++i) {
            const size_t o = itemOff(p, i);
            if (o < 2 || o + item > kPage)
                corrupt("item offset " + std::to_string(o) + " out of page " + std::to_string(off));
            if (rd32(p + o)) return 0;
            if (o < table) kind = -1;
        }
        return kind;
    }

    // Reads a leaf for a change in its bytes into buf (see leafLayout); a
    // clean decoded copy goes, as the bytes are what counts from here.
    int leafForEdit(uint32_t off, std::string& buf, size_t& n) {
        auto it = nodes_.find(off);
        if (it != nodes_.end()) {
            if (!it->second.leaf) return 0;
            if (dirty_.count(off)) return -1;
        }
        readLeaf(off, buf);
        const int kind = leafLayout(reinterpret_cast<const unsigned char*>(buf.data()), off, n);
        if (kind == 1 && it != nodes_.end()) {
            if (spare_.size() < kCachedLeaves / 2) spare_.push_back(std::move(it->second));
            nodes_.erase(it);
        }
        return kind;
    }

    // Whether the item at free, the first after the n + 1 in use, lies in
    // the page clear of the table and of every item in use.
    bool freeItem(const unsigned char* p, size_t n, size_t free) const {
        const size_t item = itemSize(), table = 2 + 2 * static_cast<size_t>(maxItem_ + 1);
        if (free < table || free + item > kPage) return false;
        for (size_t i = 0; i <= n; ++i) {
            const size_t o = itemOff(p, i);
            if (o < free + item && free < o + item) return false;
        }
        return true;
    }

    // A leaf laid out as a bulk build does: the entries (record number and
    // key bytes each) in the items in table order, no children.
    void layLeaf(std::string& out, const unsigned char* const* entries, size_t count) const {
        layBranch(out, nullptr, entries, count);
    }

    // Record number and key bytes of an entry held outside a page.
    const unsigned char* loose(std::string& buf, const std::string& key, uint32_t rec) const {
        buf.resize(itemSize() - 4);
        auto* q = reinterpret_cast<unsigned char*>(buf.data());
        wr32(q, rec);
        std::memcpy(q + 4, key.data(), itemSize() - 8);
        return q;
    }

    // The entries of a leaf page in order, skipping position skip.
    void addEntries(const std::string& page, size_t n, size_t skip) {
        const auto* p = reinterpret_cast<const unsigned char*>(page.data());
        for (size_t i = 0; i < n; ++i)
            if (i != skip) seq_.push_back(p + itemOff(p, i) + 4);
    }

    // c: the path to the leaf's parent. 1 done, 0 no leaf, -1 page-wise.
    int insertInLeaf(Cursor& c, uint32_t off, const std::string& key, uint32_t rec) {
        size_t n;
        const int kind = leafForEdit(off, page_, n);
        if (kind <= 0) return kind;
        auto* p = reinterpret_cast<unsigned char*>(page_.data());
        size_t lo = 0, hi = n;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (cmpStored(p + itemOff(p, mid) + 8, key.data()) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (n < static_cast<size_t>(maxItem_)) {
            const size_t free = itemOff(p, n + 1);
            if (!freeItem(p, n, free)) return -1;
            unsigned char* it = p + free;
            wr32(it, 0);
            wr32(it + 4, rec);
            std::memcpy(it + 8, key.data(), key.size());
            std::memmove(p + 2 + 2 * (lo + 1), p + 2 + 2 * lo, 2 * (n + 1 - lo));
            wr16(p + 2 + 2 * lo, static_cast<uint32_t>(free));
            wr16(p, static_cast<uint32_t>(n + 1));
            writeLeaf(off, page_);
            return 1;
        }
        if (c.path.empty() || n < 2) return -1; // the root leaf splits page-wise
        const size_t ci = static_cast<size_t>(c.path.back().idx);
        if (childOf(c.path.back().off, ci) != off) return -1;
        // The lower half goes to a new page, the entry in the middle up.
        seq_.clear();
        addEntries(page_, lo, n);
        seq_.push_back(loose(keyBuf_, key, rec));
        for (size_t i = lo; i < n; ++i)
            seq_.push_back(p + itemOff(p, i) + 4);
        const size_t total = n + 1, m = total / 2;
        layLeaf(outA_, seq_.data(), m);
        layLeaf(outB_, seq_.data() + m + 1, total - m - 1);
        const uint32_t left = file_.allocPage();
        for (const auto& step : c.path)
            if (step.off == left) corrupt("free page " + std::to_string(left) + " in use");
        if (left == off) corrupt("free page " + std::to_string(left) + " in use");
        nodes_.erase(left);
        dirty_.erase(left);
        writeLeaf(left, outA_);
        writeLeaf(off, outB_);
        sepBuf_.assign(reinterpret_cast<const char*>(seq_[m]), itemSize() - 4);
        growUp(c, left, off);
        return 1;
    }

    // The separator in sepBuf_ (record number and key bytes) goes into the
    // page at the end of the path, with left as its child before right
    // (the child the path took). A full page that is not decoded splits in
    // its bytes as the page-wise way would (the lower half to a new page,
    // the entry in the middle up); a decoded page, the root and what the
    // bytes cannot take go on page-wise.
    void growUp(Cursor& c, uint32_t left, uint32_t right) {
        for (size_t d = c.path.size(); d-- > 0;) {
            const uint32_t upOff = c.path[d].off;
            const size_t ci = static_cast<size_t>(c.path[d].idx);
            auto found = nodes_.find(upOff);
            Node* up = found == nodes_.end() ? nullptr : &found->second;
            size_t un;
            unsigned char* q = up ? branchForEdit(upOff, *up, un) : branchForEdit(upOff, un);
            if (q && (ci > un || rd32(q + itemOff(q, ci)) != right)) q = nullptr;
            const auto* sep = reinterpret_cast<const unsigned char*>(sepBuf_.data());
            if (q && un < static_cast<size_t>(maxItem_) && freeItem(q, un, itemOff(q, un + 1))) {
                if (up) {
                    up->e.insert(up->e.begin() + static_cast<long>(ci), sepEntry());
                    up->child[ci] = left;
                    up->child.insert(up->child.begin() + static_cast<long>(ci) + 1, right);
                }
                // The separator takes a free item of the page with the new
                // page as its child; the item after it keeps the old one.
                const size_t free = itemOff(q, un + 1);
                unsigned char* it = q + free;
                wr32(it, left);
                std::memcpy(it + 4, sep, itemSize() - 4);
                std::memmove(q + 2 + 2 * (ci + 1), q + 2 + 2 * ci, 2 * (un + 1 - ci));
                wr16(q + 2 + 2 * ci, static_cast<uint32_t>(free));
                wr16(q, static_cast<uint32_t>(un + 1));
                writeBranch(upOff, branch_);
                return;
            }
            if (q && !up && d > 0 && un == static_cast<size_t>(maxItem_)) {
                kids_.clear();
                seq_.clear();
                for (size_t i = 0; i <= un; ++i) {
                    const unsigned char* it = q + itemOff(q, i);
                    if (i == ci) {
                        kids_.push_back(left);
                        seq_.push_back(sep);
                    }
                    kids_.push_back(rd32(it));
                    if (i < un) seq_.push_back(it + 4);
                }
                const size_t total = un + 1, m = total / 2;
                const uint32_t fresh = file_.allocPage();
                for (const auto& step : c.path)
                    if (step.off == fresh)
                        corrupt("free page " + std::to_string(fresh) + " in use");
                if (dirty_.count(fresh)) corrupt("free page " + std::to_string(fresh) + " in use");
                nodes_.erase(fresh);
                layBranch(outA_, kids_.data(), seq_.data(), m);
                layBranch(outB_, kids_.data() + m + 1, seq_.data() + m + 1, total - m - 1);
                midBuf_.assign(reinterpret_cast<const char*>(seq_[m]), itemSize() - 4);
                writeBranch(fresh, outA_);
                writeBranch(upOff, outB_);
                sortedPages_.mark(fresh, false); // written in order by us
                ++shape_;
                sepBuf_.swap(midBuf_);
                left = fresh;
                right = upOff;
                continue;
            }
            // Page-wise from this page up (its bytes are as they were).
            if (!up) up = &load(upOff, kNoKey);
            if (ci >= up->child.size() || up->child[ci] != right)
                corrupt("page " + std::to_string(upOff) + " not loaded");
            up->e.insert(up->e.begin() + static_cast<long>(ci), sepEntry());
            up->child[ci] = left;
            up->child.insert(up->child.begin() + static_cast<long>(ci) + 1, right);
            markDirty(*up);
            c.path.resize(d + 1);
            for (const auto& step : c.path)
                load(step.off, kNoKey);
            splitAbove(c);
            return;
        }
    }
    Entry sepEntry() const {
        return Entry{sepBuf_.substr(4),
                     rd32(reinterpret_cast<const unsigned char*>(sepBuf_.data()))};
    }
    // A branch page laid out as encode does: children and entries (record
    // number and key bytes each) in the items in table order. Without
    // children (a leaf) the child pointers stay zero.
    void layBranch(std::string& out, const uint32_t* kids, const unsigned char* const* entries,
                   size_t count) const {
        out.assign(kPage, '\0');
        auto* q = reinterpret_cast<unsigned char*>(out.data());
        const size_t item = itemSize(), base = 2 + 2 * static_cast<size_t>(maxItem_ + 1);
        wr16(q, static_cast<uint32_t>(count));
        for (int i = 0; i <= maxItem_; ++i)
            wr16(q + 2 + 2 * i, static_cast<uint32_t>(base + static_cast<size_t>(i) * item));
        for (size_t i = 0; i <= count; ++i) {
            if (kids) wr32(q + base + i * item, kids[i]);
            if (i < count) std::memcpy(q + base + i * item + 4, entries[i], item - 4);
        }
    }

    // c: the path to the leaf's parent. 1 done, 0 no leaf, -1 page-wise.
    int removeInLeaf(Cursor& c, uint32_t off, const std::string& key, uint32_t rec) {
        size_t n;
        const int kind = leafForEdit(off, page_, n);
        if (kind <= 0) return kind;
        auto* p = reinterpret_cast<unsigned char*>(page_.data());
        size_t lo = 0, hi = n;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            const unsigned char* it = p + itemOff(p, mid);
            const int cmp = cmpStored(it + 8, key.data());
            if (cmp < 0 || (cmp == 0 && rd32(it + 4) < rec))
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == n) return -1;
        const unsigned char* at = p + itemOff(p, lo);
        if (rd32(at + 4) != rec || cmpStored(at + 8, key.data()) != 0) return -1;
        if (c.path.empty() || n - 1 >= static_cast<size_t>(half_)) {
            removeAt(p, n, lo);
            writeLeaf(off, page_);
            return 1;
        }
        // Below half full: merged with a sibling, or evened out with it.
        Node& parent = load(c.path.back().off, kNoKey);
        const size_t ci = static_cast<size_t>(c.path.back().idx);
        if (ci >= parent.child.size() || parent.child[ci] != off) return -1;
        size_t li;
        if (ci + 1 < parent.child.size() && parent.child[ci + 1] != 0)
            li = ci;
        else if (ci > 0 && parent.child[ci - 1] != 0)
            li = ci - 1;
        else {
            removeAt(p, n, lo);
            writeLeaf(off, page_);
            return 1;
        }
        const uint32_t sibOff = parent.child[li == ci ? ci + 1 : ci - 1];
        size_t sn;
        if (sibOff == off || leafForEdit(sibOff, sib_, sn) != 1) return -1;
        const Entry& sep = parent.e[li];
        if (sep.key.size() != key.size()) return -1;
        const size_t total = n + sn;
        const bool merge = total <= static_cast<size_t>(maxItem_);
        // A merge that leaves the parent below half full (or the root empty)
        // goes on upwards: page-wise.
        if (merge && (c.path.size() == 1 ? parent.e.size() < 2
                                         : parent.e.size() - 1 < static_cast<size_t>(half_)))
            return -1;
        seq_.clear();
        if (li == ci) {
            addEntries(page_, n, lo);
            seq_.push_back(loose(keyBuf_, sep.key, sep.rec));
            addEntries(sib_, sn, sn);
        } else {
            addEntries(sib_, sn, sn);
            seq_.push_back(loose(keyBuf_, sep.key, sep.rec));
            addEntries(page_, n, lo);
        }
        const uint32_t leftOff = li == ci ? off : sibOff, rightOff = li == ci ? sibOff : off;
        if (merge) {
            layLeaf(outA_, seq_.data(), total);
            writeLeaf(leftOff, outA_);
            size_t un;
            unsigned char* q = branchForEdit(c.path.back().off, parent, un);
            if (q && rd32(q + itemOff(q, li)) == leftOff &&
                rd32(q + itemOff(q, li + 1)) == rightOff) {
                // The item after the separator takes the merged page as its
                // child; the separator's item is free.
                wr32(q + itemOff(q, li + 1), leftOff);
                removeAt(q, un, li);
                writeBranch(c.path.back().off, branch_);
            } else {
                markDirty(parent);
            }
            parent.e.erase(parent.e.begin() + static_cast<long>(li));
            parent.child.erase(parent.child.begin() + static_cast<long>(li) + 1);
            release(rightOff);
            return 1;
        }
        const size_t m = total / 2;
        layLeaf(outA_, seq_.data(), m);
        layLeaf(outB_, seq_.data() + m + 1, total - m - 1);
        Entry mid{std::string(reinterpret_cast<const char*>(seq_[m] + 4), key.size()),
                  rd32(seq_[m])};
        writeLeaf(leftOff, outA_);
        writeLeaf(rightOff, outB_);
        size_t un;
        unsigned char* q = branchForEdit(c.path.back().off, parent, un);
        if (q && rd32(q + itemOff(q, li)) == leftOff) {
            std::memcpy(q + itemOff(q, li) + 4, seq_[m], itemSize() - 4);
            writeBranch(c.path.back().off, branch_);
        } else {
            markDirty(parent);
        }
        parent.e[li] = std::move(mid);
        return 1;
    }

    // The bytes of a branch page whose decoded copy n is clean, for a change
    // made in both (null: change the decoded copy and write it at the flush).
    // Items must lie clear of the offset table and hold the decoded children.
    unsigned char* branchForEdit(uint32_t off, const Node& n, size_t& count) {
        if (dirty_.count(off)) return nullptr;
        file_.readPageInto(off, kPage, branch_);
        auto* q = reinterpret_cast<unsigned char*>(branch_.data());
        count = rd16(q);
        if (count != n.e.size() || count > static_cast<size_t>(maxItem_)) return nullptr;
        const size_t item = itemSize(), table = 2 + 2 * static_cast<size_t>(maxItem_ + 1);
        for (size_t i = 0; i <= count; ++i) {
            const size_t o = itemOff(q, i);
            if (o < table || o + item > kPage || rd32(q + o) != n.child[i]) return nullptr;
        }
        return q;
    }
    // The same for a branch page that is not decoded: its stored bytes.
    unsigned char* branchForEdit(uint32_t off, size_t& count) {
        if (const unsigned char* kept = branches_.find(off))
            branch_.assign(reinterpret_cast<const char*>(kept), kPage);
        else
            file_.readPageInto(off, kPage, branch_);
        auto* q = reinterpret_cast<unsigned char*>(branch_.data());
        count = rd16(q);
        if (count > static_cast<size_t>(maxItem_)) return nullptr;
        const size_t item = itemSize(), table = 2 + 2 * static_cast<size_t>(maxItem_ + 1);
        for (size_t i = 0; i <= count; ++i) {
            const size_t o = itemOff(q, i);
            if (o < table || o + item > kPage || rd32(q + o) == 0) return nullptr;
        }
        return q;
    }
    // The child at position i of a branch page (0 when there is none).
    uint32_t childOf(uint32_t off, size_t i) {
        Node* n;
        const unsigned char* p;
        if (!pageOnTheWay(off, n, p)) return 0;
        if (n) return i < n->child.size() ? n->child[i] : 0;
        return i <= rd16(p) ? rd32(p + itemOff(p, i)) : 0;
    }
    void writeBranch(uint32_t off, const std::string& bytes) {
        file_.writePage(off, bytes);
        forget(off);
        ++shape_; // the ways the order check found may lead elsewhere now
    }

    // An entry of a run of equal keys that the way by record number missed
    // (entries added later stand at the end of their run, out of record
    // order, and lead that way astray) is looked for from both ends of the
    // run at once, a leaf at a time, in the pages' bytes, and removed there.
    // 1 done, -1 page-wise (a decoded page on the way, a leaf that would
    // fall below half full, not found within a bounded walk).
    struct RunWalk {
        Cursor c;
        uint32_t leaf = 0;
        bool first = true, done = false;
    };
    int removeFromRun(const std::string& key, uint32_t rec) {
        static constexpr size_t kRunLeaves = 64; // each way
        RunWalk* walks[2] = {&runFrom_, &runBack_};
        for (int w = 0; w < 2; ++w) {
            RunWalk& walk = *walks[w];
            walk.c.path.clear();
            walk.first = true;
            walk.done = false;
            uint32_t off = root_;
            for (size_t depth = 0;; ++depth) {
                if (off == 0 || depth >= kMaxPath) return -1;
                Node* n;
                const unsigned char* p;
                if (!pageOnTheWay(off, n, p)) break;
                if (n) return -1;
                const size_t lo = runBound(p, rd16(p), key, w == 1);
                walk.c.path.push_back({off, static_cast<int>(lo)});
                off = rd32(p + itemOff(p, lo));
            }
            walk.leaf = off;
        }
        for (size_t leaves = 0; leaves < kRunLeaves && !(runFrom_.done && runBack_.done); ++leaves)
            for (int w = 0; w < 2; ++w)
                if (!walks[w]->done)
                    if (const int r = runStep(*walks[w], key, rec, w == 1)) return r;
        return -1;
    }
    // The first entry past the key (past: after the run; else: at it).
    size_t runBound(const unsigned char* p, size_t count, const std::string& key, bool past) const {
        size_t lo = 0, hi = count;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            const int cmp = cmpStored(p + itemOff(p, mid) + 8, key.data());
            if (past ? cmp <= 0 : cmp < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    // One leaf of a walk along the run (back: towards its start) and the way
    // on to the next one: 1 removed, -1 page-wise, 0 go on (done: the run
    // ends on this side).
    int runStep(RunWalk& w, const std::string& key, uint32_t rec, bool back) {
        size_t n;
        if (leafForEdit(w.leaf, page_, n) != 1) return -1;
        auto* p = reinterpret_cast<unsigned char*>(page_.data());
        const size_t from = w.first ? runBound(p, n, key, back) : back ? n : 0;
        for (size_t k = 0; k < (back ? from : n - std::min(from, n)); ++k) {
            const size_t j = back ? from - 1 - k : from + k;
            const unsigned char* it = p + itemOff(p, j);
            if (cmpStored(it + 8, key.data()) != 0) {
                w.done = true;
                return 0;
            }
            if (rd32(it + 4) != rec) continue;
            if (!w.c.path.empty() && n - 1 < static_cast<size_t>(half_)) return -1;
            removeAt(p, n, j);
            writeLeaf(w.leaf, page_);
            return 1;
        }
        w.first = false;
        for (;;) {
            if (w.c.path.empty()) {
                w.done = true;
                return 0;
            }
            auto& step = w.c.path.back();
            Node* bn;
            const unsigned char* bp;
            if (!pageOnTheWay(step.off, bn, bp) || bn) return -1;
            const size_t at = static_cast<size_t>(step.idx), count = rd16(bp);
            if (back ? at == 0 : at >= count) {
                w.c.path.pop_back();
                continue;
            }
            const size_t sep = back ? at - 1 : at; // the separator passed
            const unsigned char* it = bp + itemOff(bp, sep);
            if (cmpStored(it + 8, key.data()) != 0) {
                w.done = true;
                return 0;
            }
            if (rd32(it + 4) == rec) return removeSeparator(step.off, rd32(it), sep, key, rec);
            const size_t next = back ? at - 1 : at + 1;
            step.idx = static_cast<int>(next);
            uint32_t off = rd32(bp + itemOff(bp, next));
            for (;;) { // down to the nearest leaf of that subtree
                if (off == 0 || w.c.path.size() >= kMaxPath) return -1;
                Node* dn;
                const unsigned char* dp;
                if (!pageOnTheWay(off, dn, dp)) break;
                if (dn) return -1;
                const size_t k = back ? rd16(dp) : 0;
                w.c.path.push_back({off, static_cast<int>(k)});
                off = rd32(dp + itemOff(dp, k));
            }
            w.leaf = off;
            return 0;
        }
    }

    // A separator (entry i of the branch page off, not decoded) goes: the
    // last entry of the subtree before it (child: that subtree's root) takes
    // its place, as the page-wise way does. 1 done, -1 page-wise (pages
    // decoded on the way, the leaf would fall below half full ...).
    int removeSeparator(uint32_t off, uint32_t child, size_t i, const std::string& key,
                        uint32_t rec) {
        uint32_t leaf = child;
        for (size_t depth = 0;; ++depth) {
            if (leaf == 0 || depth >= kMaxPath) return -1;
            Node* n;
            const unsigned char* p;
            if (!pageOnTheWay(leaf, n, p)) {
                if (n) return -1;
                break;
            }
            if (n) return -1;
            leaf = rd32(p + itemOff(p, rd16(p))); // the last child
        }
        size_t n;
        if (leafForEdit(leaf, page_, n) != 1 || n == 0 || n - 1 < static_cast<size_t>(half_))
            return -1;
        if (dirty_.count(off)) return -1; // its decoded copy holds changes
        size_t un;
        unsigned char* q = branchForEdit(off, un);
        if (!q || i >= un || leaf == off) return -1;
        unsigned char* sep = q + itemOff(q, i);
        if (rd32(sep) != child || rd32(sep + 4) != rec || cmpStored(sep + 8, key.data()) != 0)
            return -1;
        auto* p = reinterpret_cast<unsigned char*>(page_.data());
        std::memcpy(sep + 4, p + itemOff(p, n - 1) + 4, itemSize() - 4);
        removeAt(p, n, n - 1);
        writeBranch(off, branch_);
        writeLeaf(leaf, page_);
        // A clean decoded copy of the page goes: its bytes are what counts.
        auto it = nodes_.find(off);
        if (it != nodes_.end()) {
            if (spare_.size() < kCachedLeaves / 2) spare_.push_back(std::move(it->second));
            nodes_.erase(it);
            ++shape_;
        }
        return 1;
    }

    // Takes entry i out of the leaf: its item becomes the first free one.
    void removeAt(unsigned char* p, size_t n, size_t i) {
        const uint32_t gone = rd16(p + 2 + 2 * i);
        std::memmove(p + 2 + 2 * i, p + 2 + 2 * (i + 1), 2 * (n - i));
        wr16(p + 2 + 2 * n, gone);
        wr16(p, static_cast<uint32_t>(n - 1));
    }

    void readLeaf(uint32_t off, std::string& buf) {
        if (const std::string* kept = recent_.find(off)) {
            buf = *kept;
            return;
        }
        file_.readPageInto(off, kPage, buf);
        recent_.remember(off, buf);
    }

    int maxItem_ = 0, half_ = 1;
    std::string page_;                      // buffer of the page read
    std::string decoded_;                   // buffer of the page decoded
    std::string sib_;                       // a sibling leaf's page
    std::string branch_;                    // a parent's page
    std::string outA_, outB_;               // pages laid out anew
    std::string keyBuf_;                    // an entry held outside a page
    std::vector<const unsigned char*> seq_; // entries of pages laid out anew
    std::string lowKey_, highKey_;          // bounds of the order check on the way down
    std::string sepBuf_, midBuf_;           // a separator on its way up (record number, key)
    Cursor wayUp_;                          // the pages above the leaf of a kept way
    RunWalk runFrom_, runBack_;             // walks along a run of one key
    std::vector<uint32_t> kids_;            // children of a branch page laid out anew
    BranchPages branches_;
};

class NtxFile final : public IndexFile {
public:
    NtxFile(std::unique_ptr<File> f, const std::string& path, bool writable)
        : IndexFile(std::move(f), path, Format::Ntx, writable) {
        headerSize_ = kPage;
        lockOffset_ = 1000000000ull;
    }

    bool refresh() override {
        unsigned char h[12];
        if (file_->readAt(0, h, sizeof h) != sizeof h) corrupt("header truncated");
        uint16_t version = rd16(h + 2);
        if (version == version_) return false;
        size_ = file_->size();
        uint32_t root = rd32(h + 4);
        if (root == 0 || root % kPage || root + kPage > size_)
            corrupt("root page offset " + std::to_string(root) + " invalid");
        version_ = version;
        freeHead_ = rd32(h + 8);
        if (!tags_.empty()) static_cast<NtxTag*>(tags_.front().get())->setRoot(root);
        return true;
    }

    void readHeader() {
        if (size_ < kPage) corrupt("file shorter than its header");
        std::string h(kPage, '\0');
        if (file_->readAt(0, h.data(), kPage) != kPage) corrupt("header truncated");
        const auto* p = reinterpret_cast<const unsigned char*>(h.data());
        uint16_t sig = rd16(p);
        uint16_t base = sig & 0x0007;
        if (sig & 0x8000) corrupt("compound NTX variant is not supported");
        if (sig & 0x0200) corrupt("large-file NTX variant (page numbers) is not supported");
        if (base != 3 && base != 6 && base != 7)
            corrupt("unknown signature " + std::to_string(sig));
        if (sig & ~0x0017u) {
            writable_ = false;
            readOnlyWhy_ = "partial or extended index";
        }
        if (sig & 0x0008) {
            writable_ = false;
            readOnlyWhy_ = "temporary index";
        }
        version_ = rd16(p + 2);
        uint32_t root = rd32(p + 4);
        freeHead_ = rd32(p + 8);
        int item = rd16(p + 12), keyLen = rd16(p + 14);
        if (keyLen < 1 || keyLen > 256 || item != keyLen + 8)
            corrupt("key length " + std::to_string(keyLen) + " invalid");
        int maxItem = rd16(p + 18);
        if (maxItem < 2 || 2 + (maxItem + 1) * (keyLen + 10) > static_cast<int>(kPage))
            corrupt("items per page " + std::to_string(maxItem) + " invalid");
        int keyDec = rd16(p + 16);
        if (keyDec >= keyLen && keyDec != 0)
            corrupt("key decimals " + std::to_string(keyDec) + " invalid");
        TagInfo info;
        info.keyLen = keyLen;
        info.keyDec = keyDec;
        info.keyExpr = cString(p + 22, 256);
        info.unique = p[278] == 1;
        info.descending = p[280] == 1;
        info.forExpr = cString(p + 282, 256);
        info.name = cString(p + 538, 12);
        if (info.name.empty()) info.name = baseUpper(path_);
        info.writable = writable_;
        info.readOnlyWhy = readOnlyWhy_;
        if (info.keyExpr.empty()) corrupt("no key expression");
        if (root == 0 || root % kPage || root + kPage > size_)
            corrupt("root page offset " + std::to_string(root) + " invalid");
        tags_.push_back(std::make_unique<NtxTag>(*this, info, maxItem, root));
        checkFreeList(freeHead_, kPage, [&](uint32_t off) {
            std::string page = readPage(off, kPage);
            const auto* q = reinterpret_cast<const unsigned char*>(page.data());
            size_t o = rd16(q + 2);
            if (o < 2 || o + 4 > kPage) corrupt("free page " + std::to_string(off) + " damaged");
            return rd32(q + o);
        });
    }

    using IndexFile::addTag;
    Tag& addTag(const TagInfo& in, KeyKind kind, EntrySource& sorted,
                const std::function<void(int)>& progress) override {
        requireWritable();
        TagInfo info = in;
        if (info.keyLen < 1 || info.keyLen > 256)
            throw EngineError(ErrorCode::Index,
                              "Key length " + std::to_string(info.keyLen) +
                                  " not possible\rFile: " + path_,
                              path_);
        if (info.name.empty()) info.name = baseUpper(path_);
        int maxItem = maxItemsFor(info.keyLen);
        if (!tags_.empty()) tags_.front()->releaseAll();
        tags_.clear();
        auto tag = std::make_unique<NtxTag>(*this, info, maxItem, 0);
        tag->setKind(kind);
        tags_.push_back(std::move(tag));
        writeFullHeader();
        tags_.front()->build(sorted, progress);
        flush();
        return *tags_.front();
    }

    void writeFullHeader() {
        auto* t = static_cast<NtxTag*>(tags_.front().get());
        const TagInfo& info = t->info();
        std::string h(kPage, '\0');
        auto* p = reinterpret_cast<unsigned char*>(h.data());
        wr16(p, info.forExpr.empty() ? 6 : 7);
        wr16(p + 2, version_);
        wr32(p + 4, t->root());
        wr32(p + 8, freeHead_);
        wr16(p + 12, static_cast<uint32_t>(info.keyLen + 8));
        wr16(p + 14, static_cast<uint32_t>(info.keyLen));
        wr16(p + 16, static_cast<uint32_t>(info.keyDec));
        wr16(p + 18, static_cast<uint32_t>(t->maxItem()));
        wr16(p + 20, static_cast<uint32_t>(t->maxItem() / 2));
        std::memcpy(p + 22, info.keyExpr.data(), std::min<size_t>(info.keyExpr.size(), 255));
        p[278] = info.unique ? 1 : 0;
        p[280] = info.descending ? 1 : 0;
        std::memcpy(p + 282, info.forExpr.data(), std::min<size_t>(info.forExpr.size(), 255));
        file_->writeAt(0, h.data(), kPage);
        size_ = std::max<uint64_t>(size_, kPage);
    }

    void writeFileHeader() override {
        if (tags_.empty()) return;
        auto* t = static_cast<NtxTag*>(tags_.front().get());
        version_ = static_cast<uint16_t>(version_ + 1);
        unsigned char h[12];
        wr16(h, t->info().forExpr.empty() ? 6 : 7);
        wr16(h + 2, version_);
        wr32(h + 4, t->root());
        wr32(h + 8, freeHead_);
        file_->writeAt(0, h, sizeof h);
    }

    uint32_t allocPage() override {
        requireWritable();
        if (freeHead_ != 0) {
            uint32_t off = freeHead_;
            std::string page = readPage(off, kPage);
            const auto* p = reinterpret_cast<const unsigned char*>(page.data());
            size_t o = rd16(p + 2);
            if (o < 2 || o + 4 > kPage) corrupt("free page " + std::to_string(off) + " damaged");
            uint32_t next = rd32(p + o);
            if (next == off) corrupt("free list cycle at " + std::to_string(off));
            freeHead_ = next;
            markChanged();
            return off;
        }
        uint32_t off =
            static_cast<uint32_t>((std::max<uint64_t>(size_, kPage) + kPage - 1) / kPage * kPage);
        size_ = uint64_t(off) + kPage;
        return off; // the page is written when its tree is flushed
    }

    void freePage(uint32_t off) override {
        if (tags_.empty()) return;
        auto* t = static_cast<NtxTag*>(tags_.front().get());
        std::string page(kPage, '\0');
        auto* p = reinterpret_cast<unsigned char*>(page.data());
        size_t item = static_cast<size_t>(t->info().keyLen) + 8;
        size_t base = 2 + 2 * static_cast<size_t>(t->maxItem() + 1);
        for (int i = 0; i <= t->maxItem(); ++i)
            wr16(p + 2 + 2 * i, static_cast<uint32_t>(base + i * item));
        wr32(p + base, freeHead_);
        t->forget(off);
        writePage(off, page);
        freeHead_ = off;
        markChanged();
    }

    void written(uint32_t off, const std::string& bytes) override {
        if (!tags_.empty()) static_cast<NtxTag*>(tags_.front().get())->pagesWritten(off, bytes);
    }

    std::string readOnlyWhy_;
    uint16_t version_ = 0;
    uint32_t freeHead_ = 0;
};

} // namespace

std::unique_ptr<IndexFile> openNtx(std::unique_ptr<File> f, const std::string& path,
                                   bool writable) {
    auto x = std::make_unique<NtxFile>(std::move(f), path, writable);
    x->readHeader();
    return x;
}

std::unique_ptr<IndexFile> createNtx(std::unique_ptr<File> f, const std::string& path) {
    auto x = std::make_unique<NtxFile>(std::move(f), path, true);
    std::string zero(kPage, '\0');
    x->writePage(0, zero);
    return x;
}

} // namespace tabulon::engine::idx
