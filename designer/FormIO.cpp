/*
 * Maps form records (a class name, a name and a list of properties) onto Qt controls and back.
 * LoadControls creates each control, applies its record, resolves data-source references once
 * every control exists, chains focus by tab order, and then snapshots what the read-back
 * properties read as the control's canon. A process-wide hash keyed by widget pointer holds each
 * control's record and canon, and the entry is dropped when the widget is destroyed. Read-back
 * properties are read from the live widget when saving; kept properties are applied to the widget
 * but saved as the record holds them. ControlRecord writes a read-back value as it was stored
 * while it still equals its canon, and SaveControls puts the records through SaveOrder and
 * renumbers TabOrder.
 */
#include "designer/FormIO.h"

#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <algorithm>
#include <map>
#include <memory>

#include "controls/Colors.h"
#include "controls/ZebCheckBox.h"
#include "controls/ZebComboBox.h"
#include "controls/ZebEdit.h"
#include "controls/ZebGrid.h"
#include "controls/ZebImage.h"
#include "controls/ZebLookupComboBox.h"
#include "controls/ZebMemo.h"
#include "designer/Bevel.h"

namespace tabulon::designer {

using namespace tabulon::controls;

namespace {

// The record a control was loaded from, and what its mapped properties read
// right after loading (a value still equal to that is written as it came).
struct Stored {
    // Kept properties are saved from here. Read-back entries stay too, so that saving keeps their
    // place and spelling.
    Object record;
    // Keyed by the NameKey of each read-back name; nullopt records that the property read as
    // absent (nothing to write) right after loading.
    std::map<std::string, std::optional<Value>> canon;
};

// Values are held through shared_ptr so a Stored never moves when the hash grows; the reference
// storedOf returns stays valid across later inserts.
QHash<const QWidget*, std::shared_ptr<Stored>>& storage() {
    static QHash<const QWidget*, std::shared_ptr<Stored>> map;
    return map;
}

// Finds or creates the entry. A new entry takes its class name from ClassOf and connects to
// destroyed, so the entry goes with the widget; the lambda only uses the pointer as a key.
Stored& storedOf(QWidget* w) {
    auto& map = storage();
    auto it = map.find(w);
    if (it == map.end()) {
        it = map.insert(w, std::make_shared<Stored>());
        it.value()->record.className = ClassOf(w);
        QObject::connect(w, &QObject::destroyed, [w] { storage().remove(w); });
    }
    return *it.value();
}

// Unlike storedOf this creates nothing: a control never loaded or given a kept property gives
// null.
const Stored* findStored(const QWidget* w) {
    auto it = storage().constFind(w);
    return it == storage().constEnd() ? nullptr : it.value().get();
}

// Record text is ANSI; it goes through UTF-8 to reach QString, and ansi below is the reverse path.
QString qs(const Value& v) {
    return QString::fromUtf8(AnsiToUtf8(v.ansi()));
}
std::string ansi(const QString& s) {
    return Utf8ToAnsi(s.toStdString());
}

// Only the True type counts as true; a string, an integer or any other type reads false.
bool boolOf(const Value& v) {
    return v.type == VType::True;
}

// The six field-bound classes share FieldBinding; the grid, labels and bevels give null.
FieldBinding* bindingOf(QWidget* w) {
    if (auto* c = qobject_cast<TZebEdit*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebMemo*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebCheckBox*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebComboBox*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebImage*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebLookupComboBox*>(w)) return &c->binding();
    return nullptr;
}

// The grid holds its source itself, bound controls hold it in their binding; const_cast only
// because bindingOf takes a non-const widget.
db::DataSource* sourceOf(const QWidget* w) {
    if (auto* g = qobject_cast<const TZebGrid*>(w)) return g->DataSource();
    if (FieldBinding* b = bindingOf(const_cast<QWidget*>(w))) return b->dataSource();
    return nullptr;
}

// Setter counterpart of sourceOf; classes with neither a grid source nor a binding ignore the
// call.
void setSource(QWidget* w, db::DataSource* s) {
    if (auto* g = qobject_cast<TZebGrid*>(w))
        g->setDataSource(s);
    else if (FieldBinding* b = bindingOf(w))
        b->setDataSource(s);
}

// nullopt means the control has no colour to store. A label without auto-fill gives nullopt, so no
// Color is written for it.
std::optional<QColor> colorOf(const QWidget* w) {
    if (auto* c = qobject_cast<const TZebEdit*>(w)) return c->Color();
    if (auto* c = qobject_cast<const TZebMemo*>(w)) return c->Color();
    if (auto* c = qobject_cast<const TZebCheckBox*>(w)) return c->Color();
    if (auto* c = qobject_cast<const TZebComboBox*>(w)) return c->Color();
    if (auto* c = qobject_cast<const TZebImage*>(w)) return c->Color();
    if (auto* c = qobject_cast<const TZebLookupComboBox*>(w)) return c->Color();
    if (qobject_cast<const TZebGrid*>(w)) return w->palette().color(QPalette::Base);
    if (qobject_cast<const QLabel*>(w)) {
        if (!w->autoFillBackground()) return std::nullopt; // the stage's colour shows through
        return w->palette().color(QPalette::Window);
    }
    return std::nullopt;
}

// For a label the colour only shows with auto-fill on, which is why auto-fill is set here; it also
// makes colorOf report the label's colour afterwards.
void setColor(QWidget* w, const QColor& c) {
    if (auto* x = qobject_cast<TZebEdit*>(w))
        x->setColor(c);
    else if (auto* x = qobject_cast<TZebMemo*>(w))
        x->setColor(c);
    else if (auto* x = qobject_cast<TZebCheckBox*>(w))
        x->setColor(c);
    else if (auto* x = qobject_cast<TZebComboBox*>(w))
        x->setColor(c);
    else if (auto* x = qobject_cast<TZebImage*>(w))
        x->setColor(c);
    else if (auto* x = qobject_cast<TZebLookupComboBox*>(w))
        x->setColor(c);
    else if (qobject_cast<TZebGrid*>(w)) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, c);
        w->setPalette(p);
    } else if (qobject_cast<QLabel*>(w)) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, c);
        w->setPalette(p);
        w->setAutoFillBackground(true);
    }
}

// Identifiers and integers both go through ColorFromName, an integer as its decimal text (255
// becomes "255"); any other value type gives the fallback.
QColor colorValue(const Value& v, const QColor& fallback) {
    if (v.type == VType::Ident) return ColorFromName(QString::fromLatin1(v.s.c_str()), fallback);
    if (v.isInt()) return ColorFromName(QString::number(v.i), fallback);
    return fallback;
}

// Fonts of fresh controls, by class: a font property is stored only where it differs.
// (Kept for the life of the process: widgets may not outlive the application object.)
const QWidget* pristine(const std::string& cls) {
    // The map default-inserts null, so an unknown class stays null and CreateControl is tried
    // again on each call for it. These parentless widgets are never shown.
    static auto* cache = new std::map<std::string, QWidget*>;
    QWidget*& w = (*cache)[cls];
    if (!w) w = CreateControl(cls, nullptr);
    return w;
}

// Flags are pushed in one fixed order, so GetProperty can compare two style sets with plain
// equality.
Value styleSet(const QFont& f) {
    Value v;
    v.type = VType::Set;
    if (f.bold()) v.set.push_back("fsBold");
    if (f.italic()) v.set.push_back("fsItalic");
    if (f.underline()) v.set.push_back("fsUnderline");
    if (f.strikeOut()) v.set.push_back("fsStrikeOut");
    return v;
}

// Negative heights are pixel heights. A pixel size wins; otherwise points convert at 96 per inch:
// 10 pt gives -qRound(13.33) = -13.
int fontHeight(const QFont& f) {
    if (f.pixelSize() > 0) return -f.pixelSize();
    return -qRound(f.pointSizeF() * 96.0 / 72.0);
}

// Sub-names are matched case-sensitively. Height drops its sign (-13 and 13 both give 13 px) and
// ignores 0 or a magnitude of 1000 or more; Size takes 1 to 999 points. Style sets all four flags,
// so a flag absent from the set turns off. Any other sub-name or value type leaves f unchanged.
void applyFontProp(QFont& f, const std::string& sub, const Value& v) {
    if (sub == "Name" && v.isString())
        f.setFamily(qs(v));
    else if (sub == "Height" && v.isInt() && v.i != 0 && std::llabs(v.i) < 1000)
        f.setPixelSize(static_cast<int>(std::llabs(v.i)));
    else if (sub == "Size" && v.isInt() && v.i > 0 && v.i < 1000)
        f.setPointSize(static_cast<int>(v.i));
    else if (sub == "Style" && v.type == VType::Set) {
        auto has = [&](const char* s) {
            return std::find(v.set.begin(), v.set.end(), s) != v.set.end();
        };
        f.setBold(has("fsBold"));
        f.setItalic(has("fsItalic"));
        f.setUnderline(has("fsUnderline"));
        f.setStrikeOut(has("fsStrikeOut"));
    }
}

// Only combo boxes and their subclasses yield items; any other widget gives an empty list.
QStringList itemsOf(const QWidget* w) {
    QStringList out;
    if (auto* c = qobject_cast<const QComboBox*>(w))
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
    return out;
}

// Properties whose value is read back from the control when it is saved.
std::vector<std::string> readBackNames(const std::string& cls) {
    // Geometry is read back for every class; colour and font for every class but TBevel. TabOrder
    // joins for windowed classes, Caption for labels and check boxes, the item list for combo
    // boxes, DataSource and DataField where ClassInfo says so, and the three lookup references for
    // lookup combo boxes. ControlRecord appends missing ones in this order.
    std::vector<std::string> n = {"Left", "Top", "Width", "Height"};
    if (cls != "TBevel") {
        for (const char* p : {"Color", "Font.Name", "Font.Height", "Font.Style", "Font.Color"})
            n.push_back(p);
    }
    const ClassInfo* info = FindClass(cls);
    if (info && info->windowed) n.push_back("TabOrder");
    if (cls == "TLabel" || cls == "TZebCheckBox") n.push_back("Caption");
    if (cls == "TZebComboBox") n.push_back("Items.Strings");
    if (info && info->dataAware) n.push_back("DataSource");
    if (info && info->hasField) n.push_back("DataField");
    if (cls == "TZebLookupComboBox")
        for (const char* p : {"ListSource", "KeyField", "ListField"})
            n.push_back(p);
    return n;
}

// Matched by NameKey, so any spelling NameKey maps to the same key counts.
bool isReadBack(const std::string& cls, const std::string& name) {
    for (const std::string& n : readBackNames(cls))
        if (NameKey(n) == NameKey(name)) return true;
    return false;
}

// Returns the list's spelling for a name keyed the same way, so SetProperty can hand applyFontProp
// the exact sub-name it matches; an unlisted name comes back unchanged.
std::string canonicalName(const std::string& cls, const std::string& name) {
    for (const std::string& n : readBackNames(cls))
        if (NameKey(n) == NameKey(name)) return n;
    return name;
}

// Properties applied to the control and kept in its record (the record is what is saved).
void applyKept(QWidget* w, const std::string& name, const Value& v, const FormContext& ctx) {
    const std::string key = NameKey(name);
    // Names whose key starts with ON are events: ctx.bindEvent gets the handler identifier, or an
    // empty string for any other value type. Without a bindEvent callback the name falls through
    // and no branch below matches it.
    if (key.rfind("ON", 0) == 0 && ctx.bindEvent) {
        ctx.bindEvent(w, QString::fromStdString(name),
                      v.type == VType::Ident ? QString::fromLatin1(v.s.c_str()) : QString());
        return;
    }
    auto* label = qobject_cast<QLabel*>(w);
    if (key == "HINT" && v.isString())
        w->setToolTip(qs(v));
    else if (key == "ENABLED")
        w->setEnabled(boolOf(v));
    else if (label && key == "ALIGNMENT") {
        // Only the horizontal bits are replaced, the vertical ones kept; an unknown value gives
        // left alignment. LAYOUT below does the same for the vertical bits.
        const Qt::Alignment h = v.s == "taRightJustify" ? Qt::AlignRight
                                : v.s == "taCenter"     ? Qt::AlignHCenter
                                                        : Qt::AlignLeft;
        label->setAlignment(h | (label->alignment() & Qt::AlignVertical_Mask));
    } else if (label && key == "LAYOUT") {
        const Qt::Alignment vv = v.s == "tlCenter"   ? Qt::AlignVCenter
                                 : v.s == "tlBottom" ? Qt::AlignBottom
                                                     : Qt::AlignTop;
        label->setAlignment(vv | (label->alignment() & Qt::AlignHorizontal_Mask));
    } else if (label && key == "WORDWRAP")
        label->setWordWrap(boolOf(v));
    else if (auto* b = qobject_cast<TBevel*>(w); b && key == "SHAPE") {
        // The matching index is cast to TBevel::Shape, so this list's order must follow the
        // enum's; an unmatched value leaves the shape as it was.
        static const char* shapes[] = {"bsBox",      "bsFrame",     "bsTopLine", "bsBottomLine",
                                       "bsLeftLine", "bsRightLine", "bsSpacer"};
        for (int i = 0; i < 7; ++i)
            if (v.s == shapes[i]) b->shape = static_cast<TBevel::Shape>(i);
        b->update();
    } else if (auto* b2 = qobject_cast<TBevel*>(w); b2 && key == "STYLE") {
        // Any value but bsRaised makes the bevel lowered.
        b2->raised = v.s == "bsRaised";
        b2->update();
    } else if (auto* e = qobject_cast<TZebEdit*>(w)) {
        // Clamped to 0..32767, so a negative length becomes 0.
        if (key == "MAXLENGTH" && v.isInt())
            e->setMaxLength(static_cast<int>(std::clamp<int64_t>(v.i, 0, 32767)));
        else if (key == "READONLY")
            e->binding().setReadOnly(boolOf(v));
        else if (key == "COLORONFOCUS")
            e->ColorOnFocus = colorValue(v, e->ColorOnFocus);
        else if (key == "FONTCOLORONFOCUS")
            e->FontColorOnFocus = colorValue(v, e->FontColorOnFocus);
        else if (key == "CURSORENDFIELD")
            e->CursorEndField = boolOf(v);
        else if (key == "INPUTNUMERIC")
            e->InputNumeric = boolOf(v);
        else if (key == "FIRSTCHARUPPER")
            e->FirstCharUpper = boolOf(v);
        else if (key == "CURSORNEXTFIELD")
            e->CursorNextField = boolOf(v);
        else if (key == "CTL3D")
            e->Ctl3D = boolOf(v);
    } else if (auto* m = qobject_cast<TZebMemo*>(w)) {
        if (key == "READONLY")
            m->binding().setReadOnly(boolOf(v));
        else if (key == "COLORONFOCUS")
            m->ColorOnFocus = colorValue(v, m->ColorOnFocus);
        else if (key == "FONTCOLORONFOCUS")
            m->FontColorOnFocus = colorValue(v, m->FontColorOnFocus);
        else if (key == "CURSORENDFIELD")
            m->CursorEndField = boolOf(v);
        else if (key == "CTL3D")
            m->Ctl3D = boolOf(v);
        else if (key == "SCROLLBARS") {
            // ssBoth turns on both bars and any other unknown value neither. A horizontal bar also
            // turns wrapping off; since WordWrap sets the wrap mode too, whichever comes later in
            // the record wins.
            const bool vert = v.s == "ssVertical" || v.s == "ssBoth";
            const bool horz = v.s == "ssHorizontal" || v.s == "ssBoth";
            m->setVerticalScrollBarPolicy(vert ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
            m->setHorizontalScrollBarPolicy(horz ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
            m->setLineWrapMode(horz ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        } else if (key == "WORDWRAP") {
            m->setLineWrapMode(boolOf(v) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        }
    } else if (auto* c = qobject_cast<TZebCheckBox*>(w)) {
        if (key == "READONLY")
            c->binding().setReadOnly(boolOf(v));
        else if (key == "VALUECHECKED" && v.isString())
            c->ValueChecked = qs(v);
        else if (key == "VALUEUNCHECKED" && v.isString())
            c->ValueUnchecked = qs(v);
        else if (key == "COLORONFOCUS")
            c->ColorOnFocus = colorValue(v, c->ColorOnFocus);
        else if (key == "FONTCOLORONFOCUS")
            c->FontColorOnFocus = colorValue(v, c->FontColorOnFocus);
    } else if (auto* cb = qobject_cast<TZebComboBox*>(w)) {
        if (key == "READONLY")
            cb->ReadOnly = boolOf(v);
        else if (key == "ITEMSADD")
            cb->ItemsAdd = boolOf(v);
        else if (key == "TEXT" && v.isString())
            cb->setEditText(qs(v));
        else if (key == "MAXLENGTH" && v.isInt() && cb->lineEdit())
            cb->lineEdit()->setMaxLength(v.i > 0 && v.i < 32767 ? static_cast<int>(v.i) : 32767);
        else if (key == "STYLE")
            cb->setEditable(v.s != "csDropDownList" && v.s != "csOwnerDrawFixed");
    } else if (auto* im = qobject_cast<TZebImage*>(w)) {
        if (key == "READONLY")
            im->setReadOnly(boolOf(v));
        else if (key == "AUTODISPLAY")
            im->AutoDisplay = boolOf(v);
        else if (key == "STRETCH")
            im->Stretch = boolOf(v);
        else if (key == "CENTER")
            im->Center = boolOf(v);
        else if (key == "QUICKDRAW")
            im->QuickDraw = boolOf(v);
        else if (key == "BORDERSTYLE")
            im->BorderSingle = v.s != "bsNone";
        // Repaints after every image property, matched or not.
        im->update();
    } else if (auto* g = qobject_cast<TZebGrid*>(w)) {
        if (key == "READONLY")
            g->setReadOnly(boolOf(v));
        else if (key == "MEMOEDITABLE")
            g->MemoEditable = boolOf(v);
        else if (key.rfind("TITLEFONT.", 0) == 0) {
            // Starts from the header's current font; substr(10) drops the ten characters of the
            // "TitleFont." prefix as the name was spelled.
            QFont f = g->horizontalHeader()->font();
            applyFontProp(f, name.substr(10), v);
            g->setTitleFont(f);
        }
    } else if (auto* l = qobject_cast<TZebLookupComboBox*>(w)) {
        if (key == "READONLY") l->setReadOnlyMode(boolOf(v));
    }
}

// Overwrites the property find returns, otherwise appends, so repeated sets of one name leave one
// entry.
void setKeptInRecord(Object& record, const std::string& name, const Value& v) {
    if (Property* p = record.find(name))
        p->value = v;
    else
        record.props.push_back({name, v});
}

} // namespace

// The first match wins, in this order; a null widget or an unlisted class gives an empty name,
// which SaveControls skips.
std::string ClassOf(const QWidget* w) {
    if (!w) return {};
    if (qobject_cast<const TZebEdit*>(w)) return "TZebEdit";
    if (qobject_cast<const TZebMemo*>(w)) return "TZebMemo";
    if (qobject_cast<const TZebCheckBox*>(w)) return "TZebCheckBox";
    if (qobject_cast<const TZebComboBox*>(w)) return "TZebComboBox";
    if (qobject_cast<const TZebImage*>(w)) return "TZebImage";
    if (qobject_cast<const TZebGrid*>(w)) return "TZebGrid";
    if (qobject_cast<const TZebLookupComboBox*>(w)) return "TZebLookupComboBox";
    if (qobject_cast<const TBevel*>(w)) return "TBevel";
    if (qobject_cast<const QLabel*>(w)) return "TLabel";
    return {};
}

// An unknown class gives null. Labels start aligned top-left and memos with both scroll bars off,
// so only a record property changes either.
QWidget* CreateControl(const std::string& cls, QWidget* parent) {
    QWidget* w = nullptr;
    if (cls == "TZebEdit")
        w = new TZebEdit(parent);
    else if (cls == "TZebMemo")
        w = new TZebMemo(parent);
    else if (cls == "TZebCheckBox")
        w = new TZebCheckBox(parent);
    else if (cls == "TZebComboBox")
        w = new TZebComboBox(parent);
    else if (cls == "TZebImage")
        w = new TZebImage(parent);
    else if (cls == "TZebGrid")
        w = new TZebGrid(parent);
    else if (cls == "TZebLookupComboBox")
        w = new TZebLookupComboBox(parent);
    else if (cls == "TBevel")
        w = new TBevel(parent);
    else if (cls == "TLabel") {
        auto* l = new QLabel(parent);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = l;
    }
    if (auto* m = qobject_cast<TZebMemo*>(w)) {
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    return w;
}

// Kept as a dynamic Qt property; -1 means none was ever set, which LoadControls uses to tell
// windowed controls from the rest.
int TabOrderOf(const QWidget* w) {
    const QVariant v = w->property("tabulonTabOrder");
    return v.isValid() ? v.toInt() : -1;
}

void SetTabOrderOf(QWidget* w, int order) {
    w->setProperty("tabulonTabOrder", order);
}

// nullopt means nothing to write. Geometry always gives a value; most other properties are
// compared with a fresh control of the class and give nullopt when equal.
std::optional<Value> GetProperty(const QWidget* w, const std::string& name,
                                 const FormContext& ctx) {
    const std::string cls = ClassOf(w);
    const std::string key = NameKey(name);
    if (key == "LEFT") return Value::Int(w->x());
    if (key == "TOP") return Value::Int(w->y());
    if (key == "WIDTH") return Value::Int(w->width());
    if (key == "HEIGHT") return Value::Int(w->height());
    if (key == "TABORDER") {
        const int t = TabOrderOf(w);
        return t >= 0 ? std::optional<Value>(Value::Int(t)) : std::nullopt;
    }
    if (key == "CAPTION") {
        if (auto* l = qobject_cast<const QLabel*>(w)) return Value::Str(ansi(l->text()));
        if (auto* c = qobject_cast<const TZebCheckBox*>(w)) return Value::Str(ansi(c->text()));
        return std::nullopt;
    }
    // Equal to a fresh control's colour gives nullopt; the button-face colour is written as the
    // identifier clBtnFace, anything else as a number.
    if (key == "COLOR") {
        const std::optional<QColor> c = colorOf(w);
        if (!c) return std::nullopt;
        const QWidget* fresh = pristine(cls);
        const std::optional<QColor> def = fresh ? colorOf(fresh) : std::nullopt;
        if (def && *def == *c) return std::nullopt;
        if (*c == ButtonFace()) return Value::Id("clBtnFace");
        return Value::Int(ColorToNumber(*c));
    }
    // For a bevel font names skip this branch and end in the record lookup at the bottom.
    if (key.rfind("FONT.", 0) == 0 && cls != "TBevel") {
        const QWidget* fresh = pristine(cls);
        const QFont f = w->font();
        const QFont d = fresh ? fresh->font() : QFont();
        const std::string sub = key.substr(5);
        if (sub == "NAME")
            return f.family() == d.family() ? std::nullopt
                                            : std::optional(Value::Str(ansi(f.family())));
        if (sub == "HEIGHT")
            return fontHeight(f) == fontHeight(d) ? std::nullopt
                                                  : std::optional(Value::Int(fontHeight(f)));
        if (sub == "STYLE") {
            Value s = styleSet(f);
            return s == styleSet(d) ? std::nullopt : std::optional(s);
        }
        if (sub == "COLOR") {
            // Without a fresh control to compare against the font colour is always written.
            const QColor c = FontColor(w);
            if (fresh && FontColor(fresh) == c) return std::nullopt;
            return Value::Int(ColorToNumber(c));
        }
        return std::nullopt;
    }
    if (key == "ITEMS.STRINGS") {
        const QStringList items = itemsOf(w);
        if (items.isEmpty()) return std::nullopt;
        Value v;
        v.type = VType::List;
        for (const QString& s : items)
            v.list.push_back(Value::Str(ansi(s)));
        return v;
    }
    // Named through ctx.sourceName; a null source, no callback or an empty name gives nullopt.
    if (key == "DATASOURCE" || key == "LISTSOURCE") {
        db::DataSource* s = nullptr;
        if (key == "DATASOURCE")
            s = sourceOf(w);
        else if (auto* l = qobject_cast<const TZebLookupComboBox*>(w))
            s = l->ListSource();
        if (!s || !ctx.sourceName) return std::nullopt;
        const QString n = ctx.sourceName(s);
        if (n.isEmpty()) return std::nullopt;
        return Value::Id(n.toStdString());
    }
    if (key == "DATAFIELD") {
        FieldBinding* b = bindingOf(const_cast<QWidget*>(w));
        if (!b || b->dataField().isEmpty()) return std::nullopt;
        return Value::Str(ansi(b->dataField()));
    }
    // For lookup combo boxes the two field names come from the control; an empty field is not
    // written.
    if (auto* l = qobject_cast<const TZebLookupComboBox*>(w)) {
        const QString v = key == "KEYFIELD"    ? l->KeyField()
                          : key == "LISTFIELD" ? l->ListField()
                                               : QString();
        if (v.isEmpty()) return std::nullopt;
        return Value::Str(ansi(v));
    }
    // A kept property: as the record holds it.
    if (const Stored* s = findStored(w))
        if (const Property* p = s->record.find(name)) return p->value;
    return std::nullopt;
}

// Returns false when the class has no such property or the value does not fit its kind. A kept
// property is applied and stored in the record; a read-back one only changes the widget, and
// ControlRecord reads it back when saving.
bool SetProperty(QWidget* w, const std::string& name, const Value& v, const FormContext& ctx) {
    const std::string cls = ClassOf(w);
    const std::optional<PropKind> kind = FindProperty(cls, name);
    if (!kind || !ValueFits(*kind, v)) return false;
    const std::string key = NameKey(name);
    if (!isReadBack(cls, name)) {
        applyKept(w, name, v, ctx);
        setKeptInRecord(storedOf(w).record, name, v);
        return true;
    }
    // Integers are clamped to 16-bit range (Left = 40000 moves to 32767); a non-integer gives 0,
    // and width, height and tab order never go below 0.
    const int n = v.isInt() ? static_cast<int>(std::clamp<int64_t>(v.i, -32768, 32767)) : 0;
    if (key == "LEFT")
        w->move(n, w->y());
    else if (key == "TOP")
        w->move(w->x(), n);
    else if (key == "WIDTH")
        w->resize(std::max(0, n), w->height());
    else if (key == "HEIGHT")
        w->resize(w->width(), std::max(0, n));
    else if (key == "TABORDER")
        SetTabOrderOf(w, std::max(0, n));
    else if (key == "CAPTION") {
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(qs(v));
        else if (auto* c = qobject_cast<TZebCheckBox*>(w))
            c->setText(qs(v));
    } else if (key == "COLOR") {
        // Only classes colorOf handles, plus labels, take a colour; a value that names no colour
        // falls back to the button face.
        if (colorOf(w) || qobject_cast<QLabel*>(w)) setColor(w, colorValue(v, ButtonFace()));
    } else if (key == "FONT.COLOR") {
        SetFontColor(w, colorValue(v, WindowText()));
    } else if (key.rfind("FONT.", 0) == 0) {
        QFont f = w->font();
        applyFontProp(f, canonicalName(cls, name).substr(5), v);
        w->setFont(f);
    } else if (key == "ITEMS.STRINGS") {
        // The current text is saved first and restored after, so replacing the list keeps what the
        // box shows.
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            const QString text = c->currentText();
            c->clear();
            for (const Value& e : v.list)
                c->addItem(qs(e));
            c->setEditText(text);
        }
    } else if (key == "DATASOURCE") {
        // A non-identifier, a missing callback or a name the callback cannot resolve passes null
        // and unbinds the control.
        setSource(w, v.type == VType::Ident && ctx.source
                         ? ctx.source(QString::fromLatin1(v.s.c_str()))
                         : nullptr);
    } else if (key == "LISTSOURCE") {
        if (auto* l = qobject_cast<TZebLookupComboBox*>(w))
            l->setListSource(v.type == VType::Ident && ctx.source
                                 ? ctx.source(QString::fromLatin1(v.s.c_str()))
                                 : nullptr);
    } else if (key == "DATAFIELD") {
        if (FieldBinding* b = bindingOf(w)) b->setDataField(qs(v));
    } else if (key == "KEYFIELD") {
        if (auto* l = qobject_cast<TZebLookupComboBox*>(w)) l->setKeyField(qs(v));
    } else if (key == "LISTFIELD") {
        if (auto* l = qobject_cast<TZebLookupComboBox*>(w)) l->setListField(qs(v));
    }
    return true;
}

// The whole record is stored, read-back entries included, with the class name set from the widget
// itself. Read-back properties go through SetProperty, so ones that fail its checks are dropped
// silently; kept ones go straight to applyKept and are not re-stored, as the record already holds
// them.
void ApplyRecord(QWidget* w, const Object& record, const FormContext& ctx) {
    Stored& s = storedOf(w);
    s.record = record;
    s.record.className = ClassOf(w);
    w->setObjectName(QString::fromUtf8(AnsiToUtf8(record.name)));
    for (const Property& p : record.props) {
        const std::string key = NameKey(p.name);
        if (key == "DATASOURCE" || key == "LISTSOURCE") continue; // resolved after all records
        if (isReadBack(s.record.className, p.name))
            SetProperty(w, p.name, p.value, ctx);
        else
            applyKept(w, p.name, p.value, ctx);
    }
}

// nextTab starts past the highest tab order among the stage's direct children, so controls loaded
// onto a stage holding controls 0..4 start at 5.
QList<QWidget*> LoadControls(const std::vector<Object>& records, QWidget* stage,
                             const FormContext& ctx) {
    QList<QWidget*> made;
    int nextTab = 0;
    for (QWidget* w : stage->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        nextTab = std::max(nextTab, TabOrderOf(w) + 1);
    for (const Object& o : records) {
        QWidget* w = CreateControl(o.className, stage);
        if (!w) continue;
        const ClassInfo* info = FindClass(o.className);
        // A provisional number; a TabOrder property in the record overrides it in ApplyRecord.
        if (info && info->windowed) SetTabOrderOf(w, nextTab++);
        ApplyRecord(w, o, ctx);
        if (info && info->windowed && !o.find("TabOrder")) SetTabOrderOf(w, TabOrderOf(w));
        made << w;
    }
    // Data-source references resolve once every record is read.
    for (qsizetype i = 0; i < made.size(); ++i) {
        const Object& o = records[static_cast<size_t>(i)];
        for (const char* ref : {"DataSource", "ListSource"})
            if (const Property* p = o.find(ref)) SetProperty(made[i], ref, p->value, ctx);
    }
    // The order of the file's tab orders, as the focus chain.
    QList<QWidget*> windowed;
    for (QWidget* w : made)
        if (TabOrderOf(w) >= 0) windowed << w;
    // stable_sort keeps record order among equal tab orders; the loop below links each control to
    // the next in focus order.
    std::stable_sort(windowed.begin(), windowed.end(),
                     [](QWidget* a, QWidget* b) { return TabOrderOf(a) < TabOrderOf(b); });
    for (qsizetype i = 1; i < windowed.size(); ++i)
        QWidget::setTabOrder(windowed[i - 1], windowed[i]);
    // The canon is taken only after properties, sources and focus are set, so it shows the loaded
    // state. Children added to a visible parent stay hidden until shown.
    for (QWidget* w : made) {
        Stored& s = storedOf(w);
        s.canon.clear();
        for (const std::string& n : readBackNames(s.record.className))
            s.canon[NameKey(n)] = GetProperty(w, n, ctx);
        w->show();
    }
    return made;
}

// A control never loaded uses an empty Stored, whose canon has no entries, so every read-back
// value it has is written.
Object ControlRecord(const QWidget* w, const FormContext& ctx) {
    const std::string cls = ClassOf(w);
    Object out;
    out.className = cls;
    out.name = Utf8ToAnsi(w->objectName().toStdString());
    static const Stored empty;
    const Stored* s = findStored(w);
    if (!s) s = &empty;
    std::set<std::string> done;
    auto canonOf = [&](const std::string& n) -> std::optional<Value> {
        auto it = s->canon.find(NameKey(n));
        return it == s->canon.end() ? std::nullopt : it->second;
    };
    // Record order is kept. A read-back value unchanged since loading keeps its original entry, so
    // a Color stored as clRed is not rewritten as a number; a changed one is written under the
    // record's name, and one now reading absent is dropped.
    for (const Property& p : s->record.props) {
        if (!isReadBack(cls, p.name)) {
            out.props.push_back(p);
            continue;
        }
        done.insert(NameKey(p.name));
        const std::optional<Value> cur = GetProperty(w, canonicalName(cls, p.name), ctx);
        if (cur == canonOf(p.name))
            out.props.push_back(p);
        else if (cur)
            out.props.push_back({p.name, *cur});
    }
    // Read-back properties the record lacks are appended only when present and different from the
    // canon.
    for (const std::string& n : readBackNames(cls)) {
        if (done.count(NameKey(n))) continue;
        const std::optional<Value> cur = GetProperty(w, n, ctx);
        if (cur && cur != canonOf(n)) out.props.push_back({n, *cur});
    }
    return out;
}

// Controls of unknown class are skipped. After SaveOrder, windowed records are numbered 0, 1, 2 in
// saved order, and a record without TabOrder gets one appended at its end.
std::vector<Object> SaveControls(const QList<QWidget*>& controls, const FormContext& ctx) {
    std::vector<Object> records;
    for (const QWidget* w : controls)
        if (!ClassOf(w).empty()) records.push_back(ControlRecord(w, ctx));
    records = SaveOrder(std::move(records));
    int tab = 0;
    for (Object& o : records) {
        const ClassInfo* info = FindClass(o.className);
        if (!info || !info->windowed) continue;
        const Value v = Value::Int(tab++);
        if (Property* p = o.find("TabOrder")) {
            if (!(p->value.isInt() && p->value.i == v.i)) p->value = v;
        } else {
            o.props.push_back({"TabOrder", v});
        }
    }
    return records;
}

// Names are keyed by NameKey of their ANSI form; unnamed controls add nothing.
std::set<std::string> TakenNames(const QList<QWidget*>& controls) {
    std::set<std::string> out;
    for (const QWidget* w : controls)
        if (!w->objectName().isEmpty())
            out.insert(NameKey(Utf8ToAnsi(w->objectName().toStdString())));
    return out;
}

} // namespace tabulon::designer
