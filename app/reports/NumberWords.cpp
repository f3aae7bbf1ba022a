/*
 * Builds German number words by splitting a value into millions, thousands, hundreds and the rest
 * below one hundred, then joining the word of each part. A part of 0 adds nothing, so 1000 gives
 * "eintausend" and 1000000 gives "einemillion".
 */
#include "app/reports/NumberWords.h"

#include <cmath>

namespace tabulon::reports {

namespace {
const char* const kUnits[] = {"",       "ein",    "zwei",     "drei",     "vier",
                              "f\xC3\xBC" "nf",   "sechs",    "sieben",   "acht",
                              "neun",   "zehn",   "elf",      "zw\xC3\xB6" "lf",
                              "dreizehn", "vierzehn", "f\xC3\xBC" "nfzehn", "sechzehn",
                              "siebzehn"};
const char* const kTens[] = {"",        "zehn",    "zwanzig",           "dreissig",
                             "vierzig", "f\xC3\xBC" "nfzig", "sechzig", "siebzig",
                             "achtzig", "neunzig"};
} // namespace

std::string NumberWordPart(int64_t n) {
    if (n <= 0) return {};
    // The table runs up to 17 because 16 and 17 are not their unit plus "zehn". 18 and 19 are, so
    // kUnits[8] plus "zehn" gives "achtzehn".
    if (n <= 17) return kUnits[n];
    if (n <= 19) return std::string(kUnits[n % 10]) + "zehn";
    if (n <= 99) {
        if (n % 10 == 0) return kTens[n / 10];
        // The unit comes before the tens: 21 gives "ein" + "und" + "zwanzig".
        return std::string(kUnits[n % 10]) + "und" + kTens[n / 10];
    }
    if (n <= 999) return NumberWordPart(n / 100) + "hundert" + NumberWordPart(n % 100);
    if (n <= 999999) return NumberWordPart(n / 1000) + "tausend" + NumberWordPart(n % 1000);
    const int64_t m = n / 1000000;
    // One million takes "eine" and no plural ending; 2000000 gives "zwei" + "million" + "en".
    std::string word = m == 1 ? std::string("eine") : NumberWordPart(m);
    word += "million";
    if (m > 1) word += "en";
    return word + NumberWordPart(n % 1000000);
}

std::string NumberWord(int32_t n) {
    // The negation happens in 64 bits, so the smallest 32-bit value becomes 2147483648 without
    // overflow and still reaches NumberWordPart.
    if (n < 0) return "minus " + (n == -1 ? std::string("eins") : NumberWordPart(-int64_t(n)));
    if (n == 0) return "null";
    if (n == 1) return "eins";
    return NumberWordPart(n);
}

std::string NumberWordOfValue(double value) {
    if (!std::isfinite(value)) return {};
    const double whole = std::trunc(value);
    // The limits are the 32-bit range, so the cast below cannot overflow.
    if (whole < -2147483648.0 || whole > 2147483647.0) return {};
    return NumberWord(static_cast<int32_t>(whole));
}

} // namespace tabulon::reports
