#pragma once
// Report files (".frf"): UTF-8 JSON, versioned. The layout:
//
//   {
//     "format": "tabulon-report",          required, exactly this
//     "version": 1,                        required; newer versions are refused
//     "title": "Kundenliste",
//     "page": {"width": 210, "height": 297, "left": 15, "top": 10, "right": 10, "bottom": 10},
//     "variables": [{"name": "INSTITUT", "expression": "'Fundus'", "category": "Kopf"}],
//     "bands": [
//       {"type": "pageHeader", "height": 12,
//        "dataSet": "DATENBANK",          data bands: DATENBANK, DATENBANK2, DATENBANK3
//        "condition": "[ORT]",             group header: a change starts a group
//        "newPage": false,
//        "objects": [
//          {"type": "text", "x": 0, "y": 0, "width": 40, "height": 5,
//           "text": "Name: [NAME]",
//           "font": {"family": "DejaVu Sans", "size": 10, "bold": false,
//                    "italic": false, "underline": false},
//           "align": "left|center|right", "valign": "top|middle|bottom",
//           "wordWrap": false, "stretch": false,
//           "frame": {"left": true, "top": true, "right": true, "bottom": true,
//                     "width": 0.2, "color": "#000000"},
//           "color": "#000000", "fill": "", "format": "#,##0.00",
//           "lineWidth": 0.3, "radius": 2, "keepAspect": true}]}]
//   }
//
// Band types: reportTitle, pageHeader, groupHeader, masterData, detailData,
// groupFooter, pageFooter, summary. Object types: text, picture, line,
// rectangle, roundRect, ellipse, checkBox. Lengths in millimetres, font sizes
// in points. Every key but "format" and "version" may be left out (its default
// applies); an unknown key, a value of the wrong type or out of range, and
// anything that is not this layout are refused with a German message.
#include <stdexcept>
#include <string>
#include <string_view>

#include "report/Model.h"

namespace tabulon::report {

class ReportFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a report from file contents. Throws ReportFileError with a German
// message naming what is wrong.
Report parseReport(std::string_view text);
// Reads a report file; the message names the file.
Report readReportFile(const std::string& path);

std::string serializeReport(const Report& report);
// Writes through a temporary file renamed into place, so a failed write keeps
// the old file. Throws ReportFileError.
void writeReportFile(const std::string& path, const Report& report);

} // namespace tabulon::report
