#include "fulltext/TextMatch.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "fulltext/TextFold.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tabulon::fulltext {

namespace {

// What each byte reads as once flattened and folded: NUL and LF are left out,
// CR is a blank, everything else folds as foldText() folds it (1 or 2 bytes).
struct StreamFold {
    std::array<char, 2> chars[256];
    unsigned char size[256];
    StreamFold() {
        for (int b = 0; b < 256; ++b) {
            std::string f;
            if (b == '\r')
                f = " ";
            else if (b != 0 && b != '\n') {
                const char c = static_cast<char>(b);
                f = foldText(std::string_view(&c, 1));
            }
            size[b] = static_cast<unsigned char>(std::min<size_t>(f.size(), 2));
            chars[b] = {f.size() > 0 ? f[0] : '\0', f.size() > 1 ? f[1] : '\0'};
        }
    }
};

const StreamFold gStreamFold;

inline const StreamFold& streamFold() {
    return gStreamFold;
}

// The widest vector steps the processor has (chosen once, at start): 64 bytes
// (AVX-512), 32 (AVX2) or 16 (SSE2).
size_t widestScan() {
#if defined(__x86_64__)
    __builtin_cpu_init(); // may run before the library's own constructors
    if (__builtin_cpu_supports("avx512bw")) return 64;
    if (__builtin_cpu_supports("avx2")) return 32;
#endif
    return 16;
}

size_t gWidth = widestScan();

} // namespace

WordMatcher::WordMatcher(std::vector<std::string> foldedWords) {
    const StreamFold& sf = streamFold();
    for (std::string& text : foldedWords) {
        if (text.empty()) continue;
        Word w;
        w.text = std::move(text);
        for (int b = 0; b < 256; ++b) {
            const auto i = static_cast<size_t>(b);
            for (int k = 0; k < sf.size[b]; ++k)
                if (sf.chars[b][static_cast<size_t>(k)] == w.text[0]) {
                    w.lead[i] = true;
                }
            if (w.text.size() >= 2) {
                w.inside[i] =
                    sf.size[b] == 2 && sf.chars[b][0] == w.text[0] && sf.chars[b][1] == w.text[1];
                w.endsWithFirst[i] = sf.size[b] > 0 && sf.chars[b][sf.size[b] - 1] == w.text[0];
                w.startsWithSecond[i] = sf.size[b] > 0 && sf.chars[b][0] == w.text[1];
            }
        }
        const auto first = static_cast<unsigned char>(w.text[0]);
        if (first < 0x80) w.asciiLead = first | 0x20;
        if (w.text.size() >= 2 && static_cast<unsigned char>(w.text[1]) < 0x80)
            w.asciiSecond = static_cast<unsigned char>(w.text[1]) | 0x20;
        for (int y = 0; y < 256; ++y)
            w.nextOk[static_cast<size_t>(y)] =
                (y | 0x20) == w.asciiSecond || y >= 0x80 || y == '\n' || y == 0;
        std::array<bool, 256> folded{};
        for (int b = 0x80; b < 256; ++b)
            if (w.lead[static_cast<size_t>(b)]) folded[static_cast<size_t>(b | 0x20)] = true;
        for (int b = 0xA0; b < 256; ++b) {
            if (!folded[static_cast<size_t>(b)]) continue;
            // Values close together share a range: the few bytes between only
            // cost an exact test when they occur.
            if (!w.highRanges.empty() && b - w.highRanges.back().second <= 6)
                w.highRanges.back().second = static_cast<unsigned char>(b);
            else
                w.highRanges.emplace_back(static_cast<unsigned char>(b),
                                          static_cast<unsigned char>(b));
        }
        // A byte from 0x80 up holding the whole word takes no test of the next byte.
        w.highNeedsNext = true;
        for (int b = 0x80; b < 256; ++b)
            if (w.inside[static_cast<size_t>(b)]) w.highNeedsNext = false;
        w.fewHighLeads = w.highRanges.size() <= kFewHighLeads;
        // Words of three characters and more: their first (up to) eight as a
        // pattern for comparing eight text bytes at once, where all of them
        // are printable ASCII.
        const size_t fastLength = std::min<size_t>(w.text.size(), 8);
        bool printable = w.text.size() >= 3;
        unsigned char pattern[8] = {}, letters[8] = {}, mask[8] = {};
        for (size_t k = 0; k < fastLength; ++k) {
            const auto c = static_cast<unsigned char>(w.text[k]);
            printable = printable && c >= 0x20 && c < 0x7F;
            pattern[k] = c;
            letters[k] = c >= 'a' && c <= 'z' ? 0x20 : 0;
            mask[k] = 0xFF;
        }
        if (printable) {
            w.fastBytes = fastLength;
            std::memcpy(&w.fastText, pattern, 8);
            std::memcpy(&w.fastCase, letters, 8);
            std::memcpy(&w.fastMask, mask, 8);
        }
        if (!w.fewHighLeads) w.highRanges.clear();
        words_.push_back(std::move(w));
    }
    // Longer words are rarer: testing them first ends most misses early.
    std::stable_sort(words_.begin(), words_.end(),
                     [](const Word& a, const Word& b) { return a.text.size() > b.text.size(); });
}

bool WordMatcher::matches(const std::vector<std::string_view>& pieces) const {
    if (words_.empty()) return false;
    for (const Word& w : words_)
        if (!contains(w, pieces)) return false;
    return true;
}

// The folded text from byte `pos` of piece `piece` on starts with the word
// (the word's first character may be the second of a two-character fold).
bool WordMatcher::matchAt(const Word& w, const std::vector<std::string_view>& pieces, size_t piece,
                          size_t pos) const {
    const StreamFold& sf = streamFold();
    const auto first = static_cast<unsigned char>(pieces[piece][pos]);
    for (int k = 0; k < sf.size[first]; ++k) {
        if (sf.chars[first][static_cast<size_t>(k)] != w.text[0]) continue;
        size_t i = 1, p = piece, q = pos;
        unsigned char cur = first;
        int off = k + 1;
        bool ok = true;
        while (i < w.text.size()) {
            while (off >= sf.size[cur]) {
                // Next byte of the stream, across pieces; NUL and LF read as nothing.
                if (++q >= pieces[p].size()) {
                    do {
                        if (++p >= pieces.size()) return false;
                    } while (pieces[p].empty());
                    q = 0;
                }
                cur = static_cast<unsigned char>(pieces[p][q]);
                off = 0;
            }
            if (sf.chars[cur][static_cast<size_t>(off)] != w.text[i]) {
                ok = false;
                break;
            }
            ++off;
            ++i;
        }
        if (ok) return true;
    }
    return false;
}

// The word starts at a lead byte: the short words straight from the tables,
// the others (and line breaks, piece ends) the long way.
inline bool WordMatcher::hitAt(const Word& w, const std::vector<std::string_view>& pieces,
                               size_t piece, size_t pos) const {
    const std::string_view s = pieces[piece];
    const auto b = static_cast<unsigned char>(s[pos]);
    if (!w.lead[b]) return false;
    if (w.text.size() == 1) return true;
    if (w.fastBytes && pos + 8 <= s.size()) {
        // Eight bytes at once where each of those compared is a byte of its own
        // (ASCII, neither NUL nor LF): then the word is there exactly when they
        // equal its characters, in either case for letters.
        uint64_t x;
        std::memcpy(&x, s.data() + pos, 8);
        constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
        const uint64_t lf = x ^ (ones * '\n');
        const uint64_t odd =
            ((x & highs) | ((x - ones) & ~x & highs) | ((lf - ones) & ~lf & highs)) & w.fastMask;
        if (odd == 0) {
            if (((x | w.fastCase) & w.fastMask) != w.fastText) return false;
            if (w.text.size() <= 8) return true;
        }
    }
    const bool pair = w.text.size() == 2;
    if (w.inside[b]) return pair || matchAt(w, pieces, piece, pos);
    if (!w.endsWithFirst[b]) return false;
    if (pos + 1 < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos + 1]);
        if (c != 0 && c != '\n' && (!w.startsWithSecond[c] || pair)) return w.startsWithSecond[c];
    }
    return matchAt(w, pieces, piece, pos);
}

// Finds the places where a word may start: every byte that can lead it, in
// vector steps as wide as the processor has: each() over a block in steps of
// 64 bytes (AVX-512) or 32 (AVX2), next() within a record in steps of 32 or 16
// (SSE2), which cost less to set up. The first character in either case, or a byte from 0x80 up
// that may carry it, marks a place worth the exact test. When the word's
// first two characters are ASCII the next byte must be the second in either
// case, or one that may lead to it: from 0x80 up, or LF or NUL (left out, so
// the byte after counts).
class WordMatcher::LeadScan {
public:
    explicit LeadScan(const Word& w) : w_(w) {
        pair_ = w.asciiLead >= 0 && w.asciiSecond >= 0;
        highNext_ = pair_ && w.highNeedsNext;
        lead_ = w.asciiLead >= 0;
        highCount_ = w.highRanges.size();
        std::memset(leadBytes_, w.asciiLead, sizeof leadBytes_);
        std::memset(secondBytes_, w.asciiSecond, sizeof secondBytes_);
        for (size_t k = 0; k < highCount_; ++k) {
            std::memset(highFrom_[k], w.highRanges[k].first, sizeof highFrom_[k]);
            std::memset(highSpan_[k], w.highRanges[k].second - w.highRanges[k].first,
                        sizeof highSpan_[k]);
        }
    }
    // Bytes read past those of a step.
    size_t ahead() const { return pair_ ? 1 : 0; }
    // Calls visit(at) for each place from `from` on and before `end` that
    // may lead the word, in order; visit gives the place to go on from (after
    // `at`), `end` or beyond to stop.
    template <class Visit>
    void each(const unsigned char* data, size_t from, size_t end, Visit&& visit) const {
#if defined(__x86_64__)
        if (gWidth >= 32) return eachWide(data, from, end, visit);
#endif
        for (size_t at = next(data, from, end); at < end; at = next(data, visit(at), end)) {
        }
    }
    // The first place at or after `from` and before `end` that may lead the
    // word, or `end`.
    size_t next(const unsigned char* data, size_t from, size_t end) const {
        size_t i = from;
#if defined(__x86_64__)
        if (gWidth >= 32) return nextWide(data, from, end);
#endif
#if defined(__SSE2__)
        for (; i + 16 + ahead() <= end; i += 16)
            if (const unsigned m = mask16(data + i))
                return i + static_cast<size_t>(__builtin_ctz(m));
#endif
        return tail(data, i, end);
    }

private:
    const Word& w_;
    bool pair_ = false, lead_ = false, highNext_ = false;
    size_t highCount_ = 0;
    // Each byte repeated for the vector loads.
    alignas(32) unsigned char leadBytes_[32], secondBytes_[32];
    // Only the first highCount_ are set.
    alignas(32) unsigned char highFrom_[kFewHighLeads][32], highSpan_[kFewHighLeads][32];

    size_t tail(const unsigned char* data, size_t i, size_t end) const {
        for (; i < end; ++i)
            if (w_.lead[data[i]]) return i;
        return end;
    }

#if defined(__SSE2__)
    // Bit k set when byte k of the sixteen at p may lead the word.
    unsigned mask16(const unsigned char* p) const {
        const __m128i zero = _mm_setzero_si128(), caseBit = _mm_set1_epi8(0x20);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i folded = _mm_or_si128(x, caseBit);
        // (byte | 0x20) - from <= span, unsigned; bytes below 0x80 never fall in.
        __m128i high = w_.fewHighLeads ? zero : x; // else the sign bit of each byte from 0x80
        for (size_t k = 0; k < highCount_; ++k) {
            const __m128i d = _mm_sub_epi8(folded, load16(highFrom_[k]));
            high = _mm_or_si128(high, _mm_cmpeq_epi8(_mm_min_epu8(d, load16(highSpan_[k])), d));
        }
        __m128i hits = lead_ ? _mm_cmpeq_epi8(folded, load16(leadBytes_)) : zero;
        if (pair_) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
            const __m128i next = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(y, caseBit), load16(secondBytes_)),
                             _mm_cmplt_epi8(y, zero)),
                _mm_or_si128(_mm_cmpeq_epi8(y, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(y, zero)));
            hits = highNext_ ? _mm_and_si128(_mm_or_si128(hits, high), next)
                             : _mm_or_si128(_mm_and_si128(hits, next), high);
        } else {
            hits = _mm_or_si128(hits, high);
        }
        const auto m = static_cast<unsigned>(_mm_movemask_epi8(hits));
        return m;
    }
    static __m128i load16(const unsigned char* p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    }
#endif

#if defined(__x86_64__)
    // The same as mask16 for 32 bytes at a time, with the tests that do not
    // change along a word chosen by the template (the callers pick the case).
    struct Consts32 {
        __m256i lead, second, from[kFewHighLeads], span[kFewHighLeads];
    };
    __attribute__((target("avx2"))) Consts32 consts32() const {
        Consts32 c;
        c.lead = load32(leadBytes_);
        c.second = load32(secondBytes_);
        for (size_t k = 0; k < highCount_; ++k) {
            c.from[k] = load32(highFrom_[k]);
            c.span[k] = load32(highSpan_[k]);
        }
        return c;
    }
    template <bool Lead, bool Pair, bool AllHigh>
    __attribute__((target("avx2"), always_inline)) inline unsigned mask32(const unsigned char* p,
                                                                          const Consts32& c) const {
        const __m256i zero = _mm256_setzero_si256(), caseBit = _mm256_set1_epi8(0x20);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i folded = _mm256_or_si256(x, caseBit);
        __m256i high = zero;
        if constexpr (AllHigh) {
            high = x; // the sign bit of every byte from 0x80 up
        } else {
            for (size_t k = 0; k < highCount_; ++k) {
                const __m256i d = _mm256_sub_epi8(folded, c.from[k]);
                high = _mm256_or_si256(high, _mm256_cmpeq_epi8(_mm256_min_epu8(d, c.span[k]), d));
            }
        }
        __m256i hits = zero;
        if constexpr (Lead) hits = _mm256_cmpeq_epi8(folded, c.lead);
        if constexpr (Pair) {
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
            const __m256i next = _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(y, caseBit), c.second),
                                _mm256_cmpgt_epi8(zero, y)),
                _mm256_or_si256(_mm256_cmpeq_epi8(y, _mm256_set1_epi8('\n')),
                                _mm256_cmpeq_epi8(y, zero)));
            hits = highNext_ ? _mm256_and_si256(_mm256_or_si256(hits, high), next)
                             : _mm256_or_si256(_mm256_and_si256(hits, next), high);
        } else {
            hits = _mm256_or_si256(hits, high);
        }
        return static_cast<unsigned>(_mm256_movemask_epi8(hits));
    }
    template <bool Lead, bool Pair, bool AllHigh>
    __attribute__((target("avx2"))) size_t wideLoop(const unsigned char* data, size_t i,
                                                    size_t end) const {
        const Consts32 c = consts32();
        for (; i + 32 + (Pair ? 1 : 0) <= end; i += 32)
            if (const unsigned m = mask32<Lead, Pair, AllHigh>(data + i, c))
                return i + static_cast<size_t>(__builtin_ctz(m));
        // The last few bytes in steps of 16, then one by one.
        for (; i + 16 + ahead() <= end; i += 16)
            if (const unsigned m = mask16(data + i))
                return i + static_cast<size_t>(__builtin_ctz(m));
        return tail(data, i, end);
    }
    size_t nextWide(const unsigned char* data, size_t from, size_t end) const {
        const bool all = !w_.fewHighLeads;
        if (!lead_)
            return all ? wideLoop<false, false, true>(data, from, end)
                       : wideLoop<false, false, false>(data, from, end);
        if (!pair_)
            return all ? wideLoop<true, false, true>(data, from, end)
                       : wideLoop<true, false, false>(data, from, end);
        return all ? wideLoop<true, true, true>(data, from, end)
                   : wideLoop<true, true, false>(data, from, end);
    }
    // The marks of a step of 64 places from `base` on, in order; gives the
    // place to go on from.
    template <class Visit>
    __attribute__((always_inline)) static inline size_t visitStep(uint64_t hits, size_t base,
                                                                  Visit& visit) {
        while (hits) {
            const size_t go = visit(base + static_cast<size_t>(__builtin_ctzll(hits)));
            if (go >= base + 64) return go;
            hits &= ~uint64_t{0} << (go - base);
        }
        return base + 64;
    }
    // each() in steps of 32 bytes, two to a step of 64.
    template <bool Lead, bool Pair, bool AllHigh, class Visit>
    __attribute__((target("avx2"))) void each32(const unsigned char* data, size_t i, size_t end,
                                                Visit& visit) const {
        const Consts32 c = consts32();
        while (i + 64 + (Pair ? 1 : 0) <= end)
            i = visitStep(mask32<Lead, Pair, AllHigh>(data + i, c) |
                              uint64_t{mask32<Lead, Pair, AllHigh>(data + i + 32, c)} << 32,
                          i, visit);
        for (size_t at = next(data, i, end); at < end; at = next(data, visit(at), end)) {
        }
    }
    // each() in steps of 64 bytes with the mask registers of AVX-512. A
    // second load one byte on would always cross a cache line's border: the
    // test of the byte after each place comes from the step's own bytes,
    // shifted, and for the last place from the next step's first byte alone.
    template <bool Lead, bool Pair, bool AllHigh, class Visit>
    __attribute__((target("avx512bw"))) void each64(const unsigned char* data, size_t i, size_t end,
                                                    Visit& visit) const {
        const __m512i caseBit = _mm512_set1_epi8(0x20), lf = _mm512_set1_epi8('\n');
        const __m512i lead = _mm512_set1_epi8(static_cast<char>(w_.asciiLead)),
                      second = _mm512_set1_epi8(static_cast<char>(w_.asciiSecond));
        __m512i from[kFewHighLeads], span[kFewHighLeads];
        for (size_t k = 0; k < highCount_; ++k) {
            from[k] = _mm512_set1_epi8(static_cast<char>(w_.highRanges[k].first));
            span[k] = _mm512_set1_epi8(
                static_cast<char>(w_.highRanges[k].second - w_.highRanges[k].first));
        }
        while (i + 64 + (Pair ? 1 : 0) <= end) {
            const __m512i x = _mm512_loadu_si512(data + i);
            const __m512i folded = _mm512_or_si512(x, caseBit);
            __mmask64 high = 0;
            if constexpr (AllHigh) {
                high = _mm512_movepi8_mask(x);
            } else {
                for (size_t k = 0; k < highCount_; ++k)
                    high |= _mm512_cmple_epu8_mask(_mm512_sub_epi8(folded, from[k]), span[k]);
            }
            __mmask64 hits = 0;
            if constexpr (Lead) hits = _mm512_cmpeq_epi8_mask(folded, lead);
            if constexpr (Pair) {
                const __mmask64 here = _mm512_cmpeq_epi8_mask(folded, second) |
                                       _mm512_movepi8_mask(x) | _mm512_cmpeq_epi8_mask(x, lf) |
                                       _mm512_testn_epi8_mask(x, x);
                const __mmask64 next =
                    (here >> 1) | (static_cast<uint64_t>(w_.nextOk[data[i + 64]]) << 63);
                hits = highNext_ ? (hits | high) & next : (hits & next) | high;
            } else {
                hits |= high;
            }
            i = visitStep(hits, i, visit);
        }
        for (size_t at = next(data, i, end); at < end; at = next(data, visit(at), end)) {
        }
    }
    template <class Visit>
    void eachWide(const unsigned char* data, size_t from, size_t end, Visit& visit) const {
        const bool all = !w_.fewHighLeads;
        auto run = [&]<bool Lead, bool Pair>() {
            if (gWidth >= 64) {
                if (all)
                    each64<Lead, Pair, true>(data, from, end, visit);
                else
                    each64<Lead, Pair, false>(data, from, end, visit);
            } else if (all) {
                each32<Lead, Pair, true>(data, from, end, visit);
            } else {
                each32<Lead, Pair, false>(data, from, end, visit);
            }
        };
        if (!lead_)
            run.template operator()<false, false>();
        else if (!pair_)
            run.template operator()<true, false>();
        else
            run.template operator()<true, true>();
    }
    __attribute__((target("avx2"))) static __m256i load32(const unsigned char* p) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }
#endif
};

bool WordMatcher::contains(const Word& w, const std::vector<std::string_view>& pieces) const {
    return contains(LeadScan(w), w, pieces);
}

// One record's text is short: the scan of next() costs less to set up than
// each()'s.
bool WordMatcher::contains(const LeadScan& scan, const Word& w,
                           const std::vector<std::string_view>& pieces) const {
    for (size_t piece = 0; piece < pieces.size(); ++piece) {
        const std::string_view s = pieces[piece];
        const auto* data = reinterpret_cast<const unsigned char*>(s.data());
        const size_t n = s.size();
        for (size_t at = scan.next(data, 0, n); at < n; at = scan.next(data, at + 1, n))
            if (hitAt(w, pieces, piece, at)) return true;
    }
    return false;
}

size_t WordMatcher::setScanWidth(size_t bytes) {
    const size_t was = gWidth;
    gWidth = std::min<size_t>(bytes <= 16 ? 16 : bytes <= 32 ? 32 : 64, widestScan());
    return was;
}

namespace {

// Record numbers from byte offsets by a multiplication instead of a division:
// exact for offsets and record sizes below 2^32.
class RecordOf {
public:
    explicit RecordOf(size_t size) : size_(size), inverse_(~uint64_t{0} / size + 1) {}
    size_t operator()(size_t offset) const {
        if (size_ == 1) return offset;
        return static_cast<size_t>((static_cast<unsigned __int128>(offset) * inverse_) >> 64);
    }

private:
    size_t size_;
    uint64_t inverse_;
};

} // namespace

void WordMatcher::scanRecords(const char* block, size_t size, size_t count, bool zeros,
                              std::vector<uint32_t>& found, std::vector<size_t>* order) const {
    found.clear();
    if (words_.empty() || size == 0) return;
    const auto* data = reinterpret_cast<const unsigned char*>(block);
    const size_t end = size * count;
    const bool small = end <= UINT32_MAX; // then a multiplication finds the record
    const RecordOf recordOf(size);
    std::vector<std::string_view> pieces(1);
    auto record = [&](size_t r) {
        const std::string_view raw(block + r * size, size);
        return zeros ? untilZero(raw) : raw;
    };
    // The records holding word w among those in question (all without
    // `before`), ascending.
    auto pass = [&](const Word& w, const std::vector<uint32_t>* before,
                    std::vector<uint32_t>& out) {
        out.clear();
        const LeadScan scan(w);
        if (before && before->size() * 4 < count) {
            // Few left: each on its own.
            for (uint32_t r : *before) {
                pieces[0] = record(r);
                if (contains(scan, w, pieces)) out.push_back(r);
            }
            return;
        }
        // One pass over the block that crosses the records' borders between
        // places worth a test, and goes on at the next record in question
        // after a hit.
        size_t next = 0; // index into `before`
        auto inQuestion = [&](size_t r) {
            if (!before) return r;
            while (next < before->size() && (*before)[next] < r)
                ++next;
            return next < before->size() ? static_cast<size_t>((*before)[next]) : count;
        };
        size_t rec = inQuestion(0), recStart = rec * size, recEnd = recStart + size;
        bool loaded = false; // pieces[0] holds record rec
        auto moveTo = [&](size_t r) {
            rec = r;
            recStart = r * size;
            recEnd = recStart + size;
            loaded = false;
            return recStart;
        };
        scan.each(
            data, recStart, end, [&](size_t at) __attribute__((always_inline))->size_t {
                if (at >= recEnd) { // left the record: find the one the place is in
                    const size_t r = small ? recordOf(at) : at / size;
                    const size_t q = inQuestion(r);
                    moveTo(q);
                    if (q != r) return recStart; // out of question: on at the next one in question
                }
                if (!loaded) {
                    pieces[0] = record(rec);
                    loaded = true;
                }
                const size_t off = at - recStart;
                if (off >= pieces[0].size()) return recEnd; // past the record's end (its zero byte)
                if (!hitAt(w, pieces, 0, off)) return at + 1;
                out.push_back(static_cast<uint32_t>(rec));
                return moveTo(inQuestion(rec + 1));
            });
    };
    std::vector<uint32_t> before;
    if (order && order->size() != words_.size() && words_.size() > 1) {
        // The first block: each word over all records, the answer their
        // common records, and the order for the blocks after it the fewest
        // hits first (a rare word first leaves few records for the others).
        std::vector<size_t> hits(words_.size());
        std::vector<uint32_t> each, common;
        for (size_t k = 0; k < words_.size(); ++k) {
            pass(words_[k], nullptr, each);
            hits[k] = each.size();
            if (k == 0) {
                found = each;
                continue;
            }
            common.clear();
            std::set_intersection(found.begin(), found.end(), each.begin(), each.end(),
                                  std::back_inserter(common));
            found.swap(common);
        }
        order->resize(words_.size());
        for (size_t k = 0; k < order->size(); ++k)
            (*order)[k] = k;
        std::stable_sort(order->begin(), order->end(),
                         [&](size_t a, size_t b) { return hits[a] < hits[b]; });
        return;
    }
    for (size_t k = 0; k < words_.size(); ++k) {
        const Word& w = words_[order && order->size() == words_.size() ? (*order)[k] : k];
        // The records still in question: all for the first word, then those
        // that held the words before.
        if (k == 0) {
            pass(w, nullptr, found);
            continue;
        }
        before.swap(found);
        if (before.empty()) {
            found.clear();
            return;
        }
        pass(w, &before, found);
    }
}

} // namespace tabulon::fulltext
