#include "fulltext/FullTextIndex.h"

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fulltext/TextFold.h"

namespace tabulon::fulltext {

namespace {

constexpr int kApplicationId = 0x54624941; // "TbIA"
constexpr int kFormatVersion = 1;
// user_version while a batch is open: the file may lag behind its table.
constexpr int kUnfinishedVersion = 0x10000 | kFormatVersion;
constexpr const char* kEngineVersion = "1.0";

// The schema is compared verbatim when a file is opened: anything else is not ours.
constexpr const char* kEntriesSql =
    "CREATE TABLE entries(recno INTEGER PRIMARY KEY, deleted INTEGER NOT NULL DEFAULT 0, "
    "text TEXT NOT NULL)";
// Contentless: the texts live in `entries`; the trigram index keeps only the
// folded words. Folding is ours, so the tokenizer must not fold again.
constexpr const char* kWordsSql =
    "CREATE VIRTUAL TABLE words USING fts5(folded, content='', columnsize=0, "
    "tokenize='trigram case_sensitive 1', detail=full)";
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

// The trigram index holds the folded text as UTF-8.
std::string foldedUtf8(std::string_view cp1252) {
    return cp1252ToUtf8(foldText(cp1252));
}

// One word as a quoted FTS5 phrase: inside quotes only the quote is special.
std::string ftsPhrase(const std::string& foldedWord) {
    std::string utf8 = cp1252ToUtf8(foldedWord);
    std::string phrase = "\"";
    for (char c : utf8) {
        if (c == '"') phrase += '"';
        phrase += c;
    }
    phrase += '"';
    return phrase;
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
    sqlite3_stmt* delWord = nullptr;
    sqlite3_stmt* getEntry = nullptr;
    sqlite3_stmt* updText = nullptr;
    sqlite3_stmt* updDeleted = nullptr;
    sqlite3_stmt* maxRecno = nullptr;

    ~Statements() {
        for (sqlite3_stmt* s :
             {insEntry, insWord, delWord, getEntry, updText, updDeleted, maxRecno})
            sqlite3_finalize(s);
    }
    int prepare(sqlite3* db) {
        struct {
            sqlite3_stmt** stmt;
            const char* sql;
        } list[] = {
            {&insEntry, "INSERT INTO entries(recno, deleted, text) VALUES(?1, 0, ?2)"},
            {&insWord, "INSERT INTO words(rowid, folded) VALUES(?1, ?2)"},
            {&delWord, "INSERT INTO words(words, rowid, folded) VALUES('delete', ?1, ?2)"},
            {&getEntry, "SELECT deleted, text FROM entries WHERE recno = ?1"},
            {&updText, "UPDATE entries SET text = ?2 WHERE recno = ?1"},
            {&updDeleted, "UPDATE entries SET deleted = ?2 WHERE recno = ?1"},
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
    if (rc == SQLITE_OK) {
        const std::string sql = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                "; PRAGMA user_version = " + std::to_string(kFormatVersion) +
                                "; BEGIN; " + kEntriesSql + "; " + kWordsSql + "; COMMIT;";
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
        if (rc == kOk &&
            sqlite3_exec(db_, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN", nullptr,
                         nullptr, nullptr) != SQLITE_OK)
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
                // One segment per trigram list: the searches on a fresh index
                // need not visit the pieces the bulk load left behind.
                int c = sqlite3_exec(db_, "INSERT INTO words(words) VALUES('optimize'); COMMIT",
                                     nullptr, nullptr, nullptr);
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

    rc = validate();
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
    bool entries = false, words = false, foreign = false;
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
            else if (type == "table" && name == "words" && sql == kWordsSql)
                words = true;
            else if (type == "table" && shadow)
                ++shadows;
            else
                foreign = true;
        }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return damagedBecause(sqlite3_errstr(rc));
    if (!entries || !words || foreign || static_cast<size_t>(shadows) != std::size(kShadowTables))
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

int FullTextIndex::readEntry(int recno, std::string& text, bool& deleted) {
    sqlite3_stmt* s = st_->getEntry;
    sqlite3_bind_int(s, 1, recno);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        deleted = sqlite3_column_int(s, 0) != 0;
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        int n = sqlite3_column_bytes(s, 1);
        rc = (t && utf8ToCp1252(std::string_view(t, static_cast<size_t>(n)), text))
                 ? SQLITE_OK
                 : SQLITE_CORRUPT;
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

int FullTextIndex::changeWords(bool remove, int recno, std::string_view text) {
    sqlite3_stmt* s = remove ? st_->delWord : st_->insWord;
    sqlite3_bind_int(s, 1, recno);
    bindText(s, 2, foldedUtf8(text));
    return runStatement(s);
}

int FullTextIndex::setDeleted(int recno, bool deleted) {
    sqlite3_bind_int(st_->updDeleted, 1, recno);
    sqlite3_bind_int(st_->updDeleted, 2, deleted ? 1 : 0);
    return runStatement(st_->updDeleted);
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
        bindText(st_->insEntry, 2, cp1252ToUtf8(text));
        rc = runStatement(st_->insEntry);
    }
    if (rc == SQLITE_OK) rc = changeWords(false, recno, text);
    rc = endWrite(rc);
    if (rc != SQLITE_OK) return fail(rc, "Unable to add to the full-text index");
    count_ = recno;
    return count_;
}

int FullTextIndex::replace(int recno, std::string_view text) {
    if (int g = writeGuard(); g != kOk) return g;
    text = untilZero(text);
    int rc = beginWrite();
    std::string old;
    bool deleted = false;
    if (rc == SQLITE_OK) rc = readEntry(recno, old, deleted);
    if (rc == SQLITE_NOTFOUND) return missingEntry(recno);
    if (rc == SQLITE_OK && old == text)
        return endWrite(SQLITE_OK) == SQLITE_OK ? kOk : kWriteFailed;
    if (rc == SQLITE_OK && !deleted) rc = changeWords(true, recno, old);
    if (rc == SQLITE_OK && !deleted) rc = changeWords(false, recno, text);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int(st_->updText, 1, recno);
        bindText(st_->updText, 2, cp1252ToUtf8(text));
        rc = runStatement(st_->updText);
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

// A deleted entry keeps its text but leaves the trigram index, so it is never a
// candidate; recalling it puts its words back.
int FullTextIndex::markDeleted(int recno, bool deleted) {
    if (int g = writeGuard(); g != kOk) return g;
    int rc = beginWrite();
    std::string old;
    bool wasDeleted = false;
    if (rc == SQLITE_OK) rc = readEntry(recno, old, wasDeleted);
    if (rc == SQLITE_NOTFOUND) return missingEntry(recno);
    if (rc == SQLITE_OK && wasDeleted != deleted) {
        rc = changeWords(deleted, recno, old);
        if (rc == SQLITE_OK) rc = setDeleted(recno, deleted);
    }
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

int FullTextIndex::scanStored(const std::vector<std::string>& words,
                              const std::vector<int>* among) {
    std::vector<int> found;
    std::string text;
    if (among) {
        bool deleted = false;
        for (int recno : *among) {
            int rc = readEntry(recno, text, deleted);
            if (rc == SQLITE_NOTFOUND) continue;
            if (rc != SQLITE_OK) return rc;
            if (!deleted && containsAll(foldText(text), words)) found.push_back(recno);
        }
    } else {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(
            db_, "SELECT recno, text FROM entries WHERE deleted = 0 ORDER BY recno", -1, &s,
            nullptr);
        long long last = 0;
        if (rc == SQLITE_OK)
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
                int n = sqlite3_column_bytes(s, 1);
                long long recno = sqlite3_column_int64(s, 0);
                if (!t || !foldUtf8Into(std::string_view(t, static_cast<size_t>(n)), text) ||
                    recno <= last || recno > INT32_MAX) {
                    rc = SQLITE_CORRUPT;
                    break;
                }
                last = recno;
                if (containsAll(text, words)) found.push_back(static_cast<int>(recno));
            }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) return rc;
    }
    candidates_ = std::move(found);
    return SQLITE_OK;
}

int FullTextIndex::setWords(std::string_view words) {
    candidates_.clear();
    next_ = 0;
    if (!db_) return kNotOpen;
    if (damaged_) return kDamaged;

    std::vector<std::string> all = splitWords(untilZero(words)), shortWords;
    if (all.empty()) return kOk;
    std::string query;
    for (const std::string& w : all) {
        if (utf8Length(cp1252ToUtf8(w)) < 3) {
            shortWords.push_back(w);
            continue;
        }
        if (!query.empty()) query += " AND ";
        query += ftsPhrase(w);
    }

    int rc = SQLITE_OK;
    if (!query.empty()) {
        sqlite3_stmt* s = nullptr;
        rc = sqlite3_prepare_v2(db_, "SELECT rowid FROM words WHERE words MATCH ?1 ORDER BY rowid",
                                -1, &s, nullptr);
        if (rc == SQLITE_OK) rc = bindText(s, 1, query);
        if (rc == SQLITE_OK)
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                // Candidates come in ascending order; anything else is a damaged index.
                long long recno = sqlite3_column_int64(s, 0);
                if (recno < 1 || recno > INT32_MAX ||
                    (!candidates_.empty() && recno <= candidates_.back())) {
                    rc = SQLITE_CORRUPT;
                    break;
                }
                candidates_.push_back(static_cast<int>(recno));
            }
        sqlite3_finalize(s);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
        if (rc == SQLITE_OK && !shortWords.empty()) {
            std::vector<int> among = std::move(candidates_);
            rc = scanStored(shortWords, &among);
        }
    } else {
        rc = scanStored(shortWords, nullptr);
    }
    if (rc != SQLITE_OK) {
        candidates_.clear();
        int r = fail(rc, "Unable to search the full-text index");
        return r == kDamaged ? kDamaged : kReadFailed;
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

std::optional<std::string> FullTextIndex::entryText(int recno, bool* deleted) {
    if (!db_ || damaged_) return std::nullopt;
    std::string text;
    bool del = false;
    if (readEntry(recno, text, del) != SQLITE_OK) return std::nullopt;
    if (deleted) *deleted = del;
    return text;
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
    if (rc != SQLITE_OK)
        faults.push_back(std::string("Check failed (") + sqlite3_errstr(rc) + "). File: " + path_);

    if (mode_ == Mode::ReadWrite) {
        // The trigram index checks its own structure; nothing is changed by it.
        rc = sqlite3_exec(db_, "INSERT INTO words(words) VALUES('integrity-check')", nullptr,
                          nullptr, nullptr);
        if (rc != SQLITE_OK)
            faults.push_back(std::string("Trigram index damaged (") + sqlite3_errmsg(db_) +
                             "). File: " + path_);
    }
    return faults;
}

} // namespace tabulon::fulltext
