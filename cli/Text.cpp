/*
 * Wraps engine code-page conversion for the command line: a table's code page comes from its
 * header mark, with CP1252 when unmarked, and conversion is skipped when both names match.
 */
#include "cli/Text.h"

#include <cstring>

#include "engine/CodePage.h"
#include "engine/Table.h"

namespace tabulon::cli {

const char* tableCodePage(const engine::Table& table) {
    const char* cp = engine::codePageOfMark(table.codePageMark());
    return cp ? cp : "CP1252";
}

std::string toTable(std::string_view text, const char* from, const char* tableCp) {
    // Names are compared byte for byte, so two spellings of one page still go through
    // convertCodePage.
    if (std::strcmp(from, tableCp) == 0) return std::string(text);
    return engine::convertCodePage(text, from, tableCp);
}

std::string fromTable(std::string_view text, const char* tableCp, const char* to) {
    if (std::strcmp(tableCp, to) == 0) return std::string(text);
    return engine::convertCodePage(text, tableCp, to);
}

} // namespace tabulon::cli
