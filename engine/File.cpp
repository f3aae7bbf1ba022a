/*
 * Implements File and FileSystem on POSIX. NativeFileSystem::open maps each FileOpen mode to
 * open() flags and hands the descriptor to a PosixFile, which owns it and closes it on
 * destruction. Reads and writes use pread/pwrite at explicit offsets, so there is no shared file
 * position, and they loop over EINTR and partial transfers. Byte-range locks are
 * open-file-description fcntl locks, and the share mode uses flock. current() returns the file
 * system installed with setCurrent, or else the native singleton; lockWithRetry polls non-blocking
 * locks with a growing pause.
 */
#include "engine/File.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/Error.h"

namespace tabulon::engine {

namespace {

// Must run before any other call can overwrite errno.
std::string errnoText() { return std::strerror(errno); }

class PosixFile final : public File {
public:
    PosixFile(int fd, std::string path, bool writable)
        : fd_(fd), path_(std::move(path)), writable_(writable) {}
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // pread returning 0 means end of file, so the loop stops and the count can be short. A
    // positive short read just continues at the new offset.
    size_t readAt(uint64_t offset, void* buffer, size_t n) override {
        size_t done = 0;
        auto* p = static_cast<char*>(buffer);
        while (done < n) {
            ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                throw EngineError(ErrorCode::Io, "Read error: " + errnoText() + "\rFile: " + path_,
                                  path_);
            }
            if (r == 0) break;
            done += static_cast<size_t>(r);
        }
        return done;
    }

    void writeAt(uint64_t offset, const void* buffer, size_t n) override {
        size_t done = 0;
        const auto* p = static_cast<const char*>(buffer);
        while (done < n) {
            ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                throw EngineError(ErrorCode::Io, "Write error: " + errnoText() + "\rFile: " + path_,
                                  path_);
            }
            // A pwrite that reports 0 bytes is taken as a full disk. Without this check the loop
            // would spin forever.
            if (r == 0)
                throw EngineError(ErrorCode::Io, "Write error: disk full\rFile: " + path_, path_);
            done += static_cast<size_t>(r);
        }
    }

    // Calls fstat each time, so the size includes growth written through other descriptors or
    // processes.
    uint64_t size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            throw EngineError(ErrorCode::Io, "Cannot read file size\rFile: " + path_, path_);
        return static_cast<uint64_t>(st.st_size);
    }

    void truncate(uint64_t size) override {
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
            throw EngineError(ErrorCode::Io, "Cannot set file size: " + errnoText() + "\rFile: " + path_,
                              path_);
    }

    void sync() override {
        // EINVAL, which fdatasync reports for files that cannot be synced, is treated as nothing
        // to flush.
        if (::fdatasync(fd_) != 0 && errno != EINVAL)
            throw EngineError(ErrorCode::Io, "Cannot flush file: " + errnoText() + "\rFile: " + path_,
                              path_);
    }

    bool lockRange(uint64_t offset, uint64_t length, bool exclusive, bool wait) override {
        struct flock fl {};
        // A write lock needs a descriptor opened for writing, so an exclusive request on a
        // read-only file becomes a shared lock.
        fl.l_type = static_cast<short>((exclusive && writable_) ? F_WRLCK : F_RDLCK);
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        fl.l_len = static_cast<off_t>(length);
        for (;;) {
            // OFD locks belong to the open file description, so two File objects on the same path
            // in one process conflict with each other. Closing an unrelated descriptor does not
            // drop them.
            if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
            if (errno == EINTR) continue;
            // Any failure other than EINTR (held by another, or an error) reports false without a
            // reason.
            return false;
        }
    }

    void unlockRange(uint64_t offset, uint64_t length) override {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        fl.l_len = static_cast<off_t>(length);
        ::fcntl(fd_, F_OFD_SETLK, &fl);
    }

    bool lockShareMode(bool exclusive) override {
        // LOCK_NB makes the call fail at once instead of blocking when another holder has a
        // conflicting flock.
        return ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
    }

    bool writable() const override { return writable_; }
    const std::string& path() const override { return path_; }

private:
    int fd_;
    std::string path_;
    bool writable_;
};

class NativeFileSystem final : public FileSystem {
public:
    std::unique_ptr<File> open(const std::string& path, FileOpen mode) override {
        // O_CLOEXEC keeps these descriptors out of child processes started with exec.
        int flags = O_CLOEXEC;
        switch (mode) {
        case FileOpen::ReadOnly: flags |= O_RDONLY; break;
        case FileOpen::ReadWrite: flags |= O_RDWR; break;
        case FileOpen::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        }
        // The mode 0666 is further reduced by the process umask when a file is created.
        int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0)
            throw EngineError(ErrorCode::OpenFailed,
                              "Unable to open file: " + errnoText() + "\rFile: " + path, path);
        struct stat st {};
        // open() of a folder in read-only mode succeeds, so folders are rejected here explicitly.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            throw EngineError(ErrorCode::OpenFailed, "Unable to open file: is a folder\rFile: " + path,
                              path);
        }
        return std::make_unique<PosixFile>(fd, path, mode != FileOpen::ReadOnly);
    }
    bool exists(const std::string& path) override {
        struct stat st {};
        // Only regular files count: a missing path or a folder gives false.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    void rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw EngineError(ErrorCode::Io, "Cannot rename " + from + ": " + errnoText() + "\rFile: " + to,
                              to);
    }
    // Errors such as a missing file are ignored.
    void remove(const std::string& path) override { ::unlink(path.c_str()); }
};

// Null means native() is in use.
FileSystem* g_current = nullptr;

} // namespace

bool lockWithRetry(File& file, uint64_t offset, uint64_t length, bool exclusive, int waitMs) {
    using Clock = std::chrono::steady_clock;
    // A negative or zero waitMs still makes exactly one attempt, because the deadline is already
    // reached after it.
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    // Short sleeps first: most locks of others are held for microseconds.
    int pause = 1;
    for (;;) {
        if (file.lockRange(offset, length, exclusive, false)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        // Pauses run 1, 2, 4, 8, 16, then 25 ms each, so the call can overrun waitMs by up to
        // about 25 ms.
        pause = std::min(pause * 2, 25);
    }
}

FileSystem& FileSystem::native() {
    static NativeFileSystem fs;
    return fs;
}
FileSystem& FileSystem::current() { return g_current ? *g_current : native(); }
void FileSystem::setCurrent(FileSystem* fs) { g_current = fs; }

} // namespace tabulon::engine
