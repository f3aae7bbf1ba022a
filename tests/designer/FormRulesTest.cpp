// Loading rules on foreign form files, and the automatic form as form records.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "designer/FormModel.h"

using namespace tabulon::designer;

namespace {

// A whole fixture file as raw bytes.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TABULON_FPC_FORMS) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The record names in load order, so one comparison checks both order and renaming.
std::vector<std::string> names(const LoadResult& r) {
    std::vector<std::string> out;
    for (const Object& o : r.controls)
        out.push_back(o.name);
    return out;
}

} // namespace

// A damaged file keeps the records read before the damage and reports one fixed German message;
// the intact file reports no message.
TEST(FormRules, DamagedFilesKeepTheControlsReadBefore) {
    struct Case {
        const char* file;
        std::vector<std::string> kept;
        bool message;
    } cases[] = {
        {"ALL.FRM",
         {"Label1", "Bevel1", "ZebEdit1", "ZebMemo1", "ZebCheckBox1", "ZebComboBox1", "ZebImage1",
          "ZebGrid1", "ZebLookupComboBox1"},
         false},
        {"CUT.FRM", {"Label1"}, true},   // cut inside the second record
        {"CLASS.FRM", {"Label1"}, true}, // TZebSlider is no control of ours
        {"PROP.FRM", {}, true},          // "Bogus" in the first record already
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const LoadResult r = LoadFormBytes(fixture(c.file), {});
        EXPECT_EQ(names(r), c.kept);
        EXPECT_EQ(r.message.has_value(), c.message);
        if (c.message) {
            EXPECT_EQ(*r.message, "Fehler beim Einlesen der Formularparameter");
        }
    }
}

TEST(FormRules, UnknownHandlersDropOutAndTakenNamesGetTheFirstFreeNumber) {
    const LoadResult all = LoadFormBytes(fixture("ALL.FRM"), {});
    // The sixth record of ALL.FRM.
    const Object& combo = all.controls.at(5);
    ASSERT_EQ(combo.name, "ZebComboBox1");
    EXPECT_NE(combo.find("OnEndOfFile"), nullptr);
    EXPECT_EQ(combo.find("OnPrevNavigate"), nullptr); // bound to KundeDblClick, which we lack

    // DsnStage1 is the stage's own name; the second ZebEdit2 is taken by the first;
    // empty names stay empty and never clash.
    const LoadResult r = LoadFormBytes(fixture("NAMES.FRM"), {});
    EXPECT_FALSE(r.message.has_value());
    EXPECT_EQ(names(r), (std::vector<std::string>{"Label1", "", "", "ZebEdit2", "ZebEdit1"}));
    // Names taken on the stage already count, without regard to case.
    const LoadResult again = LoadFormBytes(fixture("NAMES.FRM"), {"label1", "ZEBEDIT1"});
    // With Label1 and ZebEdit1 already on the stage, Label1 moves to 2, the first free number. The
    // second ZebEdit2 finds 1 and 2 taken and becomes ZebEdit3.
    EXPECT_EQ(names(again), (std::vector<std::string>{"Label2", "", "", "ZebEdit2", "ZebEdit3"}));
}

TEST(FormRules, ValuesOfAWrongTypeAreNotTrusted) {
    Object o;
    o.className = "TZebEdit";
    o.name = "E";
    o.props = {{"Left", Value::Str("8")}};
    ReadResult read;
    read.records = {o};
    // Marks the read as complete, so only the value's type can cause the message.
    read.endMark = true;
    // A string in Left, where an integer belongs, makes the rules report the file as faulty.
    EXPECT_TRUE(ApplyLoadingRules(read, {}).message.has_value());
    read.records[0].props = {{"Left", Value::Int(8)},
                             {"Color", Value::Id("clRed")},
                             {"Constraints.MaxWidth", Value::Int(5)}};
    // An integer Left, an identifier Color and a dotted sub-property all pass, and all three are
    // kept.
    const LoadResult ok = ApplyLoadingRules(read, {});
    EXPECT_FALSE(ok.message.has_value());
    EXPECT_EQ(ok.controls.at(0).props.size(), 3u);
}

TEST(FormRules, AutomaticFormRowsAndSizes) {
    using F = AutoField;
    const std::vector<AutoField> fields = {
        {"NAME", "", F::Text, 30},    {"ORT", "Wohnort", F::Text, 40}, {"GEBDAT", "", F::Date, 8},
        {"AKTIV", "", F::Logical, 1}, {"NOTIZ", "", F::Memo, 10},      {"SCAN", "", F::Picture, 10},
        {"PLZ", "", F::Text, 5}};
    // Seven fields give fourteen objects: the seven labels come first, then one control per field
    // in field order.
    const std::vector<Object> form = AutoForm(fields);
    ASSERT_EQ(form.size(), 14u);
    std::vector<int64_t> labelTops, widths, lefts;
    for (const Object& o : form) {
        if (o.className == "TLabel")
            labelTops.push_back(IntProp(o, "Top", -1));
        else
            widths.push_back(IntProp(o, "Width", -1)), lefts.push_back(IntProp(o, "Left", -1));
    }
    // One-line rows step by 24. The memo row takes 72 and the picture row 96 before the next
    // label.
    EXPECT_EQ(labelTops, (std::vector<int64_t>{4, 28, 52, 76, 100, 172, 268}));
    // Text widths grow with field length (5 gives 53, 30 gives 278, 40 gives 300). The date,
    // logical, memo and picture controls get 90, 100, 300 and 100.
    EXPECT_EQ(widths, (std::vector<int64_t>{278, 300, 90, 100, 300, 100, 53}));
    EXPECT_EQ(lefts, (std::vector<int64_t>{92, 92, 92, 92, 92, 93, 92}));
    // A field's own label text is used when one is given, followed by a colon.
    EXPECT_EQ(form[1].find("Caption")->value.s, "Wohnort:");
    // Index 10 is the fourth control, the one for AKTIV; a check box takes the field name as its
    // caption.
    EXPECT_EQ(form[10].name, "ZebCheckBox1");
    EXPECT_EQ(form[10].find("Caption")->value.s, "AKTIV");
    // The automatic form loads under the rules like any file.
    const LoadResult r = LoadFormBytes(WriteForm(form), {});
    EXPECT_FALSE(r.message.has_value());
    EXPECT_EQ(r.controls.size(), 14u);
    // The last label's top of 268, plus 19, plus a margin of 4.
    EXPECT_EQ(NeededHeight(form, 0), 268 + 19 + 4);
}
