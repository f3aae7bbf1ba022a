#pragma once
// The program's own export forms that carry values as it shows them: the
// worksheet in BIFF records and the SQL insert statements. Texts stay in the
// table's single-byte code page; dates follow the engine's date settings,
// decimals take the German comma, number masks and logical texts come from the
// field options of the table's settings file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Table.h"

namespace tabulon::engine {

// What a field holds as the program shows and edits it.
enum class DisplayKind { String, SmallInt, Integer, Float, Date, DateTime, Boolean, Memo, Blob };
DisplayKind displayKindOf(const FieldInfo& field);

// A number by a display mask: '0' digit, '#' optional digit, '.' decimal point,
// ',' thousands, text in quotes kept, up to three sections (positive;negative;
// zero); the result has German separators. An empty mask gives the shortest
// form of up to 15 digits. Bytes above ASCII pass unchanged, so mask and result
// may be UTF-8 or single-byte text alike.
std::string formatNumberMask(std::string_view mask, double value);

// The current record's value of a field of that kind as the program sees it:
// blank (or VFP NULL; binary numbers never are), and its text form (character
// fields without blanks at the end, dates by the engine's settings, memos as
// stored, the rest without blanks around).
bool shownNull(Table& table, int field, DisplayKind kind);
std::string shownString(Table& table, int field, DisplayKind kind);

// The options of a field that change its shown text.
struct FieldDisplay {
    std::string numberFormat;  // number fields: the mask of formatNumberMask
    std::string logicalValues; // logicals: "true text;false text"
};

// The texts of the current record as the program shows them; the options by
// field number - 1 (missing entries: none).
class DisplayReader {
public:
    explicit DisplayReader(Table& table, std::vector<FieldDisplay> displays = {});
    DisplayKind kind(int field) const { return kinds_[size_t(field - 1)]; }
    bool isNull(int field) { return shownNull(table_, field, kind(field)); }
    std::string asString(int field) { return shownString(table_, field, kind(field)); }
    std::string displayText(int field);
    // The text of a value in a statement: text without blanks at the end,
    // memos as stored, everything else its display text.
    std::string valueText(int field);
    double asFloat(int field); // number fields; 0 when blank
    bool asBoolean(int field); // logicals; false when blank

private:
    Table& table_;
    std::vector<DisplayKind> kinds_;
    std::vector<FieldDisplay> displays_;
};

// The most records a worksheet takes (its rows are counted in 16 bits).
constexpr uint32_t kWorksheetMaxRecords = 65535;

// Header row of field names, then per record: texts and memos as text cells
// (cut to 255 bytes), numbers as number cells, a true logical as "True", a date
// as its text; blanks give no cell. Written aside and renamed into place.
// Throws EngineError when the view may hold more than kWorksheetMaxRecords.
uint64_t exportWorksheet(Table& table, const std::string& target, const ProgressFn& progress = {});

// Table name of the statements from the target's name without folder and
// extension: a plain name as it is, else in double quotes.
std::string insertTableName(std::string_view stem);
// One "INSERT INTO name VALUES ( 'v1', ... );" line (CR LF) per record of the
// view; every value a quoted text, quotes doubled.
uint64_t exportSqlInserts(Table& table, const std::string& target, std::string_view tableName,
                          const std::vector<FieldDisplay>& displays = {},
                          const ProgressFn& progress = {});

} // namespace tabulon::engine
