#pragma once
// What a form file may hold and how it is read: the control classes and their
// stored properties, the loading rules, and the automatic form. No Qt here.
//
// Property mapping (stream name -> what the control does with it). Properties
// marked "kept" are stored with the control unchanged and written back as read.
//
// | Stream property                        | Classes                 | Control |
// |----------------------------------------|-------------------------|----------------------------------------|
// | Left, Top, Width, Height               | all                     | geometry on the stage | |
// Caption                                | TLabel, TZebCheckBox    | text | | Text | TZebComboBox
// | shown text                             | | Color                                  | all but
// TBevel          | background; identifier (clBtnFace ...) | | |                         | or
// number 0x00BBGGRR / system colour   | | ParentColor                            | all but TBevel
// | kept (our controls own their colour)   | | Font.Name, Font.Height, Font.Size      | all but
// TBevel          | font family, pixel / point size        | | Font.Style ([fsBold,fsItalic,...])
// | all but TBevel          | bold, italic, underline, strike-out    | | Font.Color | all but
// TBevel          | text colour                            | | Font.Charset, Font.Pitch, ParentFont
// | all but TBevel          | kept                                   | | Hint, ShowHint | all |
// tool tip (shown when ShowHint)         | | Visible, Enabled                       | all | shown,
// enabled outside the designer    | | TabOrder                               | windowed | tab order
// and the file's record order  | | TabStop                                | windowed | takes the
// focus by Tab                 | | DataSource (Data.DataSource1..3)       | data-aware | binding to
// Table1..3                   | | DataField                              | data-aware but grid |
// bound field                            | | ReadOnly                               | data-aware |
// binding read-only                      | | MaxLength                              | TZebEdit,
// TZebComboBox  | input length (0 = field width)         | | Items.Strings | TZebComboBox |
// proposal list                          | | ItemsAdd                               | TZebComboBox
// | unknown values join the list           | | ItemHeight, Style, Sorted, DropDownCount |
// TZebComboBox          | kept                                   | | ColorOnFocus, FontColorOnFocus
// | edit, memo, check box   | focus colours                          | | CursorEndField | TZebEdit,
// TZebMemo      | caret placement on entry               | | InputNumeric, FirstCharUpper,
// CursorNextField | TZebEdit         | input rules                            | | ScrollBars
// (ssNone/ssHorizontal/ssVertical/ssBoth) | TZebMemo    | scroll bars                            |
// | WordWrap, WantReturns, WantTabs        | TZebMemo                | kept | | ValueChecked,
// ValueUnchecked           | TZebCheckBox            | word lists                             | |
// Alignment (taLeftJustify/taRightJustify/taCenter) | TLabel      | horizontal alignment | | Layout
// (tlTop/tlCenter/tlBottom)       | TLabel                  | vertical alignment | | AutoSize,
// WordWrap, Transparent        | TLabel                  | word wrap; others kept                 |
// | Shape (bsBox, bsFrame, bsTopLine, ...) | TBevel                  | drawn shape | | Style
// (bsLowered, bsRaised)            | TBevel                  | drawn look | | AutoDisplay, Stretch,
// Center, QuickDraw, BorderStyle | TZebImage | picture display                       | |
// MemoEditable                           | TZebGrid                | memo window editable | |
// TitleFont.*                            | TZebGrid                | title font | | Columns
// (collection), Options (set)    | TZebGrid                | kept | | ListSource, KeyField,
// ListField        | TZebLookupComboBox      | slave table and its fields             | |
// OnEndOfFile, OnPrevNavigate            | edit, memo, check, combo, lookup | bound to EndOfFile /
// PrevNavigate | | On... (platform events)                | by class                | known;
// handler names we lack drop out  | | Cursor, Align, Anchors, Constraints.*, Ctl3D, ParentCtl3D,
// ParentShowHint, DragCursor, | | DragMode, DragKind, HelpContext, Tag, ImeMode, ImeName, BiDiMode,
// ... | all | kept                |
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "designer/FormStream.h"

namespace tabulon::designer {

// The warning of a damaged or unknown form file.
inline constexpr const char* kReadError = "Fehler beim Einlesen der Formularparameter";
// The event handlers a form may bind.
inline constexpr const char* kHandlers[] = {"EndOfFile", "PrevNavigate"};

enum class PropKind {
    Int,        // integer
    Bool,       // False / True
    String,     // any string type
    Color,      // identifier or integer
    Ident,      // enumeration identifier
    Set,        // set of identifiers
    Strings,    // list of strings (Items.Strings)
    Event,      // handler name
    Reference,  // component reference ("Data.DataSource1") or nil
    Collection, // collection
    Any,        // kept as read, whatever its type
};

struct ClassInfo {
    const char* name;
    bool windowed;  // takes part in the tab order
    bool dataAware; // has DataSource
    bool hasField;  // has DataField
    bool hasColor;
};

const ClassInfo* FindClass(std::string_view className);
// The kind of a stored property of the class; nullopt when the class has no such property.
std::optional<PropKind> FindProperty(std::string_view className, std::string_view prop);
// Does the value fit the property's kind?
bool ValueFits(PropKind kind, const Value& v);

struct LoadResult {
    std::vector<Object> controls;       // after the rules: renamed, unknown handlers dropped
    std::optional<std::string> message; // the German warning, when one is due
};

// Applies the loading rules to what was read: records up to the first unknown
// class, unknown property or value of the wrong type stay; event handlers we
// lack are dropped; a name already taken (among `taken` and the controls
// before) becomes the class name without "T" and the first free number.
LoadResult ApplyLoadingRules(const ReadResult& read, const std::set<std::string>& taken);
LoadResult LoadFormBytes(std::string_view bytes, const std::set<std::string>& taken);

// Names of the main window's own components that a control may not take.
const std::set<std::string>& MainWindowNames();
// Upper-cased for comparison (component names ignore case).
std::string NameKey(std::string_view name);

// The automatic form: one labelled control per field.
struct AutoField {
    std::string name;  // field name
    std::string label; // display label, Windows-1252 (empty = the name)
    enum Kind { Text, Number, Date, Logical, Memo, Picture, Other } kind = Text;
    int width = 0; // length in characters
};
// The automatic form's grid: the designed sizes, or larger ones for the font in use.
struct AutoLayout {
    int rowPitch = 24;
    int controlLeft = 92; // the labels take the room left of it
    int labelHeight = 19;
    int checkWidth = 100;
};
std::vector<Object> AutoForm(const std::vector<AutoField>& fields, const AutoLayout& layout = {});

// The designer's prototypes ("Dpst_" + class name), one per tool button.
const std::vector<Object>& Prototypes();
const Object* Prototype(std::string_view className);

// Bottom of the lowest control + 4 (the needed stage height, at least `start`).
int NeededHeight(const std::vector<Object>& controls, int start);

// The order of a saved form: non-windowed controls (labels, bevels) in list
// order, then the windowed ones by tab order.
std::vector<Object> SaveOrder(std::vector<Object> controls);

// Integer property, or `fallback`.
int64_t IntProp(const Object& o, std::string_view name, int64_t fallback);

} // namespace tabulon::designer
