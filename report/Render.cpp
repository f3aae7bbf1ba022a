/*
 * Turns a report layout into pages and draws them. Renderer::Impl parses every band's object
 * templates, group conditions and variables once. It then walks the master data set record by
 * record, placing bands top-down and breaking pages when a band does not fit. Each page collects
 * positioned items and text rows, and is handed to a sink. Impl is also the Scope that expressions
 * evaluate against: it resolves variables, data set fields, page numbers and aggregates, and it
 * feeds aggregates per record and resets them per page, group or run. When an expression asks for
 * the total page count, run first makes a counting pass that does not draw, then the real one.
 * paintPage draws a finished page, and formatValue applies the value masks.
 */
#include "report/Render.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <list>

#include "engine/Date.h"

namespace tabulon::report {

namespace {

// Builds a QString from the engine's UTF-8 std::string, using its explicit length.
QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// An empty name gives an invalid colour, which callers test with isValid to fall back to black. A
// name Qt cannot parse is also invalid.
QColor colour(const std::string& c) {
    return c.empty() ? QColor() : QColor(q(c));
}

// The 0.5 pt floor keeps very small zoomed sizes positive.
QFont makeFont(const Font& f, double pointSize) {
    QFont font(q(f.family));
    font.setPointSizeF(std::max(0.5, pointSize));
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    // Without shaping there are no ligatures: "ff" stays two letters for
    // readers and searches of the output.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::PreferNoShaping));
    return font;
}

// Unknown values fall back to left and top.
int alignFlags(const ReportObject& o) {
    int flags = o.align == HAlign::Center  ? Qt::AlignHCenter
                : o.align == HAlign::Right ? Qt::AlignRight
                                           : Qt::AlignLeft;
    flags |= o.valign == VAlign::Middle   ? Qt::AlignVCenter
             : o.valign == VAlign::Bottom ? Qt::AlignBottom
                                          : Qt::AlignTop;
    if (o.wordWrap) flags |= Qt::TextWordWrap;
    return flags;
}

// Height in mm that a wrapped text needs at the object's width.
double textHeight(const ReportObject& o, const QString& text) {
    // 11811 dots per metre is 300 / 0.0254, that is 300 dpi. The 8x8 image only serves as the
    // device whose resolution the font metrics use.
    static QImage device(8, 8, QImage::Format_Mono);
    static bool init = false;
    if (!init) {
        device.setDotsPerMeterX(11811); // 300 dpi
        device.setDotsPerMeterY(11811);
        init = true;
    }
    const double pxPerMm = 300 / 25.4;
    QFontMetricsF fm(makeFont(o.font, o.font.size), &device);
    // The box is 1e6 px high, so only the width limits the text. Wrapping is always on for the
    // measurement, and the width is at least 1 px. A measured 150 px becomes 150 / 11.81 + 0.5 ≈
    // 13.2 mm.
    const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1.0, o.width * pxPerMm), 1e6),
                                     alignFlags(o) | Qt::TextWordWrap, text);
    return r.height() / pxPerMm + 0.5;
}

} // namespace

// An empty format gives the value's own text. Dates use a QDate pattern; a non-positive day number
// gives an empty string. Numbers use a mask, and other types ignore the format.
QString formatValue(const Value& value, const QString& format) {
    if (format.isEmpty()) return q(value.toText());
    if (value.type == Value::Type::Date) {
        if (value.date <= 0) return {};
        int y = 0, m = 0, d = 0;
        engine::ymdFromJulian(value.date, y, m, d);
        return QDate(y, m, d).toString(format);
    }
    if (value.type != Value::Type::Number) return q(value.toText());
    // Number mask: the run of 0 # , . is the number; text around it stays.
    const qsizetype start = format.indexOf(QRegularExpression(QStringLiteral("[0#]")));
    if (start < 0) return q(value.toText());
    qsizetype end = start;
    while (end < format.size() && QStringLiteral("0#,.").contains(format[end]))
        ++end;
    qsizetype begin = start;
    // Takes in a separator written just before the first placeholder. With the format ".00", the
    // mask is ".00", so 0.5 becomes ",50".
    while (begin > 0 && QStringLiteral(",.").contains(format[begin - 1]))
        --begin;
    const QString mask = format.mid(begin, end - begin);
    const qsizetype point = mask.indexOf(QLatin1Char('.'));
    // For "EUR #,##0.00": the mask is "#,##0.00", with 2 decimals, thousands grouping, and at
    // least one integer digit. -1234.5 then becomes "EUR -1.234,50"; the output always uses '.'
    // for thousands and ',' for the decimal point.
    const int decimals = point < 0 ? 0 : static_cast<int>(mask.size() - point - 1);
    const bool thousands = mask.left(point < 0 ? mask.size() : point).contains(QLatin1Char(','));
    int minInt = 0;
    for (QChar c : mask.left(point < 0 ? mask.size() : point))
        if (c == QLatin1Char('0')) ++minInt;
    const double v = value.number;
    QString digits = QString::number(std::fabs(v), 'f', decimals);
    QString intPart = digits.section(QLatin1Char('.'), 0, 0);
    const QString frac = digits.section(QLatin1Char('.'), 1);
    // Without a '0' before the point, a zero integer part is left out.
    if (intPart == QLatin1String("0") && minInt == 0) intPart.clear();
    while (intPart.size() < minInt)
        intPart.prepend(QLatin1Char('0'));
    if (thousands)
        for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
            intPart.insert(i, QLatin1Char('.'));
    QString number = intPart;
    if (decimals > 0) number += QLatin1Char(',') + frac;
    // Only decimals 0 with an empty integer part reach here: 0 with "#" gives "0".
    if (number.isEmpty()) number = QStringLiteral("0");
    // The minus sign is shown only if the rounded digits are not all zero, so -0.004 with "0.00"
    // gives "0,00".
    const bool negative =
        v < 0 && QString::number(std::fabs(v), 'f', decimals).contains(QRegularExpression("[1-9]"));
    return format.left(begin) + (negative ? QStringLiteral("-") : QString()) + number +
           format.mid(end);
}

// k is device units per millimetre and origin is the sheet's corner on the device. Items are given
// in millimetres.
void paintPage(QPainter& p, const Page& page, double k, QPointF origin) {
    const double dpi = p.device() ? p.device()->logicalDpiY() : 96;
    // Point sizes are taken by the device's resolution; k may zoom beyond it.
    const double fontScale = k / (dpi / 25.4);
    auto map = [&](const QRectF& r) {
        return QRectF(origin.x() + r.x() * k, origin.y() + r.y() * k, r.width() * k,
                      r.height() * k);
    };
    // Saving and restoring leaves the caller's painter state as it was.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const PageItem& item : page.items) {
        const ReportObject& o = item.object;
        const QRectF r = map(item.rect);
        const QColor fg = colour(o.color).isValid() ? colour(o.color) : QColor(Qt::black);
        // The pen is never thinner than 0.5 device units.
        QPen pen(fg, std::max(0.5, o.lineWidth * k));
        switch (o.type) {
        case ObjectType::Text: {
            if (!o.fill.empty()) p.fillRect(r, colour(o.fill));
            p.setPen(fg);
            p.setFont(makeFont(o.font, o.font.size * fontScale));
            // A little inner margin keeps text off its frame.
            const double pad = 0.5 * k;
            p.save();
            // Clipping keeps long text inside its box. The inner save and restore stop the clip
            // from carrying over to later items.
            p.setClipRect(r);
            p.drawText(r.adjusted(pad, 0, -pad, 0), alignFlags(o), q(o.text));
            p.restore();
            break;
        }
        case ObjectType::Line:
            p.setPen(pen);
            p.drawLine(r.topLeft(), r.bottomRight());
            break;
        case ObjectType::Rectangle:
        case ObjectType::RoundRect:
        case ObjectType::Ellipse: {
            // A line width of 0 draws the fill without an outline.
            p.setPen(o.lineWidth > 0 ? pen : Qt::NoPen);
            p.setBrush(o.fill.empty() ? QBrush(Qt::NoBrush) : QBrush(colour(o.fill)));
            if (o.type == ObjectType::Ellipse)
                p.drawEllipse(r);
            else if (o.type == ObjectType::RoundRect)
                p.drawRoundedRect(r, o.radius * k, o.radius * k);
            else
                p.drawRect(r);
            // Resets the brush so the next item does not inherit this fill.
            p.setBrush(Qt::NoBrush);
            break;
        }
        case ObjectType::Picture:
            if (!o.fill.empty()) p.fillRect(r, colour(o.fill));
            if (!item.image.isNull()) {
                QRectF target = r;
                // Scales the image to fit the box and centres it: a 400x200 image in a 50x50 box
                // becomes 50x25, moved 12.5 down.
                if (o.keepAspect) {
                    QSizeF s = QSizeF(item.image.size()).scaled(r.size(), Qt::KeepAspectRatio);
                    target = QRectF(r.x() + (r.width() - s.width()) / 2,
                                    r.y() + (r.height() - s.height()) / 2, s.width(), s.height());
                }
                p.drawImage(target, item.image);
            }
            break;
        case ObjectType::CheckBox: {
            // The box is a square on the smaller side, at the top-left. The tick is two strokes
            // placed at fractions of that side.
            const double side = std::min(r.width(), r.height());
            const QRectF box(r.x(), r.y(), side, side);
            p.setPen(QPen(fg, std::max(0.5, 0.25 * k)));
            p.setBrush(Qt::NoBrush);
            p.drawRect(box);
            if (item.checked) {
                QPen tick(fg, std::max(1.0, side * 0.12));
                p.setPen(tick);
                p.drawLine(QPointF(box.left() + side * 0.2, box.top() + side * 0.55),
                           QPointF(box.left() + side * 0.42, box.top() + side * 0.78));
                p.drawLine(QPointF(box.left() + side * 0.42, box.top() + side * 0.78),
                           QPointF(box.left() + side * 0.82, box.top() + side * 0.22));
            }
            break;
        }
        }
        // Frame sides are drawn after the content, so they lie over any fill. Line objects never
        // get a frame.
        if (o.frame.any() && o.type != ObjectType::Line) {
            p.setPen(
                QPen(colour(o.frame.color).isValid() ? colour(o.frame.color) : QColor(Qt::black),
                     std::max(0.5, o.frame.width * k)));
            if (o.frame.top) p.drawLine(r.topLeft(), r.topRight());
            if (o.frame.bottom) p.drawLine(r.bottomLeft(), r.bottomRight());
            if (o.frame.left) p.drawLine(r.topLeft(), r.bottomLeft());
            if (o.frame.right) p.drawLine(r.topRight(), r.bottomRight());
        }
    }
    p.restore();
}

// ------------------------------------------------------------------ renderer

struct Renderer::Impl : Scope {
    // One aggregate used in some expression; its id is its index in accumulators.
    struct Accumulator {
        AggregateKind kind;
        std::shared_ptr<Expr> argument;
        int scope = 0; // 0 report, 1 page, 2 group
        double sum = 0, min = 0, max = 0;
        long count = 0;
        // Starts at -1 and keeps the largest decimals of the Number values fed. reset() clears
        // only the totals, so it survives resets.
        int decimals = -1;
        void reset() {
            sum = min = max = 0;
            count = 0;
        }
        // Without an argument, every record counts. Null values are skipped and not counted. The
        // first value counted sets both min and max.
        void feed(Scope& s) {
            if (!argument) {
                ++count;
                return;
            }
            const Value v = argument->evaluate(s);
            if (v.isNull()) return;
            const double d = v.toNumber();
            if (count == 0 || d < min) min = d;
            if (count == 0 || d > max) max = d;
            sum += d;
            ++count;
            if (v.type == Value::Type::Number) decimals = std::max(decimals, v.decimals);
        }
        Value value() const {
            switch (kind) {
            case AggregateKind::Sum:
                return Value::ofNumber(sum, decimals);
            case AggregateKind::Count:
                return Value::ofNumber(static_cast<double>(count), 0);
            case AggregateKind::Avg:
                // An average with no values is 0. Min and max with no values are null.
                return Value::ofNumber(count ? sum / count : 0);
            case AggregateKind::Min:
                return count ? Value::ofNumber(min, decimals) : Value{};
            case AggregateKind::Max:
                return count ? Value::ofNumber(max, decimals) : Value{};
            }
            return {};
        }
    };

    struct PreparedObject {
        const ReportObject* object;
        // The object's text, parsed once as a template.
        Template text;
    };
    struct PreparedBand {
        const Band* band;
        std::vector<PreparedObject> objects;
        std::shared_ptr<Expr> condition;
        // True when any object in the band stretches, so its height has to be measured per record.
        bool stretches = false;
    };

    const Report& report;
    Environment& env;
    std::vector<PreparedBand> bands;
    std::vector<Accumulator> accumulators;
    std::map<std::string, std::shared_ptr<Expr>> variables; // upper-case name
    // Nesting depth of each variable being evaluated, which guards against self-reference.
    std::map<std::string, int> variableDepth;
    // Set when any expression names SEITEN, PAGES or TOTALPAGES, which makes run count the pages
    // first.
    bool needsPageCount = false;

    // Run state.
    bool drawing = true;
    int totalPages = 0;
    int pageNo = 0;
    long line = 0;
    double y = 0;
    // y just below the title and page header; a band lower than this means the page already has
    // body content.
    double pageTop = 0;
    bool bandOnPage = false;
    Page page;
    const PageSink* sink = nullptr;
    bool cancelled = false;
    QString dateText, timeText;
    // Most recently used first, at most 16 entries.
    std::list<std::pair<QString, QImage>> imageCache;

    Impl(const Report& r, Environment& e) : report(r), env(e) {}

    // Returns the first band of the type.
    const PreparedBand* find(BandType t) const {
        for (const auto& b : bands)
            if (b.band->type == t) return &b;
        return nullptr;
    }

    void prepare() {
        auto noteNames = [&](const Expr& e) {
            for (const auto& n : e.names())
                if (n == "SEITEN" || n == "PAGES" || n == "TOTALPAGES") needsPageCount = true;
        };
        auto addAggregates = [&](Expr& e, int scope) {
            for (size_t i = 0; i < e.aggregates().size(); ++i) {
                const auto& a = e.aggregates()[i];
                e.setAggregateId(i, static_cast<int>(accumulators.size()));
                accumulators.push_back({a.kind, a.argument, scope});
            }
        };
        for (const Band& b : report.bands) {
            PreparedBand pb{&b, {}, nullptr, false};
            for (const ReportObject& o : b.objects)
                pb.stretches = pb.stretches || o.stretch;
            // Aggregates in page footers are reset per page, those in group footers per group, and
            // all others only at the start of a pass.
            const int scope = b.type == BandType::PageFooter    ? 1
                              : b.type == BandType::GroupFooter ? 2
                                                                : 0;
            for (const ReportObject& o : b.objects) {
                // Shapes carry no text, so they get no template.
                if (o.type == ObjectType::Line || o.type == ObjectType::Rectangle ||
                    o.type == ObjectType::RoundRect || o.type == ObjectType::Ellipse) {
                    pb.objects.push_back({&o, {}});
                    continue;
                }
                std::string source = o.text;
                // For pictures, only the first line of the text is a template.
                if (o.type == ObjectType::Picture) source = source.substr(0, source.find('\n'));
                // Plain checkbox text becomes an expression: "BEZAHLT" becomes "[BEZAHLT]".
                if (o.type == ObjectType::CheckBox && source.find('[') == std::string::npos &&
                    !source.empty())
                    source = "[" + source + "]";
                Template t = Template::parse(source);
                for (const auto& part : t.parts())
                    if (part.expr) {
                        noteNames(*part.expr);
                        // Gives each aggregate in the expression the next accumulator index.
                        addAggregates(*part.expr, scope);
                    }
                pb.objects.push_back({&o, std::move(t)});
            }
            if (b.type == BandType::GroupHeader && !b.condition.empty()) {
                std::string c = b.condition;
                // Outer brackets are removed: "[KUNDE]" becomes the expression KUNDE.
                if (c.size() >= 2 && c.front() == '[' && c.back() == ']')
                    c = c.substr(1, c.size() - 2);
                pb.condition = Expr::parse(c);
                noteNames(*pb.condition);
            }
            bands.push_back(std::move(pb));
        }
        auto addVariable = [&](const Variable& v) {
            const std::string name = upperAscii(v.name);
            // A blank name, a name starting with a space, or an empty expression removes the
            // variable, so lookup goes on to other sources.
            if (name.empty() || name[0] == ' ' || v.expression.empty()) {
                variables.erase(name); // the value comes from the program
                return;
            }
            std::string e = v.expression;
            if (e.size() >= 2 && e.front() == '[' && e.back() == ']') e = e.substr(1, e.size() - 2);
            auto expr = Expr::parse(e);
            noteNames(*expr);
            variables[name] = std::move(expr);
        };
        // The environment's variables come second, so they replace report variables of the same
        // name.
        for (const Variable& v : report.variables)
            addVariable(v);
        for (const Variable& v : env.variables)
            addVariable(v);
    }

    DataSet* dataSet(const std::string& name) {
        // An empty name means the main set "DATENBANK". An unknown name gives null.
        auto it = env.dataSets.find(name.empty() ? std::string("DATENBANK") : name);
        return it == env.dataSets.end() ? nullptr : it->second;
    }

    // ---- Scope ----
    std::optional<Value> lookup(const std::string& name) override {
        auto v = variables.find(name);
        if (v != variables.end()) {
            int& depth = variableDepth[name];
            // Depths 0 to 8 are allowed, so nine nested evaluations of one variable work and the
            // tenth throws. The catch below undoes the count as the error unwinds.
            if (depth > 8)
                throw ExprError("Die Variable \"" + name + "\" verweist auf sich selbst");
            ++depth;
            try {
                Value result = v->second->evaluate(*this);
                --depth;
                return result;
            } catch (...) {
                --depth;
                throw;
            }
        }
        if (env.getValue)
            if (auto r = env.getValue(name)) return r;
        const size_t dot = name.find('.');
        // A qualified name whose set does not exist yields nothing, without trying the later
        // sources.
        if (dot != std::string::npos) {
            if (DataSet* ds = dataSet(name.substr(0, dot))) return ds->field(name.substr(dot + 1));
            return std::nullopt;
        }
        if (DataSet* ds = dataSet("DATENBANK"))
            if (auto f = ds->field(name)) return f;
        if (name == "SEITE" || name == "PAGE" || name == "PAGE#") return Value::ofNumber(pageNo, 0);
        if (name == "SEITEN" || name == "PAGES" || name == "TOTALPAGES")
            return Value::ofNumber(totalPages, 0);
        // The date is read at each evaluation; the time is fixed when run starts.
        if (name == "DATUM" || name == "DATE") return Value::ofDate(engine::today());
        if (name == "ZEIT" || name == "TIME") return Value::ofText(timeText.toStdString());
        if (name == "ZEILE" || name == "LINE" || name == "LINE#") return Value::ofNumber(line, 0);
        for (const char* other : {"DATENBANK2", "DATENBANK3"})
            if (DataSet* ds = dataSet(other))
                if (auto f = ds->field(name)) return f;
        return std::nullopt;
    }

    std::optional<Value> call(const std::string& name, const std::vector<Value>& args,
                              const std::string& source) override {
        // User functions come first. Otherwise the whole call's source text goes to the main data
        // set to evaluate; without that set, nothing is returned.
        if (env.userFunction)
            if (auto r = env.userFunction(name, args)) return r;
        if (DataSet* ds = dataSet("DATENBANK")) return ds->evaluate(source);
        return std::nullopt;
    }

    Value aggregate(int id) override {
        // An id outside the list gives a null value.
        if (id < 0 || static_cast<size_t>(id) >= accumulators.size()) return {};
        return accumulators[static_cast<size_t>(id)].value();
    }

    void resetAggregates(int scope) {
        for (auto& a : accumulators)
            if (a.scope == scope) a.reset();
    }

    // ---- layout ----
    double contentBottom() const {
        const PreparedBand* footer = find(BandType::PageFooter);
        // Uses the footer's design height, not any stretched height.
        return report.page.height - report.page.bottom - (footer ? footer->band->height : 0);
    }

    QImage loadImage(const QString& path) {
        // On a hit, the entry moves to the front. On a miss, the image is loaded (a path that is
        // not a file caches a null image), and the oldest entry beyond 16 is dropped.
        for (auto it = imageCache.begin(); it != imageCache.end(); ++it)
            if (it->first == path) {
                imageCache.splice(imageCache.begin(), imageCache, it);
                return imageCache.front().second;
            }
        QImage image;
        if (QFileInfo(path).isFile()) image.load(path);
        imageCache.emplace_front(path, image);
        if (imageCache.size() > 16) imageCache.pop_back();
        return image;
    }

    // The height a band takes with the current record (stretching texts).
    double bandHeight(const PreparedBand& pb, std::vector<QString>* texts) {
        double h = pb.band->height;
        if (!texts && !pb.stretches) return h;
        if (texts) texts->assign(pb.objects.size(), QString());
        for (size_t i = 0; i < pb.objects.size(); ++i) {
            const ReportObject& o = *pb.objects[i].object;
            if (o.type != ObjectType::Text) continue;
            const Expr* single = pb.objects[i].text.single();
            QString text = single && !o.format.empty()
                               ? formatValue(single->evaluate(*this), q(o.format))
                               : q(pb.objects[i].text.evaluate(*this));
            if (o.stretch && !text.isEmpty())
                h = std::max(h, o.y + std::max(o.height, textHeight(o, text)));
            if (texts) (*texts)[i] = std::move(text);
        }
        return h;
    }

    // Copies each object with its result: its rectangle moves by the left margin and the band's
    // top, text objects get their evaluated text, and stretching texts reach the band's bottom.
    // The texts must line up with pb.objects, as bandHeight fills them.
    void emitBand(const PreparedBand& pb, double top, double height,
                  const std::vector<QString>& texts) {
        if (!drawing) return;
        const double left = report.page.left;
        TextRow row;
        for (size_t i = 0; i < pb.objects.size(); ++i) {
            const PreparedObject& po = pb.objects[i];
            PageItem item;
            item.object = *po.object;
            ReportObject& o = item.object;
            item.rect = QRectF(left + o.x, top + o.y, o.width, o.height);
            switch (o.type) {
            case ObjectType::Text:
                o.text = texts[i].toStdString();
                // In a band stretched to 10.2 mm, a stretching text at y 1 becomes 9.2 mm high.
                if (o.stretch) item.rect.setHeight(std::max(o.height, height - o.y));
                row.cells.emplace_back(o.x, texts[i]);
                break;
            case ObjectType::CheckBox:
                // A single expression is read as true or false. Any other template counts as
                // checked when its text is not empty.
                item.checked = po.text.single() ? po.text.single()->evaluate(*this).toLogical()
                                                : !po.text.evaluate(*this).empty();
                break;
            case ObjectType::Picture: {
                const std::string firstLine = o.text.substr(0, o.text.find('\n'));
                const bool hasExpr = firstLine.find('[') != std::string::npos;
                const std::string value = hasExpr ? po.text.evaluate(*this) : std::string();
                // The environment's hook may supply the image itself by returning true. Otherwise
                // the file is the expression's value or the literal first line; a relative path is
                // taken from baseFolder.
                if (!env.beforePrintPicture ||
                    !env.beforePrintPicture(firstLine, value, item.image)) {
                    QString file = q(hasExpr ? value : firstLine).trimmed();
                    if (!file.isEmpty()) {
                        if (QFileInfo(file).isRelative() && !env.baseFolder.isEmpty())
                            file = QDir(env.baseFolder).filePath(file);
                        item.image = loadImage(file);
                    }
                }
                break;
            }
            default:
                break;
            }
            page.items.push_back(std::move(item));
        }
        // Cells are sorted by x, and the stable sort keeps objects at the same x in band order.
        if (!row.cells.empty()) {
            std::stable_sort(row.cells.begin(), row.cells.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            page.rows.push_back(std::move(row));
        }
    }

    void startPage() {
        ++pageNo;
        page = Page();
        page.number = pageNo;
        page.width = report.page.width;
        page.height = report.page.height;
        y = report.page.top;
        bandOnPage = false;
        // The report title appears only on page 1, above the page header.
        if (pageNo == 1)
            if (const PreparedBand* title = find(BandType::ReportTitle)) place(*title);
        if (const PreparedBand* header = find(BandType::PageHeader)) place(*header);
        // Body bands start below the title and header.
        pageTop = y;
    }

    void endPage() {
        if (const PreparedBand* footer = find(BandType::PageFooter)) {
            std::vector<QString> texts;
            const double h = bandHeight(*footer, &texts);
            // The footer sits at a fixed place: the page height minus the bottom margin minus the
            // design height. Page aggregates are reset only after it is drawn, so it shows the
            // page's totals.
            emitBand(*footer, report.page.height - report.page.bottom - footer->band->height, h,
                     texts);
        }
        resetAggregates(1);
        // A sink that refuses the page cancels the run. The pass loop stops on that flag.
        if (drawing && sink && !(*sink)(page)) cancelled = true;
        page = Page();
    }

    // Places a band at y (no page break: title and headers).
    void place(const PreparedBand& pb) {
        std::vector<QString> texts;
        const double h = bandHeight(pb, &texts);
        emitBand(pb, y, h, texts);
        y += h;
    }

    // Prints a body band, breaking the page when it does not fit. feed runs
    // after the band's page is settled (page sums count the band's record).
    void print(const PreparedBand& pb, const std::function<void()>& feed = {}) {
        // A band asking for a new page breaks only when body content is already there, so it never
        // leaves an empty page behind. The 0.001 mm allows for rounding.
        const bool forced = pb.band->newPage && y > pageTop + 0.001;
        // Measures without building texts, only to decide whether to break.
        double h = bandHeight(pb, nullptr);
        // A band taller than the free space still goes onto a page that has no body content yet,
        // even if it runs past the bottom.
        if (forced || (y + h > contentBottom() + 0.001 && y > pageTop + 0.001)) {
            endPage();
            startPage();
        }
        if (feed) feed();
        std::vector<QString> texts;
        // Evaluated again after feed, because page number and aggregates may have changed.
        h = bandHeight(pb, &texts);
        emitBand(pb, y, h, texts);
        y += h;
        bandOnPage = true;
    }

    bool pass(const Progress& progress) {
        pageNo = 0;
        line = 0;
        cancelled = false;
        for (auto& a : accumulators)
            a.reset();
        startPage();
        const PreparedBand* master = find(BandType::MasterData);
        const PreparedBand* groupHeader = find(BandType::GroupHeader);
        const PreparedBand* groupFooter = find(BandType::GroupFooter);
        std::vector<const PreparedBand*> details;
        for (const auto& b : bands)
            if (b.band->type == BandType::DetailData) details.push_back(&b);
        if (master) {
            DataSet* ds = dataSet(master->band->dataSet);
            if (!ds)
                throw ExprError("Die Datenmenge \"" +
                                (master->band->dataSet.empty() ? std::string("DATENBANK")
                                                               : master->band->dataSet) +
                                "\" ist nicht vorhanden");
            const long total = ds->count();
            bool ok = ds->first();
            bool anyRecord = false;
            Value lastGroup;
            while (ok && !cancelled) {
                if (progress && !progress(pageNo, ds->position(), total)) return false;
                if (groupHeader && groupHeader->condition) {
                    const Value g = groupHeader->condition->evaluate(*this);
                    // A group changes when the text or the type of the condition's value changes.
                    // The old group's footer comes before the new header, and group aggregates are
                    // reset between them.
                    if (!anyRecord || g.toText() != lastGroup.toText() ||
                        g.type != lastGroup.type) {
                        if (anyRecord && groupFooter) print(*groupFooter);
                        resetAggregates(2);
                        print(*groupHeader);
                        lastGroup = g;
                    }
                }
                anyRecord = true;
                ++line;
                // Every accumulator, of any scope, is fed once per master record, after the page
                // break is settled.
                print(*master, [&] {
                    for (auto& a : accumulators)
                        a.feed(*this);
                });
                for (const PreparedBand* d : details) {
                    DataSet* dds =
                        dataSet(d->band->dataSet.empty() ? "DATENBANK2" : d->band->dataSet);
                    if (!dds) continue;
                    for (bool more = dds->first(); more && !cancelled; more = dds->next())
                        print(*d);
                }
                ok = ds->next();
            }
            if (cancelled) return false;
            // The last group's footer is printed only when a group header exists as well.
            if (anyRecord && groupFooter && groupHeader) print(*groupFooter);
        }
        if (const PreparedBand* summary = find(BandType::Summary)) print(*summary);
        endPage();
        return !cancelled;
    }
};

Renderer::Renderer(const Report& report, Environment& environment)
    : d_(std::make_unique<Impl>(report, environment)) {
    // Parsing happens once here. Each run starts its passes from fresh run state.
    d_->prepare();
}

Renderer::~Renderer() = default;

bool Renderer::run(const PageSink& sink, const Progress& progress) {
    // The time is taken once, so every page shows the same time.
    d_->timeText = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    d_->sink = &sink;
    d_->totalPages = 0;
    if (d_->needsPageCount) {
        // A first pass without drawing counts the pages.
        d_->drawing = false;
        if (!d_->pass(progress)) return false;
        d_->totalPages = d_->pageNo;
    }
    d_->drawing = true;
    const bool done = d_->pass(progress);
    pages_ = d_->pageNo;
    return done;
}

} // namespace tabulon::report
