// The form-stream codec against files written by Free Pascal's component
// streaming (see WriteForms.pas) and against hand-assembled bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "designer/FormStream.h"

using namespace tabulon::designer;
using namespace std::string_literals;

namespace {

// A whole fixture file as raw bytes, or empty if it cannot be read.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TABULON_FPC_FORMS) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Throws when no record has the name, so a missing record fails the test at once.
const Object& record(const ReadResult& r, const std::string& name) {
    for (const Object& o : r.records)
        if (o.name == name) return o;
    throw std::runtime_error("no record " + name);
}

// Does for one property of an object what record does for a record.
const Value& prop(const Object& o, const char* name) {
    const Property* p = o.find(name);
    if (!p) throw std::runtime_error(std::string("no property ") + name);
    return p->value;
}

} // namespace

TEST(FormStream, ReadsEveryControlClassOfAForeignFile) {
    const std::string bytes = fixture("ALL.FRM");
    ASSERT_FALSE(bytes.empty());
    // ReadForm returns the records it read, with ok, an error text and whether the closing end
    // mark was seen.
    const ReadResult r = ReadForm(bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.endMark);
    std::vector<std::string> classes;
    for (const Object& o : r.records)
        classes.push_back(o.className);
    EXPECT_EQ(classes, (std::vector<std::string>{"TLabel", "TBevel", "TZebEdit", "TZebMemo",
                                                 "TZebCheckBox", "TZebComboBox", "TZebImage",
                                                 "TZebGrid", "TZebLookupComboBox"}));

    const Object& label = record(r, "Label1");
    // The literal is split so that the "e" is not read as part of the hex escape \xDF.
    EXPECT_EQ(prop(label, "Caption").s, "Stra\xDF"
                                        "e:"); // Windows-1252 kept as bytes
    EXPECT_EQ(AnsiToUtf8(prop(label, "Caption").s), "Straße:");
    EXPECT_EQ(prop(label, "Font.Style").set, (std::vector<std::string>{"fsBold", "fsItalic"}));
    EXPECT_EQ(prop(label, "Font.Height").i, -11);
    EXPECT_EQ(prop(label, "AutoSize").type, VType::False);
    EXPECT_EQ(prop(label, "Layout").s, "tlCenter");

    const Object& edit = record(r, "ZebEdit1");
    // Integers keep the width of their type byte, Int16 here, which lets the writer give the same
    // bytes back.
    EXPECT_EQ(prop(edit, "Width").type, VType::Int16);
    EXPECT_EQ(prop(edit, "Width").i, 200);
    EXPECT_EQ(prop(edit, "Color").type, VType::Int32);
    EXPECT_EQ(prop(edit, "Color").i, 0x00C0FFFF);
    EXPECT_EQ(AnsiToUtf8(prop(edit, "Hint").s), "Grüße €");
    EXPECT_EQ(prop(edit, "DataSource").type, VType::Ident);
    // References to other components stay identifiers at this level; nothing resolves them here.
    EXPECT_EQ(prop(edit, "DataSource").s, "Data.DataSource1");
    EXPECT_EQ(prop(edit, "OnEndOfFile").s, "EndOfFile");
    EXPECT_EQ(prop(edit, "FirstCharUpper").type, VType::True);

    const Object& combo = record(r, "ZebComboBox1");
    const Value& items = prop(combo, "Items.Strings");
    ASSERT_EQ(items.type, VType::List);
    ASSERT_EQ(items.list.size(), 3u);
    EXPECT_EQ(AnsiToUtf8(items.list[1].s), "Köln");

    const Object& grid = record(r, "ZebGrid1");
    const Value& columns = prop(grid, "Columns");
    ASSERT_EQ(columns.type, VType::Collection);
    ASSERT_EQ(columns.items.size(), 2u);
    // Collection items hold their own property lists; the second column's second property is the
    // dotted Title.Caption.
    EXPECT_EQ(columns.items[1].props[1].name, "Title.Caption");
    EXPECT_EQ(columns.items[1].props[1].value.s, "Wohnort");
    EXPECT_EQ(prop(grid, "DataSource").s, "Data.DataSource2");
    // A named color stays an identifier rather than a number.
    EXPECT_EQ(prop(record(r, "ZebLookupComboBox1"), "Color").s, "clRed");
}

TEST(FormStream, WriterAndTextFormGiveTheForeignBytesBack) {
    // The writer must give each file back byte for byte, and so must a trip through the text form
    // for all files but VALUES.FRM.
    for (const char* name : {"ALL.FRM", "LONG.FRM", "NAMES.FRM", "VALUES.FRM"}) {
        SCOPED_TRACE(name);
        const std::string bytes = fixture(name);
        const ReadResult r = ReadForm(bytes);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(WriteForm(r.records), bytes);
        // The text form names no string type and keeps floats as doubles.
        if (std::string(name) == "VALUES.FRM") continue;
        const TextResult t = TextToForm(FormToText(r.records));
        ASSERT_TRUE(t.ok) << t.error;
        EXPECT_EQ(WriteForm(t.records), bytes);
    }
}

TEST(FormStream, LongStringsAndTheOtherValueTypesOfAForeignFile) {
    const ReadResult lr = ReadForm(fixture("LONG.FRM"));
    ASSERT_TRUE(lr.ok);
    const Value& caption = prop(lr.records[0], "Caption");
    EXPECT_EQ(caption.type, VType::LString);
    // All 300 bytes are read, as an LString.
    EXPECT_EQ(caption.s.size(), 300u);

    const ReadResult r = ReadForm(fixture("VALUES.FRM"));
    ASSERT_TRUE(r.ok) << r.error;
    const Object& v = r.records[0];
    EXPECT_EQ(prop(v, "E").type, VType::Extended);
    EXPECT_DOUBLE_EQ(prop(v, "E").f, 1.5);
    EXPECT_DOUBLE_EQ(prop(v, "S").f, -0.25);
    EXPECT_NEAR(prop(v, "C").f, 12.3456, 1e-12);
    EXPECT_DOUBLE_EQ(prop(v, "D").f, 36526.5);
    EXPECT_EQ(prop(v, "I64").type, VType::Int64);
    EXPECT_EQ(prop(v, "I64").i, -5000000000LL);
    // 18000000000000000000 is above the signed 64-bit range, so it sits in i as a negative number
    // and is compared after a cast back to unsigned.
    EXPECT_EQ(static_cast<uint64_t>(prop(v, "Q").i), 18000000000000000000ULL);
    EXPECT_EQ(prop(v, "W").s, "Grüße €");
    // The wide and UTF-8 strings are both held as UTF-8 in s.
    EXPECT_EQ(prop(v, "U").s, "Köln Ж");
    // ansi() gives single-byte text; only its first five bytes are compared.
    EXPECT_EQ(prop(v, "U").ansi().substr(0, 5), "K\xF6ln ");
    EXPECT_EQ(prop(v, "Blob").type, VType::Binary);
    // The binary value keeps its zero byte, so the expected string is built with an explicit
    // length.
    EXPECT_EQ(prop(v, "Blob").s, std::string("\x01\x02\x00\xFF", 4));
}

TEST(FormStream, HandAssembledValueTypes) {
    // One record "TX A" with a property per value type that the Free Pascal
    // writer does not produce, built byte by byte from the format.
    std::string b = "TPF0";
    // The length-prefixed class name "TX" and object name "A"; the literal is split so that "A" is
    // not read into the \x01 escape.
    b += "\x02TX\x01"
         "A";
    // Appends a property name after its one-byte length.
    auto name = [&](const char* n) {
        b += char(std::strlen(n));
        b += n;
    };
    name("Si");
    b += '\x0F';
    // Payloads that contain zero bytes are built with an explicit length, because a plain literal
    // would end at the first zero.
    b += std::string("\x00\x00\xC0\x3F", 4); // single 1.5
    name("Cu");
    b += '\x10';
    b += std::string("\x50\xC3\x00\x00\x00\x00\x00\x00", 8); // 5.0000
    name("Da");
    b += '\x11';
    b += std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8); // 1.5
    name("Ws");
    b += '\x12';
    b += std::string("\x02\x00\x00\x00\xE4\x00\x20\x20", 8); // "ä†"
    name("U8");
    b += '\x14';
    b += std::string("\x03\x00\x00\x00\x4B\xC3\xB6", 7); // "Kö"
    name("Qw");
    b += '\x16';
    b += std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    name("Ni");
    b += '\x0D';
    name("Li");
    b += '\x01';
    // The s suffix makes a std::string literal that keeps its embedded zero byte.
    b += "\x02\x07\x06\x02hi\x09\x00"s; // (7 'hi' True)
    name("Co");
    b += '\x0E';
    b += "\x02\x05\x01\x01X\x02\x01\x00\x01\x00\x00"s; // <item [5] X=1 end item end>
    b += '\x00';                                       // end of properties
    b += '\x00';                                       // end of children
    b += '\x00';                                       // end of the list
    const ReadResult r = ReadForm(b);
    ASSERT_TRUE(r.ok) << r.error;
    const Object& o = r.records.at(0);
    EXPECT_DOUBLE_EQ(prop(o, "Si").f, 1.5);
    // Currency comes back as its raw integer with four implied decimals: 50000 for 5.0000.
    EXPECT_EQ(prop(o, "Cu").i, 50000);
    EXPECT_DOUBLE_EQ(prop(o, "Da").f, 1.5);
    EXPECT_EQ(prop(o, "Ws").s, "ä†");
    // ansi() gives one byte for each of the two characters.
    EXPECT_EQ(prop(o, "Ws").ansi(), "\xE4\x86");
    EXPECT_EQ(prop(o, "U8").s, "Kö");
    // Eight 0xFF bytes read into the signed field give -1.
    EXPECT_EQ(prop(o, "Qw").i, -1);
    EXPECT_EQ(prop(o, "Ni").type, VType::Nil);
    ASSERT_EQ(prop(o, "Li").list.size(), 3u);
    EXPECT_EQ(prop(o, "Li").list[1].s, "hi");
    const Value& co = prop(o, "Co");
    ASSERT_EQ(co.items.size(), 2u);
    // The first item carries index 5, the second carries none.
    EXPECT_EQ(co.items[0].index.value_or(-1), 5);
    EXPECT_EQ(co.items[0].props.at(0).value.i, 1);
    EXPECT_FALSE(co.items[1].index.has_value());
    // The writer must give back exactly the assembled bytes.
    EXPECT_EQ(WriteForm(r.records), b);
    const TextResult t = TextToForm(FormToText(r.records));
    ASSERT_TRUE(t.ok) << t.error;
    // Compared as text, because the text form names no string type and so cannot be held to these
    // bytes.
    EXPECT_EQ(FormToText(t.records), FormToText(r.records));

    // A type byte past the known ones cannot be measured: the read stops there.
    std::string bad = b.substr(0, b.size() - 1); // drop the end mark
    // Appends a second record, class TY named B, whose property Zz has type byte 0x17; the literal
    // is split the same way.
    bad += "TPF0\x02TY\x01"
           "B\x02Zz\x17\x00\x00\x00"s;
    const ReadResult rb = ReadForm(bad);
    EXPECT_FALSE(rb.ok);
    // The complete first record survives.
    EXPECT_EQ(rb.records.size(), 1u);
}

TEST(FormStream, EveryCutOfAFileKeepsTheRecordsBeforeTheCut) {
    const std::string bytes = fixture("ALL.FRM");
    const ReadResult full = ReadForm(bytes);
    ASSERT_TRUE(full.ok);
    // Where each record ends (+4 for the next signature).
    std::vector<size_t> ends;
    {
        std::string acc;
        for (const Object& o : full.records) {
            // WriteForm of a single record ends with the list's end mark. Dropping that byte and
            // adding up the sizes gives the offset where each record ends in the file.
            acc += WriteForm({o}).substr(0, WriteForm({o}).size() - 1);
            ends.push_back(acc.size());
        }
    }
    // Every prefix length, from 0 up to one byte short of the whole file.
    for (size_t n = 0; n < bytes.size(); ++n) {
        const ReadResult r = ReadForm(std::string_view(bytes).substr(0, n));
        size_t complete = 0;
        // Counts the records that end within the first n bytes; if ends were 40 and 90, a cut at
        // 89 would keep one record.
        while (complete < ends.size() && ends[complete] <= n)
            ++complete;
        ASSERT_EQ(r.records.size(), complete) << "cut at " << n;
        // ends.back() + 1 is the full length including the end mark, so every cut here lacks at
        // least the end mark and must not be ok.
        if (n < ends.back() + 1) {
            EXPECT_FALSE(r.ok) << "cut at " << n;
        }
    }
    // The Free Pascal file cut inside its second record.
    const ReadResult cut = ReadForm(fixture("CUT.FRM"));
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.records.size(), 1u);
}

TEST(FormStream, TextForm) {
    Object o;
    o.className = "TZebComboBox";
    o.name = "Ort";
    o.props = {{"Left", Value::Int(8)},
               {"Text", Value::Str("K\xF6ln 'Dom'")},
               {"Font.Style",
                [] {
                    Value v;
                    v.type = VType::Set;
                    v.set = {"fsBold"};
                    return v;
                }()},
               {"Items.Strings",
                [] {
                    Value v;
                    v.type = VType::List;
                    v.list = {Value::Str("Berlin"), Value::Str("")};
                    return v;
                }()},
               {"OnEndOfFile", Value::Id("EndOfFile")},
               {"ReadOnly", Value::Bool(true)}};
    Object unnamed;
    unnamed.className = "TBevel";
    const std::string text = FormToText({o, unnamed});
    // A quote inside a string is doubled. A byte outside ASCII is written as # and its decimal
    // value between the quoted parts, 246 for 0xF6. An object without a name prints only its
    // class.
    EXPECT_EQ(text, "object Ort: TZebComboBox\n"
                    "  Left = 8\n"
                    "  Text = 'K'#246'ln ''Dom'''\n"
                    "  Font.Style = [fsBold]\n"
                    "  Items.Strings = (\n"
                    "    'Berlin'\n"
                    "    '')\n"
                    "  OnEndOfFile = EndOfFile\n"
                    "  ReadOnly = True\n"
                    "end\n"
                    "object TBevel\n"
                    "end\n");
    // Typed UTF-8 and '+' continuations compile to the same Windows-1252 bytes.
    const TextResult t =
        TextToForm("object Ort: TZebComboBox\n  Text = 'Köln '+\n   '''Dom'''\nend\n");
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.records.at(0).props.at(0).value.s, "K\xF6ln 'Dom'");

    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {
        {"object A: TX\n  Left = ,\nend\n", "line 2: value expected"},
        {"object A: TX\n  Caption = 'open\nend\n", "line 2: unterminated string"},
        {"object A: TX\n  Left = 1\n", "end expected"},
        {"thing A: TX\nend\n", "line 1: object expected"},
        {"object A: TX\n  S = [a b]\nend\n", "',' or ']' expected"},
        {"object A: TX\n  B = {0A1}\nend\n", "odd number of hex digits"},
    };
    // Each bad text must fail with an error that contains the expected part, which for some texts
    // includes the line number.
    for (const Bad& c : bad) {
        const TextResult r = TextToForm(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << " -> " << r.error;
    }
}
