#pragma once
// A data set the program hands to a report: a cursor over records with named
// fields. The report walks it with first()/next() and reads the current record.
#include <optional>
#include <string>
#include <vector>

#include "report/Expr.h"

namespace tabulon::report {

class DataSet {
public:
    virtual ~DataSet() = default;
    // Moves to the first record of the range; false when there is none.
    virtual bool first() = 0;
    // Moves on; false when the range has no more records.
    virtual bool next() = 0;
    // Records in the range when known cheaply (for progress), else -1.
    virtual long count() { return -1; }
    // Position of the current record for progress (1-based), 0 when unknown.
    virtual long position() { return 0; }
    virtual std::vector<std::string> fieldNames() = 0;
    // A field of the current record by name (any case); nullopt = no such field.
    virtual std::optional<Value> field(const std::string& name) = 0;
    // An expression of the engine's language on the current record; nullopt
    // when the data set has no engine behind it. Throws ExprError.
    virtual std::optional<Value> evaluate(const std::string&) { return std::nullopt; }
};

} // namespace tabulon::report
