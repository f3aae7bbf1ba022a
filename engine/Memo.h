#pragma once
// Memo files (.DBT dBase III and IV, .FPT, .SMT): an array of fixed-size blocks
// behind a 512-byte header. The table stores where a value starts; this class
// reads and writes the values themselves.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/File.h"
#include "engine/Table.h"

namespace tabulon::engine {

struct MemoRef {
    uint32_t block = 0;   // 0 = no value
    uint32_t length = 0;  // known length (SMT pointer), 0 otherwise
    uint16_t type = 1;    // SMT item type
};

struct Table::Memo {
    MemoFormat format = MemoFormat::None;
    uint32_t blockSize = 512;
    std::unique_ptr<File> file;
    std::string path;

    // Opens an existing memo file and checks its header.
    static std::unique_ptr<Memo> open(MemoFormat format, const std::string& path, bool writable);
    // Creates a new, empty memo file.
    static std::unique_ptr<Memo> create(MemoFormat format, const std::string& path,
                                        uint32_t blockSize, const std::string& tableName);

    // Reads one value; throws EngineError(MemoCorrupt) naming the file when the
    // pointer or the block does not fit.
    std::string read(const MemoRef& ref);
    // Writes a value and returns its pointer. In place when allowed and it fits,
    // otherwise appended. Data before header: the caller stores the pointer last.
    MemoRef write(std::string_view data, const MemoRef& old, bool inPlaceAllowed, uint16_t smtType = 1);
    // Length in bytes a stored value occupies on disk (for the chain check).
    std::vector<std::string> check(const std::vector<MemoRef>& refs);

    uint32_t firstDataBlock() const;
    uint32_t endBlock();             // first block past the end of the file
    uint32_t readNextFree();
    void writeNextFree(uint32_t next);
    void lock(bool exclusive);
    void unlock();

private:
    uint32_t blocksFor(uint64_t bytes) const;
    uint64_t storedLength(const MemoRef& ref); // bytes incl. block header/terminator
    [[noreturn]] void fail(const std::string& what) const;
};

} // namespace tabulon::engine
