// Typed cells of a record, the SQL script and the CSV writer.
#include "engine/export/TypedExport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/CodePage.h"
#include "engine/Date.h"

namespace tabulon::engine {

namespace {

// A number as stored, checked and written with a decimal point into out;
// false (out empty) when it is none (blank, overflow stars, garbage).
bool plainNumber(std::string_view raw, std::string& out) {
    // Trims the blanks around the stored text and rebuilds it character by character into out, so
    // " -.5 " becomes "-0.5", "3,25" becomes "3.25", and "***" or a blank field returns false with
    // out left empty.
    out.clear();
    size_t a = raw.find_first_not_of(' ');
    if (a == std::string_view::npos) return false;
    size_t b = raw.find_last_not_of(' ');
    std::string_view t = raw.substr(a, b - a + 1);
    size_t i = 0;
    // t is never empty here, because a found at least one character that is not a blank.
    if (t[0] == '-') {
        out += '-';
        ++i;
    } else if (t[0] == '+') {
        ++i;
    }
    bool digits = false, point = false, exponent = false;
    for (size_t k = i; k < t.size(); ++k) {
        char c = t[k];
        // A decimal comma is read as a point, so the text written to out always carries a point.
        if (c == ',') c = '.';
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point && !exponent) {
            point = true;
            if (!digits) out += '0'; // ".5" and "-.5" read as 0.5 and -0.5 everywhere
        } else if ((c == 'e' || c == 'E') && digits && !exponent && k + 1 < t.size()) {
            exponent = true;
            out += c;
            if (t[k + 1] == '-' || t[k + 1] == '+') out += t[++k];
            continue;
        } else {
            out.clear();
            return false;
        }
        out += c;
    }
    if (!digits) out.clear();
    return digits;
}

// Writes the Julian day as the ten characters YYYY-MM-DD; years below 1000 get leading zeros.
void isoDate(int32_t jd, std::string& out) {
    int y, m, d;
    ymdFromJulian(jd, y, m, d);
    char b[10] = {char('0' + y / 1000 % 10),
                  char('0' + y / 100 % 10),
                  char('0' + y / 10 % 10),
                  char('0' + y % 10),
                  '-',
                  char('0' + m / 10),
                  char('0' + m % 10),
                  '-',
                  char('0' + d / 10),
                  char('0' + d % 10)};
    out.assign(b, 10);
}

} // namespace

// Maps each field to one typed column, keeping the field number so that RecordReader::read can
// fetch the value; the '0' null-flag field gets no column.
std::vector<ExportColumn> exportColumns(const Table& table) {
    std::vector<ExportColumn> out;
    for (int i = 1; i <= table.fieldCount(); ++i) {
        const FieldInfo& f = table.field(i);
        if (f.type == '0') continue; // VFP null flags
        ExportColumn c;
        c.name = f.name;
        c.field = i;
        if (f.isMemo()) {
            c.type = f.binary() ? ColumnType::Blob : ColumnType::Text;
        } else {
            switch (f.type) {
            case 'C':
            case 'V':
                c.type = f.binary() ? ColumnType::Blob : ColumnType::Varchar;
                c.length = std::max<uint32_t>(1, f.width);
                break;
            case 'Q':
                c.type = ColumnType::Blob;
                break;
            case 'N':
                // Nine digits always fit a 32-bit integer and eighteen a 64-bit one, so whole
                // numbers get the smallest type that holds the full width.
                if (f.decimals == 0 && f.width <= 9) {
                    c.type = ColumnType::Integer;
                } else if (f.decimals == 0 && f.width <= 18) {
                    c.type = ColumnType::BigInt;
                } else {
                    c.type = ColumnType::Numeric;
                    // The width holds the sign and the point besides the digits.
                    c.scale = std::min<uint32_t>(f.decimals, 1000);
                    // For example, width 10 with 2 decimals gives scale 2 and precision 9. Width
                    // 20 with no decimals gives NUMERIC(20,0).
                    c.precision =
                        std::max<uint32_t>({1, c.scale, f.width - (f.decimals > 0 ? 1 : 0)});
                }
                break;
            case 'F':
            case 'B':
            case 'O':
                c.type = ColumnType::Double;
                break;
            case 'I':
            case '+':
                c.type = ColumnType::Integer;
                break;
            case 'Y':
                c.type = ColumnType::Numeric;
                c.precision = 19;
                c.scale = 4;
                break;
            case 'D':
                c.type = ColumnType::Date;
                break;
            case 'T':
            case '@':
                c.type = ColumnType::Timestamp;
                break;
            case 'L':
                c.type = ColumnType::Boolean;
                break;
            default:
                c.type = ColumnType::Varchar;
                c.length = std::max<uint32_t>(1, f.width);
                break;
            }
        }
        out.push_back(c);
    }
    return out;
}

// The type for a CREATE TABLE column. Only the blob type depends on the dialect, and a value
// outside the enum falls back to TEXT.
std::string sqlTypeName(const ExportColumn& c, SqlDialect dialect) {
    switch (c.type) {
    case ColumnType::Varchar:
        return "VARCHAR(" + std::to_string(c.length) + ")";
    case ColumnType::Text:
        return "TEXT";
    case ColumnType::Integer:
        return "INTEGER";
    case ColumnType::BigInt:
        return "BIGINT";
    case ColumnType::Numeric:
        return "NUMERIC(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
    case ColumnType::Double:
        return "DOUBLE PRECISION";
    case ColumnType::Date:
        return "DATE";
    case ColumnType::Timestamp:
        return "TIMESTAMP";
    case ColumnType::Boolean:
        return "BOOLEAN";
    case ColumnType::Blob:
        return dialect == SqlDialect::SQLite ? "BLOB" : "BYTEA";
    }
    return "TEXT";
}

// Wraps a name in double quotes, doubling the quotes inside it and dropping NUL bytes, so ab"c
// becomes "ab""c".
std::string sqlIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        if (c != '\0') out += c;
    }
    return out + "\"";
}

// Builds a 256-entry table once by converting each byte above ASCII on its own, so append never
// calls the converter again. Names that compare equal byte for byte skip the table and copy the
// text as it is.
ByteRecoder::ByteRecoder(const char* from, const char* to) {
    identity_ = std::strcmp(from, to) == 0;
    if (identity_) return;
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        map_[static_cast<size_t>(i)] =
            i < 0x80 ? std::string(1, c) : convertCodePage(std::string_view(&c, 1), from, to);
    }
}

void ByteRecoder::append(std::string& out, std::string_view text) const {
    if (identity_) {
        out.append(text);
        return;
    }
    // ASCII bytes are copied directly, and each high byte is replaced by its precomputed text,
    // which may be several bytes long in UTF-8.
    for (unsigned char c : text) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += map_[c];
    }
}

// CP1252 is used when the table's code page mark maps to no known code page.
const char* tableCodePage(const Table& table) {
    const char* cp = codePageOfMark(table.codePageMark());
    return cp ? cp : "CP1252";
}

// The source code page comes from an explicit tableCp first. Otherwise it is CP1252 when the table
// translates its texts, and otherwise the table's own mark. The columns are fixed here, at
// construction.
RecordReader::RecordReader(Table& table, const char* tableCp, const char* textCp)
    : table_(table), columns_(exportColumns(table)),
      recoder_(tableCp             ? tableCp
               : table.translate() ? "CP1252"
                                   : tableCodePage(table),
               textCp) {}

// Fills one cell per column for the current record. Each cell starts as null and empty, and stays
// that way for VFP NULL, blank or unreadable values.
void RecordReader::read(std::vector<ExportCell>& cells) {
    cells.resize(columns_.size());
    const bool translated = table_.translate();
    for (size_t k = 0; k < columns_.size(); ++k) {
        const ExportColumn& c = columns_[k];
        ExportCell& cell = cells[k];
        cell.null = true;
        cell.text.clear();
        if (table_.isNull(c.field)) continue;
        switch (c.type) {
        case ColumnType::Varchar:
        case ColumnType::Text: {
            std::string_view v;
            if (c.type == ColumnType::Text) {
                scratch_ = table_.getMemo(c.field);
                v = scratch_;
            } else if (table_.field(c.field).type == 'C' && !translated) {
                v = table_.fieldRaw(c.field);
            } else {
                scratch_ = table_.getString(c.field);
                v = scratch_;
            }
            // Only Varchar loses its trailing blanks and NULs; memos keep them. A value that ends
            // up empty stays null.
            if (c.type == ColumnType::Varchar) {
                size_t n = v.size();
                while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\0'))
                    --n;
                v = v.substr(0, n);
            }
            if (v.empty()) break;
            if (v.find('\0') != std::string_view::npos ||
                (lineFeeds_ && v.find("\r\n") != std::string_view::npos)) {
                // No SQL text and no cell holds a NUL byte.
                std::string clean;
                // The filtered copy drops every NUL byte and, when line feeds are on, the CR of
                // each CR LF pair.
                for (size_t i = 0; i < v.size(); ++i)
                    if (v[i] != '\0' &&
                        !(lineFeeds_ && v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n'))
                        clean += v[i];
                scratch_ = clean;
                v = scratch_;
            }
            recoder_.append(cell.text, v);
            cell.null = false;
            break;
        }
        case ColumnType::Integer:
        case ColumnType::BigInt:
        case ColumnType::Numeric:
        case ColumnType::Double: {
            const char type = table_.field(c.field).type;
            // N and F fields are parsed from their stored bytes; every other numeric type goes
            // through its text form.
            if (type == 'N' || type == 'F') {
                cell.null = !plainNumber(table_.fieldRaw(c.field), cell.text);
            } else {
                scratch_ = table_.getString(c.field);
                cell.null = !plainNumber(scratch_, cell.text);
            }
            break;
        }
        case ColumnType::Date: {
            const int32_t jd = table_.getDate(c.field);
            // A Julian day of zero or less is a blank date and gives a null cell.
            if (jd > 0) {
                isoDate(jd, cell.text);
                cell.null = false;
            }
            break;
        }
        case ColumnType::Timestamp: {
            const int32_t jd = table_.getDate(c.field);
            if (jd <= 0) break;
            const std::string s = table_.getString(c.field); // date text, blank, hh:mm:ss
            isoDate(jd, cell.text);
            // Takes the last nine characters of the text as " hh:mm:ss"; a shorter text gives
            // midnight.
            cell.text += s.size() >= 9 ? s.substr(s.size() - 9) : std::string(" 00:00:00");
            cell.null = false;
            break;
        }
        case ColumnType::Boolean: {
            const auto v = table_.getLogical(c.field);
            if (v) {
                cell.text = *v ? "1" : "0";
                cell.null = false;
            }
            break;
        }
        case ColumnType::Blob: {
            const FieldInfo& f = table_.field(c.field);
            cell.text =
                f.isMemo() ? table_.getMemo(c.field) : std::string(table_.fieldRaw(c.field));
            // An empty blob counts as null.
            cell.null = cell.text.empty();
            break;
        }
        }
    }
}

// Commits pending changes, then visits every record of the view from the top, skipping deleted
// ones when asked. Afterwards it restores fast read and the record position, on success and on an
// exception alike. It returns the number of records visited.
uint64_t forEachViewRecord(Table& table, bool skipDeleted, const ProgressFn& progress,
                           const std::function<void()>& visit) {
    table.commit();
    const uint32_t saved = table.recno();
    const long hits = table.queryRecordCount();
    // The query count, when it is known, is the denominator for progress; otherwise the record
    // count is used.
    const uint64_t total = hits >= 0 ? uint64_t(hits) : table.recordCount();
    const bool fr = table.fastRead();
    table.setFastRead(true);
    uint64_t seen = 0, written = 0;
    int shown = -1;
    if (progress) progress(0);
    try {
        for (table.goTop(); !table.eof(); table.skip(1)) {
            ++seen;
            if (!(skipDeleted && table.deleted())) {
                visit();
                ++written;
            }
            if (progress && total > 0) {
                // The percent is reported only when it changes, so with 400 records it moves once
                // every four records. It is clamped at 100 in case more records are seen than were
                // counted.
                const int p = int(std::min<uint64_t>(100, seen * 100 / total));
                if (p != shown) progress(shown = p);
            }
        }
    } catch (...) {
        table.setFastRead(fr);
        table.go(saved);
        throw;
    }
    table.setFastRead(fr);
    // An empty view, or a total of zero, still ends with 100.
    if (progress && shown != 100) progress(100);
    table.go(saved);
    return written;
}

// All writing goes to target + ".new$", and the target appears only when commit renames this file.
ExportFile::ExportFile(const std::string& target)
    : target_(target), temp_(target + ".new$"),
      file_(FileSystem::current().open(temp_, FileOpen::Create)) {
    buffer_.reserve((1u << 20) + 65536);
}

// Without a commit, the half-written file is closed and removed; errors here are swallowed,
// because a destructor must not throw.
ExportFile::~ExportFile() {
    if (done_) return;
    file_.reset();
    try {
        FileSystem::current().remove(temp_);
    } catch (...) {
    }
}

// Writes the buffer at the running offset pos_ and empties it.
void ExportFile::flush() {
    if (buffer_.empty()) return;
    file_->writeAt(pos_, buffer_.data(), buffer_.size());
    pos_ += buffer_.size();
    buffer_.clear();
}

// The file is synced and closed before the rename, so the target never shows a partial file.
void ExportFile::commit() {
    flush();
    file_->sync();
    file_.reset();
    FileSystem::current().rename(temp_, target_);
    done_ = true;
}

// ---------------------------------------------------------------- SQL script

namespace {

// Doubles each single quote: it's becomes 'it''s'. Each pass copies up to and including one quote,
// then adds a second quote.
void appendSqlString(std::string& out, std::string_view text) {
    out += '\'';
    size_t from = 0;
    for (size_t q = text.find('\''); q != std::string_view::npos; q = text.find('\'', from)) {
        out.append(text.substr(from, q + 1 - from));
        out += '\'';
        from = q + 1;
    }
    out.append(text.substr(from));
    out += '\'';
}

// Writes uppercase hex digits, so the bytes 0A FF become X'0AFF' for SQLite and '\x0AFF'
// otherwise.
void appendSqlBlob(std::string& out, std::string_view bytes, SqlDialect dialect) {
    static const char hex[] = "0123456789ABCDEF";
    out += dialect == SqlDialect::SQLite ? "X'" : "'\\x";
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    out += '\'';
}

} // namespace

uint64_t exportSqlScript(Table& table, const std::string& target, const SqlScriptOptions& options,
                         const ProgressFn& progress) {
    RecordReader reader(table);
    // Line feeds are turned on so that CR LF inside texts reaches the script as a bare LF.
    reader.setLineFeeds(true);
    const auto& columns = reader.columns();
    ExportFile file(target);
    std::string& out = file.buffer();
    const std::string name = sqlIdentifier(options.tableName);
    std::string columnList;
    // The whole script is one transaction: BEGIN, CREATE TABLE, the INSERTs, then COMMIT.
    out += "BEGIN;\r\nCREATE TABLE " + name + " (";
    for (size_t k = 0; k < columns.size(); ++k) {
        const std::string id = sqlIdentifier(columns[k].name);
        out += k ? ",\r\n  " : "\r\n  ";
        out += id + " " + sqlTypeName(columns[k], options.dialect);
        columnList += (k ? ", " : "") + id;
    }
    out += "\r\n);\r\n";
    const std::string insert = "INSERT INTO " + name + " (" + columnList + ") VALUES\r\n";
    // Many rows per statement load much faster, in both consumers, than one each.
    constexpr int kRowsPerInsert = 250;
    int inStatement = 0;
    std::vector<ExportCell> cells;
    const uint64_t rows = forEachViewRecord(table, options.skipDeleted, progress, [&] {
        reader.read(cells);
        // A new INSERT header starts after every 250 rows. For example, 600 rows give three
        // statements of 250, 250 and 100 rows. An empty view writes no INSERT at all.
        out += inStatement == 0 ? insert : std::string(",\r\n");
        out += '(';
        for (size_t k = 0; k < cells.size(); ++k) {
            if (k) out += ", ";
            const ExportCell& cell = cells[k];
            if (cell.null) {
                out += "NULL";
                continue;
            }
            // Numbers are written unquoted, logicals as TRUE or FALSE, and blobs as hex. Texts,
            // dates and timestamps become quoted strings.
            switch (columns[k].type) {
            case ColumnType::Integer:
            case ColumnType::BigInt:
            case ColumnType::Numeric:
            case ColumnType::Double:
                out += cell.text;
                break;
            case ColumnType::Boolean:
                out += cell.text == "1" ? "TRUE" : "FALSE";
                break;
            case ColumnType::Blob:
                appendSqlBlob(out, cell.text, options.dialect);
                break;
            default:
                appendSqlString(out, cell.text);
                break;
            }
        }
        out += ')';
        if (++inStatement == kRowsPerInsert) {
            out += ";\r\n";
            inStatement = 0;
        }
        file.flushIfFull();
    });
    // Closes the last statement, which holds fewer than 250 rows.
    if (inStatement) out += ";\r\n";
    out += "COMMIT;\r\n";
    file.commit();
    return rows;
}

// ---------------------------------------------------------------- CSV

uint64_t exportCsv(Table& table, const std::string& target, const CsvOptions& o,
                   const ProgressFn& progress) {
    // Both the UTF-8 and the UTF-8 with BOM encodings use the UTF-8 code page; only the BOM
    // written below differs.
    const char* textCp = o.encoding == CsvOptions::Encoding::Windows1252 ? "CP1252" : "UTF-8";
    RecordReader reader(table, nullptr, textCp);
    std::vector<size_t> keep; // columns written
    for (size_t k = 0; k < reader.columns().size(); ++k) {
        const ColumnType t = reader.columns()[k].type;
        // Blobs are never written, and memos only when o.memos is set.
        if (t == ColumnType::Blob || (t == ColumnType::Text && !o.memos)) continue;
        keep.push_back(k);
    }
    ExportFile file(target);
    std::string& out = file.buffer();
    if (o.encoding == CsvOptions::Encoding::Utf8Bom) out += "\xEF\xBB\xBF";
    auto quoted = [&](std::string_view v) {
        // A value is quoted when it holds a quote, a CR, an LF or the separator, or when it starts
        // or ends with a blank, since a reader would trim those.
        bool quote =
            v.find_first_of(std::string("\"\r\n") + o.separator) != std::string_view::npos ||
            (!v.empty() && (v.front() == ' ' || v.back() == ' '));
        if (!quote) {
            out.append(v);
            return;
        }
        out += '"';
        for (char c : v) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    };
    if (o.header) {
        // The names are recoded from the table's code page even when the reader uses CP1252 for a
        // translating table.
        ByteRecoder names(tableCodePage(table), textCp);
        for (size_t i = 0; i < keep.size(); ++i) {
            if (i) out += o.separator;
            std::string n;
            names.append(n, reader.columns()[keep[i]].name);
            quoted(n);
        }
        out += "\r\n";
    }
    std::vector<ExportCell> cells;
    std::string value;
    const uint64_t rows = forEachViewRecord(table, o.skipDeleted, progress, [&] {
        reader.read(cells);
        for (size_t i = 0; i < keep.size(); ++i) {
            if (i) out += o.separator;
            const ExportCell& cell = cells[keep[i]];
            // A null cell leaves an empty field between the separators.
            if (cell.null) continue;
            switch (reader.columns()[keep[i]].type) {
            case ColumnType::Integer:
            case ColumnType::BigInt:
            case ColumnType::Numeric:
            case ColumnType::Double: {
                // A number needs no quotes: no separator but a decimal comma, and
                // a comma separator goes with the decimal point.
                const size_t at = out.size();
                out += cell.text;
                // With German numbers and ';', the value 3.25 is written as 3,25. With a ','
                // separator, the same text is moved out and written as "3,25" in quotes.
                if (o.germanNumbers)
                    std::replace(out.begin() + std::ptrdiff_t(at), out.end(), '.', ',');
                if (o.germanNumbers && o.separator == ',') {
                    value.assign(out, at, std::string::npos);
                    out.resize(at);
                    quoted(value);
                }
                break;
            }
            case ColumnType::Date:
            case ColumnType::Timestamp:
                if (o.germanNumbers) {
                    const std::string& v =
                        cell.text; // YYYY-MM-DD[ hh:mm:ss] -> DD.MM.YYYY[ hh:mm:ss]
                    // The fixed offsets rely on the YYYY-MM-DD form from isoDate. Offset 10 onward
                    // keeps the " hh:mm:ss" part of a timestamp and is empty for a date.
                    out.append(v, 8, 2);
                    out += '.';
                    out.append(v, 5, 2);
                    out += '.';
                    out.append(v, 0, 4);
                    out.append(v, 10, std::string::npos);
                } else {
                    out += cell.text;
                }
                break;
            case ColumnType::Boolean:
                out += cell.text == "1" ? (o.germanNumbers ? "WAHR" : "TRUE")
                                        : (o.germanNumbers ? "FALSCH" : "FALSE");
                break;
            default: {
                const char first = cell.text.empty() ? 0 : cell.text.front();
                // A spreadsheet would run a text beginning like a formula.
                if (o.formulaGuard && (first == '=' || first == '+' || first == '-' ||
                                       first == '@' || first == '\t' || first == '\r')) {
                    // The apostrophe prefix makes the text read as plain text, and the result
                    // still passes through the quoting rule.
                    value = "'" + cell.text;
                    quoted(value);
                } else {
                    quoted(cell.text);
                }
                break;
            }
            }
        }
        out += "\r\n";
        file.flushIfFull();
    });
    file.commit();
    return rows;
}

} // namespace tabulon::engine
