/*
 * Builds the byte keys that index pages compare bytewise, and decodes some of them: NTX numbers as
 * fixed-width decimal text made sortable, CDX/NSX numbers as 8-byte doubles that keep value order,
 * dates, and padded fixed-length keys. Encoders and decoders come in pairs: ntxNumberValue undoes
 * ntxKeyFromStr's digit mapping, and sortableDoubleValue undoes sortableDouble's bit flips.
 */
#include "engine/index/IndexKeys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/Date.h"

namespace tabulon::engine::idx {

namespace {
// Str(value, len, dec) without printf where the rounding cannot differ from
// printf's: the scaled value well inside the exact integer range and not
// close to a half.
bool fastStr(double value, int len, int dec, std::string& out) {
    static const double kPow[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (dec > 9 || len > 40) return false;
    double x = std::fabs(value) * kPow[dec];
    if (!(x < 1e15)) return false;
    double fl = std::floor(x);
    double frac = x - fl;
    // Within 1e-6 of a half, the error of the scaled product could round to the other digit, so
    // printf decides.
    if (std::fabs(frac - 0.5) < 1e-6) return false;
    uint64_t v = static_cast<uint64_t>(fl) + (frac > 0.5 ? 1 : 0);
    char digits[48];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n <= dec) digits[n++] = '0'; // at least one digit before the point
    std::string s;
    // The sign is written only when some digit is nonzero, so -0.001 with dec 2 gives "0.00".
    bool negative = value < 0 && (n > 0) && std::any_of(digits, digits + n, [](char c) { return c != '0'; });
    if (negative) s += '-';
    // Digits are stored lowest first: -3.14159, len 8, dec 2 gives v=314, digits "413", and s
    // becomes "-3.14", padded to "   -3.14".
    for (int i = n - 1; i >= 0; --i) {
        s += digits[i];
        if (i == dec && dec > 0) s += '.';
    }
    if (static_cast<int>(s.size()) < len) s.insert(0, static_cast<size_t>(len) - s.size(), ' ');
    out = std::move(s);
    return true;
}
} // namespace

std::string ntxNumberKey(double value, int len, int dec) {
    if (len <= 0) return {};
    if (dec < 0) dec = 0;
    if (len > 256) len = 256; // no key is longer
    // Leaves room for a digit and the point: len 5 with dec 7 becomes dec 3.
    if (dec >= len) dec = std::max(0, len - 2);
    std::string s;
    if (!fastStr(value, len, dec, s)) {
        // The widest double in fixed form with up to 256 decimals needs ~570 bytes;
        // the length comes from the first call, never from a guess.
        int n = std::snprintf(nullptr, 0, "%*.*f", len, dec, value);
        if (n > 0) {
            s.assign(static_cast<size_t>(n) + 1, '\0');
            std::snprintf(s.data(), s.size(), "%*.*f", len, dec, value);
            s.resize(static_cast<size_t>(n));
        }
    }
    // A value too wide for len becomes len asterisks; ntxNumberValue finds no number in such a
    // key.
    if (static_cast<int>(s.size()) > len) s.assign(static_cast<size_t>(len), '*');
    ntxKeyFromStr(s.data(), s.size());
    return s;
}

void ntxKeyFromStr(char* s, size_t n) {
    // "-0.00" sorts as zero
    bool negative = false;
    size_t i = 0;
    // Leading blanks turn into '0' so that every key starts with a digit and compares digit by
    // digit.
    while (i < n && s[i] == ' ')
        s[i++] = '0';
    if (i < n && s[i] == '-') {
        bool allZero = true;
        for (size_t j = 0; j < n; ++j)
            if (s[j] >= '1' && s[j] <= '9') allZero = false;
        if (allZero) {
            s[i] = '0';
        } else {
            negative = true;
            s[i] = '0';
        }
    }
    // The sign position has already become '0', so every digit d maps to 0x2C-d: a negative key
    // starts with ',', below any '0', and larger magnitudes give smaller bytes; '.' is left as it
    // is.
    if (negative)
        for (size_t j = 0; j < n; ++j)
            if (s[j] >= '0' && s[j] <= '9') s[j] = static_cast<char>(0x2C - (s[j] - '0'));
}

std::optional<double> ntxNumberValue(std::string_view key) {
    std::string s(key);
    // A leading ',' marks a negative key; mapping each byte c back to '0'+(0x2C-c), skipping '.',
    // restores the digits, and strtod reads the leading zeros.
    bool negative = !s.empty() && s[0] == ',';
    if (negative)
        for (char& c : s)
            if (c != '.') c = static_cast<char>('0' + (0x2C - c));
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) return std::nullopt;
    return negative ? -v : v;
}

std::string sortableDouble(double value) {
    if (value == 0) value = 0; // -0.0 becomes +0.0
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // 1.0 (0x3FF0...) becomes 0xBFF0... and -1.0 (0xBFF0...) becomes 0x400F..., so bytewise order
    // matches numeric order.
    if (std::signbit(value))
        bits = ~bits;
    else
        bits ^= 0x8000000000000000ULL;
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
    return out;
}

double sortableDoubleValue(std::string_view key8) {
    if (key8.size() < 8) return 0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<unsigned char>(key8[i]);
    // A set top bit means the value was non-negative.
    if (bits & 0x8000000000000000ULL)
        bits ^= 0x8000000000000000ULL;
    else
        bits = ~bits;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

std::string dtosKey(int32_t julianDay) {
    // Day 0 and negative days both give 8 blanks.
    if (julianDay <= 0) return std::string(8, ' ');
    return dbfFromJulian(julianDay);
}

std::string fitKey(std::string_view bytes, size_t len, char fill) {
    std::string s(bytes.substr(0, std::min(bytes.size(), len)));
    s.resize(len, fill);
    return s;
}

} // namespace tabulon::engine::idx
