#pragma once
// State of the filter, query and bitmap filter of a table.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Expression.h"
#include "engine/Table.h"

namespace tabulon::engine {

// One bit per record (record 1 is bit 0).
struct RecordBits {
    std::vector<uint64_t> words;
    uint32_t size = 0;  // records covered
    void reset(uint32_t records) {
        size = records;
        words.assign((size_t(records) + 63) / 64, 0);
    }
    bool covers(uint32_t recno) const { return recno >= 1 && recno <= size; }
    bool test(uint32_t recno) const {
        return covers(recno) && ((words[(recno - 1) >> 6] >> ((recno - 1) & 63)) & 1u);
    }
    void set(uint32_t recno, bool on) {
        if (!covers(recno)) return;
        uint64_t mask = uint64_t(1) << ((recno - 1) & 63);
        if (on) words[(recno - 1) >> 6] |= mask;
        else words[(recno - 1) >> 6] &= ~mask;
    }
    long count() const {
        long n = 0;
        for (uint64_t w : words) n += __builtin_popcountll(w);
        return n;
    }
};

struct Table::FilterState {
    std::string filterText;
    std::unique_ptr<Expression> filter;

    std::string queryText;
    std::unique_ptr<Expression> query;
    RecordBits queryBits;  // records past its size were appended later: tested live
    long queryHits = 0;

    bool bitmapExists = false, bitmapOn = false;
    RecordBits bitmap;     // records past its size are not in the set

    bool any() const { return filter || query || bitmapOn; }
};

} // namespace tabulon::engine
