#pragma once
// Typed exports of a table's current view for consumers outside the xBase
// world: an SQL script that SQLite and PostgreSQL load unchanged, CSV for
// spreadsheets, and an XLSX workbook. The values are read once per record into
// typed cells that every writer (and the program's transfer into a database)
// shares.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Table.h"

namespace tabulon::engine {

// Column types as SQL sees them.
enum class ColumnType {
    Varchar,
    Text,
    Integer,
    BigInt,
    Numeric,
    Double,
    Date,
    Timestamp,
    Boolean,
    Blob
};

struct ExportColumn {
    std::string name; // the field name (in its table's code page, ASCII in practice)
    int field = 0;    // 1-based field number
    ColumnType type = ColumnType::Text;
    uint32_t length = 0;    // Varchar
    uint32_t precision = 0; // Numeric
    uint32_t scale = 0;     // Numeric
};

// One value of the current record. Text forms: Varchar/Text in the reader's
// text code page; numbers with a decimal point and no blanks; Date
// "YYYY-MM-DD"; Timestamp "YYYY-MM-DD hh:mm:ss"; Boolean "1" or "0"; Blob
// the raw bytes. Blank values are null.
struct ExportCell {
    bool null = true;
    std::string text;
};

// The columns of a table: every field except the VFP null flags.
std::vector<ExportColumn> exportColumns(const Table& table);

enum class SqlDialect { SQLite, PostgreSQL };
// "VARCHAR(20)", "NUMERIC(7,2)", "BLOB" / "BYTEA", ...
std::string sqlTypeName(const ExportColumn& column, SqlDialect dialect);
// "NAME" with inner quotes doubled.
std::string sqlIdentifier(std::string_view name);

// Converts single-byte text between code pages through a table built once.
class ByteRecoder {
public:
    ByteRecoder(const char* from, const char* to); // iconv names
    void append(std::string& out, std::string_view text) const;
    bool identity() const { return identity_; }

private:
    bool identity_ = true;
    std::array<std::string, 256> map_;
};

// Code page of a table's text: its mark, else Windows-1252 (the program's own).
const char* tableCodePage(const Table& table);

class RecordReader {
public:
    // tableCp: the table's text code page (nullptr: by its mark); textCp: the
    // code page of the text cells.
    RecordReader(Table& table, const char* tableCp = nullptr, const char* textCp = "UTF-8");
    // Line breaks of text as LF: sqlite3 and psql read a CR before a line end
    // of a script as part of the line end, so only LF arrives the same way by
    // script and by transfer.
    void setLineFeeds(bool on) { lineFeeds_ = on; }
    const std::vector<ExportColumn>& columns() const { return columns_; }
    void read(std::vector<ExportCell>& cells); // the current record

private:
    Table& table_;
    std::vector<ExportColumn> columns_;
    ByteRecoder recoder_;
    std::string scratch_;
    bool lineFeeds_ = false;
};

// Visits the records of the table's current view (order, filter, query) from
// the top and puts the table back on its record afterwards. Returns the
// records visited.
uint64_t forEachViewRecord(Table& table, bool skipDeleted, const ProgressFn& progress,
                           const std::function<void()>& visit);

// Writes target + ".new$" and renames it into place on commit; a writer that
// is destroyed without commit removes the temporary file.
class ExportFile {
public:
    explicit ExportFile(const std::string& target);
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;
    std::string& buffer() { return buffer_; }
    void flushIfFull() {
        if (buffer_.size() >= (1u << 20)) flush();
    }
    void commit();

private:
    void flush();
    std::string target_, temp_;
    std::unique_ptr<File> file_;
    std::string buffer_;
    uint64_t pos_ = 0;
    bool done_ = false;
};

struct SqlScriptOptions {
    std::string tableName;                       // as it is; quoted as an identifier
    SqlDialect dialect = SqlDialect::PostgreSQL; // only binary memos differ
    bool skipDeleted = false;
};
// UTF-8 script: one transaction, CREATE TABLE with typed columns, INSERTs with
// NULL for blanks, ISO dates and decimal points. Returns the rows written.
uint64_t exportSqlScript(Table& table, const std::string& target, const SqlScriptOptions& options,
                         const ProgressFn& progress = {});

struct CsvOptions {
    char separator = ';';
    enum class Encoding { Utf8Bom, Utf8, Windows1252 } encoding = Encoding::Utf8Bom;
    bool header = true;
    // German: 1234,50 and 24.12.2025, WAHR/FALSCH; otherwise 1234.50, 2025-12-24, TRUE/FALSE.
    bool germanNumbers = true;
    bool memos = true;
    bool skipDeleted = false;
    bool formulaGuard = true; // text cells beginning with = + - @ (or tab, CR) get a leading '
};
// RFC 4180 (quotes doubled, CR LF line ends, line breaks kept inside quotes);
// binary memos are left out. Returns the rows written.
uint64_t exportCsv(Table& table, const std::string& target, const CsvOptions& options,
                   const ProgressFn& progress = {});

struct XlsxOptions {
    bool skipDeleted = false;
    std::string sheetName; // empty: "Tabelle1"
};
bool xlsxAvailable();
// Typed cells (numbers, dates with a German date format, booleans), bold and
// frozen header row, column widths from the field widths, memos in full (up to
// the 32,767 characters a cell holds). Returns the rows written.
uint64_t exportXlsx(Table& table, const std::string& target, const XlsxOptions& options,
                    const ProgressFn& progress = {});

} // namespace tabulon::engine
