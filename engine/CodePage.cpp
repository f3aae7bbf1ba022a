/*
 * Converts text between code pages with iconv and maps mark bytes and names to iconv encoding
 * names. convertCodePage handles any pair of encodings and replaces what it cannot convert with
 * '?'. oemToAnsi and ansiToOem instead use a 256-entry byte table per direction, built on first
 * use through the same iconv conversion. codePageOfMark and codePageByName return nullptr for
 * anything they do not list.
 */
#include "engine/CodePage.h"

#include <cctype>
#include <cerrno>
#include <iconv.h>
#include <mutex>
#include <string>

#include "engine/Error.h"

namespace tabulon::engine {

std::string convertCodePage(std::string_view text, const char* from, const char* to) {
    // Empty text returns at once, so even unknown code page names do not throw here.
    if (text.empty()) return {};
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EngineError(ErrorCode::InvalidArgument,
                          std::string("Unknown code page: ") + from + " -> " + to);
    std::string out;
    // The buffer starts with four output bytes per input byte plus 16; the loop doubles it
    // whenever iconv still runs out of room.
    out.resize(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* op = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        size_t r = iconv(cd, &in, &inLeft, &op, &outLeft);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            // The write position is kept as an offset because resize may move the buffer.
            size_t used = static_cast<size_t>(op - out.data());
            out.resize(out.size() * 2);
            op = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // Unmappable or invalid byte: replace and go on.
        ++in;
        --inLeft;
        if (outLeft == 0) {
            size_t used = static_cast<size_t>(op - out.data());
            out.resize(out.size() * 2);
            op = out.data() + used;
            outLeft = out.size() - used;
        }
        *op++ = '?';
        --outLeft;
        // The reset clears any shift state left by the failed call. For example, "AxB" with an
        // unconvertible x comes out as "A?B".
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<size_t>(op - out.data()));
    iconv_close(cd);
    return out;
}

namespace {
// Byte tables built once through iconv; both code pages are single-byte.
struct ByteMap {
    unsigned char map[256];
};
ByteMap buildMap(const char* from, const char* to) {
    ByteMap m {};
    iconv_t cd = iconv_open(to, from);
    for (int i = 0; i < 256; ++i) {
        // ASCII maps to itself. A high byte maps to '?' unless iconv turns it into exactly one
        // byte. Every high byte stays '?' when the converter cannot be opened.
        m.map[i] = static_cast<unsigned char>(i < 128 ? i : '?');
        if (i < 128 || cd == reinterpret_cast<iconv_t>(-1)) continue;
        char in = static_cast<char>(i);
        char out[4] = {0, 0, 0, 0};
        char* ip = &in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && op - out == 1)
            m.map[i] = static_cast<unsigned char>(out[0]);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return m;
}
std::string mapBytes(std::string_view text, const ByteMap& m) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(m.map[static_cast<unsigned char>(c)]);
    return out;
}
} // namespace

std::string oemToAnsi(std::string_view text) {
    // Each function-local static table is built once, on first call, and the language makes that
    // initialization thread-safe.
    static const ByteMap m = buildMap("CP850", "CP1252");
    return mapBytes(text, m);
}
std::string ansiToOem(std::string_view text) {
    static const ByteMap m = buildMap("CP1252", "CP850");
    return mapBytes(text, m);
}

const char* codePageOfMark(uint8_t mark) {
    switch (mark) {
    case 0x01: case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18:
    case 0x19: case 0x1B: return "CP437";
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A:
    case 0x25: case 0x37: return "CP850";
    case 0x03: case 0x57: case 0x58: case 0x59: return "CP1252";
    case 0x04: return "MACINTOSH";
    case 0x64: case 0x1F: case 0x22: case 0x23: case 0x40: return "CP852";
    case 0x65: case 0x26: return "CP866";
    case 0x66: case 0x08: case 0x17: return "CP865";
    case 0x67: return "CP861";
    case 0x6A: return "CP737";
    case 0x6B: return "CP857";
    case 0x7C: return "CP874";
    case 0x7D: return "CP1255";
    case 0x7E: return "CP1256";
    case 0xC8: return "CP1250";
    case 0xC9: return "CP1251";
    case 0xCA: return "CP1254";
    case 0xCB: return "CP1253";
    // Mark bytes not listed give nullptr.
    default: return nullptr;
    }
}

const char* codePageByName(std::string_view name) {
    std::string n;
    // Dashes and underscores are dropped, letters lowercased and a leading "cp" removed. So
    // "CP-1252", "cp_1252" and "1252" all give CP1252, and "UTF-8" gives UTF-8.
    for (char c : name)
        if (c != '-' && c != '_') n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n.rfind("cp", 0) == 0) n = n.substr(2);
    if (n == "1252" || n == "ansi" || n == "windows1252") return "CP1252";
    if (n == "850" || n == "oem") return "CP850";
    if (n == "437") return "CP437";
    if (n == "ascii" || n == "usascii") return "ASCII";
    if (n == "utf8") return "UTF-8";
    if (n == "latin1" || n == "iso88591") return "ISO-8859-1";
    if (n == "1250") return "CP1250";
    if (n == "1251") return "CP1251";
    if (n == "852") return "CP852";
    if (n == "866") return "CP866";
    if (n == "865") return "CP865";
    return nullptr;
}

} // namespace tabulon::engine
