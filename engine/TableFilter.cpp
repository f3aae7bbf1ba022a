// Filters, queries, the bitmap filter and the expression services of a table.
#include <algorithm>

#include "engine/FilterState.h"
#include "engine/Settings.h"

namespace tabulon::engine {

namespace {

// Shared empty text that filterExpression and queryExpression return by reference when no filter
// state exists, so the reference stays valid after the call.
const std::string kEmpty;

// At error level zero, compile and evaluation failures are swallowed and callers return their
// fallback (false, empty text or zero). Any other level rethrows them.
bool quiet() { return settings().errorLevel == 0; }

// Compiles a condition for a filter or query: logical only.
std::unique_ptr<Expression> compileCondition(std::string_view text, Table* table) {
    // A compile error propagates as it is. When the static type is Invalid, the expression is
    // evaluated once on the blank record. An error there also counts as Invalid, so both cases end
    // in the same "Invalid Query Expression" error.
    auto e = Expression::compile(text, table);
    ExprType t = e->type();
    if (t == ExprType::Invalid) {
        // Type known only from the data (IIF with mixed branches): ask the blank record.
        try {
            t = e->evaluateBlank().type;
        } catch (const EngineError&) {
            t = ExprType::Invalid;
        }
    }
    // Only a logical result is accepted, so a numeric condition such as a field plus one is
    // refused here instead of failing at each record.
    if (t != ExprType::Logical) throw EngineError(ErrorCode::Expression, "Invalid Query Expression");
    return e;
}

bool blankText(std::string_view s) {
    // An empty string is blank too, because all_of over no characters is true, so "" clears the
    // condition.
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Next set bit at or after `from` (1-based), 0 when none.
uint32_t nextBit(const RecordBits& b, uint32_t from) {
    // Example: from 70 gives word 1 ((70-1)>>6) with its low 5 bits (records 65 to 69) masked
    // away. A set bit 6 in that word then yields 64+6+1 = 71.
    if (from < 1) from = 1;
    if (from > b.size) return 0;
    size_t w = (from - 1) >> 6;
    uint64_t word = b.words[w] & (~uint64_t(0) << ((from - 1) & 63));
    for (;;) {
        if (word) {
            uint32_t r = static_cast<uint32_t>(w * 64 + __builtin_ctzll(word)) + 1;
            // Set bits past size in the last word are ignored by answering 0.
            return r <= b.size ? r : 0;
        }
        if (++w >= b.words.size()) return 0;
        word = b.words[w];
    }
}

// Previous set bit at or before `from`, 0 when none.
uint32_t prevBit(const RecordBits& b, uint32_t from) {
    // Example: from 70 keeps only the low 6 bits of word 1 (shift 63-5 = 58), which are records 65
    // to 70. The highest set bit among them, found through the leading-zero count, is the answer.
    if (from > b.size) from = b.size;
    if (from < 1) return 0;
    size_t w = (from - 1) >> 6;
    unsigned shift = 63 - ((from - 1) & 63);
    uint64_t word = b.words[w] & (~uint64_t(0) >> shift);
    for (;;) {
        if (word) return static_cast<uint32_t>(w * 64 + 63 - __builtin_clzll(word)) + 1;
        if (w == 0) return 0;
        word = b.words[--w];
    }
}

} // namespace

bool Table::setFilter(std::string_view expression) {
    // Clearing keeps the FilterState, so a query or bitmap filter set earlier stays in force.
    if (blankText(expression)) {
        if (filter_) {
            filter_->filter.reset();
            filter_->filterText.clear();
        }
        return true;
    }
    std::unique_ptr<Expression> e;
    try {
        e = compileCondition(expression, this);
    } catch (const EngineError&) {
        // A bad expression leaves the previous filter unchanged in both modes: quiet mode returns
        // false, otherwise the error goes to the caller.
        if (quiet()) return false;
        throw;
    }
    if (!filter_) filter_ = std::make_unique<FilterState>();
    filter_->filterText.assign(expression);
    filter_->filter = std::move(e);
    return true;
}

const std::string& Table::filterExpression() const { return filter_ ? filter_->filterText : kEmpty; }

bool Table::setQuery(std::string_view expression) {
    // Only the query part is cleared. The filter expression and the bitmap filter stay.
    if (blankText(expression)) {
        if (filter_) {
            filter_->query.reset();
            filter_->queryText.clear();
            filter_->queryBits.reset(0);
            filter_->queryHits = 0;
        }
        return true;
    }
    std::unique_ptr<Expression> e;
    try {
        e = compileCondition(expression, this);
    } catch (const EngineError&) {
        if (quiet()) return false;
        throw;
    }
    commit();
    uint32_t count = recordCount();

    // Scan every record once into the bitmap; the current record and the read
    // mode are restored afterwards whatever happens.
    RecordBits bits;
    bits.reset(count);
    long hits = 0;
    // The pending record is fetched first, so the saved copy holds the current record's bytes and
    // not an old buffer.
    if (pending_) fetch();
    std::string keepRecord = record_;
    uint32_t keepRecno = recno_;
    bool keepFast = fastRead_;
    // The destructor runs both on normal exit and on a rethrown evaluation error. It puts back the
    // record bytes and number, and switches fast read off again only if it was off before the
    // scan.
    struct Restore {
        Table& t;
        std::string& rec;
        uint32_t recno;
        bool fast;
        ~Restore() {
            t.record_.swap(rec);
            t.recno_ = recno;
            if (!fast) t.setFastRead(false);  // drops the read-ahead buffer of the scan
        }
    } restore{*this, keepRecord, keepRecno, keepFast};
    if (!keepFast) setFastRead(true);
    for (uint32_t r = 1; r <= count; ++r) {
        // A load failure ends the scan, and the later records keep clear bits.
        if (!loadRecord(r)) break;
        bool hit = false;
        try {
            hit = e->testRecord(record_, r);
        } catch (const EngineError&) {
            // Rethrowing here leaves the previous query in place, because the new state is stored
            // only after the loop.
            if (!quiet()) throw;  // a run-time fault (zero divisor, ...) on some record
            hit = false;
        }
        if (hit) {
            bits.set(r, true);
            ++hits;
        }
    }
    // Example: 10 records of which 3 and 7 pass give a 10-bit map with bits 3 and 7 set, and
    // queryHits 2.
    if (!filter_) filter_ = std::make_unique<FilterState>();
    filter_->queryText.assign(expression);
    filter_->query = std::move(e);
    filter_->queryBits = std::move(bits);
    filter_->queryHits = hits;
    return true;
}

const std::string& Table::queryExpression() const { return filter_ ? filter_->queryText : kEmpty; }

// -1 means no query is set, which is distinct from a query with no hits.
long Table::queryRecordCount() const { return filter_ && filter_->query ? filter_->queryHits : -1; }

void Table::bitmapCreate() {
    if (!filter_) filter_ = std::make_unique<FilterState>();
    // The map is sized to the record count at creation, and creating it again discards the earlier
    // bits. It filters only after bitmapActivate.
    filter_->bitmap.reset(recordCount());
    filter_->bitmapExists = true;
    filter_->bitmapOn = false;
}

void Table::bitmapSetBit(uint32_t recno, bool on) {
    // Setting a bit or activating before bitmapCreate, or after bitmapDestroy, throws
    // InvalidArgument.
    if (!filter_ || !filter_->bitmapExists)
        throw EngineError(ErrorCode::InvalidArgument, "No bitmap filter has been created", path_);
    filter_->bitmap.set(recno, on);
}

void Table::bitmapActivate() {
    if (!filter_ || !filter_->bitmapExists)
        throw EngineError(ErrorCode::InvalidArgument, "No bitmap filter has been created", path_);
    filter_->bitmapOn = true;
}

void Table::bitmapDestroy() {
    // Destroying without any filter state does nothing.
    if (!filter_) return;
    filter_->bitmapExists = false;
    filter_->bitmapOn = false;
    filter_->bitmap.reset(0);
}

bool Table::bitmapActive() const { return filter_ && filter_->bitmapOn; }

long Table::bitmapRecordCount() const {
    // Gives -1 when no bitmap exists, else the number of set bits.
    return filter_ && filter_->bitmapExists ? filter_->bitmap.count() : -1;
}

// Checks run cheapest first: the bitmap bit, then the query's precomputed bit, then the live
// filter expression. The first failure answers false, and without filter state every record
// passes.
bool Table::passesFilter() {
    FilterState* f = filter_.get();
    if (!f) return true;
    if (pending_ && !eof_) fetch();
    if (f->bitmapOn && !f->bitmap.test(recno_)) return false;
    if (f->query) {
        // Records beyond the query bitmap's range were appended after setQuery and are evaluated
        // live. An error then counts as not passing, whatever the error level.
        if (f->queryBits.covers(recno_)) {
            if (!f->queryBits.test(recno_)) return false;
        } else {
            // Appended after the query was set: test it now.
            try {
                if (!f->query->testRecord(record_, recno_)) return false;
            } catch (const EngineError&) {
                return false;
            }
        }
    }
    if (f->filter) {
        // A record the filter cannot be evaluated on (zero divisor, ...) is not shown.
        try {
            if (!f->filter->testRecord(record_, recno_)) return false;
        } catch (const EngineError&) {
            return false;
        }
    }
    return true;
}

bool Table::hasFilter() const { return filter_ && filter_->any(); }

uint32_t Table::filterCandidate(uint32_t from, bool forward) const {
    const FilterState* f = filter_.get();
    // Only the two bitmaps can be skipped through here, and the filter expression is left to
    // passesFilter. Without either bitmap the start record is returned as it is.
    if (!f || (!f->query && !f->bitmapOn)) return from;
    uint32_t r = from;
    // Alternate between the two bitmaps until both agree.
    for (;;) {
        if (r == 0) return 0;
        uint32_t before = r;
        if (f->bitmapOn) {
            r = forward ? nextBit(f->bitmap, r) : prevBit(f->bitmap, r);
            if (r == 0) return 0;
        }
        if (f->query && f->queryBits.covers(r)) {
            r = forward ? nextBit(f->queryBits, r) : prevBit(f->queryBits, r);
            if (r == 0) {
                // Forward: records appended after the query are candidates again.
                if (!forward || f->bitmapOn) return 0;
                // Jumping just past the query map makes the next round return that number, since
                // covers() no longer holds for it. With the bitmap also on, the search has already
                // ended with 0.
                r = f->queryBits.size + 1;
            }
        }
        if (r == before) return r;
    }
}

// ---------------------------------------------------------------- expression services

int Table::evalTest(std::string_view expression) {
    // Any compile or evaluation error gives 0 at every error level. Otherwise the result is the
    // numeric ExprType value, with a data-dependent type resolved on the blank record.
    try {
        auto e = Expression::compile(expression, this);
        ExprType t = e->type();
        if (t == ExprType::Invalid) t = e->evaluateBlank().type;
        return static_cast<int>(t);
    } catch (const EngineError&) {
        return 0;
    }
}

namespace {

// Compilation and the evaluation in fn share one try, so in quiet mode an evaluation error also
// yields the fallback.
template <class R, class F>
R evalQuietly(Table* t, std::string_view expression, R fallback, F&& fn) {
    try {
        auto e = Expression::compile(expression, t);
        return fn(*e);
    } catch (const EngineError&) {
        if (quiet()) return fallback;
        throw;
    }
}

} // namespace

bool Table::evalLogical(std::string_view expression) {
    return evalQuietly(this, expression, false, [](Expression& e) {
        Value v = e.evaluate();
        // A non-logical result counts as true.
        return v.type == ExprType::Logical ? v.logical : true;
    });
}

std::string Table::evalString(std::string_view expression) {
    return evalQuietly(this, expression, std::string(), [](Expression& e) { return e.evalString(); });
}

double Table::evalNumber(std::string_view expression) {
    return evalQuietly(this, expression, 0.0, [](Expression& e) { return e.evalNumber(); });
}

int32_t Table::evalDate(std::string_view expression) {
    return evalQuietly(this, expression, int32_t(0), [](Expression& e) { return e.evalDate(); });
}

} // namespace tabulon::engine
