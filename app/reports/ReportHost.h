#pragma once
// What the program hands to its reports: the report file names beside the
// table, the program's dictionary entries and their values, the function
// ZAHL2TEXT, SETINDEX and SETQUERY, and pictures named by field values.
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "report/Render.h"

namespace tabulon::app::reports {

// The report variables of the per-table settings.
struct ReportSettings {
    QString extension = QStringLiteral(".JPG");    // ENDUNG
    QString pictures;                              // BILDER
    QString institute;                             // INSTITUT
    QString viewer = QStringLiteral("FOTOVU.EXE"); // BILDPRG
};

// T.frf and Tlst.frf for a table path T.DBF.
QString RecordReportPath(const QString& tablePath);
QString ListReportPath(const QString& tablePath);

// " Programmintern", ENDUNG, BILDER, INSTITUT, BILDPRG (quoted), RECNO (empty),
// in this order.
std::vector<report::Variable> ProgramVariables(const ReportSettings& settings);

// The value handler: RECNO, ENDUNG, BILDER, INSTITUT, BILDPRG (any case).
std::optional<report::Value> ProgramValue(const std::string& name, const ReportSettings& settings,
                                          uint32_t recno);

// ZAHL2TEXT(number): the German number word of the truncated number.
report::Value Zahl2Text(const report::Value& argument);
// The function category and description the designer shows.
extern const char* const kZahl2TextCategory;
extern const char* const kZahl2TextDescription;

// The picture rule: value v of the picture's first line (or the line itself)
// -> BILDER/v, with ENDUNG when v has no "."; empty when v holds the
// character 0xFF.
QString PicturePath(const ReportSettings& settings, const QString& value);

struct OrderAndFilter {
    std::function<void(const QString&)> setIndex; // SETINDEX
    std::function<void(const QString&)> setQuery; // SETQUERY
};

// The environment of a report run on the open table and its companions.
report::Environment MakeEnvironment(const ReportSettings& settings, std::function<uint32_t()> recno,
                                    OrderAndFilter functions);

} // namespace tabulon::app::reports
