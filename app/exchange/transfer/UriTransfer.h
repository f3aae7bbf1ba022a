#pragma once
// Transfer of a table into a database named by a connection text, for callers
// that keep Qt out of their own code (tabulon-cli). The work is DbTransfer's.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/Table.h"

namespace tabulon::app {

struct UriTransferResult {
    bool ok = false;
    uint64_t rows = 0;
    std::string message; // German, UTF-8, when not ok
    std::string where;   // the target without its password
};

// target: "sqlite:FILE" or a libpq connection URI (postgresql://user@host:port/db?host=/socket);
// ~/.pgpass and the PG* environment fill what the URI leaves open. mode:
// "create", "replace" or "append". progress(percent) returns false to cancel.
UriTransferResult transferToUri(engine::Table& table, const std::string& target,
                                const std::string& tableName, const std::string& mode,
                                bool skipDeleted, const std::function<bool(int)>& progress);

} // namespace tabulon::app
