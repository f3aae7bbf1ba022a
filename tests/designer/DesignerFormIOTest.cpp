// Form records onto the stage's controls and back: a foreign file loads into
// the right controls and saves unchanged; edits change exactly their values.
#include <gtest/gtest.h>

#include <QLabel>
#include <fstream>
#include <sstream>

#include "controls/Colors.h"
#include "controls/ZebCheckBox.h"
#include "controls/ZebComboBox.h"
#include "controls/ZebEdit.h"
#include "controls/ZebGrid.h"
#include "controls/ZebLookupComboBox.h"
#include "controls/ZebMemo.h"
#include "db/DataSource.h"
#include "designer/Bevel.h"
#include "designer/FormIO.h"

using namespace tabulon;
using namespace tabulon::designer;
using namespace tabulon::controls;

namespace {

// Reads a whole fixture form file as raw bytes; a file that cannot be read gives an empty string.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TABULON_FPC_FORMS) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets two data sources and an empty stage widget. The ctx callbacks map the form's
// source references to these sources and back, and record each event binding as
// "control.event=handler" in events.
struct Stage : ::testing::Test {
    db::DataSource s1, s2;
    QWidget stage;
    QStringList events;
    FormContext ctx;
    void SetUp() override {
        ctx.source = [this](const QString& ref) -> db::DataSource* {
            // Any other reference resolves to null.
            return ref == "Data.DataSource1" ? &s1 : ref == "Data.DataSource2" ? &s2 : nullptr;
        };
        // The reverse lookup: a source not known here gets an empty name.
        ctx.sourceName = [this](db::DataSource* s) {
            return s == &s1   ? QStringLiteral("Data.DataSource1")
                   : s == &s2 ? QStringLiteral("Data.DataSource2")
                              : QString();
        };
        ctx.bindEvent = [this](QWidget* w, const QString& e, const QString& h) {
            events << w->objectName() + "." + e + "=" + h;
        };
    }
    QList<QWidget*> load(const std::string& file) {
        // Loads the file with no names already taken, then builds its controls as children of the
        // stage.
        const LoadResult r = LoadFormBytes(fixture(file), {});
        return LoadControls(r.controls, &stage, ctx);
    }
    // Finds a control on the stage by type and object name, or null if there is none.
    template <class T> T* find(const char* name) {
        return stage.findChild<T*>(QString::fromLatin1(name));
    }
};

} // namespace

TEST_F(Stage, ForeignFileBecomesTheControls) {
    const QList<QWidget*> made = load("ALL.FRM");
    // ALL.FRM holds nine records, and each becomes one control.
    ASSERT_EQ(made.size(), 9);
    auto* label = find<QLabel>("Label1");
    ASSERT_TRUE(label);
    // The Windows-1252 caption bytes arrive as a Unicode string.
    EXPECT_EQ(label->text(), QStringLiteral("Straße:"));
    EXPECT_EQ(label->geometry(), QRect(8, 4, 80, 19));
    EXPECT_TRUE(label->font().bold() && label->font().italic());
    // The file stores Font.Height as -11; the control gets a pixel size of 11.
    EXPECT_EQ(label->font().pixelSize(), 11);
    EXPECT_EQ(label->alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter);
    auto* bevel = find<TBevel>("Bevel1");
    ASSERT_TRUE(bevel);
    EXPECT_TRUE(bevel->raised);
    EXPECT_EQ(bevel->shape, TBevel::Frame);
    auto* edit = find<TZebEdit>("ZebEdit1");
    ASSERT_TRUE(edit);
    // The stored color 0x00C0FFFF keeps red in its lowest byte: FF red, FF green, C0 blue.
    EXPECT_EQ(edit->Color(), QColor(0xFF, 0xFF, 0xC0));
    // The identifier "Data.DataSource1" is resolved through ctx.source to s1.
    EXPECT_EQ(edit->DataSource(), &s1);
    EXPECT_EQ(edit->DataField(), "NAME");
    EXPECT_EQ(edit->MaxLength(), 30);
    EXPECT_TRUE(edit->FirstCharUpper);
    EXPECT_EQ(edit->toolTip(), QStringLiteral("Grüße €"));
    EXPECT_EQ(edit->font().family(), "Fixedsys");
    auto* memo = find<TZebMemo>("ZebMemo1");
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    auto* check = find<TZebCheckBox>("ZebCheckBox1");
    EXPECT_EQ(check->text(), "aktiv");
    EXPECT_EQ(check->ValueChecked, "Wahr;Ja;True");
    EXPECT_EQ(check->FontColorOnFocus, QColor(0, 0, 0));
    auto* combo = find<TZebComboBox>("ZebComboBox1");
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Köln"));
    EXPECT_EQ(find<TZebGrid>("ZebGrid1")->DataSource(), &s2);
    auto* lookup = find<TZebLookupComboBox>("ZebLookupComboBox1");
    // The named color clRed becomes pure red.
    EXPECT_EQ(lookup->Color(), QColor(255, 0, 0));
    EXPECT_EQ(lookup->ListSource(), &s2);
    EXPECT_EQ(lookup->KeyField(), "KDNR");
    EXPECT_TRUE(events.contains("ZebEdit1.OnEndOfFile=EndOfFile"));
    EXPECT_TRUE(events.contains("ZebComboBox1.OnEndOfFile=EndOfFile"));
    // The loading rules drop this handler, so it is never bound.
    EXPECT_FALSE(events.contains("ZebComboBox1.OnPrevNavigate=KundeDblClick"));
}

TEST_F(Stage, UnchangedControlsSaveAsTheyCame) {
    // (NAMES.FRM holds one control twice, so two tab orders are equal there:
    // saving numbers them anew.)
    for (const char* file : {"ALL.FRM", "LONG.FRM"}) {
        SCOPED_TRACE(file);
        // Deletes the previous file's controls, so each file is built on an empty stage.
        qDeleteAll(stage.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        const LoadResult r = LoadFormBytes(fixture(file), {});
        const QList<QWidget*> made = LoadControls(r.controls, &stage, ctx);
        // The saved controls must write the same bytes as the loaded records do after SaveOrder.
        EXPECT_EQ(WriteForm(SaveControls(made, ctx)), WriteForm(SaveOrder(r.controls)));
    }
}

TEST_F(Stage, EditsChangeExactlyTheirValues) {
    const QList<QWidget*> made = load("ALL.FRM");
    // The state saved before any edit, compared record by record below.
    const std::vector<Object> before = SaveControls(made, ctx);
    find<TZebEdit>("ZebEdit1")->setGeometry(96, 8, 204, 23);
    // The control is saved with an integer color, not with the identifier it was loaded with.
    find<TZebLookupComboBox>("ZebLookupComboBox1")->setColor(QColor(0, 0x80, 0)); // was clRed
    find<QLabel>("Label1")->setText(QStringLiteral("Ort:"));
    ASSERT_TRUE(SetProperty(find<TZebMemo>("ZebMemo1"), "ReadOnly", Value::Bool(true), ctx));
    // SetProperty refuses Caption on a memo, and it refuses a string for Left.
    EXPECT_FALSE(SetProperty(find<TZebMemo>("ZebMemo1"), "Caption", Value::Str("x"), ctx));
    EXPECT_FALSE(SetProperty(find<TZebMemo>("ZebMemo1"), "Left", Value::Str("x"), ctx));
    const std::vector<Object> after = SaveControls(made, ctx);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const Object& a = after[i];
        const Object& b = before[i];
        SCOPED_TRACE(a.name);
        if (a.name == "ZebEdit1") {
            EXPECT_EQ(a.find("Left")->value.i, 96);
            EXPECT_EQ(a.find("Height")->value.i, 23);
            // A geometry change only changes values the record already has, so the count of
            // properties stays the same.
            EXPECT_EQ(a.props.size(), b.props.size());
        } else if (a.name == "ZebLookupComboBox1") {
            // Green 0x80 lands in the middle byte: 0x008000.
            EXPECT_EQ(a.find("Color")->value, Value::Int(0x008000));
        } else if (a.name == "Label1") {
            EXPECT_EQ(a.find("Caption")->value.s, "Ort:");
        } else if (a.name == "ZebMemo1") {
            EXPECT_EQ(a.find("ReadOnly")->value.type, VType::True);
            // ReadOnly was not in the file, so it is added as one new property.
            EXPECT_EQ(a.props.size(), b.props.size() + 1);
        } else {
            // Controls that were not touched must save exactly as before.
            EXPECT_TRUE(a.props == b.props);
        }
    }
}
