#pragma once
// The engine's one error type. Messages are the program's own texts; the file
// concerned travels along so callers can name it.
#include <stdexcept>
#include <string>

namespace tabulon::engine {

enum class ErrorCode {
    OpenFailed,       // file missing, no permission, lock refused
    NotATable,        // not a DBF at all
    Corrupt,          // header, descriptors or record area inconsistent
    MemoCorrupt,      // memo header, pointer or block inconsistent
    MemoMissing,      // table needs a memo file that is not there
    Io,               // read or write failed, disk full, short write
    Locked,           // another program holds the lock
    ReadOnly,         // write on a table opened read-only
    InvalidArgument,  // bad field number, bad value for a field, ...
    Expression,       // expression syntax or type error
    Index,            // damaged or unusable index
    Unsupported,      // dialect or field type that cannot be written
};

class EngineError : public std::runtime_error {
public:
    EngineError(ErrorCode code, const std::string& message, std::string file = {})
        : std::runtime_error(message), code_(code), file_(std::move(file)) {}
    ErrorCode code() const noexcept { return code_; }
    const std::string& file() const noexcept { return file_; }

private:
    ErrorCode code_;
    std::string file_;
};

} // namespace tabulon::engine
