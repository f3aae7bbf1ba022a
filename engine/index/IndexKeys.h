#pragma once
// Key bytes of the three index families: character keys as stored, numbers as
// sortable text (NTX) or sortable doubles (CDX/NSX), dates as DTOS text or
// Julian-day doubles, logicals as 'T'/'F'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabulon::engine::idx {

enum class KeyKind : char { Character = 'C', Numeric = 'N', Date = 'D', Logical = 'L' };

// NTX numeric key: Str(value, len, dec) with leading blanks as '0' and the
// digits of negative numbers complemented so that byte order is value order.
std::string ntxNumberKey(double value, int len, int dec);
// The same turned out of the Str() text in place.
void ntxKeyFromStr(char* s, size_t n);
std::optional<double> ntxNumberValue(std::string_view key);
// 8 bytes: big-endian IEEE double, sign flipped (>= 0) or all bits inverted (< 0).
std::string sortableDouble(double value);
double sortableDoubleValue(std::string_view key8);
// "YYYYMMDD" for a Julian day, 8 blanks for 0.
std::string dtosKey(int32_t julianDay);

// Pads with the fill byte or cuts to len.
std::string fitKey(std::string_view bytes, size_t len, char fill);

} // namespace tabulon::engine::idx
