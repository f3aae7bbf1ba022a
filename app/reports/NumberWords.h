#pragma once
// German number words, written as one word in lower case (1234 gives
// "eintausendzweihundertvierunddreissig"). Texts are UTF-8.
#include <cstdint>
#include <string>

namespace tabulon::reports {

// The whole number: "null", "eins", "minus " before a negative number (also
// for the smallest 32-bit integer).
std::string NumberWord(int32_t n);
// A real value truncated toward zero; empty when that does not fit 32 bits.
std::string NumberWordOfValue(double value);
// The word of n >= 0 as a part of a longer word: 0 is empty and 1 is "ein".
std::string NumberWordPart(int64_t n);

} // namespace tabulon::reports
