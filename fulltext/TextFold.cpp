/*
 * Folds Windows-1252 text for matching and converts text between Windows-1252 and UTF-8. Two
 * tables of 256 entries are built once, on first use: one gives each byte's folded form, the other
 * each byte's UTF-8 form plus a reverse map from code point to byte. foldUtf8Into first turns each
 * UTF-8 character back into its Windows-1252 byte and then folds that byte, so UTF-8 input folds
 * exactly as the same text in Windows-1252 would. splitWords folds each word before it splits the
 * word again on the blanks the fold produces.
 */
#include "fulltext/TextFold.h"

#include <array>
#include <cstdint>
#include <iconv.h>
#include <unordered_map>

namespace tabulon::fulltext {

namespace {

// Each byte starts as itself, then A–Z move to lowercase, and then the listed bytes are replaced;
// a later set call overrides any earlier value for the same byte. Every entry is one or two
// characters long, so folded text can grow.
struct FoldTable {
    std::array<std::string, 256> to;
    FoldTable() {
        for (int b = 0; b < 256; ++b)
            to[b] = std::string(1, static_cast<char>(b));
        for (int b = 'A'; b <= 'Z'; ++b)
            to[b] = std::string(1, static_cast<char>(b + 32));
        auto set = [this](std::initializer_list<int> bytes, const char* folded) {
            for (int b : bytes)
                to[b] = folded;
        };
        set({0xC4, 0xE4, 0xC6, 0xE6}, "ae"); // Ä ä Æ æ
        set({0xD6, 0xF6, 0x8C, 0x9C}, "oe"); // Ö ö Œ œ
        set({0xDC, 0xFC}, "ue");             // Ü ü
        set({0xDF}, "ss");                   // ß
        set({0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xE0, 0xE1, 0xE2, 0xE3, 0xE5}, "a");
        set({0xC7, 0xE7}, "c");
        set({0xC8, 0xC9, 0xCA, 0xCB, 0xE8, 0xE9, 0xEA, 0xEB}, "e");
        set({0xCC, 0xCD, 0xCE, 0xCF, 0xEC, 0xED, 0xEE, 0xEF}, "i");
        set({0xD0, 0xF0}, "d");
        set({0xD1, 0xF1}, "n");
        set({0xD2, 0xD3, 0xD4, 0xD5, 0xD8, 0xF2, 0xF3, 0xF4, 0xF5, 0xF8}, "o");
        set({0xD9, 0xDA, 0xDB, 0xF9, 0xFA, 0xFB}, "u");
        set({0xDD, 0xFD, 0xFF, 0x9F}, "y");
        set({0xDE, 0xFE}, "th");
        set({0x8A, 0x9A}, "s");
        set({0x8E, 0x9E}, "z");
        set({0xA0}, " ");
    }
};

// The table is built on the first call only; C++ makes that first construction thread-safe, and
// later calls share the same table.
const FoldTable& foldTable() {
    static const FoldTable table;
    return table;
}

// UTF-8 of every Windows-1252 byte, taken from iconv once.
struct Utf8Table {
    std::array<std::string, 256> to;
    // When two bytes yield the same code point, emplace keeps the first one, the lower byte.
    std::unordered_map<uint32_t, unsigned char> from; // code point -> byte (>= 0x80)

    // Writes at most three bytes. For example, cp 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
    // 0x80|(0xE9&0x3F) = 0xA9.
    static std::string encode(uint32_t cp) {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    }

    Utf8Table() {
        iconv_t cd = iconv_open("UTF-32LE", "CP1252");
        for (int b = 0; b < 256; ++b) {
            uint32_t cp = static_cast<uint32_t>(b); // fallback: the C1 control / Latin-1
            if (b >= 0x80 && cd != reinterpret_cast<iconv_t>(-1)) {
                char in = static_cast<char>(b);
                unsigned char out[8] = {};
                char* ip = &in;
                char* op = reinterpret_cast<char*>(out);
                size_t inLeft = 1, outLeft = sizeof out;
                // Resets the converter's shift state so that each byte is converted on its own.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                // The result is accepted only when exactly one UTF-32 unit (4 bytes) was written;
                // otherwise the fallback code point stays.
                if (iconv(cd, &ip, &inLeft, &op, &outLeft) != static_cast<size_t>(-1) &&
                    outLeft == sizeof out - 4)
                    cp = out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t(out[3]) << 24);
            }
            to[b] = encode(cp);
            // Bytes below 0x80 are left out of the reverse map, because every reader here passes
            // ASCII through before it looks a code point up.
            if (b >= 0x80) from.emplace(cp, static_cast<unsigned char>(b));
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

const Utf8Table& utf8Table() {
    static const Utf8Table table;
    return table;
}

} // namespace

// Single-character entries are appended as a char, which avoids a string append for most bytes.
std::string foldText(std::string_view text) {
    const FoldTable& t = foldTable();
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        const std::string& f = t.to[static_cast<unsigned char>(c)];
        if (f.size() == 1)
            out += f[0];
        else
            out += f;
    }
    return out;
}

std::string cp1252ToUtf8(std::string_view text) {
    const Utf8Table& t = utf8Table();
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            out += t.to[b];
    }
    return out;
}

// Accepts only ASCII and two- or three-byte sequences whose code point maps back to a byte. It
// returns false on anything else, and in that case out keeps what was converted up to that point.
bool utf8ToCp1252(std::string_view utf8, std::string& out) {
    const Utf8Table& t = utf8Table();
    out.clear();
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        uint32_t cp;
        size_t n;
        if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            n = 3;
        } else {
            return false;
        }
        if (i + n > utf8.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        auto it = t.from.find(cp);
        if (it == t.from.end()) return false;
        out += static_cast<char>(it->second);
        i += n;
    }
    return true;
}

// Returns false on the first character that has no Windows-1252 byte; out then holds the folded
// text up to that character.
bool foldUtf8Into(std::string_view utf8, std::string& out) {
    const FoldTable& fold = foldTable();
    const Utf8Table& t = utf8Table();
    out.clear();
    out.reserve(utf8.size() + 8);
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(utf8[i]);
        unsigned char byte;
        if (b < 0x80) {
            byte = b;
            ++i;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < n &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            uint32_t cp = (b & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            i += 2;
            if (cp >= 0xA0 && cp <= 0xFF) {
                byte = static_cast<unsigned char>(cp); // Latin-1 and Windows-1252 agree here
            } else {
                auto it = t.from.find(cp);
                if (it == t.from.end()) return false;
                byte = it->second;
            }
        } else {
            // A three-byte character is converted alone through utf8ToCp1252. A lead byte of any
            // other form, or a sequence cut off at the end, fails the whole fold.
            std::string one;
            size_t len = (b & 0xF0) == 0xE0 ? 3 : 0;
            if (len == 0 || i + len > n || !utf8ToCp1252(utf8.substr(i, len), one)) return false;
            byte = static_cast<unsigned char>(one[0]);
            i += len;
        }
        const std::string& f = fold.to[byte];
        if (f.size() == 1)
            out += f[0];
        else
            out += f;
    }
    return true;
}

// Counts every byte that is not a continuation byte (10xxxxxx). For example, "é" as C3 A9 counts
// 1.
size_t utf8Length(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Words are separated by blanks and tabs. Each word is folded, and a blank produced by the fold
// splits it further, so for example a folded "ab cd" gives "ab" and "cd".
std::vector<std::string> splitWords(std::string_view words) {
    std::vector<std::string> result;
    size_t i = 0;
    while (i < words.size()) {
        while (i < words.size() && (words[i] == ' ' || words[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < words.size() && words[i] != ' ' && words[i] != '\t')
            ++i;
        if (i > start) {
            std::string folded = foldText(words.substr(start, i - start));
            // The no-break space folds to a blank; it separates words too.
            size_t p = 0;
            // The test uses <= so that the last piece is taken. When no blank is left, q becomes
            // the size and p ends at size+1. The q > p check drops the empty pieces left by
            // adjacent or edge blanks.
            while (p <= folded.size()) {
                size_t q = folded.find(' ', p);
                if (q == std::string::npos) q = folded.size();
                if (q > p) result.push_back(folded.substr(p, q - p));
                p = q + 1;
            }
        }
    }
    return result;
}

} // namespace tabulon::fulltext
