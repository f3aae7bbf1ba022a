#pragma once
// Laying a report out into pages. The renderer walks the data sets once (twice
// when the page count is printed) and hands each finished page to a sink, so
// only one page is held at a time whatever the number of records.
#include <QImage>
#include <QRectF>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "report/DataSet.h"
#include "report/Model.h"

class QPainter;

namespace tabulon::report {

// What the program hands to a report run.
struct Environment {
    // DATENBANK, DATENBANK2, DATENBANK3 (any may be missing).
    std::map<std::string, DataSet*> dataSets;
    // Dictionary entries the program adds (name, expression); an empty
    // expression means the value comes from getValue.
    std::vector<Variable> variables;
    // The value handler: a name the report needs a value for (upper case).
    std::function<std::optional<Value>(const std::string& name)> getValue;
    // Functions the report does not know itself (upper-case name).
    std::function<std::optional<Value>(const std::string& name, const std::vector<Value>& args)>
        userFunction;
    // Before a picture object prints: its first text line and, when that line
    // holds "[", the line's value. Sets or clears the image; false leaves the
    // object to the report (the value, or the line, as a file name).
    std::function<bool(const std::string& firstLine, const std::string& value, QImage& image)>
        beforePrintPicture;
    // Folder for relative picture file names (the report file's folder).
    QString baseFolder;
};

// One drawn thing on a page, in page millimetres; `object` carries the style
// and, for texts, the finished text.
struct PageItem {
    ReportObject object;
    QRectF rect;
    QImage image;
    bool checked = false;
};

// The text objects of one printed band, left to right (text and CSV export).
struct TextRow {
    std::vector<std::pair<double, QString>> cells; // x in mm, text
};

struct Page {
    int number = 0;
    double width = 210, height = 297;
    std::vector<PageItem> items;
    std::vector<TextRow> rows;
};

// Paints a page with pxPerMm device pixels to the millimetre, offset by origin.
void paintPage(QPainter& painter, const Page& page, double pxPerMm, QPointF origin = {});

// A number or date by a format: "#,##0.00" (German separators, text before
// and after kept), "0.000", "dd.MM.yyyy". Other values give their plain text.
QString formatValue(const Value& value, const QString& format);

class Renderer {
public:
    Renderer(const Report& report, Environment& environment);
    ~Renderer();

    // Called with each finished page; false stops the run.
    using PageSink = std::function<bool(const Page&)>;
    // Called between records: (page, records done, records in all or -1);
    // false cancels.
    using Progress = std::function<bool(int page, long done, long total)>;

    // Lays out the report. Returns false when cancelled. Throws ExprError for
    // a bad expression (German message).
    bool run(const PageSink& sink, const Progress& progress = {});
    int pageCount() const { return pages_; }

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    int pages_ = 0;
};

} // namespace tabulon::report
