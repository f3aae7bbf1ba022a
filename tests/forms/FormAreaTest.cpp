// The form area: automatic form geometry, the form host's colours and
// read-only state, the field-name check, and appending at the end of the table.
#include <gtest/gtest.h>

#include <QTest>

#include "app/forms/FormArea.h"
#include "controls/Colors.h"
#include "controls/ZebCheckBox.h"
#include "controls/ZebEdit.h"
#include "controls/ZebImage.h"
#include "controls/ZebMemo.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;
using namespace tabulon::controls;

namespace {

// Each test gets a fresh TData on a FakeHost and a 500 by 400 window holding a TFormArea of the
// same size. The area is created with the window as its Qt parent, so it is deleted when window is
// reset.
struct FormFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeHost host;
    std::unique_ptr<TData> data;
    std::unique_ptr<QWidget> window;
    TFormArea* area = nullptr;

    void SetUp() override {
        // Runs before TData is built, so every test starts from the same Wert values that the
        // tests below change, such as colours and permissions.
        resetWert();
        data = std::make_unique<TData>(&host);
        window = std::make_unique<QWidget>();
        window->resize(500, 400);
        area = new TFormArea(*data, window.get());
        area->resize(500, 400);
    }
    void TearDown() override {
        // An Answers object with an empty queue is in scope while the form is removed and the
        // table closed, so a question asked here is not shown as a real box.
        Answers quiet;
        area->BtFormDelClick();
        data->CloseTable(false);
        // The window goes before data because the area it owns holds a reference to *data.
        window.reset();
        data.reset();
    }
    // Files live in the temporary folder, which is removed with the fixture.
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void open(const QString& table) {
        Answers quiet;
        data->OpenTable(table);
        ASSERT_TRUE(data->Table1.active());
    }
    // The window is made active because focus checks such as hasFocus only report true for a
    // widget in the active window.
    void show() {
        window->show();
        QApplication::setActiveWindow(window.get());
        QApplication::processEvents();
    }
};

} // namespace

TEST_F(FormFixture, AutomaticFormGeometryAndNames) {
    open(makeTable(path("KUNDE.DBF"), 1,
                   {{"NAME", 'C', 30, 0},
                    {"ORT", 'C', 40, 0},
                    {"GEBDAT", 'D', 8, 0},
                    {"AKTIV", 'L', 1, 0},
                    {"NOTIZ", 'M', 10, 0},
                    {"SCAN", 'P', 10, 0},
                    {"PLZ", 'C', 5, 0}}));
    // Each single-line row is 19 high and advances 24. The 65-high memo at 100 pushes the next row
    // to 172, and the 89-high image at 172 pushes PLZ to 268.
    area->BtFormAutoNewClick();
    const int labelTops[] = {4, 28, 52, 76, 100, 172, 268};
    for (int i = 0; i < 7; ++i) {
        QWidget* label = area->FindControl(QStringLiteral("Label%1").arg(i + 1));
        ASSERT_NE(label, nullptr) << i;
        EXPECT_EQ(label->geometry().topLeft(), QPoint(4, labelTops[i])) << i;
        EXPECT_EQ(label->height(), 19);
    }
    EXPECT_EQ(qobject_cast<QLabel*>(area->FindControl(QStringLiteral("Label1")))->text(),
              QStringLiteral("NAME:"));
    // The expected edit widths fit 9 pixels per character plus 8: 30 characters give 278 and 5
    // give 53. ORT's 40 would give 368 but is expected at 300.
    const struct {
        const char* name;
        const char* field;
        QRect geometry;
    } controls[] = {
        {"ZebEdit1", "NAME", {92, 4, 278, 19}},     {"ZebEdit2", "ORT", {92, 28, 300, 19}},
        {"ZebEdit3", "GEBDAT", {92, 52, 90, 19}},   {"ZebCheckBox1", "AKTIV", {92, 76, 100, 19}},
        {"ZebMemo1", "NOTIZ", {92, 100, 300, 65}},  {"ZebImage1", "SCAN", {93, 172, 100, 89}},
        {"ZebEdit4", "PLZ", {92, 268, 53, 19}},
    };
    for (const auto& c : controls) {
        QWidget* w = area->FindControl(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->geometry(), c.geometry) << c.name;
        ASSERT_NE(BindingOf(w), nullptr);
        EXPECT_EQ(BindingOf(w)->dataField(), QString::fromLatin1(c.field));
        EXPECT_EQ(BindingOf(w)->dataSource(), &data->DataSource1);
    }
    EXPECT_EQ(qobject_cast<TZebCheckBox*>(area->FindControl(QStringLiteral("ZebCheckBox1")))->text(),
              QStringLiteral("AKTIV"));
    // There are 14 controls: one label and one data control for each of the 7 fields.
    EXPECT_EQ(area->Controls().size(), 14);
    // A short box: the stage grows to the needed height and scrolls.
    area->resize(500, 150);
    area->AdjustStage();
    // 293 is the last row's bottom (268 + 19 = 287), plus 4 and 2 more.
    EXPECT_EQ(area->Stage()->height(), 268 + 19 + 4 + 2);
    // The 17 pixels taken from the box width leave room for the vertical scroll bar.
    EXPECT_EQ(area->Stage()->width(), 500 - 17);
    // 291 is the last row's bottom, 287, plus the margin of 4.
    EXPECT_GE(area->NeededStageHeight(), 291);
    area->BtFormDelClick();
    EXPECT_TRUE(area->Controls().isEmpty());
    // Deleting the form empties the stage but keeps the area resizable.
    EXPECT_TRUE(area->widgetResizable());
}

TEST_F(FormFixture, LabelsUseTheDisplayLabel) {
    open(makeTable(path("A.DBF"), 1));
    // The label shows the field's display label in place of its name, with a colon added.
    data->Table1.fieldByName(QStringLiteral("NAME")).setDisplayLabel(QStringLiteral("Kundennummer"));
    area->BtFormAutoNewClick();
    EXPECT_EQ(qobject_cast<QLabel*>(area->FindControl(QStringLiteral("Label1")))->text(),
              QStringLiteral("Kundennummer:"));
    area->BtFormAutoNewClick(); // a second build replaces the first
    // With this two-field table the count is still 4, not 8, so the first build's controls are
    // gone. ZebEdit2 being found shows the names are handed out again from the start.
    EXPECT_EQ(area->Controls().size(), 4);
    EXPECT_NE(area->FindControl(QStringLiteral("ZebEdit2")), nullptr);
}

TEST_F(FormFixture, FormHostAppliesColoursAndReadOnlyByMode) {
    open(makeTable(path("A.DBF"), 2,
                   {{"NAME", 'C', 10, 0}, {"AKTIV", 'L', 1, 0}, {"NOTIZ", 'M', 10, 0}}));
    area->BtFormAutoNewClick();
    show();
    auto* edit = qobject_cast<TZebEdit*>(area->FindControl(QStringLiteral("ZebEdit1")));
    auto* memo = qobject_cast<TZebMemo*>(area->FindControl(QStringLiteral("ZebMemo1")));
    auto* box = qobject_cast<TZebCheckBox*>(area->FindControl(QStringLiteral("ZebCheckBox1")));
    ASSERT_TRUE(edit && memo && box);
    // These Wert colour strings are what ShowBasMaske applies in mode 2 below.
    Wert.ColourFg = QStringLiteral("clNavy");
    Wert.ColourHg = QStringLiteral("$0000FFFF"); // yellow
    Wert.ColourFo = QStringLiteral("8421504");   // grey
    Wert.ColourFf = QStringLiteral("clWindow");

    area->ShowBasMaske(0); // focus colours of the check box only, no read-only change
    EXPECT_EQ(memo->Color(), ButtonFace());
    EXPECT_EQ(edit->Color(), Teal()); // focused
    EXPECT_EQ(box->ColorOnFocus, QColor(128, 128, 128));
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_TRUE(edit->hasFocus()); // the first windowed control

    // Without edit permission, mode 0 still leaves the edit writable; only mode 1 makes the fields
    // read-only.
    Wert.EditPermission = 0;
    area->ShowBasMaske(0);
    EXPECT_FALSE(edit->isReadOnly());
    area->ShowBasMaske(1);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->Color(), ButtonFace());
    // A key typed into the read-only edit does not put the table into edit state.
    QTest::keyClicks(edit, QStringLiteral("x"));
    EXPECT_EQ(data->Table1.state(), db::DataSetState::Browse);

    // With edit permission, mode 2 makes the fields writable and applies the Wert colours.
    // ColourHg becomes the background and ColourFg the font colour. ColourFo and ColourFf become
    // the focus background and focus font colours.
    Wert.EditPermission = 1;
    area->ShowBasMaske(2);
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_EQ(memo->Color(), QColor(255, 255, 0));
    EXPECT_EQ(FontColor(memo), QColor(0, 0, 128));
    EXPECT_EQ(memo->ColorOnFocus, QColor(128, 128, 128));
    EXPECT_EQ(memo->FontColorOnFocus, WindowColor());
    // The focused edit shows the focus colours, the others the settings' colours.
    EXPECT_TRUE(edit->hasFocus());
    // Moving the focus swaps the colours: the edit falls back to the background colour and the
    // memo takes the grey focus colour.
    memo->setFocus();
    EXPECT_EQ(edit->Color(), QColor(255, 255, 0));
    EXPECT_EQ(memo->Color(), QColor(128, 128, 128));
}

TEST_F(FormFixture, FieldsMissingInEveryTableAreClearedAndTurnRed) {
    open(makeTable(path("A.DBF"), 1, {{"VORNAME", 'C', 10, 0}, {"ORT", 'C', 10, 0}}));
    // These edits are placed straight on the stage, not built by the automatic form, yet
    // CheckDbFldName still checks them.
    auto* kunde = new TZebEdit(area->Stage());
    kunde->setDataSource(&data->DataSource1);
    kunde->setDataField(QStringLiteral("KUNDE"));
    auto* name = new TZebEdit(area->Stage());
    name->setDataSource(&data->DataSource1);
    name->setDataField(QStringLiteral("NAME"));
    auto* ort = new TZebEdit(area->Stage());
    ort->setDataSource(&data->DataSource1);
    ort->setDataField(QStringLiteral("ORT"));
    // The label has no data binding, so the check leaves its text alone.
    auto* label = new QLabel(QStringLiteral("Text"), area->Stage());
    area->CheckDbFldName();
    EXPECT_TRUE(kunde->DataField().isEmpty());
    EXPECT_EQ(kunde->Color(), QColor(255, 0, 0));
    // Clearing the binding also empties the shown text.
    EXPECT_TRUE(kunde->text().isEmpty());
    EXPECT_TRUE(name->DataField().isEmpty()); // NAME is no whole entry of "VORNAME,ORT"
    EXPECT_EQ(name->Color(), QColor(255, 0, 0));
    EXPECT_EQ(ort->DataField(), QStringLiteral("ORT"));
    EXPECT_EQ(ort->Color(), ButtonFace());
    EXPECT_EQ(label->text(), QStringLiteral("Text"));
}

TEST_F(FormFixture, PageDownOnTheLastRecordAsksOnceThenAppends) {
    // The two-record table starts on record 1, so the first PageDown only moves to record 2.
    open(makeTable(path("A.DBF"), 2));
    area->BtFormAutoNewClick();
    show();
    area->ShowBasMaske(0);
    auto* edit = qobject_cast<TZebEdit*>(area->FindControl(QStringLiteral("ZebEdit1")));
    ASSERT_TRUE(edit && edit->hasFocus());
    // Two Yes answers are queued, but only one is used, because the second append asks nothing.
    Answers answers{MsgAnswer::Yes, MsgAnswer::Yes};
    QTest::keyClick(edit, Qt::Key_PageDown);
    EXPECT_TRUE(answers.asked.isEmpty());
    QTest::keyClick(edit, Qt::Key_PageDown); // at the end: the question, then a new record
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("Neue Datensätze anfügen?")});
    // The Yes answer appended a third record, which the edit now shows empty.
    EXPECT_EQ(data->Table1.recordCount(), 3u);
    EXPECT_EQ(edit->text(), QString());
    QTest::keyClicks(edit, QStringLiteral("Neu"));
    QTest::keyClick(edit, Qt::Key_PageDown); // asked before: appends at once
    EXPECT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(data->Table1.recordCount(), 4u);
    // Record 3 is the first appended one. Its NAME holds "Neu", so the text typed there was saved
    // by the PageDown that appended record 4.
    data->Table1.goTo(3);
    EXPECT_EQ(data->Table1.fieldByName(QStringLiteral("NAME")).asString(), QStringLiteral("Neu"));
    // Going back forgets the answer.
    data->Table1.last();
    // PageUp moves away from the end and resets AppendPermission to 0.
    QTest::keyClick(edit, Qt::Key_PageUp);
    EXPECT_EQ(Wert.AppendPermission, 0);
    // The cursor goes back to the end, because PageUp left it on record 3.
    data->Table1.last();
    answers.queue = {MsgAnswer::No};
    // The question comes again; the No answer leaves the record count at 4.
    QTest::keyClick(edit, Qt::Key_PageDown);
    EXPECT_EQ(answers.asked.size(), 2);
    EXPECT_EQ(data->Table1.recordCount(), 4u);
}

TEST_F(FormFixture, WithoutEditPermissionTheEndAppendsNothing) {
    open(makeTable(path("A.DBF"), 1));
    Wert.EditPermission = 0;
    area->BtFormAutoNewClick();
    show();
    // Mode 1 without edit permission makes the form read-only. The one-record table is already at
    // its end, so PageDown would otherwise ask to append.
    area->ShowBasMaske(1);
    auto* edit = qobject_cast<TZebEdit*>(area->FindControl(QStringLiteral("ZebEdit1")));
    Answers answers{MsgAnswer::Yes};
    QTest::keyClick(edit, Qt::Key_PageDown);
    EXPECT_TRUE(answers.asked.isEmpty());
    EXPECT_EQ(data->Table1.recordCount(), 1u);
}
