#pragma once
// All file access of the engine goes through this interface so tests can inject
// failed, short and interrupted writes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tabulon::engine {

class File {
public:
    virtual ~File() = default;
    // Reads up to n bytes; returns the count read (short only at end of file).
    // Throws EngineError(Io) on a read error.
    virtual size_t readAt(uint64_t offset, void* buffer, size_t n) = 0;
    // Writes all n bytes or throws EngineError(Io).
    virtual void writeAt(uint64_t offset, const void* buffer, size_t n) = 0;
    virtual uint64_t size() = 0;
    virtual void truncate(uint64_t size) = 0;
    virtual void sync() = 0;
    // Byte-range lock (open-file-description lock). Returns false when another
    // holder has it and wait is false.
    virtual bool lockRange(uint64_t offset, uint64_t length, bool exclusive, bool wait) = 0;
    virtual void unlockRange(uint64_t offset, uint64_t length) = 0;
    // Whole-file share-mode emulation (flock on local file systems).
    virtual bool lockShareMode(bool exclusive) = 0;
    virtual bool writable() const = 0;
    virtual const std::string& path() const = 0;
};

// Takes a byte-range lock, retrying for up to waitMs milliseconds while
// another holder has it (never waiting without end). Returns false when the
// time ran out.
bool lockWithRetry(File& file, uint64_t offset, uint64_t length, bool exclusive, int waitMs);

enum class FileOpen { ReadOnly, ReadWrite, Create /* create or truncate, read-write */ };

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Throws EngineError(OpenFailed) when the file cannot be opened.
    virtual std::unique_ptr<File> open(const std::string& path, FileOpen mode) = 0;
    virtual bool exists(const std::string& path) = 0;
    // Atomic replace of `to` by `from`.
    virtual void rename(const std::string& from, const std::string& to) = 0;
    virtual void remove(const std::string& path) = 0;

    // The real file system; setDefault lets tests route every table through a fake.
    static FileSystem& native();
    static FileSystem& current();
    static void setCurrent(FileSystem* fs); // nullptr restores native()
};

} // namespace tabulon::engine
