#include "fulltext/TextMatch.h"

#include <algorithm>
#include <cstring>

#include "fulltext/TextFold.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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
            if (w.text.size() == 2) {
                w.inside[i] =
                    sf.size[b] == 2 && sf.chars[b][0] == w.text[0] && sf.chars[b][1] == w.text[1];
                w.endsWithFirst[i] = sf.size[b] > 0 && sf.chars[b][sf.size[b] - 1] == w.text[0];
                w.startsWithSecond[i] = sf.size[b] > 0 && sf.chars[b][0] == w.text[1];
            }
        }
        const auto first = static_cast<unsigned char>(w.text[0]);
        if (first < 0x80) w.asciiLead = first | 0x20;
        if (w.text.size() == 2 && static_cast<unsigned char>(w.text[1]) < 0x80)
            w.asciiSecond = static_cast<unsigned char>(w.text[1]) | 0x20;
        for (int b = 0x80; b < 256; ++b)
            if (w.lead[static_cast<size_t>(b)])
                w.highLeads.push_back(static_cast<unsigned char>(b));
        w.fewHighLeads = w.highLeads.size() <= kFewHighLeads;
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
    if (w.text.size() == 2) {
        if (w.inside[b]) return true;
        if (!w.endsWithFirst[b]) return false;
        if (pos + 1 < s.size()) {
            const auto c = static_cast<unsigned char>(s[pos + 1]);
            if (c != 0 && c != '\n') return w.startsWithSecond[c];
        }
    }
    return matchAt(w, pieces, piece, pos);
}

bool WordMatcher::contains(const Word& w, const std::vector<std::string_view>& pieces) const {
    for (size_t piece = 0; piece < pieces.size(); ++piece) {
        const std::string_view s = pieces[piece];
        const auto* data = reinterpret_cast<const unsigned char*>(s.data());
        const size_t n = s.size();
        size_t i = 0;
#if defined(__SSE2__)
        // Sixteen bytes at a time: the first character in either case, or a
        // byte from 0x80 up that may carry it, marks a place worth the exact
        // test. For two ASCII characters the next byte must be the second in
        // either case, or one that may lead to it: from 0x80 up, or LF (left
        // out, so the byte after it counts).
        const __m128i caseBit = _mm_set1_epi8(0x20);
        const __m128i lead = _mm_set1_epi8(static_cast<char>(w.asciiLead));
        const __m128i second = _mm_set1_epi8(static_cast<char>(w.asciiSecond));
        const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
        const bool pair = w.asciiLead >= 0 && w.asciiSecond >= 0;
        const size_t ahead = pair ? 1 : 0;
        __m128i high[kFewHighLeads];
        const size_t highCount = w.fewHighLeads ? w.highLeads.size() : 0;
        for (size_t k = 0; k < highCount; ++k)
            high[k] = _mm_set1_epi8(static_cast<char>(w.highLeads[k]));
        for (; i + 16 + ahead <= n; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            __m128i hits = zero;
            if (w.asciiLead >= 0) {
                hits = _mm_cmpeq_epi8(_mm_or_si128(x, caseBit), lead);
                if (pair) {
                    const __m128i y =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
                    const __m128i next =
                        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(y, caseBit), second),
                                                  _mm_cmplt_epi8(y, zero)),
                                     _mm_or_si128(_mm_cmpeq_epi8(y, lf), _mm_cmpeq_epi8(y, zero)));
                    hits = _mm_and_si128(hits, next);
                }
            }
            for (size_t k = 0; k < highCount; ++k)
                hits = _mm_or_si128(hits, _mm_cmpeq_epi8(x, high[k]));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
            if (!w.fewHighLeads) mask |= static_cast<unsigned>(_mm_movemask_epi8(x));
            while (mask) {
                const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
                mask &= mask - 1;
                if (hitAt(w, pieces, piece, at)) return true;
            }
        }
#endif
        for (; i < n; ++i)
            if (hitAt(w, pieces, piece, i)) return true;
    }
    return false;
}

} // namespace tabulon::fulltext
