#pragma once
// Process-wide engine settings (century, date format, epoch, error level).
#include <cstddef>

namespace tabulon::engine {

enum class DateFormat { German /* dd.mm.yyyy */, American /* mm/dd/yyyy */, Ansi /* yyyy.mm.dd */ };

struct EngineSettings {
    bool century = true;
    DateFormat dateFormat = DateFormat::German;
    int epoch = 1900;    // two-digit years below (epoch % 100) belong to the next century
    int errorLevel = 1;  // 1: invalid expressions throw; 0: fail quietly with a result code
    // How long record, append and file locks are retried before the write is
    // refused as locked (milliseconds; 0 = one attempt).
    int lockWaitMs = 5000;
    // Decoded pages an index order keeps for reading; beyond it the cache is
    // emptied, so reads and walks need the same memory for any table size.
    size_t indexPagesCached = 512;
    // Appended records (with their memos) that a table in exclusive use holds
    // in memory before writing them in one go, in bytes; 0 = each at commit.
    // Any other use of the table, Table::flush() and close() write them.
    unsigned appendHoldBytes = 1u << 20;
    // Changed and appended records with open indexes: in exclusive use they
    // and the index pages they change are held in memory and written as one
    // change once this many bytes or records are held (a crash undoes the
    // whole group); 0 = each at commit. Written at the same points as above.
    unsigned changeHoldBytes = 2u << 20;
    unsigned changeHoldRecords = 2000;
};

EngineSettings& settings();

} // namespace tabulon::engine
