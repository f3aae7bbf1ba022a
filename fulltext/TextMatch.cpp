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
        w.sureLength = w.text.size() <= 3 ? w.text.size() : 0;
        for (size_t k = 0; k < 3 && k < w.text.size(); ++k) {
            const auto c = static_cast<unsigned char>(w.text[k]);
            w.value[k] = c;
            w.kind[k] = Word::Kind::None; // ASCII bytes fold to ASCII
            if (c < 0x80) {
                w.kind[k] = Word::Kind::Any;
                for (const unsigned char caseBit : {0x20, 0x00}) {
                    bool same = true;
                    for (int b = 0; b < 0x80 && same; ++b)
                        same = ((b | caseBit) == c) == (sf.size[b] == 1 && sf.chars[b][0] == w.text[k]);
                    if (same) {
                        w.kind[k] = Word::Kind::Exact;
                        w.caseBit[k] = caseBit;
                        break;
                    }
                }
            }
            if (w.kind[k] != Word::Kind::Exact) w.sureLength = 0;
        }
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

// The block scan: one bit per byte of a whole block says where a word may
// start (`cand`) and where it surely does (`sure`), for two words at a time
// in one pass, 64 bytes a step; then each record is told by the bits in its
// range, with the exact test only at the places that are not sure. Most
// records of a common word are decided by their sure bits alone.
struct WordMatcher::BlockBits {
    std::vector<uint64_t> cand[2], sure[2];
};

namespace {

// What the block scan tests for one word (from WordMatcher::Word): its
// first three characters each as (byte | caseBit) == value, or as every
// byte (force: a character the test cannot tell, or past the word's end);
// the lead bytes from 0x80 up as ranges of (byte | 0x20) - from <= span.
struct CharTests {
    unsigned char value[3] = {}, caseBit[3] = {};
    uint64_t force[3] = {};
    // All bits when a lead byte from 0x80 up may hold the first two characters
    // itself: then the next byte need not be the second.
    uint64_t highAlone = 0;
    size_t highCount = 0;
    unsigned char highFrom[4] = {}, highSpan[4] = {};
};

// 64 bytes in one, two or four vector registers (or none), with the few
// operations the block scan needs; the tests give bit k for byte k. The
// generic code that passes these vectors around is always inlined into a
// function of the right target (flatten), so no vector crosses a call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#define TABULON_AVX512 __attribute__((target("avx512bw")))
#define TABULON_AVX2 __attribute__((target("avx2")))
#if defined(__x86_64__)
struct Lanes64 {
    using V = __m512i;
    TABULON_AVX512 static V load(const unsigned char* p) { return _mm512_loadu_si512(p); }
    TABULON_AVX512 static V set1(unsigned char c) {
        return _mm512_set1_epi8(static_cast<char>(c));
    }
    TABULON_AVX512 static V orv(V a, V b) { return _mm512_or_si512(a, b); }
    TABULON_AVX512 static V sub(V a, V b) { return _mm512_sub_epi8(a, b); }
    TABULON_AVX512 static uint64_t eq(V a, V b) { return _mm512_cmpeq_epi8_mask(a, b); }
    TABULON_AVX512 static uint64_t atMost(V a, V b) { return _mm512_cmple_epu8_mask(a, b); }
    TABULON_AVX512 static uint64_t high(V a) { return _mm512_movepi8_mask(a); }
    TABULON_AVX512 static uint64_t zero(V a) { return _mm512_testn_epi8_mask(a, a); }
    TABULON_AVX512 static V least(V a, V b) { return _mm512_min_epu8(a, b); }
    // Bytes below 0x0B or from 0x80 up (LF, NUL and a few rare others among them).
    TABULON_AVX512 static uint64_t odd(V a) {
        return _mm512_cmplt_epi8_mask(a, _mm512_set1_epi8(0x0B));
    }
};

struct Lanes32 {
    struct V {
        __m256i lo, hi;
    };
    TABULON_AVX2 static uint64_t bits(__m256i lo, __m256i hi) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
               uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32;
    }
    TABULON_AVX2 static V load(const unsigned char* p) {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
    }
    TABULON_AVX2 static V set1(unsigned char c) {
        const __m256i v = _mm256_set1_epi8(static_cast<char>(c));
        return {v, v};
    }
    TABULON_AVX2 static V orv(V a, V b) {
        return {_mm256_or_si256(a.lo, b.lo), _mm256_or_si256(a.hi, b.hi)};
    }
    TABULON_AVX2 static V sub(V a, V b) {
        return {_mm256_sub_epi8(a.lo, b.lo), _mm256_sub_epi8(a.hi, b.hi)};
    }
    TABULON_AVX2 static uint64_t eq(V a, V b) {
        return bits(_mm256_cmpeq_epi8(a.lo, b.lo), _mm256_cmpeq_epi8(a.hi, b.hi));
    }
    TABULON_AVX2 static uint64_t atMost(V a, V b) {
        return bits(_mm256_cmpeq_epi8(_mm256_min_epu8(a.lo, b.lo), a.lo),
                    _mm256_cmpeq_epi8(_mm256_min_epu8(a.hi, b.hi), a.hi));
    }
    TABULON_AVX2 static uint64_t high(V a) { return bits(a.lo, a.hi); }
    TABULON_AVX2 static uint64_t zero(V a) { return eq(a, set1(0)); }
    TABULON_AVX2 static V least(V a, V b) {
        return {_mm256_min_epu8(a.lo, b.lo), _mm256_min_epu8(a.hi, b.hi)};
    }
    TABULON_AVX2 static uint64_t odd(V a) {
        const __m256i limit = _mm256_set1_epi8(0x0B);
        return bits(_mm256_cmpgt_epi8(limit, a.lo), _mm256_cmpgt_epi8(limit, a.hi));
    }
};
#endif
#undef TABULON_AVX512
#undef TABULON_AVX2

#if defined(__SSE2__)
struct Lanes16 {
    struct V {
        __m128i q[4];
    };
    template <class Op>
    static V each(V a, V b, Op op) {
        return {{op(a.q[0], b.q[0]), op(a.q[1], b.q[1]), op(a.q[2], b.q[2]), op(a.q[3], b.q[3])}};
    }
    static uint64_t bits(V m) {
        uint64_t b = 0;
        for (int k = 0; k < 4; ++k)
            b |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(m.q[k]))} << (16 * k);
        return b;
    }
    static V load(const unsigned char* p) {
        V v;
        for (int k = 0; k < 4; ++k)
            v.q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        return v;
    }
    static V set1(unsigned char c) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(c));
        return {{v, v, v, v}};
    }
    static V orv(V a, V b) { return each(a, b, [](__m128i x, __m128i y) { return _mm_or_si128(x, y); }); }
    static V sub(V a, V b) {
        return each(a, b, [](__m128i x, __m128i y) { return _mm_sub_epi8(x, y); });
    }
    static uint64_t eq(V a, V b) {
        return bits(each(a, b, [](__m128i x, __m128i y) { return _mm_cmpeq_epi8(x, y); }));
    }
    static uint64_t atMost(V a, V b) {
        return bits(each(a, b, [](__m128i x, __m128i y) {
            return _mm_cmpeq_epi8(_mm_min_epu8(x, y), x);
        }));
    }
    static uint64_t high(V a) { return bits(a); }
    static uint64_t zero(V a) { return eq(a, set1(0)); }
    static V least(V a, V b) {
        return each(a, b, [](__m128i x, __m128i y) { return _mm_min_epu8(x, y); });
    }
    static uint64_t odd(V a) {
        return bits(each(a, set1(0x0B), [](__m128i x, __m128i y) { return _mm_cmplt_epi8(x, y); }));
    }
};
#else
// Byte by byte where there are no vector registers.
struct Lanes16 {
    struct V {
        unsigned char b[64];
    };
    template <class Test>
    static uint64_t test(Test t) {
        uint64_t m = 0;
        for (size_t i = 0; i < 64; ++i)
            if (t(i)) m |= uint64_t{1} << i;
        return m;
    }
    static V load(const unsigned char* p) {
        V v;
        std::memcpy(v.b, p, 64);
        return v;
    }
    static V set1(unsigned char c) {
        V v;
        std::memset(v.b, c, 64);
        return v;
    }
    static V orv(V a, V b) {
        for (size_t i = 0; i < 64; ++i)
            a.b[i] |= b.b[i];
        return a;
    }
    static V sub(V a, V b) {
        for (size_t i = 0; i < 64; ++i)
            a.b[i] = static_cast<unsigned char>(a.b[i] - b.b[i]);
        return a;
    }
    static uint64_t eq(V a, V b) {
        return test([&](size_t i) { return a.b[i] == b.b[i]; });
    }
    static uint64_t atMost(V a, V b) {
        return test([&](size_t i) { return a.b[i] <= b.b[i]; });
    }
    static uint64_t high(V a) {
        return test([&](size_t i) { return a.b[i] >= 0x80; });
    }
    static uint64_t zero(V a) {
        return test([&](size_t i) { return a.b[i] == 0; });
    }
    static V least(V a, V b) {
        for (size_t i = 0; i < 64; ++i)
            a.b[i] = std::min(a.b[i], b.b[i]);
        return a;
    }
    static uint64_t odd(V a) {
        return test([&](size_t i) { return a.b[i] < 0x0B || a.b[i] >= 0x80; });
    }
};
#endif

// One word's tests on 64 places at a time, given the bytes at the places
// (x0), one on (x1) and two on (x2), and where the bytes one and two on may
// hide the next character (odd1, odd2: from 0x80 up, LF, NUL, and a few
// rare others with them). A place may
// start the word when its byte is the first character and the next the
// second (and, with Third, the one after the third) or odd, or when its
// byte from 0x80 up may lead the word; it surely does when its bytes are
// the characters (for words of up to three of them, all told exactly).
template <class L, bool Third>
struct WordPlaces {
    using V = typename L::V;
    V caseBit[3], value[3], small, highFrom[4], highSpan[4];
    uint64_t force[3], highAlone;
    size_t highCount;

    explicit WordPlaces(const CharTests& t)
        : small(L::set1(0x20)), highAlone(t.highAlone), highCount(t.highCount) {
        for (size_t k = 0; k < 3; ++k) {
            caseBit[k] = L::set1(t.caseBit[k]);
            value[k] = L::set1(t.value[k]);
            force[k] = t.force[k];
        }
        for (size_t k = 0; k < 4; ++k) {
            highFrom[k] = L::set1(t.highFrom[k]);
            highSpan[k] = L::set1(t.highSpan[k]);
        }
    }
    uint64_t is(const V& x, size_t k) const {
        return L::eq(L::orv(x, caseBit[k]), value[k]) | force[k];
    }
    void places(const V& x0, const V& x1, const V& x2, uint64_t odd1, uint64_t odd2,
                uint64_t& cand, uint64_t& sure) const {
        const uint64_t first = is(x0, 0), second = is(x1, 1);
        uint64_t high = 0;
        const V folded = L::orv(x0, small);
        for (size_t k = 0; k < highCount; ++k)
            high |= L::atMost(L::sub(folded, highFrom[k]), highSpan[k]);
        uint64_t plain = first & second; // the first two characters as two ASCII bytes
        sure = plain;
        if constexpr (Third) {
            const uint64_t third = is(x2, 2);
            sure &= third;
            plain &= third | odd2;
        }
        cand = plain | (first & odd1) | (high & (second | odd1 | highAlone));
    }
};

// Marks the places of the block's `end` bytes for one or two words (the bytes
// after the end read as 0xFF); true when the block holds a zero byte.
template <class L, bool Third, bool Two>
inline bool markPlaces(const CharTests* tests, const unsigned char* data, size_t end,
                       uint64_t* const* cand, uint64_t* const* sure) {
    using V = typename L::V;
    const WordPlaces<L, Third> a(tests[0]), b(tests[Two ? 1 : 0]);
    V least = L::set1(0xFF);
    auto step = [&](const unsigned char* p, size_t k) {
        const V x0 = L::load(p), x1 = L::load(p + 1);
        const V x2 = Third ? L::load(p + 2) : x1;
        const uint64_t odd1 = L::odd(x1), odd2 = Third ? L::odd(x2) : 0;
        a.places(x0, x1, x2, odd1, odd2, cand[0][k], sure[0][k]);
        if constexpr (Two) b.places(x0, x1, x2, odd1, odd2, cand[1][k], sure[1][k]);
        least = L::least(least, x0);
    };
    size_t k = 0;
    for (; k * 64 + 66 <= end; ++k)
        step(data + k * 64, k);
    if (k * 64 < end) { // the last bytes, from a copy with room after them
        alignas(64) unsigned char tail[3 * 64] = {};
        const size_t rest = end - k * 64;
        std::memset(tail + rest, 0xFF, sizeof tail - rest); // no zero bytes past the end
        std::memcpy(tail, data + k * 64, rest);
        for (size_t at = 0; at < rest; at += 64, ++k)
            step(tail + at, k);
    }
    return L::zero(least) != 0;
}

#if defined(__x86_64__)
template <bool Third, bool Two>
__attribute__((target("avx512bw"), flatten)) bool markPlaces64(const CharTests* tests,
                                                                const unsigned char* data,
                                                                size_t end, uint64_t* const* cand,
                                                                uint64_t* const* sure) {
    return markPlaces<Lanes64, Third, Two>(tests, data, end, cand, sure);
}
template <bool Third, bool Two>
__attribute__((target("avx2"), flatten)) bool markPlaces32(const CharTests* tests,
                                                           const unsigned char* data, size_t end,
                                                           uint64_t* const* cand,
                                                           uint64_t* const* sure) {
    return markPlaces<Lanes32, Third, Two>(tests, data, end, cand, sure);
}
#endif
template <bool Third, bool Two>
__attribute__((flatten)) bool markPlaces16(const CharTests* tests, const unsigned char* data,
                                           size_t end, uint64_t* const* cand,
                                           uint64_t* const* sure) {
    return markPlaces<Lanes16, Third, Two>(tests, data, end, cand, sure);
}

using MarkPlaces = bool (*)(const CharTests*, const unsigned char*, size_t, uint64_t* const*,
                            uint64_t* const*);
template <bool Third, bool Two>
MarkPlaces markPlacesOfWidth() {
#if defined(__x86_64__)
    if (gWidth >= 64) return markPlaces64<Third, Two>;
    if (gWidth >= 32) return markPlaces32<Third, Two>;
#endif
    return markPlaces16<Third, Two>;
}

// The first set bit at or after a place, for places that only grow (the
// records of a block in order): most records of a common word find it in
// the word of bits they start in, and a rare word's bits are read once.
class NextBit {
public:
    NextBit(const uint64_t* bits, size_t words) : bits_(bits), words_(words) { find(0); }
    size_t from(size_t place) { return at_ >= place ? at_ : find(place); }

private:
    const uint64_t* bits_;
    size_t words_;
    size_t at_ = 0;

    size_t find(size_t place) {
        size_t i = place / 64;
        uint64_t m = i < words_ ? bits_[i] & ~uint64_t{0} << place % 64 : 0;
        while (m == 0) {
            if (++i >= words_) return at_ = ~size_t{0};
            m = bits_[i];
        }
        return at_ = i * 64 + static_cast<size_t>(__builtin_ctzll(m));
    }
};

// Calls visit(place) for each set bit of [from, to) in order until it gives true.
template <class Visit>
inline bool anyPlace(const uint64_t* bits, size_t from, size_t to, Visit&& visit) {
    if (from >= to) return false;
    const size_t first = from / 64, last = (to - 1) / 64;
    for (size_t i = first; i <= last; ++i) {
        uint64_t m = bits[i];
        if (i == first) m &= ~uint64_t{0} << from % 64;
        if (i == last) m &= ~uint64_t{0} >> (63 - (to - 1) % 64);
        for (; m; m &= m - 1)
            if (visit(i * 64 + static_cast<size_t>(__builtin_ctzll(m)))) return true;
    }
    return false;
}

} // namespace

bool WordMatcher::markBlock(const Word* const* words, size_t count, const unsigned char* data,
                            size_t end, BlockBits& bits) {
    static_assert(kFewHighLeads <= 4);
    CharTests tests[2];
    bool third = false;
    for (size_t w = 0; w < count; ++w) {
        const Word& word = *words[w];
        CharTests& t = tests[w];
        for (size_t k = 0; k < 3; ++k) {
            t.value[k] = word.value[k];
            t.caseBit[k] = word.caseBit[k];
            // The third character narrows places whose first two are ASCII
            // bytes of their own only.
            const bool any = k >= word.text.size() || word.kind[k] == Word::Kind::Any ||
                             (k == 2 && word.kind[1] != Word::Kind::Exact);
            t.force[k] = any ? ~uint64_t{0} : 0;
        }
        t.highAlone = word.highNeedsNext ? 0 : ~uint64_t{0};
        // Every byte from 0x80 up is (byte | 0x20) - 0xA0 <= 0x5F.
        std::vector<std::pair<unsigned char, unsigned char>> ranges = word.highRanges;
        if (!word.fewHighLeads) ranges = {{0xA0, 0xFF}};
        t.highCount = ranges.size();
        for (size_t k = 0; k < t.highCount; ++k) {
            t.highFrom[k] = ranges[k].first;
            t.highSpan[k] = static_cast<unsigned char>(ranges[k].second - ranges[k].first);
        }
        third = third || (word.text.size() >= 3 && t.force[2] == 0);
    }
    const size_t steps = (end + 63) / 64;
    for (size_t w = 0; w < count; ++w) {
        bits.cand[w].resize(steps);
        bits.sure[w].resize(steps);
    }
    uint64_t* cand[2] = {bits.cand[0].data(), bits.cand[count - 1].data()};
    uint64_t* sure[2] = {bits.sure[0].data(), bits.sure[count - 1].data()};
    const MarkPlaces mark = third ? (count > 1 ? markPlacesOfWidth<true, true>()
                                               : markPlacesOfWidth<true, false>())
                                  : (count > 1 ? markPlacesOfWidth<false, true>()
                                               : markPlacesOfWidth<false, false>());
    return mark(tests, data, end, cand, sure);
}

// Whether the word starts at one of the places `cand` marks in the record
// text at [start, start + length) of the block.
bool WordMatcher::hitInBlock(const Word& w, const uint64_t* cand, const char* block, size_t start,
                             size_t length, std::vector<std::string_view>& pieces) const {
    pieces[0] = std::string_view(block + start, length);
    return anyPlace(cand, start, start + length,
                    [&](size_t at) { return hitAt(w, pieces, 0, at - start); });
}

void WordMatcher::scanRecords(const char* block, size_t size, size_t count,
                              std::vector<uint32_t>& found, std::vector<size_t>* order) const {
    found.clear();
    if (words_.empty() || size == 0 || count == 0) return;
    const size_t n = words_.size();
    // The first block of a scan with an order to find tests every word on
    // every record.
    const bool learn = order && order->size() != n && n > 1;
    auto word = [&](size_t k) -> const Word& {
        return words_[order && order->size() == n ? (*order)[k] : k];
    };
    const auto* data = reinterpret_cast<const unsigned char*>(block);
    const size_t end = size * count;
    thread_local BlockBits bits;
    bool zeros = false;
    std::vector<uint32_t> lengths; // of the records' texts, when the block holds zero bytes
    auto length = [&](size_t r) { return zeros ? size_t{lengths[r]} : size; };
    std::vector<std::string_view> pieces(1);
    const size_t steps = (end + 63) / 64;
    NextBit sure[2] = {{nullptr, 0}, {nullptr, 0}}, cand[2] = {{nullptr, 0}, {nullptr, 0}};
    auto holds = [&](const Word& w, size_t which, size_t start,
                     size_t len) __attribute__((always_inline)) {
        if (w.sureLength && len >= w.sureLength &&
            sure[which].from(start) < start + len - w.sureLength + 1)
            return true;
        return cand[which].from(start) < start + len &&
               hitInBlock(w, bits.cand[which].data(), block, start, len, pieces);
    };
    std::vector<size_t> hits(n);
    std::vector<unsigned char> holdsAll; // per record, while learning
    std::vector<uint32_t> before;        // the records still in question
    for (size_t k = 0; k < n; k += 2) {
        if (k > 0 && !learn && before.size() * 4 < count) {
            // Few left: each on its own.
            for (; k < n && !before.empty(); ++k) {
                const LeadScan scan(word(k));
                found.clear();
                for (uint32_t r : before) {
                    pieces[0] = std::string_view(block + size_t{r} * size, length(r));
                    if (contains(scan, word(k), pieces)) found.push_back(r);
                }
                before.swap(found);
            }
            found.swap(before);
            return;
        }
        // Two words (or the last one) marked in one pass over the block.
        const Word* pair[2] = {&word(k), k + 1 < n ? &word(k + 1) : nullptr};
        const size_t marked = pair[1] ? 2 : 1;
        const bool anyZero = markBlock(pair, marked, data, end, bits);
        for (size_t m = 0; m < marked; ++m) {
            sure[m] = NextBit(bits.sure[m].data(), steps);
            cand[m] = NextBit(bits.cand[m].data(), steps);
        }
        if (k == 0 && anyZero) {
            zeros = true;
            lengths.resize(count);
            for (size_t r = 0; r < count; ++r)
                lengths[r] = static_cast<uint32_t>(
                    untilZero(std::string_view(block + r * size, size)).size());
        }
        if (learn) {
            holdsAll.resize(count, 1);
            for (size_t r = 0, start = 0; r < count; ++r, start += size)
                for (size_t m = 0; m < marked; ++m)
                    if (holds(*pair[m], m, start, length(r)))
                        ++hits[k + m];
                    else
                        holdsAll[r] = 0;
            continue;
        }
        auto test = [&](size_t r) __attribute__((always_inline)) {
            const size_t start = r * size, len = length(r);
            return holds(*pair[0], 0, start, len) &&
                   (!pair[1] || holds(*pair[1], 1, start, len));
        };
        found.clear();
        if (k == 0) {
            found.reserve(count);
            for (size_t r = 0; r < count; ++r)
                if (test(r)) found.push_back(static_cast<uint32_t>(r));
        } else {
            for (uint32_t r : before)
                if (test(r)) found.push_back(r);
        }
        before.swap(found);
    }
    if (learn) {
        for (size_t r = 0; r < count; ++r)
            if (holdsAll[r]) found.push_back(static_cast<uint32_t>(r));
        // The order for the blocks after this one: the fewest hits first (a
        // rare word first leaves few records for the others).
        order->resize(n);
        for (size_t k = 0; k < n; ++k)
            (*order)[k] = k;
        std::stable_sort(order->begin(), order->end(),
                         [&](size_t a, size_t b) { return hits[a] < hits[b]; });
        return;
    }
    found.swap(before);
}

} // namespace tabulon::fulltext
