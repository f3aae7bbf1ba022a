#pragma once
// Dates as Julian day numbers (0 = blank) and their text forms.
#include <cstdint>
#include <string>
#include <string_view>

namespace tabulon::engine {

int32_t julianFromYmd(int y, int m, int d);          // 0 when invalid
void ymdFromJulian(int32_t jd, int& y, int& m, int& d);
bool validYmd(int y, int m, int d);
// "YYYYMMDD" as stored in a D field; blank/zeros/invalid give 0.
int32_t julianFromDbf(std::string_view s8);
std::string dbfFromJulian(int32_t jd);               // 8 blanks for 0
// Text form by the engine's settings (German: dd.mm.yyyy; blank date: blanks).
std::string dateToText(int32_t jd);
// Parses the settings' text form; blank or "  .  .    " gives 0; invalid gives -1.
int32_t dateFromText(std::string_view text);
int dayOfWeek(int32_t jd);                           // 1 = Sunday ... 7 = Saturday
int32_t today();

} // namespace tabulon::engine
