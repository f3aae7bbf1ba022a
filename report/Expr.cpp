/*
 * Parses report expressions into a tree of Nodes and evaluates them against a Scope, which
 * supplies names, functions and aggregate values. Expr::parse runs a recursive-descent Parser that
 * collects the names used and records each aggregate call together with its argument, which is
 * parsed as an Expr of its own; an aggregate node stays unusable until setAggregateId gives it an
 * id. Template splits text into literal parts and bracketed expressions. Values convert between
 * types using a comma as the decimal separator, dotted dates and Ja/Nein for logicals.
 */
#include "report/Expr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/Date.h"

namespace tabulon::report {

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A decimals value of 0 or more gives a fixed count, capped at 15; a negative value gives the
// shortest form, e.g. 2.5 prints as "2.5000000000", is trimmed to "2.5" and becomes "2,5". A tiny
// negative number trims down to "-0" and is shown as "0".
std::string numberText(double d, int decimals) {
    if (!std::isfinite(d)) return "0";
    char buf[64];
    if (decimals >= 0) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals > 15 ? 15 : decimals, d);
    } else {
        std::snprintf(buf, sizeof buf, "%.10f", d);
        // Shortest form: trailing zeros and a bare point go.
        char* end = buf + std::strlen(buf);
        while (end > buf && end[-1] == '0')
            --end;
        if (end > buf && end[-1] == '.') --end;
        *end = 0;
        if (std::strcmp(buf, "-0") == 0) std::strcpy(buf, "0");
    }
    std::string s = buf;
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

std::string dateText(int32_t jd) {
    // A day number of 0 or less is an empty date and prints as an empty string; otherwise the
    // result is a two-digit day, a two-digit month and a four-digit year, separated by dots.
    if (jd <= 0) return {};
    int y = 0, m = 0, d = 0;
    engine::ymdFromJulian(jd, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, m, y);
    return buf;
}

std::string Value::toText() const {
    switch (type) {
    case Type::Null:
        return {};
    case Type::Number:
        return numberText(number, decimals);
    case Type::Text:
        return text;
    case Type::Logical:
        return logical ? "Ja" : "Nein";
    case Type::Date:
        return dateText(date);
    }
    return {};
}

double Value::toNumber() const {
    switch (type) {
    case Type::Number:
        return number;
    case Type::Logical:
        return logical ? 1 : 0;
    case Type::Date:
        return date;
    // The comma is changed to a point, so "12,5" gives 12.5. strtod reads only the leading number,
    // so "3 kg" gives 3 and text that is not a number gives 0.
    case Type::Text: {
        std::string s = text;
        for (char& c : s)
            if (c == ',') c = '.';
        char* end = nullptr;
        const double d = std::strtod(s.c_str(), &end);
        return std::isfinite(d) ? d : 0;
    }
    case Type::Null:
        return 0;
    }
    return 0;
}

bool Value::toLogical() const {
    switch (type) {
    case Type::Logical:
        return logical;
    case Type::Number:
        return number != 0;
    case Type::Text: {
        // The match ignores case; any other text, including the empty string, is false.
        const std::string u = upperAscii(text);
        return u == "T" || u == "J" || u == "Y" || u == "TRUE" || u == "JA" || u == ".T.";
    }
    case Type::Date:
        return date != 0;
    case Type::Null:
        return false;
    }
    return false;
}

// Which members matter depends on kind: Const uses value, Name uses name, Unary and Binary use op
// and kids, Call uses name, source and kids, Iif has three kids, and Aggregate uses aggregateId.
struct Node {
    enum class Kind { Const, Name, Call, Unary, Binary, Aggregate, Iif };
    Kind kind = Kind::Const;
    Value value;
    std::string name;   // Name, Call: upper case
    std::string source; // Call: the call as written
    char op = 0;
    int aggregateId = -1;
    std::vector<std::unique_ptr<Node>> kids;
};

namespace {

constexpr size_t kMaxExpression = 8192;
constexpr int kMaxDepth = 800; // about 100 levels of parentheses

enum class Tok { End, Number, String, Ident, Op };

struct Token {
    Tok kind = Tok::End;
    std::string text; // identifier upper case, string contents, operator
    double number = 0;
    size_t pos = 0, end = 0;
};

// Bytes of 0x80 and above count as letters, so UTF-8 names lex as identifiers. '#' may continue a
// name but cannot start one, so "A#B" is a single identifier while "A # B" is a not-equal
// comparison.
bool identStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool identChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '#' || c >= 0x80;
}

} // namespace

class Parser {
public:
    // The first token is read here, so an error in it is thrown from the constructor.
    explicit Parser(std::string_view text) : s_(text) { advance(); }

    // expr_ points at the Expr being built so that addName and the aggregate bookkeeping can
    // append to it while parsing. Empty input and any tokens left over after the expression are
    // rejected.
    std::shared_ptr<Expr> run() {
        auto e = std::shared_ptr<Expr>(new Expr());
        e->text_ = std::string(s_);
        expr_ = e.get();
        if (tok_.kind == Tok::End) error("leerer Ausdruck");
        e->root_ = parseOr(0);
        if (tok_.kind != Tok::End) error("unerwartetes Zeichen");
        return e;
    }

private:
    [[noreturn]] void error(const char* what) {
        // The message quotes at most the first 200 characters and gives the 1-based start of the
        // current token.
        throw ExprError("Fehler im Ausdruck \"" + std::string(s_.substr(0, 200)) +
                        "\" an Position " + std::to_string(tok_.pos + 1) + ": " + what);
    }

    void advance() {
        // The end of the previous token is kept so that parseName can cut out the exact source of
        // each function argument.
        lastEnd_ = tok_.end;
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
        tok_ = Token();
        tok_.pos = pos_;
        if (pos_ >= s_.size()) {
            tok_.end = pos_;
            return;
        }
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        // Digits and points are taken greedily and strtod must consume all of them, so "1.2.3" is
        // an error while ".5" is a number.
        if (std::isdigit(c) || (c == '.' && pos_ + 1 < s_.size() &&
                                std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
            size_t e = pos_;
            while (e < s_.size() &&
                   (std::isdigit(static_cast<unsigned char>(s_[e])) || s_[e] == '.'))
                ++e;
            const std::string num(s_.substr(pos_, e - pos_));
            char* end = nullptr;
            tok_.kind = Tok::Number;
            tok_.number = std::strtod(num.c_str(), &end);
            if (end != num.c_str() + num.size() || !std::isfinite(tok_.number))
                error("ungültige Zahl");
            pos_ = e;
        } else if (c == '\'' || c == '"') {
            // A string ends at the next quote of the same kind; there are no escapes, but the
            // other quote character may appear inside it.
            const size_t close = s_.find(static_cast<char>(c), pos_ + 1);
            if (close == std::string_view::npos) error("Text ohne schließendes Anführungszeichen");
            tok_.kind = Tok::String;
            tok_.text = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
            pos_ = close + 1;
        } else if (identStart(c)) {
            size_t e = pos_;
            while (e < s_.size() && identChar(static_cast<unsigned char>(s_[e])))
                ++e;
            tok_.kind = Tok::Ident;
            tok_.text = upperAscii(s_.substr(pos_, e - pos_));
            pos_ = e;
        } else if (c == '.') {
            // .AND. .OR. .NOT. .T. .F.
            size_t e = pos_ + 1;
            while (e < s_.size() && std::isalpha(static_cast<unsigned char>(s_[e])))
                ++e;
            const std::string word = upperAscii(s_.substr(pos_ + 1, e - pos_ - 1));
            if (e < s_.size() && s_[e] == '.' &&
                (word == "AND" || word == "OR" || word == "NOT" || word == "T" || word == "F")) {
                // .T. and .F. become identifiers so parseName can turn them into logical
                // constants; any other point is a lone "." operator, used for alias.field names.
                tok_.kind = word == "T" || word == "F" ? Tok::Ident : Tok::Op;
                tok_.text = word == "T" ? ".T." : word == "F" ? ".F." : word;
                pos_ = e + 1;
            } else {
                tok_.kind = Tok::Op;
                tok_.text = ".";
                ++pos_;
            }
        } else {
            // The two-character operators are tried first so that "<=" is not split into "<" and
            // "=".
            static const char* const two[] = {"<=", ">=", "<>", "!=", "=="};
            tok_.kind = Tok::Op;
            for (const char* t : two)
                if (s_.substr(pos_, 2) == t) {
                    tok_.text = t;
                    pos_ += 2;
                    tok_.end = pos_;
                    return;
                }
            if (!std::strchr("+-*/=#<>()[],!$", c)) error("unerwartetes Zeichen");
            tok_.text = std::string(1, static_cast<char>(c));
            ++pos_;
        }
        tok_.end = pos_;
    }

    bool isOp(const char* t) const { return tok_.kind == Tok::Op && tok_.text == t; }
    // Accepts identifiers as well, so both AND and .AND. act as the keyword.
    bool isWord(const char* w) const {
        return (tok_.kind == Tok::Ident || tok_.kind == Tok::Op) && tok_.text == w;
    }
    void expect(const char* t, const char* what) {
        if (!isOp(t)) error(what);
        advance();
    }
    void enter(int depth) {
        // Only some levels call this, but depth grows by one on every level, so the limit counts
        // all of them.
        if (depth > kMaxDepth) error("der Ausdruck ist zu tief verschachtelt");
    }

    static std::unique_ptr<Node> binary(char op, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
        auto n = std::make_unique<Node>();
        n->kind = Node::Kind::Binary;
        n->op = op;
        n->kids.push_back(std::move(a));
        n->kids.push_back(std::move(b));
        return n;
    }

    // Precedence from lowest to highest is OR, AND, NOT, comparison, + and -, * and /, sign, then
    // primary; binary operators group to the left.
    std::unique_ptr<Node> parseOr(int depth) {
        enter(depth);
        auto left = parseAnd(depth + 1);
        while (isWord("OR")) {
            advance();
            left = binary('|', std::move(left), parseAnd(depth + 1));
        }
        return left;
    }
    std::unique_ptr<Node> parseAnd(int depth) {
        auto left = parseNot(depth + 1);
        while (isWord("AND")) {
            advance();
            left = binary('&', std::move(left), parseNot(depth + 1));
        }
        return left;
    }
    std::unique_ptr<Node> parseNot(int depth) {
        enter(depth);
        if (isWord("NOT") || isOp("!")) {
            advance();
            auto n = std::make_unique<Node>();
            n->kind = Node::Kind::Unary;
            n->op = '!';
            n->kids.push_back(parseNot(depth + 1));
            return n;
        }
        return parseCompare(depth + 1);
    }
    // Only one comparison is taken, so "a < b < c" leaves the second "<" for run(), which rejects
    // it. All the not-equal spellings map to '#', "<=" maps to 'l' and ">=" to 'g'. '$' tests
    // whether the left text is contained in the right.
    std::unique_ptr<Node> parseCompare(int depth) {
        auto left = parseAdd(depth + 1);
        struct {
            const char* t;
            char op;
        } const ops[] = {{"=", '='}, {"==", '='}, {"<>", '#'}, {"#", '#'},  {"!=", '#'},
                         {"<", '<'}, {"<=", 'l'}, {">", '>'},  {">=", 'g'}, {"$", '$'}};
        for (const auto& o : ops)
            if (isOp(o.t)) {
                advance();
                return binary(o.op, std::move(left), parseAdd(depth + 1));
            }
        return left;
    }
    std::unique_ptr<Node> parseAdd(int depth) {
        auto left = parseMul(depth + 1);
        while (isOp("+") || isOp("-")) {
            const char op = tok_.text[0];
            advance();
            left = binary(op, std::move(left), parseMul(depth + 1));
        }
        return left;
    }
    std::unique_ptr<Node> parseMul(int depth) {
        auto left = parseUnary(depth + 1);
        while (isOp("*") || isOp("/")) {
            const char op = tok_.text[0];
            advance();
            left = binary(op, std::move(left), parseUnary(depth + 1));
        }
        return left;
    }
    std::unique_ptr<Node> parseUnary(int depth) {
        enter(depth);
        if (isOp("-") || isOp("+")) {
            const char op = tok_.text[0];
            advance();
            auto inner = parseUnary(depth + 1);
            // A unary plus adds no node; minus signs may repeat, as in "--x".
            if (op == '+') return inner;
            auto n = std::make_unique<Node>();
            n->kind = Node::Kind::Unary;
            n->op = '-';
            n->kids.push_back(std::move(inner));
            return n;
        }
        return parsePrimary(depth + 1);
    }

    std::unique_ptr<Node> parsePrimary(int depth) {
        enter(depth);
        auto n = std::make_unique<Node>();
        switch (tok_.kind) {
        case Tok::Number:
            n->value = Value::ofNumber(tok_.number);
            advance();
            return n;
        case Tok::String:
            n->value = Value::ofText(tok_.text);
            advance();
            return n;
        case Tok::Ident:
            return parseName(depth);
        case Tok::Op:
            // Both parentheses and square brackets group, and the inner tree is returned without a
            // node of its own.
            if (isOp("(") || isOp("[")) {
                const char* close = isOp("(") ? ")" : "]";
                advance();
                auto inner = parseOr(depth + 1);
                expect(close, isOp("(") ? "\")\" fehlt" : "schließende Klammer fehlt");
                return inner;
            }
            break;
        case Tok::End:
            error("der Ausdruck endet zu früh");
        }
        error("unerwartetes Zeichen");
    }

    std::unique_ptr<Node> parseName(int depth) {
        const size_t start = tok_.pos;
        std::string name = tok_.text;
        advance();
        auto n = std::make_unique<Node>();
        if (name == ".T." || name == ".F.") {
            n->value = Value::ofLogical(name == ".T.");
            return n;
        }
        // "ALIAS.FIELD" becomes a single upper-case name, and a quoted string is allowed as the
        // field part.
        if (isOp(".")) {
            advance();
            if (tok_.kind != Tok::Ident && tok_.kind != Tok::String) error("Feldname fehlt");
            name += "." + upperAscii(tok_.text);
            advance();
        }
        if (!isOp("(")) {
            n->kind = Node::Kind::Name;
            n->name = name;
            addName(name);
            return n;
        }
        advance();
        std::vector<std::unique_ptr<Node>> args;
        std::vector<std::pair<size_t, size_t>> spans;
        if (!isOp(")")) {
            for (;;) {
                const size_t argStart = tok_.pos;
                args.push_back(parseOr(depth + 1));
                // Each argument's span runs from its first token to the end of its last token, so
                // an aggregate's argument can be re-parsed from its exact source.
                spans.emplace_back(argStart, lastEnd_);
                if (isOp(",")) {
                    advance();
                    continue;
                }
                break;
            }
        }
        if (!isOp(")")) error("\")\" fehlt");
        const size_t end = tok_.end;
        advance();
        n->name = name;
        // source runs from the function name to the closing parenthesis and is handed to
        // Scope::call.
        n->source = std::string(s_.substr(start, end - start));
        n->kids = std::move(args);
        static const std::pair<const char*, AggregateKind> aggs[] = {
            {"SUM", AggregateKind::Sum},
            {"COUNT", AggregateKind::Count},
            {"AVG", AggregateKind::Avg},
            {"MIN", AggregateKind::Min},
            {"MAX", AggregateKind::Max}};
        for (const auto& [aggName, kind] : aggs) {
            if (name != aggName) continue;
            // COUNT may be called with no argument; SUM, AVG, MIN and MAX need exactly one.
            if (n->kids.size() > 1 || (n->kids.empty() && kind != AggregateKind::Count))
                error("falsche Anzahl von Argumenten");
            n->kind = Node::Kind::Aggregate;
            std::shared_ptr<Expr> arg;
            if (!n->kids.empty()) {
                const auto [a, b] = spans.front();
                // The argument becomes a separate Expr, and the node pointer is stored so that
                // setAggregateId can later give the node its id; the kids are left in the node but
                // are not evaluated for an aggregate.
                arg = Parser(s_.substr(a, b - a)).run();
            }
            expr_->aggregates_.push_back({kind, std::move(arg), n.get()});
            return n;
        }
        if (name == "IIF") {
            if (n->kids.size() != 3) error("IIF braucht drei Argumente");
            n->kind = Node::Kind::Iif;
            return n;
        }
        // Any other name with parentheses is resolved only at evaluation time, through the scope.
        n->kind = Node::Kind::Call;
        return n;
    }

    void addName(const std::string& name) {
        // Keeps each name once, in order of first appearance.
        for (const auto& n : expr_->names_)
            if (n == name) return;
        expr_->names_.push_back(name);
    }

    std::string_view s_;
    size_t pos_ = 0;
    size_t lastEnd_ = 0;
    Token tok_;
    Expr* expr_ = nullptr;
};

std::shared_ptr<Expr> Expr::parse(std::string_view text) {
    if (text.size() > kMaxExpression)
        throw ExprError("Fehler im Ausdruck: der Ausdruck ist zu lang");
    return Parser(text).run();
}

Expr::~Expr() = default;

void Expr::setAggregateId(size_t index, int id) {
    // An index out of range is ignored, and the node keeps id -1, so evaluating it throws the
    // not-allowed error.
    if (index < aggregates_.size()) aggregates_[index].node->aggregateId = id;
}

namespace {

Value eval(const Node& n, Scope& scope, const std::string& text);

Value arithmetic(char op, const Value& a, const Value& b) {
    using T = Value::Type;
    // When either side of '+' is text, the result is text, so 1 + "a" gives "1a".
    if (op == '+' && (a.type == T::Text || b.type == T::Text))
        return Value::ofText(a.toText() + b.toText());
    // A date minus a date gives the number of days between them; a date plus or minus a number
    // shifts it by whole days, with the fraction cut off.
    if (a.type == T::Date && b.type == T::Date && op == '-')
        return Value::ofNumber(a.date - b.date);
    if (a.type == T::Date && (op == '+' || op == '-'))
        return Value::ofDate(a.date +
                             static_cast<int32_t>(op == '+' ? b.toNumber() : -b.toNumber()));
    const double x = a.toNumber(), y = b.toNumber();
    // + and - keep the larger decimal count of the two sides; * and / pass no decimal count.
    const int dec = std::max(a.decimals, b.decimals);
    switch (op) {
    case '+':
        return Value::ofNumber(x + y, dec);
    case '-':
        return Value::ofNumber(x - y, dec);
    case '*':
        return Value::ofNumber(x * y);
    case '/':
        if (y == 0) throw ExprError("Division durch Null");
        return Value::ofNumber(x / y);
    }
    return {};
}

Value compare(char op, const Value& a, const Value& b) {
    using T = Value::Type;
    int c = 0;
    const bool numeric = (a.type == T::Number || a.type == T::Date || a.type == T::Logical) &&
                         (b.type == T::Number || b.type == T::Date || b.type == T::Logical);
    // '$' is handled before the type check and always compares the text forms.
    if (op == '$') return Value::ofLogical(b.toText().find(a.toText()) != std::string::npos);
    // Numbers, dates and logicals compare as numbers; any other mix compares text forms byte by
    // byte, so 10 = "10" is true.
    if (numeric) {
        const double x = a.toNumber(), y = b.toNumber();
        c = x < y ? -1 : x > y ? 1 : 0;
    } else {
        // Texts compare with trailing blanks ignored, as table fields hold them.
        std::string x = a.toText(), y = b.toText();
        while (!x.empty() && x.back() == ' ')
            x.pop_back();
        while (!y.empty() && y.back() == ' ')
            y.pop_back();
        c = x.compare(y);
        c = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    switch (op) {
    case '=':
        return Value::ofLogical(c == 0);
    case '#':
        return Value::ofLogical(c != 0);
    case '<':
        return Value::ofLogical(c < 0);
    case 'l':
        return Value::ofLogical(c <= 0);
    case '>':
        return Value::ofLogical(c > 0);
    case 'g':
        return Value::ofLogical(c >= 0);
    }
    return {};
}

Value eval(const Node& n, Scope& scope, const std::string& text) {
    switch (n.kind) {
    case Node::Kind::Const:
        return n.value;
    case Node::Kind::Name: {
        if (auto v = scope.lookup(n.name)) return *v;
        throw ExprError("Unbekannte Variable oder unbekanntes Feld \"" + n.name +
                        "\" im Ausdruck \"" + text.substr(0, 200) + "\"");
    }
    case Node::Kind::Unary: {
        const Value v = eval(*n.kids[0], scope, text);
        if (n.op == '!') return Value::ofLogical(!v.toLogical());
        return Value::ofNumber(-v.toNumber(), v.decimals);
    }
    case Node::Kind::Binary: {
        const Value a = eval(*n.kids[0], scope, text);
        // AND and OR skip the right side when the left side already decides the result; otherwise
        // the result is the right side as a logical.
        if (n.op == '&' && !a.toLogical()) return Value::ofLogical(false);
        if (n.op == '|' && a.toLogical()) return Value::ofLogical(true);
        const Value b = eval(*n.kids[1], scope, text);
        if (n.op == '&' || n.op == '|') return Value::ofLogical(b.toLogical());
        if (std::strchr("+-*/", n.op)) return arithmetic(n.op, a, b);
        return compare(n.op, a, b);
    }
    case Node::Kind::Iif:
        // Only the chosen branch is evaluated, so the other one may refer to names that are
        // missing.
        return eval(*n.kids[eval(*n.kids[0], scope, text).toLogical() ? 1 : 2], scope, text);
    case Node::Kind::Aggregate:
        if (n.aggregateId < 0)
            throw ExprError("Summenfunktion \"" + n.name + "\" ist hier nicht erlaubt");
        return scope.aggregate(n.aggregateId);
    case Node::Kind::Call: {
        std::vector<Value> args;
        args.reserve(n.kids.size());
        for (const auto& k : n.kids)
            args.push_back(eval(*k, scope, text));
        // All arguments are evaluated first; nullopt from the scope means an unknown function.
        if (auto v = scope.call(n.name, args, n.source)) return *v;
        throw ExprError("Unbekannte Funktion \"" + n.name + "\" im Ausdruck \"" +
                        text.substr(0, 200) + "\"");
    }
    }
    return {};
}

} // namespace

Value Expr::evaluate(Scope& scope) const {
    return eval(*root_, scope, text_);
}

// Text outside brackets is kept literally and each [...] becomes an Expr, so "Nr. [KUNDENNR]"
// gives the literal "Nr. " and the expression KUNDENNR. Empty brackets reach Expr::parse with
// empty text, which throws.
Template Template::parse(std::string_view text) {
    Template t;
    std::string literal;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '[') {
            literal += text[i++];
            continue;
        }
        // Find the matching bracket, skipping quoted texts and nested brackets.
        int depth = 0;
        // Depth counting with quotes skipped lets "[IIF(A,']','x')]" close at the last bracket.
        size_t j = i;
        char quote = 0;
        for (; j < text.size(); ++j) {
            const char c = text[j];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']' && --depth == 0) {
                break;
            }
        }
        if (j >= text.size()) { // no closing bracket: the rest is text
            literal += text.substr(i);
            break;
        }
        if (!literal.empty()) t.parts_.push_back({std::move(literal), nullptr});
        literal.clear();
        t.parts_.push_back({{}, Expr::parse(text.substr(i + 1, j - i - 1))});
        i = j + 1;
    }
    if (!literal.empty()) t.parts_.push_back({std::move(literal), nullptr});
    return t;
}

const Expr* Template::single() const {
    // Non-null only when the whole template is one expression with no literal text, so a caller
    // can use its typed value.
    return parts_.size() == 1 && parts_[0].expr ? parts_[0].expr.get() : nullptr;
}

std::string Template::evaluate(Scope& scope) const {
    std::string out;
    for (const Part& p : parts_)
        out += p.expr ? p.expr->evaluate(scope).toText() : p.literal;
    return out;
}

} // namespace tabulon::report
