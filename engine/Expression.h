#pragma once
// xBase expressions: parsed once into a tree, evaluated against the current
// record of a table. The same evaluator serves index keys, filters, queries
// and reports.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Error.h"

namespace tabulon::engine {

class Table;

// Result types; the numbers are the ones the type test reports.
enum class ExprType { Invalid = 0, Character = 1, Numeric = 2, Logical = 3, Date = 4 };

struct Value {
    ExprType type = ExprType::Invalid;
    std::string text;   // Character
    double number = 0;  // Numeric
    int32_t date = 0;   // Date as Julian day, 0 = blank
    bool logical = false;
};

class Expression {
public:
    virtual ~Expression() = default;
    // Parses text for evaluation against `table` (may be null for constant
    // expressions). Throws EngineError(ErrorCode::Expression) naming the
    // expression and the position of the fault.
    static std::unique_ptr<Expression> compile(std::string_view text, Table* table);

    virtual ExprType type() const = 0;
    // Length of a character result as an index key needs it (the value on a
    // blank record); numeric width and decimals where fields fix them.
    virtual int width() const = 0;
    virtual int decimals() const = 0;
    virtual const std::string& text() const = 0;

    // Evaluate on the table's current record.
    virtual Value evaluate() = 0;
    virtual bool evalLogical() = 0;
    virtual std::string evalString() = 0; // any type converted to text
    virtual double evalNumber() = 0;
    virtual int32_t evalDate() = 0;
};

} // namespace tabulon::engine
