#pragma once
// One open DBF table with its memo file; orders, filters and queries attach to it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Error.h"
#include "engine/File.h"

namespace tabulon::engine {

class Journal;

// Kinds the program distinguishes by the first byte of the file.
enum class TableKind { DBaseNtx = 1, FoxCdx = 2, SixNsx = 3, NotEditable = 9 };
// Kind of a DBF file by its first byte (1, 2, 3 or 9) and, when asked, the name
// of its table type. A file that cannot be read counts as first byte 0x00.
int DetectTableKind(const std::string& path, std::string* typeName = nullptr);
// Compares the header's record count with what the file size says. Returns the
// count the file size gives when they differ, -1 when they agree or the file
// cannot be checked. With repair set, writes the file-size count to the header.
long CheckRecordCount(const std::string& path, bool repair);

// Engine table types (which index and memo family a table uses).
enum class TableType { Ntx = 1, Fox = 2, Nsx = 3 };

enum class ShareMode { Shared = 0, ReadOnly = 1, Exclusive = 2 };

// Levels a new table can be written in.
enum class CreateLevel {
    DBase3 = 1,       // 0x03 / 0x83, dBase III DBT
    FoxPro = 2,       // 0x03 / 0xF5, FPT
    Six = 3,          // 0x03 / 0xE5, SMT
    DBase4 = 4,       // 0x03 / 0x8B, dBase IV DBT
    DBase7 = 7,       // 0x04 / 0x8C, 48-byte descriptors, dBase IV DBT
    VisualFoxPro = 30 // 0x30, FPT, 4-byte memo pointers
};

enum class MemoFormat { None, Dbt3, Dbt4, Fpt, Smt };

struct FieldSpec {
    std::string name;  // up to 10 characters (31 for level 7)
    char type = 'C';
    uint32_t width = 0; // ignored for D (8), L (1), M (10 or 4)
    uint32_t decimals = 0;
};

struct FieldInfo {
    std::string name;
    char type = 'C';
    uint32_t width = 0;
    uint32_t decimals = 0;
    uint32_t offset = 0;   // inside the record, the delete flag is byte 0
    uint8_t flags = 0;     // VFP field flags (0x01 system, 0x02 nullable, 0x04 binary)
    int nullBit = -1;      // bit in _NullFlags marking NULL, -1 = none
    int lengthBit = -1;    // bit in _NullFlags marking a short V/Q value, -1 = none
    bool isMemo() const;   // M, G, P, W, and B/ dBase memo by pointer
    bool binary() const;   // no code-page translation
};

enum class TextFileType { Comma = 21, Blank = 22 };

using ProgressFn = std::function<void(int percent)>; // empty = no progress

class Table {
public:
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Opens a table. Throws EngineError with "Unable to open table.\rFile: " + path
    // when the file cannot be opened or locked, and a named-fault message when its
    // structure fails the checks. The type chooses the memo and index family;
    // when empty it is taken from the version byte.
    static std::unique_ptr<Table> open(const std::string& path, ShareMode mode,
                                       std::optional<TableType> type = std::nullopt);
    // Creates a new table (replacing a file of that name) and opens it exclusively.
    static std::unique_ptr<Table> create(const std::string& path, CreateLevel level,
                                         const std::vector<FieldSpec>& fields,
                                         uint8_t codePageMark = 0);
    void close(); // writes the pending record, header and EOF marker

    // ---- header ----
    const std::string& path() const { return path_; }
    const std::string& memoPath() const { return memoPath_; }
    TableType type() const { return type_; }
    ShareMode mode() const { return mode_; }
    uint8_t versionByte() const { return version_; }
    uint8_t codePageMark() const { return codePage_; }
    uint8_t tableFlags() const { return tableFlags_; }
    void setTableFlags(uint8_t flags); // byte 28, e.g. structural index present
    uint32_t headerLength() const { return headerLength_; }
    uint32_t recordSize() const { return recordSize_; }
    uint32_t recordCount();            // re-read from the file in shared use
    MemoFormat memoFormat() const;
    uint32_t memoBlockSize() const;
    bool isVisualFox() const { return version_ >= 0x30 && version_ <= 0x32; }
    bool isLevel7() const { return level7_; }
    bool readOnly() const { return mode_ == ShareMode::ReadOnly; }
    // "dd.mm.yyyy" of the header's last update.
    std::string lastUpdate() const;

    // ---- fields (numbers are 1-based; 0 = none) ----
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    const FieldInfo& field(int number) const {     // throws on a bad number
        if (number < 1 || number > fieldCount()) badField(number);
        return fields_[static_cast<size_t>(number - 1)];
    }
    int fieldNumber(std::string_view name) const;  // case-insensitive; 0 = none
    const std::vector<FieldInfo>& fields() const { return fields_; }

    // ---- position ----
    void goTop();
    void goBottom();
    void skip(long count = 1);
    void go(uint32_t recno);  // physical record; past the end = end of file
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    uint32_t recno() const { return recno_; } // at end of file: recordCount() + 1

    // ---- records ----
    // A new blank record, current. Nothing reaches the files before commit():
    // then memo, record and record count are written in that order, with the
    // indexes, as one change that a failure or a crash undoes as a whole.
    void appendBlank();
    std::string_view rawRecord() const;  // current record, delete flag first
    void putRawRecord(std::string_view bytes);
    // Writes a changed current record. On failure nothing of it stays in the
    // files and the error is thrown; the change stays pending for another try
    // (revert() drops it; close() does not try again).
    void commit();
    void revert(); // drops a pending change
    // In exclusive use committed appends are held in memory and written in
    // large blocks (EngineSettings::appendHoldBytes), with the record count
    // once per block; a crash loses only records not written yet, never
    // leaves a torn one. This writes them now; close(), every other change
    // and opening an index do it too. On failure the held records are gone
    // from the table and the error is thrown.
    void flush();
    bool dirty() const { return dirty_; }
    // Committed changes held in memory and not yet in the files (see flush()):
    // whoever reads the table file itself must go through the table meanwhile.
    bool holding() const;
    void setFastRead(bool on);           // read ahead in big blocks (bulk loops)
    bool fastRead() const { return fastRead_; }
    // Loads a record into the buffer without touching eof/bof or the orders (for
    // scans of the expression and index layers). Returns false past the end.
    bool loadRecord(uint32_t recno);

    // ---- typed field access on the current record ----
    // Raw bytes of a field inside the record buffer.
    std::string_view fieldRaw(int number) const {
        const auto& f = field(number);
        if (pending_) fetch();
        return std::string_view(record_).substr(f.offset, f.width);
    }
    // Text form: C as stored (trailing blanks kept), N/F as stored, D "dd.mm.yyyy"
    // (blanks when empty), L "T"/"F"/" ", M the memo text, I/Y/B/T converted.
    std::string getString(int number);
    void putString(int number, std::string_view text); // same text forms
    std::optional<double> getNumber(int number);        // nullopt when blank
    void putNumber(int number, double value);            // throws when it does not fit
    int32_t getDate(int number);                         // Julian day, 0 = blank
    void putDate(int number, int32_t julianDay);
    std::optional<bool> getLogical(int number);
    void putLogical(int number, std::optional<bool> value);
    bool isNull(int number);                             // VFP NULL
    void putBlank(int number);

    // ---- memos and blobs ----
    std::string getMemo(int number);                  // empty when none
    void putMemo(int number, std::string_view bytes); // text memos are translated when on
    uint32_t memoBlock(int number) const;             // first block, 0 = none

    // ---- code page ----
    void setTranslate(bool oemToAnsi); // CP850 in the file, Windows-1252 at the API
    bool translate() const { return translate_; }

    // ---- delete mark ----
    void deleteRecord();
    void recall();
    bool deleted() const;

    // ---- whole-file work (exclusive) ----
    void pack(const ProgressFn& progress = {});
    void zap();
    // Copies the visible records (with memos) to a new table of the same level
    // or of the level given.
    void copyTo(const std::string& target, std::optional<CreateLevel> level = std::nullopt,
                const ProgressFn& progress = {});
    void copyToText(const std::string& target, TextFileType type, const ProgressFn& progress = {});
    // Checks header, records and memo chain; one line per fault, empty when sound.
    std::vector<std::string> check();

    // ---- locks (shared mode) ----
    bool lockRecord(uint32_t recno);
    void unlockRecord(uint32_t recno);
    bool lockFile();
    void unlockAll();

    // ---- filters and queries (TableFilter.cpp) ----
    // A filter is tested record by record while moving; a query is evaluated once
    // into a record bitmap, so moving visits only its hits. Filter, query and
    // bitmap filter can be in force together. Empty expressions clear them.
    // An invalid expression throws ExpressionError and a non-logical one
    // EngineError "Invalid Query Expression" at error level 1 (settings()); at
    // level 0 the call returns false and leaves the table as it was.
    // Deleted records stay visible; DELETED() tests the mark.
    bool setFilter(std::string_view expression);
    const std::string& filterExpression() const;
    bool setQuery(std::string_view expression);
    const std::string& queryExpression() const;
    // Hits of the query in force, counted when it was set; -1 when none is.
    long queryRecordCount() const;
    // Bitmap filter built bit by bit (the full-text filter): create (no bit set,
    // not yet in force), set bits by record number, activate; destroy removes it.
    void bitmapCreate();
    void bitmapSetBit(uint32_t recno, bool on = true);
    void bitmapActivate();
    void bitmapDestroy();
    bool bitmapActive() const;
    long bitmapRecordCount() const; // bits set, -1 when no bitmap exists

    // Expression services on the current record; nothing moves.
    // Type test: 0 not a valid expression, 1 character (memo too), 2 numeric,
    // 3 logical, 4 date. Never throws.
    int evalTest(std::string_view expression);
    // A logical result as it is; a valid expression of another type counts as
    // true. Invalid expressions throw at error level 1; at level 0 they give
    // false, "", 0 and the blank date.
    bool evalLogical(std::string_view expression);
    std::string evalString(std::string_view expression); // dates by the settings, L as T/F
    double evalNumber(std::string_view expression);
    int32_t evalDate(std::string_view expression);

    struct FilterState;
    FilterState* filterState() { return filter_.get(); }
    // true when the current record passes the filter, query and bitmap in force.
    bool passesFilter();
    bool hasFilter() const;
    // First record number from `from` on (forward) or back (backward) in natural
    // order that the query and bitmap filter let through, 0 when none: a walk
    // can skip the others without reading them. Returns `from` when neither is
    // in force.
    uint32_t filterCandidate(uint32_t from, bool forward) const;

    // ---- orders (TableOrders.cpp) ----
    struct OrderState;
    OrderState* orderState() { return orders_.get(); }
    bool hasActiveOrder() const;
    enum class OrderStep { First, Last, Next, Prev };
    // Record number of the step in the active order (scopes honoured), 0 = none.
    // Next/Prev move from the current record's key.
    uint32_t orderStep(OrderStep step);
    // Index upkeep around every write of the record buffer.
    void ordersBeforeWrite(uint32_t recno, std::string_view oldRecord);
    void ordersAfterWrite(uint32_t recno, std::string_view newRecord, bool appended);
    void ordersAfterPack();
    void ordersClose();

    struct OrderInfo {
        int number = 0;        // 1-based
        std::string name;      // tag name (NTX: the name in the header or the file's base name)
        std::string bag;       // index file path
        std::string key;       // key expression
        std::string forExpr;   // FOR condition, empty when none
        bool unique = false;
        bool descending = false;
        bool production = false;
        char keyType = 'C';    // C, N, D, L
        int keyLength = 0;
        std::string readOnlyWhy; // not kept current when set
    };
    struct IndexOptions {
        bool unique = false;
        bool descending = false;
        std::string forExpr;
    };
    // Tags of the production file first, then those of every index file opened.
    std::vector<OrderInfo> orderList();
    int orderCount();
    // Opens an index file (NTX, or a further CDX/NSX compound file) and returns
    // the number of its first order; an NTX file becomes the active order.
    // Throws "Index file does not exist.\rFile: " + path when it is missing.
    int openIndex(const std::string& path);
    // Closes the file holding the order of that name (or the file of that path).
    void closeIndex(const std::string& nameOrPath);
    void closeIndexes(); // every file except the production index
    // 0 = natural order; keeps the current record. Returns the order set.
    int setOrder(int number);
    // By tag name or index file name; for NTX tables a file of the table's
    // folder that is not open yet is opened.
    int setOrder(std::string_view name);
    int activeOrder();
    std::string tagName(int number = 0);  // 0 = the active order
    std::string indexKey();               // key expression of the active order
    int indexType();                      // 2 unique, 1 other, 0 no active order
    // Creates an NTX file (name in the table's folder when it has no folder,
    // ".ntx" added when it has no extension) and makes it the active order.
    int createIndex(const std::string& file, const std::string& keyExpr, const IndexOptions& options);
    // Creates or rebuilds a tag in a compound file (empty bag = production
    // file, flagged in the table header) and makes it the active order.
    int createTag(const std::string& bag, const std::string& tag, const std::string& keyExpr,
                  const IndexOptions& options);
    // Seeks the text as typed, converted to the key type of the active order:
    // a shorter character value matches a prefix. Soft: stops on the next key
    // (end of file when none). Last: the last record of the matching run.
    bool seek(std::string_view text, std::optional<bool> soft = std::nullopt, bool last = false);
    // The same with a typed value for a numeric or date order (no text on the
    // way); throws when the active order has another key type.
    bool seekNumber(double value, std::optional<bool> soft = std::nullopt, bool last = false);
    bool seekDate(int32_t julianDay, std::optional<bool> soft = std::nullopt, bool last = false);
    void setSoftSeek(bool on);
    bool softSeek();
    bool found();
    // Key range of the active order, both ends inclusive and prefix-compared
    // for character keys; top is where the order starts.
    void setScope(std::optional<std::string> top, std::optional<std::string> bottom);
    void clearScope();
    // Percentage of index builds (create, rebuild, pack); empty detaches.
    void setIndexProgress(ProgressFn progress);
    // Every open order: page structure, order of keys, each record's key.
    std::vector<std::string> checkIndexes();
    void reindex();
    // Damage found while opening index files (they stay closed or read-only).
    std::vector<std::string> indexMessages();
    friend struct OrderAccess;

    // ---- version ----
    static std::string version();

private:
    Table();
    friend struct TableAccess;

    std::unique_ptr<Journal> journal_; // before every file: outlives them
    std::string path_, memoPath_;
    TableType type_ = TableType::Ntx;
    ShareMode mode_ = ShareMode::Shared;
    uint8_t version_ = 0x03, codePage_ = 0, tableFlags_ = 0;
    bool level7_ = false;
    uint32_t headerLength_ = 0, recordSize_ = 0, recordCount_ = 0;
    std::vector<FieldInfo> fields_;
    int nullFlagsField_ = 0;
    std::unique_ptr<File> file_;
    struct Memo;
    std::unique_ptr<Memo> memo_;

    // Moving only sets recno_ and marks the record pending; it is read when a
    // field, the delete flag or a filter needs it (fetch).
    mutable std::string record_; // current record
    std::string savedRecord_;    // as it was read, for index upkeep
    uint32_t recno_ = 0;
    bool eof_ = true, bof_ = true, dirty_ = false, appended_ = false;
    bool translate_ = false, fastRead_ = false, headerDirty_ = false;
    mutable bool pending_ = false; // record_ does not hold recno_ yet
    bool sequential_ = false;      // reached by a skip in natural order
    mutable std::vector<char> readAhead_;
    mutable uint32_t readAheadFirst_ = 0, readAheadCount_ = 0;
    std::vector<uint32_t> lockedRecords_;
    bool fileLocked_ = false;
    std::vector<std::pair<int, std::string>> pendingMemos_; // field, bytes as stored
    bool commitFailed_ = false;
    uint32_t heldBase_ = 0; // record count on disk while appends are held
    unsigned heldChanges_ = 0; // records held that keep indexes or change existing ones
    struct HeldEdit {
        uint32_t recno;
        std::string record, saved;
        std::vector<std::pair<int, std::string>> memos;
        bool appended;
    };
    std::optional<HeldEdit> soleHeld_; // the edit of a group's only record
    unsigned holdLimitBytes();
    struct WriteTx;
    friend struct WriteTx;

    std::unique_ptr<FilterState> filter_;
    std::unique_ptr<OrderState> orders_;

    void readHeader();
    void writeHeader();
    void writeEof();
    void ensureWritable();
    void loadCurrent(uint32_t recno);
    void writeRecord();
    void settle(uint32_t recno);
    void settleLoaded(uint32_t recno);
    void settleLazy(uint32_t recno, bool sequential);
    void fetch() const;
    bool fromReadAhead(uint32_t recno) const;
    [[noreturn]] void badField(int number) const;
    void refreshFiltersAfterPack();
    void moveForward(uint32_t from, bool inclusive);
    void moveBackward(uint32_t from, bool inclusive);
    uint32_t countFromFileSize();
    bool seekKey(const std::string& key, std::optional<bool> soft, bool last);
    void startEdit();
    void recoverJournal();
    void writePendingMemos();
    void ordersReload();
    void rewriteRecords(bool dropAll, const ProgressFn& progress);
    void finishRewrite();
    std::vector<std::string> pendingRebuild_; // index files an interrupted pack left stale
    void ordersRequireWritable();
    bool indexFilesOpen();
    void commitHeld();
    uint64_t headerLockOffset() const;
};

} // namespace tabulon::engine
