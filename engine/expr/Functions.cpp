// Built-in functions of the expression language.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/CodePage.h"
#include "engine/Date.h"
#include "engine/Settings.h"
#include "engine/Table.h"
#include "engine/expr/Node.h"

namespace tabulon::engine::expr {

using K = ExpressionError::Kind;

namespace {

// Strings built by functions never grow beyond this; longer requests are cut.
constexpr size_t kMaxString = 1u << 20;

// Declared ahead so that Fn can take a CallNode.
struct CallNode;
using Fn = Val (*)(CallNode&, Ctx&);

// One call site in the tree. Its function writes string results into the node's own buffers buf
// and buf2, which persist between evaluations.
struct CallNode : Node {
    const char* name = "";
    Fn fn = nullptr;
    std::vector<NodePtr> args;
    std::string buf, buf2;

    Val eval(Ctx& c) override { return fn(*this, c); }
    size_t argc() const { return args.size(); }
    Val arg(size_t i, Ctx& c) { return args[i]->eval(c); }

    // The position of the offending argument goes into the error, so the message points at it in
    // the source.
    [[noreturn]] void typeError(size_t i, const char* want, const Val& got, const Ctx& c) {
        raise(K::Type,
              std::string(name) + "(): Argument " + std::to_string(i + 1) + " muss vom Typ " + want +
                  " sein, nicht " + typeName(got.type),
              args[i]->pos, c.source ? *c.source : std::string());
    }
    // Run-time check; makeCall has already rejected mismatches it could see, and leaves arguments
    // of unknown (Invalid) type to this check.
    Val typed(size_t i, T t, Ctx& c) {
        Val v = arg(i, c);
        if (v.type != t) typeError(i, typeName(t), v, c);
        return v;
    }
    std::string_view s(size_t i, Ctx& c) { return typed(i, T::Character, c).text; }
    double n(size_t i, Ctx& c) { return typed(i, T::Numeric, c).number; }
    int32_t d(size_t i, Ctx& c) { return typed(i, T::Date, c).date; }
    bool l(size_t i, Ctx& c) { return typed(i, T::Logical, c).logical; }
    // Whole-number argument, truncated toward zero and clamped.
    long long iarg(size_t i, Ctx& c) { return toInt(n(i, c)); }
    // -2.7 becomes -2; NaN becomes 0; magnitudes past 1e15 are held at 1e15 so that the cast
    // cannot overflow.
    static long long toInt(double x) {
        if (std::isnan(x)) return 0;
        x = std::trunc(x);
        if (x > 1e15) return 1000000000000000LL;
        if (x < -1e15) return -1000000000000000LL;
        return static_cast<long long>(x);
    }
    Val strResult() { return Val::str(buf); }
};

// ASCII only; every other byte passes through unchanged.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool isSpaceLike(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Negative and zero lengths give 0, and anything larger is cut to kMaxString.
size_t clampLen(long long n) {
    if (n <= 0) return 0;
    return static_cast<size_t>(std::min<long long>(n, static_cast<long long>(kMaxString)));
}

int cmp3(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Comparison by the rules of "=" for two values of one type.
int compareValues(const Val& a, const Val& b) {
    // Both values must have the same type, which callers check first. Character comparison follows
    // the EXACT setting.
    switch (a.type) {
    case T::Character: return compareStrings(a.text, b.text, expressionOptions().exact);
    case T::Numeric: return cmp3(a.number, b.number);
    case T::Date: return cmp3(a.date, b.date);
    case T::Logical: return int(a.logical) - int(b.logical);
    default: return 0;
    }
}

// ---------------------------------------------------------------- character

bool oemTable(const Ctx& c);

// Case tables of FoxPro and dBase: ASCII plus the national letters of the
// table's code page (Windows-1252 or the DOS code pages 850/437); ß stays.
struct CaseTables {
    // Bytes without a pair map to themselves in both tables.
    unsigned char upper[256], lower[256];
    explicit CaseTables(bool oem) {
        for (int i = 0; i < 256; ++i) upper[i] = lower[i] = static_cast<unsigned char>(i);
        // Each pair sets both directions: upper[lo] = up and lower[up] = lo.
        auto pair = [&](int lo, int up) {
            upper[lo] = static_cast<unsigned char>(up);
            lower[up] = static_cast<unsigned char>(lo);
        };
        for (int i = 'a'; i <= 'z'; ++i) pair(i, i - 32);
        if (oem) {
            static const int pairs[][2] = {
                {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99},
                {0xA4, 0xA5}, {0xA0, 0xB5}, {0x83, 0xB6}, {0x85, 0xB7}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4},
                {0xA1, 0xD6}, {0x8C, 0xD7}, {0x8B, 0xD8}, {0xA2, 0xE0}, {0x93, 0xE2}, {0x95, 0xE3}, {0xA3, 0xE9},
                {0x96, 0xEA}, {0x97, 0xEB}, {0x9B, 0x9D}, {0xC6, 0xC7}, {0xE4, 0xE5}, {0xEC, 0xED}};
            for (const auto& p : pairs) pair(p[0], p[1]);
        } else {
            // Each byte from 0xE0 to 0xFE except 0xF7 pairs with the byte 0x20 below it.
            for (int i = 0xE0; i <= 0xFE; ++i)
                if (i != 0xF7) pair(i, i - 0x20);
            pair(0x9A, 0x8A);
            pair(0x9C, 0x8C);
            pair(0x9E, 0x8E);
        }
    }
};

// Both tables are built once; the table's code page mark picks one on each call.
const CaseTables& caseTables(const Ctx& c) {
    static const CaseTables ansi(false), oem(true);
    return oemTable(c) ? oem : ansi;
}

// Clipper changes case of ASCII letters only, while the other dialects also map national letters
// through the tables.
Val changeCase(CallNode& f, Ctx& c, bool up) {
    std::string_view v = f.s(0, c);
    f.buf.assign(v);
    if (c.dialect == Dialect::Clipper) {
        for (auto& ch : f.buf) ch = up ? upperAscii(ch) : lowerAscii(ch);
    } else {
        const unsigned char* map = up ? caseTables(c).upper : caseTables(c).lower;
        for (auto& ch : f.buf) ch = static_cast<char>(map[static_cast<unsigned char>(ch)]);
    }
    return f.strResult();
}
Val fUpper(CallNode& f, Ctx& c) { return changeCase(f, c, true); }
Val fLower(CallNode& f, Ctx& c) { return changeCase(f, c, false); }

// A start of 0 counts as 1, and a negative start counts from the end: SUBSTR("ABCDE", -2) starts
// at 4 and gives "DE". A start past the end, or a count of 0 or less, gives "".
Val fSubstr(CallNode& f, Ctx& c) {
    std::string_view v = f.s(0, c);
    long long len = static_cast<long long>(v.size());
    long long start = f.iarg(1, c);
    if (start == 0) start = 1;
    if (start < 0) {
        start = len + start + 1;
        if (start < 1) start = 1;
    }
    if (start > len) return Val::str({});
    long long count = len - start + 1;
    if (f.argc() > 2) {
        long long want = f.iarg(2, c);
        if (want <= 0) return Val::str({});
        count = std::min(count, want);
    }
    return Val::str(v.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

Val fLeft(CallNode& f, Ctx& c) {
    std::string_view v = f.s(0, c);
    long long n = f.iarg(1, c);
    if (n <= 0) return Val::str({});
    return Val::str(v.substr(0, static_cast<size_t>(std::min<long long>(n, static_cast<long long>(v.size())))));
}

// A non-character first argument gives "" instead of a type error, which is why the parameter
// letter is X.
Val fRight(CallNode& f, Ctx& c) {
    Val a = f.arg(0, c);
    long long n = f.iarg(1, c);
    if (a.type != T::Character || n <= 0) return Val::str({});
    std::string_view v = a.text;
    if (static_cast<size_t>(n) >= v.size()) return Val::str(v);
    return Val::str(v.substr(v.size() - static_cast<size_t>(n)));
}

// TRIM and RTRIM strip blanks only, while LTRIM and ALLTRIM also strip tabs, CR and LF at the
// front.
Val fTrim(CallNode& f, Ctx& c) { return Val::str(rtrimBlanks(f.s(0, c))); }
std::string_view ltrimView(std::string_view v) {
    size_t i = 0;
    while (i < v.size() && isSpaceLike(v[i])) ++i;
    return v.substr(i);
}
Val fLtrim(CallNode& f, Ctx& c) { return Val::str(ltrimView(f.s(0, c))); }
Val fAlltrim(CallNode& f, Ctx& c) { return Val::str(ltrimView(rtrimBlanks(f.s(0, c)))); }

// Text of a PADx() source value: C as is, N like STR() without leading blanks,
// D as DTOC(); L gives "".
std::string_view padSource(CallNode& f, Ctx& c) {
    // Number and date text is built in buf2 because pad() assembles its result in buf.
    Val v = f.arg(0, c);
    switch (v.type) {
    case T::Character: return v.text;
    case T::Numeric: numberText(f.buf2, v); return f.buf2;
    case T::Date: dateText(f.buf2, v.date); return f.buf2;
    case T::Logical: return {};
    default: f.typeError(0, "C, N oder D", v, c);
    }
}

// PADC("AB", 5, "*") has 3 to fill, 1 on the left, giving "*AB**". A source longer than n is cut
// to its first n characters whichever side is padded, and only the first character of the fill
// text counts.
Val pad(CallNode& f, Ctx& c, int where) {  // 0 left, 1 right, 2 centre
    std::string_view v = padSource(f, c);
    size_t n = clampLen(f.iarg(1, c));
    char fill = ' ';
    if (f.argc() > 2) {
        std::string_view fs = f.s(2, c);
        if (!fs.empty()) fill = fs[0];
    }
    if (n == 0) return Val::str({});
    if (v.size() >= n) return Val::str(v.substr(0, n));
    size_t diff = n - v.size();
    size_t left = where == 0 ? diff : (where == 1 ? 0 : diff / 2);
    f.buf.assign(left, fill);
    f.buf.append(v);
    f.buf.append(diff - left, fill);
    return f.strResult();
}
Val fPadl(CallNode& f, Ctx& c) { return pad(f, c, 0); }
Val fPadr(CallNode& f, Ctx& c) { return pad(f, c, 1); }
Val fPadc(CallNode& f, Ctx& c) { return pad(f, c, 2); }

Val fSpace(CallNode& f, Ctx& c) {
    f.buf.assign(clampLen(f.iarg(0, c)), ' ');
    return f.strResult();
}

// The copies are limited so the result stays within kMaxString: "AB" repeated 1e9 times gives
// 524288 copies.
Val fReplicate(CallNode& f, Ctx& c) {
    std::string_view v = f.s(0, c);
    long long n = f.iarg(1, c);
    f.buf.clear();
    if (v.empty() || n <= 0) return f.strResult();
    size_t times = std::min<size_t>(static_cast<size_t>(std::min<long long>(n, kMaxString)), kMaxString / v.size());
    f.buf.reserve(times * v.size());
    for (size_t i = 0; i < times; ++i) f.buf.append(v);
    return f.strResult();
}

Val fLen(CallNode& f, Ctx& c) { return Val::num(static_cast<double>(f.s(0, c).size()), 10, 0); }

// Positions are 1-based, 0 means not found, and an empty search text is never found.
Val fAt(CallNode& f, Ctx& c) {
    std::string_view s = f.s(0, c);
    std::string_view v = f.s(1, c);
    if (s.empty()) return Val::num(0, 10, 0);
    size_t p = v.find(s);
    return Val::num(p == std::string_view::npos ? 0 : static_cast<double>(p + 1), 10, 0);
}

// RAT answers 0 instead of raising an error when either argument is not character text.
Val fRat(CallNode& f, Ctx& c) {
    Val a = f.arg(0, c), b = f.arg(1, c);
    if (a.type != T::Character || b.type != T::Character || a.text.empty()) return Val::num(0, 10, 0);
    size_t p = b.text.rfind(a.text);
    return Val::num(p == std::string_view::npos ? 0 : static_cast<double>(p + 1), 10, 0);
}

// Each search restarts one byte after the last match, so overlapping matches count: "AA" occurs
// twice in "AAA".
Val fOccurs(CallNode& f, Ctx& c) {
    std::string_view s = f.s(0, c);
    std::string_view v = f.s(1, c);
    if (s.empty()) return Val::num(0, 10, 0);
    double n = 0;
    for (size_t p = v.find(s); p != std::string_view::npos; p = v.find(s, p + 1)) ++n;
    return Val::num(n, 10, 0);
}

// Occurrences are counted from the left, and replacement begins with occurrence number start and
// stops after count of them. STRTRAN("a-b-c-d", "-", "+", 2, 1) keeps the first dash, replaces the
// second and keeps the third: "a-b+c-d".
Val fStrtran(CallNode& f, Ctx& c) {
    std::string_view v = f.s(0, c);
    std::string_view s = f.s(1, c);
    std::string_view r;
    if (f.argc() > 2) r = f.s(2, c);
    long long start = 1, count = -1;
    if (f.argc() > 3) start = f.iarg(3, c);
    if (f.argc() > 4) count = f.iarg(4, c);
    // A negative count other than 0 means no limit, just like an omitted one.
    if (s.empty() || start <= 0 || count == 0) return Val::str(v);
    f.buf.clear();
    size_t pos = 0;
    long long seen = 0, done = 0;
    while (pos < v.size()) {
        size_t p = v.find(s, pos);
        if (p == std::string_view::npos) break;
        ++seen;
        if (seen >= start && (count < 0 || done < count)) {
            f.buf.append(v.substr(pos, p - pos));
            f.buf.append(r);
            ++done;
        } else {
            f.buf.append(v.substr(pos, p - pos + s.size()));
        }
        pos = p + s.size();
        // Stops early once the result passes the cap; the rest is appended and the whole cut to
        // kMaxString below.
        if (f.buf.size() > kMaxString) break;
    }
    if (pos < v.size()) f.buf.append(v.substr(pos));
    if (f.buf.size() > kMaxString) f.buf.resize(kMaxString);
    return f.strResult();
}

// A position of 0 counts as 1; a negative position or one past the end appends. A negative
// deletion count, or one longer than the rest, deletes to the end. STUFF("ABCDE", 2, 3, "x") gives
// "AxE".
Val fStuff(CallNode& f, Ctx& c) {
    Val a = f.arg(0, c);
    long long pos = f.iarg(1, c);
    long long del = f.iarg(2, c);
    Val ins = f.arg(3, c);
    if (a.type != T::Character || ins.type != T::Character) return Val::str({});
    long long len = static_cast<long long>(a.text.size());
    if (pos == 0) pos = 1;
    if (pos < 0 || pos > len) pos = len + 1;
    long long rest = len - pos + 1;
    if (del < 0 || del > rest) del = rest;
    f.buf.assign(a.text.substr(0, static_cast<size_t>(pos - 1)));
    f.buf.append(ins.text);
    f.buf.append(a.text.substr(static_cast<size_t>(pos - 1 + del)));
    if (f.buf.size() > kMaxString) f.buf.resize(kMaxString);
    return f.strResult();
}

Val fAsc(CallNode& f, Ctx& c) {
    std::string_view v = f.s(0, c);
    return Val::num(v.empty() ? 0 : static_cast<unsigned char>(v[0]), 10, 0);
}

// Wraps modulo 256 for negative numbers too: -1 gives byte 255 and 256 gives byte 0.
Val fChr(CallNode& f, Ctx& c) {
    long long n = f.iarg(0, c);
    f.buf.assign(1, static_cast<char>(((n % 256) + 256) % 256));
    return f.strResult();
}

// Tests the first byte only, ASCII ranges only; an empty string is false.
Val charTest(CallNode& f, Ctx& c, int kind) {
    std::string_view v = f.s(0, c);
    if (v.empty()) return Val::log(false);
    char ch = v[0];
    bool r = false;
    switch (kind) {
    case 0: r = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); break;
    case 1: r = ch >= '0' && ch <= '9'; break;
    case 2: r = ch >= 'A' && ch <= 'Z'; break;
    default: r = ch >= 'a' && ch <= 'z'; break;
    }
    return Val::log(r);
}
Val fIsalpha(CallNode& f, Ctx& c) { return charTest(f, c, 0); }
Val fIsdigit(CallNode& f, Ctx& c) { return charTest(f, c, 1); }
Val fIsupper(CallNode& f, Ctx& c) { return charTest(f, c, 2); }
Val fIslower(CallNode& f, Ctx& c) { return charTest(f, c, 3); }

// Character bytes become 256 minus their value modulo 256: 'A' (65) becomes 191 and a zero byte
// stays 0. Numbers are negated, logicals inverted, and dates become numbers.
Val fDescend(CallNode& f, Ctx& c) {
    Val v = f.arg(0, c);
    switch (v.type) {
    case T::Character:
        f.buf.assign(v.text);
        for (auto& ch : f.buf) ch = static_cast<char>((256 - static_cast<unsigned char>(ch)) % 256);
        return f.strResult();
    case T::Numeric: v.number = -v.number; return v;
    case T::Date: return Val::num(5231808.0 - v.date, 10, 0);
    case T::Logical: return Val::log(!v.logical);
    default: f.typeError(0, "C, N, D oder L", v, c);
    }
}

// A letter after a non-letter is raised and any other letter lowered, ASCII only: "o'neil" becomes
// "O'Neil".
Val fProper(CallNode& f, Ctx& c) {
    std::string_view v = f.s(0, c);
    f.buf.assign(v);
    bool start = true;
    for (auto& ch : f.buf) {
        bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        if (letter) ch = start ? upperAscii(ch) : lowerAscii(ch);
        start = !letter;
    }
    return f.strResult();
}

// ---------------------------------------------------------------- numbers <-> text

void strOf(CallNode& f, Ctx& c, std::string& out) {
    // A length below 1 is ignored together with any decimals argument, which is then not
    // evaluated. A valid length without a third argument means 0 decimals. STR(3.14159, 6, 2)
    // gives "  3.14".
    Val v = f.typed(0, T::Numeric, c);
    int len = defaultStrLength(v);
    int dec = v.dec;
    if (c.dialect != Dialect::Clipper) {  // FoxPro and dBase: 10 places, no decimals
        len = 10;
        dec = 0;
    }
    if (f.argc() > 1) {
        long long l = f.iarg(1, c);
        if (l >= 1) {
            len = static_cast<int>(std::min<long long>(l, 255));
            dec = 0;
            if (f.argc() > 2) {
                long long d = f.iarg(2, c);
                dec = static_cast<int>(std::clamp<long long>(d, 0, 255));
            }
        }
    }
    formatStr(out, v.number, len, dec);
}

Val fStr(CallNode& f, Ctx& c) {
    strOf(f, c, f.buf);
    return f.strResult();
}

// Leading blanks become zeros and the sign moves to the front, keeping the width: "   -12" becomes
// "-00012". Starred overflow is left as it is.
Val fStrzero(CallNode& f, Ctx& c) {
    strOf(f, c, f.buf);
    size_t first = f.buf.find_first_not_of(' ');
    if (first == std::string::npos || f.buf[first] == '*') return f.strResult();
    if (f.buf[first] == '-') {
        f.buf.erase(first, 1);
        for (size_t i = 0; i < first; ++i) f.buf[i] = '0';
        f.buf.insert(f.buf.begin(), '-');
    } else {
        for (size_t i = 0; i < first; ++i) f.buf[i] = '0';
    }
    return f.strResult();
}

// Reads optional leading white space, a sign, then digits with at most one point, stopping at the
// first other character. The integer width is the position of the point, or the whole string
// length without one, held to 1 to 20. VAL("12.50") gives 12.5 with width 2 and 2 decimals.
Val fVal(CallNode& f, Ctx& c) {
    std::string_view v = f.s(0, c);
    size_t i = 0;
    while (i < v.size() && isSpaceLike(v[i])) ++i;
    bool neg = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) {
        neg = v[i] == '-';
        ++i;
    }
    double n = 0;
    int decimals = 0;
    bool point = false;
    size_t pointAt = std::string_view::npos;
    for (; i < v.size(); ++i) {
        char ch = v[i];
        if (ch >= '0' && ch <= '9') {
            n = n * 10 + (ch - '0');
            if (point) ++decimals;
        } else if (ch == '.' && !point) {
            point = true;
            pointAt = i;
        } else {
            break;
        }
    }
    // The digits were collected as a whole number; dividing once puts the point back.
    n /= std::pow(10.0, decimals);
    if (neg) n = -n;
    if (n == 0) n = 0;
    int iw = pointAt == std::string_view::npos ? static_cast<int>(v.size()) : static_cast<int>(pointAt);
    iw = std::clamp(iw, 1, 20);
    return Val::num(n, iw, std::min(decimals, 15));
}

// ---------------------------------------------------------------- TRANSFORM

Val fTransform(CallNode& f, Ctx& c) {
    // A picture that starts with '@' holds function letters up to the first blank and the template
    // after it; function letters are matched in upper case.
    Val v = f.arg(0, c);
    std::string_view pic = f.s(1, c);
    std::string funcs, tmpl;
    if (!pic.empty() && pic[0] == '@') {
        size_t sp = pic.find(' ');
        funcs.assign(pic.substr(1, sp == std::string_view::npos ? std::string_view::npos : sp - 1));
        if (sp != std::string_view::npos) tmpl.assign(pic.substr(sp + 1));
    } else {
        tmpl.assign(pic);
    }
    for (auto& ch : funcs) ch = upperAscii(ch);
    auto has = [&](char k) { return funcs.find(k) != std::string::npos; };
    std::string& out = f.buf;
    out.clear();
    switch (v.type) {
    case T::Character: {
        if (tmpl.empty()) {
            out.assign(v.text);
        } else {
            size_t vi = 0;
            // Each slot character takes the next value character, or a blank once the value runs
            // out. Without @R a literal also uses up a value character: "ABCD" with "99-99" gives
            // "AB-D ", while with @R it gives "AB-CD".
            for (char t : tmpl) {
                char u = upperAscii(t);
                bool slot = u == '9' || u == '#' || u == 'A' || u == 'N' || u == 'X' || u == 'L' || u == 'Y' ||
                            u == '!';
                if (slot) {
                    char ch = vi < v.text.size() ? v.text[vi] : ' ';
                    ++vi;
                    out.push_back(u == '!' ? upperAscii(ch) : ch);
                } else {
                    out.push_back(t);
                    if (!has('R')) ++vi;  // literals overwrite without @R
                }
            }
        }
        if (has('!'))
            for (auto& ch : out) ch = upperAscii(ch);
        return f.strResult();
    }
    case T::Numeric: {
        // With @Z a zero shows as blanks as wide as the template, or as the default STR() width
        // without one.
        if (v.number == 0 && has('Z')) {
            out.assign(tmpl.empty() ? static_cast<size_t>(defaultStrLength(v)) : tmpl.size(), ' ');
            return f.strResult();
        }
        if (tmpl.empty()) {
            formatStr(out, v.number, defaultStrLength(v), v.dec);
        } else {
            // Decimals are the digit slots after the first point of the template.
            size_t point = tmpl.find('.');
            int dec = 0;
            if (point != std::string::npos)
                for (size_t k = point + 1; k < tmpl.size(); ++k)
                    if (tmpl[k] == '9' || tmpl[k] == '#') ++dec;
            bool neg = v.number < 0;
            std::string digits;
            // Formats the absolute value wide enough that it never stars here, then splits it at
            // the point.
            formatStr(digits, std::fabs(v.number), 40, dec);
            size_t b = digits.find_first_not_of(' ');
            digits.erase(0, b);
            std::string ip = digits, fp;
            size_t dp = digits.find('.');
            if (dp != std::string::npos) {
                ip = digits.substr(0, dp);
                fp = digits.substr(dp + 1);
            }
            // A negative value that rounds to zero shows no sign.
            if (roundDecimal(v.number, dec) == 0) neg = false;
            out.assign(tmpl.size(), ' ');
            size_t intEnd = point == std::string::npos ? tmpl.size() : point;
            // fraction part left to right
            size_t fi = 0;
            // The fraction is filled from the left, with '0' once the digits run out.
            for (size_t k = intEnd; k < tmpl.size(); ++k) {
                char t = tmpl[k];
                if (k == point) out[k] = '.';
                else if (t == '9' || t == '#') out[k] = fi < fp.size() ? fp[fi++] : '0';
                else out[k] = t;
            }
            // integer part right to left
            long long di = static_cast<long long>(ip.size()) - 1;
            bool needSign = neg && !has('(');
            bool overflow = false;
            // The first '*' or '$' in the integer part of the template fills the unused slots.
            char lead = ' ';
            for (char t : tmpl.substr(0, intEnd))
                if (t == '*' || t == '$') {
                    lead = t;
                    break;
                }
            // Digits go in from the right. The minus sign takes the first digit slot left free,
            // and a comma shows only while digits remain. 1234.5 with "9,999.99" gives "1,234.50";
            // -5 with "999" gives " -5".
            for (long long k = static_cast<long long>(intEnd) - 1; k >= 0; --k) {
                char t = tmpl[static_cast<size_t>(k)];
                if (t == '9' || t == '#') {
                    if (di >= 0) out[static_cast<size_t>(k)] = ip[static_cast<size_t>(di--)];
                    else if (needSign) out[static_cast<size_t>(k)] = '-', needSign = false;
                    else out[static_cast<size_t>(k)] = lead;
                } else if (t == ',') {
                    out[static_cast<size_t>(k)] = di >= 0 ? ',' : lead;
                } else if (t == '*' || t == '$') {
                    if (di >= 0) out[static_cast<size_t>(k)] = ip[static_cast<size_t>(di--)];
                    else out[static_cast<size_t>(k)] = t;
                } else {
                    out[static_cast<size_t>(k)] = t;
                }
            }
            // Digits left over, or a minus sign with no free slot, star the whole field.
            if (di >= 0 || needSign) overflow = true;
            if (overflow) out.assign(tmpl.size(), '*');
            // @E swaps point and comma for the European form.
            if (!overflow && has('E'))
                for (auto& ch : out) ch = ch == '.' ? ',' : (ch == ',' ? '.' : ch);
        }
        if (has('(') && v.number < 0 && out.find('*') == std::string::npos) {
            out.insert(out.begin(), '(');  // the leading blanks stay inside
            out.push_back(')');
        }
        // @B left-aligns by moving the leading blanks to the end.
        if (has('B')) {
            size_t first = out.find_first_not_of(' ');
            if (first != std::string::npos && first > 0) {
                out.erase(0, first);
                out.append(first, ' ');
            }
        }
        return f.strResult();
    }
    // Dates ignore the picture and take the DTOC() form.
    case T::Date: dateText(out, v.date); return f.strResult();
    case T::Logical: {
        // Only the first template character counts: Y gives Y/N, anything else T/F.
        char t = tmpl.empty() ? 'L' : upperAscii(tmpl[0]);
        out.assign(1, t == 'Y' ? (v.logical ? 'Y' : 'N') : (v.logical ? 'T' : 'F'));
        return f.strResult();
    }
    default: f.typeError(0, "C, N, D oder L", v, c);
    }
}

// ---------------------------------------------------------------- dates

Val fDtos(CallNode& f, Ctx& c) {
    f.buf = dbfFromJulian(f.d(0, c));
    return f.strResult();
}
Val fDtoc(CallNode& f, Ctx& c) {
    dateText(f.buf, f.d(0, c));
    return f.strResult();
}
Val fCtod(CallNode& f, Ctx& c) { return Val::dat(parseDate(f.s(0, c))); }
// Only the first 8 characters are read; shorter text gives the empty date.
Val fStod(CallNode& f, Ctx& c) {
    std::string_view v = f.s(0, c);
    return Val::dat(v.size() >= 8 ? julianFromDbf(v.substr(0, 8)) : 0);
}
Val fDate(CallNode&, Ctx&) { return Val::dat(today()); }

Val datePart(CallNode& f, Ctx& c, int part) {
    int32_t jd = f.d(0, c);
    // The empty date gives 0 for every part, at width 5 for the year and 3 for the rest.
    if (jd == 0) return Val::num(0, part == 0 ? 5 : 3, 0);
    int y, m, d;
    ymdFromJulian(jd, y, m, d);
    switch (part) {
    case 0: return Val::num(y, 5, 0);
    case 1: return Val::num(m, 3, 0);
    case 2: return Val::num(d, 3, 0);
    default: return Val::num(dayOfWeek(jd), 3, 0);
    }
}
Val fYear(CallNode& f, Ctx& c) { return datePart(f, c, 0); }
Val fMonth(CallNode& f, Ctx& c) { return datePart(f, c, 1); }
Val fDay(CallNode& f, Ctx& c) { return datePart(f, c, 2); }
Val fDow(CallNode& f, Ctx& c) { return datePart(f, c, 3); }

// Tables marked with DOS code page 850 or 437 count as OEM; with no table, or an unknown mark, the
// ANSI rules hold.
bool oemTable(const Ctx& c) {
    if (!c.table) return false;
    const char* cp = codePageOfMark(c.table->codePageMark());
    return cp && (std::strcmp(cp, "CP850") == 0 || std::strcmp(cp, "CP437") == 0);
}

Val fCdow(CallNode& f, Ctx& c) {
    static const char* de[] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
    static const char* en[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    int32_t jd = f.d(0, c);
    // The empty date gives an empty name rather than indexing the table with an invalid day.
    if (jd == 0) return Val::str({});
    int w = dayOfWeek(jd) - 1;
    f.buf = expressionOptions().germanNames ? de[w] : en[w];
    return f.strResult();
}

Val fCmonth(CallNode& f, Ctx& c) {
    static const char* de[] = {"Januar", "Februar", "M\xE4rz",   "April",   "Mai",      "Juni",
                               "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    static const char* en[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
    int32_t jd = f.d(0, c);
    if (jd == 0) return Val::str({});
    int y, m, d;
    ymdFromJulian(jd, y, m, d);
    f.buf = expressionOptions().germanNames ? de[m - 1] : en[m - 1];
    // For OEM tables the second byte of the German name is replaced so that it matches the table's
    // code page.
    if (m == 3 && expressionOptions().germanNames && oemTable(c)) f.buf[1] = '\x84';
    return f.strResult();
}

// ---------------------------------------------------------------- numeric

Val fRound(CallNode& f, Ctx& c) {
    // Decimals are held to -15 to 15. The result is 20 wide from 1e10 up and 10 wide below;
    // negative decimals report 0 decimals.
    Val v = f.typed(0, T::Numeric, c);
    long long d = std::clamp<long long>(f.iarg(1, c), -15, 15);
    double r = roundDecimal(v.number, static_cast<int>(d));
    return Val::num(r, std::fabs(r) >= 1e10 ? 20 : 10, static_cast<int>(std::max<long long>(d, 0)));
}
// Truncates toward zero (INT(-2.7) is -2) and keeps the integer width of the argument.
Val fInt(CallNode& f, Ctx& c) {
    Val v = f.typed(0, T::Numeric, c);
    double r = std::trunc(v.number);
    if (r == 0) r = 0;
    return Val::num(r, v.intWidth, 0);
}
Val fAbs(CallNode& f, Ctx& c) {
    Val v = f.typed(0, T::Numeric, c);
    v.number = std::fabs(v.number);
    return v;
}

// Both arguments must be of one type, N, D or L. On a tie the first argument is returned.
Val minMax(CallNode& f, Ctx& c, bool isMax) {
    Val a = f.arg(0, c), b = f.arg(1, c);
    if (a.type != b.type || a.type == T::Character || a.type == T::Invalid)
        raise(K::Type, std::string(f.name) + "(): Argumente müssen beide vom Typ N, D oder L sein", f.pos,
              c.source ? *c.source : std::string());
    int r = compareValues(b, a);
    if (isMax) return r > 0 ? b : a;
    return r < 0 ? b : a;
}
Val fMax(CallNode& f, Ctx& c) { return minMax(f, c, true); }
Val fMin(CallNode& f, Ctx& c) { return minMax(f, c, false); }

// The remainder takes the sign of the divisor: MOD(-7, 3) turns fmod's -1 into 2, and MOD(7, -3)
// turns 1 into -2.
Val fMod(CallNode& f, Ctx& c) {
    double a = f.n(0, c), b = f.n(1, c);
    if (b == 0) raise(K::ZeroDivisor, "MOD() mit Divisor 0", f.pos, c.source ? *c.source : std::string());
    double r = std::fmod(a, b);
    if (r != 0 && ((r < 0) != (b < 0))) r += b;  // sign of the divisor
    return Val::num(r, 10, expressionOptions().decimals);
}
// Zero and negative arguments give 0 instead of NaN.
Val fSqrt(CallNode& f, Ctx& c) {
    double a = f.n(0, c);
    return Val::num(a <= 0 ? 0 : std::sqrt(a), 10, expressionOptions().decimals);
}
// Zero and negative arguments give minus infinity, which STR() shows as stars.
Val fLog(CallNode& f, Ctx& c) {
    double a = f.n(0, c);
    return Val::num(a <= 0 ? -std::numeric_limits<double>::infinity() : std::log(a), 10,
                    expressionOptions().decimals);
}
Val fExp(CallNode& f, Ctx& c) { return Val::num(std::exp(f.n(0, c)), 10, expressionOptions().decimals); }

// ---------------------------------------------------------------- logical, record

Val fEmpty(CallNode& f, Ctx& c) {
    // Text counts as empty when it holds only blanks, tabs, CR or LF; a value of no known type
    // counts as empty.
    Val v = f.arg(0, c);
    switch (v.type) {
    case T::Character:
        for (char ch : v.text)
            if (!isSpaceLike(ch)) return Val::log(false);
        return Val::log(true);
    case T::Numeric: return Val::log(v.number == 0);
    case T::Date: return Val::log(v.date == 0);
    case T::Logical: return Val::log(!v.logical);
    default: return Val::log(true);
    }
}

// Only the chosen branch is evaluated.
Val fIif(CallNode& f, Ctx& c) { return f.l(0, c) ? f.arg(1, c) : f.arg(2, c); }

// On the blank record this answers one past the last record, matching what evaluateBlank puts into
// the context.
Val fRecno(CallNode&, Ctx& c) {
    if (c.blank) return Val::num(c.table ? c.table->recordCount() + 1.0 : 1.0, 7, 0);
    return Val::num(c.recno, 7, 0);
}
Val fReccount(CallNode&, Ctx& c) { return Val::num(c.table ? c.table->recordCount() : 0, 7, 0); }
// A '*' in the first byte of the record marks it deleted; the blank record and an empty record
// never count as deleted.
Val fDeleted(CallNode&, Ctx& c) { return Val::log(!c.blank && !c.record.empty() && c.record[0] == '*'); }

// Both bounds are inclusive and follow the comparison rules of "=".
Val fBetween(CallNode& f, Ctx& c) {
    Val x = f.arg(0, c), lo = f.arg(1, c), hi = f.arg(2, c);
    if (x.type != lo.type || x.type != hi.type || x.type == T::Invalid)
        raise(K::Type, "BETWEEN(): Argumente verschiedenen Typs", f.pos, c.source ? *c.source : std::string());
    return Val::log(compareValues(x, lo) >= 0 && compareValues(x, hi) <= 0);
}

// Stops at the first match, so later list entries are neither evaluated nor type-checked.
Val fInlist(CallNode& f, Ctx& c) {
    Val x = f.arg(0, c);
    for (size_t i = 1; i < f.argc(); ++i) {
        Val e = f.arg(i, c);
        if (e.type != x.type) f.typeError(i, typeName(x.type), e, c);
        if (compareValues(x, e) == 0) return Val::log(true);
    }
    return Val::log(false);
}

// Compiles the argument text against the same table, so TYPE() sees that table's fields.
Val fType(CallNode& f, Ctx& c) {
    f.buf = expressionTypeLetter(f.s(0, c), c.table);
    return f.strResult();
}

// ---------------------------------------------------------------- SOUNDEX

void soundex(std::string_view v, char out[5]) {
    // The first letter is kept, and each later letter adds its code unless that code is '0' or
    // equals the previous letter's code. Non-letters are skipped without changing the previous
    // code. The result is padded with '0' to four characters, and text with no letter gives
    // "0000".
    static const char codes[] = "01230120022455012623010202";
    int n = 0;
    char prev = 0;
    for (char ch : v) {
        char u = upperAscii(ch);
        if (u < 'A' || u > 'Z') continue;
        char code = codes[u - 'A'];
        if (n == 0) {
            out[n++] = u;
        } else if (code != '0' && code != prev) {
            out[n++] = code;
        }
        prev = code;
        if (n == 4) break;
    }
    if (n == 0) {
        std::memcpy(out, "0000", 4);
        n = 4;
    }
    while (n < 4) out[n++] = '0';
    out[4] = 0;
}

Val fSoundex(CallNode& f, Ctx& c) {
    char s[5];
    soundex(f.s(0, c), s);
    f.buf.assign(s, 4);
    return f.strResult();
}

// Counts matching positions of the two codes, from 0 to 4.
Val fDifference(CallNode& f, Ctx& c) {
    char a[5], b[5];
    soundex(f.s(0, c), a);
    soundex(f.s(1, c), b);
    int n = 0;
    for (int i = 0; i < 4; ++i) n += a[i] == b[i];
    return Val::num(n, 10, 0);
}

// ---------------------------------------------------------------- table

// Parameter letters: C N D L as the type, X any type, P the PADx source
// (C, N, D or L). Result: C N D L, I (type of argument 2 if it equals that of
// argument 3), 1 (type of argument 1), S (DESCEND: D gives N).
struct FnSpec {
    // Name, argument count range, parameter letters, result letter and the function itself, as
    // described above.
    const char* name;
    int minArgs, maxArgs;
    const char* params;
    char result;
    Fn fn;
};

// Aliases share one function: TRIM and RTRIM, IIF and IF, RECCOUNT and LASTREC. A parameter string
// shorter than the maximum repeats its last letter, so INLIST checks every argument as X.
const FnSpec kFunctions[] = {
    {"UPPER", 1, 1, "C", 'C', fUpper},
    {"LOWER", 1, 1, "C", 'C', fLower},
    {"SUBSTR", 2, 3, "CNN", 'C', fSubstr},
    {"LEFT", 2, 2, "CN", 'C', fLeft},
    {"RIGHT", 2, 2, "XN", 'C', fRight},
    {"TRIM", 1, 1, "C", 'C', fTrim},
    {"RTRIM", 1, 1, "C", 'C', fTrim},
    {"LTRIM", 1, 1, "C", 'C', fLtrim},
    {"ALLTRIM", 1, 1, "C", 'C', fAlltrim},
    {"PADL", 2, 3, "PNC", 'C', fPadl},
    {"PADR", 2, 3, "PNC", 'C', fPadr},
    {"PADC", 2, 3, "PNC", 'C', fPadc},
    {"SPACE", 1, 1, "N", 'C', fSpace},
    {"REPLICATE", 2, 2, "CN", 'C', fReplicate},
    {"LEN", 1, 1, "C", 'N', fLen},
    {"AT", 2, 2, "CC", 'N', fAt},
    {"RAT", 2, 2, "XX", 'N', fRat},
    {"OCCURS", 2, 2, "CC", 'N', fOccurs},
    {"STRTRAN", 2, 5, "CCCNN", 'C', fStrtran},
    {"STUFF", 4, 4, "XNNX", 'C', fStuff},
    {"ASC", 1, 1, "C", 'N', fAsc},
    {"CHR", 1, 1, "N", 'C', fChr},
    {"ISALPHA", 1, 1, "C", 'L', fIsalpha},
    {"ISDIGIT", 1, 1, "C", 'L', fIsdigit},
    {"ISUPPER", 1, 1, "C", 'L', fIsupper},
    {"ISLOWER", 1, 1, "C", 'L', fIslower},
    {"DESCEND", 1, 1, "X", 'S', fDescend},
    {"PROPER", 1, 1, "C", 'C', fProper},
    {"STR", 1, 3, "NNN", 'C', fStr},
    {"STRZERO", 1, 3, "NNN", 'C', fStrzero},
    {"VAL", 1, 1, "C", 'N', fVal},
    {"TRANSFORM", 2, 2, "XC", 'C', fTransform},
    {"DTOS", 1, 1, "D", 'C', fDtos},
    {"DTOC", 1, 1, "D", 'C', fDtoc},
    {"CTOD", 1, 1, "C", 'D', fCtod},
    {"STOD", 1, 1, "C", 'D', fStod},
    {"DATE", 0, 0, "", 'D', fDate},
    {"YEAR", 1, 1, "D", 'N', fYear},
    {"MONTH", 1, 1, "D", 'N', fMonth},
    {"DAY", 1, 1, "D", 'N', fDay},
    {"DOW", 1, 1, "D", 'N', fDow},
    {"CDOW", 1, 1, "D", 'C', fCdow},
    {"CMONTH", 1, 1, "D", 'C', fCmonth},
    {"ROUND", 2, 2, "NN", 'N', fRound},
    {"INT", 1, 1, "N", 'N', fInt},
    {"ABS", 1, 1, "N", 'N', fAbs},
    {"MAX", 2, 2, "XX", '1', fMax},
    {"MIN", 2, 2, "XX", '1', fMin},
    {"MOD", 2, 2, "NN", 'N', fMod},
    {"SQRT", 1, 1, "N", 'N', fSqrt},
    {"LOG", 1, 1, "N", 'N', fLog},
    {"EXP", 1, 1, "N", 'N', fExp},
    {"EMPTY", 1, 1, "X", 'L', fEmpty},
    {"IIF", 3, 3, "LXX", 'I', fIif},
    {"IF", 3, 3, "LXX", 'I', fIif},
    {"RECNO", 0, 0, "", 'N', fRecno},
    {"RECCOUNT", 0, 0, "", 'N', fReccount},
    {"LASTREC", 0, 0, "", 'N', fReccount},
    {"DELETED", 0, 0, "", 'L', fDeleted},
    {"BETWEEN", 3, 3, "XXX", 'L', fBetween},
    {"INLIST", 2, 25, "X", 'L', fInlist},
    {"SOUNDEX", 1, 1, "C", 'C', fSoundex},
    {"DIFFERENCE", 2, 2, "CC", 'N', fDifference},
    {"TYPE", 1, 1, "C", 'C', fType},
};

T letterType(char ch) {
    switch (ch) {
    case 'C': return T::Character;
    case 'N': return T::Numeric;
    case 'D': return T::Date;
    case 'L': return T::Logical;
    default: return T::Invalid;
    }
}

// Exact name first, otherwise a prefix of at least four letters that matches
// exactly one built-in.
const FnSpec* findBuiltin(const std::string& name) {
    // The exact pass comes first, so a full name wins even when it is also a prefix of another
    // name, as STR is of STRZERO.
    for (const auto& f : kFunctions)
        if (name == f.name) return &f;
    // SUB is too short, while SUBS finds SUBSTR; a prefix matching two names finds nothing.
    if (name.size() < 4) return nullptr;
    const FnSpec* found = nullptr;
    for (const auto& f : kFunctions) {
        if (std::strncmp(f.name, name.c_str(), name.size()) == 0) {
            if (found) return nullptr;
            found = &f;
        }
    }
    return found;
}

} // namespace

// Built-ins are searched first, so a user function whose name equals a built-in, or is a unique
// prefix of one, is never called.
NodePtr makeCall(const std::string& name, int pos, std::vector<NodePtr> args, Table* table,
                 const std::string& source) {
    const FnSpec* spec = findBuiltin(name);
    if (!spec) {
        if (const UdfDef* udf = findUdf(name, table)) return makeUdfCall(*udf, pos, std::move(args), source);
        raise(K::UnknownFunction, name + "()", pos, source);
    }
    int n = static_cast<int>(args.size());
    if (n < spec->minArgs || n > spec->maxArgs) {
        std::string want = spec->minArgs == spec->maxArgs
                               ? std::to_string(spec->minArgs)
                               : std::to_string(spec->minArgs) + " bis " + std::to_string(spec->maxArgs);
        raise(K::ArgumentCount, std::string(spec->name) + "() erwartet " + want + ", erhalten " + std::to_string(n),
              pos, source);
    }
    size_t plen = std::strlen(spec->params);
    for (size_t i = 0; i < args.size(); ++i) {
        // The last parameter letter covers any further arguments, and an empty parameter string
        // accepts any type.
        char p = plen == 0 ? 'X' : spec->params[std::min(i, plen - 1)];
        T want = letterType(p);
        T got = args[i]->type;
        // An argument whose type is not known yet (Invalid) passes here and is checked at run time
        // by typed().
        if (want != T::Invalid && got != T::Invalid && got != want)
            raise(K::Type,
                  std::string(spec->name) + "(): Argument " + std::to_string(i + 1) + " muss vom Typ " +
                      typeName(want) + " sein, nicht " + typeName(got),
                  args[i]->pos, source);
    }
    auto node = std::make_unique<CallNode>();
    node->name = spec->name;
    node->fn = spec->fn;
    node->pos = pos;
    switch (spec->result) {
    // IIF has a known type only when both branches agree; otherwise its type is Invalid until
    // evaluation.
    case 'I': node->type = args[1]->type == args[2]->type ? args[1]->type : T::Invalid; break;
    case '1': node->type = args[0]->type; break;
    case 'S': node->type = args[0]->type == T::Date ? T::Numeric : args[0]->type; break;
    default: node->type = letterType(spec->result); break;
    }
    // The IIF condition is rejected at parse time only when its type is already known.
    if (spec->fn == fIif && args[0]->type != T::Invalid && args[0]->type != T::Logical)
        raise(K::Type, "IIF(): Bedingung muss vom Typ L sein", args[0]->pos, source);
    node->args = std::move(args);
    return node;
}

} // namespace tabulon::engine::expr
