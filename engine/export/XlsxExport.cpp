// The XLSX workbook, written row by row in libxlsxwriter's constant-memory
// mode so that a table of a million records needs no more memory than one row.
#include "engine/export/TypedExport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/Error.h"

#ifdef TABULON_HAVE_XLSX
#include <xlsxwriter.h>
#endif

namespace tabulon::engine {

#ifdef TABULON_HAVE_XLSX

namespace {

// The limit counts characters, not bytes: cellText below counts UTF-8 lead bytes against it, so a
// cell of multi-byte text may hold more bytes than this.
constexpr size_t kCellCharacters = 32767; // what one cell holds
// Rows a sheet has in all, counting the header row at index 0, so at most kRows - 1 = 1,048,575
// records fit.
constexpr uint64_t kRows = 1048576;

// Cell text: line breaks as a spreadsheet writes them, cut at the cell limit
// without splitting a character.
const std::string& cellText(const std::string& utf8, std::string& scratch) {
    // Text with no CR and no more bytes than the limit is returned as it is, since its characters
    // cannot exceed the limit either. Anything else is rebuilt in scratch, so the result refers
    // either to the input or to scratch and lasts only until scratch is reused. For example
    // "a\r\nb\rc" becomes "a\nb\nc".
    const bool crlf = utf8.find('\r') != std::string::npos;
    if (!crlf && utf8.size() <= kCellCharacters) return utf8;
    scratch.clear();
    size_t chars = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The CR of a CR LF pair is dropped and the LF kept, while a lone CR turns into LF at the
        // append below.
        if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        // Only lead bytes are counted, and the loop stops at the first lead byte past the limit,
        // so the continuation bytes of the last kept character stay with it.
        if ((c & 0xC0) != 0x80) {
            if (chars == kCellCharacters) break;
            ++chars;
        }
        scratch += static_cast<char>(c == '\r' ? '\n' : c);
    }
    return scratch;
}

// Reads the fixed positions of "YYYY-MM-DD" and, when the text is long enough for " hh:mm:ss", the
// time as well; the time fields of a plain date stay zero.
lxw_datetime dateTime(const std::string& iso) {
    lxw_datetime d{};
    d.year = std::atoi(iso.substr(0, 4).c_str());
    d.month = std::atoi(iso.substr(5, 2).c_str());
    d.day = std::atoi(iso.substr(8, 2).c_str());
    if (iso.size() >= 19) {
        d.hour = std::atoi(iso.substr(11, 2).c_str());
        d.min = std::atoi(iso.substr(14, 2).c_str());
        d.sec = std::atoi(iso.substr(17, 2).c_str());
    }
    return d;
}

// The target is passed along as the error's file as well as being put in the message after a CR.
[[noreturn]] void fail(const std::string& target, const std::string& why) {
    throw EngineError(
        ErrorCode::Io,
        "Die Arbeitsmappe kann nicht geschrieben werden: " + why + "\rFile: " + target, target);
}

} // namespace

// This definition is built only with libxlsxwriter present; the fallback further down returns
// false.
bool xlsxAvailable() {
    return true;
}

uint64_t exportXlsx(Table& table, const std::string& target, const XlsxOptions& options,
                    const ProgressFn& progress) {
    // The default code pages give UTF-8 text cells, which libxlsxwriter expects.
    RecordReader reader(table);
    const auto& columns = reader.columns();
    // 16384 is the column count of a sheet. In the record check below, a negative query count
    // leaves the decision to the table's record count, and only when no filter is set; a filtered
    // view that is too large is still stopped by the row check inside the visit.
    if (columns.size() > 16384) fail(target, "mehr als 16384 Spalten");
    // The view must fit the sheet (one row for the names); counted before writing.
    if (uint64_t(std::max<long>(table.queryRecordCount(), 0)) >= kRows ||
        (table.queryRecordCount() < 0 && table.recordCount() >= kRows && !table.hasFilter()))
        fail(target, "mehr als 1.048.575 Datensätze");
    // Same naming as ExportFile: the workbook is written beside the target and renamed into place
    // only after it closes without error.
    const std::string temp = target + ".new$";
    lxw_workbook_options wo{};
    // In constant-memory mode a row is flushed once a later row is started, so cells must go out
    // row by row in ascending order, which the visit below does.
    wo.constant_memory = LXW_TRUE;
    // ZIP64 lets the archive grow past the 4 GB limit of plain ZIP.
    wo.use_zip64 = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(temp.c_str(), &wo);
    if (!book) fail(target, "die Datei kann nicht angelegt werden");
    // While book is non-null, any exception leaving this function closes the workbook and deletes
    // the temporary file. Because it holds a reference to book, setting book to nullptr disarms
    // it.
    struct Closer {
        lxw_workbook*& book;
        const std::string& temp;
        ~Closer() {
            if (book) {
                workbook_close(book);
                std::remove(temp.c_str());
            }
        }
    } closer{book, temp};
    const std::string sheetName = options.sheetName.empty() ? "Tabelle1" : options.sheetName;
    lxw_worksheet* sheet = workbook_add_worksheet(book, sheetName.c_str());
    // libxlsxwriter rejects sheet names it cannot use (too long, forbidden characters) by
    // returning NULL.
    if (!sheet) fail(target, "ungültiger Blattname");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* dateFormat = workbook_add_format(book);
    format_set_num_format(dateFormat, "dd.mm.yyyy");
    lxw_format* timeFormat = workbook_add_format(book);
    format_set_num_format(timeFormat, "dd.mm.yyyy hh:mm:ss");
    lxw_format* wrap = workbook_add_format(book);
    format_set_text_wrap(wrap);
    // Only Numeric columns with decimals get a format of their own; a null entry writes the number
    // with the default format.
    std::vector<lxw_format*> numberFormats(columns.size(), nullptr);

    // Field names are in the table's code page; the sheet needs UTF-8.
    ByteRecoder names(tableCodePage(table), "UTF-8");
    for (size_t k = 0; k < columns.size(); ++k) {
        const ExportColumn& c = columns[k];
        std::string name;
        names.append(name, c.name);
        worksheet_write_string(sheet, 0, lxw_col_t(k), name.c_str(), bold);
        // Width 10 stays for the types not listed, such as Double, Boolean and Blob.
        double width = 10;
        switch (c.type) {
        case ColumnType::Varchar:
            width = c.length;
            break;
        case ColumnType::Text:
            width = 50;
            break;
        case ColumnType::Date:
            width = 11;
            break;
        case ColumnType::Timestamp:
            width = 19;
            break;
        case ColumnType::Numeric:
            // Room for a sign and the point. NUMERIC(7,2) gives 9 here and 10 after the clamp
            // below.
            width = c.precision + 2;
            if (c.scale > 0) {
                numberFormats[k] = workbook_add_format(book);
                // One zero per decimal: a scale of 2 gives "0.00".
                format_set_num_format(numberFormats[k], ("0." + std::string(c.scale, '0')).c_str());
            }
            break;
        case ColumnType::Integer:
        case ColumnType::BigInt:
            width = 12;
            break;
        default:
            break;
        }
        // One column of padding, at least two more than the UTF-8 name, at most 60. A Varchar of
        // length 3 named "CUSTOMER" (8 bytes) gives 4, raised to 10.
        width = std::clamp(width + 1, double(name.size()) + 2, 60.0);
        // Text columns wrap by default, so memo lines show inside the cell.
        worksheet_set_column(sheet, lxw_col_t(k), lxw_col_t(k), width,
                             c.type == ColumnType::Text ? wrap : nullptr);
    }
    worksheet_freeze_panes(sheet, 1, 0);

    std::vector<ExportCell> cells;
    std::string scratch;
    // Row 0 holds the names, so the first record goes to row 1.
    lxw_row_t row = 0;
    // The visitor cannot stop forEachViewRecord, so once a write fails the error is kept here and
    // every later record is skipped.
    lxw_error error = LXW_NO_ERROR;
    const uint64_t rows = forEachViewRecord(table, options.skipDeleted, progress, [&] {
        if (error != LXW_NO_ERROR) return;
        // Catches views that were too large to be seen in the count above. Row 1,048,574 still
        // moves on to 1,048,575; the next record stops here.
        if (uint64_t(row) + 1 >= kRows) {
            error = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
            return;
        }
        ++row;
        reader.read(cells);
        for (size_t k = 0; k < cells.size() && error == LXW_NO_ERROR; ++k) {
            const ExportCell& cell = cells[k];
            // Blank values leave the cell empty.
            if (cell.null) continue;
            const lxw_col_t col = lxw_col_t(k);
            switch (columns[k].type) {
            case ColumnType::Integer:
            case ColumnType::BigInt:
            case ColumnType::Numeric:
            case ColumnType::Double:
                // Number cells carry a decimal point and no blanks, so strtod reads them whole.
                error = worksheet_write_number(
                    sheet, row, col, std::strtod(cell.text.c_str(), nullptr), numberFormats[k]);
                break;
            case ColumnType::Date: {
                lxw_datetime d = dateTime(cell.text);
                error = worksheet_write_datetime(sheet, row, col, &d, dateFormat);
                break;
            }
            case ColumnType::Timestamp: {
                lxw_datetime d = dateTime(cell.text);
                error = worksheet_write_datetime(sheet, row, col, &d, timeFormat);
                break;
            }
            case ColumnType::Boolean:
                // Boolean cells hold "1" or "0".
                error = worksheet_write_boolean(sheet, row, col, cell.text == "1", nullptr);
                break;
            case ColumnType::Blob:
                break; // no cell holds binary data
            default:
                // Varchar and Text: line breaks are normalized and the text cut to what a cell
                // holds.
                error = worksheet_write_string(sheet, row, col,
                                               cellText(cell.text, scratch).c_str(), nullptr);
                break;
            }
        }
    });
    // The view has already been walked to its end here, so forEachViewRecord has put the table
    // back on its record before the error is thrown.
    if (error != LXW_NO_ERROR) fail(target, lxw_strerror(error));
    // Disarms the closer first, so a failing close is not followed by a second workbook_close in
    // the closer.
    lxw_workbook* done = book;
    book = nullptr;
    // The file is actually written on close; a failure here leaves an incomplete temporary file,
    // which is removed.
    error = workbook_close(done);
    if (error != LXW_NO_ERROR) {
        std::remove(temp.c_str());
        fail(target, lxw_strerror(error));
    }
    // Replaces the target only once the workbook is complete.
    FileSystem::current().rename(temp, target);
    return rows;
}

#else

// Without libxlsxwriter, callers can ask first; exportXlsx then throws Unsupported.
bool xlsxAvailable() {
    return false;
}

uint64_t exportXlsx(Table&, const std::string& target, const XlsxOptions&, const ProgressFn&) {
    throw EngineError(ErrorCode::Unsupported, "XLSX-Ausgabe ist in diesem Build nicht enthalten.",
                      target);
}

#endif

} // namespace tabulon::engine
