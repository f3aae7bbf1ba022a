#pragma once
// Text folding and code-page helpers of the full-text index. Record texts come
// in as Windows-1252 bytes; the index file holds UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::fulltext {

// Folds Windows-1252 text for matching (result is Windows-1252 too):
// letters to lower case; ä ö ü (either case) to "ae" "oe" "ue" and ß to "ss", so
// that "Müller", "MUELLER" and "mueller" are alike; other letters with accents
// to their base letter (é -> e, ç -> c, Œ -> oe, Æ -> ae, Þ -> th); the no-break
// space to a blank. Every other byte stays as it is.
std::string foldText(std::string_view text);

// Windows-1252 to UTF-8. The five bytes without a character in Windows-1252
// (0x81 0x8D 0x8F 0x90 0x9D) become the C1 controls of the same value so that
// every byte string survives the round trip.
std::string cp1252ToUtf8(std::string_view text);
// The reverse; false when the text is not UTF-8 or holds a character outside
// Windows-1252 (a file we did not write).
bool utf8ToCp1252(std::string_view utf8, std::string& out);
// foldText(utf8ToCp1252(utf8)) in one pass into a reused buffer, for scans of
// many stored texts; false when the text is not what cp1252ToUtf8 writes.
bool foldUtf8Into(std::string_view utf8, std::string& out);
// Number of characters of UTF-8 text (bytes that do not continue a character).
size_t utf8Length(std::string_view utf8);

// Splits search words at blanks and tabs and folds each; empty words are dropped.
std::vector<std::string> splitWords(std::string_view words);

// Windows-1252 text up to its first zero byte, as a zero-terminated string is read.
inline std::string_view untilZero(std::string_view text) {
    size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

} // namespace tabulon::fulltext
