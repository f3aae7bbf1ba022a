#include "fulltext/FullTextIndex.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fulltext/TextFold.h"
#include "fulltext/TextMatch.h"
#include "fulltext/Trigrams.h"

namespace tabulon::fulltext {

namespace {

constexpr int kApplicationId = 0x54624941; // "TbIA"
constexpr int kFormatVersion = FullTextIndex::kFormatVersion;
// user_version while a batch is open: the file may lag behind its table.
constexpr int kUnfinishedVersion = 0x10000 | kFormatVersion;
// Earlier formats of ours: 1 kept the texts and trigram positions, 2 every
// trigram of the folded text through the stock tokenizer, 3 terms of the
// trigram alone.
constexpr int kOldVersions[] = {1, 0x10000 | 1, 2, 0x10000 | 2, 3, 0x10000 | 3};
constexpr const char* kEngineVersion = "4.0";

// The schema is compared verbatim when a file is opened: anything else is not ours.
constexpr const char* kEntriesSql =
    "CREATE TABLE entries(recno INTEGER PRIMARY KEY, hash INTEGER NOT NULL)";
constexpr const char* kDeletedSql = "CREATE TABLE deleted(recno INTEGER PRIMARY KEY)";
// Entries replaced since the build: their trigrams include those of older texts.
constexpr const char* kReplacedSql = "CREATE TABLE replaced(recno INTEGER PRIMARY KEY)";
// Contentless and without positions: the texts live in the table, and every
// candidate is tested against its text, so which trigrams a record holds is
// all the index needs to know. The tokenizer (Trigrams.h) folds the raw text.
constexpr const char* kWordsSql =
    "CREATE VIRTUAL TABLE words USING fts5(text, content='', columnsize=0, "
    "tokenize='folded_trigrams', detail=none)";
// The tables the trigram index keeps for itself.
constexpr const char* kShadowTables[] = {"words_data", "words_idx", "words_config"};

bool isDamageCode(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
        return true;
    default:
        return false;
    }
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void removeWithJournal(const std::string& path) {
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
}

bool syncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// One trigram as a quoted FTS5 phrase: inside quotes only the quote is special.
std::string ftsPhrase(std::string_view utf8) {
    std::string phrase = "\"";
    for (char c : utf8) {
        if (c == '"') phrase += '"';
        phrase += c;
    }
    phrase += '"';
    return phrase;
}

// The trigrams (three UTF-8 characters) of a folded word.
std::vector<std::string> trigramsOf(const std::string& foldedWord) {
    const std::string utf8 = cp1252ToUtf8(foldedWord);
    std::vector<size_t> starts;
    for (size_t i = 0; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) starts.push_back(i);
    std::vector<std::string> grams;
    for (size_t k = 0; k + 3 <= starts.size(); ++k) {
        size_t end = k + 3 < starts.size() ? starts[k + 3] : utf8.size();
        grams.push_back(utf8.substr(starts[k], end - starts[k]));
    }
    return grams;
}

bool containsAll(const std::string& foldedText, const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (foldedText.find(w) == std::string::npos) return false;
    return true;
}

// Runs a prepared statement to its end and resets it; SQLITE_DONE becomes SQLITE_OK.
int runStatement(sqlite3_stmt* s) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int bindText(sqlite3_stmt* s, int column, const std::string& text) {
    return sqlite3_bind_text(s, column, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
}

} // namespace

struct FullTextIndex::Statements {
    sqlite3_stmt* insEntry = nullptr;
    sqlite3_stmt* insWord = nullptr;
    sqlite3_stmt* getEntry = nullptr;
    sqlite3_stmt* updHash = nullptr;
    sqlite3_stmt* insDeleted = nullptr;
    sqlite3_stmt* delDeleted = nullptr;
    sqlite3_stmt* allDeleted = nullptr;
    sqlite3_stmt* insReplaced = nullptr;
    sqlite3_stmt* allReplaced = nullptr;
    sqlite3_stmt* maxRecno = nullptr;

    ~Statements() {
        for (sqlite3_stmt* s : {insEntry, insWord, getEntry, updHash, insDeleted, delDeleted,
                                allDeleted, insReplaced, allReplaced, maxRecno})
            sqlite3_finalize(s);
    }
    int prepare(sqlite3* db) {
        struct {
            sqlite3_stmt** stmt;
            const char* sql;
        } list[] = {
            {&insEntry, "INSERT INTO entries(recno, hash) VALUES(?1, ?2)"},
            {&insWord, "INSERT INTO words(rowid, text) VALUES(?1, ?2)"},
            {&getEntry, "SELECT hash, EXISTS(SELECT 1 FROM deleted WHERE recno = ?1) FROM entries "
                        "WHERE recno = ?1"},
            {&updHash, "UPDATE entries SET hash = ?2 WHERE recno = ?1"},
            {&insDeleted, "INSERT OR IGNORE INTO deleted(recno) VALUES(?1)"},
            {&delDeleted, "DELETE FROM deleted WHERE recno = ?1"},
            {&allDeleted, "SELECT recno FROM deleted ORDER BY recno"},
            {&insReplaced, "INSERT OR IGNORE INTO replaced(recno) VALUES(?1)"},
            {&allReplaced, "SELECT recno FROM replaced ORDER BY recno"},
            {&maxRecno, "SELECT max(recno) FROM entries"},
        };
        for (auto& e : list) {
            int rc = sqlite3_prepare_v3(db, e.sql, -1, SQLITE_PREPARE_PERSISTENT, e.stmt, nullptr);
            if (rc != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
    }
};

FullTextIndex::FullTextIndex() = default;

FullTextIndex::~FullTextIndex() {
    close();
}

void FullTextIndex::close() {
    if (batchOpen_) {
        batchDepth_ = 1;
        commitBatch();
    }
    batchDepth_ = 0;
    batchOpen_ = false;
    if (db_ && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    batch_ = false;
    delete st_;
    st_ = nullptr;
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    damaged_ = false;
    outdated_ = false;
    source_.reset();
    count_ = 0;
    candidates_.clear();
    next_ = 0;
}

int FullTextIndex::fail(int rc, const std::string& what) {
    error_ = what + " (" + sqlite3_errstr(rc) +
             (db_ ? std::string(": ") + sqlite3_errmsg(db_) : std::string()) + "). File: " + path_;
    return isDamageCode(rc) ? kDamaged : kWriteFailed;
}

// Writes a new, empty index at path (replacing a leftover file of that name).
int FullTextIndex::createFile(const std::string& path) {
    removeWithJournal(path);
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) rc = registerTrigramTokenizer(db);
    if (rc == SQLITE_OK) {
        const std::string sql = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                "; PRAGMA user_version = " + std::to_string(kFormatVersion) +
                                "; BEGIN; " + kEntriesSql + "; " + kDeletedSql + "; " +
                                kReplacedSql + "; " + kWordsSql + "; COMMIT;";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        error_ = std::string("Unable to create the full-text index (") + sqlite3_errstr(rc) +
                 "). File: " + path;
        removeWithJournal(path);
        return kOpenFailed;
    }
    return kOk;
}

int FullTextIndex::create(const std::string& path) {
    return create(path, nullptr);
}

int FullTextIndex::create(const std::string& path, const std::function<int(FullTextIndex&)>& fill) {
    close();
    error_.clear();
    const std::string tmp = path + ".new";
    int rc = createFile(tmp);
    if (rc != kOk) {
        path_ = path;
        return rc;
    }
    if (fill) {
        rc = open(tmp, Mode::ReadWrite);
        // The new file is thrown away on any failure, so it needs no journal
        // while it fills; it is synced before it takes the name.
        if (rc == kOk && sqlite3_exec(db_,
                                      // Bigger in-memory runs of trigrams: fewer, larger
                                      // segments to write and merge.
                                      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN; "
                                      "INSERT INTO words(words, rank) VALUES('hashsize', 16777216)",
                                      nullptr, nullptr, nullptr) != SQLITE_OK)
            rc = fail(sqlite3_errcode(db_), "Unable to write the full-text index");
        if (rc == kOk) {
            batch_ = true;
            try {
                rc = fill(*this);
            } catch (...) {
                close();
                removeWithJournal(tmp);
                throw;
            }
            if (rc >= 0 && !batch_) rc = kWriteFailed; // a write inside gave up the batch
            if (rc >= 0) {
                // No final merge of the segments: it would write the whole
                // trigram index a second time for a few per cent of search speed.
                int c = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
                rc = c == SQLITE_OK ? kOk : fail(c, "Unable to write the full-text index");
            }
            batch_ = false;
        }
        close();
        if (rc < 0) {
            removeWithJournal(tmp);
            path_ = path;
            return rc;
        }
    }
    // A journal left by a crash of the old file would be played back into the
    // new one; it goes before the new file takes the name.
    const std::string journal = path + "-journal";
    path_ = path;
    if (!syncFile(tmp) || (fileExists(journal) && ::unlink(journal.c_str()) != 0) ||
        ::rename(tmp.c_str(), path.c_str()) != 0) {
        error_ = "Unable to create the full-text index. File: " + path;
        removeWithJournal(tmp);
        return kOpenFailed;
    }
    return open(path, Mode::ReadWrite);
}

int FullTextIndex::open(const std::string& path, Mode mode) {
    close();
    path_ = path;
    mode_ = mode;
    error_.clear();
    int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        error_ = std::string("Unable to open the full-text index (") + sqlite3_errstr(rc) +
                 "). File: " + path;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return kOpenFailed;
    }
    sqlite3_extended_result_codes(db_, 1);
    // The file is untrusted: no triggers or views from it, no schema tricks.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_busy_timeout(db_, 3000);
    sqlite3_exec(db_, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);

    // Fails on a file that is no database too: validate() then says what is wrong.
    const int tokenizer = registerTrigramTokenizer(db_);
    rc = validate();
    if (rc == kOk && tokenizer != SQLITE_OK) {
        close();
        error_ = std::string("Unable to open the full-text index (") + sqlite3_errstr(tokenizer) +
                 "). File: " + path;
        return kOpenFailed;
    }
    if (rc == kOk) return kOk;
    if (rc == kDamaged) {
        damaged_ = true;
        return kDamaged;
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return rc;
}

int FullTextIndex::validate() {
    auto damagedBecause = [this](const std::string& why) {
        error_ =
            "The full-text index is damaged or not an index of ours (" + why + "). File: " + path_;
        return kDamaged;
    };
    auto pragmaInt = [this](const char* sql, long long& value) {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                value = sqlite3_column_int64(s, 0);
                rc = SQLITE_OK;
            } else if (rc == SQLITE_DONE) {
                rc = SQLITE_CORRUPT;
            }
        }
        sqlite3_finalize(s);
        return rc;
    };

    long long appId = 0, version = 0, pageCount = 0, pageSize = 0;
    int rc = pragmaInt("PRAGMA application_id", appId);
    if (rc != SQLITE_OK) {
        if (isDamageCode(rc)) return damagedBecause(sqlite3_errstr(rc));
        error_ = std::string("Unable to open the full-text index (") + sqlite3_errstr(rc) +
                 "). File: " + path_;
        return kOpenFailed;
    }
    if (appId != kApplicationId) return damagedBecause("foreign file");
    // Marked unfinished: a batch is running in some connection (it holds the
    // write reservation, and readers see the state before it), or one was cut short.
    if (pragmaInt("PRAGMA user_version", version) != SQLITE_OK) version = -1;
    if (version == kUnfinishedVersion) {
        sqlite3_file* file = nullptr;
        int reserved = 0;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
            !file || !file->pMethods ||
            file->pMethods->xCheckReservedLock(file, &reserved) != SQLITE_OK || !reserved)
            return damagedBecause("an update was cut short, the index is out of date");
        version = kFormatVersion;
    }
    for (int old : kOldVersions)
        if (version == old) {
            outdated_ = true;
            return damagedBecause("older format " + std::to_string(version & 0xFFFF) +
                                  ", to be built anew");
        }
    if (version != kFormatVersion) return damagedBecause("unknown format version");

    // A truncated file: the header promises more pages than there are.
    struct stat st;
    if (pragmaInt("PRAGMA page_count", pageCount) != SQLITE_OK ||
        pragmaInt("PRAGMA page_size", pageSize) != SQLITE_OK || ::stat(path_.c_str(), &st) != 0 ||
        static_cast<long long>(st.st_size) < pageCount * pageSize)
        return damagedBecause("file shorter than its header says");

    // Exactly our schema: the two tables and the trigram index's own tables.
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db_, "SELECT type, name, sql FROM sqlite_master", -1, &s, nullptr);
    bool entries = false, deleted = false, replaced = false, words = false, foreign = false;
    int shadows = 0;
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            auto text = [s](int col) {
                const unsigned char* t = sqlite3_column_text(s, col);
                return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
            };
            std::string type = text(0), name = text(1), sql = text(2);
            bool shadow = false;
            for (const char* n : kShadowTables)
                if (name == n) shadow = true;
            if (type == "table" && name == "entries" && sql == kEntriesSql)
                entries = true;
            else if (type == "table" && name == "deleted" && sql == kDeletedSql)
                deleted = true;
            else if (type == "table" && name == "replaced" && sql == kReplacedSql)
                replaced = true;
            else if (type == "table" && name == "words" && sql == kWordsSql)
                words = true;
            else if (type == "table" && shadow)
                ++shadows;
            else
                foreign = true;
        }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return damagedBecause(sqlite3_errstr(rc));
    if (!entries || !deleted || !replaced || !words || foreign ||
        static_cast<size_t>(shadows) != std::size(kShadowTables))
        return damagedBecause("unexpected schema");

    st_ = new Statements;
    rc = st_->prepare(db_);
    if (rc != SQLITE_OK) return damagedBecause(sqlite3_errstr(rc));
    rc = loadCount();
    if (rc != SQLITE_OK) return damagedBecause(sqlite3_errstr(rc));
    return kOk;
}

int FullTextIndex::loadCount() {
    int rc = sqlite3_step(st_->maxRecno);
    if (rc == SQLITE_ROW) {
        long long n = sqlite3_column_int64(st_->maxRecno, 0);
        if (n < 0 || n > INT32_MAX) {
            sqlite3_reset(st_->maxRecno);
            return SQLITE_CORRUPT;
        }
        count_ = static_cast<int>(n);
        rc = SQLITE_OK;
    }
    sqlite3_reset(st_->maxRecno);
    return rc;
}

int FullTextIndex::writeGuard() {
    if (!db_) return kNotOpen;
    if (damaged_) return kDamaged;
    if (mode_ == Mode::ReadOnly) {
        error_ = "The full-text index is open read-only. File: " + path_;
        return kReadOnly;
    }
    return kOk;
}

int FullTextIndex::beginWrite() {
    if (batch_) return SQLITE_OK;
    if (batchDepth_ == 0) return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (!batchOpen_) {
        // The mark reaches the disk before the batch's first change does.
        const std::string mark =
            "BEGIN IMMEDIATE; PRAGMA user_version = " + std::to_string(kUnfinishedVersion) +
            "; COMMIT; BEGIN IMMEDIATE";
        int rc = sqlite3_exec(db_, mark.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            if (!sqlite3_get_autocommit(db_))
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            const std::string unmark = "PRAGMA user_version = " + std::to_string(kFormatVersion);
            if (sqlite3_exec(db_, unmark.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                damaged_ = true; // the mark may be on the disk: stale until rebuilt
            return rc;
        }
        batchOpen_ = true;
    }
    return sqlite3_exec(db_, "SAVEPOINT one_write", nullptr, nullptr, nullptr);
}

// Ends a single write: commits it on success; on failure rolls back (a batch of
// create(path, fill) as a whole, which then ends) so the file stays as it was
// before. Inside beginBatch the write only joins the batch, or on failure is
// undone alone.
int FullTextIndex::endWrite(int rc) {
    if (rc == SQLITE_OK) {
        if (batch_) return SQLITE_OK;
        rc = sqlite3_exec(db_, batchOpen_ ? "RELEASE one_write" : "COMMIT", nullptr, nullptr,
                          nullptr);
        if (rc == SQLITE_OK) return SQLITE_OK;
    }
    const std::string message = sqlite3_errmsg(db_);
    if (batchOpen_) {
        if (sqlite3_get_autocommit(db_) ||
            sqlite3_exec(db_, "ROLLBACK TO one_write; RELEASE one_write", nullptr, nullptr,
                         nullptr) != SQLITE_OK) {
            // SQLite gave up the whole transaction (I/O error, disk full): the
            // file keeps its unfinished mark and counts as stale until rebuilt.
            if (!sqlite3_get_autocommit(db_))
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            batchOpen_ = false;
            damaged_ = true;
        }
    } else {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        batch_ = false;
    }
    if (loadCount() != SQLITE_OK) count_ = 0;
    error_ = "Unable to write the full-text index (" + std::string(sqlite3_errstr(rc)) + ": " +
             message + "). File: " + path_;
    return rc;
}

int FullTextIndex::beginBatch() {
    if (int g = writeGuard(); g != kOk) return g;
    ++batchDepth_;
    return kOk;
}

int FullTextIndex::commitBatch() {
    if (batchDepth_ == 0 || --batchDepth_ > 0) return kOk;
    if (!batchOpen_) return damaged_ ? kDamaged : kOk;
    batchOpen_ = false;
    const std::string sql = "PRAGMA user_version = " + std::to_string(kFormatVersion) + "; COMMIT";
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return kOk;
    const std::string message = sqlite3_errmsg(db_);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // Rolled back to the marked state: the file lags behind its table and says so.
    damaged_ = true;
    if (loadCount() != SQLITE_OK) count_ = 0;
    error_ = "Unable to write the full-text index (" + std::string(sqlite3_errstr(rc)) + ": " +
             message + "), it is out of date. File: " + path_;
    return isDamageCode(rc) ? kDamaged : kWriteFailed;
}

int FullTextIndex::readEntry(int recno, int64_t& hash, bool& deleted) {
    sqlite3_stmt* s = st_->getEntry;
    sqlite3_bind_int(s, 1, recno);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        hash = sqlite3_column_int64(s, 0);
        deleted = sqlite3_column_int(s, 1) != 0;
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_NOTFOUND;
    }
    sqlite3_reset(s);
    return rc;
}

int FullTextIndex::missingEntry(int recno) {
    endWrite(SQLITE_OK);
    error_ = "Record " + std::to_string(recno) + " is not in the full-text index. File: " + path_;
    return kBadRecord;
}

int FullTextIndex::addWords(int recno, std::string_view text) {
    // The raw Windows-1252 bytes: the tokenizer folds them and takes them byte
    // by byte, and the table keeps no content.
    if (text.size() > INT32_MAX) return SQLITE_TOOBIG;
    sqlite3_stmt* s = st_->insWord;
    sqlite3_bind_int(s, 1, recno);
    sqlite3_bind_text(s, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return runStatement(s);
}

int FullTextIndex::setDeleted(int recno, bool deleted) {
    sqlite3_stmt* s = deleted ? st_->insDeleted : st_->delDeleted;
    sqlite3_bind_int(s, 1, recno);
    return runStatement(s);
}

int64_t FullTextIndex::textHash(std::string_view text) {
    text = untilZero(text);
    if (!text.empty()) text.remove_prefix(1);
    // FNV-1a, 64 bits: stable across builds and platforms, as the file needs.
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return static_cast<int64_t>(h);
}

int FullTextIndex::add(std::string_view text) {
    if (int g = writeGuard(); g != kOk) return g;
    text = untilZero(text);
    int rc = beginWrite();
    // Another program may have added entries since: count inside the transaction.
    if (rc == SQLITE_OK && !batch_) rc = loadCount();
    int recno = count_ + 1;
    if (rc == SQLITE_OK && count_ == INT32_MAX) rc = SQLITE_FULL;
    if (rc == SQLITE_OK) {
        sqlite3_bind_int(st_->insEntry, 1, recno);
        sqlite3_bind_int64(st_->insEntry, 2, textHash(text));
        rc = runStatement(st_->insEntry);
    }
    if (rc == SQLITE_OK) rc = addWords(recno, text);
    rc = endWrite(rc);
    if (rc != SQLITE_OK) return fail(rc, "Unable to add to the full-text index");
    count_ = recno;
    return count_;
}

// The new text's trigrams join the entry's; the old ones cannot be told apart
// without the old text and stay, which only makes a candidate more that the
// test against the table drops.
int FullTextIndex::replace(int recno, std::string_view text) {
    if (int g = writeGuard(); g != kOk) return g;
    text = untilZero(text);
    int rc = beginWrite();
    int64_t old = 0;
    bool deleted = false;
    if (rc == SQLITE_OK) rc = readEntry(recno, old, deleted);
    if (rc == SQLITE_NOTFOUND) return missingEntry(recno);
    const int64_t hash = textHash(text);
    if (rc == SQLITE_OK && old == hash)
        return endWrite(SQLITE_OK) == SQLITE_OK ? kOk : kWriteFailed;
    if (rc == SQLITE_OK) rc = addWords(recno, text);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int(st_->insReplaced, 1, recno);
        rc = runStatement(st_->insReplaced);
    }
    if (rc == SQLITE_OK) {
        sqlite3_bind_int(st_->updHash, 1, recno);
        sqlite3_bind_int64(st_->updHash, 2, hash);
        rc = runStatement(st_->updHash);
    }
    rc = endWrite(rc);
    return rc == SQLITE_OK ? kOk : fail(rc, "Unable to replace in the full-text index");
}

int FullTextIndex::deleteRecord(int recno) {
    return markDeleted(recno, true);
}

int FullTextIndex::undeleteRecord(int recno) {
    return markDeleted(recno, false);
}

// A deleted entry keeps its trigrams but is left out of every search.
int FullTextIndex::markDeleted(int recno, bool deleted) {
    if (int g = writeGuard(); g != kOk) return g;
    int rc = beginWrite();
    int64_t hash = 0;
    bool wasDeleted = false;
    if (rc == SQLITE_OK) rc = readEntry(recno, hash, wasDeleted);
    if (rc == SQLITE_NOTFOUND) return missingEntry(recno);
    if (rc == SQLITE_OK && wasDeleted != deleted) rc = setDeleted(recno, deleted);
    rc = endWrite(rc);
    return rc == SQLITE_OK
               ? kOk
               : fail(rc, deleted ? "Unable to mark a record deleted in the full-text index"
                                  : "Unable to recall a record in the full-text index");
}

int FullTextIndex::numRecs() {
    if (!db_) return kNotOpen;
    if (damaged_) return kDamaged;
    if (!batch_) {
        // Another program may share the file: ask the file, not our memory.
        int rc = loadCount();
        if (rc != SQLITE_OK) {
            int r = fail(rc, "Unable to read the full-text index");
            return r == kDamaged ? kDamaged : kReadFailed;
        }
    }
    return count_;
}

// Deleted (or replaced) record numbers, ascending, each inside the entries.
int FullTextIndex::loadDeleted(std::vector<int>& deleted, bool replaced) {
    deleted.clear();
    sqlite3_stmt* s = replaced ? st_->allReplaced : st_->allDeleted;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        long long recno = sqlite3_column_int64(s, 0);
        if (recno < 1 || recno > count_ || (!deleted.empty() && recno <= deleted.back())) {
            rc = SQLITE_CORRUPT;
            break;
        }
        deleted.push_back(static_cast<int>(recno));
    }
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Trigrams weighed per word (the first, the last and evenly between): the
// rarest of them are asked of the index. Every candidate is tested against
// its text anyway, so the rarest list of each word, and a further one only
// where it drops more candidates than it costs to read, narrow the candidates
// at a fraction of the rows of all lists.
constexpr size_t kTrigramsPerWord = 8;

// Rows read of each trigram's list to tell how long it is.
constexpr int kProbeRows = 256;
// Rough costs in nanoseconds that choose the lists and between the index and
// a scan of the table: per row of the lists asked; per candidate tested
// against its text, read one by one, or where they lie close together (from
// one in 32 records on) in blocks, which reads about every record; and per
// record scanned.
constexpr double kListRowNs = 20, kCandidateNs = 1500, kCloseCandidateNs = 150, kReadRecordNs = 25,
                 kScanRecordNs = 70;

// The trigrams of each word to ask for: the first, the last and evenly between.
std::vector<std::vector<std::string>> chosenTrigrams(const std::vector<std::string>& longWords) {
    std::vector<std::vector<std::string>> chosen;
    for (const std::string& w : longWords) {
        std::vector<std::string> all = trigramsOf(w), grams;
        const size_t n = all.size(), pick = std::min(n, kTrigramsPerWord);
        for (size_t k = 0; k < pick; ++k) {
            std::string& g = all[pick == 1 ? 0 : k * (n - 1) / (pick - 1)];
            if (std::find(grams.begin(), grams.end(), g) == grams.end())
                grams.push_back(std::move(g));
        }
        chosen.push_back(std::move(grams));
    }
    return chosen;
}

// The lists to ask for (`ask`), and whether a scan of the table beats the
// index (`scan`, with the table's texts at hand; `exact` when the candidates
// need no test). The first rows of each list tell how densely it covers the
// record numbers (a shorter list is read whole) and, where the first rows of
// a word's lists meet, how often its trigrams come together; words count as
// independent of each other. Each word's rarest list is asked; then, rarest
// first, a further list of a word where the candidates it is expected to drop
// cost more to test than its rows to read.
int FullTextIndex::planSearch(const std::vector<std::vector<std::string>>& perWord, bool exact,
                              std::vector<std::string>& ask, bool& scan) {
    ask.clear();
    scan = false;
    std::vector<std::string> all;
    for (const auto& grams : perWord)
        for (const std::string& g : grams)
            if (std::find(all.begin(), all.end(), g) == all.end()) all.push_back(g);
    if (!source_ || all.empty() || count_ <= 0) {
        ask = all;
        return SQLITE_OK;
    }
    // Each list's first rows, and the record numbers they cover: all when
    // the list was read whole.
    std::vector<std::vector<long long>> probe(all.size());
    std::vector<double> covered(all.size());
    sqlite3_stmt* s = nullptr;
    int rc =
        sqlite3_prepare_v2(db_, "SELECT rowid FROM words WHERE words MATCH ?1", -1, &s, nullptr);
    for (size_t i = 0; rc == SQLITE_OK && i < all.size(); ++i) {
        rc = bindText(s, 1, ftsPhrase(all[i]));
        while (rc == SQLITE_OK && probe[i].size() < static_cast<size_t>(kProbeRows) &&
               (rc = sqlite3_step(s)) == SQLITE_ROW) {
            probe[i].push_back(sqlite3_column_int64(s, 0));
            rc = SQLITE_OK;
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
        sqlite3_reset(s);
        covered[i] = probe[i].size() < static_cast<size_t>(kProbeRows) || probe[i].back() <= 0
                         ? count_
                         : static_cast<double>(std::min<long long>(probe[i].back(), count_));
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_OK) return rc;
    const double records = count_;
    // The share of records holding all of a word's lists in `lists`: the rows
    // their first rows have in common where they all cover (trigrams of one
    // word mostly come together).
    auto share = [&](const std::vector<size_t>& lists) {
        double upTo = records;
        for (size_t i : lists)
            upTo = std::min(upTo, covered[i]);
        std::vector<long long> common;
        for (long long r : probe[lists[0]])
            if (r <= upTo) common.push_back(r);
        for (size_t k = 1; k < lists.size(); ++k) {
            std::vector<long long> both;
            std::set_intersection(common.begin(), common.end(), probe[lists[k]].begin(),
                                  probe[lists[k]].end(), std::back_inserter(both));
            common.swap(both);
        }
        return upTo <= 0 ? 1.0 : std::max<double>(static_cast<double>(common.size()), 0.5) / upTo;
    };
    auto indexOf = [&](const std::string& g) {
        return static_cast<size_t>(std::find(all.begin(), all.end(), g) - all.begin());
    };
    // Each word's lists, the shortest first.
    std::vector<std::vector<size_t>> lists;
    for (const auto& grams : perWord) {
        std::vector<size_t> list;
        for (const std::string& g : grams)
            list.push_back(indexOf(g));
        std::sort(list.begin(), list.end(), [&](size_t a, size_t b) {
            return probe[a].size() / covered[a] < probe[b].size() / covered[b];
        });
        lists.push_back(std::move(list));
    }
    std::vector<bool> asked(all.size());
    std::vector<std::vector<size_t>> chosen(lists.size());
    std::vector<double> shares(lists.size());
    double rows = 0;
    auto take = [&](size_t w, size_t i) {
        chosen[w].push_back(i);
        shares[w] = share(chosen[w]);
        if (!asked[i]) rows += static_cast<double>(probe[i].size()) * records / covered[i];
        asked[i] = true;
    };
    auto candidatesWith = [&](size_t w, double wordShare) {
        double c = records;
        for (size_t v = 0; v < lists.size(); ++v)
            c *= v == w ? wordShare : shares[v];
        return c;
    };
    for (size_t w = 0; w < lists.size(); ++w)
        take(w, lists[w][0]);
    auto testNs = [&](double c) {
        return exact               ? 0.0
               : c >= records / 32 ? records * kReadRecordNs + c * kCloseCandidateNs
                                   : c * kCandidateNs;
    };
    std::vector<size_t> next(lists.size(), 1);
    for (;;) {
        // The further list that gains the most.
        const double now = testNs(candidatesWith(lists.size(), 1));
        double best = 0;
        size_t bestWord = lists.size();
        for (size_t w = 0; w < lists.size(); ++w) {
            if (next[w] >= lists[w].size()) continue;
            const size_t i = lists[w][next[w]];
            std::vector<size_t> with = chosen[w];
            with.push_back(i);
            const double cost =
                asked[i] ? 0.0 : static_cast<double>(probe[i].size()) * records / covered[i];
            const double gain = now - testNs(candidatesWith(w, share(with))) - cost * kListRowNs;
            if (gain > best) {
                best = gain;
                bestWord = w;
            }
        }
        if (bestWord == lists.size()) break;
        take(bestWord, lists[bestWord][next[bestWord]++]);
    }
    const double candidates = candidatesWith(lists.size(), 1);
    for (size_t i = 0; i < all.size(); ++i)
        if (asked[i]) ask.push_back(all[i]);
    const double indexNs = rows * kListRowNs + testNs(candidates);
    scan = indexNs > records * kScanRecordNs;
    return SQLITE_OK;
}

// Entries holding all of the trigrams, ascending.
int FullTextIndex::trigramCandidates(const std::vector<std::string>& grams) {
    std::string query;
    for (const std::string& g : grams) {
        if (!query.empty()) query += " AND ";
        query += ftsPhrase(g);
    }
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT rowid FROM words WHERE words MATCH ?1 ORDER BY rowid",
                                -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = bindText(s, 1, query);
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            // Ascending record numbers of existing entries; anything else is a
            // damaged index.
            long long recno = sqlite3_column_int64(s, 0);
            if (recno < 1 || recno > count_ ||
                (!candidates_.empty() && recno <= candidates_.back())) {
                rc = SQLITE_CORRUPT;
                break;
            }
            candidates_.push_back(static_cast<int>(recno));
        }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Without a scan every entry is a candidate: the entries the file holds, not
// every number up to the highest (a damaged file may claim two billion).
int FullTextIndex::allEntries() {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT recno FROM entries ORDER BY recno", -1, &s, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        const long long recno = sqlite3_column_int64(s, 0);
        if (recno < 1 || recno > count_ ||
            (!candidates_.empty() && recno <= candidates_.back())) {
            rc = SQLITE_CORRUPT;
            break;
        }
        candidates_.push_back(static_cast<int>(recno));
        rc = SQLITE_OK;
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int FullTextIndex::setWords(std::string_view words) {
    candidates_.clear();
    next_ = 0;
    if (!db_) return kNotOpen;
    if (damaged_) return kDamaged;

    std::vector<std::string> all = splitWords(untilZero(words)), longWords;
    if (all.empty()) return kOk;
    // Words of exactly one trigram are answered by the index itself.
    bool oneTrigramEach = true;
    for (const std::string& w : all) {
        const size_t n = utf8Length(cp1252ToUtf8(w));
        if (n >= 3) longWords.push_back(w);
        if (n != 3) oneTrigramEach = false;
    }

    const WordMatcher matcher(all);
    std::vector<std::string> grams;
    // One snapshot of the file for the count, the trigrams and the deleted marks.
    const bool ownRead = sqlite3_get_autocommit(db_) != 0;
    int rc = ownRead ? sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) : SQLITE_OK;
    if (rc == SQLITE_OK) rc = loadCount();
    // Words without a trigram, or whose trigrams are all common: one scan of
    // the table itself, where it offers one.
    bool scan = source_ && longWords.empty();
    if (rc == SQLITE_OK && !longWords.empty())
        rc = planSearch(chosenTrigrams(longWords), oneTrigramEach, grams, scan);
    int scanned = -1;
    std::vector<int> found;
    if (rc == SQLITE_OK && scan && count_ > 0) scanned = source_->scan(matcher, count_, found);
    if (rc == SQLITE_OK && scanned <= 0 && !grams.empty()) rc = trigramCandidates(grams);
    if (rc == SQLITE_OK && scanned <= 0 && longWords.empty()) rc = allEntries();
    std::vector<int> deleted, replaced;
    if (rc == SQLITE_OK) rc = loadDeleted(deleted, false);
    if (rc == SQLITE_OK && source_ && oneTrigramEach && scanned <= 0)
        rc = loadDeleted(replaced, true);
    if (ownRead) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        candidates_.clear();
        int r = fail(rc, "Unable to search the full-text index");
        return r == kDamaged ? kDamaged : kReadFailed;
    }
    if (scanned > 0) {
        candidates_.reserve(found.size());
        std::set_difference(found.begin(), found.end(), deleted.begin(), deleted.end(),
                            std::back_inserter(candidates_));
        return kOk;
    }
    const bool unreadable = scanned == 0;
    if (!deleted.empty()) {
        std::vector<int> kept;
        kept.reserve(candidates_.size());
        std::set_difference(candidates_.begin(), candidates_.end(), deleted.begin(), deleted.end(),
                            std::back_inserter(kept));
        candidates_ = std::move(kept);
    }
    if (unreadable) return kOk; // the table cannot be read now: the superset
    if (source_ && !candidates_.empty()) {
        // Test against the table what the index cannot tell alone: every
        // candidate, or with words of one trigram each only the entries that
        // still carry trigrams of an older text.
        std::vector<int> sure, unsure;
        if (oneTrigramEach) {
            std::set_difference(candidates_.begin(), candidates_.end(), replaced.begin(),
                                replaced.end(), std::back_inserter(sure));
            std::set_intersection(candidates_.begin(), candidates_.end(), replaced.begin(),
                                  replaced.end(), std::back_inserter(unsure));
        } else {
            unsure = std::move(candidates_);
        }
        if (unsure.empty() ||
            source_->forEach(unsure, [&](int recno, const std::vector<std::string_view>& pieces) {
                if (matcher.matches(pieces)) found.push_back(recno);
            })) {
            if (!sure.empty()) {
                std::vector<int> merged;
                merged.reserve(sure.size() + found.size());
                std::merge(sure.begin(), sure.end(), found.begin(), found.end(),
                           std::back_inserter(merged));
                found = std::move(merged);
            }
            candidates_ = std::move(found);
        } else if (!oneTrigramEach) {
            candidates_ = std::move(unsure); // the table cannot be read: the superset
        }
    }
    return kOk;
}

int FullTextIndex::nextRec() {
    if (next_ >= candidates_.size()) return 0;
    return candidates_[next_++];
}

bool FullTextIndex::verify(std::string_view text, std::string_view words) {
    std::vector<std::string> list = splitWords(untilZero(words));
    if (list.empty()) return false;
    return containsAll(foldText(untilZero(text)), list);
}

std::string FullTextIndex::version() {
    // The about box shows the first 21 characters.
    return std::string("FTS ") + kEngineVersion + " SQLite " + sqlite3_libversion();
}

std::optional<int64_t> FullTextIndex::entryHash(int recno, bool* deleted) {
    if (!db_ || damaged_) return std::nullopt;
    int64_t hash = 0;
    bool del = false;
    if (readEntry(recno, hash, del) != SQLITE_OK) return std::nullopt;
    if (deleted) *deleted = del;
    return hash;
}

std::vector<std::string> FullTextIndex::check() {
    std::vector<std::string> faults;
    if (!db_) {
        faults.push_back("Full-text index not open. File: " + path_);
        return faults;
    }
    if (damaged_) {
        faults.push_back(error_);
        return faults;
    }
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &s, nullptr);
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(s, 0);
            std::string line = t ? reinterpret_cast<const char*>(t) : "";
            if (line != "ok") faults.push_back(line + ". File: " + path_);
        }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE)
        faults.push_back(std::string("Check failed (") + sqlite3_errstr(rc) + "). File: " + path_);
    if (!faults.empty()) return faults;

    // Entries are numbered 1..n without gaps, as add() numbers them.
    rc = sqlite3_prepare_v2(db_, "SELECT count(*), min(recno), max(recno) FROM entries", -1, &s,
                            nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        long long n = sqlite3_column_int64(s, 0), lo = sqlite3_column_int64(s, 1),
                  hi = sqlite3_column_int64(s, 2);
        if (n > 0 && (lo != 1 || hi != n))
            faults.push_back("Entries are not numbered 1 to " + std::to_string(n) +
                             ". File: " + path_);
        rc = SQLITE_OK;
    }
    sqlite3_finalize(s);
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(db_,
                                "SELECT (SELECT count(*) FROM deleted WHERE recno NOT IN "
                                "(SELECT recno FROM entries)) + (SELECT count(*) FROM replaced "
                                "WHERE recno NOT IN (SELECT recno FROM entries))",
                                -1, &s, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
            if (sqlite3_column_int64(s, 0) != 0)
                faults.push_back("Marks of records without an entry. File: " + path_);
            rc = SQLITE_OK;
        }
        sqlite3_finalize(s);
    }
    if (rc != SQLITE_OK)
        faults.push_back(std::string("Check failed (") + sqlite3_errstr(rc) + "). File: " + path_);

    if (mode_ == Mode::ReadWrite) {
        std::string why;
        if (!trigramIndexSound(why))
            faults.push_back("Trigram index damaged (" + why + "). File: " + path_);
    }
    return faults;
}

// The trigram index checks its own structure (nothing is changed by it). On
// some damaged files the SQLite the system ships crashes in that check, so it
// runs in a child process of its own, on a connection of its own: a crash
// there is a finding, not the end of the program.
bool FullTextIndex::trigramIndexSound(std::string& why) {
    int fds[2];
    if (::pipe(fds) != 0) {
        why = "check not started";
        return false;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        why = "check not started";
        return false;
    }
    if (child == 0) {
        // A crash here ends this process only, by its signal: not the
        // handlers the program set up for itself.
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
            ::signal(sig, SIG_DFL);
        ::close(fds[0]);
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
            sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
            sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
            sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
            sqlite3_busy_timeout(db, 3000);
            rc = registerTrigramTokenizer(db);
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "INSERT INTO words(words) VALUES('integrity-check')", nullptr,
                              nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            const size_t len = std::strlen(msg);
            for (size_t done = 0; done < len;) {
                const ssize_t n = ::write(fds[1], msg + done, len - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        }
        ::_exit(rc == SQLITE_OK ? 0 : 1);
    }
    ::close(fds[1]);
    std::string message;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (message.size() < 4096) message.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFSIGNALED(status))
        why = "its check stopped at damaged data";
    else
        why = message.empty() ? std::string("check failed") : message;
    return false;
}

} // namespace tabulon::fulltext
