/*
 * Maps band and object types to the names used in the file and to the band captions shown in the
 * designer, and reads them back. It also keeps a report's bands in print order. Every lookup by
 * type indexes a table with the enum value, so each table's rows must stay in enum order.
 */
#include "report/Model.h"

#include <algorithm>

namespace tabulon::report {

namespace {
struct BandName {
    BandType type;
    const char* name;
    const char* caption;
};
// Row i must describe the BandType whose value is i, because bandTypeName and bandTypeCaption
// index this table directly with the enum value.
constexpr BandName kBandNames[] = {
    {BandType::ReportTitle, "reportTitle", "Reporttitel"},
    {BandType::PageHeader, "pageHeader", "Seitenkopf"},
    {BandType::GroupHeader, "groupHeader", "Gruppenkopf"},
    {BandType::MasterData, "masterData", "Stammdaten"},
    {BandType::DetailData, "detailData", "Detaildaten"},
    {BandType::GroupFooter, "groupFooter", "Gruppenfuß"},
    {BandType::PageFooter, "pageFooter", "Seitenfuß"},
    {BandType::Summary, "summary", "Zusammenfassung"},
};
// Row i must hold the ObjectType whose value is i, because objectTypeName indexes this table with
// the enum value.
constexpr std::pair<ObjectType, const char*> kObjectNames[] = {
    {ObjectType::Text, "text"},           {ObjectType::Picture, "picture"},
    {ObjectType::Line, "line"},           {ObjectType::Rectangle, "rectangle"},
    {ObjectType::RoundRect, "roundRect"}, {ObjectType::Ellipse, "ellipse"},
    {ObjectType::CheckBox, "checkBox"},
};
} // namespace

// Returns the first band of that type in list order, or nullptr if the report has none of that
// type.
const Band* Report::find(BandType type) const {
    for (const Band& b : bands)
        if (b.type == type) return &b;
    return nullptr;
}

std::string_view bandTypeName(BandType type) {
    return kBandNames[static_cast<int>(type)].name;
}
std::string_view bandTypeCaption(BandType type) {
    return kBandNames[static_cast<int>(type)].caption;
}

// Names are compared exactly, so case matters. On an unknown name, out is left unchanged and the
// function returns false.
bool bandTypeFromName(std::string_view name, BandType& out) {
    for (const auto& b : kBandNames)
        if (name == b.name) {
            out = b.type;
            return true;
        }
    return false;
}

std::string_view objectTypeName(ObjectType type) {
    return kObjectNames[static_cast<int>(type)].second;
}

bool objectTypeFromName(std::string_view name, ObjectType& out) {
    for (const auto& [type, n] : kObjectNames)
        if (name == n) {
            out = type;
            return true;
        }
    return false;
}

// The rank is the enum value itself, so the enum's declaration order is the print order.
int bandRank(BandType type) {
    return static_cast<int>(type);
}

void sortBands(Report& report) {
    // A stable sort keeps bands of the same type in their existing relative order, for example two
    // group headers.
    std::stable_sort(report.bands.begin(), report.bands.end(), [](const Band& a, const Band& b) {
        return bandRank(a.type) < bandRank(b.type);
    });
}

} // namespace tabulon::report
