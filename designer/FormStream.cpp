/*
 * Reads and writes the binary form stream and a text form of the same records. In the stream, each
 * record is the four bytes TPF0 followed by a nested object whose properties carry type-tagged
 * values. Reader is a bounds-checked cursor that throws Damaged on malformed bytes. Writer emits
 * each construct in the layout the matching Reader method expects. ReadForm and WriteForm loop
 * over records and handle the end mark. For text, writeObject/writeValue print records, Lexer
 * turns text into tokens and Parser rebuilds Objects from them; FormToText and TextToForm wrap
 * these. Code page helpers convert between Windows-1252, UTF-8 and UTF-16LE through
 * engine::convertCodePage.
 */
#include "designer/FormStream.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/CodePage.h"

namespace tabulon::designer {

namespace {

// Limits recursion over nested lists, collections and child objects, in both the binary reader and
// the text parser. Input nested deeper than this is reported as damaged instead of being recursed
// into.
constexpr int kMaxDepth = 64; // nesting of lists, collections and children

// Thrown for any malformed input. ReadForm and TextToForm catch it and copy its text into the
// result's error, so it never leaves the public functions.
struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------------ helpers

double extendedToDouble(const unsigned char* b) {
    // Decodes the 10-byte extended format. Bytes 0..7 hold the little-endian 64-bit mantissa with
    // an explicit leading bit; bytes 8..9 hold a 15-bit exponent biased by 16383, with the sign in
    // the top bit. For 1.0 the mantissa is 0x8000000000000000 and the exponent 16383, so ldexp
    // gives 2^63 * 2^(16383-16383-63) = 1.
    uint64_t mant = 0;
    for (int k = 7; k >= 0; --k)
        mant = (mant << 8) | b[k];
    const int exp = ((b[9] & 0x7F) << 8) | b[8];
    const bool neg = b[9] & 0x80;
    double v;
    // Exponent 0x7FFF means infinity when only the explicit top bit of the mantissa is set,
    // because shifting that bit out leaves zero; any other mantissa means NaN. Finite values
    // beyond double range overflow to infinity through ldexp.
    if (exp == 0 && mant == 0)
        v = 0;
    else if (exp == 0x7FFF)
        v = (mant << 1) ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<double>(mant), exp - 16383 - 63);
    return neg ? -v : v;
}

// Inverse of extendedToDouble, used when a value has no raw bytes to write back. frexp splits |d|
// into m in [0.5, 1) and e. Scaling m by 2^64 puts its top bit at bit 63, and e-1 is the exponent
// for that mantissa. For 1.0: m = 0.5, e = 1, mantissa 2^63, stored exponent 16383, the bytes
// extendedToDouble reads back as 1. A zero leaves all ten bytes zero.
std::string doubleToExtended(double d) {
    unsigned char b[10] = {};
    if (d != 0 && std::isfinite(d)) {
        int e = 0;
        const double m = std::frexp(std::fabs(d), &e); // 0.5 <= m < 1
        const uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 64));
        const int exp = e - 1 + 16383;
        for (int k = 0; k < 8; ++k)
            b[k] = static_cast<unsigned char>(mant >> (8 * k));
        b[8] = static_cast<unsigned char>(exp & 0xFF);
        b[9] = static_cast<unsigned char>((exp >> 8) & 0x7F);
    } else if (!std::isfinite(d)) {
        // Infinity gets only the explicit leading mantissa bit and NaN also the next bit, both
        // with the all-ones exponent.
        b[7] = 0x80;
        if (std::isnan(d)) b[7] = 0xC0;
        b[8] = 0xFF;
        b[9] = 0x7F;
    }
    // signbit also covers -0 and negative infinity, which the branches above leave unsigned.
    if (std::signbit(d)) b[9] |= 0x80;
    return std::string(reinterpret_cast<char*>(b), 10);
}

// A failed conversion yields an empty string here, unlike AnsiToUtf8 and Utf8ToAnsi below, which
// fall back to the input.
std::string utf16ToUtf8(std::string_view bytes) {
    try {
        return engine::convertCodePage(bytes, "UTF-16LE", "UTF-8");
    } catch (...) {
        return {};
    }
}

std::string utf8ToUtf16(std::string_view s) {
    try {
        return engine::convertCodePage(s, "UTF-8", "UTF-16LE");
    } catch (...) {
        return {};
    }
}

// ------------------------------------------------------------------ reader

class Reader {
public:
    // Every accessor throws Damaged rather than reading past the end. After a failure, pos() is
    // the offset that ReadForm reports in its error text.
    explicit Reader(std::string_view b) : b_(b) {}

    size_t pos() const { return pos_; }
    bool atEnd() const { return pos_ >= b_.size(); }
    uint8_t peek() const {
        if (atEnd()) throw Damaged("stream ends early");
        return static_cast<uint8_t>(b_[pos_]);
    }
    uint8_t byte() {
        const uint8_t v = peek();
        ++pos_;
        return v;
    }
    std::string_view bytes(uint64_t n) {
        // The check compares n with the bytes left rather than computing pos_ + n, so a huge
        // length taken from the stream cannot wrap around it.
        if (n > b_.size() - pos_) throw Damaged("stream ends early");
        std::string_view v = b_.substr(pos_, n);
        pos_ += n;
        return v;
    }
    // Little-endian: the last byte is shifted in first, so the bytes 34 12 give 0x1234. Callers
    // pass at most 8, which fits in the 64-bit result.
    uint64_t le(int n) {
        std::string_view v = bytes(n);
        uint64_t r = 0;
        for (int k = n - 1; k >= 0; --k)
            r = (r << 8) | static_cast<uint8_t>(v[k]);
        return r;
    }
    int32_t i32() { return static_cast<int32_t>(le(4)); }
    // Lengths are stored as signed 32-bit numbers. A negative one is rejected before it can be
    // used as a byte count.
    uint64_t length32() {
        const int32_t n = i32();
        if (n < 0) throw Damaged("negative length");
        return static_cast<uint64_t>(n);
    }
    // A single length byte limits short strings to 0..255 bytes. An empty short string ends
    // property lists and sets.
    std::string shortString() {
        const uint8_t n = byte();
        return std::string(bytes(n));
    }

    // Reads one tagged value: a type byte, then a payload laid out by that type. Tags above QWord
    // are unknown and rejected, and Null may not appear as a value.
    Value value(int depth) {
        if (depth > kMaxDepth) throw Damaged("nested too deeply");
        Value v;
        const uint8_t t = byte();
        if (t > static_cast<uint8_t>(VType::QWord)) throw Damaged("unknown value type");
        v.type = static_cast<VType>(t);
        switch (v.type) {
        case VType::Null:
            throw Damaged("value expected");
        case VType::List:
            // List elements follow until a zero byte, which is then skipped.
            while (peek() != 0)
                v.list.push_back(value(depth + 1));
            ++pos_;
            break;
        case VType::Int8:
            // Narrow integers are sign-extended into the 64-bit field; the Int8 byte 0xFF gives
            // -1.
            v.i = static_cast<int8_t>(le(1));
            break;
        case VType::Int16:
            v.i = static_cast<int16_t>(le(2));
            break;
        case VType::Int32:
            v.i = static_cast<int32_t>(le(4));
            break;
        case VType::Int64:
        case VType::QWord:
            // QWord keeps its 64 bits in the signed field; the text writer reinterprets them as
            // unsigned.
            v.i = static_cast<int64_t>(le(8));
            break;
        case VType::Extended:
            // The 10 raw bytes are kept beside the converted double. Writing the value back then
            // reproduces them exactly, including precision a double cannot hold.
            v.raw = std::string(bytes(10));
            v.f = extendedToDouble(reinterpret_cast<const unsigned char*>(v.raw.data()));
            break;
        case VType::Single: {
            const uint32_t bits = static_cast<uint32_t>(le(4));
            float f;
            std::memcpy(&f, &bits, 4);
            v.f = f;
            break;
        }
        case VType::Date: {
            // Date bits are copied into the double unchanged.
            const uint64_t bits = le(8);
            std::memcpy(&v.f, &bits, 8);
            break;
        }
        case VType::Currency:
            // Currency keeps its raw 64-bit integer; the text form shows it divided by 10000.
            v.i = static_cast<int64_t>(le(8));
            break;
        case VType::String:
        case VType::Ident:
            v.s = shortString();
            break;
        case VType::LString:
        case VType::Utf8String:
        case VType::Binary:
            // Byte strings carry a 32-bit length and are kept as stored, without code page
            // conversion.
            v.s = std::string(bytes(length32()));
            break;
        case VType::WString:
        case VType::UString: {
            const uint64_t n = length32();
            // n counts UTF-16 code units. It is checked against half the remaining bytes before n
            // * 2 is formed, and the text is held as UTF-8.
            if (n > (b_.size() - pos_) / 2) throw Damaged("stream ends early");
            v.s = utf16ToUtf8(bytes(n * 2));
            break;
        }
        case VType::False:
        case VType::True:
        case VType::Nil:
            break;
        case VType::Set:
            // Set members are short strings until an empty one.
            for (;;) {
                std::string id = shortString();
                if (id.empty()) break;
                v.set.push_back(std::move(id));
            }
            break;
        case VType::Collection:
            for (;;) {
                // Items follow until a zero byte. A leading byte of 2, 3, 4 or 19 means an index
                // value comes first. Each item must then open with the List tag and holds a
                // property list.
                const uint8_t n = peek();
                if (n == 0) {
                    ++pos_;
                    break;
                }
                CollectionItem item;
                if (n == 2 || n == 3 || n == 4 || n == 19) {
                    Value idx = value(depth + 1);
                    item.index = idx.i;
                }
                if (byte() != static_cast<uint8_t>(VType::List))
                    throw Damaged("collection item expected");
                item.props = properties(depth + 1);
                v.items.push_back(std::move(item));
            }
            break;
        }
        return v;
    }

    // Name/value pairs until an empty name. Stream order is kept and duplicate names are not
    // merged.
    std::vector<Property> properties(int depth) {
        std::vector<Property> props;
        for (;;) {
            std::string name = shortString();
            if (name.empty()) break;
            Property p;
            p.name = std::move(name);
            p.value = value(depth);
            props.push_back(std::move(p));
        }
        return props;
    }

    // An object is an optional flags byte, a class name, a component name (which may be empty),
    // its properties, then child objects until a zero byte.
    Object object(int depth) {
        if (depth > kMaxDepth) throw Damaged("nested too deeply");
        Object o;
        // A byte with high nibble 0xF is a flags byte, not a class-name length. Its low nibble
        // holds the flags, and bit 2 announces a child position value.
        if ((peek() & 0xF0) == 0xF0) {
            o.flags = byte() & 0x0F;
            if (o.flags & 2) {
                Value p = value(depth + 1);
                if (!p.isInt()) throw Damaged("child position expected");
                o.childPos = p.i;
            }
        }
        o.className = shortString();
        if (o.className.empty()) throw Damaged("class name expected");
        o.name = shortString();
        o.props = properties(depth);
        // Children are read one level deeper, so kMaxDepth also bounds the object tree.
        while (peek() != 0)
            o.children.push_back(object(depth + 1));
        ++pos_;
        return o;
    }

private:
    std::string_view b_;
    size_t pos_ = 0;
};

// ------------------------------------------------------------------ writer

class Writer {
public:
    // Accumulates the stream; callers take the bytes from out afterwards.
    std::string out;
    void byte(uint8_t b) { out.push_back(static_cast<char>(b)); }
    void le(uint64_t v, int n) {
        for (int k = 0; k < n; ++k)
            byte(static_cast<uint8_t>(v >> (8 * k)));
    }
    void shortString(std::string_view s) {
        // Longer names are cut to 255 bytes to fit the single length byte. For values, Value::Str
        // avoids this by choosing LString.
        const size_t n = std::min<size_t>(s.size(), 255);
        byte(static_cast<uint8_t>(n));
        out.append(s.substr(0, n));
    }
    void value(const Value& v) {
        byte(static_cast<uint8_t>(v.type));
        switch (v.type) {
        case VType::Null:
        case VType::False:
        case VType::True:
        case VType::Nil:
            break;
        case VType::List:
            for (const Value& e : v.list)
                value(e);
            byte(0);
            break;
        case VType::Int8:
            le(static_cast<uint64_t>(v.i), 1);
            break;
        case VType::Int16:
            le(static_cast<uint64_t>(v.i), 2);
            break;
        case VType::Int32:
            le(static_cast<uint64_t>(v.i), 4);
            break;
        case VType::Int64:
        case VType::QWord:
        case VType::Currency:
            le(static_cast<uint64_t>(v.i), 8);
            break;
        case VType::Extended:
            // A value read from a stream writes its original 10 bytes. Values whose raw is not
            // exactly 10 bytes long are converted from f.
            out.append(v.raw.size() == 10 ? v.raw : doubleToExtended(v.f));
            break;
        case VType::Single: {
            const float f = static_cast<float>(v.f);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            le(bits, 4);
            break;
        }
        case VType::Date: {
            uint64_t bits;
            std::memcpy(&bits, &v.f, 8);
            le(bits, 8);
            break;
        }
        case VType::String:
        case VType::Ident:
            shortString(v.s);
            break;
        case VType::LString:
        case VType::Utf8String:
        case VType::Binary:
            // For byte strings the length prefix is the byte count.
            le(v.s.size(), 4);
            out.append(v.s);
            break;
        case VType::WString:
        case VType::UString: {
            // For wide strings the prefix is the UTF-16 code-unit count, which is half the
            // converted byte size.
            const std::string w = utf8ToUtf16(v.s);
            le(w.size() / 2, 4);
            out.append(w);
            break;
        }
        case VType::Set:
            for (const std::string& id : v.set)
                shortString(id);
            byte(0);
            break;
        case VType::Collection:
            for (const CollectionItem& item : v.items) {
                // The index is written with the tag Value::Int picks, so an index stored in a
                // wider integer type comes back narrower.
                if (item.index) value(Value::Int(*item.index));
                byte(static_cast<uint8_t>(VType::List));
                properties(item.props);
            }
            byte(0);
            break;
        }
    }
    void properties(const std::vector<Property>& props) {
        for (const Property& p : props) {
            shortString(p.name);
            value(p.value);
        }
        byte(0);
    }
    void object(const Object& o) {
        // A class name of 240 bytes or more starts with a length byte a reader
        // takes for the flags byte: such an object gets one, even without flags.
        if (o.flags || o.className.size() >= 0xF0) {
            byte(0xF0 | (o.flags & 0x0F));
            if (o.flags & 2) value(Value::Int(o.childPos));
        }
        shortString(o.className);
        shortString(o.name);
        properties(o.props);
        for (const Object& c : o.children)
            object(c);
        byte(0);
    }
};

} // namespace

// ------------------------------------------------------------------ Value

Value Value::Int(int64_t n) {
    // Picks the narrowest signed tag that holds n: 100 becomes Int8, 300 Int16, 70000 Int32 and
    // 5000000000 Int64.
    Value v;
    v.i = n;
    if (n >= -128 && n <= 127)
        v.type = VType::Int8;
    else if (n >= -32768 && n <= 32767)
        v.type = VType::Int16;
    else if (n >= INT32_MIN && n <= INT32_MAX)
        v.type = VType::Int32;
    else
        v.type = VType::Int64;
    return v;
}

Value Value::Str(std::string s) {
    Value v;
    // A short string holds up to 255 bytes behind one length byte; longer text needs LString's
    // 32-bit length.
    v.type = s.size() <= 255 ? VType::String : VType::LString;
    v.s = std::move(s);
    return v;
}

Value Value::Bool(bool b) {
    Value v;
    v.type = b ? VType::True : VType::False;
    return v;
}

Value Value::Id(std::string ident) {
    Value v;
    v.type = VType::Ident;
    v.s = std::move(ident);
    return v;
}

bool Value::isInt() const {
    return type == VType::Int8 || type == VType::Int16 || type == VType::Int32 ||
           type == VType::Int64 || type == VType::QWord;
}

bool Value::isString() const {
    return type == VType::String || type == VType::LString || type == VType::WString ||
           type == VType::UString || type == VType::Utf8String;
}

// Wide and UTF-8 strings are held as UTF-8 and converted to Windows-1252 here. Byte strings
// already hold code-page bytes and are returned as they are.
std::string Value::ansi() const {
    if (type == VType::WString || type == VType::UString || type == VType::Utf8String)
        return Utf8ToAnsi(s);
    return s;
}

// Extended values compare by their raw bytes, and the doubles decide only when raw is not 10 bytes
// long. Single and Date treat two NaNs as equal. All other scalar and string tags compare i and s
// together.
bool Value::operator==(const Value& o) const {
    if (type != o.type) return false;
    switch (type) {
    case VType::Extended:
        return raw == o.raw && (raw.size() == 10 || f == o.f);
    case VType::Single:
    case VType::Date:
        return f == o.f || (std::isnan(f) && std::isnan(o.f));
    case VType::List:
        return list == o.list;
    case VType::Set:
        return set == o.set;
    case VType::Collection:
        if (items.size() != o.items.size()) return false;
        for (size_t k = 0; k < items.size(); ++k)
            if (items[k].index != o.items[k].index || !(items[k].props == o.items[k].props))
                return false;
        return true;
    default:
        return i == o.i && s == o.s;
    }
}

// Names match regardless of ASCII case, and the first match in list order wins.
const Property* Object::find(std::string_view prop) const {
    for (const Property& p : props)
        if (p.name.size() == prop.size() &&
            std::equal(p.name.begin(), p.name.end(), prop.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return &p;
    return nullptr;
}

Property* Object::find(std::string_view prop) {
    // The non-const overload reuses the const search and casts the result back, which holds
    // because this object is non-const here.
    return const_cast<Property*>(static_cast<const Object*>(this)->find(prop));
}

// ------------------------------------------------------------------ files

ReadResult ReadForm(std::string_view bytes) {
    // Records follow one another. A zero byte where a signature would start is the end mark. On
    // any Damaged, ok is false and the error names the byte offset. Records completed before the
    // failure stay in the result; a partly read record is dropped.
    ReadResult r;
    Reader in(bytes);
    try {
        for (;;) {
            if (in.atEnd()) {
                // Cut at a record boundary: what was read stays, the end mark is missing.
                if (r.records.empty()) throw Damaged("empty file");
                throw Damaged("end mark missing");
            }
            if (in.peek() == 0) {
                r.endMark = true;
                break;
            }
            if (in.bytes(4) != std::string_view("TPF0", 4))
                throw Damaged("signature TPF0 expected");
            r.records.push_back(in.object(0));
        }
    } catch (const Damaged& e) {
        r.ok = false;
        r.error = std::string(e.what()) + " at byte " + std::to_string(in.pos());
    }
    return r;
}

// Each record is prefixed with TPF0. After the last one, one zero byte per record follows, and
// ReadForm stops at the first of them as the end mark. An empty list writes nothing, which
// ReadForm reports as an empty file.
std::string WriteForm(const std::vector<Object>& records) {
    Writer w;
    for (const Object& o : records) {
        w.out.append("TPF0");
        w.object(o);
    }
    w.out.append(records.size(), '\0');
    return w.out;
}

// ------------------------------------------------------------------ code page

std::string AnsiToUtf8(std::string_view s) {
    // Converts Windows-1252 bytes to UTF-8; on a failed conversion the input is returned
    // unchanged.
    try {
        return engine::convertCodePage(s, "CP1252", "UTF-8");
    } catch (...) {
        return std::string(s);
    }
}

std::string Utf8ToAnsi(std::string_view s) {
    try {
        return engine::convertCodePage(s, "UTF-8", "CP1252");
    } catch (...) {
        return std::string(s);
    }
}

// ------------------------------------------------------------------ text form

namespace {

// Example: it's followed by a newline becomes 'it''s'#10. Quotes are doubled inside quoted runs,
// and other bytes are written as decimal codes. Empty input gives ''.
std::string quoteBytes(std::string_view s) {
    // Printable ASCII in quotes, everything else as #nnn.
    std::string out;
    bool inQuote = false;
    for (unsigned char c : s) {
        if (c >= ' ' && c < 0x7F) {
            if (!inQuote) out += '\'', inQuote = true;
            if (c == '\'') out += '\'';
            out += static_cast<char>(c);
        } else {
            if (inQuote) out += '\'', inQuote = false;
            out += '#' + std::to_string(c);
        }
    }
    if (inQuote) out += '\'';
    if (out.empty()) out = "''";
    return out;
}

std::string quoteUtf8(std::string_view s) {
    // Wide strings: code points above 127 as #nnnn.
    const std::string w = utf8ToUtf16(s);
    std::string out;
    bool inQuote = false;
    for (size_t k = 0; k + 1 < w.size(); k += 2) {
        const unsigned c = static_cast<uint8_t>(w[k]) | (static_cast<uint8_t>(w[k + 1]) << 8);
        if (c >= ' ' && c < 0x7F) {
            if (!inQuote) out += '\'', inQuote = true;
            if (c == '\'') out += '\'';
            out += static_cast<char>(c);
        } else {
            if (inQuote) out += '\'', inQuote = false;
            out += '#' + std::to_string(c);
        }
    }
    if (inQuote) out += '\'';
    if (out.empty()) out = "''";
    return out;
}

// to_chars gives the shortest text that reads back to the same double. 3.0 prints as 3, so .0 is
// added to stop the lexer reading an integer. inf and nan already contain n and are left alone.
std::string floatText(double f) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f);
    std::string t(buf, res.ptr);
    if (t.find_first_of(".eEn") == std::string::npos) t += ".0"; // stays a float when read back
    return t;
}

void writeValue(std::string& out, const Value& v, int indent);

// Writes one "name = value" line per property. Nested lists, binary data and collections indent
// two more spaces per level.
void writeProps(std::string& out, const std::vector<Property>& props, int indent) {
    for (const Property& p : props) {
        out.append(indent, ' ');
        out += p.name;
        out += " = ";
        writeValue(out, p.value, indent);
        out += '\n';
    }
}

void writeValue(std::string& out, const Value& v, int indent) {
    switch (v.type) {
    case VType::Null:
        break;
    case VType::List:
        out += '(';
        for (const Value& e : v.list) {
            out += '\n';
            out.append(indent + 2, ' ');
            writeValue(out, e, indent + 2);
        }
        out += ')';
        break;
    case VType::Int8:
    case VType::Int16:
    case VType::Int32:
    case VType::Int64:
        out += std::to_string(v.i);
        break;
    case VType::QWord:
        out += std::to_string(static_cast<uint64_t>(v.i));
        break;
    case VType::Extended:
        out += floatText(v.f);
        break;
    case VType::Single:
        out += floatText(v.f) + 's';
        break;
    case VType::Date:
        out += floatText(v.f) + 'd';
        break;
    case VType::Currency:
        // Currency is stored in ten-thousandths, so i = 15000 prints as 1.5c.
        out += floatText(static_cast<double>(v.i) / 10000.0) + 'c';
        break;
    case VType::String:
    case VType::LString:
        out += quoteBytes(v.s);
        break;
    case VType::WString:
    case VType::UString:
    case VType::Utf8String:
        out += quoteUtf8(v.s);
        break;
    case VType::Ident:
        out += v.s;
        break;
    case VType::False:
        out += "False";
        break;
    case VType::True:
        out += "True";
        break;
    case VType::Nil:
        out += "nil";
        break;
    case VType::Set:
        out += '[';
        for (size_t k = 0; k < v.set.size(); ++k) {
            if (k) out += ", ";
            out += v.set[k];
        }
        out += ']';
        break;
    case VType::Binary: {
        static const char hex[] = "0123456789ABCDEF";
        out += '{';
        for (size_t k = 0; k < v.s.size(); ++k) {
            if (k % 32 == 0) {
                out += '\n';
                out.append(indent + 2, ' ');
            }
            const auto c = static_cast<uint8_t>(v.s[k]);
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        out += '}';
        break;
    }
    case VType::Collection:
        out += '<';
        for (const CollectionItem& item : v.items) {
            out += '\n';
            out.append(indent + 2, ' ');
            out += "item";
            if (item.index) out += " [" + std::to_string(*item.index) + ']';
            out += '\n';
            writeProps(out, item.props, indent + 4);
            out.append(indent + 2, ' ');
            out += "end";
        }
        out += '>';
        break;
    }
}

void writeObject(std::string& out, const Object& o, int indent) {
    out.append(indent, ' ');
    // Flag bit 1 prints inherited, bit 4 inline, otherwise object; bit 2 adds the child position
    // in brackets. These are the bits the binary reader stores and Parser sets.
    out += (o.flags & 1) ? "inherited " : (o.flags & 4) ? "inline " : "object ";
    if (!o.name.empty()) out += o.name + ": ";
    out += o.className;
    if (o.flags & 2) out += " [" + std::to_string(o.childPos) + ']';
    out += '\n';
    writeProps(out, o.props, indent + 2);
    for (const Object& c : o.children)
        writeObject(out, c, indent + 2);
    out.append(indent, ' ');
    out += "end\n";
}

// Standard UTF-8 encoding of one code point in 1 to 4 bytes by range; é (0xE9) becomes C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Tokens of the text form.
struct Tok {
    enum Kind { End, Ident, Int, Float, Str, Sym, Hex } kind = End;
    std::string text;  // identifier, symbol, hex digits
    std::string bytes; // string: Windows-1252 bytes, or UTF-8 when `wide`
    bool wide = false;
    char suffix = 0; // float suffix s, c, d
    int line = 1;
};

class Lexer {
public:
    // The constructor reads the first token, so cur() is valid at once, and the parser calls
    // next() after consuming each token. Each token carries its line, so fail() reports where the
    // current token starts.
    explicit Lexer(std::string_view t) : t_(t) { next(); }
    const Tok& cur() const { return cur_; }
    [[noreturn]] void fail(const std::string& what) const {
        throw Damaged("line " + std::to_string(cur_.line) + ": " + what);
    }
    void next() {
        skipSpace();
        cur_ = Tok{};
        cur_.line = line_;
        if (p_ >= t_.size()) return;
        const char c = t_[p_];
        // Identifiers may contain dots, so Font.Name or Data.DataSource1 is a single token.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t s = p_;
            while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) ||
                                      t_[p_] == '_' || t_[p_] == '.'))
                ++p_;
            cur_.kind = Tok::Ident;
            cur_.text = std::string(t_.substr(s, p_ - s));
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+') {
            number();
        } else if (c == '\'' || c == '#') {
            string();
        } else if (c == '{') {
            ++p_;
            cur_.kind = Tok::Hex;
            // Hex digits between braces, with whitespace and newlines allowed and anything else
            // rejected. The digit count must be even because each pair becomes one byte.
            while (p_ < t_.size() && t_[p_] != '}') {
                const char h = t_[p_++];
                if (h == '\n') ++line_;
                if (std::isxdigit(static_cast<unsigned char>(h)))
                    cur_.text += h;
                else if (!std::isspace(static_cast<unsigned char>(h)))
                    fail("hex digit expected");
            }
            if (p_ >= t_.size()) fail("} expected");
            ++p_;
            if (cur_.text.size() % 2) fail("odd number of hex digits");
        } else {
            cur_.kind = Tok::Sym;
            cur_.text = std::string(1, c);
            ++p_;
        }
    }

private:
    void skipSpace() {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) {
            if (t_[p_] == '\n') ++line_;
            ++p_;
        }
    }
    void number() {
        size_t s = p_;
        // A sign not followed by a digit becomes a one-character symbol.
        if (t_[p_] == '-' || t_[p_] == '+') ++p_;
        if (p_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[p_]))) {
            p_ = s + 1;
            cur_.kind = Tok::Sym;
            cur_.text = std::string(1, t_[s]);
            return;
        }
        bool isFloat = false;
        // Takes digits, dots, exponent letters and a sign right after e or E. Any non-digit among
        // them makes a Float, so 1.5e-3 is one Float token and 42 an Int.
        while (p_ < t_.size() &&
               (std::isdigit(static_cast<unsigned char>(t_[p_])) || t_[p_] == '.' ||
                t_[p_] == 'e' || t_[p_] == 'E' ||
                ((t_[p_] == '-' || t_[p_] == '+') && (t_[p_ - 1] == 'e' || t_[p_ - 1] == 'E')))) {
            if (!std::isdigit(static_cast<unsigned char>(t_[p_]))) isFloat = true;
            ++p_;
        }
        cur_.text = std::string(t_.substr(s, p_ - s));
        cur_.kind = isFloat ? Tok::Float : Tok::Int;
        // A trailing s, c or d marks Single, Currency or Date and forces Float, so 5c and 2.5s are
        // both floats.
        if (p_ < t_.size() && (t_[p_] == 's' || t_[p_] == 'c' || t_[p_] == 'd')) {
            cur_.kind = Tok::Float;
            cur_.suffix = t_[p_++];
        }
    }
    void string() {
        // Pieces in quotes and #nnn characters, joined; '+' continues on the next line.
        std::u32string chars;
        for (;;) {
            if (p_ < t_.size() && t_[p_] == '\'') {
                ++p_;
                for (;;) {
                    if (p_ >= t_.size() || t_[p_] == '\n') fail("unterminated string");
                    if (t_[p_] == '\'') {
                        if (p_ + 1 < t_.size() && t_[p_ + 1] == '\'') {
                            chars += U'\'';
                            p_ += 2;
                            continue;
                        }
                        ++p_;
                        break;
                    }
                    // UTF-8 typed into the text: decode one character.
                    const auto c0 = static_cast<uint8_t>(t_[p_]);
                    // The lead byte decides the sequence length: 0xxxxxxx gives 1, 110xxxxx 2,
                    // 1110xxxx 3 and 11110xxx 4; any other lead byte fails.
                    int n = c0 < 0x80         ? 1
                            : (c0 >> 5) == 6  ? 2
                            : (c0 >> 4) == 14 ? 3
                            : (c0 >> 3) == 30 ? 4
                                              : 0;
                    if (n == 0 || p_ + n > t_.size()) fail("invalid UTF-8 in string");
                    // 0x7F >> n keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F
                    // for three and 0x07 for four.
                    char32_t cp = n == 1 ? c0 : c0 & (0x7F >> n);
                    for (int k = 1; k < n; ++k)
                        cp = (cp << 6) | (static_cast<uint8_t>(t_[p_ + k]) & 0x3F);
                    p_ += n;
                    // Bit 30 lies above every code point, so later steps can tell typed characters
                    // from #nnn codes. The tag is masked off before encoding.
                    chars += static_cast<char32_t>(cp | 0x40000000); // typed, not #-coded
                }
            } else if (p_ < t_.size() && t_[p_] == '#') {
                ++p_;
                size_t s = p_;
                while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_])))
                    ++p_;
                // At most 7 digits keeps stoul well inside its range; the value itself is then
                // limited to 0x10FFFF.
                if (s == p_ || p_ - s > 7) fail("character code expected");
                const unsigned long code = std::stoul(std::string(t_.substr(s, p_ - s)));
                if (code > 0x10FFFF) fail("character code too large");
                chars += static_cast<char32_t>(code);
            } else {
                // A '+' between two pieces continues the string.
                size_t save = p_;
                // Position and line are saved so that a + not followed by another piece, and the
                // whitespace before it, are left for the parser.
                int saveLine = line_;
                skipSpace();
                if (p_ < t_.size() && t_[p_] == '+') {
                    ++p_;
                    skipSpace();
                    if (p_ < t_.size() && (t_[p_] == '\'' || t_[p_] == '#')) continue;
                }
                p_ = save;
                line_ = saveLine;
                break;
            }
        }
        // #nnn above 255 makes a wide string; typed characters go through the code page.
        bool wide = false;
        // Only #-coded characters above 255 make the string wide. Typed characters such as é or €
        // never do; they are converted to the code page below.
        for (char32_t c : chars)
            if (!(c & 0x40000000) && c > 255) wide = true;
        std::string utf8;
        for (char32_t c : chars)
            appendUtf8(utf8, c & ~0x40000000u);
        cur_.kind = Tok::Str;
        cur_.wide = wide;
        if (wide) {
            cur_.bytes = utf8;
        } else {
            // Bytes exactly: #nnn are bytes, typed text converted to the code page.
            std::string bytes;
            for (char32_t c : chars) {
                const char32_t cp = c & ~0x40000000u;
                // #nnn up to 255 is stored as that exact byte, so #233 is byte 233 whatever the
                // code page. A typed é is converted from UTF-8 to its Windows-1252 byte.
                if (!(c & 0x40000000)) {
                    bytes += static_cast<char>(cp);
                } else {
                    std::string u;
                    appendUtf8(u, cp);
                    bytes += Utf8ToAnsi(u);
                }
            }
            cur_.bytes = bytes;
        }
    }

    std::string_view t_;
    size_t p_ = 0;
    int line_ = 1;
    Tok cur_;
};

class Parser {
public:
    explicit Parser(std::string_view t) : lex_(t) {}

    // Records follow until the input ends; empty text gives no records and no error.
    std::vector<Object> file() {
        std::vector<Object> out;
        while (lex_.cur().kind != Tok::End)
            out.push_back(object(0));
        return out;
    }

private:
    // Keywords such as object, end, item, true and nil match in any case.
    bool isWord(const char* w) const {
        return lex_.cur().kind == Tok::Ident && strcasecmp(lex_.cur().text.c_str(), w) == 0;
    }
    bool isSym(char c) const { return lex_.cur().kind == Tok::Sym && lex_.cur().text[0] == c; }
    void expectSym(char c) {
        if (!isSym(c)) lex_.fail(std::string("'") + c + "' expected");
        lex_.next();
    }
    std::string ident() {
        if (lex_.cur().kind != Tok::Ident) lex_.fail("identifier expected");
        std::string s = lex_.cur().text;
        lex_.next();
        return s;
    }

    // The header is object, inherited or inline, then either Name: Class or just Class, then an
    // optional [n] child position. The body mixes properties and nested objects until end.
    Object object(int depth) {
        if (depth > kMaxDepth) lex_.fail("nested too deeply");
        Object o;
        if (isWord("inherited"))
            o.flags |= 1;
        else if (isWord("inline"))
            o.flags |= 4;
        else if (!isWord("object"))
            lex_.fail("object expected");
        lex_.next();
        std::string first = ident();
        if (isSym(':')) {
            lex_.next();
            o.name = first;
            o.className = ident();
        } else {
            o.className = first;
        }
        if (isSym('[')) {
            lex_.next();
            if (lex_.cur().kind != Tok::Int) lex_.fail("child position expected");
            o.flags |= 2;
            o.childPos = std::stoll(lex_.cur().text);
            lex_.next();
            expectSym(']');
        }
        for (;;) {
            if (isWord("end")) {
                lex_.next();
                break;
            }
            if (isWord("object") || isWord("inherited") || isWord("inline")) {
                o.children.push_back(object(depth + 1));
                continue;
            }
            if (lex_.cur().kind == Tok::End) lex_.fail("end expected");
            o.props.push_back(property(depth));
        }
        return o;
    }

    Property property(int depth) {
        Property p;
        p.name = ident();
        expectSym('=');
        p.value = value(depth + 1);
        return p;
    }

    Value value(int depth) {
        if (depth > kMaxDepth) lex_.fail("nested too deeply");
        const Tok t = lex_.cur();
        Value v;
        switch (t.kind) {
        case Tok::Int: {
            lex_.next();
            int64_t n = 0;
            // A leading + is skipped before from_chars. Text that does not fit int64 is retried as
            // unsigned and stored as QWord, so 18446744073709551615 fits only there. Numbers that
            // do fit get the narrowest tag through Value::Int.
            auto res = std::from_chars(t.text.data() + (t.text[0] == '+'),
                                       t.text.data() + t.text.size(), n);
            if (res.ec != std::errc() || res.ptr != t.text.data() + t.text.size()) {
                uint64_t u = 0;
                auto r2 = std::from_chars(t.text.data(), t.text.data() + t.text.size(), u);
                if (r2.ec != std::errc()) lex_.fail("integer out of range");
                v.type = VType::QWord;
                v.i = static_cast<int64_t>(u);
                return v;
            }
            return Value::Int(n);
        }
        case Tok::Float: {
            lex_.next();
            std::string num = t.text;
            double d = 0;
            auto res = std::from_chars(num.data() + (num[0] == '+'), num.data() + num.size(), d);
            if (res.ec != std::errc()) lex_.fail("number expected");
            // Currency is rounded to ten-thousandths, so 1.5c gives i = 15000. Without a suffix
            // the value becomes Extended, with its raw bytes computed at once.
            if (t.suffix == 's')
                v.type = VType::Single, v.f = d;
            else if (t.suffix == 'd')
                v.type = VType::Date, v.f = d;
            else if (t.suffix == 'c')
                v.type = VType::Currency, v.i = static_cast<int64_t>(std::llround(d * 10000.0));
            else
                v.type = VType::Extended, v.f = d, v.raw = doubleToExtended(d);
            return v;
        }
        case Tok::Str:
            lex_.next();
            // A wide token becomes a WString holding UTF-8. Other strings take String or LString
            // by length through Value::Str.
            if (t.wide) {
                v.type = VType::WString;
                v.s = t.bytes;
                return v;
            }
            return Value::Str(t.bytes);
        case Tok::Ident:
            lex_.next();
            // nil yields a default-constructed Value. Other identifiers must fit a short string,
            // because the writer stores them with one length byte.
            if (strcasecmp(t.text.c_str(), "false") == 0) return Value::Bool(false);
            if (strcasecmp(t.text.c_str(), "true") == 0) return Value::Bool(true);
            if (strcasecmp(t.text.c_str(), "nil") == 0) return Value{};
            if (t.text.size() > 255) lex_.fail("identifier too long");
            return Value::Id(t.text);
        case Tok::Hex:
            lex_.next();
            v.type = VType::Binary;
            // Pairs of hex digits, already checked by the lexer, become bytes.
            for (size_t k = 0; k < t.text.size(); k += 2)
                v.s += static_cast<char>(std::stoi(t.text.substr(k, 2), nullptr, 16));
            return v;
        case Tok::Sym:
            // Sets hold bare identifiers separated by commas, and [] is an empty set.
            if (isSym('[')) {
                lex_.next();
                v.type = VType::Set;
                while (!isSym(']')) {
                    v.set.push_back(ident());
                    if (isSym(','))
                        lex_.next();
                    else if (!isSym(']'))
                        lex_.fail("',' or ']' expected");
                }
                lex_.next();
                return v;
            }
            if (isSym('(')) {
                lex_.next();
                v.type = VType::List;
                while (!isSym(')')) {
                    if (lex_.cur().kind == Tok::End) lex_.fail("')' expected");
                    v.list.push_back(value(depth + 1));
                }
                lex_.next();
                return v;
            }
            // Collections are items between < and >. Each item has an optional [index] and then
            // properties up to its end.
            if (isSym('<')) {
                lex_.next();
                v.type = VType::Collection;
                while (!isSym('>')) {
                    if (!isWord("item")) lex_.fail("item expected");
                    lex_.next();
                    CollectionItem item;
                    if (isSym('[')) {
                        lex_.next();
                        if (lex_.cur().kind != Tok::Int) lex_.fail("item index expected");
                        item.index = std::stoll(lex_.cur().text);
                        lex_.next();
                        expectSym(']');
                    }
                    while (!isWord("end")) {
                        if (lex_.cur().kind == Tok::End) lex_.fail("end expected");
                        item.props.push_back(property(depth + 1));
                    }
                    lex_.next();
                    v.items.push_back(std::move(item));
                }
                lex_.next();
                return v;
            }
            lex_.fail("value expected");
        case Tok::End:
            lex_.fail("value expected");
        }
        lex_.fail("value expected");
    }

    Lexer lex_;
};

} // namespace

// Records are printed one after another at indent 0, each closed by end and a newline, in the
// syntax TextToForm reads.
std::string FormToText(const std::vector<Object>& records) {
    std::string out;
    for (const Object& o : records)
        writeObject(out, o, 0);
    return out;
}

// Standard exceptions are caught as well as Damaged, for instance stoll on an index too large for
// 64 bits. Any parse error therefore ends with ok false and the exception's message.
TextResult TextToForm(std::string_view text) {
    TextResult r;
    try {
        Parser p(text);
        r.records = p.file();
    } catch (const Damaged& e) {
        r.ok = false;
        r.error = e.what();
    } catch (const std::exception& e) {
        r.ok = false;
        r.error = e.what();
    }
    return r;
}

} // namespace tabulon::designer
