// Lexer and recursive-descent parser of xBase expressions, plus the operator
// and field nodes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/Date.h"
#include "engine/Table.h"
#include "engine/expr/Node.h"
#include "engine/expr/Parser.h"

namespace tabulon::engine::expr {

using K = ExpressionError::Kind;

// Picks a message heading from the error kind and appends the detail text. The position part is
// added only when pos is greater than 0, so callers can pass 0 to leave it out. The source is
// always quoted at the end. The thrown ExpressionError also carries the kind, position and source
// separately, so handlers need not parse the message.
[[noreturn]] void raise(K kind, const std::string& what, int pos, const std::string& source) {
    const char* head = "Syntaxfehler";
    switch (kind) {
    case K::Syntax: head = "Syntaxfehler"; break;
    case K::UnknownFunction: head = "Unbekannte Funktion"; break;
    case K::UnknownField: head = "Unbekanntes Feld"; break;
    case K::ArgumentCount: head = "Falsche Anzahl von Argumenten"; break;
    case K::Type: head = "Typkonflikt"; break;
    case K::ZeroDivisor: head = "Division durch Null"; break;
    case K::Unsupported: head = "Nicht unterstützt"; break;
    }
    std::string msg = std::string(head) + ": " + what;
    if (pos > 0) msg += " an Position " + std::to_string(pos);
    msg += " im Ausdruck \"" + source + "\"";
    throw ExpressionError(kind, msg, pos, source);
}

// Maps a value type to the one-letter code used in type error messages. Any other type, including
// Invalid, prints as "U".
const char* typeName(T t) {
    switch (t) {
    case T::Character: return "C";
    case T::Numeric: return "N";
    case T::Logical: return "L";
    case T::Date: return "D";
    default: return "U";
    }
}

namespace {

bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Changes only ASCII a–z and leaves every other byte as it is. Identifiers contain only ASCII
// anyway, because isIdentStart and isIdentChar reject everything else.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::string upperStr(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = upper(c);
    return r;
}

// ---------------------------------------------------------------- literals

struct ConstNode : Node {
    Val v;
    // Owns the text of a character constant. makeConst points v.text at this string, so the value
    // stays valid for as long as the node lives.
    std::string storage;
    Val eval(Ctx&) override { return v; }
};

// The storage is moved into the node before v is copied. For character values, v.text is then
// pointed at that owned copy, so a caller passes the text only through storage and not through v.
// The node's static type is copied from the value.
NodePtr makeConst(Val v, int pos, std::string storage = {}) {
    auto n = std::make_unique<ConstNode>();
    n->storage = std::move(storage);
    n->v = v;
    if (v.type == T::Character) n->v.text = n->storage;
    n->pos = pos;
    n->type = v.type;
    return n;
}

// ---------------------------------------------------------------- fields

struct FieldNode : Node {
    // The field number as accepted by Table::field, getMemo, getNumber, getDate and getString.
    // fieldRef treats 0 as "no such field", so a valid number is never 0.
    int number = 0;
    uint32_t offset = 0, width = 0;
    int fdec = 0;
    char ftype = 'C';
    // A per-node scratch buffer. String values returned by the eval methods that use it point into
    // it, so each value stays valid only until the same node is evaluated again.
    std::string buf;
    // Returns an empty view, not a partial slice, when the record is too short to hold the field.
    // For example, with offset 10, width 5 and a 12-byte record, the result is empty.
    std::string_view raw(const Ctx& c) const {
        if (c.record.size() < size_t(offset) + width) return {};
        return c.record.substr(offset, width);
    }
};

struct CharFieldNode : FieldNode {
    Val eval(Ctx& c) override {
        // A blank record, or a record too short for the field, reads as the field width filled
        // with spaces. This keeps the string length the same as that of a present value.
        if (c.blank) {
            buf.assign(width, ' ');
            return Val::str(buf);
        }
        std::string_view r = raw(c);
        if (r.size() != width) {
            buf.assign(width, ' ');
            return Val::str(buf);
        }
        return Val::str(r);
    }
};

// N and F fields: ASCII text; blanks or garbage read as 0.
double parseAsciiNumber(std::string_view r) {
    size_t i = 0;
    while (i < r.size() && (r[i] == ' ' || r[i] == '\0')) ++i;
    if (i == r.size()) return 0;
    const char* b = r.data() + i;
    const char* e = r.data() + r.size();
    if (*b == '+') ++b;
    double d = 0;
    auto res = std::from_chars(b, e, d, std::chars_format::fixed);
    if (res.ec != std::errc()) return 0;
    return d;
}

struct NumFieldNode : FieldNode {
    Val eval(Ctx& c) override {
        // The integer width is the total width minus the decimals and the decimal point. For
        // example, N(8,2) gives 8-3=5. N(2,2) would give -1, so it is clamped to 1.
        int iw = static_cast<int>(width) - (fdec > 0 ? fdec + 1 : 0);
        if (iw < 1) iw = 1;
        if (c.blank) return Val::num(0, iw, fdec);
        return Val::num(parseAsciiNumber(raw(c)), iw, fdec);
    }
};

struct DateFieldNode : FieldNode {
    Val eval(Ctx& c) override {
        // Date 0 stands for the empty date. Other code here checks for it too, for example dateAdd
        // and parseDateLiteral.
        if (c.blank) return Val::dat(0);
        return Val::dat(julianFromDbf(raw(c)));
    }
};

struct LogFieldNode : FieldNode {
    Val eval(Ctx& c) override {
        if (c.blank) return Val::log(false);
        std::string_view r = raw(c);
        char ch = r.empty() ? ' ' : r[0];
        // Only T, t, Y or y count as true. A space, '?', F, N or a field too short to read (an
        // empty view) all read as false.
        return Val::log(ch == 'T' || ch == 't' || ch == 'Y' || ch == 'y');
    }
};

struct MemoFieldNode : FieldNode {
    Val eval(Ctx& c) override {
        // Memo text comes from the table rather than from the record bytes, so it needs c.table.
        // With no table, or with a blank record, the result is an empty string still marked as
        // memo.
        if (c.blank || !c.table) {
            buf.clear();
        } else {
            buf = c.table->getMemo(number);
        }
        Val v = Val::str(buf);
        v.memo = true;
        return v;
    }
};

// Binary numbers (I, B, Y, +, O) and other exotic types go through the table.
struct OtherNumFieldNode : FieldNode {
    Val eval(Ctx& c) override {
        // The display width only chooses between 10 and 20 digits, based on whether the stored
        // field is wider than 10 bytes.
        int iw = static_cast<int>(width) > 10 ? 20 : 10;
        if (c.blank || !c.table) return Val::num(0, iw, fdec);
        auto v = c.table->getNumber(number);
        // A missing number from the table reads as 0.
        return Val::num(v ? *v : 0.0, iw, fdec);
    }
};

struct OtherDateFieldNode : FieldNode {  // T and @: the day part
    Val eval(Ctx& c) override {
        if (c.blank || !c.table) return Val::dat(0);
        return Val::dat(c.table->getDate(number));
    }
};

struct OtherCharFieldNode : FieldNode {  // V, Q and other text forms
    Val eval(Ctx& c) override {
        if (c.blank || !c.table)
            buf.assign(width, ' ');
        else
            buf = c.table->getString(number);
        return Val::str(buf);
    }
};

// A memo field is checked first, whatever its type letter is. After that, the type letter picks
// the node class. The static type stays Character for memo fields and for any unlisted letter,
// which go to OtherCharFieldNode. All nodes copy the record layout from FieldInfo, so the fast
// C/N/D/L paths can slice the raw record without calling into the table.
NodePtr makeField(Table* table, int number, int pos) {
    const FieldInfo& f = table->field(number);
    std::unique_ptr<FieldNode> n;
    T t = T::Character;
    if (f.isMemo()) {
        n = std::make_unique<MemoFieldNode>();
    } else {
        switch (f.type) {
        case 'C': n = std::make_unique<CharFieldNode>(); break;
        case 'N':
        case 'F': n = std::make_unique<NumFieldNode>(); t = T::Numeric; break;
        case 'D': n = std::make_unique<DateFieldNode>(); t = T::Date; break;
        case 'L': n = std::make_unique<LogFieldNode>(); t = T::Logical; break;
        case 'I':
        case 'B':
        case 'Y':
        case '+':
        case 'O': n = std::make_unique<OtherNumFieldNode>(); t = T::Numeric; break;
        case 'T':
        case '@': n = std::make_unique<OtherDateFieldNode>(); t = T::Date; break;
        default: n = std::make_unique<OtherCharFieldNode>(); break;
        }
    }
    n->number = number;
    n->offset = f.offset;
    n->width = f.width;
    n->fdec = static_cast<int>(f.decimals);
    n->ftype = f.type;
    n->pos = pos;
    n->type = t;
    n->memo = f.isMemo();
    // Marks the node as a direct field reference. The node's base class carries this flag, and
    // none of the code shown here reads it.
    n->fieldRef = true;
    return n;
}

// ---------------------------------------------------------------- operators

void needType(const Val& v, T t, const char* op, int pos, const Ctx& c) {
    if (v.type != t)
        raise(K::Type, std::string("Operator ") + op + " erwartet " + typeName(t) + ", erhalten " +
                           typeName(v.type),
              pos, c.source ? *c.source : std::string());
}

// Returns 10 unless the magnitude is at least 1e10. For example, 12345678901 gives 20.
int16_t widthFor(double n) {
    double a = std::fabs(n);
    return a >= 1e10 ? 20 : 10;
}

struct NegNode : Node {
    NodePtr a;
    bool minus = true;
    Val eval(Ctx& c) override {
        Val v = a->eval(c);
        needType(v, T::Numeric, minus ? "-" : "+", pos, c);
        // Unary plus only checks the type and returns the operand unchanged, including its width
        // and decimals.
        if (minus) v.number = -v.number;
        return v;
    }
};

struct NotNode : Node {
    NodePtr a;
    Val eval(Ctx& c) override {
        Val v = a->eval(c);
        needType(v, T::Logical, ".NOT.", pos, c);
        return Val::log(!v.logical);
    }
};

struct AndOrNode : Node {
    NodePtr a, b;
    bool isAnd = true;
    Val eval(Ctx& c) override {
        Val l = a->eval(c);
        needType(l, T::Logical, isAnd ? ".AND." : ".OR.", pos, c);
        // Short-circuits. .AND. with a false left side and .OR. with a true left side return the
        // left value without evaluating b. A type error on the right side is therefore only raised
        // when the right side is actually evaluated.
        if (isAnd ? !l.logical : l.logical) return Val::log(l.logical);
        Val r = b->eval(c);
        needType(r, T::Logical, isAnd ? ".AND." : ".OR.", pos, c);
        return Val::log(r.logical);
    }
};

// Shared by ArithNode and CmpNode. opName gives the spelling used in their error messages.
enum class Op { Add, Sub, Mul, Div, Mod, Pow, Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Contains };

const char* opName(Op op) {
    switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Pow: return "^";
    case Op::Eq: return "=";
    case Op::ExactEq: return "==";
    case Op::Ne: return "<>";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::Contains: return "$";
    }
    return "?";
}

// The bounds are computed once and cached in function-local statics. Both are used only by
// dateAdd.
int32_t dateMin() {
    static int32_t v = julianFromYmd(100, 1, 1);
    return v;
}
int32_t dateMax() {
    static int32_t v = julianFromYmd(9999, 12, 31);
    return v;
}
int32_t dateAdd(int32_t d, double n) {
    if (d == 0) return 0;
    double r = static_cast<double>(d) + std::trunc(n);
    if (!(r >= dateMin() && r <= dateMax())) return 0;
    return static_cast<int32_t>(r);
}

struct ArithNode : Node {
    NodePtr a, b;
    Op op = Op::Add;
    std::string buf;
    // Reports the operand types actually seen at run time. This can happen when the static type
    // was Invalid at parse time.
    [[noreturn]] void mismatch(const Val& l, const Val& r, const Ctx& c) {
        raise(K::Type,
              std::string("Operator ") + opName(op) + " mit " + typeName(l.type) + " und " + typeName(r.type),
              pos, c.source ? *c.source : std::string());
    }
    Val eval(Ctx& c) override {
        // Both operands are always evaluated before any type is checked. There is no short-circuit
        // here.
        Val l = a->eval(c);
        Val r = b->eval(c);
        // The configured decimal count is used for results of /, % and ^, whose precision cannot
        // be derived from the operands.
        const int decs = expressionOptions().decimals;
        if (l.type == T::Numeric && r.type == T::Numeric) {
            double n = 0;
            int dec = 0;
            switch (op) {
            case Op::Add: n = l.number + r.number; dec = std::max(l.dec, r.dec); break;
            case Op::Sub: n = l.number - r.number; dec = std::max(l.dec, r.dec); break;
            // Multiplication adds the decimal counts. For example, 1.25 * 2.5 gives decimals 2+1=3
            // before the cap of 15 below.
            case Op::Mul: n = l.number * r.number; dec = l.dec + r.dec; break;
            case Op::Div:
                if (r.number == 0) raise(K::ZeroDivisor, "Division durch Null", pos, *c.source);
                n = l.number / r.number;
                dec = decs;
                break;
            case Op::Mod:
                if (r.number == 0) raise(K::ZeroDivisor, "Division durch Null", pos, *c.source);
                n = std::fmod(l.number, r.number);  // Clipper: sign of the dividend
                // fmod keeps the sign of the dividend, which Clipper keeps. Other dialects move a
                // nonzero result to the sign of the divisor. For example, -7 % 3: fmod gives -1,
                // the signs differ, so the result becomes -1+3=2. Under Clipper it stays -1.
                if (c.dialect != Dialect::Clipper && n != 0 && ((n < 0) != (r.number < 0))) n += r.number;
                dec = decs;
                break;
            case Op::Pow: n = std::pow(l.number, r.number); dec = decs; break;
            default: break;
            }
            if (dec > 15) dec = 15;
            // The width depends on the result's magnitude, not on the operands' widths.
            return Val::num(n, widthFor(n), dec);
        }
        if (op == Op::Add || op == Op::Sub) {
            if (l.type == T::Character && r.type == T::Character) {
                // Plain concatenation. The result length is the sum of both lengths.
                if (op == Op::Add) {
                    buf.assign(l.text);
                    buf.append(r.text);
                } else {
                    // String minus moves the left side's trailing blanks to the end of the result.
                    // The part left by rtrimBlanks is followed by the right text and then the
                    // removed blanks. For example, "AB  " - "CD" gives "ABCD  ". The total length
                    // equals plain concatenation.
                    std::string_view lt = rtrimBlanks(l.text);
                    buf.assign(lt);
                    buf.append(r.text);
                    buf.append(l.text.size() - lt.size(), ' ');
                }
                // The result points into buf, so it is only valid until this node is evaluated
                // again.
                return Val::str(buf);
            }
            // Date ± number goes through dateAdd. Number + date is allowed only for +. Date - date
            // gives a whole day count with width 10 and 0 decimals.
            if (l.type == T::Date && r.type == T::Numeric)
                return Val::dat(dateAdd(l.date, op == Op::Add ? r.number : -r.number));
            if (op == Op::Add && l.type == T::Numeric && r.type == T::Date) return Val::dat(dateAdd(r.date, l.number));
            if (op == Op::Sub && l.type == T::Date && r.type == T::Date)
                return Val::num(static_cast<double>(l.date) - r.date, 10, 0);
        }
        // Every combination not handled above ends here, for example character + numeric or date *
        // numeric.
        mismatch(l, r, c);
    }
};

struct CmpNode : Node {
    NodePtr a, b;
    Op op = Op::Eq;
    Val eval(Ctx& c) override {
        Val l = a->eval(c);
        Val r = b->eval(c);
        // Run-time check: both sides must have the same type and must not be Invalid. This repeats
        // the parse-time check for operands whose static type was unknown.
        if (l.type != r.type || l.type == T::Invalid)
            raise(K::Type,
                  std::string("Vergleich ") + opName(op) + " mit " + typeName(l.type) + " und " + typeName(r.type),
                  pos, c.source ? *c.source : std::string());
        int cmp = 0;
        switch (l.type) {
        case T::Character:
            if (op == Op::Contains) {
                // A $ B tests whether A occurs inside B. An empty left string, or one longer than
                // the right, gives false without searching.
                if (l.text.empty() || l.text.size() > r.text.size()) return Val::log(false);
                return Val::log(r.text.find(l.text) != std::string_view::npos);
            }
            // == on strings compares the full text byte for byte. The other string comparisons go
            // through compareStrings with the configured exact option.
            if (op == Op::ExactEq) return Val::log(l.text == r.text);
            cmp = compareStrings(l.text, r.text, expressionOptions().exact);
            break;
        case T::Numeric: cmp = l.number < r.number ? -1 : (l.number > r.number ? 1 : 0); break;
        case T::Date: cmp = l.date < r.date ? -1 : (l.date > r.date ? 1 : 0); break;
        // For logical values, false sorts before true.
        case T::Logical: cmp = int(l.logical) - int(r.logical); break;
        default: break;
        }
        // $ is only defined for strings. For any other type, it fails here after the ordering was
        // already computed.
        if (op == Op::Contains)
            raise(K::Type, std::string("Operator $ mit ") + typeName(l.type), pos, *c.source);
        switch (op) {
        case Op::Eq:
        case Op::ExactEq: return Val::log(cmp == 0);
        case Op::Ne: return Val::log(cmp != 0);
        case Op::Lt: return Val::log(cmp < 0);
        case Op::Le: return Val::log(cmp <= 0);
        case Op::Gt: return Val::log(cmp > 0);
        case Op::Ge: return Val::log(cmp >= 0);
        default: return Val::log(false);
        }
    }
};

// ---------------------------------------------------------------- lexer

enum class Tok {
    End, Number, String, Ident, Logical, DateLit, LParen, RParen, Comma, Arrow,
    Plus, Minus, Star, Slash, Percent, Pow, Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Dollar,
    Not, And, Or, Dot
};

struct Token {
    Tok kind = Tok::End;
    int pos = 0;  // 1-based
    std::string text;
    double number = 0;
    int decimals = 0;
    // intDigits and decimals count the digits before and after the decimal point, as set by
    // lexNumber. Only decimals is used, as the constant's decimal count.
    int intDigits = 0;
    bool logical = false;
    int32_t date = 0;
};

} // namespace

struct Parser::Impl {
    // Held by reference, so the string passed to Parser must outlive the parser.
    const std::string& src;
    Table* table;
    size_t i = 0;
    Token tok;
    // Set by next() after each token: false after an operand or ')', true after operators, '(' and
    // ','. It only decides whether '[' opens a string. For example, "[abc]" at the start is a
    // string, but '[' after an identifier is an unexpected character.
    bool operandExpected = true;
    // The current recursion depth, counted by enter() in parseNot, parseUnary and parsePrimary.
    // The limit is 200.
    int depth = 0;

    Impl(const std::string& s, Table* t) : src(s), table(t) {}

    [[noreturn]] void fail(K kind, const std::string& what, int pos) { raise(kind, what, pos, src); }

    // Compares src at position `at` with `word` without regard to case. word must be given in
    // uppercase. The match fails if the word would run past the end of the source.
    bool matchDotted(size_t at, const char* word) {
        size_t n = std::strlen(word);
        if (at + n > src.size()) return false;
        for (size_t k = 0; k < n; ++k)
            if (upper(src[at + k]) != word[k]) return false;
        return true;
    }

    void next() {
        while (i < src.size() && (src[i] == ' ' || src[i] == '\t' || src[i] == '\r' || src[i] == '\n')) ++i;
        tok = Token();
        // Token positions are 1-based. An empty or all-blank source gives End at position
        // length+1.
        tok.pos = static_cast<int>(i) + 1;
        if (i >= src.size()) {
            tok.kind = Tok::End;
            return;
        }
        char c = src[i];
        // The previous state is kept because '[' is judged by what came before it, and the flag is
        // overwritten just below.
        bool wasOperand = operandExpected;
        operandExpected = true;  // after most tokens an operand follows
        auto single = [&](Tok k, size_t len = 1) {
            tok.kind = k;
            i += len;
        };
        // A digit, or a dot directly followed by a digit, starts a number. This is how ".5" reads
        // as a number.
        if (isDigit(c) || (c == '.' && i + 1 < src.size() && isDigit(src[i + 1]))) {
            lexNumber();
            operandExpected = false;
            return;
        }
        if (c == '.') {
            // Dotted keywords are matched without regard to case. .T. and .Y. are true, .F. and
            // .N. are false. For example, ".and." becomes And.
            if (matchDotted(i + 1, "T.") || matchDotted(i + 1, "Y.")) {
                tok.kind = Tok::Logical, tok.logical = true, i += 3;
                operandExpected = false;
                return;
            }
            if (matchDotted(i + 1, "F.") || matchDotted(i + 1, "N.")) {
                tok.kind = Tok::Logical, tok.logical = false, i += 3;
                operandExpected = false;
                return;
            }
            if (matchDotted(i + 1, "AND.")) return single(Tok::And, 5);
            if (matchDotted(i + 1, "OR.")) return single(Tok::Or, 4);
            if (matchDotted(i + 1, "NOT.")) return single(Tok::Not, 5);
            // alias.name (dotted field reference)
            single(Tok::Dot);
            return;
        }
        if (isIdentStart(c)) {
            size_t b = i;
            while (i < src.size() && isIdentChar(src[i])) ++i;
            tok.kind = Tok::Ident;
            // Identifiers are uppercased here, so field names, aliases and function names all
            // reach the parser in uppercase.
            tok.text = upperStr(std::string_view(src).substr(b, i - b));
            operandExpected = false;
            return;
        }
        // Strings may be enclosed in " ", ' ', or [ ] when an operand is expected. There is no
        // escaping: the first matching closing character ends the string, so a string cannot
        // contain its own delimiter.
        if (c == '"' || c == '\'' || (c == '[' && wasOperand)) {
            char close = c == '[' ? ']' : c;
            size_t e = src.find(close, i + 1);
            if (e == std::string::npos) fail(K::Syntax, "Zeichenkette nicht abgeschlossen", tok.pos);
            tok.kind = Tok::String;
            tok.text = src.substr(i + 1, e - i - 1);
            i = e + 1;
            operandExpected = false;
            return;
        }
        if (c == '{') {
            size_t e = src.find('}', i + 1);
            if (e == std::string::npos) fail(K::Syntax, "Datumskonstante nicht abgeschlossen", tok.pos);
            std::string_view body = std::string_view(src).substr(i + 1, e - i - 1);
            tok.kind = Tok::DateLit;
            // An empty "{}" or a blank body gives date 0, the empty date.
            tok.date = parseDateLiteral(body, tok.pos);
            i = e + 1;
            operandExpected = false;
            return;
        }
        // One character of lookahead for two-character operators. It is '\0' at the end of the
        // source.
        char n1 = i + 1 < src.size() ? src[i + 1] : '\0';
        switch (c) {
        case '(': return single(Tok::LParen);
        // After ')', a binary operator is expected, so a following '[' is not read as a string.
        case ')': operandExpected = false; return single(Tok::RParen);
        case ',': return single(Tok::Comma);
        case '+': return single(Tok::Plus);
        // "->" is the alias arrow. "**" is the same as "^".
        case '-': return n1 == '>' ? single(Tok::Arrow, 2) : single(Tok::Minus);
        case '*': return n1 == '*' ? single(Tok::Pow, 2) : single(Tok::Star);
        case '/': return single(Tok::Slash);
        case '%': return single(Tok::Percent);
        case '^': return single(Tok::Pow);
        case '$': return single(Tok::Dollar);
        // "#", "!=" and "<>" all mean not-equal. A lone '!' is NOT.
        case '#': return single(Tok::Ne);
        case '=': return n1 == '=' ? single(Tok::ExactEq, 2) : single(Tok::Eq);
        case '!': return n1 == '=' ? single(Tok::Ne, 2) : single(Tok::Not);
        case '<':
            if (n1 == '>') return single(Tok::Ne, 2);
            if (n1 == '=') return single(Tok::Le, 2);
            return single(Tok::Lt);
        case '>': return n1 == '=' ? single(Tok::Ge, 2) : single(Tok::Gt);
        case ':':
            // ":=" is reported as unsupported. A lone ':' falls through to the
            // unexpected-character error below.
            if (n1 == '=') fail(K::Unsupported, "Zuweisung wird nicht unterstützt", tok.pos);
            break;
        case '&': fail(K::Unsupported, "Makro-Operator & wird nicht unterstützt", tok.pos);
        default: break;
        }
        std::string shown;
        unsigned char uc = static_cast<unsigned char>(c);
        // Printable ASCII characters are shown quoted. Any other byte is shown as its decimal
        // value.
        if (uc >= 0x20 && uc < 0x7f)
            shown = std::string("'") + c + "'";
        else
            shown = "Byte " + std::to_string(uc);
        fail(K::Syntax, "unerwartetes Zeichen " + shown, tok.pos);
    }

    void lexNumber() {
        size_t b = i;
        while (i < src.size() && isDigit(src[i])) ++i;
        tok.intDigits = static_cast<int>(i - b);
        // Takes a fraction only when the dot does not start a dotted keyword. So "1.AND.X" lexes
        // as 1, And, X, and "3.T." does not become a number with decimals.
        if (i < src.size() && src[i] == '.') {
            // a number never swallows the dot of .AND. .OR. .NOT. .T. .F.
            bool keyword = matchDotted(i + 1, "AND.") || matchDotted(i + 1, "OR.") || matchDotted(i + 1, "NOT.") ||
                           matchDotted(i + 1, "T.") || matchDotted(i + 1, "F.") || matchDotted(i + 1, "Y.") ||
                           matchDotted(i + 1, "N.");
            if (!keyword) {
                ++i;
                size_t d = i;
                while (i < src.size() && isDigit(src[i])) ++i;
                // The count of fraction digits becomes the constant's decimals. For example,
                // "12.340" gives 3, and "3." gives 0.
                tok.decimals = static_cast<int>(i - d);
            }
        }
        tok.kind = Tok::Number;
        std::string_view t = std::string_view(src).substr(b, i - b);
        double v = 0;
        std::string tmp(t);
        // from_chars needs a leading digit and rejects a trailing dot. So ".5" becomes "0.5" and
        // "3." becomes "3" before parsing.
        if (!tmp.empty() && tmp[0] == '.') tmp.insert(tmp.begin(), '0');
        if (!tmp.empty() && tmp.back() == '.') tmp.pop_back();
        auto r = std::from_chars(tmp.data(), tmp.data() + tmp.size(), v);
        if (r.ec != std::errc()) fail(K::Syntax, "ungültige Zahl", tok.pos);
        tok.number = v;
        // A letter directly after a number, as in "12ab", is rejected. The error reports the
        // letter's 1-based position.
        if (i < src.size() && isIdentStart(src[i]))
            fail(K::Syntax, "Operator erwartet", static_cast<int>(i) + 1);
    }

    // Leading and trailing spaces are trimmed, and an empty body gives the empty date. The '^'
    // form needs exactly three numeric parts of at most 4 digits each. The parts are separated by
    // '-', '/' or '.', and a separator must follow at least one digit. julianFromYmd returning 0
    // is taken as an invalid date.
    int32_t parseDateLiteral(std::string_view body, int pos) {
        size_t k = 0;
        while (k < body.size() && body[k] == ' ') ++k;
        body.remove_prefix(k);
        while (!body.empty() && body.back() == ' ') body.remove_suffix(1);
        if (body.empty()) return 0;
        if (body[0] == '^') {
            int y = 0, m = 0, d = 0;
            int parts[3] = {0, 0, 0}, n = 0, digits = 0;
            for (size_t j = 1; j < body.size(); ++j) {
                char ch = body[j];
                if (isDigit(ch)) {
                    if (n == 3) fail(K::Syntax, "ungültige Datumskonstante", pos);
                    parts[n] = parts[n] * 10 + (ch - '0');
                    if (++digits > 4) fail(K::Syntax, "ungültige Datumskonstante", pos);
                } else if ((ch == '-' || ch == '/' || ch == '.') && digits > 0 && n < 2) {
                    ++n;
                    digits = 0;
                } else {
                    fail(K::Syntax, "ungültige Datumskonstante", pos);
                }
            }
            // The check rejects fewer than two separators or a trailing separator, such as
            // "{^1-2-}".
            if (n != 2 || digits == 0) fail(K::Syntax, "ungültige Datumskonstante", pos);
            y = parts[0], m = parts[1], d = parts[2];
            int32_t jd = julianFromYmd(y, m, d);
            if (jd == 0) fail(K::Syntax, "ungültige Datumskonstante", pos);
            return jd;
        }
        // Any other form may contain only digits, '.', '/', '-' and spaces. Its meaning is left to
        // parseDate, where 0 again means invalid.
        for (char ch : body)
            if (!isDigit(ch) && ch != '.' && ch != '/' && ch != '-' && ch != ' ')
                fail(K::Syntax, "ungültige Datumskonstante", pos);
        int32_t jd = parseDate(body);
        if (jd == 0) fail(K::Syntax, "ungültige Datumskonstante", pos);
        return jd;
    }

    // ------------------------------------------------------------ grammar

    NodePtr parseAll() {
        // Reads the first token. An empty expression is reported at position 1. Any token left
        // after a full expression is an error, with a specific message for a stray ')'.
        next();
        if (tok.kind == Tok::End) fail(K::Syntax, "leerer Ausdruck", 1);
        NodePtr n = parseOr();
        if (tok.kind != Tok::End) {
            if (tok.kind == Tok::RParen) fail(K::Syntax, "')' ohne '('", tok.pos);
            fail(K::Syntax, "Operator erwartet", tok.pos);
        }
        return n;
    }

    // Guards the recursive paths (nested NOT, unary signs and parenthesised primaries) against
    // stack exhaustion. Each caller decrements the depth after its recursive call returns. On
    // failure the exception unwinds the parse.
    void enter() {
        if (++depth > 200) fail(K::Syntax, "Ausdruck zu tief verschachtelt", tok.pos);
    }

    // Parse-time check. A node of type Invalid is accepted here, and its type is checked by
    // needType when it is evaluated.
    void checkLogical(const Node& n, const char* op, int pos) {
        if (n.type != T::Invalid && n.type != T::Logical)
            fail(K::Type, std::string("Operator ") + op + " erwartet L, erhalten " + typeName(n.type), pos);
    }

    // Precedence from loosest to tightest is: .OR., .AND., .NOT., comparisons, + -, * / %, ^,
    // unary signs, primaries. Binary levels loop, so they associate to the left. For example, A
    // .OR. B .OR. C builds Or(Or(A,B),C).
    NodePtr parseOr() {
        NodePtr l = parseAnd();
        while (tok.kind == Tok::Or) {
            int p = tok.pos;
            next();
            NodePtr r = parseAnd();
            checkLogical(*l, ".OR.", p);
            checkLogical(*r, ".OR.", p);
            auto n = std::make_unique<AndOrNode>();
            n->isAnd = false;
            n->pos = p;
            n->type = T::Logical;
            n->a = std::move(l);
            n->b = std::move(r);
            l = std::move(n);
        }
        return l;
    }

    NodePtr parseAnd() {
        NodePtr l = parseNot();
        while (tok.kind == Tok::And) {
            int p = tok.pos;
            next();
            NodePtr r = parseNot();
            checkLogical(*l, ".AND.", p);
            checkLogical(*r, ".AND.", p);
            auto n = std::make_unique<AndOrNode>();
            n->pos = p;
            n->type = T::Logical;
            n->a = std::move(l);
            n->b = std::move(r);
            l = std::move(n);
        }
        return l;
    }

    // NOT binds looser than comparisons, so ".NOT. A = B" is .NOT.(A = B). A NOT after an
    // operator, as in "A = !B", is handled by parseUnary instead.
    NodePtr parseNot() {
        if (tok.kind == Tok::Not) {
            int p = tok.pos;
            enter();
            next();
            NodePtr a = parseNot();
            --depth;
            checkLogical(*a, ".NOT.", p);
            auto n = std::make_unique<NotNode>();
            n->pos = p;
            n->type = T::Logical;
            n->a = std::move(a);
            return n;
        }
        return parseCompare();
    }

    // Sets `is` to false for any token that is not a comparison. The returned Op is then
    // meaningless.
    static Op cmpOp(Tok k, bool& is) {
        is = true;
        switch (k) {
        case Tok::Eq: return Op::Eq;
        case Tok::ExactEq: return Op::ExactEq;
        case Tok::Ne: return Op::Ne;
        case Tok::Lt: return Op::Lt;
        case Tok::Le: return Op::Le;
        case Tok::Gt: return Op::Gt;
        case Tok::Ge: return Op::Ge;
        case Tok::Dollar: return Op::Contains;
        default: is = false; return Op::Eq;
        }
    }

    NodePtr parseCompare() {
        NodePtr l = parseAdd();
        for (;;) {
            bool is = false;
            Op op = cmpOp(tok.kind, is);
            if (!is) break;
            int p = tok.pos;
            next();
            NodePtr r = parseAdd();
            // Types are checked only when both sides are known. Comparisons chain to the left, so
            // "A = B = C" is (A = B) = C, which then requires C to be logical.
            if (l->type != T::Invalid && r->type != T::Invalid) {
                if (l->type != r->type || (op == Op::Contains && l->type != T::Character))
                    fail(K::Type,
                         std::string("Vergleich ") + opName(op) + " mit " + typeName(l->type) + " und " +
                             typeName(r->type),
                         p);
            }
            auto n = std::make_unique<CmpNode>();
            n->pos = p;
            n->op = op;
            n->type = T::Logical;
            n->a = std::move(l);
            n->b = std::move(r);
            l = std::move(n);
        }
        return l;
    }

    // Gives the static result type by the same rules that ArithNode::eval applies at run time, and
    // the two must be kept in step. An Invalid operand makes the result Invalid and defers the
    // check to evaluation.
    T arithType(Op op, T a, T b, int p) {
        if (a == T::Invalid || b == T::Invalid) return T::Invalid;
        if (a == T::Numeric && b == T::Numeric) return T::Numeric;
        if (op == Op::Add || op == Op::Sub) {
            if (a == T::Character && b == T::Character) return T::Character;
            if (a == T::Date && b == T::Numeric) return T::Date;
            if (op == Op::Add && a == T::Numeric && b == T::Date) return T::Date;
            if (op == Op::Sub && a == T::Date && b == T::Date) return T::Numeric;
        }
        fail(K::Type, std::string("Operator ") + opName(op) + " mit " + typeName(a) + " und " + typeName(b), p);
    }

    NodePtr makeArith(Op op, NodePtr l, NodePtr r, int p) {
        T t = arithType(op, l->type, r->type, p);
        auto n = std::make_unique<ArithNode>();
        n->pos = p;
        n->op = op;
        n->type = t;
        n->a = std::move(l);
        n->b = std::move(r);
        return n;
    }

    NodePtr parseAdd() {
        NodePtr l = parseMul();
        while (tok.kind == Tok::Plus || tok.kind == Tok::Minus) {
            Op op = tok.kind == Tok::Plus ? Op::Add : Op::Sub;
            int p = tok.pos;
            next();
            l = makeArith(op, std::move(l), parseMul(), p);
        }
        return l;
    }

    NodePtr parseMul() {
        NodePtr l = parsePow();
        while (tok.kind == Tok::Star || tok.kind == Tok::Slash || tok.kind == Tok::Percent) {
            Op op = tok.kind == Tok::Star ? Op::Mul : (tok.kind == Tok::Slash ? Op::Div : Op::Mod);
            int p = tok.pos;
            next();
            l = makeArith(op, std::move(l), parsePow(), p);
        }
        return l;
    }

    // ^ associates to the left: 2^3^2 parses as (2^3)^2 = 64. Unary signs bind tighter, so -2^2 is
    // (-2)^2 = 4.
    NodePtr parsePow() {
        NodePtr l = parseUnary();
        while (tok.kind == Tok::Pow) {
            int p = tok.pos;
            next();
            l = makeArith(Op::Pow, std::move(l), parseUnary(), p);
        }
        return l;
    }

    // Signs and NOT can stack, as in "- -X". Each level counts toward the depth limit. A sign
    // needs a Numeric or Invalid operand, and the NegNode takes the operand's static type.
    NodePtr parseUnary() {
        if (tok.kind == Tok::Plus || tok.kind == Tok::Minus || tok.kind == Tok::Not) {
            Tok k = tok.kind;
            int p = tok.pos;
            enter();
            next();
            NodePtr a = parseUnary();
            --depth;
            if (k == Tok::Not) {
                checkLogical(*a, ".NOT.", p);
                auto n = std::make_unique<NotNode>();
                n->pos = p;
                n->type = T::Logical;
                n->a = std::move(a);
                return n;
            }
            if (a->type != T::Invalid && a->type != T::Numeric)
                fail(K::Type, std::string("Vorzeichen ") + (k == Tok::Minus ? "-" : "+") + " vor " + typeName(a->type),
                     p);
            auto n = std::make_unique<NegNode>();
            n->pos = p;
            n->minus = k == Tok::Minus;
            n->type = a->type;
            n->a = std::move(a);
            return n;
        }
        return parsePrimary();
    }

    // Takes the table path's last '/'-separated component, drops the extension, and uppercases the
    // rest. For example, "/x/orders.dbf" gives "ORDERS". A dot at position 0 is kept, and with no
    // table the alias is empty.
    std::string alias() const {
        if (!table) return {};
        std::string p = table->path();
        size_t s = p.find_last_of('/');
        if (s != std::string::npos) p = p.substr(s + 1);
        size_t d = p.find_last_of('.');
        if (d != std::string::npos && d > 0) p = p.substr(0, d);
        return upperStr(p);
    }

    NodePtr fieldRef(const std::string& name, int pos) {
        if (!table) fail(K::UnknownField, name, pos);
        int n = table->fieldNumber(name);
        // Fields are looked up by number, where 0 means not found. A name longer than 10
        // characters is retried using only its first 10 characters.
        if (n == 0 && name.size() > 10) n = table->fieldNumber(name.substr(0, 10));
        if (n == 0) fail(K::UnknownField, name, pos);
        return makeField(table, n, pos);
    }

    // Every primary, including each pair of parentheses, adds one level. So more than 200 nested
    // parentheses fail here.
    NodePtr parsePrimary() {
        enter();
        NodePtr r = parsePrimaryInner();
        --depth;
        return r;
    }

    NodePtr parsePrimaryInner() {
        // The token is copied because next() overwrites tok before the constant is built.
        Token t = tok;
        switch (t.kind) {
        case Tok::Number: {
            next();
            // Numeric constants get width 10 and the literal's own count of fraction digits.
            return makeConst(Val::num(t.number, 10, t.decimals), t.pos);
        }
        case Tok::String: {
            next();
            std::string s = t.text;
            // The text goes in as storage with an empty value, so makeConst can point the value at
            // the node's own copy.
            return makeConst(Val::str({}), t.pos, std::move(s));
        }
        case Tok::Logical: next(); return makeConst(Val::log(t.logical), t.pos);
        case Tok::DateLit: next(); return makeConst(Val::dat(t.date), t.pos);
        case Tok::LParen: {
            next();
            NodePtr n = parseOr();
            if (tok.kind != Tok::RParen) fail(K::Syntax, "')' erwartet", tok.pos);
            next();
            return n;
        }
        case Tok::Ident: {
            next();
            // An identifier followed by '(' is a function call.
            if (tok.kind == Tok::LParen) return parseCall(t);
            if (tok.kind == Tok::Arrow) {
                next();
                if (tok.kind != Tok::Ident) fail(K::Syntax, "Feldname nach -> erwartet", tok.pos);
                Token f = tok;
                next();
                // With "->", the alias must be FIELD, _FIELD or the open table's alias. M and
                // MEMVAR are reported as unsupported instead of as unknown aliases.
                if (t.text == "M" || t.text == "MEMVAR")
                    fail(K::Unsupported, "Speichervariablen werden nicht unterstützt", t.pos);
                if (t.text != "FIELD" && t.text != "_FIELD" && t.text != alias())
                    fail(K::UnknownField, "Alias " + t.text + " existiert nicht", t.pos);
                return fieldRef(f.text, f.pos);
            }
            // "name.field" is accepted only when name equals the table alias. Otherwise the Dot
            // token is left in place and the caller reports "Operator erwartet".
            if (tok.kind == Tok::Dot && table && t.text == alias()) {
                next();
                if (tok.kind != Tok::Ident) fail(K::Syntax, "Feldname nach . erwartet", tok.pos);
                Token f = tok;
                next();
                return fieldRef(f.text, f.pos);
            }
            return fieldRef(t.text, t.pos);
        }
        // fail never returns, so these cases do not fall through.
        case Tok::End: fail(K::Syntax, "Operand erwartet, Ausdruck endet", t.pos);
        case Tok::RParen: fail(K::Syntax, "Operand erwartet vor ')'", t.pos);
        default: fail(K::Syntax, "Operand erwartet", t.pos);
        }
    }

    NodePtr parseCall(const Token& name) {
        next();  // past '('
        std::vector<NodePtr> args;
        // "F()" gives an empty argument list. A leading comma, a doubled comma or a trailing comma
        // each fail with "Argument erwartet".
        if (tok.kind != Tok::RParen) {
            for (;;) {
                if (tok.kind == Tok::Comma || tok.kind == Tok::RParen)
                    fail(K::Syntax, "Argument erwartet", tok.pos);
                args.push_back(parseOr());
                // The check runs after each argument is pushed, so a 65th argument fails.
                if (args.size() > 64) fail(K::ArgumentCount, name.text + "()", name.pos);
                if (tok.kind == Tok::Comma) {
                    next();
                    continue;
                }
                if (tok.kind != Tok::RParen) fail(K::Syntax, "',' oder ')' erwartet", tok.pos);
                break;
            }
        }
        next();  // past ')'
        // The function name, the arguments, the table and the source are passed to makeCall, which
        // builds the call node.
        return makeCall(name.text, name.pos, std::move(args), table, src);
    }
};

// The Impl keeps only a reference to source, so the caller's string must outlive the Parser.
Parser::Parser(const std::string& source, Table* table) : impl_(std::make_unique<Impl>(source, table)) {}
Parser::~Parser() = default;
NodePtr Parser::parse() { return impl_->parseAll(); }

} // namespace tabulon::engine::expr
