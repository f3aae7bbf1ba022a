// The compiled expression: the tree of the parser plus its evaluation context.
#include "engine/Expression.h"

#include "engine/Table.h"
#include "engine/expr/Node.h"
#include "engine/expr/Parser.h"

namespace tabulon::engine {

namespace {

using expr::Ctx;
using expr::NodePtr;
using expr::Val;

// Copies only the member that matches the type; for any other type only the type is set.
Value toValue(const Val& v) {
    Value r;
    r.type = v.type;
    switch (v.type) {
    case ExprType::Character: r.text.assign(v.text); break;
    case ExprType::Numeric: r.number = v.number; break;
    case ExprType::Date: r.date = v.date; break;
    case ExprType::Logical: r.logical = v.logical; break;
    default: break;
    }
    return r;
}

// Holds the parse tree and a single Ctx that every evaluation overwrites with the record, record
// number and blank flag. One object therefore evaluates one record at a time.
class CompiledExpression final : public Expression {
public:
    // ctx_.source points at text_, which stays unchanged after this trimming, so error positions
    // refer to the text that was actually parsed.
    CompiledExpression(std::string_view text, Table* table, Dialect dialect) : text_(text), table_(table) {
        // Expressions read from index headers may carry NULs and blanks at the end.
        while (!text_.empty() && (text_.back() == '\0' || text_.back() == ' ')) text_.pop_back();
        expr::Parser parser(text_, table);
        root_ = parser.parse();
        ctx_.table = table;
        ctx_.source = &text_;
        // Default means the program-wide setting; if that is Default too, Clipper rules apply.
        ctx_.dialect = dialect == Dialect::Default ? expressionOptions().dialect : dialect;
        if (ctx_.dialect == Dialect::Default) ctx_.dialect = Dialect::Clipper;
    }

    // The static type the parser gave the root node.
    ExprType type() const override { return root_->type; }
    // Width and decimals are measured lazily, once, on the blank record.
    int width() const override {
        measure();
        return width_;
    }
    int decimals() const override {
        measure();
        return decimals_;
    }
    const std::string& text() const override { return text_; }

    // Evaluates against the table's current record.
    Value evaluate() override { return toValue(evalCurrent()); }
    bool evalLogical() override {
        Val v = evalCurrent();
        // A non-logical result is a type error here, unlike testRecord, which takes it as false.
        if (v.type != ExprType::Logical) notLogical(v);
        return v.logical;
    }
    std::string evalString() override {
        Val v = evalCurrent();
        std::string out;
        expr::valueText(out, v);
        return out;
    }
    double evalNumber() override {
        Val v = evalCurrent();
        if (v.type != ExprType::Numeric) wrongType(v, "N");
        return v.number;
    }
    int32_t evalDate() override {
        Val v = evalCurrent();
        if (v.type != ExprType::Date) wrongType(v, "D");
        return v.date;
    }
    // The blank record is empty, numbered one past the last record, and flagged so that functions
    // such as RECNO() and DELETED() answer for a new record.
    Value evaluateBlank() override {
        ctx_.record = {};
        ctx_.recno = table_ ? table_->recordCount() + 1 : 1;
        ctx_.blank = true;
        Val v = root_->eval(ctx_);
        ctx_.blank = false;
        return toValue(v);
    }
    // Evaluates a record the caller supplies instead of the table's current one; anything but a
    // logical true counts as not matching.
    bool testRecord(std::string_view record, uint32_t recno) override {
        ctx_.record = record;
        ctx_.recno = recno;
        ctx_.blank = false;
        Val v = root_->eval(ctx_);
        return v.type == ExprType::Logical && v.logical;
    }

    // Like testRecord on a supplied record, but it also publishes the table to user functions and
    // returns the value without turning it into a Value.
    ValueView viewRecord(std::string_view record, uint32_t recno) override {
        ctx_.record = record;
        ctx_.recno = recno;
        ctx_.blank = false;
        expr::udfCurrentTable() = table_;
        Val v = root_->eval(ctx_);
        ValueView r;
        r.type = v.type;
        switch (v.type) {
        case ExprType::Character:
            r.text = v.text;
            break;
        case ExprType::Numeric:
            r.number = v.number;
            break;
        case ExprType::Date:
            r.date = v.date;
            break;
        case ExprType::Logical:
            r.logical = v.logical;
            break;
        default:
            break;
        }
        return r;
    }

    // Set by the parser on the root; expressionTypeLetter uses it to answer "M".
    bool bareMemo() const { return root_->memo; }

private:
    std::string text_;
    Table* table_;
    NodePtr root_;
    Ctx ctx_;
    // Mutable so that the const width() and decimals() can fill them in on first use.
    mutable bool measured_ = false;
    mutable int width_ = 0, decimals_ = 0;

    // Without a table the record is empty and numbered 0.
    Val evalCurrent() {
        if (table_) {
            ctx_.record = table_->rawRecord();
            ctx_.recno = table_->recno();
        } else {
            ctx_.record = {};
            ctx_.recno = 0;
        }
        ctx_.blank = false;
        // User-defined functions find their table through this shared slot, so it is reset to this
        // expression's table before every evaluation.
        expr::udfCurrentTable() = table_;
        return root_->eval(ctx_);
    }

    [[noreturn]] void notLogical(const Val& v) {
        expr::raise(ExpressionError::Kind::Type,
                    std::string("Ausdruck ergibt ") + expr::typeName(v.type) + ", erwartet L", 0, text_);
    }
    [[noreturn]] void wrongType(const Val& v, const char* want) {
        expr::raise(ExpressionError::Kind::Type,
                    std::string("Ausdruck ergibt ") + expr::typeName(v.type) + ", erwartet " + want, 0, text_);
    }

    // Key length and decimals come from the value on the blank record.
    void measure() const {
        // The flag is set before evaluating, so a failed measurement is not retried and keeps
        // width 0.
        if (measured_) return;
        measured_ = true;
        auto* self = const_cast<CompiledExpression*>(this);
        try {
            // Evaluates a copy so that the member context is not left set to the blank record.
            Ctx c = ctx_;
            c.record = {};
            c.recno = table_ ? table_->recordCount() + 1 : 1;
            c.blank = true;
            Val v = self->root_->eval(c);
            switch (v.type) {
            // A character expression that yields 20 characters on the blank record measures 20.
            case ExprType::Character: width_ = static_cast<int>(v.text.size()); break;
            case ExprType::Numeric:
                // For example an integer width of 7 with 2 decimals gives 7 + 3 = 10.
                width_ = expr::defaultStrLength(v);
                decimals_ = v.dec;
                break;
            case ExprType::Date: width_ = 8; break;
            case ExprType::Logical: width_ = 1; break;
            default: break;
            }
        } catch (const EngineError&) {
            width_ = 0;
        }
    }
};

} // namespace

std::unique_ptr<Expression> Expression::compile(std::string_view text, Table* table, Dialect dialect) {
    return std::make_unique<CompiledExpression>(text, table, dialect);
}

// Only Fox tables evaluate with Fox rules; every other table type uses Clipper rules.
Dialect dialectOf(TableType type) { return type == TableType::Fox ? Dialect::Fox : Dialect::Clipper; }

// TYPE() letters: "U" for an unknown field, "UI" for an unknown function, "UE" for any other
// error, "M" for a bare memo, otherwise the type of the value on the blank record.
std::string expressionTypeLetter(std::string_view text, Table* table) {
    using Kind = ExpressionError::Kind;
    std::unique_ptr<Expression> e;
    try {
        e = Expression::compile(text, table);
    } catch (const ExpressionError& err) {
        if (err.kind() == Kind::UnknownField) return "U";
        if (err.kind() == Kind::UnknownFunction) return "UI";
        return "UE";
    } catch (const EngineError&) {
        return "UE";
    }
    // compile always returns a CompiledExpression, so this downcast holds.
    if (static_cast<CompiledExpression*>(e.get())->bareMemo()) return "M";
    try {
        Value v = e->evaluateBlank();
        switch (v.type) {
        case ExprType::Character: return "C";
        case ExprType::Numeric: return "N";
        case ExprType::Date: return "D";
        case ExprType::Logical: return "L";
        default: return "UE";
        }
    } catch (const ExpressionError& err) {
        // An unknown field that turns up only at evaluation still answers "U".
        return err.kind() == Kind::UnknownField ? "U" : "UE";
    } catch (const EngineError&) {
        return "UE";
    }
}

} // namespace tabulon::engine
