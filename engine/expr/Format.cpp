// Comparison and text-conversion helpers of the evaluator.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/Date.h"
#include "engine/Settings.h"
#include "engine/expr/Node.h"

namespace tabulon::engine {

// A single instance, created on first use and shared by every caller.
ExpressionOptions& expressionOptions() {
    static ExpressionOptions o;
    return o;
}

} // namespace tabulon::engine

namespace tabulon::engine::expr {

// Only blanks go; tabs and line breaks stay.
std::string_view rtrimBlanks(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// Without EXACT the right operand acts as a prefix: an empty right side always matches, "ABC" =
// "AB" gives 0 and "AB" = "ABC" gives -1.
int compareStrings(std::string_view l, std::string_view r, bool exact) {
    if (!exact) {
        if (r.empty()) return 0;
        size_t n = l.size() < r.size() ? l.size() : r.size();
        int c = n ? std::memcmp(l.data(), r.data(), n) : 0;
        if (c != 0) return c;
        return r.size() > l.size() ? -1 : 0;
    }
    // EXACT ON: trailing blanks of the longer operand do not count, down to
    // the length of the shorter.
    if (l.size() > r.size()) {
        while (l.size() > r.size() && l.back() == ' ') l.remove_suffix(1);
    } else {
        while (r.size() > l.size() && r.back() == ' ') r.remove_suffix(1);
    }
    // After the blanks are trimmed, "AB  " against "AB" gives 0, while "AB" against "ABC" still
    // gives -1.
    size_t n = l.size() < r.size() ? l.size() : r.size();
    int c = n ? std::memcmp(l.data(), r.data(), n) : 0;
    if (c != 0) return c;
    if (l.size() == r.size()) return 0;
    return l.size() < r.size() ? -1 : 1;
}

// For 1.005 at 2 decimals, x is 100.4999..., the nudge lifts it past 100.5 and the result is 1.01.
// Negative decimals round to tens and hundreds: 1234 at -2 becomes 12.34, then 12, then 1200.
double roundDecimal(double n, int dec) {
    if (!std::isfinite(n)) return n;
    if (dec > 15) dec = 15;
    if (dec < -15) dec = -15;
    double p = std::pow(10.0, std::abs(dec));
    double x = dec >= 0 ? n * p : n / p;
    // Above about 2^52 a double has no fraction bits left, so the value is returned unchanged; the
    // negated test also sends NaN back unchanged.
    if (!(std::fabs(x) < 4.5e15)) return n;  // no fraction left to round at this size
    // The decimal value is meant: 1.005 is stored as 1.00499..., so nudge by
    // a few units in the last place before rounding half away from zero.
    x += std::copysign(std::fabs(x) * 4 * DBL_EPSILON, x);
    x = std::round(x);
    double r = dec >= 0 ? x / p : x * p;
    // A result such as -0.001 rounded to 0 decimals would give -0, which this turns into 0.
    if (r == 0) r = 0;  // no negative zero
    return r;
}

// Right-aligns the rounded number in exactly len characters, or fills them with '*' when it cannot
// fit. For example 3.14159 at length 6 with 2 decimals gives "  3.14", length 3 with 2 decimals
// gives "***", and 12345 at length 3 gives "***".
void formatStr(std::string& out, double n, int len, int dec) {
    out.clear();
    if (len < 1) return;
    if (len > 255) len = 255;
    if (dec < 0) dec = 0;
    if (dec > 0 && dec >= len - 1) {
        out.assign(len, '*');
        return;
    }
    if (!std::isfinite(n)) {
        out.assign(len, '*');
        return;
    }
    double r = roundDecimal(n, dec);
    char buf[400];
    int w = std::snprintf(buf, sizeof buf, "%.*f", dec, r);
    if (w < 0 || w > len) {
        out.assign(len, '*');
        return;
    }
    out.assign(len - w, ' ');
    out.append(buf, w);
}

// For example an integer width of 10 with 2 decimals gives 13, and with no decimals 10.
int defaultStrLength(const Val& v) { return v.intWidth + (v.dec > 0 ? v.dec + 1 : 0); }

// The STR() text without its leading blanks; if the number is starred, the stars remain.
void numberText(std::string& out, const Val& v) {
    formatStr(out, v.number, defaultStrLength(v), v.dec);
    size_t b = out.find_first_not_of(' ');
    if (b == std::string::npos) b = out.size();
    out.erase(0, b);
}

void dateText(std::string& out, int32_t jd) { out = dateToText(jd); }

// Takes the first three runs of digits, whatever separates them, and orders them by the
// date-format setting. A run stops growing once its value passes 100000, so an overlong run cannot
// overflow. Two-digit years are windowed by the epoch: with an epoch of 1930, 29 becomes 2029 and
// 30 becomes 1930.
int32_t parseDate(std::string_view text) {
    int parts[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int n = 0;
    size_t i = 0;
    while (i < text.size() && n < 3) {
        while (i < text.size() && !(text[i] >= '0' && text[i] <= '9')) ++i;
        if (i >= text.size()) break;
        long v = 0;
        int d = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (v < 100000) v = v * 10 + (text[i] - '0');
            ++d;
            ++i;
        }
        parts[n] = static_cast<int>(v);
        digits[n] = d;
        ++n;
    }
    // Fewer than three numbers give 0, the empty date.
    if (n < 3) return 0;
    int y, m, d, yDigits;
    switch (settings().dateFormat) {
    case DateFormat::American: m = parts[0], d = parts[1], y = parts[2], yDigits = digits[2]; break;
    case DateFormat::Ansi: y = parts[0], m = parts[1], d = parts[2], yDigits = digits[0]; break;
    default: d = parts[0], m = parts[1], y = parts[2], yDigits = digits[2]; break;
    }
    if (yDigits <= 2) {
        int epoch = settings().epoch;
        int base = epoch / 100 * 100;
        y = y >= epoch % 100 ? base + y : base + 100 + y;
    }
    // Years outside 100 to 9999 also give the empty date; month and day are passed on to
    // julianFromYmd unchecked.
    if (y < 100 || y > 9999) return 0;
    return julianFromYmd(y, m, d);
}

// Unlike numberText, the numeric form keeps its leading blanks, as STR() gives them.
void valueText(std::string& out, const Val& v) {
    switch (v.type) {
    case T::Character: out.assign(v.text); break;
    case T::Numeric: formatStr(out, v.number, defaultStrLength(v), v.dec); break;
    case T::Date: dateText(out, v.date); break;
    case T::Logical: out.assign(1, v.logical ? 'T' : 'F'); break;
    default: out.clear(); break;
    }
}

} // namespace tabulon::engine::expr
