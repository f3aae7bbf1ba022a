// Compound index files with 1024-byte pages: a root header with the tag table,
// one header page per tag, branch pages with full keys and leaf pages with
// prefix/trailing/run-length compressed keys.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/Error.h"
#include "engine/index/ClassicTree.h"

namespace tabulon::engine::idx {

namespace {

constexpr uint32_t kPage = 1024;
constexpr int kMaxTags = 50;

std::string cString(const unsigned char* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

int recLenFor(uint32_t maxRec) { return maxRec < 0x10000 ? 2 : maxRec < 0x1000000 ? 3 : 4; }

size_t commonPrefix(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    if constexpr (std::endian::native == std::endian::little) {
        // Equal neighbours are the common case: whole words, the last one
        // overlapping the one before instead of a byte loop.
        if (n >= 8) {
            uint64_t x, y;
            for (size_t i = 0; i + 8 <= n; i += 8) {
                std::memcpy(&x, a.data() + i, 8);
                std::memcpy(&y, b.data() + i, 8);
                if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
            }
            std::memcpy(&x, a.data() + n - 8, 8);
            std::memcpy(&y, b.data() + n - 8, 8);
            return x == y ? n : n - 8 + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
        }
    }
    return sharedPrefix(a.data(), b.data(), n);
}

class NsxTag final : public ClassicTag {
public:
    NsxTag(IndexFile& f, TagInfo info, uint32_t root) : ClassicTag(f, std::move(info)) { root_ = root; }
    bool recOrdered() const override { return true; }
    bool storedReversed() const override { return info_.descending; }
    int branchCap() const { return static_cast<int>(1016 / (info_.keyLen + 8)); }

    // Encoded bytes of one key record after prev (without the record number).
    // With out, writes them from the prefix byte on (the caller writes the
    // record number and the size byte before). The runs are counted in one
    // pass; most keys have none, and their run-length form is the bytes as
    // they stand.
    [[gnu::always_inline]] size_t keyBytes(std::string_view prev, std::string_view key,
                                           unsigned char* out) const {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        size_t d = prev.empty() ? 0 : std::min(commonPrefix(prev, key), kl);
        if (d == kl) return 1; // S only
        const size_t len = std::min(key.size(), kl);
        const auto* k = reinterpret_cast<const unsigned char*>(key.data());
        const size_t end = len - trailingRun(key.data() + d, len - d, fill());
        size_t rleSize = end - d;
        bool runs = false; // a run of four or more, or a byte 0xFF (which takes an escape)
        for (size_t i = d; i < end;) {
            const unsigned char c = k[i];
            size_t n = 1;
            while (i + n < end && k[i + n] == c && n < 255)
                ++n;
            if (c == 0xFF) {
                rleSize = rleSize + (n >= 2 ? 3 : 2) - n;
                runs = true;
            } else if (n >= 4) {
                rleSize = rleSize + 3 - n;
                runs = true;
            }
            i += n;
        }
        const bool rle = end > d && rleSize < kl - d;
        const size_t dataSize = end <= d ? 0 : rle ? rleSize : kl - d;
        if (!out) return 2 + dataSize;
        out[0] = static_cast<unsigned char>(d);
        unsigned char* w = out + 1;
        if (rle && !runs) {
            std::memcpy(w, k + d, end - d);
        } else if (rle) {
            for (size_t i = d; i < end;) {
                const unsigned char c = k[i];
                size_t n = 1;
                while (i + n < end && k[i + n] == c && n < 255)
                    ++n;
                i += n;
                if (c == 0xFF) {
                    *w++ = 0xFF;
                    if (n >= 2) {
                        *w++ = static_cast<unsigned char>(n);
                        *w++ = 0xFF;
                    } else {
                        *w++ = 1;
                    }
                } else if (n >= 4) {
                    *w++ = 0xFF;
                    *w++ = static_cast<unsigned char>(n);
                    *w++ = c;
                } else {
                    std::memset(w, c, n);
                    w += n;
                }
            }
        } else if (dataSize > 0) {
            // Keys are key-length long; a shorter one stands padded.
            std::memcpy(w, k + d, len - d);
            std::memset(w + (len - d), fill(), kl - len);
        }
        return 2 + dataSize;
    }

    // Bytes of a leaf holding entries from..to-1 of n after the key prev.
    size_t leafSize(const Node& n, size_t from, size_t to, const std::string& prevKey) const {
        uint32_t maxRec = 0;
        for (size_t i = from; i < to; ++i)
            maxRec = std::max(maxRec, n.e[i].rec);
        size_t L = static_cast<size_t>(recLenFor(maxRec));
        size_t size = 6 + L * (to - from);
        const std::string* prev = &prevKey;
        for (size_t i = from; i < to; ++i) {
            size += keyBytes(*prev, n.e[i].key, nullptr);
            prev = &n.e[i].key;
        }
        return size;
    }

protected:
    Node decode(uint32_t off, const std::string& prev) override {
        file_.readPageInto(off, kPage, page_);
        const auto* p = reinterpret_cast<const unsigned char*>(page_.data());
        const size_t kl = static_cast<size_t>(info_.keyLen);
        Node node = spareNode(spare_);
        node.off = off;
        unsigned type = p[0];
        if (type == 0 || type == 1) {
            node.leaf = false;
            int n = rd16(p + 2);
            if (n > branchCap()) corrupt("branch page " + std::to_string(off) + " holds too many keys");
            node.child.resize(static_cast<size_t>(n) + 1);
            sizeEntries(node.e, static_cast<size_t>(n));
            node.child[0] = rd32(p + 4);
            for (int i = 0; i < n; ++i) {
                const unsigned char* q = p + 8 + i * (kl + 8);
                Entry& e = node.e[static_cast<size_t>(i)];
                node.child[static_cast<size_t>(i) + 1] = rd32(q);
                setKey(e.key, reinterpret_cast<const char*>(q + 8), kl);
                e.rec = rd32(q + 4);
            }
            return node;
        }
        if (type != 2 && type != 3) corrupt("page " + std::to_string(off) + " has unknown type " + std::to_string(type));
        node.leaf = true;
        size_t L, n, used;
        leafHeader(p, off, L, n, used);
        sizeEntries(node.e, n);
        noteLeafBytes(off, used, n);
        key_ = prev; // keys decode in place, each over the one before
        size_t pos = 6;
        for (size_t i = 0; i < n; ++i) {
            node.e[i].rec = leafEntry(p, off, L, used, pos, key_);
            setKey(node.e[i].key, key_.data(), key_.size());
        }
        return node;
    }

    bool searchLeaf(uint32_t off, const std::string& prev, const LeafQuery& q, LeafHit& hit,
                    Entry& out) override {
        file_.readPageInto(off, kPage, page_);
        const auto* p = reinterpret_cast<const unsigned char*>(page_.data());
        if (p[0] != 2 && p[0] != 3) return false;
        size_t L, n, used;
        leafHeader(p, off, L, n, used);
        key_ = prev;
        size_t pos = 6;
        hit.count = n;
        const size_t kl = static_cast<size_t>(info_.keyLen);
        size_t same = 0; // leading bytes the key before shares with the target
        for (size_t i = 0; i < n; ++i) {
            size_t d = 0;
            uint32_t rec = leafEntry(p, off, L, used, pos, key_, &d);
            same = i == 0 ? 0 : std::min(same, d); // bytes taken over from the key before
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

    bool searchBranch(const std::string& page, uint32_t off, const LeafQuery& q, size_t& idx,
                      uint32_t& child, std::string* ctx) override {
        const auto* p = reinterpret_cast<const unsigned char*>(page.data());
        if (p[0] != 0 && p[0] != 1) return false;
        const int n = rd16(p + 2);
        if (n > branchCap()) corrupt("branch page " + std::to_string(off) + " holds too many keys");
        const size_t kl = static_cast<size_t>(info_.keyLen);
        auto entryAt = [&](size_t i) { return p + 8 + i * (kl + 8); }; // child, record, key
        size_t lo = 0, hi = static_cast<size_t>(n);
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            size_t same = 0;
            if (q.before(mid, reinterpret_cast<const char*>(entryAt(mid) + 8), kl, same))
                lo = mid + 1;
            else
                hi = mid;
        }
        idx = lo;
        child = lo == 0 ? rd32(p + 4) : rd32(entryAt(lo - 1));
        if (ctx && lo > 0) ctx->assign(reinterpret_cast<const char*>(entryAt(lo - 1) + 8), kl);
        return true;
    }

    // Changes in a leaf's bytes: the key records before the place are only
    // read (each decoded over a copy of the one before, compared with the
    // key), the records after it move as one block, and only the new record
    // and the one after it (stored against another key now) are encoded.
    int editLeaf(uint32_t off, const std::string& ctx, const std::string& key, uint32_t rec,
                 bool insert, Cursor* up) override {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        if (key.size() != kl) return -1;
        if (!ctx.empty() && ctx.size() != kl) return -1; // no such context in our trees
        if (!readLeaf(off)) return -1;
        auto* p = reinterpret_cast<unsigned char*>(page_.data());
        size_t L, n, used;
        leafHeader(p, off, L, n, used);
        const Place* at = placeOf(off, ctx, key, n);
        switch (L) {
        case 1: return editLeafL<1>(p, off, n, used, ctx, key, rec, insert, up, at);
        case 2: return editLeafL<2>(p, off, n, used, ctx, key, rec, insert, up, at);
        case 3: return editLeafL<3>(p, off, n, used, ctx, key, rec, insert, up, at);
        default: return editLeafL<4>(p, off, n, used, ctx, key, rec, insert, up, at);
        }
    }

    // Where the order check of a leaf found the first key not below the key
    // it was checked for (sortedAlong's key, which a change then writes or
    // removes): the change of that key in the same bytes starts there.
    struct Place {
        uint32_t off = 0; // 0: none
        std::string ctx, key, page;
        size_t idx = 0, pos = 0;           // the record there (idx >= 1), where it starts
        unsigned char before[256 + 8] = {}; // the key of the record before it
    };
    std::array<Place, 2> places_;
    size_t nextPlace_ = 0;
    std::string_view probe_; // the key sortedAlong checks the way to

    bool sortedAlong(std::string_view key) override {
        probe_ = key;
        struct Reset {
            std::string_view& v;
            ~Reset() { v = {}; }
        } reset{probe_};
        return ClassicTag::sortedAlong(key);
    }

    const Place* placeOf(uint32_t off, const std::string& ctx, const std::string& key, size_t n) {
        for (auto& pl : places_) {
            if (pl.off != off || pl.key != key || pl.ctx != ctx || pl.idx > n) continue;
            if (pl.page != page_) { // written since
                pl.off = 0;
                continue;
            }
            return &pl;
        }
        return nullptr;
    }

    // editLeaf for record numbers of L bytes. Each key decodes over a copy of
    // the one before (kept: it may be the key before the place), in buffers
    // with room for a word past the key; a record of the same key as the one
    // before decodes nothing. A key is compared with the target only when it
    // shares no more bytes with the key before than that one agreed on with
    // the target; else it compares as that one did.
    template <size_t L>
    int editLeafL(unsigned char* p, uint32_t off, size_t n, size_t used, const std::string& ctx,
                  const std::string& key, uint32_t rec, bool insert, Cursor* up,
                  const Place* place) {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        const char* t = key.data();
        unsigned char* before = editKeyA_; // key i - 1
        unsigned char* cur = editKeyB_;    // key i, when another
        bool full = ctx.size() == kl;      // a key to repeat (none before the first key of the tree)
        size_t pos = 6, first = 0;
        if (place) { // the keys before the place are below the key
            full = true;
            std::memcpy(before, place->before, kl);
            pos = place->pos;
            first = place->idx;
        } else if (full) {
            std::memcpy(before, ctx.data(), kl);
        }
        const auto view = [&](const unsigned char* k) {
            return std::string_view(reinterpret_cast<const char*>(k), full ? kl : 0);
        };
        size_t same = full ? sharedPrefix(reinterpret_cast<const char*>(before), t, kl) : 0;
        int cmpKey = same == kl ? 0
                     : !full    ? -1
                     : before[same] < static_cast<unsigned char>(t[same]) ? -1
                                                                           : 1;
        const unsigned char* atKey = before;
        size_t at = n, atPos = 0, atSize = 0;
        uint32_t atRec = 0;
        int cmp = 1;
        const auto f = static_cast<unsigned char>(fill());
        const uint64_t fillWord = 0x0101010101010101ull * f;
        for (size_t i = first; i < n; ++i) {
            size_t start = pos;
            const bool dup = full && pos + L < used && p[pos + L] == L + 1;
            uint32_t r;
            if (dup) {
                // A run of records of the key before: below the target as
                // that key is, or (the target's key) up to its record number
                // (a run rises by record number: halved to the place).
                if (cmpKey < 0) {
                    const size_t k = runLength<L>(p, pos, used, n - i);
                    i += k - 1;
                    pos += k * (L + 1);
                    continue;
                }
                r = recOf<L>(p + pos);
                if (cmpKey == 0 && r < rec) {
                    const size_t k = runLength<L>(p, pos, used, n - i);
                    size_t lo = 1, hi = k; // the first record not below lies in [lo, k]
                    while (lo < hi) {
                        const size_t mid = (lo + hi) / 2;
                        if (recOf<L>(p + pos + mid * (L + 1)) < rec)
                            lo = mid + 1;
                        else
                            hi = mid;
                    }
                    if (lo == k) { // no record of the key left
                        i += k - 1;
                        pos += k * (L + 1);
                        continue;
                    }
                    i += lo;
                    pos += lo * (L + 1);
                    r = recOf<L>(p + pos);
                }
                start = pos;
                pos += L + 1;
            } else {
                size_t d = 0;
                const unsigned char* q = p + pos;
                size_t S = 0, dd = 0, m = 0;
                if (full && pos + L + 2 <= used) {
                    S = q[L] == 0 ? 256 : q[L];
                    dd = q[L + 1];
                    m = S - L - 2;
                }
                if (full && S >= L + 2 && pos + S <= used && dd <= kl && m <= kl - dd &&
                    (m + dd == kl || !hasEscapeWords(q + L + 2, m))) {
                    // Its bytes as they stand and fill bytes, over the key before.
                    r = recOf<L>(q);
                    copyWords(cur, before, dd);
                    for (size_t j = dd + m; j < kl; j += 8)
                        std::memcpy(cur + j, &fillWord, 8);
                    copyWords(cur + dd, q + L + 2, m);
                    d = dd;
                    pos += S;
                } else {
                    std::string& k = editB_;
                    if (full)
                        k.assign(reinterpret_cast<const char*>(before), kl);
                    else
                        k.clear(); // the first key of the tree: stored whole
                    r = leafEntry(p, off, L, used, pos, k, &d);
                    std::memcpy(cur, k.data(), kl);
                }
                full = true;
                if (d <= same) {
                    same = d + sharedPrefix(reinterpret_cast<const char*>(cur) + d, t + d, kl - d);
                    cmpKey = same == kl ? 0 : cur[same] < static_cast<unsigned char>(t[same]) ? -1 : 1;
                }
            }
            cmp = cmpKey != 0 ? cmpKey : r < rec ? -1 : r > rec ? 1 : 0;
            if (cmp >= 0) {
                at = i;
                atPos = start;
                atSize = pos - start;
                atRec = r;
                atKey = dup ? before : cur;
                break;
            }
            if (!dup) std::swap(before, cur);
        }
        if (at == n) atPos = pos; // after the last record
        // The key before the place: none before the first key of the tree.
        const std::string_view prev = at == 0 ? std::string_view(ctx) : view(before);
        auto* q = edit_; // the records written, before they go into the page
        size_t newSize, oldEnd;
        if (insert) {
            if (at < n && cmp == 0) return 0;
            if constexpr (L < 4) {
                if ((rec >> (8 * L)) != 0) return -1; // a wider record number
            }
            newSize = putRecord(q, L, rec, prev, key);
            if (at < n) newSize += putRecord(q + newSize, L, atRec, key, view(atKey));
            oldEnd = atPos + atSize;
        } else {
            if (at == n || cmp != 0) return 0;
            if (n == 1) return -1; // the page empties
            oldEnd = atPos + atSize;
            newSize = 0;
            if (at + 1 < n) {
                editC_.assign(view(atKey));
                const uint32_t r = leafEntry(p, off, L, used, pos, editC_);
                newSize = putRecord(q, L, r, prev, editC_);
                oldEnd = pos;
            }
        }
        const size_t newUsed = used - (oldEnd - atPos) + newSize;
        if (newUsed > kPage) {
            if (!insert || !up || up->path.empty()) return -1; // the root splits page-wise
            return splitBytes(off, ctx, L, n + 1, used, atPos, oldEnd, newSize, newUsed, *up) ? 1
                                                                                              : -1;
        }
        std::memmove(p + atPos + newSize, p + oldEnd, used - oldEnd);
        std::memcpy(p + atPos, q, newSize);
        if (newUsed < used) std::memset(p + newUsed, 0, used - newUsed);
        wr16(p + 2, static_cast<uint32_t>(insert ? n + 1 : n - 1));
        wr16(p + 4, static_cast<uint32_t>(newUsed));
        writeLeaf(off, page_);
        return 1;
    }

    // An insert the leaf has no room for: its records as they would stand
    // (those before and after the place as they are, the new ones from
    // edit_) are cut at a record, which goes up as the separator. The
    // records after it were stored against it, so both pages take their
    // bytes as they are. False when no cut fits (nothing changed).
    bool splitBytes(uint32_t off, const std::string& ctx, size_t L, size_t count, size_t used,
                    size_t atPos, size_t oldEnd, size_t newSize, size_t total, Cursor& up) {
        auto* p = reinterpret_cast<unsigned char*>(page_.data());
        split_.resize(total);
        auto* b = reinterpret_cast<unsigned char*>(split_.data());
        std::memcpy(b, p, atPos);
        std::memcpy(b + atPos, edit_, newSize);
        std::memcpy(b + atPos + newSize, p + oldEnd, used - oldEnd);
        size_t m = 0;
        uint32_t sepRec = 0;
        bool cut;
        switch (L) {
        case 1: cut = splitCut<1>(b, off, count, total, ctx, m, sepRec); break;
        case 2: cut = splitCut<2>(b, off, count, total, ctx, m, sepRec); break;
        case 3: cut = splitCut<3>(b, off, count, total, ctx, m, sepRec); break;
        default: cut = splitCut<4>(b, off, count, total, ctx, m, sepRec); break;
        }
        if (!cut) return false;
        const uint32_t right = newLeafPage();
        for (const auto& step : up.path)
            if (step.off == right) corrupt("free page " + std::to_string(right) + " in use");
        if (right == off) corrupt("free page " + std::to_string(right) + " in use");
        std::memcpy(p + 6, b + 6, starts_[m] - 6);
        std::memset(p + starts_[m], 0, kPage - starts_[m]);
        wr16(p + 2, static_cast<uint32_t>(m));
        wr16(p + 4, starts_[m]);
        writeLeaf(off, page_);
        right_.assign(kPage, '\0');
        auto* r = reinterpret_cast<unsigned char*>(right_.data());
        const size_t bytes = starts_[count] - starts_[m + 1];
        r[0] = 2;
        r[1] = static_cast<unsigned char>(L);
        wr16(r + 2, static_cast<uint32_t>(count - m - 1));
        wr16(r + 4, static_cast<uint32_t>(6 + bytes));
        std::memcpy(r + 6, b + starts_[m + 1], bytes);
        writeLeaf(right, right_);
        splitOff(up, right, Entry{editC_, sepRec});
        return true;
    }

    // Where a leaf's records as they would stand (count of them in b, up to
    // total) are cut: starts_ notes where each starts, m is the record that
    // goes up (its key decoded into editC_, its record number in sepRec).
    // Halves by count, moved until both fit; false when none do.
    template <size_t L>
    bool splitCut(const unsigned char* b, uint32_t off, size_t count, size_t total,
                  const std::string& ctx, size_t& m, uint32_t& sepRec) {
        constexpr size_t R = L + 1;
        starts_.resize(count + 1);
        uint32_t* st = starts_.data();
        size_t pos = 6;
        for (size_t i = 0; i < count;) {
            if (pos + L < total && b[pos + L] == R) { // a run of the key before: R bytes each
                const size_t k = runLength<L>(b, pos, total, count - i);
                for (size_t j = 0; j < k; ++j)
                    st[i + j] = static_cast<uint32_t>(pos + j * R);
                i += k;
                pos += k * R;
                continue;
            }
            size_t S = pos + L < total ? b[pos + L] : 0;
            if (S == 0) S = 256;
            if (S < R || pos + S > total)
                corrupt("key record past the used area in page " + std::to_string(off));
            st[i++] = static_cast<uint32_t>(pos);
            pos += S;
        }
        st[count] = static_cast<uint32_t>(pos);
        auto leftSize = [&](size_t c) { return size_t(st[c]); };
        auto rightSize = [&](size_t c) { return 6 + size_t(st[count] - st[c + 1]); };
        m = count / 2;
        while (m > 1 && leftSize(m) > kPage)
            --m;
        while (m + 2 < count && rightSize(m) > kPage)
            ++m;
        if (m < 1 || m + 1 >= count || leftSize(m) > kPage || rightSize(m) > kPage) return false;
        // The key of record m: records of the key before change nothing; a
        // key part as it stands goes over the key before in whole words.
        const size_t kl = static_cast<size_t>(info_.keyLen);
        const auto f = static_cast<unsigned char>(fill());
        const uint64_t fillWord = 0x0101010101010101ull * f;
        unsigned char* k = editKeyA_;
        bool full = ctx.size() == kl;
        if (full) std::memcpy(k, ctx.data(), kl);
        for (size_t i = 0; i <= m; ++i) {
            size_t at = st[i];
            const unsigned char* q = b + at;
            if (q[L] == R && full) { // the key again
                sepRec = recOf<L>(q);
                continue;
            }
            const size_t S = q[L] == 0 ? 256 : q[L];
            if (full && S >= L + 2) {
                const size_t dd = q[L + 1], n = S - L - 2;
                if (dd <= kl && n <= kl - dd && (n + dd == kl || !hasEscapeWords(q + L + 2, n))) {
                    for (size_t j = dd + n; j < kl; j += 8)
                        std::memcpy(k + j, &fillWord, 8);
                    copyWords(k + dd, q + L + 2, n);
                    sepRec = recOf<L>(q);
                    continue;
                }
            }
            std::string& key = editB_; // runs, escapes, the first key of the tree
            if (full)
                key.assign(reinterpret_cast<const char*>(k), kl);
            else
                key.clear();
            sepRec = leafEntry(b, off, L, total, at, key);
            std::memcpy(k, key.data(), kl);
            full = true;
        }
        if (!full) return false; // no key (cannot be: record m is past the first)
        editC_.assign(reinterpret_cast<const char*>(k), kl);
        return true;
    }

    // One key record (record number, size byte, the key after prev); its size.
    size_t putRecord(unsigned char* q, size_t L, uint32_t rec, std::string_view prev,
                     std::string_view key) const {
        for (size_t k = 0; k < L; ++k)
            q[k] = static_cast<unsigned char>(rec >> (8 * k));
        const size_t S = L + keyBytes(prev, key, q + L + 1);
        q[L] = static_cast<unsigned char>(S == 256 ? 0 : S);
        return S;
    }

    int leafInOrder(uint32_t off, const std::string& ctx, const std::string* low,
                    const std::string* high) override {
        if (!readLeaf(off)) return -1;
        const auto* p = reinterpret_cast<const unsigned char*>(page_.data());
        size_t L, n, used;
        leafHeader(p, off, L, n, used);
        switch (L) {
        case 1: return inOrder<1>(p, off, n, used, ctx, low, high);
        case 2: return inOrder<2>(p, off, n, used, ctx, low, high);
        case 3: return inOrder<3>(p, off, n, used, ctx, low, high);
        default: return inOrder<4>(p, off, n, used, ctx, low, high);
        }
    }

    // The order check of a leaf whose record numbers take L bytes. A key
    // shares its first d bytes with the one before: the order shows from
    // there on (a record of the same key: by record number). The key before
    // stands in a buffer with room past the key length, so that a key part
    // as it stands and its fill bytes go over it in whole words.
    template <size_t L>
    int inOrder(const unsigned char* p, uint32_t off, size_t n, size_t used,
                const std::string& ctx, const std::string* low, const std::string* high) {
        if (n == 0) return 1;
        const size_t kl = static_cast<size_t>(info_.keyLen);
        std::string& key = editA_;
        key.assign(ctx);
        size_t pos = 6;
        uint32_t lastRec = leafEntry(p, off, L, used, pos, key);
        if (low && compareKey(key, *low) < 0) return 0;
        unsigned char* k = orderKey_;
        std::memcpy(k, key.data(), kl);
        const auto f = static_cast<unsigned char>(fill());
        const uint64_t fillWord = 0x0101010101010101ull * f;
        // The place of probe_: the first key not below it. Keys below it
        // share sameK bytes with it; a key that shares more with the key
        // before is below it as that one is.
        const char* K = probe_.data();
        bool seek = probe_.size() == kl && compareKey(key, probe_) < 0;
        size_t sameK = seek ? sharedPrefix(key.data(), K, kl) : 0;
        Place& place = places_[nextPlace_];
        place.off = 0;
        place.idx = n;
        for (size_t i = 1; i < n; ++i) {
            if (pos + L + 1 > used)
                corrupt("key count past the used area in page " + std::to_string(off));
            const unsigned char* q = p + pos;
            const size_t S = q[L] == 0 ? 256 : q[L];
            const uint32_t r = recOf<L>(q);
            if (S == L + 1) { // the key before again: only its record number rises
                if (lastRec >= r) return 0;
                lastRec = r;
                pos += S;
                continue;
            }
            if (S >= L + 2 && pos + S <= used) {
                const size_t dd = q[L + 1], m = S - L - 2;
                const unsigned char* data = q + L + 2;
                if (dd <= kl && m <= kl - dd && (m + dd == kl || !hasEscapeWords(data, m))) {
                    int c = 0; // the key before against this one
                    for (size_t j = 0; j < m && c == 0; ++j)
                        if (k[dd + j] != data[j]) c = k[dd + j] > data[j] ? 1 : -1;
                    for (size_t j = dd + m; j < kl && c == 0; ++j)
                        if (k[j] != f) c = k[j] > f ? 1 : -1;
                    if (c > 0 || (c == 0 && lastRec >= r)) return 0;
                    if (seek && dd <= sameK) {
                        size_t j = dd + sharedPrefix(reinterpret_cast<const char*>(data), K + dd, m);
                        int ck; // this key against probe_
                        if (j < dd + m) {
                            ck = data[j - dd] < static_cast<unsigned char>(K[j]) ? -1 : 1;
                        } else {
                            while (j < kl && static_cast<unsigned char>(K[j]) == f)
                                ++j;
                            ck = j == kl ? 0 : f < static_cast<unsigned char>(K[j]) ? -1 : 1;
                        }
                        if (ck >= 0) {
                            notePlace(place, i, pos, k);
                            seek = false;
                        } else {
                            sameK = j;
                        }
                    }
                    for (size_t j = dd + m; j < kl; j += 8)
                        std::memcpy(k + j, &fillWord, 8);
                    copyWords(k + dd, data, m);
                    lastRec = r;
                    pos += S;
                    continue;
                }
            }
            // Runs, escapes (or damage, which the decoder reports).
            std::string& cur = editB_;
            cur.assign(reinterpret_cast<const char*>(k), kl);
            size_t d = 0;
            const size_t start = pos;
            const uint32_t rr = leafEntry(p, off, L, used, pos, cur, &d);
            const auto* b = reinterpret_cast<const unsigned char*>(cur.data());
            const size_t j = d + sharedPrefix(reinterpret_cast<const char*>(k) + d, cur.data() + d, kl - d);
            if (j < kl ? k[j] > b[j] : lastRec >= rr) return 0;
            if (seek) {
                if (compareKey(cur, probe_) >= 0) {
                    notePlace(place, i, start, k);
                    seek = false;
                } else {
                    sameK = sharedPrefix(cur.data(), K, kl);
                }
            }
            std::memcpy(k, b, kl);
            lastRec = rr;
        }
        if (high && compareKey(std::string_view(reinterpret_cast<const char*>(k), kl), *high) > 0)
            return 0;
        if (seek) notePlace(place, n, pos, k); // after the last key
        if (place.idx < n || seek) {
            place.off = off;
            place.ctx = ctx;
            place.key.assign(probe_);
            place.page = page_;
            nextPlace_ = (nextPlace_ + 1) % places_.size();
        }
        return 1;
    }

    void notePlace(Place& place, size_t idx, size_t pos, const unsigned char* before) {
        place.idx = idx;
        place.pos = pos;
        std::memcpy(place.before, before, static_cast<size_t>(info_.keyLen));
    }

    // How many records from pos on (at most left) repeat the key before: a
    // record of L + 1 bytes each, four tested at a time.
    template <size_t L>
    static size_t runLength(const unsigned char* p, size_t pos, size_t used, size_t left) {
        constexpr size_t R = L + 1;
        if (pos + L >= used) return 0;
        left = std::min(left, (used - 1 - pos - L) / R + 1); // size bytes inside the used area
        const unsigned char* q = p + pos + L;
        size_t k = 0;
        if constexpr (R == 4 && std::endian::native == std::endian::little) {
            // Eight records in four words: their size bytes are each word's 4th and 8th.
            constexpr uint64_t mask = 0xFF000000FF000000ull, want = 0x0400000004000000ull;
            while (k + 8 <= left) {
                uint64_t w[4];
                std::memcpy(w, q - L, sizeof w);
                if (((w[0] & mask) ^ want) | ((w[1] & mask) ^ want) | ((w[2] & mask) ^ want) |
                    ((w[3] & mask) ^ want))
                    break;
                k += 8;
                q += 8 * R;
            }
        }
        while (k + 4 <= left && (q[0] == R) & (q[R] == R) & (q[2 * R] == R) & (q[3 * R] == R)) {
            k += 4;
            q += 4 * R;
        }
        while (k < left && q[0] == R) {
            ++k;
            q += R;
        }
        return k;
    }

    template <size_t L> static uint32_t recOf(const unsigned char* q) {
        if constexpr (L >= 3 && std::endian::native == std::endian::little) {
            uint32_t r; // the size byte follows: four bytes are there to read
            std::memcpy(&r, q, 4);
            return L == 3 ? r & 0xFFFFFF : r;
        }
        uint32_t r = q[0];
        if constexpr (L > 1) r |= uint32_t(q[1]) << 8;
        if constexpr (L > 2) r |= uint32_t(q[2]) << 16;
        if constexpr (L > 3) r |= uint32_t(q[3]) << 24;
        return r;
    }

    // Whether m bytes hold an escape byte 0xFF, a word at a time.
    static bool hasEscapeWords(const unsigned char* q, size_t m) {
        size_t j = 0;
        for (; j + 8 <= m; j += 8) {
            uint64_t w;
            std::memcpy(&w, q + j, 8);
            w = ~w; // a byte 0xFF is a zero byte now
            if ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) return true;
        }
        for (; j < m; ++j)
            if (q[j] == 0xFF) return true;
        return false;
    }

    // m bytes in whole words (the last one overlapping the one before), no
    // loop for short ones.
    static void copyWords(unsigned char* to, const unsigned char* from, size_t m) {
        if (m >= 8) {
            for (size_t j = 0; j + 8 <= m; j += 8)
                std::memcpy(to + j, from + j, 8);
            std::memcpy(to + m - 8, from + m - 8, 8);
        } else if (m >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + m - 4, from + m - 4, 4);
        } else if (m > 0) {
            to[0] = from[0];
            to[m / 2] = from[m / 2];
            to[m - 1] = from[m - 1];
        }
    }

    // The page into page_; false when it is no leaf (not kept then).
    bool readLeaf(uint32_t off) {
        if (const std::string* kept = recent_.find(off)) {
            page_ = *kept;
            return true;
        }
        file_.readPageInto(off, kPage, page_);
        if (page_[0] != 2 && page_[0] != 3) return false;
        recent_.remember(off, page_);
        return true;
    }

    static bool hasEscape(const unsigned char* q, size_t m) {
        bool any = false;
        for (size_t j = 0; j < m; ++j)
            any |= q[j] == 0xFF;
        return any;
    }

    // The record number of L bytes at q.
    static uint32_t recAt(const unsigned char* q, size_t L) {
        uint32_t r = q[0];
        if (L > 1) r |= uint32_t(q[1]) << 8;
        if (L > 2) r |= uint32_t(q[2]) << 16;
        if (L > 3) r |= uint32_t(q[3]) << 24;
        return r;
    }

    // The header of a leaf page: record-number width, key count, used area.
    void leafHeader(const unsigned char* p, uint32_t off, size_t& L, size_t& n,
                    size_t& used) const {
        L = p[1];
        if (L < 1 || L > 4) corrupt("leaf page " + std::to_string(off) + " with record-number length " + std::to_string(L));
        n = rd16(p + 2);
        used = rd16(p + 4);
        if (used < 6 || used > kPage) corrupt("leaf page " + std::to_string(off) + " used area " + std::to_string(used));
        // Every key record takes at least L + 1 bytes.
        if (n * (L + 1) > used - 6)
            corrupt("key count past the used area in page " + std::to_string(off));
    }

    // Decodes the key record at pos over key (the key before it: key length
    // bytes, or empty before the first key of the tree) and moves pos on.
    // Returns the record number.
    [[gnu::always_inline]] uint32_t leafEntry(const unsigned char* p, uint32_t off, size_t L,
                                              size_t used, size_t& pos, std::string& key,
                                              size_t* shared = nullptr) const {
        const size_t kl = static_cast<size_t>(info_.keyLen);
        if (pos + L + 1 > used)
            corrupt("key count past the used area in page " + std::to_string(off));
        uint32_t rec = p[pos];
        if (L > 1) rec |= uint32_t(p[pos + 1]) << 8;
        if (L > 2) rec |= uint32_t(p[pos + 2]) << 16;
        if (L > 3) rec |= uint32_t(p[pos + 3]) << 24;
        size_t S = p[pos + L];
        if (S == 0) S = 256;
        if (pos + S > used || S < L + 1)
            corrupt("key record past the used area in page " + std::to_string(off));
        if (S == L + 1) {
            if (key.size() != kl)
                corrupt("duplicate key without a previous key in page " + std::to_string(off));
            if (shared) *shared = kl;
        } else {
            size_t d = p[pos + L + 1];
            size_t m = S - L - 2;
            if (d > kl || (d > 0 && key.size() != kl))
                corrupt("bad prefix length in page " + std::to_string(off));
            if (shared) *shared = d;
            key.resize(kl); // only before the first key of the tree (d is 0 then)
            char* k = key.data();
            const unsigned char* data = p + pos + L + 2;
            if (m + d == kl) {
                std::memcpy(k + d, data, m);
            } else if (m <= 16 && m <= kl - d && kl - d <= 32 && !hasEscape(data, m)) {
                // A short key part as it stands and fill bytes: no calls.
                for (size_t j = 0; j < m; ++j)
                    k[d + j] = static_cast<char>(data[j]);
                const char f = fill();
                for (size_t j = d + m; j < kl; ++j)
                    k[j] = f;
            } else {
                size_t w = d;
                for (size_t j = 0; j < m;) {
                    size_t run = 1;
                    unsigned char c = data[j];
                    if (c != 0xFF) { // bytes as they stand, up to the next run
                        const auto* esc =
                            static_cast<const unsigned char*>(std::memchr(data + j, 0xFF, m - j));
                        const size_t n = (esc ? static_cast<size_t>(esc - data) : m) - j;
                        if (w + n > kl)
                            corrupt("key longer than the key length in page " +
                                    std::to_string(off));
                        std::memcpy(k + w, data + j, n);
                        w += n;
                        j += n;
                        continue;
                    }
                    {
                        if (j + 1 >= m) corrupt("bad run in page " + std::to_string(off));
                        run = data[j + 1];
                        if (run == 1) {
                            j += 2;
                        } else {
                            if (j + 2 >= m || run == 0)
                                corrupt("bad run in page " + std::to_string(off));
                            c = data[j + 2];
                            j += 3;
                        }
                    }
                    if (w + run > kl)
                        corrupt("key longer than the key length in page " + std::to_string(off));
                    std::memset(k + w, c, run);
                    w += run;
                }
                std::memset(k + w, fill(), kl - w);
            }
        }
        pos += S;
        return rec;
    }

    bool isLeafPage(uint32_t off) override {
        unsigned type = static_cast<unsigned char>(file_.readPage(off, kPage)[0]);
        return type == 2 || type == 3; // anything else is decoded (and judged) as a page
    }

    void encode(const Node& n, char* page) override {
        auto* p = reinterpret_cast<unsigned char*>(page);
        const size_t kl = static_cast<size_t>(info_.keyLen);
        bool isRoot = n.off == root_;
        if (!n.leaf) {
            p[0] = isRoot ? 1 : 0;
            p[1] = 4;
            wr16(p + 2, static_cast<uint32_t>(n.e.size()));
            wr32(p + 4, n.child[0]);
            for (size_t i = 0; i < n.e.size(); ++i) {
                unsigned char* q = p + 8 + i * (kl + 8);
                wr32(q, n.child[i + 1]);
                wr32(q + 4, n.e[i].rec);
                std::memcpy(q + 8, n.e[i].key.data(), std::min(kl, n.e[i].key.size()));
            }
            return;
        }
        uint32_t maxRec = 0;
        for (auto& e : n.e) maxRec = std::max(maxRec, e.rec);
        size_t L = static_cast<size_t>(recLenFor(maxRec));
        p[0] = isRoot ? 3 : 2;
        p[1] = static_cast<unsigned char>(L);
        wr16(p + 2, static_cast<uint32_t>(n.e.size()));
        // Key records go to a buffer with room for one record past the page,
        // so that an overflow is found after the record that makes it.
        body_.resize(kPage + 4 + 2 + kl);
        auto* b = reinterpret_cast<unsigned char*>(body_.data());
        size_t pos = 6;
        const std::string* prev = &n.prev;
        for (auto& e : n.e) {
            wr32(b + pos, e.rec); // the bytes past L are written over next
            const size_t S = L + keyBytes(*prev, e.key, b + pos + L + 1);
            b[pos + L] = static_cast<unsigned char>(S == 256 ? 0 : S);
            pos += S;
            if (pos > kPage) corrupt("leaf page overflow while writing " + std::to_string(n.off));
            prev = &e.key;
        }
        wr16(p + 4, static_cast<uint32_t>(pos));
        std::memcpy(p + 6, b + 6, pos - 6);
        noteLeafBytes(n.off, pos, n.e.size());
    }

    bool fits(const Node& n) override {
        if (!n.leaf) return n.e.size() <= static_cast<size_t>(branchCap());
        return leafSize(n, 0, n.e.size(), n.prev) <= kPage;
    }
    bool partFits(const Node& whole, size_t from, size_t to, const std::string& prev) override {
        if (!whole.leaf) return to - from <= static_cast<size_t>(branchCap());
        return leafSize(whole, from, to, prev) <= kPage;
    }
    bool underflow(const Node& n) override { return n.e.empty(); }

    // The used area of a leaf read or written with that many keys, so that an
    // insert weighs only the key records it changes. A page another program
    // wrote takes at least as many bytes as ours does for the same keys (ours
    // use the longest shared prefix, the narrowest record number and the
    // shorter of the two key forms), so sizes from it are upper bounds.
    struct LeafBytes {
        uint16_t bytes;
        uint16_t count;
    };
    void noteLeafBytes(uint32_t off, size_t bytes, size_t count) {
        if (leafBytes_.size() >= 4 * kCachedLeaves) leafBytes_.clear(); // kept for the pages in use
        leafBytes_[off] = {static_cast<uint16_t>(bytes), static_cast<uint16_t>(count)};
    }
    Room leafTakes(const Node& n, size_t at, const std::string& key, uint32_t rec) override {
        auto it = leafBytes_.find(n.off);
        if (it == leafBytes_.end() || it->second.count != n.e.size() || at > n.e.size())
            return Room::Unknown;
        uint32_t maxRec = 0;
        for (auto& e : n.e)
            maxRec = std::max(maxRec, e.rec);
        const long before = recLenFor(maxRec), after = recLenFor(std::max(maxRec, rec));
        const std::string& prev = at == 0 ? n.prev : n.e[at - 1].key;
        long size = long(it->second.bytes) + (after - before) * long(n.e.size()) + after +
                    long(keyBytes(prev, key, nullptr));
        if (at < n.e.size())
            size += long(keyBytes(key, n.e[at].key, nullptr)) -
                    long(keyBytes(prev, n.e[at].key, nullptr));
        return size <= long(kPage) ? Room::Yes : Room::Split;
    }
    bool leafAccepts(const Node& leaf, const Entry& e) override {
        if (leaf.e.empty()) {
            buildBody_ = 0;
            buildMaxRec_ = 0;
        }
        size_t body =
            buildBody_ + keyBytes(leaf.e.empty() ? leaf.prev : leaf.e.back().key, e.key, nullptr);
        uint32_t maxRec = std::max(buildMaxRec_, e.rec);
        size_t L = static_cast<size_t>(recLenFor(maxRec));
        if (6 + body + L * (leaf.e.size() + 1) > kPage) return false;
        buildBody_ = body;
        buildMaxRec_ = maxRec;
        return true;
    }
    int branchBuildCap() override { return branchCap(); }
    bool newPageLeftOnSplit() const override { return false; }
    bool deleteWithSuccessor() const override { return true; }
    bool trackPrev() const override { return true; }
    bool keepsWays() const override { return true; }
    void writeTagHeader() override {
        unsigned char r[4];
        wr32(r, root_);
        file_.writePage(info_.headerOff + 2, std::string(reinterpret_cast<char*>(r), 4));
        file_.markChanged();
    }

private:
    size_t buildBody_ = 0;
    uint32_t buildMaxRec_ = 0;
    std::string page_, key_, body_; // buffers of the page read, the key decoded, the keys encoded
    std::string editA_, editB_, editC_; // keys decoded by a change in the bytes
    std::string split_, right_;         // a leaf's records past a page, the new page of a split
    std::vector<uint32_t> starts_;      // where each of those records starts
    unsigned char edit_[2 * 260];       // key records it writes
    unsigned char editKeyA_[256 + 8], editKeyB_[256 + 8]; // keys decoded by a change in the bytes
    unsigned char orderKey_[256 + 8];   // the key before, in the order check (room for a word past it)
    std::unordered_map<uint32_t, LeafBytes> leafBytes_;
};

KeyKind kindOfType(uint16_t t) {
    switch (t) {
    case 0x0008: case 0x0002: return KeyKind::Numeric;
    case 0x0020: return KeyKind::Date;
    case 0x0080: return KeyKind::Logical;
    default: return KeyKind::Character;
    }
}
uint16_t typeOfKind(KeyKind k) {
    switch (k) {
    case KeyKind::Numeric: return 0x0008;
    case KeyKind::Date: return 0x0020;
    case KeyKind::Logical: return 0x0080;
    default: return 0x0400;
    }
}

class NsxFile final : public IndexFile {
public:
    NsxFile(std::unique_ptr<File> f, const std::string& path, bool writable)
        : IndexFile(std::move(f), path, Format::Nsx, writable) {
        headerSize_ = kPage;
    }

    bool refresh() override {
        unsigned char h[14];
        if (file_->readAt(0, h, sizeof h) != sizeof h) corrupt("header truncated");
        uint16_t version = rd16(h + 4);
        if (version == version_) return false;
        size_ = file_->size();
        version_ = version;
        freeHead_ = rd32(h + 6);
        if (freeHead_ == 0) freeHead_ = kNoPage;
        for (auto& t : tags_) {
            unsigned char r[4];
            if (file_->readAt(t->info().headerOff + 2, r, 4) != 4) corrupt("tag header truncated");
            uint32_t root = rd32(r);
            if (root < kPage || root % kPage || uint64_t(root) + kPage > size_)
                corrupt("tag " + t->info().name + " root offset invalid");
            static_cast<NsxTag*>(t.get())->setRoot(root);
        }
        return true;
    }

    void readHeader() {
        if (size_ < kPage) corrupt("file shorter than its header");
        std::string h(kPage, '\0');
        if (file_->readAt(0, h.data(), kPage) != kPage) corrupt("header truncated");
        const auto* p = reinterpret_cast<const unsigned char*>(h.data());
        if (p[0] == 'I') corrupt("large-file variant (page numbers) is not supported");
        if (p[0] != 'i') corrupt("unknown signature");
        if (p[1] != 0) writable_ = false;
        int n = rd16(p + 2);
        if (n > kMaxTags) corrupt("tag count " + std::to_string(n) + " too large");
        version_ = rd16(p + 4);
        freeHead_ = rd32(p + 6);
        if (freeHead_ == 0) freeHead_ = kNoPage;
        for (int i = 0; i < n; ++i) {
            const unsigned char* t = p + 14 + 16 * i;
            TagInfo info;
            info.name = cString(t, 12);
            info.headerOff = rd32(t + 12);
            if (info.headerOff < kPage || info.headerOff % kPage || uint64_t(info.headerOff) + kPage > size_)
                corrupt("tag " + info.name + " header offset invalid");
            std::string th(kPage, '\0');
            file_->readAt(info.headerOff, th.data(), kPage);
            const auto* q = reinterpret_cast<const unsigned char*>(th.data());
            if (q[0] != 'i') corrupt("tag " + info.name + " header signature");
            uint32_t root = rd32(q + 2);
            uint16_t type = rd16(q + 6);
            info.keyLen = rd16(q + 8);
            if (info.keyLen < 1 || info.keyLen > 250) corrupt("tag " + info.name + " key length invalid");
            info.unique = rd16(q + 10) == 1;
            info.descending = rd16(q + 12) == 1;
            info.keyExpr = cString(q + 14, 256);
            info.forExpr = cString(q + 270, 256);
            info.nsxType = static_cast<char>(kindOfType(type));
            info.writable = writable_ && q[1] == 0;
            if (q[1] != 0) info.readOnlyWhy = "special tag (update flags)";
            if (root < kPage || root % kPage || uint64_t(root) + kPage > size_)
                corrupt("tag " + info.name + " root offset invalid");
            auto tag = std::make_unique<NsxTag>(*this, info, root);
            tag->setKind(kindOfType(type));
            tags_.push_back(std::move(tag));
        }
        checkFreeList(freeHead_, kPage, [&](uint32_t off) {
            std::string page = readPage(off, kPage);
            const auto* q = reinterpret_cast<const unsigned char*>(page.data());
            if (q[0] != 'f') corrupt("free page " + std::to_string(off) + " not marked free");
            return rd32(q + 6);
        });
    }

    void writeTagTable() {
        std::string h(kPage, '\0');
        auto* p = reinterpret_cast<unsigned char*>(h.data());
        p[0] = 'i';
        wr16(p + 2, static_cast<uint32_t>(tags_.size()));
        wr16(p + 4, version_);
        wr32(p + 6, freeHead_);
        wr32(p + 10, static_cast<uint32_t>(size_));
        for (size_t i = 0; i < tags_.size(); ++i) {
            auto& info = tags_[i]->info();
            std::memcpy(p + 14 + 16 * i, info.name.data(), std::min<size_t>(info.name.size(), 11));
            wr32(p + 14 + 16 * i + 12, info.headerOff);
        }
        file_->writeAt(0, h.data(), kPage);
        size_ = std::max<uint64_t>(size_, kPage);
    }

    void writeTagHeaderPage(NsxTag& t) {
        const TagInfo& info = t.info();
        std::string h(kPage, '\0');
        auto* p = reinterpret_cast<unsigned char*>(h.data());
        p[0] = 'i';
        wr32(p + 2, t.root());
        wr16(p + 6, typeOfKind(t.kind()));
        wr16(p + 8, static_cast<uint32_t>(info.keyLen));
        wr16(p + 10, info.unique ? 1 : 0);
        wr16(p + 12, info.descending ? 1 : 0);
        std::memcpy(p + 14, info.keyExpr.data(), std::min<size_t>(info.keyExpr.size(), 255));
        std::memcpy(p + 270, info.forExpr.data(), std::min<size_t>(info.forExpr.size(), 255));
        writePage(info.headerOff, h);
    }

    using IndexFile::addTag;
    Tag& addTag(const TagInfo& in, KeyKind kind, EntrySource& sorted,
                const std::function<void(int)>& progress) override {
        requireWritable();
        TagInfo info = in;
        for (auto& c : info.name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (info.name.empty() || info.name.size() > 11)
            throw EngineError(ErrorCode::InvalidArgument, "Invalid tag name: " + in.name + "\rFile: " + path_, path_);
        if (info.keyLen < 1 || info.keyLen > 250)
            throw EngineError(ErrorCode::Index, "Key length " + std::to_string(info.keyLen) + " not possible\rFile: " + path_, path_);
        info.nsxType = static_cast<char>(kind);
        NsxTag* t = static_cast<NsxTag*>(tag(info.name));
        if (t) {
            info.headerOff = t->info().headerOff;
            t->releaseAll();
            t->info() = info;
            t->setKind(kind);
        } else {
            if (tags_.size() >= static_cast<size_t>(kMaxTags))
                throw EngineError(ErrorCode::Index, "Too many tags\rFile: " + path_, path_);
            info.headerOff = allocPage();
            auto nt = std::make_unique<NsxTag>(*this, info, 0);
            nt->setKind(kind);
            t = nt.get();
            tags_.push_back(std::move(nt));
        }
        t->build(sorted, progress);
        writeTagHeaderPage(*t);
        writeTagTable();
        markChanged();
        flush();
        return *t;
    }

    void writeFileHeader() override {
        version_ = static_cast<uint16_t>(version_ + 1);
        unsigned char h[14];
        h[0] = 'i';
        h[1] = 0;
        wr16(h + 2, static_cast<uint32_t>(tags_.size()));
        wr16(h + 4, version_);
        wr32(h + 6, freeHead_);
        wr32(h + 10, static_cast<uint32_t>(size_));
        file_->writeAt(0, h, sizeof h);
    }

    uint32_t allocPage() override {
        requireWritable();
        if (freeHead_ != kNoPage) {
            uint32_t off = freeHead_;
            std::string page = readPage(off, kPage);
            const auto* p = reinterpret_cast<const unsigned char*>(page.data());
            if (p[0] != 'f') corrupt("free page " + std::to_string(off) + " not marked free");
            uint32_t next = rd32(p + 6);
            if (next == 0) next = kNoPage;
            if (next == off) corrupt("free list cycle at " + std::to_string(off));
            freeHead_ = next;
            markChanged();
            return off;
        }
        uint32_t off = static_cast<uint32_t>((std::max<uint64_t>(size_, kPage) + kPage - 1) / kPage * kPage);
        size_ = uint64_t(off) + kPage;
        markChanged(); // the page is written when its tree is flushed
        return off;
    }

    void freePage(uint32_t off) override {
        for (auto& t : tags_)
            static_cast<NsxTag*>(t.get())->forget(off);
        std::string page(kPage, '\0');
        auto* p = reinterpret_cast<unsigned char*>(page.data());
        p[0] = 'f';
        wr32(p + 6, freeHead_);
        writePage(off, page);
        freeHead_ = off;
        markChanged();
    }

    uint16_t version_ = 0;
    uint32_t freeHead_ = kNoPage;
};

} // namespace

std::unique_ptr<IndexFile> openNsx(std::unique_ptr<File> f, const std::string& path, bool writable) {
    auto x = std::make_unique<NsxFile>(std::move(f), path, writable);
    x->readHeader();
    return x;
}

std::unique_ptr<IndexFile> createNsx(std::unique_ptr<File> f, const std::string& path) {
    auto x = std::make_unique<NsxFile>(std::move(f), path, true);
    x->writeTagTable();
    return x;
}

} // namespace tabulon::engine::idx
