/*
 * Converts between Gregorian year/month/day, Julian day numbers, the 8-digit "YYYYMMDD" form of D
 * fields and the display text chosen by the engine settings. julianFromYmd returns 0 for any
 * invalid date, so 0 serves as both "blank" and "invalid". ymdFromJulian is its inverse, and every
 * text form passes through these two functions. dateToText and dateFromText read settings() on
 * each call for the field order, the century display and the two-digit-year epoch.
 */
#include "engine/Date.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "engine/Settings.h"

namespace tabulon::engine {

// Leap years are those divisible by 4, except centuries not divisible by 400: 1900 gets 28
// February days, 2000 gets 29.
bool validYmd(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int dim = days[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) dim = 29;
    return d <= dim;
}

// Worked example for 2000-01-01: a = 1, yy = 6799, mm = 10, giving 1 + 306 + 2481635 + 1699 - 67 +
// 16 - 32045 = 2451545.
int32_t julianFromYmd(int y, int m, int d) {
    if (!validYmd(y, m, d)) return 0;
    // Gregorian calendar to Julian day number.
    int a = (14 - m) / 12;
    int yy = y + 4800 - a;
    int mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

void ymdFromJulian(int32_t jd, int& y, int& m, int& d) {
    if (jd <= 0) {
        y = m = d = 0;
        return;
    }
    // 64-bit arithmetic keeps 4 * a from overflowing when jd is near the int32_t maximum.
    int64_t a = static_cast<int64_t>(jd) + 32044;
    int64_t b = (4 * a + 3) / 146097;
    int64_t c = a - 146097 * b / 4;
    int64_t dd = (4 * c + 3) / 1461;
    int64_t e = c - 1461 * dd / 4;
    int64_t mm = (5 * e + 2) / 153;
    d = static_cast<int>(e - (153 * mm + 2) / 5 + 1);
    // mm counts months from March (0..11); mm / 10 is 1 only for January and February (mm 10 and
    // 11), moving them to months 1 and 2 of the following year.
    m = static_cast<int>(mm + 3 - 12 * (mm / 10));
    y = static_cast<int>(100 * b + dd - 4800 + mm / 10);
}

int32_t julianFromDbf(std::string_view s) {
    // Fewer than 8 characters, or any blank or non-digit, gives 0. "00000000" also gives 0,
    // because validYmd rejects year 0.
    if (s.size() < 8) return 0;
    int v[8];
    for (int i = 0; i < 8; ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        v[i] = s[i] - '0';
    }
    int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    int m = v[4] * 10 + v[5];
    int d = v[6] * 10 + v[7];
    return julianFromYmd(y, m, d);
}

std::string dbfFromJulian(int32_t jd) {
    if (jd <= 0) return std::string(8, ' ');
    int y, m, d;
    ymdFromJulian(jd, y, m, d);
    // Years outside 1..9999 do not fit four digits, so they are written as blanks, like a blank
    // date.
    if (y < 1 || y > 9999) return std::string(8, ' ');
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

std::string dateToText(int32_t jd) {
    const auto& s = settings();
    int width = s.century ? 10 : 8;
    if (jd <= 0) {
        std::string blank(width, ' ');
        char sep = s.dateFormat == DateFormat::American ? '/' : '.';
        // The blank keeps the separators where a filled date has them. ANSI with century gives "
        // .  .  " (index 4 and 7); without century every order puts them at 2 and 5.
        if (s.dateFormat == DateFormat::Ansi) {
            blank[s.century ? 4 : 2] = sep;
            blank[s.century ? 7 : 5] = sep;
        } else {
            blank[2] = sep;
            blank[5] = sep;
        }
        return blank;
    }
    int y, m, d;
    ymdFromJulian(jd, y, m, d);
    char buf[32];
    // Without century only the last two digits show, so 2024 prints as "24".
    int yy = s.century ? y : y % 100;
    const char* yf = s.century ? "%04d" : "%02d";
    char ybuf[8];
    std::snprintf(ybuf, sizeof ybuf, yf, yy);
    switch (s.dateFormat) {
    case DateFormat::German: std::snprintf(buf, sizeof buf, "%02d.%02d.%s", d, m, ybuf); break;
    case DateFormat::American: std::snprintf(buf, sizeof buf, "%02d/%02d/%s", m, d, ybuf); break;
    case DateFormat::Ansi: std::snprintf(buf, sizeof buf, "%s.%02d.%02d", ybuf, m, d); break;
    }
    return buf;
}

int32_t dateFromText(std::string_view text) {
    // Collect up to three digit groups; anything else separates them.
    int parts[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int n = 0;
    bool inNumber = false;
    bool any = false;
    // Accepts at most three digit groups of at most four digits each, separated only by space,
    // '.', '/' or '-'. "  .  .    " has no digits, so it returns 0 (blank) rather than -1.
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!inNumber) {
                if (n == 3) return -1;
                ++n;
                inNumber = true;
            }
            if (digits[n - 1] >= 4) return -1;
            parts[n - 1] = parts[n - 1] * 10 + (c - '0');
            ++digits[n - 1];
            any = true;
        } else {
            inNumber = false;
            if (c != ' ' && c != '.' && c != '/' && c != '-') return -1;
        }
    }
    if (!any) return 0;
    if (n != 3) return -1;
    int d, m, y, yDigits;
    switch (settings().dateFormat) {
    case DateFormat::German: d = parts[0]; m = parts[1]; y = parts[2]; yDigits = digits[2]; break;
    case DateFormat::American: m = parts[0]; d = parts[1]; y = parts[2]; yDigits = digits[2]; break;
    default: y = parts[0]; m = parts[1]; d = parts[2]; yDigits = digits[0]; break;
    }
    // A year of one or two digits is placed in the 100 years starting at the epoch. With epoch
    // 1950 the century is 1900, so "24" gives 1924, which is below 1950 and becomes 2024, while
    // "75" stays 1975.
    if (yDigits <= 2) {
        int epoch = settings().epoch;
        int century = epoch / 100 * 100;
        y += century;
        if (y < epoch) y += 100;
    }
    int32_t jd = julianFromYmd(y, m, d);
    // The invalid-date 0 of julianFromYmd becomes -1 so it is not taken for a blank date.
    return jd == 0 ? -1 : jd;
}

int dayOfWeek(int32_t jd) {
    if (jd <= 0) return 0;
    // Example: jd 2451545 (2000-01-01) gives 2451546 % 7 = 6, plus 1 = 7, Saturday.
    return static_cast<int>((jd + 1) % 7) + 1;
}

int32_t today() {
    std::time_t t = std::time(nullptr);
    std::tm tm {};
    // localtime_r is the reentrant POSIX form and fills the caller's tm instead of a shared
    // buffer.
    localtime_r(&t, &tm);
    return julianFromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

} // namespace tabulon::engine
