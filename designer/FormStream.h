#pragma once
// Form files: the platform's binary component stream ("TPF0" records), one
// record per control, followed by one zero byte per control. Reader, writer and
// the stream's usual text form ("object Name: TClass ... end") both ways.
// No Qt here: the command-line tool and the fuzz target use it too.
//
// Value types read (type byte, payload):
//   0 null (ends a list)          1 list of values          2/3/4 integer 1/2/4 bytes
//   5 extended (10 bytes)         6 string (1-byte length)  7 identifier
//   8 false  9 true               10 binary (4-byte length) 11 set of identifiers
//   12 long string (4-byte len)   13 nil                    14 collection
//   15 single (4 bytes)           16 currency (8 bytes)     17 date (8-byte double)
//   18 wide string (UTF-16)       19 integer 8 bytes        20 UTF-8 string
//   21 Unicode string (UTF-16)    22 unsigned 8 bytes
// Any other type byte cannot be measured and ends the read as damaged.
// Strings of types 6, 7, 11 and 12 are Windows-1252 bytes and are kept as such.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::designer {

enum class VType : uint8_t {
    Null = 0,
    List = 1,
    Int8 = 2,
    Int16 = 3,
    Int32 = 4,
    Extended = 5,
    String = 6,
    Ident = 7,
    False = 8,
    True = 9,
    Binary = 10,
    Set = 11,
    LString = 12,
    Nil = 13,
    Collection = 14,
    Single = 15,
    Currency = 16,
    Date = 17,
    WString = 18,
    Int64 = 19,
    Utf8String = 20,
    UString = 21,
    QWord = 22,
};

struct CollectionItem;

struct Value {
    VType type = VType::Nil;
    int64_t i = 0;   // integers, currency (scaled by 10000), unsigned as bits
    double f = 0;    // extended, single, date
    std::string raw; // extended: its 10 bytes as read, so they are written back unchanged
    std::string
        s; // String/LString/Ident: Windows-1252; WString/UString/Utf8String: UTF-8; Binary: bytes
    std::vector<std::string> set;      // Set: identifiers
    std::vector<Value> list;           // List
    std::vector<CollectionItem> items; // Collection

    static Value Int(int64_t v);          // smallest integer type that holds v
    static Value Str(std::string cp1252); // short or long string by length
    static Value Id(std::string ident);
    static Value Bool(bool b);
    bool isInt() const;
    bool isString() const; // any of the five string types
    // Text of a string value in Windows-1252 (wide and UTF-8 strings converted).
    std::string ansi() const;
    bool operator==(const Value& o) const;
};

struct Property {
    std::string name; // nested properties dotted: "Font.Style"
    Value value;
    bool operator==(const Property& o) const { return name == o.name && value == o.value; }
};

struct CollectionItem {
    std::optional<int64_t> index; // the optional order value before an item
    std::vector<Property> props;
};

struct Object {
    uint8_t flags = 0; // 1 inherited, 2 child position, 4 inline
    int64_t childPos = 0;
    std::string className;
    std::string name;
    std::vector<Property> props;
    std::vector<Object> children;

    const Property* find(std::string_view prop) const;
    Property* find(std::string_view prop);
};

struct ReadResult {
    std::vector<Object> records; // the records read completely
    bool ok = true;              // false: damaged or cut; `error` says where
    bool endMark = false;        // the zero byte after the last record was found
    std::string error;
};

// Reads a form file's bytes: records until the first zero byte.
ReadResult ReadForm(std::string_view bytes);
// Writes the records, each as "TPF0" + record, then one zero byte per record.
std::string WriteForm(const std::vector<Object>& records);

// The text form; non-ASCII characters of strings as #nnn.
std::string FormToText(const std::vector<Object>& records);
struct TextResult {
    std::vector<Object> records;
    bool ok = true;
    std::string error; // "line N: ..."
};
TextResult TextToForm(std::string_view text);

// Windows-1252 <-> UTF-8.
std::string AnsiToUtf8(std::string_view s);
std::string Utf8ToAnsi(std::string_view s);

} // namespace tabulon::designer
