/*
 * Builds the German property grid for the first live control in the selection and writes edits
 * back through the form layer. refresh rebuilds every row from kRows, keeps rows_ in step with the
 * grid rows, and shows only properties the control's class has; text formats each value cell.
 * Edits arrive through itemChanged or enter. apply parses them by the property's kind, sets them
 * on every live selected control, then calls onChanged and refresh. The "..." buttons hand the
 * selection and the row's value to btnClick; a changed value for rows other than Font and Items
 * goes back through apply.
 */
#include "designer/Inspector.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "controls/Colors.h"
#include "controls/FontScale.h"

namespace tabulon::designer {

namespace {

// A grid row: the stream property name and the German caption shown in the first column.
struct Row {
    const char* property;
    const char* caption;
};

// Standard rows, then the further rows of the form's designer.
const Row kRows[] = {
    {"Caption", "Bezeichnung"},  {"Top", "Oben"},
    {"Left", "Links"},           {"Width", "Breite"},
    {"Height", "Höhe"},          {"Font", "Schrift"},
    {"DataField", "Datenfeld"},  {"Items", "Einträge"},
    {"Color", "Farbe"},          {"Hint", "Hinweis"},
    {"ReadOnly", "geschützt"},   {"ScrollBars", "Laufleiste"},
    {"Layout", "Position"},      {"QuickDraw", "QuickDraw"},
    {"Shape", "Rand"},           {"Style", "Randtype"},
    {"TabOrder", "Reihenfolge"}, {"MaxLength", "Zeichenzahl"},
    {"Center", "Zentrieren"},    {"KeyField", "KeyField"},
    {"ListField", "ListField"},
};
// Rows whose value cell gets a "..." tool button.
const char* const kButtons[] = {"Color", "DataField", "Font", "Items", "KeyField", "ListField"};

// The stream property a row stands for.
std::string streamName(const QString& property) {
    // Font and Items show no value of their own. Their nested stream property stands in, so that
    // FindProperty on the control's class decides whether the row is shown at all.
    if (property == QLatin1String("Items")) return "Items.Strings";
    if (property == QLatin1String("Font")) return "Font.Name";
    return property.toStdString();
}

bool hasButton(const QString& property) {
    for (const char* b : kButtons)
        if (property == QLatin1String(b)) return true;
    return false;
}

} // namespace

DsnInspector::DsnInspector(FormContext ctx, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), ctx_(std::move(ctx)) {
    setObjectName(QStringLiteral("DsnInspector1"));
    setWindowTitle(QStringLiteral("Objektinspektor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    grid_ = new QTableWidget(0, 2, this);
    grid_->setHorizontalHeaderLabels({QStringLiteral("Eigenschaft:"), QStringLiteral("Wert:")});
    grid_->verticalHeader()->hide();
    // Rows and columns as drawn, grown with a larger font and wide enough for
    // every caption and both titles.
    using controls::Grown;
    const double g = controls::FontGrowth(font());
    const QFontMetrics fm(grid_->font());
    const QFontMetrics titles(grid_->horizontalHeader()->font());
    // Twice the style's header margin plus 4; with a header margin of 4 that adds 12 pixels to the
    // width of a title.
    const int titleMargin =
        2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, grid_->horizontalHeader()) + 4;
    int first = std::max(Grown(70, g),
                         titles.horizontalAdvance(QStringLiteral("Eigenschaft:")) + titleMargin);
    // Each caption gets 8 pixels of room. The widest caption, the first title with its margin, and
    // the grown minimum together set the first column.
    for (const Row& r : kRows)
        first = std::max(first, fm.horizontalAdvance(QString::fromUtf8(r.caption)) + 8);
    const int second =
        std::max(Grown(84, g), titles.horizontalAdvance(QStringLiteral("Wert:")) + titleMargin);
    grid_->verticalHeader()->setDefaultSectionSize(std::max(Grown(18, g), fm.height() + 4));
    grid_->setColumnWidth(0, first);
    grid_->setColumnWidth(1, second);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(grid_);
    move(15, 50);
    // The window is at least as wide as both columns plus 13 pixels.
    resize(std::max(Grown(167, g), first + second + 13), Grown(309, g));
    // filling_ is set while refresh builds items, so the setItem calls there never reach apply,
    // and only value-column edits count. A rejected value is replaced by refresh with the current
    // value. An accepted one has already been refreshed inside apply.
    connect(grid_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_ || item->column() != 1) return;
        const QString property = rows_.value(item->row());
        if (!apply(property, item->text())) refresh();
    });
}

// The selection is held as QPointer, so a control deleted later reads as null instead of dangling.
// Each call replaces the whole selection and rebuilds the grid.
void DsnInspector::setControls(const QList<QWidget*>& controls) {
    controls_.clear();
    for (QWidget* w : controls)
        controls_ << w;
    refresh();
}

int DsnInspector::rowOf(const QString& property) const {
    return rows_.indexOf(property);
}

QString DsnInspector::text(const QString& property) const {
    // Only the first selected control is read; a missing or destroyed first control gives empty
    // text.
    QWidget* w = controls_.isEmpty() ? nullptr : controls_.first().data();
    if (!w) return {};
    if (property == QLatin1String("Font")) return QStringLiteral("(TFont)");
    if (property == QLatin1String("Items")) return QStringLiteral("(TStrings)");
    const std::optional<Value> v = GetProperty(w, streamName(property), ctx_);
    // A property with no stored value shows the default of its kind: 0, False, or for colors the
    // control's Color as a number, or clBtnFace when that is absent too. Other kinds stay empty.
    if (!v) {
        const std::optional<PropKind> k = FindProperty(ClassOf(w), streamName(property));
        if (k == PropKind::Int) return QStringLiteral("0");
        if (k == PropKind::Bool) return QStringLiteral("False");
        if (k == PropKind::Color) {
            if (auto c = GetProperty(w, "Color", ctx_)) return QString::number(c->i);
            return QStringLiteral("clBtnFace");
        }
        return {};
    }
    switch (v->type) {
    case VType::True:
        return QStringLiteral("True");
    case VType::False:
        return QStringLiteral("False");
    case VType::Ident:
        // Identifiers are shown byte for byte as Latin-1. Other strings are taken as Windows-1252
        // text by ansi, then converted to UTF-8 for display.
        return QString::fromLatin1(v->s.c_str());
    default:
        if (v->isInt()) return QString::number(v->i);
        if (v->isString()) return QString::fromUtf8(AnsiToUtf8(v->ansi()));
        return {};
    }
}

void DsnInspector::refresh() {
    filling_ = true;
    // setRowCount(0) drops all items and cell widgets, so every refresh starts from an empty grid,
    // and rows_ is rebuilt alongside it.
    grid_->setRowCount(0);
    rows_.clear();
    QWidget* w = controls_.isEmpty() ? nullptr : controls_.first().data();
    if (w) {
        const std::string cls = ClassOf(w);
        for (const Row& r : kRows) {
            const QString property = QString::fromLatin1(r.property);
            // Rows for properties the class lacks are skipped, so grid rows differ from kRows
            // positions, and rows_ is the only map from row to property.
            if (!FindProperty(cls, streamName(property))) continue;
            const int row = grid_->rowCount();
            grid_->insertRow(row);
            rows_ << property;
            auto* name = new QTableWidgetItem(QString::fromUtf8(r.caption));
            name->setFlags(Qt::ItemIsEnabled);
            grid_->setItem(row, 0, name);
            auto* value = new QTableWidgetItem(text(property));
            // Font and Items cells are enabled but neither editable nor selectable; only their
            // buttons change them.
            const bool readOnly =
                property == QLatin1String("Font") || property == QLatin1String("Items");
            value->setFlags(readOnly
                                ? Qt::ItemIsEnabled
                                : Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsSelectable);
            grid_->setItem(row, 1, value);
            if (hasButton(property)) {
                auto* cell = new QWidget;
                auto* h = new QHBoxLayout(cell);
                h->setContentsMargins(0, 0, 0, 0);
                h->addStretch();
                auto* b = new QToolButton(cell);
                b->setObjectName(property + QStringLiteral("Button"));
                b->setText(QStringLiteral("..."));
                const double g = controls::FontGrowth(font());
                b->setFixedSize(controls::Grown(18, g), controls::Grown(16, g));
                h->addWidget(b);
                // property is captured by value because the loop's QString is gone before any
                // click.
                connect(b, &QToolButton::clicked, this,
                        [this, property] { pressButton(property); });
                grid_->setCellWidget(row, 1, cell);
                // The value stays readable left of the button.
                cell->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            }
        }
    }
    filling_ = false;
}

bool DsnInspector::apply(const QString& property, const QString& text) {
    // Destroyed controls are dropped; if none remain, the edit is rejected.
    QList<QWidget*> list;
    for (const QPointer<QWidget>& w : controls_)
        if (w) list << w;
    if (list.isEmpty()) return false;
    const std::string name = streamName(property);
    // The kind comes from the first live control's class, but the value is then set on every
    // control in the list.
    const std::optional<PropKind> kind = FindProperty(ClassOf(list.first()), name);
    if (!kind) return false;
    Value v;
    const QString t = text.trimmed();
    bool ok = true;
    switch (*kind) {
    case PropKind::Int: {
        // Text that is not a whole integer, such as "12a", clears ok and rejects the edit. "120"
        // becomes the smallest integer type that holds it.
        const qlonglong n = t.toLongLong(&ok);
        v = Value::Int(n);
        break;
    }
    // Accepts True or False in any letter case; "true" stores True, and any other word is rejected
    // below.
    case PropKind::Bool:
        ok = t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
             t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0;
        v = Value::Bool(t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0);
        break;
    case PropKind::Color: {
        // A number is stored as an integer color. Other text is stored as an identifier and
        // accepted only if it starts with "cl", as in clBtnFace.
        const qlonglong n = t.toLongLong(&ok);
        v = ok ? Value::Int(n) : Value::Id(t.toStdString());
        ok = ok || t.startsWith(QLatin1String("cl"));
        break;
    }
    case PropKind::Ident:
        v = Value::Id(t.toStdString());
        // The identifier must be non-empty and contain no space: "clRed" passes, "cl Red" does
        // not.
        ok = !t.isEmpty() && !t.contains(QLatin1Char(' '));
        break;
    case PropKind::String:
        // Strings use the untrimmed text, so leading and trailing spaces are kept. They are stored
        // as a short or long Windows-1252 string by length.
        v = Value::Str(Utf8ToAnsi(text.toStdString()));
        break;
    default:
        return false;
    }
    if (!ok) return false;
    // onChanged runs once after all controls are set, before the grid is rebuilt with the new
    // values.
    for (QWidget* w : list)
        SetProperty(w, name, v, ctx_);
    if (onChanged) onChanged();
    refresh();
    return true;
}

bool DsnInspector::enter(const QString& property, const QString& text) {
    const int row = rowOf(property);
    // Only properties that currently have a row can be entered; any other returns false without
    // touching a control.
    if (row < 0) return false;
    return apply(property, text);
}

void DsnInspector::pressButton(const QString& property) {
    QList<QWidget*> list;
    for (const QPointer<QWidget>& w : controls_)
        if (w) list << w;
    if (list.isEmpty() || !btnClick) return;
    // The callback receives the row's displayed text and may replace it. Font and Items never go
    // through apply; after their press only the grid is rebuilt.
    QString value = text(property);
    const QString before = value;
    btnClick(list, value, property);
    // Color and the field rows come back as a value for the row.
    if (value != before && property != QLatin1String("Font") && property != QLatin1String("Items"))
        apply(property, value);
    else
        refresh();
}

} // namespace tabulon::designer
