/*
 * Turns a whole number into the ordered list of German word recordings that say it, and reads and
 * writes RIFF WAVE bytes so that recordings can be parsed and joined. A recursive helper builds
 * the words; little-endian helpers read and write header fields. The samples of a parsed Wave are
 * a view into the caller's bytes, so those bytes must outlive it.
 */
#include "voice/Zahl2wav.h"

#include <climits>
#include <cstring>

namespace tabulon::voice {

namespace {

// Indexed by values 0 to 19; the empty entry at 0 is never emitted because speak returns on zero.
const char* const kUnits[] = {"",          "EINS",     "ZWEI",     "DREI",     "VIER",
                              "FUENF",     "SECHS",    "SIEBEN",   "ACHT",     "NEUN",
                              "ZEHN",      "ELF",      "ZWOELF",   "DREIZEHN", "VIERZEHN",
                              "FUENFZEHN", "SECHZEHN", "SIEBZEHN", "ACHTZEHN", "NEUNZEHN"};
// Indexed by m / 10; the first two entries stay empty because values below 20 come from kUnits.
const char* const kTens[] = {"",         "",        "ZWANZIG", "DREISSIG", "VIERZIG",
                             "FUENFZIG", "SECHZIG", "SIEBZIG", "ACHTZIG",  "NEUNZIG"};

// Appends words for 1 to 999999999, adding nothing outside that range. Example 121: not at least
// 200, so EIN HUNDERT, then 21 gives EIN UND ZWANZIG.
void speak(int32_t m, std::vector<std::string>& out) {
    if (m <= 0) return;
    if (m <= 19) {
        out.emplace_back(kUnits[m]);
    } else if (m <= 99) {
        if (m % 10 != 0) {
            // A unit of one before the tens is said EIN, not EINS.
            out.emplace_back(m % 10 == 1 ? "EIN" : kUnits[m % 10]);
            out.emplace_back("UND");
        }
        out.emplace_back(kTens[m / 10]);
    } else if (m <= 999) {
        if (m >= 200)
            speak(m / 100, out);
        else
            out.emplace_back("EIN");
        out.emplace_back("HUNDERT");
        speak(m % 100, out);
    } else if (m <= 999999) {
        if (m >= 2000)
            speak(m / 1000, out);
        else
            out.emplace_back("EIN");
        out.emplace_back("TAUSEND");
        speak(m % 1000, out);
    } else if (m <= 999999999) {
        // Below two million the singular EINE MILLION is said; otherwise the count is followed by
        // MILLIONEN.
        if (m >= 2000000) {
            speak(m / 1000000, out);
            out.emplace_back("MILLIONEN");
        } else {
            out.emplace_back("EINE");
            out.emplace_back("MILLION");
        }
        speak(m % 1000000, out);
    }
}

uint32_t le32(std::string_view b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(std::string_view b, size_t at) {
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

} // namespace

std::vector<std::string> NumberWords(int32_t n) {
    std::vector<std::string> out;
    if (n < 0) {
        out.emplace_back("MINUS");
        // The smallest integer has no positive counterpart: only MINUS is said.
        if (n != INT32_MIN) speak(-n, out);
    } else if (n == 0) {
        out.emplace_back("NULL");
    } else {
        speak(n, out);
    }
    return out;
}

std::optional<Wave> ParseWave(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
    Wave w;
    bool haveFormat = false, haveData = false;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::string_view id = b.substr(pos, 4);
        const uint32_t size = le32(b, pos + 4);
        // Rejects a chunk longer than the bytes left; the loop condition keeps the subtraction
        // from going below zero.
        if (size > b.size() - pos - 8) return std::nullopt;
        if (id == "fmt ") {
            // The fmt chunk holds the format tag at offset 8, channels at 10, rate at 12 and bits
            // at 22.
            if (size < 16 || le16(b, pos + 8) != 1) return std::nullopt; // PCM only
            w.channels = le16(b, pos + 10);
            w.rate = le32(b, pos + 12);
            w.bits = le16(b, pos + 22);
            if (w.channels == 0 || (w.bits != 8 && w.bits != 16)) return std::nullopt;
            haveFormat = true;
        } else if (id == "data") {
            w.samples = b.substr(pos + 8, size);
            haveData = true;
        }
        // Chunks of odd size are followed by one pad byte.
        pos += 8 + size + (size & 1);
    }
    if (!haveFormat || !haveData) return std::nullopt;
    return w;
}

std::string MakeWave(uint16_t channels, uint32_t rate, uint16_t bits, std::string_view samples) {
    std::string s = "RIFF";
    const uint32_t dataSize = uint32_t(samples.size());
    // 36 counts "WAVE", the 24-byte fmt chunk and the 8-byte data header; the pad byte is counted
    // too.
    put32(s, 36 + dataSize + (dataSize & 1));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, channels);
    put32(s, rate);
    // Example: one channel of 8 bits gives a block of 1, so the byte rate equals the sample rate.
    const uint16_t block = uint16_t(channels * bits / 8);
    put32(s, rate * block);
    put16(s, block);
    put16(s, bits);
    s += "data";
    put32(s, dataSize);
    s.append(samples);
    if (dataSize & 1) s.push_back('\0');
    return s;
}

} // namespace tabulon::voice
