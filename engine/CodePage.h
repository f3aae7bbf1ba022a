#pragma once
// Code-page conversion through iconv. The program's text is Windows-1252 ("ANSI");
// OEM is code page 850.
#include <cstdint>
#include <string>
#include <string_view>

namespace tabulon::engine {

// Converts between iconv code-page names ("CP1252", "CP850", "UTF-8", ...).
// Bytes that have no counterpart become '?'. Throws EngineError on an unknown name.
std::string convertCodePage(std::string_view text, const char* from, const char* to);
std::string oemToAnsi(std::string_view text);
std::string ansiToOem(std::string_view text);
// iconv name of a DBF code-page mark (byte 29), nullptr when 0 or unknown.
const char* codePageOfMark(uint8_t mark);
// Normalises "cp1252", "1252", "ascii", "utf8" to iconv names; nullptr when unknown.
const char* codePageByName(std::string_view name);

} // namespace tabulon::engine
