#pragma once
// Internal tree of a parsed expression. Nodes return values whose text is a
// view into the record buffer or into the node's own reusable buffer, so an
// evaluation allocates nothing once the buffers have grown.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Expression.h"

namespace tabulon::engine {
class Table;
}

namespace tabulon::engine::expr {

using T = ExprType;

struct Val {
    T type = T::Invalid;
    bool memo = false;      // character value that came from a memo field
    bool logical = false;
    int32_t date = 0;
    int16_t intWidth = 10;  // display metadata of numbers (integer places)
    int16_t dec = 0;        // and decimals
    double number = 0;
    std::string_view text;

    static Val num(double n, int intWidth = 10, int dec = 0) {
        Val v;
        v.type = T::Numeric;
        v.number = n;
        v.intWidth = static_cast<int16_t>(intWidth);
        v.dec = static_cast<int16_t>(dec);
        return v;
    }
    static Val str(std::string_view s) {
        Val v;
        v.type = T::Character;
        v.text = s;
        return v;
    }
    static Val log(bool b) {
        Val v;
        v.type = T::Logical;
        v.logical = b;
        return v;
    }
    static Val dat(int32_t d) {
        Val v;
        v.type = T::Date;
        v.date = d;
        return v;
    }
};

struct Ctx {
    Table* table = nullptr;
    std::string_view record;  // delete flag first; may be shorter than the table's record
    uint32_t recno = 0;
    bool blank = false;       // the blank record behind the last one
    Dialect dialect = Dialect::Clipper;  // never Default here
    const std::string* source = nullptr;  // expression text for error messages
};

[[noreturn]] void raise(ExpressionError::Kind kind, const std::string& what, int pos,
                        const std::string& source);

struct Node {
    int pos = 0;            // 1-based position in the text
    T type = T::Invalid;    // static type; Invalid = known only at run time
    bool memo = false;      // a bare memo field (TYPE() reports "M")
    bool fieldRef = false;  // direct field reference (for width metadata)
    virtual ~Node() = default;
    virtual Val eval(Ctx& c) = 0;
};
using NodePtr = std::unique_ptr<Node>;

// Shared helpers of the evaluator.
std::string_view rtrimBlanks(std::string_view s);
// String comparison by the rules of "=": returns <0, 0, >0.
int compareStrings(std::string_view l, std::string_view r, bool exact);
// STR() of a number with explicit length and decimals (asterisks on overflow).
void formatStr(std::string& out, double n, int len, int dec);
// Default length of STR() without a length argument.
int defaultStrLength(const Val& v);
// Round half away from zero on the decimal value.
double roundDecimal(double n, int dec);
// Number as text: STR without leading blanks (PADx, string conversion).
void numberText(std::string& out, const Val& v);
// Date as text by the engine's settings.
void dateText(std::string& out, int32_t jd);
// CTOD() rules.
int32_t parseDate(std::string_view text);
// Any value as text (evalString, TRANSFORM with empty picture).
void valueText(std::string& out, const Val& v);
const char* typeName(T t);

// Builds a function-call node; throws for unknown names and wrong argument counts.
NodePtr makeCall(const std::string& name, int pos, std::vector<NodePtr> args, Table* table,
                 const std::string& source);

// User-defined functions read from the definition files.
struct UdfDef {
    std::string xbaseName;
    T result = T::Invalid;
    std::vector<T> params;
    void* fn = nullptr;
};
// Looks a user function up by exact name or unique 4-letter prefix (nullptr = none).
const UdfDef* findUdf(const std::string& upperName, Table* table);
NodePtr makeUdfCall(const UdfDef& def, int pos, std::vector<NodePtr> args, const std::string& source);
// The table whose current record the UDF callbacks (memo read) see.
Table*& udfCurrentTable();

} // namespace tabulon::engine::expr
