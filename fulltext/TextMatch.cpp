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

// What the block scan tests for one word. A byte is one of the word's
// characters when (byte | caseBit) == value, where that holds for exactly the
// ASCII bytes that fold to it; force gives all bits where a test cannot tell
// (a character past the word's end, or one no such test tells). A place may
// start the word when
// - its byte is the first character and the next byte the second (and the
//   one after that the third, for a word of three and more), or the next byte
//   is odd: from 0x80 up, LF, NUL (the next character may lie in it or after
//   it; a few rare bytes below 0x0B count as odd too);
// - its byte from 0x80 up holds the first two characters (ä holds "ae") and
//   the next byte is the third or odd (`inside` ranges of byte | 0x20);
// - its byte from 0x80 up ends with the first character and the next byte is
//   the second or odd (`other` ranges).
// It surely starts the word when its bytes are the characters one to a byte
// (words of up to three, all told exactly: sureAscii), or its byte is one
// that folds to the first two and the bytes after it the rest (firstPair,
// words of two to four), or its byte is the first and the next one folds to
// the second and third (secondPair, words of three or four).
struct WordBlockTests {
    struct Test {
        unsigned char caseBit = 0, value = 0;
    };
    // The first character at the place, the second one on, the third two on
    // and one on, the fourth two on.
    enum { kFirst, kSecond, kThird, kThirdNext, kFourth, kTests };
    Test at[kTests];
    uint64_t force[kTests] = {};
    uint64_t highAlone = 0; // `other` ranges hold all lead bytes, with those of `inside`
    std::vector<std::pair<unsigned char, unsigned char>> inside, other;
    Test firstPair[2], secondPair[2];
    uint64_t sureAscii = 0, sureFirstPair = 0, sureSecondPair = 0;
    size_t sureBytes = 0;
    bool third = false; // the third character narrows the first kind of places
    bool fold = false;  // inside ranges or pair tests
};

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
        w.block = blockTests(w);
        w.sureBytes = w.block->sureBytes;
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
// start (`cand`) and where it surely does (`sure`), 64 bytes a step; then
// each record is told by the bits in its range, with the exact test only at
// places that are not sure. No branch depends on where a record starts, and
// most records of a common word are decided by their sure bits alone.
struct WordMatcher::BlockBits {
    std::vector<uint64_t> cand, sure;
    std::vector<uint32_t> candBefore, sureBefore; // words not zero before each
};

std::shared_ptr<const WordBlockTests> WordMatcher::blockTests(const Word& w) {
    const StreamFold& sf = streamFold();
    auto t = std::make_shared<WordBlockTests>();
    const std::string& text = w.text;
    const size_t length = text.size();
    // How a character is told on a byte of its own: exact, or not at all.
    auto tell = [&](size_t k, WordBlockTests::Test& test) {
        if (k >= length) return false;
        const auto c = static_cast<unsigned char>(text[k]);
        test.value = c;
        if (c >= 0x80) return true; // no ASCII byte folds to it: the test finds only c itself
        for (const unsigned char caseBit : {0x20, 0x00}) {
            bool same = true;
            for (int b = 0; b < 0x80 && same; ++b)
                same = ((b | caseBit) == c) == (sf.size[b] == 1 && sf.chars[b][0] == text[k]);
            if (same) {
                test.caseBit = caseBit;
                return c < 0x80;
            }
        }
        return false;
    };
    bool exact[4] = {};
    for (size_t k = 0; k < 4; ++k) {
        WordBlockTests::Test test;
        exact[k] = tell(k, test) && static_cast<unsigned char>(text[k]) < 0x80;
        // A character from 0x80 up is no ASCII byte's: its test (of that byte
        // alone) keeps nothing but places that are odd anyway.
        const bool told = k < length && (exact[k] || static_cast<unsigned char>(text[k]) >= 0x80);
        const uint64_t all = told ? 0 : ~uint64_t{0};
        if (k == 0) t->at[WordBlockTests::kFirst] = test, t->force[WordBlockTests::kFirst] = all;
        if (k == 1) t->at[WordBlockTests::kSecond] = test, t->force[WordBlockTests::kSecond] = all;
        if (k == 2) {
            t->at[WordBlockTests::kThird] = t->at[WordBlockTests::kThirdNext] = test;
            t->force[WordBlockTests::kThirdNext] = all;
            // Two on is the third only after two ASCII bytes of their own.
            t->force[WordBlockTests::kThird] = exact[1] ? all : ~uint64_t{0};
        }
        if (k == 3) t->at[WordBlockTests::kFourth] = test, t->force[WordBlockTests::kFourth] = all;
    }
    if (length < 2) t->force[WordBlockTests::kSecond] = ~uint64_t{0};
    if (length < 3)
        t->force[WordBlockTests::kThird] = t->force[WordBlockTests::kThirdNext] = ~uint64_t{0};
    if (length < 4) t->force[WordBlockTests::kFourth] = ~uint64_t{0};
    t->third = length >= 3 && t->force[WordBlockTests::kThird] == 0;
    // Lead bytes from 0x80 up, as ranges of (byte | 0x20): values close
    // together share one (the few bytes between cost an exact test when
    // they occur).
    auto ranges = [](const std::array<bool, 256>& bytes) {
        std::array<bool, 256> folded{};
        for (int b = 0x80; b < 256; ++b)
            if (bytes[static_cast<size_t>(b)]) folded[static_cast<size_t>(b | 0x20)] = true;
        std::vector<std::pair<unsigned char, unsigned char>> list;
        for (int b = 0xA0; b < 256; ++b) {
            if (!folded[static_cast<size_t>(b)]) continue;
            if (!list.empty() && b - list.back().second <= 6)
                list.back().second = static_cast<unsigned char>(b);
            else
                list.emplace_back(static_cast<unsigned char>(b), static_cast<unsigned char>(b));
        }
        return list;
    };
    std::array<bool, 256> inside{}, other{};
    for (size_t b = 0x80; b < 256; ++b) {
        // The word may start inside the byte's fold, or at its last character
        // (ß for "ss" both ways); other lead bytes cannot start it.
        inside[b] = w.inside[b];
        other[b] = w.lead[b] && (length < 2 || w.endsWithFirst[b]);
    }
    t->inside = ranges(inside);
    t->other = ranges(other);
    if (t->inside.size() + t->other.size() > kFewHighLeads) {
        // Too scattered to tell apart: every lead byte in one kind, without the
        // test of the next byte when some of them hold the first two.
        t->inside.clear();
        t->other = ranges(w.lead);
        if (t->other.size() > kFewHighLeads) t->other = {{0xA0, 0xFF}}; // every byte from 0x80
        t->highAlone = w.highNeedsNext ? 0 : ~uint64_t{0};
    }
    // Exact tests of bytes from 0x80 up that fold to two given characters:
    // (byte | 0x20) == value where both cases do, else the byte itself.
    auto pairTests = [&](size_t k, WordBlockTests::Test* tests) {
        size_t count = 0;
        if (k + 1 >= length) return count;
        auto folds = [&](int b) {
            return sf.size[b] == 2 && sf.chars[b][0] == text[k] && sf.chars[b][1] == text[k + 1];
        };
        for (int b = 0x80; b < 256 && count < 2; ++b) {
            if (!folds(b)) continue;
            WordBlockTests::Test test{0x20, static_cast<unsigned char>(b | 0x20)};
            if (!folds(b | 0x20) || !folds(b & ~0x20)) test = {0x00, static_cast<unsigned char>(b)};
            bool known = false;
            for (size_t i = 0; i < count; ++i)
                known = known || (tests[i].caseBit == test.caseBit && tests[i].value == test.value);
            if (!known) tests[count++] = test;
        }
        if (count == 1) tests[1] = tests[0];
        return count;
    };
    const size_t firstPairs = pairTests(0, t->firstPair);
    const size_t secondPairs = pairTests(1, t->secondPair);
    size_t sure = 0;
    if (length <= 3 && exact[0] && (length < 2 || exact[1]) && (length < 3 || exact[2])) {
        t->sureAscii = ~uint64_t{0};
        sure = std::max(sure, length);
    }
    if (length >= 2 && length <= 4 && firstPairs && (length < 3 || exact[2]) &&
        (length < 4 || exact[3])) {
        t->sureFirstPair = ~uint64_t{0};
        sure = std::max(sure, length - 1);
    }
    if (length >= 3 && length <= 4 && secondPairs && exact[0] && (length < 4 || exact[3])) {
        t->sureSecondPair = ~uint64_t{0};
        sure = std::max(sure, length - 1);
    }
    t->sureBytes = sure;
    t->fold = !t->inside.empty() || t->sureFirstPair || t->sureSecondPair;
    return t;
}

namespace {

// Where a mark goes: the bits and counts of BlockBits, with room for one
// word after the block's.
struct MarkOut {
    uint64_t *cand, *sure;
    uint32_t *candBefore, *sureBefore;
};

// 64 bytes in one, two or four vector registers (or none), with the few
// operations the block scan needs; the tests give bit k for byte k. Vectors
// pass by reference only: the generic code around them has no vector target
// of its own and is inlined into a function of the right one (flatten).
#define TABULON_AVX512 __attribute__((target("avx512bw")))
#define TABULON_AVX2 __attribute__((target("avx2")))
#if defined(__x86_64__)
struct Lanes64 {
    using V = __m512i;
    TABULON_AVX512 static void load(V& out, const unsigned char* p) { out = _mm512_loadu_si512(p); }
    TABULON_AVX512 static void set1(V& out, unsigned char c) {
        out = _mm512_set1_epi8(static_cast<char>(c));
    }
    TABULON_AVX512 static void orv(V& out, const V& a, const V& b) { out = _mm512_or_si512(a, b); }
    TABULON_AVX512 static void sub(V& out, const V& a, const V& b) { out = _mm512_sub_epi8(a, b); }
    TABULON_AVX512 static void least(V& acc, const V& x) { acc = _mm512_min_epu8(acc, x); }
    TABULON_AVX512 static uint64_t eq(const V& a, const V& b) {
        return _mm512_cmpeq_epi8_mask(a, b);
    }
    TABULON_AVX512 static uint64_t atMost(const V& a, const V& b) {
        return _mm512_cmple_epu8_mask(a, b);
    }
    TABULON_AVX512 static uint64_t zero(const V& a) { return _mm512_testn_epi8_mask(a, a); }
    // Bytes below 0x0B or from 0x80 up (LF, NUL and a few rare others among them).
    TABULON_AVX512 static uint64_t odd(const V& a) {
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
    TABULON_AVX2 static void load(V& out, const unsigned char* p) {
        out.lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        out.hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    }
    TABULON_AVX2 static void set1(V& out, unsigned char c) {
        out.lo = out.hi = _mm256_set1_epi8(static_cast<char>(c));
    }
    TABULON_AVX2 static void orv(V& out, const V& a, const V& b) {
        out.lo = _mm256_or_si256(a.lo, b.lo);
        out.hi = _mm256_or_si256(a.hi, b.hi);
    }
    TABULON_AVX2 static void sub(V& out, const V& a, const V& b) {
        out.lo = _mm256_sub_epi8(a.lo, b.lo);
        out.hi = _mm256_sub_epi8(a.hi, b.hi);
    }
    TABULON_AVX2 static void least(V& acc, const V& x) {
        acc.lo = _mm256_min_epu8(acc.lo, x.lo);
        acc.hi = _mm256_min_epu8(acc.hi, x.hi);
    }
    TABULON_AVX2 static uint64_t eq(const V& a, const V& b) {
        return bits(_mm256_cmpeq_epi8(a.lo, b.lo), _mm256_cmpeq_epi8(a.hi, b.hi));
    }
    TABULON_AVX2 static uint64_t atMost(const V& a, const V& b) {
        return bits(_mm256_cmpeq_epi8(_mm256_min_epu8(a.lo, b.lo), a.lo),
                    _mm256_cmpeq_epi8(_mm256_min_epu8(a.hi, b.hi), a.hi));
    }
    TABULON_AVX2 static uint64_t zero(const V& a) {
        const __m256i z = _mm256_setzero_si256();
        return bits(_mm256_cmpeq_epi8(a.lo, z), _mm256_cmpeq_epi8(a.hi, z));
    }
    TABULON_AVX2 static uint64_t odd(const V& a) {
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
    static uint64_t bits(const __m128i* m) {
        uint64_t b = 0;
        for (int k = 0; k < 4; ++k)
            b |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(m[k]))} << (16 * k);
        return b;
    }
    static void load(V& out, const unsigned char* p) {
        for (int k = 0; k < 4; ++k)
            out.q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    }
    static void set1(V& out, unsigned char c) {
        for (__m128i& q : out.q)
            q = _mm_set1_epi8(static_cast<char>(c));
    }
    static void orv(V& out, const V& a, const V& b) {
        for (int k = 0; k < 4; ++k)
            out.q[k] = _mm_or_si128(a.q[k], b.q[k]);
    }
    static void sub(V& out, const V& a, const V& b) {
        for (int k = 0; k < 4; ++k)
            out.q[k] = _mm_sub_epi8(a.q[k], b.q[k]);
    }
    static void least(V& acc, const V& x) {
        for (int k = 0; k < 4; ++k)
            acc.q[k] = _mm_min_epu8(acc.q[k], x.q[k]);
    }
    static uint64_t eq(const V& a, const V& b) {
        __m128i m[4];
        for (int k = 0; k < 4; ++k)
            m[k] = _mm_cmpeq_epi8(a.q[k], b.q[k]);
        return bits(m);
    }
    static uint64_t atMost(const V& a, const V& b) {
        __m128i m[4];
        for (int k = 0; k < 4; ++k)
            m[k] = _mm_cmpeq_epi8(_mm_min_epu8(a.q[k], b.q[k]), a.q[k]);
        return bits(m);
    }
    static uint64_t zero(const V& a) {
        __m128i m[4];
        for (int k = 0; k < 4; ++k)
            m[k] = _mm_cmpeq_epi8(a.q[k], _mm_setzero_si128());
        return bits(m);
    }
    static uint64_t odd(const V& a) {
        __m128i m[4];
        for (int k = 0; k < 4; ++k)
            m[k] = _mm_cmplt_epi8(a.q[k], _mm_set1_epi8(0x0B));
        return bits(m);
    }
};
#else
// Byte by byte where there are no vector registers.
struct Lanes16 {
    struct V {
        unsigned char b[64];
    };
    template <class Test> static uint64_t test(Test t) {
        uint64_t m = 0;
        for (size_t i = 0; i < 64; ++i)
            if (t(i)) m |= uint64_t{1} << i;
        return m;
    }
    static void load(V& out, const unsigned char* p) { std::memcpy(out.b, p, 64); }
    static void set1(V& out, unsigned char c) { std::memset(out.b, c, 64); }
    static void orv(V& out, const V& a, const V& b) {
        for (size_t i = 0; i < 64; ++i)
            out.b[i] = static_cast<unsigned char>(a.b[i] | b.b[i]);
    }
    static void sub(V& out, const V& a, const V& b) {
        for (size_t i = 0; i < 64; ++i)
            out.b[i] = static_cast<unsigned char>(a.b[i] - b.b[i]);
    }
    static void least(V& acc, const V& x) {
        for (size_t i = 0; i < 64; ++i)
            acc.b[i] = std::min(acc.b[i], x.b[i]);
    }
    static uint64_t eq(const V& a, const V& b) {
        return test([&](size_t i) { return a.b[i] == b.b[i]; });
    }
    static uint64_t atMost(const V& a, const V& b) {
        return test([&](size_t i) { return a.b[i] <= b.b[i]; });
    }
    static uint64_t zero(const V& a) {
        return test([&](size_t i) { return a.b[i] == 0; });
    }
    static uint64_t odd(const V& a) {
        return test([&](size_t i) { return a.b[i] < 0x0B || a.b[i] >= 0x80; });
    }
};
#endif

// One word's tests (WordBlockTests) on 64 places at a time, given
// the bytes at the places (x0), one on (x1) and two on (x2), and where the
// bytes one and two on are odd. With Third the third character narrows the
// plain places; with Fold there are lead bytes that hold the first two
// characters, or exact tests of such bytes.
template <class L, bool Third, bool Fold> struct WordPlaces {
    using T = WordBlockTests;
    using V = typename L::V;
    V caseBit[T::kTests], value[T::kTests], small, insideFrom[4], insideSpan[4], otherFrom[4],
        otherSpan[4], pairCase[4], pairValue[4];
    uint64_t force[T::kTests], highAlone, sureAscii, sureFirstPair, sureSecondPair;
    size_t insideCount, otherCount;

    explicit WordPlaces(const T& t)
        : highAlone(t.highAlone), sureAscii(t.sureAscii), sureFirstPair(t.sureFirstPair),
          sureSecondPair(t.sureSecondPair), insideCount(std::min<size_t>(t.inside.size(), 4)),
          otherCount(std::min<size_t>(t.other.size(), 4)) {
        L::set1(small, 0x20);
        for (size_t k = 0; k < T::kTests; ++k) {
            L::set1(caseBit[k], t.at[k].caseBit);
            L::set1(value[k], t.at[k].value);
            force[k] = t.force[k];
        }
        for (size_t k = 0; k < 4; ++k) {
            const auto in =
                k < insideCount ? t.inside[k] : std::pair<unsigned char, unsigned char>();
            const auto out =
                k < otherCount ? t.other[k] : std::pair<unsigned char, unsigned char>();
            L::set1(insideFrom[k], in.first);
            L::set1(insideSpan[k], static_cast<unsigned char>(in.second - in.first));
            L::set1(otherFrom[k], out.first);
            L::set1(otherSpan[k], static_cast<unsigned char>(out.second - out.first));
            const auto& pair = k < 2 ? t.firstPair[k] : t.secondPair[k - 2];
            L::set1(pairCase[k], pair.caseBit);
            L::set1(pairValue[k], pair.value);
        }
    }
    uint64_t is(const V& x, size_t k) const {
        V cased;
        L::orv(cased, x, caseBit[k]);
        return L::eq(cased, value[k]) | force[k];
    }
    uint64_t pair(const V& x, size_t k) const {
        V one, two;
        L::orv(one, x, pairCase[k]);
        L::orv(two, x, pairCase[k + 1]);
        return L::eq(one, pairValue[k]) | L::eq(two, pairValue[k + 1]);
    }
    static uint64_t in(const V& folded, const V& from, const V& span) {
        V d;
        L::sub(d, folded, from);
        return L::atMost(d, span);
    }
    // Bytes in the ranges (up to four, without a loop: the count is the same
    // at every step).
    static uint64_t within(const V& folded, const V* from, const V* span, size_t count) {
        uint64_t found = 0;
        switch (count) {
        case 4:
            found |= in(folded, from[3], span[3]);
            [[fallthrough]];
        case 3:
            found |= in(folded, from[2], span[2]);
            [[fallthrough]];
        case 2:
            found |= in(folded, from[1], span[1]);
            [[fallthrough]];
        case 1:
            found |= in(folded, from[0], span[0]);
            break;
        default:
            break;
        }
        return found;
    }
    void places(const V& x0, const V& x1, const V& x2, uint64_t odd1, uint64_t odd2, uint64_t& cand,
                uint64_t& sure) const {
        const uint64_t first = is(x0, T::kFirst), second = is(x1, T::kSecond);
        V folded;
        L::orv(folded, x0, small);
        uint64_t plain = first & second; // the first two characters as two ASCII bytes
        sure = plain;
        if constexpr (Third) {
            const uint64_t third = is(x2, T::kThird);
            sure &= third;
            plain &= third | odd2;
        }
        sure &= sureAscii;
        cand = plain | (first & odd1) |
               (within(folded, otherFrom, otherSpan, otherCount) & (second | odd1 | highAlone));
        if constexpr (Fold) {
            const uint64_t thirdNext = is(x1, T::kThirdNext), fourth = is(x2, T::kFourth);
            cand |= within(folded, insideFrom, insideSpan, insideCount) & (thirdNext | odd1);
            sure |= pair(x0, 0) & thirdNext & fourth & sureFirstPair;
            sure |= first & pair(x1, 2) & fourth & sureSecondPair;
        }
    }
};

// Marks the places of the block's `end` bytes for one word (the bytes after
// the end read as 0xFF) and counts the words of bits that are not zero; true
// when the block holds a zero byte.
template <class L, bool Third, bool Fold>
inline bool markPlaces(const WordBlockTests& tests, const unsigned char* data, size_t end,
                       MarkOut out) {
    using V = typename L::V;
    const WordPlaces<L, Third, Fold> word(tests);
    V least;
    L::set1(least, 0xFF);
    uint32_t cands = 0, sures = 0;
    auto step = [&](const unsigned char* p, size_t k) {
        V x0, x1, x2;
        L::load(x0, p);
        L::load(x1, p + 1);
        if (Third || Fold) L::load(x2, p + 2);
        const V& two = Third || Fold ? x2 : x1;
        uint64_t cand, sure;
        word.places(x0, x1, two, L::odd(x1), Third ? L::odd(two) : 0, cand, sure);
        out.cand[k] = cand;
        out.sure[k] = sure;
        out.candBefore[k] = cands;
        out.sureBefore[k] = sures;
        cands += cand != 0;
        sures += sure != 0;
        L::least(least, x0);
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
    out.cand[k] = out.sure[k] = 0; // for counts up to the very end
    out.candBefore[k] = cands;
    out.sureBefore[k] = sures;
    return L::zero(least) != 0;
}

using MarkPlaces = bool (*)(const WordBlockTests&, const unsigned char*, size_t, MarkOut);

#if defined(__x86_64__)
template <bool Third, bool Fold>
__attribute__((target("avx512bw"), flatten)) bool
markPlaces64(const WordBlockTests& t, const unsigned char* data, size_t end, MarkOut out) {
    return markPlaces<Lanes64, Third, Fold>(t, data, end, out);
}
template <bool Third, bool Fold>
__attribute__((target("avx2"), flatten)) bool
markPlaces32(const WordBlockTests& t, const unsigned char* data, size_t end, MarkOut out) {
    return markPlaces<Lanes32, Third, Fold>(t, data, end, out);
}
#endif
template <bool Third, bool Fold>
__attribute__((flatten)) bool markPlaces16(const WordBlockTests& t, const unsigned char* data,
                                           size_t end, MarkOut out) {
    return markPlaces<Lanes16, Third, Fold>(t, data, end, out);
}

template <bool Third, bool Fold> MarkPlaces markPlacesOfWidth() {
#if defined(__x86_64__)
    if (gWidth >= 64) return markPlaces64<Third, Fold>;
    if (gWidth >= 32) return markPlaces32<Third, Fold>;
#endif
    return markPlaces16<Third, Fold>;
}

// Whether any of bits [from, to) is set, with `nonzero` counting the words
// of bits that are not zero before each: the words inside the range by the
// counts, the first and the last by their bits. No branch depends on where
// the range lies.
inline bool anyBit(const uint64_t* bits, const uint32_t* nonzero, size_t from, size_t to) {
    if (from >= to) return false;
    const size_t first = from / 64, last = (to - 1) / 64;
    const uint64_t tail = ~uint64_t{0} >> (63 - (to - 1) % 64);
    const uint64_t head = bits[first] & ~uint64_t{0} << from % 64 & (first == last ? tail : ~0ull);
    const uint64_t end = first < last ? bits[last] & tail : 0;
    const size_t inner = first < last ? first + 1 : last;
    return (head | end) != 0 || nonzero[last] != nonzero[inner];
}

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

bool WordMatcher::markBlock(const Word& word, const unsigned char* data, size_t end,
                            BlockBits& bits) {
    const size_t steps = (end + 63) / 64 + 1; // and one after them
    bits.cand.resize(steps);
    bits.sure.resize(steps);
    bits.candBefore.resize(steps);
    bits.sureBefore.resize(steps);
    const MarkOut out{bits.cand.data(), bits.sure.data(), bits.candBefore.data(),
                      bits.sureBefore.data()};
    const WordBlockTests& t = *word.block;
    const MarkPlaces mark =
        t.third ? (t.fold ? markPlacesOfWidth<true, true>() : markPlacesOfWidth<true, false>())
                : (t.fold ? markPlacesOfWidth<false, true>() : markPlacesOfWidth<false, false>());
    return mark(t, data, end, out);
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
    std::vector<std::string_view> pieces(1);
    // Whether the record at `start` with a text of `length` bytes holds the
    // word whose bits are marked.
    auto holds = [&](const Word& w, size_t start, size_t length) __attribute__((always_inline)) {
        const size_t sureEnd = start + (length >= w.sureBytes ? length - w.sureBytes + 1 : 0);
        if (w.sureBytes && anyBit(bits.sure.data(), bits.sureBefore.data(), start, sureEnd))
            return true;
        return anyBit(bits.cand.data(), bits.candBefore.data(), start, start + length) &&
               hitInBlock(w, bits.cand.data(), block, start, length, pieces);
    };
    std::vector<size_t> hits(n);
    std::vector<unsigned char> holdsAll; // per record, while learning
    std::vector<uint32_t> before;        // the records still in question
    for (size_t k = 0; k < n; ++k) {
        const Word& w = word(k);
        if (k > 0 && !learn && before.size() * 4 < count) {
            // Few left: each on its own.
            const LeadScan scan(w);
            found.clear();
            for (uint32_t r : before) {
                pieces[0] =
                    std::string_view(block + size_t{r} * size, zeros ? size_t{lengths[r]} : size);
                if (contains(scan, w, pieces)) found.push_back(r);
            }
            before.swap(found);
            if (before.empty()) break;
            continue;
        }
        const bool anyZero = markBlock(w, data, end, bits);
        if (k == 0 && anyZero) {
            zeros = true;
            lengths.resize(count);
            for (size_t r = 0; r < count; ++r)
                lengths[r] = static_cast<uint32_t>(
                    untilZero(std::string_view(block + r * size, size)).size());
        }
        if (learn) {
            holdsAll.resize(count, 1);
            for (size_t r = 0, start = 0; r < count; ++r, start += size) {
                const bool h = holds(w, start, zeros ? size_t{lengths[r]} : size);
                hits[k] += h;
                holdsAll[r] &= static_cast<unsigned char>(h);
            }
            continue;
        }
        found.resize(k == 0 ? count : before.size());
        size_t held = 0;
        if (k == 0) {
            for (size_t r = 0, start = 0; r < count; ++r, start += size) {
                found[held] = static_cast<uint32_t>(r);
                held += holds(w, start, zeros ? size_t{lengths[r]} : size);
            }
        } else {
            for (uint32_t r : before) {
                found[held] = r;
                held += holds(w, size_t{r} * size, zeros ? size_t{lengths[r]} : size);
            }
        }
        found.resize(held);
        before.swap(found);
        if (before.empty()) break;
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
