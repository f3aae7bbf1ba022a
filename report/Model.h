#pragma once
// The report model: page, bands, objects and dictionary variables. Plain data
// without Qt so the file reader can be fuzzed and tested on its own. Lengths
// are millimetres, font sizes points, colours "#rrggbb" (empty = none). Texts
// are UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::report {

enum class BandType {
    ReportTitle,
    PageHeader,
    GroupHeader,
    MasterData,
    DetailData,
    GroupFooter,
    PageFooter,
    Summary
};

enum class ObjectType { Text, Picture, Line, Rectangle, RoundRect, Ellipse, CheckBox };
enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Middle, Bottom };

struct Font {
    std::string family = "DejaVu Sans";
    double size = 10;
    bool bold = false, italic = false, underline = false;
    bool operator==(const Font&) const = default;
};

struct Frame {
    bool left = false, top = false, right = false, bottom = false;
    double width = 0.2;
    std::string color = "#000000";
    bool any() const { return left || top || right || bottom; }
    bool operator==(const Frame&) const = default;
};

struct ReportObject {
    ObjectType type = ObjectType::Text;
    double x = 0, y = 0, width = 40, height = 5; // inside the band
    // Text: the text with expressions in brackets. Picture: its first line is
    // the picture's source (a file name or an expression in brackets).
    // CheckBox: the expression that ticks it.
    std::string text;
    Font font;
    HAlign align = HAlign::Left;
    VAlign valign = VAlign::Top;
    bool wordWrap = false;
    bool stretch = false; // the band grows to the wrapped text
    Frame frame;
    std::string color = "#000000"; // text, line and shape outline
    std::string fill;              // background, empty = transparent
    std::string format;            // number ("#,##0.00") or date ("dd.MM.yyyy") format
    double lineWidth = 0.3;        // lines and shapes
    double radius = 2;             // rounded rectangle
    bool keepAspect = true;        // picture
    bool operator==(const ReportObject&) const = default;
};

struct Band {
    BandType type = BandType::MasterData;
    double height = 8;
    std::string dataSet;   // data bands: DATENBANK, DATENBANK2 or DATENBANK3
    std::string condition; // group header: the expression whose change starts a group
    bool newPage = false;  // start on a new page
    std::vector<ReportObject> objects;
    bool operator==(const Band&) const = default;
};

struct Variable {
    std::string name;
    std::string expression; // empty: the value comes from the program
    std::string category;
    bool operator==(const Variable&) const = default;
};

struct PageSetup {
    double width = 210, height = 297;
    double left = 15, top = 10, right = 10, bottom = 10;
    bool operator==(const PageSetup&) const = default;
};

struct Report {
    static constexpr int kVersion = 1;
    std::string title;
    PageSetup page;
    std::vector<Variable> variables;
    std::vector<Band> bands;
    bool operator==(const Report&) const = default;

    const Band* find(BandType type) const;
};

// Names used in the file and shown in the designer.
std::string_view bandTypeName(BandType type);    // "masterData"
std::string_view bandTypeCaption(BandType type); // "Stammdaten"
bool bandTypeFromName(std::string_view name, BandType& out);
std::string_view objectTypeName(ObjectType type);
bool objectTypeFromName(std::string_view name, ObjectType& out);
constexpr BandType kAllBandTypes[] = {
    BandType::ReportTitle, BandType::PageHeader,  BandType::GroupHeader, BandType::MasterData,
    BandType::DetailData,  BandType::GroupFooter, BandType::PageFooter,  BandType::Summary};
// Bands are kept in the order they print in: title, page header, group header,
// data, detail, group footer, page footer, summary.
int bandRank(BandType type);
void sortBands(Report& report);

// The three data sets the program hands to a report.
constexpr const char* kDataSetNames[] = {"DATENBANK", "DATENBANK2", "DATENBANK3"};

} // namespace tabulon::report
