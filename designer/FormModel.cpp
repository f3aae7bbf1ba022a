/*
 * Holds the table that maps each control class to the stored properties it accepts and the kind of
 * value each takes, and applies that table to form records. Class, property and handler lookups
 * ignore case. The loading rules check records read from a file against the table and drop events
 * that name unknown handlers. They also rename controls whose names are already taken, by the
 * stage or by the main window. The rest orders records for saving, measures the height they need,
 * supplies palette prototypes and builds a form layout from a list of fields.
 */
#include "designer/FormModel.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tabulon::designer {

namespace {

// One row of a property group: a name pattern and the kind of value the property holds.
struct PropEntry {
    const char* name; // a trailing '*' matches every nested property below the prefix
    PropKind kind;
};

using K = PropKind;

// Stored properties every control class has.
const PropEntry kControl[] = {
    {"Left", K::Int},
    {"Top", K::Int},
    {"Width", K::Int},
    {"Height", K::Int},
    {"Hint", K::String},
    {"ShowHint", K::Bool},
    {"ParentShowHint", K::Bool},
    {"Visible", K::Bool},
    {"Enabled", K::Bool},
    {"Tag", K::Int},
    {"Cursor", K::Color},
    {"Align", K::Ident},
    {"Anchors", K::Set},
    {"Constraints.*", K::Int},
    {"DragCursor", K::Color},
    {"DragMode", K::Ident},
    {"DragKind", K::Ident},
    {"HelpContext", K::Int},
    {"HelpType", K::Ident},
    {"HelpKeyword", K::String},
    {"BiDiMode", K::Ident},
    {"ParentBiDiMode", K::Bool},
    {"PopupMenu", K::Reference},
    {"Explicit*", K::Int},
    {"OnClick", K::Event},
    {"OnDblClick", K::Event},
    {"OnDragDrop", K::Event},
    {"OnDragOver", K::Event},
    {"OnEndDock", K::Event},
    {"OnEndDrag", K::Event},
    {"OnMouseDown", K::Event},
    {"OnMouseMove", K::Event},
    {"OnMouseUp", K::Event},
    {"OnStartDock", K::Event},
    {"OnStartDrag", K::Event},
    {"OnContextPopup", K::Event},
    {"OnMouseEnter", K::Event},
    {"OnMouseLeave", K::Event},
};
// Colour and font (all but the bevel).
const PropEntry kVisual[] = {
    {"Color", K::Color},          {"ParentColor", K::Bool},   {"Font.Charset", K::Color},
    {"Font.Color", K::Color},     {"Font.Height", K::Int},    {"Font.Name", K::String},
    {"Font.Pitch", K::Ident},     {"Font.Size", K::Int},      {"Font.Style", K::Set},
    {"Font.Orientation", K::Int}, {"Font.Quality", K::Ident}, {"ParentFont", K::Bool},
};
// Windowed controls.
const PropEntry kWindowed[] = {
    {"TabOrder", K::Int},     {"TabStop", K::Bool},  {"Ctl3D", K::Bool},
    {"ParentCtl3D", K::Bool}, {"ImeMode", K::Ident}, {"ImeName", K::String},
    {"OnEnter", K::Event},    {"OnExit", K::Event},  {"OnKeyDown", K::Event},
    {"OnKeyPress", K::Event}, {"OnKeyUp", K::Event}, {"OnMouseWheel", K::Event},
};
// The data binding and the form's navigation events.
const PropEntry kData[] = {
    {"DataSource", K::Reference},
    {"DataField", K::String},
    {"ReadOnly", K::Bool},
};
// Only the classes whose group lists include this array get the two navigation events; TZebImage
// and TZebGrid do not.
const PropEntry kNavigate[] = {{"OnEndOfFile", K::Event}, {"OnPrevNavigate", K::Event}};

// Several names here (Alignment, WordWrap) also appear in other groups; each class only searches
// its own groups, so the kinds can differ per class.
const PropEntry kLabel[] = {
    {"Alignment", K::Ident},        {"AutoSize", K::Bool}, {"Caption", K::String},
    {"FocusControl", K::Reference}, {"Layout", K::Ident},  {"ShowAccelChar", K::Bool},
    {"Transparent", K::Bool},       {"WordWrap", K::Bool}, {"EllipsisPosition", K::Ident},
};
// TBevel gets only kControl and this group, so colour, font and windowed properties are rejected
// for it.
const PropEntry kBevel[] = {{"Shape", K::Ident}, {"Style", K::Ident}};
// PasswordChar is mapped as Any, so every value type passes ValueFits for it.
const PropEntry kEdit[] = {
    {"AutoSelect", K::Bool},      {"AutoSize", K::Bool},      {"BorderStyle", K::Ident},
    {"CharCase", K::Ident},       {"MaxLength", K::Int},      {"OEMConvert", K::Bool},
    {"PasswordChar", K::Any},     {"ColorOnFocus", K::Color}, {"FontColorOnFocus", K::Color},
    {"CursorEndField", K::Bool},  {"InputNumeric", K::Bool},  {"FirstCharUpper", K::Bool},
    {"CursorNextField", K::Bool}, {"OnChange", K::Event},
};
const PropEntry kMemo[] = {
    {"Alignment", K::Ident},     {"AutoDisplay", K::Bool},   {"BorderStyle", K::Ident},
    {"MaxLength", K::Int},       {"OEMConvert", K::Bool},    {"ScrollBars", K::Ident},
    {"WantReturns", K::Bool},    {"WantTabs", K::Bool},      {"WordWrap", K::Bool},
    {"CursorEndField", K::Bool}, {"ColorOnFocus", K::Color}, {"FontColorOnFocus", K::Color},
    {"OnChange", K::Event},
};
const PropEntry kCheck[] = {
    {"Alignment", K::Ident}, {"AllowGrayed", K::Bool},    {"Caption", K::String},
    {"State", K::Ident},     {"ValueChecked", K::String}, {"ValueUnchecked", K::String},
    {"WordWrap", K::Bool},   {"ColorOnFocus", K::Color},  {"FontColorOnFocus", K::Color},
};
const PropEntry kCombo[] = {
    {"AutoComplete", K::Bool},     {"AutoDropDown", K::Bool}, {"CharCase", K::Ident},
    {"DropDownCount", K::Int},     {"ItemHeight", K::Int},    {"ItemIndex", K::Int},
    {"Items.Strings", K::Strings}, {"MaxLength", K::Int},     {"Sorted", K::Bool},
    {"Style", K::Ident},           {"Text", K::String},       {"ItemsAdd", K::Bool},
    {"OnChange", K::Event},        {"OnDropDown", K::Event},  {"OnCloseUp", K::Event},
    {"OnSelect", K::Event},        {"OnDrawItem", K::Event},  {"OnMeasureItem", K::Event},
};
const PropEntry kImage[] = {
    {"BorderStyle", K::Ident}, {"AutoDisplay", K::Bool}, {"Stretch", K::Bool},
    {"Center", K::Bool},       {"QuickDraw", K::Bool},
};
// The title font subproperties are listed one by one rather than as "TitleFont.*", so any other
// TitleFont property counts as unmapped and fails loading.
const PropEntry kGrid[] = {
    {"Columns", K::Collection},    {"DefaultDrawing", K::Bool},     {"FixedColor", K::Color},
    {"Options", K::Set},           {"BorderStyle", K::Ident},       {"TitleFont.Charset", K::Color},
    {"TitleFont.Color", K::Color}, {"TitleFont.Height", K::Int},    {"TitleFont.Name", K::String},
    {"TitleFont.Pitch", K::Ident}, {"TitleFont.Size", K::Int},      {"TitleFont.Style", K::Set},
    {"MemoEditable", K::Bool},     {"OnCellClick", K::Event},       {"OnColEnter", K::Event},
    {"OnColExit", K::Event},       {"OnColumnMoved", K::Event},     {"OnDrawColumnCell", K::Event},
    {"OnDrawDataCell", K::Event},  {"OnEditButtonClick", K::Event}, {"OnTitleClick", K::Event},
};
const PropEntry kLookup[] = {
    {"DropDownAlign", K::Ident},  {"DropDownRows", K::Int}, {"DropDownWidth", K::Int},
    {"KeyField", K::String},      {"ListField", K::String}, {"ListFieldIndex", K::Int},
    {"ListSource", K::Reference}, {"NullValueKey", K::Int}, {"OnCloseUp", K::Event},
    {"OnDropDown", K::Event},
};

// A class's info and its ordered property groups, each kept as a pointer to a static array and the
// array's length.
struct ClassEntry {
    ClassInfo info;
    std::vector<std::pair<const PropEntry*, size_t>> groups;
};

// Deduces the array length from the array's type, so a group's count always matches its contents.
template <size_t N> std::pair<const PropEntry*, size_t> g(const PropEntry (&a)[N]) {
    return {a, N};
}

// Built once on first call as a function-local static; the returned reference and pointers into it
// stay valid for the program's lifetime. Group order matters, because FindProperty returns the
// first match.
const std::vector<ClassEntry>& classes() {
    static const std::vector<ClassEntry> list = {
        {{"TLabel", false, false, false, true}, {g(kControl), g(kVisual), g(kLabel)}},
        {{"TBevel", false, false, false, false}, {g(kControl), g(kBevel)}},
        {{"TZebEdit", true, true, true, true},
         {g(kControl), g(kVisual), g(kWindowed), g(kData), g(kNavigate), g(kEdit)}},
        {{"TZebMemo", true, true, true, true},
         {g(kControl), g(kVisual), g(kWindowed), g(kData), g(kNavigate), g(kMemo)}},
        {{"TZebCheckBox", true, true, true, true},
         {g(kControl), g(kVisual), g(kWindowed), g(kData), g(kNavigate), g(kCheck)}},
        {{"TZebComboBox", true, true, true, true},
         {g(kControl), g(kVisual), g(kWindowed), g(kData), g(kNavigate), g(kCombo)}},
        {{"TZebImage", true, true, true, true},
         {g(kControl), g(kVisual), g(kWindowed), g(kData), g(kImage)}},
        {{"TZebGrid", true, true, false, true},
         {g(kControl), g(kVisual), g(kWindowed), g(kData), g(kGrid)}},
        {{"TZebLookupComboBox", true, true, true, true},
         {g(kControl), g(kVisual), g(kWindowed), g(kData), g(kNavigate), g(kLookup)}},
    };
    return list;
}

// Sizes are compared first so std::equal never reads past b; the unsigned char cast keeps toupper
// defined for bytes above 127.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// A pattern ending in '*' matches any longer name with that prefix. For example, "Constraints.*"
// gives a 12-character prefix "Constraints.", so "Constraints.MinWidth" matches but "Constraints."
// alone does not, and "Explicit*" matches "ExplicitLeft".
bool matches(const char* pattern, std::string_view prop) {
    const size_t n = std::strlen(pattern);
    if (n && pattern[n - 1] == '*')
        return prop.size() > n - 1 &&
               equalNoCase(prop.substr(0, n - 1), std::string_view(pattern, n - 1));
    return equalNoCase(pattern, prop);
}

// A linear scan of the class table; nullptr for a class not in it.
const ClassEntry* findEntry(std::string_view className) {
    for (const ClassEntry& c : classes())
        if (equalNoCase(c.info.name, className)) return &c;
    return nullptr;
}

// True when the name equals, ignoring case, one of the entries of kHandlers.
bool isHandler(std::string_view name) {
    for (const char* h : kHandlers)
        if (equalNoCase(h, name)) return true;
    return false;
}

} // namespace

// The pointer refers into the static class table, so callers may keep it.
const ClassInfo* FindClass(std::string_view className) {
    const ClassEntry* e = findEntry(className);
    return e ? &e->info : nullptr;
}

// Searches the class's groups in their listed order and returns the kind of the first matching
// entry. For TZebLookupComboBox, "OnCloseUp" is found in kLookup as an Event. An unknown class or
// an unmatched name yields nullopt.
std::optional<PropKind> FindProperty(std::string_view className, std::string_view prop) {
    const ClassEntry* e = findEntry(className);
    if (!e) return std::nullopt;
    for (const auto& [entries, n] : e->groups)
        for (size_t k = 0; k < n; ++k)
            if (matches(entries[k].name, prop)) return entries[k].kind;
    return std::nullopt;
}

// Colour values may be numbers or identifiers. Events and references accept Nil as well as an
// identifier. A string list fits when every element is a string, so an empty list fits.
bool ValueFits(PropKind kind, const Value& v) {
    switch (kind) {
    case K::Int:
        return v.isInt();
    case K::Bool:
        return v.type == VType::False || v.type == VType::True;
    case K::String:
        return v.isString();
    case K::Color:
        return v.isInt() || v.type == VType::Ident;
    case K::Ident:
        return v.type == VType::Ident;
    case K::Set:
        return v.type == VType::Set;
    case K::Strings:
        return v.type == VType::List && std::all_of(v.list.begin(), v.list.end(),
                                                    [](const Value& e) { return e.isString(); });
    case K::Event:
        return v.type == VType::Ident || v.type == VType::Nil;
    case K::Reference:
        return v.type == VType::Ident || v.type == VType::Nil;
    case K::Collection:
        return v.type == VType::Collection;
    case K::Any:
        return true;
    }
    // Reached only for a kind value outside the enumerators handled above.
    return false;
}

// Upper-cases byte by byte; used as the key of every name set here, so names compare without
// regard to case.
std::string NameKey(std::string_view name) {
    std::string k(name);
    for (char& c : k)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

// Built once; LoadFormBytes adds these names to the taken set, so a loaded control is renamed
// rather than sharing a name with one of these.
const std::set<std::string>& MainWindowNames() {
    // Components of the main window itself, upper-cased.
    static const std::set<std::string> names = [] {
        std::set<std::string> s;
        for (const char* n : {"MainForm",
                              "ScrollBox1",
                              "DsnStage1",
                              "DsnSwitch1",
                              "ToolBar1",
                              "ToolBar2",
                              "CoolBar1",
                              "DsnPanel1",
                              "DsnDpstPanel",
                              "Panel2",
                              "DsnDpRegister1",
                              "DsnSelect1",
                              "DsnInspector1",
                              "ArrowButton1",
                              "DsnButton1",
                              "DsnButton2",
                              "DsnButton3",
                              "DsnButton4",
                              "DsnButton5",
                              "DsnButton6",
                              "DsnButton7",
                              "DsnButton8",
                              "DsnButton9",
                              "Dpst_TLabel",
                              "Dpst_TBevel",
                              "Dpst_TZebEdit",
                              "Dpst_TZebMemo",
                              "Dpst_TZebCheckBox",
                              "Dpst_TZebImage",
                              "Dpst_TZebGrid",
                              "Dpst_TZebComboBox",
                              "Dpst_TZebLookupComboBox",
                              "StatusBar",
                              "MainMenu1",
                              "Timer1",
                              "BtFormOpen",
                              "BtFormSave",
                              "BtLeft",
                              "BtTop",
                              "BtBott",
                              "BtRight",
                              "BtFormAutoNew",
                              "BtFormDelete",
                              "BtFormResize",
                              "BtExit",
                              "BtOpen",
                              "BtPrint",
                              "BtUndo",
                              "BtCut",
                              "BtCopy",
                              "BtPaste",
                              "BtFTS",
                              "BtFirst",
                              "BtPrior",
                              "BtNext",
                              "BtLast",
                              "BtAppnd",
                              "BtDelRec",
                              "BtTabVw",
                              "ToolButton3"})
            s.insert(NameKey(n));
        return s;
    }();
    return names;
}

// Returns the checked records in order, stopping at the first record that has an unknown class,
// has children, or carries an unmapped property or a value of the wrong kind. The records before
// it are kept, and the message is set. A failed read also sets the message, but its records are
// still checked.
LoadResult ApplyLoadingRules(const ReadResult& read, const std::set<std::string>& taken) {
    LoadResult r;
    std::set<std::string> used;
    // Normalised again because the caller's set need not be upper-cased.
    for (const std::string& n : taken)
        used.insert(NameKey(n));
    bool damaged = !read.ok;
    for (const Object& rec : read.records) {
        const ClassEntry* cls = findEntry(rec.className);
        if (!cls || !rec.children.empty()) {
            damaged = true;
            break;
        }
        Object o;
        // Takes the table's spelling of the class name, so the output has the canonical case
        // whatever the file used.
        o.className = cls->info.name;
        o.name = rec.name;
        bool ok = true;
        for (const Property& p : rec.props) {
            const std::optional<PropKind> kind = FindProperty(o.className, p.name);
            if (!kind || !ValueFits(*kind, p.value)) {
                ok = false;
                break;
            }
            // Nil events and identifiers that are not known handlers are dropped without marking
            // the record damaged.
            if (*kind == K::Event && (p.value.type != VType::Ident || !isHandler(p.value.s)))
                continue; // a handler the main window lacks: the event stays unassigned
            o.props.push_back(p);
        }
        if (!ok) {
            damaged = true;
            break;
        }
        // Records with an empty name are never renamed or reserved, so several may stay unnamed.
        if (!o.name.empty() && used.count(NameKey(o.name))) {
            // The base drops the class name's first character; for TLabel with "LABEL1" taken, the
            // candidates run Label1, Label2, … and the first free one is used.
            const std::string base = o.className.substr(1);
            for (int n = 1;; ++n) {
                std::string candidate = base + std::to_string(n);
                if (!used.count(NameKey(candidate))) {
                    o.name = candidate;
                    break;
                }
            }
        }
        // Reserving the final name here makes later records of the same file see it as taken.
        if (!o.name.empty()) used.insert(NameKey(o.name));
        r.controls.push_back(std::move(o));
    }
    if (damaged) r.message = kReadError;
    return r;
}

// Merges the stage's names with the main window's before the loading rules see the parsed bytes.
LoadResult LoadFormBytes(std::string_view bytes, const std::set<std::string>& taken) {
    std::set<std::string> all = taken;
    for (const std::string& n : MainWindowNames())
        all.insert(n);
    return ApplyLoadingRules(ReadForm(bytes), all);
}

// Uses the fallback when the property is missing or not an integer.
int64_t IntProp(const Object& o, std::string_view name, int64_t fallback) {
    const Property* p = o.find(name);
    return p && p->value.isInt() ? p->value.i : fallback;
}

// Takes the records by value and sorts them stably. Non-windowed records come first, in their
// given order. Windowed ones follow in ascending TabOrder, where a missing TabOrder counts as 0
// and ties keep their order. Unknown classes count as non-windowed. Tab orders are not renumbered
// here.
std::vector<Object> SaveOrder(std::vector<Object> controls) {
    auto windowed = [](const Object& o) {
        const ClassInfo* c = FindClass(o.className);
        return c && c->windowed;
    };
    std::stable_sort(controls.begin(), controls.end(), [&](const Object& a, const Object& b) {
        const bool wa = windowed(a), wb = windowed(b);
        // When exactly one is windowed, the non-windowed one sorts first; two non-windowed records
        // compare equal, so stability keeps their order.
        if (wa != wb) return !wa;
        return wa && IntProp(a, "TabOrder", 0) < IntProp(b, "TabOrder", 0);
    });
    return controls;
}

// The largest of start and each record's Top + Height + 4. For example, Top 100 and Height 19 need
// 123. The sum is taken in 64 bits and clamped to 0…1048576 before narrowing to int.
int NeededHeight(const std::vector<Object>& controls, int start) {
    int64_t needed = start;
    for (const Object& o : controls)
        needed = std::max(needed, IntProp(o, "Top", 0) + IntProp(o, "Height", 0) + 4);
    return static_cast<int>(std::clamp<int64_t>(needed, 0, 1 << 20));
}

namespace {

Property prop(const char* name, Value v) {
    return Property{name, std::move(v)};
}

// Assigns the two navigation handlers to a generated control, matching the prototypes' event list.
void bindEvents(Object& o) {
    o.props.push_back(prop("OnEndOfFile", Value::Id("EndOfFile")));
    o.props.push_back(prop("OnPrevNavigate", Value::Id("PrevNavigate")));
}

} // namespace

// One prototype per palette class, built once. Each is named "Dpst_" plus the class, as the main
// window's palette components are. Most get zero width and height; the label and combo boxes set a
// height, and the lookup combo box also a width.
const std::vector<Object>& Prototypes() {
    static const std::vector<Object> list = [] {
        auto make = [](const char* cls, int w, int h, std::vector<Property> extra) {
            Object o;
            o.className = cls;
            o.name = std::string("Dpst_") + cls;
            o.props = {prop("Left", Value::Int(0)), prop("Top", Value::Int(0)),
                       prop("Width", Value::Int(w)), prop("Height", Value::Int(h))};
            o.props.insert(o.props.end(), extra.begin(), extra.end());
            return o;
        };
        // Shared colour and font settings, added to the edit, memo and combo box prototypes.
        const std::vector<Property> face = {prop("Color", Value::Id("clBtnFace")),
                                            prop("Font.Height", Value::Int(-11)),
                                            prop("Font.Name", Value::Str("Fixedsys"))};
        const std::vector<Property> events = {prop("OnEndOfFile", Value::Id("EndOfFile")),
                                              prop("OnPrevNavigate", Value::Id("PrevNavigate"))};
        // Takes the first list by value and appends the second, so the nested joins build new
        // lists without changing face or events.
        auto join = [](std::vector<Property> a, const std::vector<Property>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        return std::vector<Object>{
            make("TBevel", 0, 0, {prop("Style", Value::Id("bsRaised"))}),
            make("TLabel", 0, 13,
                 {prop("AutoSize", Value::Bool(false)), prop("Layout", Value::Id("tlCenter"))}),
            make("TZebEdit", 0, 0,
                 join(join(join({prop("AutoSize", Value::Bool(false))}, face),
                           {prop("FirstCharUpper", Value::Bool(false))}),
                      events)),
            make("TZebMemo", 0, 0,
                 join(join(face, {prop("ScrollBars", Value::Id("ssVertical"))}), events)),
            make("TZebCheckBox", 0, 0,
                 join({prop("Caption", Value::Str("Dpst_TZebCheckBox")),
                       prop("ValueChecked", Value::Str("Wahr;Ja;True")),
                       prop("ValueUnchecked", Value::Str("Falsch;Nein;False")),
                       prop("FontColorOnFocus", Value::Id("clBlack"))},
                      events)),
            make("TZebImage", 0, 0, {}),
            make("TZebGrid", 0, 0,
                 {prop("TitleFont.Height", Value::Int(-11)),
                  prop("TitleFont.Name", Value::Str("MS Sans Serif")),
                  prop("MemoEditable", Value::Bool(true))}),
            make("TZebComboBox", 0, 23,
                 join(join(face, {prop("ItemHeight", Value::Int(15)),
                                  prop("Text", Value::Str("Dpst_TZebComboBox"))}),
                      events)),
            make("TZebLookupComboBox", 145, 23, join(face, events)),
        };
    }();
    return list;
}

const Object* Prototype(std::string_view className) {
    for (const Object& o : Prototypes())
        if (equalNoCase(o.className, className)) return &o;
    return nullptr;
}

// Lays out one row per field. Each row holds a label at the left and, except for Other fields, a
// bound control at layout.controlLeft. Memos take 3 rows and pictures 4. For example, with
// rowPitch 24, a text field gets top 4; a following memo gets top 28; the next field starts at row
// 4, top 100.
std::vector<Object> AutoForm(const std::vector<AutoField>& fields, const AutoLayout& layout) {
    constexpr int kLabelLeft = 4;
    const int kRowPitch = layout.rowPitch, kControlLeft = layout.controlLeft;
    std::vector<Object> labels, controls;
    int r = 0, nLabel = 1, nEdit = 1, nCheck = 1, nMemo = 1, nImage = 1;
    for (const AutoField& f : fields) {
        // Rows are counted from 0 with a 4-pixel top margin.
        const int top = r * kRowPitch + 4;
        Object label;
        label.className = "TLabel";
        label.name = "Label" + std::to_string(nLabel++);
        label.props = {prop("Left", Value::Int(kLabelLeft)),
                       prop("Top", Value::Int(top)),
                       prop("Width", Value::Int(kControlLeft - kLabelLeft - 2)),
                       prop("Height", Value::Int(layout.labelHeight)),
                       prop("AutoSize", Value::Bool(false)),
                       prop("Caption", Value::Str((f.label.empty() ? f.name : f.label) + ":")),
                       prop("Layout", Value::Id("tlCenter"))};
        labels.push_back(std::move(label));
        Object c;
        int left = kControlLeft, width = 0, height = 19, extraRows = 0;
        switch (f.kind) {
        case AutoField::Text:
        case AutoField::Number:
            c.className = "TZebEdit";
            c.name = "ZebEdit" + std::to_string(nEdit++);
            // Nine pixels per character plus 8, capped at 300: width 10 gives 98, width 40 gives
            // 300, and a negative width gives 8.
            width = std::min(9 * std::max(0, f.width) + 8, 300);
            break;
        case AutoField::Date:
            c.className = "TZebEdit";
            c.name = "ZebEdit" + std::to_string(nEdit++);
            width = 90;
            break;
        case AutoField::Logical:
            c.className = "TZebCheckBox";
            c.name = "ZebCheckBox" + std::to_string(nCheck++);
            width = layout.checkWidth, height = layout.labelHeight;
            break;
        case AutoField::Picture:
            c.className = "TZebImage";
            c.name = "ZebImage" + std::to_string(nImage++);
            left = kControlLeft + 1, width = 100, height = 89, extraRows = 3;
            break;
        case AutoField::Memo:
            c.className = "TZebMemo";
            c.name = "ZebMemo" + std::to_string(nMemo++);
            width = 300, height = 65, extraRows = 2;
            break;
        // The label is still added and the row still used, but no control is made.
        case AutoField::Other:
            break;
        }
        if (!c.className.empty()) {
            c.props = {prop("Left", Value::Int(left)), prop("Top", Value::Int(top)),
                       prop("Width", Value::Int(width)), prop("Height", Value::Int(height))};
            if (c.className == "TZebCheckBox")
                c.props.push_back(prop("Caption", Value::Str(f.name)));
            if (c.className == "TZebMemo")
                c.props.push_back(prop("ScrollBars", Value::Id("ssVertical")));
            // The tab order is the control's index among the generated controls, so it runs 0, 1,
            // 2… in field order; labels get none.
            c.props.push_back(prop("TabOrder", Value::Int(static_cast<int64_t>(controls.size()))));
            c.props.push_back(prop("DataField", Value::Str(f.name)));
            // Every generated control refers to the same source name, which FormContext's source
            // callback later resolves.
            c.props.push_back(prop("DataSource", Value::Id("Data.DataSource1")));
            // The TZebImage class has no navigation group, so these events would not be mapped for
            // it.
            if (c.className != "TZebImage") bindEvents(c);
            controls.push_back(std::move(c));
        }
        r += 1 + extraRows;
    }
    // Non-windowed controls first, then the windowed ones in tab order.
    labels.insert(labels.end(), controls.begin(), controls.end());
    return labels;
}

} // namespace tabulon::designer
