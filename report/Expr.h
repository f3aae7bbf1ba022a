#pragma once
// Expressions of reports. A text object holds literal text with expressions in
// brackets: "Name: [NAME]", "[ZAHL2TEXT([KREDIT])]". Inside the brackets:
//   numbers (12.5), texts ('a' or "a"), names (a field of DATENBANK, a
//   qualified field DATENBANK2.NAME or DATENBANK2."NAME", a variable),
//   [name] for the value of a name, function calls f(a, b),
//   + - * / (text + text joins), = <> # != < <= > >=, AND OR NOT
//   (also .AND. .OR. .NOT.), parentheses.
// Aggregates SUM, COUNT, AVG, MIN, MAX and IIF are the report's own; any
// other function goes to the program's user functions and then, as an xBase
// expression, to the main data set's engine.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::report {

struct Value {
    enum class Type { Null, Number, Text, Logical, Date };
    Type type = Type::Null;
    double number = 0;
    int decimals = -1; // places to show; -1 = as few as needed
    std::string text;  // UTF-8
    bool logical = false;
    int32_t date = 0; // Julian day, 0 = blank

    static Value ofNumber(double d, int decimals = -1) {
        Value v;
        v.type = Type::Number;
        v.number = d;
        v.decimals = decimals;
        return v;
    }
    static Value ofText(std::string s) {
        Value v;
        v.type = Type::Text;
        v.text = std::move(s);
        return v;
    }
    static Value ofLogical(bool b) {
        Value v;
        v.type = Type::Logical;
        v.logical = b;
        return v;
    }
    static Value ofDate(int32_t jd) {
        Value v;
        v.type = Type::Date;
        v.date = jd;
        return v;
    }
    bool isNull() const { return type == Type::Null; }
    // Text as a report shows it: numbers with a decimal comma, dates
    // dd.mm.yyyy, logicals "Ja"/"Nein", null empty.
    std::string toText() const;
    double toNumber() const; // texts are read as numbers ("12,5" and "12.5")
    bool toLogical() const;
};

// A fault in an expression or while evaluating it; the text is German.
class ExprError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class AggregateKind { Sum, Count, Avg, Min, Max };

struct Node;

// What an expression asks of the report while it is evaluated.
class Scope {
public:
    virtual ~Scope() = default;
    // A name (upper case; "DATENBANK2.NAME" when qualified); nullopt = unknown.
    virtual std::optional<Value> lookup(const std::string& name) = 0;
    // A function the report does not know; nullopt = unknown here too.
    // sourceText is the call as written, for handing to the engine.
    virtual std::optional<Value> call(const std::string& name, const std::vector<Value>& args,
                                      const std::string& sourceText) = 0;
    virtual Value aggregate(int id) = 0;
};

class Expr {
public:
    // Parses one expression (the text between the brackets). Throws ExprError.
    static std::shared_ptr<Expr> parse(std::string_view text);
    ~Expr();
    Value evaluate(Scope& scope) const;
    const std::string& text() const { return text_; }

    // Aggregates inside the expression, in order of appearance; the renderer
    // numbers them (setAggregateId) and feeds their arguments.
    struct Aggregate {
        AggregateKind kind;
        std::shared_ptr<Expr> argument; // null for COUNT()
        Node* node;
    };
    const std::vector<Aggregate>& aggregates() const { return aggregates_; }
    void setAggregateId(size_t index, int id);
    // Upper-cased names the expression reads (to find page-count use).
    const std::vector<std::string>& names() const { return names_; }

private:
    Expr() = default;
    friend class Parser;
    std::string text_;
    std::unique_ptr<Node> root_;
    std::vector<Aggregate> aggregates_;
    std::vector<std::string> names_;
};

// A text with bracketed expressions, split once.
class Template {
public:
    struct Part {
        std::string literal;
        std::shared_ptr<Expr> expr; // null for a literal part
    };
    // Throws ExprError for a bad expression; a "[" without its "]" is text.
    static Template parse(std::string_view text);
    const std::vector<Part>& parts() const { return parts_; }
    // The whole text is one expression: its value keeps its type (so a format
    // can apply).
    const Expr* single() const;
    std::string evaluate(Scope& scope) const;

private:
    std::vector<Part> parts_;
};

// Upper case of ASCII letters (names compare without regard to case).
std::string upperAscii(std::string_view s);
// Number text with a decimal comma; decimals < 0 gives the shortest form.
std::string numberText(double d, int decimals);
// "dd.mm.yyyy" of a Julian day, empty for 0.
std::string dateText(int32_t jd);

} // namespace tabulon::report
