#include "fulltext/Trigrams.h"

#include <algorithm>
#include <array>
#include <memory>
#include <sqlite3.h>
#include <string>

#include "fulltext/TextFold.h"

namespace tabulon::fulltext {

namespace {

// foldText() of every byte: one or two bytes.
struct ByteFold {
    std::array<std::array<unsigned char, 2>, 256> chars{};
    std::array<unsigned char, 256> size{};
    ByteFold() {
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            const std::string f = foldText(std::string_view(&c, 1));
            const auto i = static_cast<size_t>(b);
            size[i] = static_cast<unsigned char>(std::min<size_t>(f.size(), 2));
            for (size_t k = 0; k < size[i]; ++k)
                chars[i][k] = static_cast<unsigned char>(f[k]);
        }
    }
};

const ByteFold& byteFold() {
    static const ByteFold table;
    return table;
}

// Blanks and tabs end search words; a zero byte ends the text (and may not
// be part of a term).
bool isGap(unsigned char c) {
    return c == ' ' || c == '\t' || c == 0;
}

// Calls emit(code, gaps) for each trigram of the folded text, in order; `gaps`
// tells whether it holds a blank or a tab.
template <class Emit> void forEachTrigram(std::string_view cp1252, Emit&& emit) {
    const ByteFold& fold = byteFold();
    uint32_t code = 0;
    size_t have = 0, sinceGap = 3; // folded characters so far, and since the last gap
    for (char raw : cp1252) {
        const auto b = static_cast<unsigned char>(raw);
        for (unsigned k = 0; k < fold.size[b]; ++k) {
            const unsigned char c = fold.chars[b][k];
            code = ((code << 8) | c) & 0xFFFFFFu;
            sinceGap = isGap(c) ? 0 : sinceGap + 1;
            if (++have >= 3) emit(code, sinceGap < 3);
        }
    }
}

struct Tokenizer {
    TrigramSet set;
};

int createTokenizer(void*, const char**, int, Fts5Tokenizer** out) {
    *out = reinterpret_cast<Fts5Tokenizer*>(new (std::nothrow) Tokenizer);
    return *out ? SQLITE_OK : SQLITE_NOMEM;
}

void deleteTokenizer(Fts5Tokenizer* t) {
    delete reinterpret_cast<Tokenizer*>(t);
}

int tokenize(Fts5Tokenizer* t, void* ctx, int flags, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int)) {
    if (!text || size <= 0) return SQLITE_OK;
    const std::string_view in(text, static_cast<size_t>(size));
    char term[5];
    auto emit = [&](uint32_t code) {
        term[0] = static_cast<char>(code >> 16);
        term[1] = static_cast<char>(code >> 8);
        term[2] = static_cast<char>(code);
        // FTS5 hashes a term's bytes from the last one on, multiplying by
        // about nine per byte: three bytes of letters leave few distinct hash
        // values and long chains in its table of the terms being collected.
        // Two bytes of a good hash at the end spread them.
        // No zero byte: FTS5 takes a term up to its first one in places.
        const uint32_t mix = (code * 0x9E3779B1u) >> 16;
        term[3] = static_cast<char>(1 + (mix >> 8) % 255);
        term[4] = static_cast<char>(1 + (mix & 0xFF) % 255);
        // Offsets are not kept (no positions): the whole text stands for each.
        return token(ctx, 0, term, 5, 0, size);
    };
    if (flags & FTS5_TOKENIZE_DOCUMENT) {
        for (uint32_t code : reinterpret_cast<Tokenizer*>(t)->set.collect(in))
            if (int rc = emit(code); rc != SQLITE_OK) return rc;
        return SQLITE_OK;
    }
    // A query phrase: UTF-8 back to Windows-1252; text that is not (no phrase
    // of ours) is taken byte by byte and simply finds nothing.
    std::string cp;
    if (!utf8ToCp1252(in, cp)) cp.assign(in);
    int rc = SQLITE_OK;
    forEachTrigram(cp, [&](uint32_t code, bool) {
        if (rc == SQLITE_OK) rc = emit(code);
    });
    return rc;
}

} // namespace

const std::vector<uint32_t>& TrigramSet::collect(std::string_view cp1252) {
    found_.clear();
    // A table grown for a long memo is not kept for the short texts after it.
    if (bits_ == 0 || bits_ > 16) resize(10);
    nextStamp();
    forEachTrigram(cp1252, [&](uint32_t code, bool gaps) {
        if (gaps || !insert(code)) return;
        found_.push_back(code);
        // At most half full, so no probe sequence runs long.
        if (found_.size() * 2 > keys_.size()) {
            resize(bits_ + 1);
            nextStamp();
            for (uint32_t c : found_)
                insert(c);
        }
    });
    return found_;
}

bool TrigramSet::insert(uint32_t code) {
    const uint32_t mask = (uint32_t{1} << bits_) - 1;
    uint32_t i = (code * 0x9E3779B1u) >> (32 - bits_);
    while (stamps_[i] == stamp_) {
        if (keys_[i] == code) return false;
        i = (i + 1) & mask;
    }
    stamps_[i] = stamp_;
    keys_[i] = code;
    return true;
}

void TrigramSet::nextStamp() {
    if (++stamp_ == 0) { // wrapped: no slot may look taken
        std::fill(stamps_.begin(), stamps_.end(), 0);
        stamp_ = 1;
    }
}

void TrigramSet::resize(unsigned bits) {
    bits_ = bits;
    keys_.assign(size_t{1} << bits, 0);
    stamps_.assign(size_t{1} << bits, 0);
    stamp_ = 0;
}

int registerTrigramTokenizer(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
    if (rc == SQLITE_OK) sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_OK) return rc;
    if (!api || api->iVersion < 2) return SQLITE_ERROR;
    static fts5_tokenizer methods = {createTokenizer, deleteTokenizer, tokenize};
    return api->xCreateTokenizer(api, kTrigramTokenizer, nullptr, &methods, nullptr);
}

} // namespace tabulon::fulltext
