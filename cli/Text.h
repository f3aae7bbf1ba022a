#pragma once
// Text at the command line is UTF-8 (the locale); tables hold their code page
// (Windows-1252 unless the header marks another, such as an OEM page).
#include <string>
#include <string_view>

namespace tabulon::engine {
class Table;
}

namespace tabulon::cli {

// iconv name of the table's text: by its code-page mark, Windows-1252 when unmarked.
const char* tableCodePage(const engine::Table& table);
// Converts between code pages; the same page returns the text unchanged.
std::string toTable(std::string_view text, const char* from, const char* tableCp);
std::string fromTable(std::string_view text, const char* tableCp, const char* to = "UTF-8");

} // namespace tabulon::cli
