#pragma once
// Full-text index of one table: the ".IA" file beside it, an SQLite database
// with one entry per record number (a hash of its index text and a deleted
// flag) and an FTS5 trigram index (without positions) over the folded texts,
// each distinct trigram of a record once and none holding a blank (Trigrams.h).
// The texts themselves stay in the table: the index finds candidates, and the
// table's current texts (a TextSource) decide.
//
// Matching rules (the same in setWords, nextRec and verify):
// - The search text is split into words at blanks (tabs and no-break spaces
//   count as blanks). A record matches when every word occurs in its text.
//   Word order does not matter, and a word may span field boundaries, since the
//   text joins the fields without separators.
// - A word matches anywhere inside the text (substring), not only at the start
//   of a word: "mann" finds "Hausmann", "0815" finds "4711-0815-99".
// - Case does not matter, and German letters are folded alike on both sides:
//   ä = ae, ö = oe, ü = ue, ß = ss (so "Müller" finds "MUELLER" and "strasse"
//   finds "Straße"); other accented letters match their base letter (é = e,
//   ñ = n, Œ = oe). The same folding serves the index and verify().
// - Texts come in as Windows-1252 and end at their first zero byte.
// - Candidates come from the trigram index: a record is one when its entry
//   holds, for every word of three or more folded characters, up to four
//   well-spread trigrams of it (the first, the last and evenly between; all
//   of a word of up to six characters), so the candidates are a superset of
//   the records holding every trigram (for words of exactly three, that is the
//   answer, unless the entry was replaced since the build).
//   Shorter words ("a", "3", "ö" = "oe") have no trigram, so every entry is a
//   candidate for them. A replaced entry keeps the trigrams of its earlier
//   texts too (they cannot be taken out without the old text).
// - With a text source attached, the candidates are tested against the
//   records' current texts, so setWords gives exactly the records whose text
//   holds all words; words shorter than a trigram, and words whose trigrams
//   are so common that their lists would cost more than reading the table,
//   are found by a scan of the table itself where the source offers one (the
//   index is then asked for only the rarest few lists). Without a source the
//   candidates are a superset that the caller verifies (as the search window
//   does anyway).
// - A deleted entry is never a candidate. A search without words finds nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tabulon::fulltext {

class WordMatcher;

// The current index texts of the records, for exact searches. Each text is
// handed over in pieces: the raw record cut at its first zero byte, then each
// memo text; NUL and LF inside them count as absent and CR as a blank.
class TextSource {
public:
    using Each = std::function<void(int recno, const std::vector<std::string_view>& pieces)>;
    virtual ~TextSource() = default;
    // Calls `each` for every record of `recnos` (ascending) that exists, in
    // order. false when the texts cannot be read now (a pending change, a read
    // error): then nothing may be concluded from the calls made.
    virtual bool forEach(const std::vector<int>& recnos, const Each& each) = 0;
    // The records up to `last` whose text holds every word of `matcher`,
    // ascending, by one scan of the whole table: 1 done, 0 when the texts
    // cannot be read now, -1 when this source offers no such scan (then
    // forEach serves).
    virtual int scan(const WordMatcher& matcher, int last, std::vector<int>& found) {
        (void)matcher, (void)last, (void)found;
        return -1;
    }
};

class FullTextIndex {
public:
    // Results; kOk and counts mean success, negative values are failures.
    static constexpr int kOk = 1;
    static constexpr int kNotOpen = -1;     // no index open
    static constexpr int kWriteFailed = -2; // write refused (read-only file, disk full, ...)
    static constexpr int kOpenFailed = -3;  // file missing or cannot be opened / created
    static constexpr int kBadRecord = -4;   // record number outside the index
    static constexpr int kReadOnly = -5;    // opened read-only (mode 2)
    static constexpr int kReadFailed = -6;  // read refused (locked by another program, I/O)
    static constexpr int kDamaged = -13;    // file damaged or not an index of ours

    // Format of the file (SQLite user_version); files of an older format open
    // as damaged (outdated() tells them apart) and are built anew.
    static constexpr int kFormatVersion = 4;

    enum class Mode { ReadWrite = 0, ReadOnly = 2 };

    FullTextIndex();
    ~FullTextIndex();
    FullTextIndex(const FullTextIndex&) = delete;
    FullTextIndex& operator=(const FullTextIndex&) = delete;

    // New empty index, replacing a file of that name, opened read-write. The new
    // file is written beside the old one and renamed into place, so on failure
    // the old file is untouched. kOk or a negative result.
    int create(const std::string& path);
    // The same, filled by `fill` (which calls add() and the like) in one
    // transaction before the rename: a fill that returns a negative result or
    // throws leaves the old file as it was (the exception passes on).
    int create(const std::string& path, const std::function<int(FullTextIndex&)>& fill);
    // kOk; kOpenFailed when the file cannot be opened (nothing stays open);
    // kDamaged when it is not a sound index of ours: it then stays open in a
    // damaged state where every call answers kDamaged and nothing is written.
    int open(const std::string& path, Mode mode = Mode::ReadWrite);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    bool damaged() const { return damaged_; }
    // The file is one of ours in an older format: rebuild it.
    bool outdated() const { return outdated_; }
    Mode mode() const { return mode_; }
    const std::string& path() const { return path_; }

    // Adds a text as the next record number; returns the number of entries now
    // held, or a negative result.
    int add(std::string_view text);
    // Replaces the text of an entry; kOk or negative.
    int replace(int recno, std::string_view text);
    // Delete mark: a deleted entry is never a candidate. kOk or negative.
    int deleteRecord(int recno);
    int undeleteRecord(int recno);
    // Number of entries (deleted ones included), or negative.
    int numRecs();

    // The writes between beginBatch and commitBatch share one transaction, so a
    // long run pays for one sync, not several per record. Calls nest; the
    // outermost commitBatch commits, and so does close(). A write that fails
    // inside is undone alone: the ones before it stay. Other connections see the
    // state before the batch until it commits. While a batch is open the
    // file carries an unfinished mark, so a batch cut short (crash, failed
    // commit) leaves a file that opens as damaged and gets rebuilt, never one
    // that passes for current. kOk or negative.
    int beginBatch();
    int commitBatch();
    bool inBatch() const { return batchDepth_ > 0; }

    // The table's texts for exact searches (see above); kept until close().
    void setTextSource(std::shared_ptr<TextSource> source) { source_ = std::move(source); }
    bool hasTextSource() const { return source_ != nullptr; }

    // Sets the search words and collects the candidates: kOk, kDamaged, or
    // another negative result.
    int setWords(std::string_view words);
    // Next candidate record number in ascending order; 0 when there is none.
    int nextRec();
    // All candidates of the last setWords, ascending.
    const std::vector<int>& candidates() const { return candidates_; }

    // true when the (Windows-1252) text contains all words.
    static bool verify(std::string_view text, std::string_view words);
    static std::string version();

    // Hash of an index text as the entries keep it: the text up to its first
    // zero byte, without its first byte (the record's delete flag, which
    // reaches the index as the deleted flag instead).
    static int64_t textHash(std::string_view text);
    // Hash of an entry's text and its deleted flag; nullopt when there is no
    // such entry or it cannot be read.
    std::optional<int64_t> entryHash(int recno, bool* deleted = nullptr);
    // Checks the file's structure and the trigram index; one line per fault.
    // The trigram index is checked in a child process (fork), so a program with
    // threads calls this while no other thread works with SQLite.
    std::vector<std::string> check();

    // English message of the last failure, naming the file.
    const std::string& lastError() const { return error_; }

private:
    sqlite3* db_ = nullptr;
    std::string path_;
    Mode mode_ = Mode::ReadWrite;
    bool damaged_ = false;
    bool outdated_ = false;
    std::shared_ptr<TextSource> source_;
    bool batch_ = false;     // inside the transaction of create(path, fill)
    int batchDepth_ = 0;     // beginBatch calls not yet committed
    bool batchOpen_ = false; // the batch's transaction has begun (at its first write)
    int count_ = 0;
    std::vector<int> candidates_;
    size_t next_ = 0;
    std::string error_;

    struct Statements;
    Statements* st_ = nullptr;

    int createFile(const std::string& path);
    int validate();
    int fail(int rc, const std::string& what);
    int writeGuard();
    int beginWrite();
    int endWrite(int rc);
    int loadCount();
    int readEntry(int recno, int64_t& hash, bool& deleted);
    int loadDeleted(std::vector<int>& deleted, bool replaced);
    int planSearch(const std::vector<std::vector<std::string>>& perWord, bool exact,
                   std::vector<std::string>& ask, bool& scan);
    int trigramCandidates(const std::vector<std::string>& grams);
    int allEntries();
    bool trigramIndexSound(std::string& why);
    int missingEntry(int recno);
    int setDeleted(int recno, bool deleted);
    int markDeleted(int recno, bool deleted);
    int addWords(int recno, std::string_view text);
};

} // namespace tabulon::fulltext
