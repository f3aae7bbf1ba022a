/*
 * Converts report layouts between JSON text and Report values and reads and writes them as files.
 * Reading runs parseReport, then readReport, readBand and readObject. Each level builds a Reader
 * that refuses unknown keys and checks types and ranges. Errors are thrown as ReportFileError with
 * a German message prefixed by a location path such as "Band 2, Objekt 3, Schrift". Keys that are
 * absent leave the field's default in place. Writing goes through serializeReport, where
 * writeObject drops default values, and writeReportFile, which writes a temporary file and renames
 * it over the target.
 */
#include "report/ReportFile.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

namespace tabulon::report {

namespace {

using json = nlohmann::json;

// Size limits for untrusted input: 16 MiB per file, caps on list lengths and 64 KiB per text.
// kMaxObjects applies to each band separately, not to the whole report. kMaxLength bounds every
// coordinate and size.
constexpr size_t kMaxFileSize = 16u << 20;
constexpr size_t kMaxBands = 500, kMaxObjects = 5000, kMaxVariables = 1000;
constexpr size_t kMaxText = 64u << 10;
constexpr double kMaxLength = 5000; // millimetres

// With an empty location the message stands alone; otherwise it reads, for example, "Seite:
// message".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw ReportFileError(where.empty() ? what : where + ": " + what);
}

// Reads the members of one JSON object, refusing keys it does not know.
class Reader {
public:
    // The whole object is checked when the Reader is built. A misspelt key therefore fails at once
    // instead of being silently ignored while its field keeps its default.
    Reader(const json& j, std::string where, std::initializer_list<const char*> keys)
        : j_(j), where_(std::move(where)) {
        if (!j.is_object()) fail(where_, "ein Objekt ({...}) wird erwartet");
        for (auto it = j.begin(); it != j.end(); ++it) {
            bool known = false;
            for (const char* k : keys)
                known = known || it.key() == k;
            if (!known) fail(where_, "unbekannter Eintrag \"" + it.key() + "\"");
        }
    }
    const json* get(const char* key) const {
        auto it = j_.find(key);
        return it == j_.end() ? nullptr : &*it;
    }
    // An absent key leaves out unchanged. Both bounds are inclusive, and integers are accepted as
    // well as fractions.
    void number(const char* key, double& out, double lo, double hi) const {
        const json* v = get(key);
        if (!v) return;
        if (!v->is_number()) fail(where_, std::string("\"") + key + "\" muss eine Zahl sein");
        const double d = v->get<double>();
        if (!std::isfinite(d) || d < lo || d > hi) {
            std::ostringstream s;
            s << "\"" << key << "\" muss zwischen " << lo << " und " << hi << " liegen";
            fail(where_, s.str());
        }
        out = d;
    }
    void boolean(const char* key, bool& out) const {
        const json* v = get(key);
        if (!v) return;
        if (!v->is_boolean())
            fail(where_, std::string("\"") + key + "\" muss true oder false sein");
        out = v->get<bool>();
    }
    // The limit counts bytes of the stored UTF-8 string, so a text of non-ASCII characters reaches
    // it with fewer characters.
    void text(const char* key, std::string& out, size_t max = kMaxText) const {
        const json* v = get(key);
        if (!v) return;
        if (!v->is_string()) fail(where_, std::string("\"") + key + "\" muss ein Text sein");
        const auto& s = v->get_ref<const std::string&>();
        if (s.size() > max) fail(where_, std::string("\"") + key + "\" ist zu lang");
        out = s;
    }
    // Starts from the current value so that an absent key keeps the default. An empty string is
    // accepted and stored as is. Any other value must be "#" followed by exactly six hex digits:
    // "#1a2B3c" passes, while "#fff" and "red" fail. Strings over 16 bytes fail earlier as too
    // long.
    void colour(const char* key, std::string& out) const {
        std::string c = out;
        text(key, c, 16);
        if (!c.empty()) {
            bool ok = c.size() == 7 && c[0] == '#';
            for (size_t i = 1; ok && i < c.size(); ++i)
                ok = std::isxdigit(static_cast<unsigned char>(c[i]));
            if (!ok) fail(where_, std::string("\"") + key + "\" ist keine Farbe (#rrggbb)");
        }
        out = c;
    }
    // An absent key yields a shared static empty array, so callers simply loop zero times. The
    // size cap is checked before any element is read.
    const json& array(const char* key, size_t max) const {
        static const json empty = json::array();
        const json* v = get(key);
        if (!v) return empty;
        if (!v->is_array()) fail(where_, std::string("\"") + key + "\" muss eine Liste sein");
        if (v->size() > max) fail(where_, std::string("\"") + key + "\" hat zu viele Einträge");
        return *v;
    }
    const std::string& where() const { return where_; }

private:
    const json& j_;
    std::string where_;
};

// Starts from a default-constructed Font, not from the object's current font, so members missing
// from the file take Font's own defaults.
Font readFont(const json& j, const std::string& where) {
    Reader r(j, where + ", Schrift", {"family", "size", "bold", "italic", "underline"});
    Font f;
    r.text("family", f.family, 200);
    r.number("size", f.size, 1, 400);
    r.boolean("bold", f.bold);
    r.boolean("italic", f.italic);
    r.boolean("underline", f.underline);
    return f;
}

Frame readFrame(const json& j, const std::string& where) {
    Reader r(j, where + ", Rahmen", {"left", "top", "right", "bottom", "width", "color"});
    Frame f;
    r.boolean("left", f.left);
    r.boolean("top", f.top);
    r.boolean("right", f.right);
    r.boolean("bottom", f.bottom);
    r.number("width", f.width, 0, 20);
    r.colour("color", f.color);
    return f;
}

// The text is read first, which enforces the string type and the 32-byte cap. Only then is absence
// tested, leaving out untouched. A present value that matches none of the names fails, and so does
// an empty string.
template <class E>
void readEnum(const Reader& r, const char* key, E& out,
              std::initializer_list<std::pair<const char*, E>> names) {
    std::string s;
    r.text(key, s, 32);
    if (!r.get(key)) return;
    for (const auto& [name, value] : names)
        if (s == name) {
            out = value;
            return;
        }
    fail(r.where(), "\"" + s + "\" ist kein gültiger Wert für \"" + key + "\"");
}

// Unlike a band, an object without "type" is taken as a text object. Width and height may be
// negative only for lines; every other kind needs them to be zero or more.
ReportObject readObject(const json& j, const std::string& where) {
    Reader r(j, where,
             {"type", "x", "y", "width", "height", "text", "font", "align", "valign", "wordWrap",
              "stretch", "frame", "color", "fill", "format", "lineWidth", "radius", "keepAspect"});
    ReportObject o;
    std::string type = "text";
    r.text("type", type, 32);
    if (!objectTypeFromName(type, o.type)) fail(where, "unbekannte Objektart \"" + type + "\"");
    r.number("x", o.x, -kMaxLength, kMaxLength);
    r.number("y", o.y, -kMaxLength, kMaxLength);
    // Lines run from (x, y) to (x + width, y + height) and may go either way.
    const double lo = o.type == ObjectType::Line ? -kMaxLength : 0;
    r.number("width", o.width, lo, kMaxLength);
    r.number("height", o.height, lo, kMaxLength);
    r.text("text", o.text);
    // The nested font object replaces o.font entirely rather than being merged into it.
    if (const json* f = r.get("font")) o.font = readFont(*f, where);
    readEnum(r, "align", o.align,
             {{"left", HAlign::Left}, {"center", HAlign::Center}, {"right", HAlign::Right}});
    readEnum(r, "valign", o.valign,
             {{"top", VAlign::Top}, {"middle", VAlign::Middle}, {"bottom", VAlign::Bottom}});
    r.boolean("wordWrap", o.wordWrap);
    r.boolean("stretch", o.stretch);
    if (const json* f = r.get("frame")) o.frame = readFrame(*f, where);
    r.colour("color", o.color);
    r.colour("fill", o.fill);
    r.text("format", o.format, 200);
    r.number("lineWidth", o.lineWidth, 0, 20);
    r.number("radius", o.radius, 0, 500);
    r.boolean("keepAspect", o.keepAspect);
    return o;
}

// A band must name its type. Its data set, when given, must be one of kDataSetNames, and an empty
// value means the band has none.
Band readBand(const json& j, const std::string& where) {
    Reader r(j, where, {"type", "height", "dataSet", "condition", "newPage", "objects"});
    Band b;
    std::string type;
    r.text("type", type, 32);
    // r.text has already run, so a type that is not a string fails with the type error before this
    // absence check is reached.
    if (!r.get("type")) fail(where, "die Bandart (\"type\") fehlt");
    if (!bandTypeFromName(type, b.type)) fail(where, "unbekannte Bandart \"" + type + "\"");
    r.number("height", b.height, 0, kMaxLength);
    r.text("dataSet", b.dataSet, 64);
    if (!b.dataSet.empty()) {
        bool known = false;
        for (const char* n : kDataSetNames)
            known = known || b.dataSet == n;
        if (!known) fail(where, "unbekannte Datenmenge \"" + b.dataSet + "\"");
    }
    r.text("condition", b.condition);
    r.boolean("newPage", b.newPage);
    // Objects are numbered from 1 in error locations, matching the band numbering.
    const json& objects = r.array("objects", kMaxObjects);
    for (size_t i = 0; i < objects.size(); ++i)
        b.objects.push_back(readObject(objects[i], where + ", Objekt " + std::to_string(i + 1)));
    return b;
}

Report readReport(const json& j) {
    Reader r(j, "", {"format", "version", "title", "page", "variables", "bands"});
    const json* format = r.get("format");
    if (!format || !format->is_string() || *format != "tabulon-report")
        fail("", "keine Reportdatei dieses Programms");
    const json* version = r.get("version");
    if (!version || !version->is_number_integer()) fail("", "die Versionsnummer fehlt");
    const auto v = version->get<long long>();
    if (v < 1) fail("", "ungültige Versionsnummer");
    if (v > Report::kVersion)
        fail("", "die Datei wurde mit einer neueren Programmversion erstellt (Version " +
                     std::to_string(v) + ")");
    Report rep;
    r.text("title", rep.title, 1000);
    // All six values are read before the margins are checked together. For example, width 210 with
    // left 20 and right 190 fails, because 20 + 190 >= 210 leaves no room for content. Without
    // "page", the defaults stay and nothing is checked.
    if (const json* p = r.get("page")) {
        Reader pr(*p, "Seite", {"width", "height", "left", "top", "right", "bottom"});
        pr.number("width", rep.page.width, 20, kMaxLength);
        pr.number("height", rep.page.height, 20, kMaxLength);
        pr.number("left", rep.page.left, 0, 500);
        pr.number("top", rep.page.top, 0, 500);
        pr.number("right", rep.page.right, 0, 500);
        pr.number("bottom", rep.page.bottom, 0, 500);
        if (rep.page.left + rep.page.right >= rep.page.width ||
            rep.page.top + rep.page.bottom >= rep.page.height)
            fail("Seite", "die Ränder lassen keinen Platz für den Inhalt");
    }
    // Each variable must have a non-empty name. No check for duplicate names is made here.
    const json& vars = r.array("variables", kMaxVariables);
    for (size_t i = 0; i < vars.size(); ++i) {
        const std::string where = "Variable " + std::to_string(i + 1);
        Reader vr(vars[i], where, {"name", "expression", "category"});
        Variable var;
        vr.text("name", var.name, 200);
        if (var.name.empty()) fail(where, "der Name fehlt");
        vr.text("expression", var.expression);
        vr.text("category", var.category, 200);
        rep.variables.push_back(std::move(var));
    }
    const json& bands = r.array("bands", kMaxBands);
    for (size_t i = 0; i < bands.size(); ++i)
        rep.bands.push_back(readBand(bands[i], "Band " + std::to_string(i + 1)));
    // sortBands runs on the complete band list only after every band has been read.
    sortBands(rep);
    return rep;
}

json writeObject(const ReportObject& o) {
    // Texts always carry their font and alignment; any other value is written
    // where it differs from the default, so reading gives back the same object.
    const ReportObject d;
    const bool text = o.type == ObjectType::Text;
    json j;
    j["type"] = std::string(objectTypeName(o.type));
    j["x"] = o.x;
    j["y"] = o.y;
    j["width"] = o.width;
    j["height"] = o.height;
    if (!o.text.empty()) j["text"] = o.text;
    if (text || !(o.font == d.font))
        j["font"] = {{"family", o.font.family},
                     {"size", o.font.size},
                     {"bold", o.font.bold},
                     {"italic", o.font.italic},
                     {"underline", o.font.underline}};
    // These tables are indexed by the enum's underlying value and use the same names as readEnum's
    // lists, so what is written reads back as the same alignment.
    static const char* const ha[] = {"left", "center", "right"};
    static const char* const va[] = {"top", "middle", "bottom"};
    if (text || o.align != d.align) j["align"] = ha[static_cast<int>(o.align)];
    if (text || o.valign != d.valign) j["valign"] = va[static_cast<int>(o.valign)];
    if (o.wordWrap) j["wordWrap"] = true;
    if (o.stretch) j["stretch"] = true;
    if (!o.format.empty()) j["format"] = o.format;
    // A frame is written whole whenever any member differs, because readFrame starts from a
    // default Frame for members that are missing.
    if (!(o.frame == d.frame))
        j["frame"] = {{"left", o.frame.left},   {"top", o.frame.top},
                      {"right", o.frame.right}, {"bottom", o.frame.bottom},
                      {"width", o.frame.width}, {"color", o.frame.color}};
    if (o.color != d.color) j["color"] = o.color;
    if (!o.fill.empty()) j["fill"] = o.fill;
    if (o.lineWidth != d.lineWidth) j["lineWidth"] = o.lineWidth;
    if (o.radius != d.radius) j["radius"] = o.radius;
    if (o.keepAspect != d.keepAspect) j["keepAspect"] = o.keepAspect;
    return j;
}

} // namespace

// The size is checked before parsing. Parsing runs with exceptions turned off, so malformed JSON
// comes back as a discarded value and is reported as a ReportFileError instead of a library
// exception.
Report parseReport(std::string_view text) {
    if (text.size() > kMaxFileSize) throw ReportFileError("die Datei ist zu groß");
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) throw ReportFileError("kein gültiger Reporttext (JSON)");
    return readReport(j);
}

// Reads in 64 KiB chunks and checks the size after each one. An oversized file is therefore
// rejected at most one chunk past the limit, without reading all of it. Only ReportFileError is
// rewrapped with the path header; other exceptions pass through unchanged.
Report readReportFile(const std::string& path) {
    const std::string head = "Die Reportdatei kann nicht gelesen werden:\r" + path + "\r";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ReportFileError(head + "Die Datei lässt sich nicht öffnen.");
    std::string data;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        data.append(buf, static_cast<size_t>(in.gcount()));
        if (data.size() > kMaxFileSize) throw ReportFileError(head + "Die Datei ist zu groß.");
    }
    try {
        return parseReport(data);
    } catch (const ReportFileError& e) {
        throw ReportFileError(head + "Beschädigt oder fremdes Format: " + e.what());
    }
}

// Page, variables and bands are always written, even when empty, so the output always holds every
// top-level key readReport accepts.
std::string serializeReport(const Report& report) {
    json j;
    j["format"] = "tabulon-report";
    j["version"] = Report::kVersion;
    j["title"] = report.title;
    const PageSetup& p = report.page;
    j["page"] = {{"width", p.width}, {"height", p.height}, {"left", p.left},
                 {"top", p.top},     {"right", p.right},   {"bottom", p.bottom}};
    j["variables"] = json::array();
    for (const Variable& v : report.variables)
        j["variables"].push_back(
            {{"name", v.name}, {"expression", v.expression}, {"category", v.category}});
    j["bands"] = json::array();
    for (const Band& b : report.bands) {
        json jb;
        jb["type"] = std::string(bandTypeName(b.type));
        jb["height"] = b.height;
        if (!b.dataSet.empty()) jb["dataSet"] = b.dataSet;
        if (!b.condition.empty()) jb["condition"] = b.condition;
        if (b.newPage) jb["newPage"] = true;
        jb["objects"] = json::array();
        for (const ReportObject& o : b.objects)
            jb["objects"].push_back(writeObject(o));
        j["bands"].push_back(std::move(jb));
    }
    // Invalid UTF-8 from outside is replaced rather than refused on save.
    return j.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
}

// Writes to a temporary file beside the target, named with the process id, and only then renames
// it over the target. A failed write therefore leaves any existing report intact.
void writeReportFile(const std::string& path, const Report& report) {
    namespace fs = std::filesystem;
    const std::string data = serializeReport(report);
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const std::string head = "Die Reportdatei kann nicht gespeichert werden:\r" + path;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        // This also catches a temporary file that could not be opened, since every later operation
        // on that stream fails too. The partial file is removed before throwing.
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            throw ReportFileError(head);
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        throw ReportFileError(head);
    }
}

} // namespace tabulon::report
