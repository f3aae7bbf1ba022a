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
enum class TableType;

// Rules of the evaluation. Clipper rules are the default; FoxPro and dBase
// differ in STR()/STRZERO() without a length (10 places, no decimals),
// UPPER()/LOWER() of the national letters of the table's code page and the
// sign of % (that of the divisor). Filters and queries follow the setting
// below; index keys and FOR conditions of every family use keyDialect, so one
// table builds, keeps and seeks its keys one way whatever the setting (CDX
// files of other programs carry UPPER() keys with the umlauts unchanged too).
enum class Dialect { Default, Clipper, Fox, DBase };
Dialect dialectOf(TableType type); // the family's own rules (for filters of that family)
constexpr Dialect keyDialect = Dialect::Clipper;

// Result types; the numbers are the ones the type test reports.
enum class ExprType { Invalid = 0, Character = 1, Numeric = 2, Logical = 3, Date = 4 };

struct Value {
    ExprType type = ExprType::Invalid;
    std::string text;   // Character
    double number = 0;  // Numeric
    int32_t date = 0;   // Date as Julian day, 0 = blank
    bool logical = false;
};

// A result that views the evaluator's own buffers or the record: valid until
// the next evaluation of the same expression.
struct ValueView {
    ExprType type = ExprType::Invalid;
    std::string_view text; // Character
    double number = 0;     // Numeric
    int32_t date = 0;      // Date as Julian day, 0 = blank
    bool logical = false;
};

// A syntax, type or run-time fault of an expression. The message names the
// expression and the 1-based position of the fault.
class ExpressionError : public EngineError {
public:
    enum class Kind { Syntax, UnknownFunction, UnknownField, ArgumentCount, Type, ZeroDivisor, Unsupported };
    ExpressionError(Kind kind, const std::string& message, int position, std::string expression)
        : EngineError(ErrorCode::Expression, message), kind_(kind), position_(position),
          expression_(std::move(expression)) {}
    Kind kind() const noexcept { return kind_; }
    int position() const noexcept { return position_; } // 1-based, 0 = unknown
    const std::string& expression() const noexcept { return expression_; }

private:
    Kind kind_;
    int position_;
    std::string expression_;
};

// Evaluator settings beside the engine-wide date settings of Settings.h.
struct ExpressionOptions {
    bool exact = false;       // SET EXACT: trailing blanks ignored, no prefix rule
    int decimals = 2;         // decimals of /, %, MOD, SQRT, LOG, EXP results
    bool germanNames = true;  // CDOW()/CMONTH() in German
    Dialect dialect = Dialect::Clipper;  // what Dialect::Default stands for
};
ExpressionOptions& expressionOptions();

// Folder with the function-definition files (SDENTX.UDF, SDECDX.UDF,
// SDENSX.UDF). Default: $XDG_CONFIG_HOME/Tabulon (~/.config/Tabulon).
std::string configFolder();
void setConfigFolder(const std::string& folder); // empty restores the default
// Extra folder searched first for the libraries the definitions name.
void setUdfLibraryFolder(const std::string& folder);
// Forgets loaded definitions and libraries so the files are read again.
void reloadUserFunctions();

class Expression {
public:
    virtual ~Expression() = default;
    // Parses text for evaluation against `table` (may be null for constant
    // expressions). Throws ExpressionError (an EngineError with
    // ErrorCode::Expression) naming the expression and the position of the fault.
    static std::unique_ptr<Expression> compile(std::string_view text, Table* table,
                                               Dialect dialect = Dialect::Default);

    // Static result type; Invalid when it depends on the data (IIF with
    // branches of different types).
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
    // Evaluate on the blank record behind the last one (blank fields, memo "",
    // RECNO() = RECCOUNT() + 1), as the key type and length are found.
    virtual Value evaluateBlank() = 0;
    // Evaluates directly on record bytes (delete flag first) with the given
    // record number; the fast path of query scans. Returns the logical result,
    // false for a non-logical one.
    virtual bool testRecord(std::string_view record, uint32_t recno) = 0;
    // Evaluates on record bytes like testRecord without copying the result:
    // the fast path of bulk key extraction.
    virtual ValueView viewRecord(std::string_view record, uint32_t recno) = 0;
};

// TYPE() of an expression text: "C", "N", "D", "L", "M", "U", "UE" or "UI".
std::string expressionTypeLetter(std::string_view text, Table* table);

} // namespace tabulon::engine
