#pragma once
// Undo log of one change to a table's files. Before a write touches bytes of
// a file for the first time in a change, their old contents (and the file's
// old size) go to a journal file beside the table; when the change is done the
// journal is removed. A journal that is still there when the table is next
// opened belongs to a change that never finished: its records put every file
// back as it was. Torn records at the end (the write that was interrupted)
// are recognised by their checksum and skipped, as their data write never
// happened.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/File.h"

namespace tabulon::engine {

class Journal {
public:
    // The journal of a table: its path with "$jr" appended.
    static std::string pathFor(const std::string& tablePath);
    explicit Journal(std::string path);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Wraps a file so that writes inside a change are journaled first.
    std::unique_ptr<File> wrap(std::unique_ptr<File> file);

    bool active() const { return active_; }
    // With the table in exclusive use the journal file is kept between changes
    // and emptied instead of removed (no one else looks for it meanwhile).
    void setKeepFile(bool keep) { keepFile_ = keep; }
    // No change under way: an emptied journal file goes.
    void close();
    void begin();
    // The change is complete: the journal goes.
    void commit();
    // Every file back as it was before begin(); the journal goes. Throws when
    // the files cannot be written (the journal then stays for the next open).
    void rollback();

    // Held writes (appends in exclusive use): while on, writes to every
    // wrapped file stay in memory, where reads and sizes see them, until
    // flushDeferred() writes them out inside a change; a crash before that
    // leaves the files as they were.
    void setDeferring(bool on) { deferring_ = on; }
    bool deferring() const { return deferring_; }
    size_t deferredBytes() const;
    // Writes what is held (between begin() and commit()): the files wrapped
    // last first, each from its highest offset down, so that a table's
    // memo goes before its records and every header comes last.
    void flushDeferred();
    void dropDeferred();
    // Steps inside held writes: undoStep() takes back what the writes since
    // beginStep() held, so that a record whose commit failed halfway leaves
    // the ones held before it. False when that cannot be done (a truncation).
    void beginStep();
    void endStep();
    bool undoStep();

    // Undoes the change a journal file records, if there is one. Returns true
    // when files were put back.
    static bool recover(const std::string& journalPath);

    // Called by the wrapped files. now: the bytes the write puts there, for
    // the last write to them in the change; only runs of old bytes that
    // differ from them are kept (the write leaves the others as they are).
    void beforeWrite(File& f, uint64_t offset, uint64_t length, const char* now = nullptr);
    void beforeTruncate(File& f, uint64_t size);

    class Wrapped;

private:
    friend class Wrapped;
    struct Touched {
        File* file;
        std::string stored; // its name in the journal
        uint64_t originalSize;
        std::vector<std::pair<uint64_t, uint64_t>> saved; // [start, end) kept, descending
    };
    Touched& touch(File& f);
    void append(char kind, const std::string& stored, uint64_t offset, uint64_t length,
                const char* data, size_t n);
    std::string storedPath(const std::string& path) const;
    void writeBuffered();

    std::string path_;
    std::string folder_;
    bool active_ = false;
    bool keepFile_ = false;
    std::unique_ptr<File> out_;
    uint64_t outPos_ = 0;
    std::vector<Touched> touched_;
    bool deferring_ = false;
    bool buffering_ = false; // journal records collected, written in one go
    std::string buffer_;
    std::string record_, old_;      // reused for each record
    std::vector<Wrapped*> wrapped_; // live wrapped files, in the order wrapped
};

} // namespace tabulon::engine
