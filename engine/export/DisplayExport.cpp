// Shown texts of a record, number masks, the worksheet and the SQL inserts.
#include "engine/export/DisplayExport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/Date.h"
#include "engine/Error.h"
#include "engine/export/TypedExport.h"

namespace tabulon::engine {

// N and F fields with decimals, and every F field, are Float. Otherwise N up to 4 wide is
// SmallInt, up to 9 is Integer, and anything wider is Float, so N(10,0) counts as Float.
DisplayKind displayKindOf(const FieldInfo& info) {
    switch (info.type) {
    case 'C':
    case 'V':
    case 'Q':
        return DisplayKind::String;
    case 'N':
    case 'F':
        if (info.decimals > 0 || info.type == 'F') return DisplayKind::Float;
        if (info.width <= 4) return DisplayKind::SmallInt;
        if (info.width <= 9) return DisplayKind::Integer;
        return DisplayKind::Float;
    case 'I':
    case '+':
        return DisplayKind::Integer;
    case 'Y':
    case 'O':
        return DisplayKind::Float;
    case 'B':
        return info.isMemo() ? DisplayKind::Blob : DisplayKind::Float;
    case 'D':
        return DisplayKind::Date;
    case 'T':
    case '@':
        return DisplayKind::DateTime;
    case 'L':
        return DisplayKind::Boolean;
    case 'M':
        return info.binary() ? DisplayKind::Blob : DisplayKind::Memo;
    default:
        return DisplayKind::Blob; // G, P, W and anything unknown: not text
    }
}

// ---------------------------------------------------------------- numbers

namespace {

// Tries a 64-byte stack buffer first. When snprintf reports a longer text, it prints a second time
// into a string of exactly that size.
std::string printed(const char* format, int precision, double value) {
    char small[64];
    const int n = std::snprintf(small, sizeof small, format, precision, value);
    if (n >= 0 && size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, precision, value);
    out.resize(size_t(n));
    return out;
}

// Adds one to the last digit of a plain decimal text, carrying.
void incrementLast(std::string& s) {
    // Points are skipped and a 9 becomes 0 and carries left. When every digit carries, a 1 is put
    // in front, so "9.99" becomes "10.00".
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == '.') continue;
        if (s[i] < '9') {
            ++s[i];
            return;
        }
        s[i] = '0';
    }
    s.insert(s.begin(), '1');
}

// printf rounds a value exactly half-way to the even digit; the program's
// texts have always rounded it away from zero (0.125 -> 0.13). Whether it is
// exactly half-way shows in the full expansion, which every double has in
// fewer than 1100 digits.
std::string roundedAwayOnTie(const char* format, int precision, double value, std::string s) {
    // Printing one more digit is a quick test: unless that last mantissa digit is 5, the value
    // cannot lie half-way.
    const std::string finer = printed(format, precision + 1, value);
    const size_t mantissaEnd = std::min(finer.find('e'), finer.size());
    if (mantissaEnd == 0 || finer[mantissaEnd - 1] != '5') return s;
    const std::string exact = printed(format, 1100, value);
    const size_t point = exact.find('.');
    if (point == std::string::npos) return s;
    const size_t digit = point + 1 + size_t(precision); // the first digit cut off
    const size_t end = std::min(exact.find('e'), exact.size());
    // It is a tie only when the first cut digit is 5 and every later digit is 0. For 0.125 at
    // precision 2 the cut gives "0.12", and incrementLast makes it "0.13".
    if (digit >= end || exact[digit] != '5') return s;
    for (size_t i = digit + 1; i < end; ++i)
        if (exact[i] != '0') return s;
    // At precision 0 the cut ends at the point, so 2.5 gives "2" and then "3". The substr(end)
    // puts back any exponent of a %e text.
    std::string cut = exact.substr(0, precision > 0 ? digit : point);
    incrementLast(cut);
    return cut + exact.substr(end);
}

// value >= 0 with 'precision' decimals.
std::string fixedText(double value, int precision) {
    return roundedAwayOnTie("%.*f", precision, value, printed("%.*f", precision, value));
}

// Only texts with a point lose zeros, so "1.500" becomes "1.5" and "2.000" becomes "2". The text
// must not be empty.
void stripZeros(std::string& s) {
    if (s.find('.') == std::string::npos) return;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.') s.pop_back();
}

// Shortest form with up to 15 significant digits, "1e+20" beyond.
std::string generalText(double value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    const double a = std::fabs(value);
    // "%.14e" gives 15 significant digits, with ties rounded away from zero.
    std::string e = roundedAwayOnTie("%.*e", 14, a, printed("%.*e", 14, a));
    size_t at = e.find('e');
    std::string mantissa = e.substr(0, at);
    int exponent = std::atoi(e.c_str() + at + 1);
    // For example, a carry can turn "9.99999999999999" into "10.00000000000000". This step
    // rewrites it as "1.00000000000000" and raises the exponent by one.
    if (mantissa.size() > 1 && mantissa[0] == '1' && mantissa[1] == '0' && mantissa[2] == '.') {
        // 9.99...95 carried into 10.0...
        mantissa.erase(2, 1);
        mantissa.insert(1, ".");
        mantissa.pop_back();
        ++exponent;
    }
    std::string out;
    // Exponents below -4 or from 15 up give scientific form with at least two exponent digits, so
    // 1e20 gives "1e+20". Exponents in between give fixed form.
    if (exponent < -4 || exponent >= 15) {
        stripZeros(mantissa);
        char b[16];
        std::snprintf(b, sizeof b, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out = mantissa + b;
    } else {
        // 14 - exponent decimals keep 15 significant digits. For 123.456 the exponent is 2, so it
        // prints 12 decimals and stripping leaves "123.456".
        out = fixedText(a, 14 - exponent);
        stripZeros(out);
    }
    return negative ? "-" + out : out;
}

// Puts a '.' before each group of three digits counted from the right, so "1234567" becomes
// "1.234.567".
std::string groupDigits(const std::string& digits) {
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return out;
}

// Quoted literals are copied without their quotes. The first run of 0, #, . and , forms the digit
// pattern, and the literals before and after it become prefix and suffix. A ',' anywhere in the
// pattern turns on grouping, and a '.' splits it into integer and decimal digits.
std::string formatSection(std::string_view mask, double value) {
    // The digit pattern and the literals around it.
    int intZeros = 0, intHashes = 0, decZeros = 0, decHashes = 0;
    bool thousands = false, seenPoint = false, inPattern = false, donePattern = false;
    std::string prefix, suffix;
    for (size_t i = 0; i < mask.size(); ++i) {
        const char c = mask[i];
        if (c == '"' || c == '\'') {
            const size_t end = mask.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? mask.size() : end;
            (inPattern || donePattern ? suffix : prefix).append(mask.substr(i + 1, stop - i - 1));
            if (inPattern) donePattern = true, inPattern = false;
            i = stop;
            continue;
        }
        const bool patternChar = !donePattern && (c == '0' || c == '#' || c == '.' || c == ',');
        if (patternChar) {
            inPattern = true;
            if (c == '.')
                seenPoint = true;
            else if (c == ',')
                thousands = true;
            else if (c == '0')
                (seenPoint ? decZeros : intZeros)++;
            else
                (seenPoint ? decHashes : intHashes)++;
            continue;
        }
        if (inPattern) donePattern = true, inPattern = false;
        (donePattern ? suffix : prefix) += c;
    }
    // A section of literals only (e.g. a text for zero) shows no number.
    if (intZeros + intHashes + decZeros + decHashes == 0) return prefix + suffix;
    const int decimals = decZeros + decHashes;
    // The absolute value is formatted; formatNumberMask adds any minus sign.
    const std::string digits = fixedText(std::fabs(value), decimals);
    const size_t point = digits.find('.');
    std::string intPart = digits.substr(0, point);
    std::string decPart =
        decimals > 0 && point != std::string::npos ? digits.substr(point + 1) : std::string();
    // Optional decimals drop trailing zeros.
    while (decPart.size() > size_t(decZeros) && decPart.back() == '0')
        decPart.pop_back();
    // With no integer zeros, 0.5 under "#.##" shows as ",5". When nothing is left at all, "0" is
    // shown.
    if (intPart == "0" && intZeros == 0) intPart.clear();
    if (intPart.size() < size_t(intZeros))
        intPart.insert(0, size_t(intZeros) - intPart.size(), '0');
    if (thousands) intPart = groupDigits(intPart);
    std::string out = intPart;
    if (!decPart.empty()) out += ',' + decPart;
    if (out.empty()) out = "0";
    return prefix + out + suffix;
}

} // namespace

std::string formatNumberMask(std::string_view mask, double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Without a mask the general text is shown with a comma as the decimal point.
    if (mask.empty()) {
        std::string s = generalText(value);
        for (char& c : s)
            if (c == '.') c = ',';
        return s;
    }
    // Sections are separated by ';' in the order positive, negative, zero.
    std::vector<std::string_view> sections;
    for (size_t from = 0;;) {
        const size_t semi = mask.find(';', from);
        sections.push_back(mask.substr(from, semi == std::string_view::npos ? semi : semi - from));
        if (semi == std::string_view::npos) break;
        from = semi + 1;
    }
    if (value < 0 && sections.size() >= 2 && !sections[1].empty())
        return formatSection(sections[1], value); // the negative section carries its own sign
    if (value == 0 && sections.size() >= 3 && !sections[2].empty())
        return formatSection(sections[2], value);
    std::string text = formatSection(sections[0], value);
    // A value that rounds to zero shows no sign.
    if (value < 0 && text.find_first_of("123456789") != std::string::npos) text.insert(0, "-");
    return text;
}

// ---------------------------------------------------------------- shown texts

namespace {

// The blanks a shown text loses at both ends: ASCII white space and the
// no-break space of Windows-1252.
bool blankByte(char c) {
    // Bytes 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return.
    const auto b = static_cast<unsigned char>(c);
    return b == ' ' || (b >= 0x09 && b <= 0x0D) || b == 0xA0;
}

std::string trimmed(std::string s) {
    size_t a = 0, b = s.size();
    while (a < b && blankByte(s[a]))
        ++a;
    while (b > a && blankByte(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// Removes trailing blanks and NULs only; leading blanks are kept.
std::string trimmedRight(std::string s) {
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0'))
        --n;
    s.resize(n);
    return s;
}

} // namespace

// There is one kind per table field. displays_ is resized to the field count, so fields with no
// entry get a default FieldDisplay and extra entries are dropped.
DisplayReader::DisplayReader(Table& table, std::vector<FieldDisplay> displays)
    : table_(table), displays_(std::move(displays)) {
    for (const FieldInfo& f : table.fields())
        kinds_.push_back(displayKindOf(f));
    displays_.resize(kinds_.size());
}

// At eof, or with a null flag set, the value counts as null. A memo or blob counts as null when it
// has no block. Binary numeric and time types never do. Any other field counts as null when all
// its bytes are blanks or NULs.
bool shownNull(Table& table, int field, DisplayKind kind) {
    if (table.eof() || table.isNull(field)) return true;
    switch (kind) {
    case DisplayKind::Memo:
    case DisplayKind::Blob:
        return table.memoBlock(field) == 0;
    default: {
        switch (table.field(field).type) {
        case 'I':
        case 'Y':
        case 'B':
        case 'T':
        case 'O':
        case '+':
        case '@':
            return false; // binary forms have no blank
        default:
            break;
        }
        for (char c : table.fieldRaw(field))
            if (c != ' ' && c != '\0') return false;
        return true;
    }
    }
}

// At eof the text is empty. Memos and blobs give their whole contents, strings lose trailing
// blanks, and dates give their text or empty when the date is 0 or less. Everything else is
// trimmed at both ends.
std::string shownString(Table& table, int field, DisplayKind kind) {
    if (table.eof()) return {};
    switch (kind) {
    case DisplayKind::Memo:
    case DisplayKind::Blob:
        return table.getMemo(field);
    case DisplayKind::String:
        return trimmedRight(table.getString(field));
    case DisplayKind::Date: {
        const int32_t jd = table.getDate(field);
        return jd <= 0 ? std::string() : dateToText(jd);
    }
    default:
        return trimmed(table.getString(field));
    }
}

// At eof, or when the field holds no number, the result is 0.
double DisplayReader::asFloat(int field) {
    return table_.eof() ? 0 : table_.getNumber(field).value_or(0);
}

// At eof, or when the field holds no logical value, the result is false.
bool DisplayReader::asBoolean(int field) {
    return !table_.eof() && table_.getLogical(field).value_or(false);
}

std::string DisplayReader::displayText(int field) {
    const FieldDisplay& d = displays_[size_t(field - 1)];
    const DisplayKind k = kind(field);
    switch (k) {
    case DisplayKind::SmallInt:
    case DisplayKind::Integer:
    case DisplayKind::Float: {
        if (isNull(field)) return {};
        // Integer kinds, and Float fields without decimals, show their plain text when no mask is
        // set.
        if (d.numberFormat.empty() &&
            (k != DisplayKind::Float || table_.field(field).decimals == 0))
            return asString(field);
        if (!d.numberFormat.empty()) return formatNumberMask(d.numberFormat, asFloat(field));
        // Without a mask a decimal number shows its stored decimals with the German comma.
        std::string s = asString(field);
        for (char& c : s)
            if (c == '.') c = ',';
        return s;
    }
    case DisplayKind::Boolean: {
        if (isNull(field)) return {};
        const bool on = asBoolean(field);
        // logicalValues holds "true text;false text". A false value with no ';' in it gives empty
        // text, and anything after a second ';' is ignored.
        if (d.logicalValues.empty()) return on ? "T" : "F";
        const size_t semi = d.logicalValues.find(';');
        if (on) return d.logicalValues.substr(0, semi);
        if (semi == std::string::npos) return {};
        const size_t next = d.logicalValues.find(';', semi + 1);
        return d.logicalValues.substr(semi + 1, next == std::string::npos ? next : next - semi - 1);
    }
    case DisplayKind::Blob:
        return "(BLOB)";
    default:
        return asString(field);
    }
}

// Strings and memos give their text unchanged; every other kind gives its shown text.
std::string DisplayReader::valueText(int field) {
    switch (kind(field)) {
    case DisplayKind::String:
        return asString(field);
    case DisplayKind::Memo:
        return table_.eof() ? std::string() : table_.getMemo(field);
    default:
        return displayText(field);
    }
}

// ---------------------------------------------------------------- worksheet

namespace {

// Appends v as two little-endian bytes.
void putWord(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// Row and column from 0; the attribute bytes of a plain cell or of the
// header's bordered, left-aligned cell.
void cellHead(std::string& out, uint16_t code, uint16_t length, uint16_t row, uint16_t col,
              bool header) {
    putWord(out, code);
    putWord(out, length);
    putWord(out, row);
    putWord(out, col);
    out += '\0';
    out += '\0';
    // bottom 0x40 + top 0x20 + right 0x10 + left 0x08 borders, left-aligned 1
    out += header ? '\x79' : '\0';
}

void textCell(std::string& out, uint16_t row, uint16_t col, std::string_view text, bool header) {
    const size_t n = std::min<size_t>(text.size(), 255);
    // The length 8 + n covers row, column, three attribute bytes and the count byte ahead of the
    // text. The text is cut to 255 bytes because its count is one byte.
    cellHead(out, 0x0004, static_cast<uint16_t>(8 + n), row, col, header);
    out += static_cast<char>(n);
    out.append(text.substr(0, n));
}

void numberCell(std::string& out, uint16_t row, uint16_t col, double value) {
    // The length 15 covers the 7 bytes of position and attributes plus the 8-byte double, whose
    // bits are written little-endian.
    cellHead(out, 0x0003, 15, row, col, false);
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>(bits >> (8 * i));
}

} // namespace

uint64_t exportWorksheet(Table& table, const std::string& target, const ProgressFn& progress) {
    // A negative hit count means no query is in force, so every record counts. The limit is
    // checked before anything is written.
    const long hits = table.queryRecordCount();
    const uint64_t n = hits >= 0 ? uint64_t(hits) : table.recordCount();
    if (n > kWorksheetMaxRecords)
        throw EngineError(
            ErrorCode::InvalidArgument,
            "A worksheet takes at most 65535 records; the view has " + std::to_string(n), target);
    DisplayReader reader(table);
    ExportFile file(target);
    std::string& out = file.buffer();
    // BOF of a worksheet, then DIMENSIONS (rows 0-999, columns 0-99).
    out.append("\x09\x08\x06\x00\x00\x00\x10\x00\x00\x00", 10);
    out.append("\x00\x00\x08\x00\x00\x00\xE8\x03\x00\x00\x64\x00", 12);
    const int fields = table.fieldCount();
    // Row 0 holds the field names as bordered header cells, and data rows start at 1.
    for (int i = 1; i <= fields; ++i)
        textCell(out, 0, uint16_t(i - 1), table.field(i).name, true);
    uint16_t row = 0;
    const uint64_t rows = forEachViewRecord(table, false, progress, [&] {
        // Records another program appends meanwhile must not wrap the row number.
        if (row == kWorksheetMaxRecords)
            throw EngineError(ErrorCode::InvalidArgument, "A worksheet takes at most 65535 records",
                              target);
        ++row;
        for (int i = 1; i <= fields; ++i) {
            const auto col = static_cast<uint16_t>(i - 1);
            switch (reader.kind(i)) {
            case DisplayKind::String:
            case DisplayKind::Memo:
                textCell(out, row, col, reader.valueText(i), false);
                break;
            // A blank number gives no cell, as a blank date does, rather than 0.
            case DisplayKind::SmallInt:
            case DisplayKind::Integer:
                if (!reader.isNull(i)) {
                    const double v = reader.asFloat(i);
                    // Non-finite values become 0. Values near or past the 64-bit range are clamped
                    // before llround, whose result is defined only inside it.
                    const double whole = !std::isfinite(v) ? 0
                                         : v >= 9.2e18     ? double(INT64_MAX)
                                         : v <= -9.2e18    ? double(INT64_MIN)
                                                           : double(std::llround(v));
                    numberCell(out, row, col, whole);
                }
                break;
            case DisplayKind::Float:
                if (!reader.isNull(i)) numberCell(out, row, col, reader.asFloat(i));
                break;
            // Only true values get a cell; false and null values leave the cell empty.
            case DisplayKind::Boolean:
                if (!reader.isNull(i) && reader.asBoolean(i))
                    textCell(out, row, col, "True", false);
                break;
            case DisplayKind::Date:
                if (!reader.isNull(i)) textCell(out, row, col, reader.asString(i), false);
                break;
            // DateTime and Blob fields get no cell.
            default:
                break;
            }
        }
        file.flushIfFull();
    });
    // Ends the worksheet with the record of code 0x000A and length 0.
    out.append("\x0A\x00\x00\x00", 4);
    file.commit();
    return rows;
}

// ---------------------------------------------------------------- SQL inserts

std::string insertTableName(std::string_view stem) {
    // An identifier of letters, digits and underscores that does not start with a digit is used as
    // it is. Any other name is put in double quotes with its inner quotes doubled, so my"t gives
    // "my""t", and an empty name gives "".
    bool plain = !stem.empty() && !(stem[0] >= '0' && stem[0] <= '9');
    for (char c : stem)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_'))
            plain = false;
    if (plain) return std::string(stem);
    std::string out = "\"";
    for (char c : stem) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

uint64_t exportSqlInserts(Table& table, const std::string& target, std::string_view tableName,
                          const std::vector<FieldDisplay>& displays, const ProgressFn& progress) {
    DisplayReader reader(table, displays);
    // Character and number fields without a mask or a null flag are taken
    // from the record buffer, as their texts are the stored bytes.
    enum class Way { Shown, Text, Number, Decimal };
    std::vector<Way> ways;
    for (int i = 1; i <= table.fieldCount(); ++i) {
        const FieldInfo& f = table.field(i);
        const DisplayKind k = reader.kind(i);
        const bool masked =
            size_t(i) <= displays.size() && !displays[size_t(i - 1)].numberFormat.empty();
        Way way = Way::Shown;
        // Fields that can be null go through the shown text so that null handling applies to them.
        if (f.nullBit >= 0)
            way = Way::Shown;
        else if (k == DisplayKind::String && f.type == 'C' && !(table.translate() && !f.binary()))
            way = Way::Text;
        else if ((f.type == 'N' || f.type == 'F') && !masked)
            way = k == DisplayKind::Float && f.decimals > 0 ? Way::Decimal : Way::Number;
        ways.push_back(way);
    }
    ExportFile file(target);
    std::string& out = file.buffer();
    const std::string head = "INSERT INTO " + std::string(tableName) + " VALUES ( ";
    const int fields = table.fieldCount();
    // Doubles each single quote inside the value; the caller writes the quotes around it.
    auto quoted = [&out](std::string_view v) {
        for (size_t from = 0;;) {
            const size_t q = v.find('\'', from);
            out.append(v.substr(from, q == std::string_view::npos ? q : q + 1 - from));
            if (q == std::string_view::npos) break;
            out += '\'';
            from = q + 1;
        }
    };
    const uint64_t rows = forEachViewRecord(table, false, progress, [&] {
        out += head;
        for (int i = 1; i <= fields; ++i) {
            if (i > 1) out += ", ";
            // Every value, numbers included, is written as quoted text, so a null or blank value
            // becomes ''.
            out += '\'';
            const Way way = ways[size_t(i - 1)];
            if (way == Way::Shown) {
                quoted(reader.valueText(i));
            } else {
                std::string_view raw = table.fieldRaw(i);
                if (way == Way::Text) {
                    size_t n = raw.size();
                    while (n > 0 && (raw[n - 1] == ' ' || raw[n - 1] == '\0'))
                        --n;
                    quoted(raw.substr(0, n));
                } else if (raw.find_first_not_of(std::string_view(" \0", 2)) !=
                           std::string_view::npos) {
                    // A blank number gives an empty text; a damaged one keeps its
                    // quotes doubled like any text.
                    while (!raw.empty() && blankByte(raw.front()))
                        raw.remove_prefix(1);
                    while (!raw.empty() && blankByte(raw.back()))
                        raw.remove_suffix(1);
                    const size_t at = out.size();
                    quoted(raw);
                    // Only the text just appended has its '.' replaced by ','.
                    if (way == Way::Decimal)
                        std::replace(out.begin() + std::ptrdiff_t(at), out.end(), '.', ',');
                }
            }
            out += '\'';
        }
        // Each statement ends with a semicolon and CR LF.
        out += " );\r\n";
        file.flushIfFull();
    });
    file.commit();
    return rows;
}

} // namespace tabulon::engine
