// The form designer in the main window, as a user works with it: switch it on,
// place an edit and choose its field, move and resize it, colour it in the
// inspector, save, reopen the table and find the form again; every control
// class round-trips through the file; leaving with unsaved changes asks; the
// field options dialog changes a label that the automatic form then shows.
// Pictures go to screens/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "app/data/Settings.h"
#include "app/forms/FormArea.h"
#include "app/forms/FormDesigner.h"
#include "app/forms/SelField.h"
#include "app/main/MainForm.h"
#include "controls/ZebEdit.h"
#include "designer/FormStream.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;
using namespace tabulon::designer;

namespace {

// Members are destroyed in reverse order, so main goes before answers and dir. Questions asked
// while the window is torn down still reach answers, and the table files still exist.
struct DesignerProgram : ::testing::Test {
    QTemporaryDir dir;
    Answers answers;
    std::unique_ptr<TMainForm> main;
    TFormArea* area = nullptr;
    TFormDesigner* designer = nullptr;
    QString table;
    // The field that the stubbed chooser selects; the round-trip test changes it for each control
    // class.
    QString chooserField = QStringLiteral("ORT");

    void SetUp() override {
        resetWert();
        // Three records, with one field of each kind the control classes need: logical, memo and
        // picture.
        table = makeTable(dir.filePath(QStringLiteral("KUNDEN.DBF")), 3,
                          {{"NAME", 'C', 20, 0},
                           {"ORT", 'C', 30, 0},
                           {"AKTIV", 'L', 1, 0},
                           {"NOTIZ", 'M', 10, 0},
                           {"BILD", 'P', 10, 0}});
        main = std::make_unique<TMainForm>();
        main->CreateData();
        // The area's parent is main, so Qt deletes the area along with the window.
        area = new TFormArea(*main->Data(), main.get());
        main->SetFormArea({area, [this] { area->BtFormDelClick(); },
                           [this] { area->BtFormAutoNewClick(); },
                           [this](int mode) { area->ShowBasMaske(mode); },
                           [this](const QString& f) { area->OpenFormular(f); }});
        designer = RegisterDesignerCommands(*main, area);
        // Placing a data control selects chooserField without a modal dialog and counts as
        // confirmed.
        designer->runChooser = [this](TSelField& d) {
            d.SelectField(chooserField);
            return true;
        };
        // Every grab in shot() has the size of this window.
        main->resize(680, 475);
        main->show();
        // The screens folder must exist before shot saves into it.
        QDir().mkpath(QStringLiteral(TABULON_SCREENS));
        open();
    }
    void TearDown() override {
        main->Data()->CloseTable(false);
        main.reset();
    }
    void open() {
        main->OpenFile(table);
        // Lets queued events run before the table is checked.
        QApplication::processEvents();
        ASSERT_TRUE(main->Data()->Table1.active());
    }
    void shot(const char* name) {
        // Pending layout and paint run first, so the grab shows the current state.
        QApplication::processEvents();
        main->grab().save(QStringLiteral(TABULON_SCREENS "/") + QLatin1String(name));
    }
    QAction* item(const char* name) { return main->Item(QString::fromLatin1(name)); }
    // The designer's surface receives the mouse and key events the tests send.
    QWidget* surface() { return designer->Stage1(); }
};

} // namespace

TEST_F(DesignerProgram, PlaceAnEditMoveItColourItSaveAndReopen) {
    ASSERT_EQ(area->Controls().size(), 10); // the automatic form
    EXPECT_FALSE(item("MenFormSave")->isEnabled());
    item("MenFormDes")->trigger();
    ASSERT_TRUE(designer->On());
    EXPECT_TRUE(item("DsnSwitch1")->isChecked());
    EXPECT_TRUE(item("MenFormDes")->isChecked());
    EXPECT_TRUE(designer->ToolBar2()->isVisible());
    EXPECT_TRUE(item("MenFormSave")->isEnabled());
    EXPECT_FALSE(item("MenEditUndo")->isEnabled());
    EXPECT_FALSE(designer->ToolButton(QStringLiteral("DsnButton9"))->isVisible()); // no slave table
    EXPECT_EQ(designer->DsnPanel1()->width(), 252);
    EXPECT_EQ(designer->ToolButton(QStringLiteral("DsnButton2"))->toolTip(),
              QStringLiteral("Edit (Text-, Zahlen,- Datumsfeld)"));
    EXPECT_EQ(designer->Inspector()->windowTitle(), QStringLiteral("Objektinspektor"));
    shot("designer-on.png");

    // The edit tool, a click at an empty place: height 19, width 200, the chooser.
    designer->ToolButton(QStringLiteral("DsnButton2"))->click();
    // With the edit tool chosen, a click on an empty spot places a new edit there.
    QTest::mouseClick(surface(), Qt::LeftButton, {}, QPoint(400, 20));
    QWidget* edit = nullptr;
    // Controls placed by hand have no object name, unlike those of the automatic form.
    for (QWidget* w : area->Controls())
        if (w->objectName().isEmpty()) edit = w;
    ASSERT_TRUE(edit);
    auto* zeb = qobject_cast<controls::TZebEdit*>(edit);
    ASSERT_TRUE(zeb);
    EXPECT_EQ(edit->geometry(), QRect(400, 20, 200, 19));
    EXPECT_EQ(zeb->DataField(), QStringLiteral("ORT"));
    EXPECT_EQ(zeb->DataSource(), &main->Data()->DataSource1);
    EXPECT_EQ(Wert.FormChanged, 1);
    EXPECT_EQ(designer->Stage1()->selection(), QList<QWidget*>{edit});
    // After placing, the tool returns to the arrow.
    EXPECT_TRUE(designer->ToolButton(QStringLiteral("ArrowButton1"))->isChecked());
    shot("designer-new-edit.png");

    // Dragged by 21 x 10 pixels: moves in steps of 4; Shift+Right widens by 4.
    QTest::mousePress(surface(), Qt::LeftButton, {}, QPoint(410, 25));
    // A hand-built move event carries the held left button in its buttons, which the drag needs.
    QMouseEvent move(QEvent::MouseMove, QPointF(431, 35), QPointF(431, 35), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface(), &move);
    QTest::mouseRelease(surface(), Qt::LeftButton, {}, QPoint(431, 35));
    // 400 + 21 = 421 and 20 + 10 = 30 end on 420 and 32, both multiples of 4.
    EXPECT_EQ(edit->pos(), QPoint(420, 32));
    QTest::keyClick(surface(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(edit->width(), 204);
    // 420 - 2 = 418.
    item("BtLeft")->trigger(); // the arrow buttons move by 2
    EXPECT_EQ(edit->pos(), QPoint(418, 32));

    // The colour in the inspector.
    ASSERT_TRUE(designer->Inspector()->enter(QStringLiteral("Color"), QStringLiteral("65535")));
    EXPECT_EQ(zeb->Color(), QColor(255, 255, 0));
    const int colorRow = designer->Inspector()->rowOf(QStringLiteral("Color"));
    ASSERT_GE(colorRow, 0);
    // The inspector shows the German label for the Color property.
    EXPECT_EQ(designer->Inspector()->grid()->item(colorRow, 0)->text(), QStringLiteral("Farbe"));
    designer->Inspector()->grab().save(QStringLiteral(TABULON_SCREENS "/designer-inspector.png"));
    shot("designer-coloured.png");

    // Saved without a dialog (no KUNDEN.FRM yet); leaving then asks nothing.
    item("MenFormSave")->trigger();
    const QString frm = dir.filePath(QStringLiteral("KUNDEN.FRM"));
    ASSERT_TRUE(QFile::exists(frm));
    EXPECT_EQ(Wert.FormChanged, 0);
    // FormChanged is 0 after the save, so leaving design mode asks no question.
    item("DsnSwitch1")->trigger();
    EXPECT_FALSE(designer->On());
    EXPECT_FALSE(designer->ToolBar2()->isVisible());
    EXPECT_TRUE(answers.asked.isEmpty()) << answers.asked.join(QLatin1Char('|')).toStdString();

    // Closed and opened again: the form file comes back, not the automatic form.
    main->Data()->CloseTable(false);
    open();
    QWidget* again = nullptr;
    for (QWidget* w : area->Controls())
        if (w->objectName().isEmpty()) again = w;
    ASSERT_TRUE(again);
    // The control comes back at the position and width from the drag, the Shift+Right and the
    // arrow button.
    EXPECT_EQ(again->geometry(), QRect(418, 32, 204, 19));
    // On screen the form host gives edits the background of the settings; the file keeps the
    // colour.
    {
        QFile in(dir.filePath(QStringLiteral("KUNDEN.FRM")));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        // The file is parsed directly so the stored colour can be checked apart from what the
        // screen shows.
        const ReadResult r = ReadForm(std::string_view(bytes.constData(), size_t(bytes.size())));
        ASSERT_TRUE(r.ok);
        const Object* placed = nullptr;
        for (const Object& o : r.records)
            if (o.name.empty()) placed = &o;
        ASSERT_TRUE(placed);
        ASSERT_TRUE(placed->find("Color"));
        EXPECT_EQ(placed->find("Color")->value.i, 0x00FFFF);
    }
    EXPECT_EQ(qobject_cast<controls::TZebEdit*>(again)->DataField(), QStringLiteral("ORT"));
    // The reloaded edit has an end-of-file handler connected.
    EXPECT_TRUE(static_cast<bool>(qobject_cast<controls::TZebEdit*>(again)->OnEndOfFile));
    // The automatic form's 10 controls plus the edit, all saved into KUNDEN.FRM.
    EXPECT_EQ(area->Controls().size(), 11);
    shot("designer-reopened.png");

    // A second save asks for the name in a dialog proposing KUNDEN.FRM.
    QString proposed;
    // The stub records the proposed path and returns an empty name, so nothing is written.
    designer->saveDialog = [&](const QString& p) {
        proposed = p;
        return QString();
    };
    // Design mode goes on again. Now that KUNDEN.FRM exists, saving asks for a name.
    item("DsnSwitch1")->trigger();
    item("MenFormSave")->trigger();
    EXPECT_EQ(proposed, frm);
}

TEST_F(DesignerProgram, LeavingWithUnsavedChangesAsksAndNoKeepsTheFile) {
    item("MenFormSave"); // nothing saved yet
    item("DsnSwitch1")->trigger();
    item("MenFormSave")->trigger(); // the automatic form as KUNDEN.FRM
    const QString frm = dir.filePath(QStringLiteral("KUNDEN.FRM"));
    QFile f(frm);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Kept so the test can show the file is unchanged after answering No.
    const QByteArray before = f.readAll();
    f.close();
    QWidget* label = area->FindControl(QStringLiteral("Label1"));
    ASSERT_TRUE(label);
    // Label1 is dragged 40 pixels to the right, which sets FormChanged.
    QTest::mousePress(surface(), Qt::LeftButton, {}, label->geometry().center());
    const QPoint to = label->geometry().center() + QPoint(40, 0);
    QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface(), &move);
    QTest::mouseRelease(surface(), Qt::LeftButton, {}, to);
    EXPECT_EQ(Wert.FormChanged, 1);
    // No is the queued answer to the save question that leaving design mode asks.
    answers.queue = {MsgAnswer::No};
    item("DsnSwitch1")->trigger();
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("Änderungen speichern?")});
    // Answering No leaves the control where it was moved on screen; only the file is untouched.
    EXPECT_EQ(label->x(), 44); // still moved on screen
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(DesignerProgram, EveryControlClassRoundTripsThroughTheFile) {
    item("DsnSwitch1")->trigger();
    // The automatic form is cleared, so only the nine placed controls are saved.
    designer->BtFormDelClick();
    // Each control is placed 70 pixels below the one before.
    int top = 4;
    for (const char* cls : {"TLabel", "TZebEdit", "TZebMemo", "TZebCheckBox", "TZebComboBox",
                            "TZebImage", "TZebGrid", "TBevel", "TZebLookupComboBox"}) {
        const std::string c = cls;
        // Each data control gets a field of a kind it can show: the logical field for the check
        // box, the memo and the picture fields for memo and image, and NAME for the rest.
        chooserField = QString::fromLatin1(c == "TZebCheckBox" ? "AKTIV"
                                           : c == "TZebMemo"   ? "NOTIZ"
                                           : c == "TZebImage"  ? "BILD"
                                                               : "NAME");
        ASSERT_TRUE(
            designer->Stage1()->createFromPrototype(QString::fromLatin1(cls), QRect(8, top, 0, 0)))
            << cls;
        top += 70;
    }
    // The placed controls as objects, taken before saving and compared after reopening.
    const std::vector<Object> before = SaveControls(area->Controls(), area->Context());
    ASSERT_EQ(before.size(), 9u);
    item("MenFormSave")->trigger();
    item("DsnSwitch1")->trigger();
    main->Data()->CloseTable(false);
    open();
    const std::vector<Object> after = SaveControls(area->Controls(), area->Context());
    // Both the binary form and the text form must match after reopening.
    EXPECT_EQ(WriteForm(after), WriteForm(before));
    EXPECT_EQ(FormToText(after), FormToText(before));
}

TEST_F(DesignerProgram, FieldOptionsLabelReachesTheAutomaticForm) {
    item("MenDataOption")->trigger();
    auto* dialog = main->findChild<TSelField*>(); // none: the dialog has no owner
    if (!dialog)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TSelField*>(w)) dialog = d;
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Datenbankfeld"));
    EXPECT_EQ(dialog->ValCombo->count(), 1);
    dialog->ChooseField(QStringLiteral("NAME"));
    EXPECT_TRUE(dialog->Panel1->isVisibleTo(dialog));
    dialog->EFldBez->setText(QStringLiteral("Kundennummer"));
    dialog->cbFldMask->setCurrentIndex(3); // PLZ  D-99427
    // setCurrentIndex does not emit activated, because Qt emits it only on user interaction, so
    // the test emits it to fill in the mask.
    emit dialog->cbFldMask->activated(3);
    EXPECT_EQ(dialog->EFldMask->text(), QStringLiteral("D-00000;1; "));
    dialog->EFldBez->setFocus();
    dialog->grab().save(QStringLiteral(TABULON_SCREENS "/field-options.png"));
    // A memo field hides the mask area.
    dialog->ChooseField(QStringLiteral("NOTIZ"));
    EXPECT_FALSE(dialog->Panel1->isVisibleTo(dialog));
    dialog->ChooseField(QStringLiteral("NAME"));
    // The label is typed again after switching back, so it is the text stored when the edit loses
    // focus.
    dialog->EFldBez->setText(QStringLiteral("Kundennummer"));
    dialog->EFldBez->setFocus();
    dialog->BtOk->setFocus(); // leaving the edit stores the label
    // The focus change is handled before the click.
    QApplication::processEvents();
    dialog->BtOk->click();
    main->Data()->CloseTable(false);
    open();
    auto* label = qobject_cast<QLabel*>(area->FindControl(QStringLiteral("Label1")));
    ASSERT_TRUE(label);
    // The automatic form built after reopening uses the stored label and adds a colon.
    EXPECT_EQ(label->text(), QStringLiteral("Kundennummer:"));
    // The mask chosen in the dialog is stored for the field as well.
    EXPECT_EQ(main->Data()->Table1.fieldByName(QStringLiteral("NAME")).editMask(),
              QStringLiteral("D-00000;1; "));
    shot("field-options-reopened.png");
}
