#pragma once
// The orders (index files and tags) attached to a table.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Expression.h"
#include "engine/Table.h"
#include "engine/index/IndexFile.h"

namespace tabulon::engine {

// One order: a tag of an open index file with its compiled expressions.
struct Order {
    idx::IndexFile* file = nullptr;
    idx::Tag* tag = nullptr;
    bool production = false;
    std::unique_ptr<Expression> key;     // null when it does not compile
    std::unique_ptr<Expression> forCond; // null when none
    idx::KeyKind kind = idx::KeyKind::Character;
    // Compound-file keys of a bare Integer or DateTime field are built from
    // the field bytes (4-byte integer, day plus fraction of the day).
    enum class Raw { None, Integer, DateTime } raw = Raw::None;
    int rawField = 0;
    // Keys of a change made from the field bytes where the key is a bare
    // numeric field or UPPER() of a character field, as the index build makes
    // them (found with the first key): -1 not looked at, 0 none, 1 number,
    // 2 upper.
    int plainKind = -1;
    size_t plainOffset = 0, plainWidth = 0;
    int plainDec = 0;
    bool plainNtx = false;
    std::string notMaintained; // why the order is not kept current
    // Cursor of the last step, valid while the tag is unchanged.
    idx::Cursor cursor;
    uint64_t cursorChanges = ~0ull;
    uint32_t cursorRec = 0;
    // Key of the record before the write (nullopt: no key).
    std::optional<std::string> oldKey;
    bool oldKnown = false;
    // Keys checked to be in our byte order before the first write.
    bool verified = false;
    // Definition of a tag still being built (file and tag not set yet).
    idx::TagInfo probeInfo;
    idx::Format probeFormat = idx::Format::Ntx;
};

struct Table::OrderState {
    bool initialized = false;
    std::vector<std::unique_ptr<idx::IndexFile>> files;
    std::vector<bool> fileIsProduction;
    std::vector<std::unique_ptr<Order>> orders;
    int active = 0;
    bool softSeek = false;
    bool found = false;
    std::optional<std::string> scopeTop, scopeBottom; // as typed
    ProgressFn progress;
    std::vector<std::string> messages;
    std::vector<std::string> staleReported; // damaged files a write had to skip
    // Why the production index the table header announces cannot be used
    // (missing, damaged); empty when it is open.
    std::string productionProblem;
};

} // namespace tabulon::engine
