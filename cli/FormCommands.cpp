// tabulon-cli form ...: form files for scripts and version control. They are
// read with the program's own reader and loading rules and written with its
// writer.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "designer/FormModel.h"
#include "designer/FormStream.h"
#include "engine/Table.h"

namespace tabulon::cli {

namespace {

using namespace tabulon::designer;

// Implements the tabulon-cli form subcommands, which runForm dispatches by the first argument,
// passing the remaining arguments on. Each subcommand checks its arguments with split, reads input
// through readFile and writes output through writeFile, which replaces a target only after the
// temporary copy has been written in full. dump and copy go through load and LoadFormBytes; dump
// prints the controls either as text or as JSON assembled by json and jsonProps. text and compile
// convert between form bytes and their text form, and auto builds a form from a table's fields,
// their kinds and display labels. Bad arguments give kExitUsage, load messages and parse errors
// kExitFault, I/O failures kExitError.
int usage(const char* text) {
    std::fprintf(stderr, "Usage: %s\n", text);
    return kExitUsage;
}

bool readFile(const std::string& path, std::string& out) {
    // Binary mode, so the bytes reach the form reader without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    // Only a hard stream error on the input counts as failure here.
    if (in.bad()) return false;
    out = s.str();
    return true;
}

// Written beside the target and renamed over it: a failed write leaves the old file.
bool writeFile(const std::string& path, const std::string& bytes) {
    // The temporary file sits beside the target ("A.FRM" gives "A.FRM.tmp~"), keeping the rename
    // within one directory.
    const std::string tmp = path + ".tmp~";
    {
        // The inner scope closes the stream before the rename below.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        // On any write or flush failure the temporary file is removed and the existing target is
        // left as it was.
        if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
            !out.flush()) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            std::fprintf(stderr, "%s can not be written\n", path.c_str());
            return false;
        }
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing file at path.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        // The error code is reused; a failed removal of the temporary file is not reported
        // separately.
        std::filesystem::remove(tmp, ec);
        std::fprintf(stderr, "%s can not be written\n", path.c_str());
        return false;
    }
    return true;
}

// Positional arguments; any option but the allowed ones is an error.
bool split(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
           std::vector<std::string>& pos, std::vector<std::string>& flags) {
    for (const std::string& a : args) {
        // A starts-with test: only arguments beginning with "--" are options, so "-x" counts as
        // positional; {"A.FRM", "--json"} gives pos {"A.FRM"} and flags {"--json"}. A repeated
        // flag is stored twice.
        if (a.rfind("--", 0) == 0) {
            bool ok = false;
            for (const std::string& f : allowed)
                ok = ok || a == f;
            if (!ok) {
                std::fprintf(stderr, "Unknown option: %s\n", a.c_str());
                return false;
            }
            flags.push_back(a);
        } else {
            pos.push_back(a);
        }
    }
    return true;
}

// jsonEscape receives UTF-8; callers convert program strings with AnsiToUtf8 before quoting.
std::string quote(const std::string& utf8) {
    return "\"" + jsonEscape(utf8) + "\"";
}

// Declared ahead because json and jsonProps call each other for collection items.
std::string json(const Value& v);

std::string jsonProps(const std::vector<Property>& props) {
    std::string out = "{";
    for (size_t k = 0; k < props.size(); ++k) {
        if (k) out += ", ";
        // Property names are converted from the program's encoding just like string values.
        out += quote(AnsiToUtf8(props[k].name)) + ": " + json(props[k].value);
    }
    return out + "}";
}

std::string json(const Value& v) {
    switch (v.type) {
    case VType::Int8:
    case VType::Int16:
    case VType::Int32:
    case VType::Int64:
        return std::to_string(v.i);
    case VType::QWord:
        // The stored signed value is read as unsigned, so -1 prints as 18446744073709551615.
        return std::to_string(static_cast<uint64_t>(v.i));
    case VType::Currency: {
        char buf[64];
        // Currency is a scaled integer with four decimals: 123450 prints as "12.3450".
        std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v.i) / 10000.0);
        return buf;
    }
    case VType::Extended:
    case VType::Single:
    case VType::Date: {
        // NaN and infinities have no JSON form and become null.
        if (!std::isfinite(v.f)) return "null";
        char buf[64];
        // Seventeen significant digits are enough for a double to read back to the same value;
        // Date is printed as this raw number.
        std::snprintf(buf, sizeof buf, "%.17g", v.f);
        return buf;
    }
    case VType::String:
    case VType::LString:
    case VType::WString:
    case VType::UString:
    case VType::Utf8String:
        return quote(AnsiToUtf8(v.ansi()));
    case VType::Ident:
        return quote(AnsiToUtf8(v.s));
    case VType::False:
        return "false";
    case VType::True:
        return "true";
    case VType::Nil:
    case VType::Null:
        return "null";
    case VType::Set: {
        std::string out = "[";
        // A set becomes a JSON array of its names as strings.
        for (size_t k = 0; k < v.set.size(); ++k)
            out += (k ? ", " : "") + quote(AnsiToUtf8(v.set[k]));
        return out + "]";
    }
    case VType::List: {
        std::string out = "[";
        // Nested list values are rendered recursively through json.
        for (size_t k = 0; k < v.list.size(); ++k)
            out += (k ? ", " : "") + json(v.list[k]);
        return out + "]";
    }
    case VType::Collection: {
        std::string out = "[";
        // Each collection item becomes one JSON object of its properties.
        for (size_t k = 0; k < v.items.size(); ++k)
            out += (k ? ", " : "") + jsonProps(v.items[k].props);
        return out + "]";
    }
    case VType::Binary: {
        static const char hex[] = "0123456789ABCDEF";
        std::string h;
        for (unsigned char c : v.s)
            h += hex[c >> 4], h += hex[c & 15];
        return quote(h);
    }
    }
    // Reached only for a type value that no case handles.
    return "null";
}

// Loads a form file as the program does; the message is the program's.
LoadResult load(const std::string& path) {
    std::string bytes;
    // A read failure becomes a LoadResult with a message and no controls, so callers treat it like
    // any load message.
    if (!readFile(path, bytes)) {
        LoadResult r;
        r.message = path + " can not be read";
        return r;
    }
    return LoadFormBytes(bytes, {});
}

int runDump(const std::vector<std::string>& args) {
    std::vector<std::string> pos, flags;
    // --json is the only option dump accepts.
    if (!split(args, {"--json"}, pos, flags) || pos.size() != 1)
        return usage("tabulon-cli form dump FILE.FRM [--json]");
    const LoadResult r = load(pos[0]);
    // No flag means no --json: the plain text form.
    if (flags.empty()) {
        // The controls in the text form; the message on stderr.
        std::fputs(FormToText(r.controls).c_str(), stdout);
        if (r.message) std::fprintf(stderr, "%s\n", r.message->c_str());
    } else {
        // The message is a JSON string or null; the class name is quoted as is, without
        // AnsiToUtf8.
        std::printf("{\"message\": %s, \"controls\": [",
                    r.message ? quote(*r.message).c_str() : "null");
        for (size_t k = 0; k < r.controls.size(); ++k) {
            const Object& o = r.controls[k];
            // A comma precedes each control but the first, and each control starts on its own
            // line, indented by two spaces.
            std::printf("%s\n  {\"class\": %s, \"name\": %s, \"properties\": %s}", k ? "," : "",
                        quote(o.className).c_str(), quote(AnsiToUtf8(o.name)).c_str(),
                        jsonProps(o.props).c_str());
        }
        // A newline precedes the closing bracket only when controls were printed, so an empty
        // result ends in "[]}".
        std::printf("%s]}\n", r.controls.empty() ? "" : "\n");
    }
    // Any message gives kExitFault, even when controls were printed.
    return r.message ? kExitFault : kExitOk;
}

int runCopy(const std::vector<std::string>& args) {
    std::vector<std::string> pos, flags;
    if (!split(args, {}, pos, flags) || pos.size() != 2)
        return usage("tabulon-cli form copy IN.FRM OUT.FRM");
    const LoadResult r = load(pos[0]);
    // The message is reported but copying goes on with whatever controls were loaded.
    if (r.message) std::fprintf(stderr, "%s\n", r.message->c_str());
    if (r.controls.empty() && r.message) return kExitFault; // nothing read: nothing to write
    // A failed write gives kExitError; otherwise the exit code still reflects a load message.
    if (!writeFile(pos[1], WriteForm(SaveOrder(r.controls)))) return kExitError;
    return r.message ? kExitFault : kExitOk;
}

int runText(const std::vector<std::string>& args) {
    std::vector<std::string> pos, flags;
    if (!split(args, {}, pos, flags) || pos.size() != 1)
        return usage("tabulon-cli form text FILE.FRM");
    std::string bytes;
    if (!readFile(pos[0], bytes)) {
        std::fprintf(stderr, "%s can not be read\n", pos[0].c_str());
        return kExitError;
    }
    // ReadForm yields the file's raw records, not the controls the program's loading rules make of
    // them.
    const ReadResult r = ReadForm(bytes);
    // Records are printed even when reading failed, so the part read before the error is visible.
    std::fputs(FormToText(r.records).c_str(), stdout);
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", pos[0].c_str(), r.error.c_str());
        return kExitFault;
    }
    return kExitOk;
}

int runCompile(const std::vector<std::string>& args) {
    std::vector<std::string> pos, flags;
    if (!split(args, {}, pos, flags) || pos.size() != 2)
        return usage("tabulon-cli form compile TEXT OUT.FRM");
    std::string text;
    if (!readFile(pos[0], text)) {
        std::fprintf(stderr, "%s can not be read\n", pos[0].c_str());
        return kExitError;
    }
    // On a parse error nothing is written and OUT.FRM keeps its old content.
    const TextResult r = TextToForm(text);
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", pos[0].c_str(), r.error.c_str());
        return kExitFault;
    }
    return writeFile(pos[1], WriteForm(r.records)) ? kExitOk : kExitError;
}

// Display labels of the table's settings file (section Fields: "label|mask|...").
std::string displayLabel(const std::string& tablePath, const std::string& field) {
    std::filesystem::path ini(tablePath);
    // "data/orders.dbf" gives "data/orders.INI"; the lowercase ".ini" is tried next for
    // case-sensitive file systems, and when neither can be read the label is empty.
    ini.replace_extension(".INI");
    std::string text;
    if (!readFile(ini.string(), text)) {
        ini.replace_extension(".ini");
        if (!readFile(ini.string(), text)) return {};
    }
    std::istringstream in(text);
    std::string line;
    bool inFields = false;
    // Section names and keys are compared without regard to case.
    auto upper = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // Strips trailing carriage returns and blanks, which covers CRLF line ends, and leading
    // blanks; tabs are kept.
    auto trim = [](std::string s) {
        while (!s.empty() && (s.back() == '\r' || s.back() == ' '))
            s.pop_back();
        while (!s.empty() && s.front() == ' ')
            s.erase(0, 1);
        return s;
    };
    while (std::getline(in, line)) {
        line = trim(line);
        // Every section header resets inFields, so only keys under [FIELDS] in any letter case are
        // considered.
        if (!line.empty() && line[0] == '[') {
            inFields = upper(line) == "[FIELDS]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inFields || eq == std::string::npos) continue;
        // The first line whose trimmed key matches the field wins.
        if (upper(trim(line.substr(0, eq))) != upper(field)) continue;
        const std::string value = line.substr(eq + 1);
        // The label is the value up to the first '|': "Name|@!|x" gives "Name"; without a '|' the
        // whole value is returned.
        return value.substr(0, value.find('|'));
    }
    return {};
}

// Maps the field's type letter to the control kind the automatic form uses; 'B' and 'M' depend on
// the field's memo and binary state, and any unlisted letter gives Picture.
AutoField::Kind kindOf(const engine::FieldInfo& f) {
    switch (f.type) {
    case 'C':
    case 'V':
    case 'Q':
    case 'N':
    case 'F':
    case 'I':
    case '+':
    case 'Y':
    case 'O':
        return AutoField::Text;
    case 'B':
        return f.isMemo() ? AutoField::Picture : AutoField::Text;
    case 'D':
        return AutoField::Date;
    case 'T':
    case '@':
        return AutoField::Other;
    case 'L':
        return AutoField::Logical;
    case 'M':
        return f.binary() ? AutoField::Picture : AutoField::Memo;
    default:
        return AutoField::Picture;
    }
}

int runAuto(const std::vector<std::string>& args) {
    std::vector<std::string> pos, flags;
    if (!split(args, {}, pos, flags) || pos.size() != 2)
        return usage("tabulon-cli form auto TABLE OUT.FRM");
    auto table = engine::Table::open(pos[0], engine::ShareMode::ReadOnly);
    std::vector<AutoField> fields;
    // Fields keep the table's order, and each label may be empty when the settings file has no
    // entry.
    for (const engine::FieldInfo& f : table->fields()) {
        AutoField a;
        a.name = f.name;
        a.label = displayLabel(pos[0], f.name);
        a.kind = kindOf(f);
        a.width = static_cast<int>(f.width);
        fields.push_back(a);
    }
    return writeFile(pos[1], WriteForm(AutoForm(fields))) ? kExitOk : kExitError;
}

int runForm(const std::vector<std::string>& args) {
    // No subcommand at all prints the overall usage.
    if (args.empty()) return usage("tabulon-cli form dump|copy|auto|text|compile ...");
    // rest omits the subcommand name, so subcommands see only their own arguments.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "dump") return runDump(rest);
    if (args[0] == "copy") return runCopy(rest);
    if (args[0] == "auto") return runAuto(rest);
    if (args[0] == "text") return runText(rest);
    if (args[0] == "compile") return runCompile(rest);
    std::fprintf(stderr, "Unknown form command: %s\n", args[0].c_str());
    return kExitUsage;
}

} // namespace

// Registers the form command together with the help text of all five subcommands.
TABULON_CLI_COMMAND(
    "form",
    "form dump FILE.FRM [--json]      controls as the program loads them; exit 1 with a message\n"
    "form copy IN.FRM OUT.FRM         load as the program does, save with its writer\n"
    "form auto TABLE OUT.FRM          the automatic form of the table as a form file\n"
    "form text FILE.FRM               the form file in its text form\n"
    "form compile TEXT OUT.FRM        a text form back into a form file",
    runForm);

} // namespace tabulon::cli
