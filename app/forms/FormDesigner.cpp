/*
 * Turns the form area into an editable form: a DesignStage laid over the area's stage places,
 * selects and moves controls, an inspector edits their properties, and a second tool bar holds the
 * control palette and the form commands. RegisterDesignerCommands creates the designer and wires
 * the main window's switch and menu commands to it; toggling DsnSwitch1 runs DsnSwitch1Click,
 * which shows or hides the tool bar and inspector and, when leaving, offers to save. New controls
 * get default sizes, a field chosen through TSelField and the two navigation events.
 * Wert.FormChanged is the shared unsaved-changes flag: edits set it, saving or leaving the
 * designer clears it. Loading and the automatic form run with the design state off and put it back
 * afterwards.
 */
#include "app/forms/FormDesigner.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/data/Data.h"
#include "app/data/Settings.h"
#include "app/data/Wert.h"
#include "app/forms/FormArea.h"
#include "app/forms/SelField.h"
#include "app/main/MainForm.h"
#include "app/main/Messages.h"
#include "controls/Colors.h"
#include "controls/FontScale.h"
#include "controls/ZebCheckBox.h"
#include "controls/ZebComboBox.h"
#include "controls/ZebEdit.h"
#include "controls/ZebGrid.h"
#include "controls/ZebImage.h"
#include "controls/ZebLookupComboBox.h"
#include "controls/ZebMemo.h"
#include "controls/xEdit.h"
#include "designer/Bevel.h"
#include <QComboBox>
#include <QLabel>

namespace tabulon::app {

using namespace tabulon::controls;
using namespace tabulon::designer;

namespace {

// left is the x position in a panel 280 px wide where each button is 28 px, so ten tools fill it
// exactly. In hint the text before the first '|' is the tooltip and the text after the last '|'
// the status tip; without '|' both are the whole hint.
struct ToolDef {
    const char* name;
    int left;
    const char* hint;
    const char* cls; // prototype class, empty for the arrow
    const char* glyph;
};
// The master-slave tool comes last at 252, so narrowing the panel to 252 px hides just that
// button.
const ToolDef kTools[] = {
    {"ArrowButton1", 0, "Select Control|Objekt markieren", "", "arrow"},
    {"DsnButton1", 28, "Label (Text-Objekt)", "TLabel", "A"},
    {"DsnButton2", 56, "Edit (Text-, Zahlen,- Datumsfeld)", "TZebEdit", "ab|"},
    {"DsnButton3", 84, "Memo (Memofeld)", "TZebMemo", "memo"},
    {"DsnButton4", 112, "CheckBox", "TZebCheckBox", "check"},
    {"DsnButton8", 140, "ComboBox", "TZebComboBox", "combo"},
    {"DsnButton5", 168, "Image (Bildanzeige)", "TZebImage", "image"},
    {"DsnButton7", 196, "Grid (Tabelle)", "TZebGrid", "grid"},
    {"DsnButton6", 224, "Bevel (Rahmen)", "TBevel", "bevel"},
    {"DsnButton9", 252, "Master - Slave ComboBox", "TZebLookupComboBox", "lookup"},
};

// Small drawn glyphs for the tool buttons.
QIcon glyph(const QString& kind) {
    // Drawn on a transparent 20×20 pixmap, the icon size of the tool buttons; an unknown kind
    // gives an empty transparent icon.
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::black);
    if (kind == QLatin1String("arrow")) {
        const QPoint pts[] = {{5, 2}, {5, 16}, {9, 12}, {12, 18}, {14, 17}, {11, 11}, {16, 11}};
        p.setBrush(Qt::black);
        p.drawPolygon(pts, 7);
    } else if (kind == QLatin1String("A") || kind == QLatin1String("ab|")) {
        QFont f = p.font();
        f.setPixelSize(kind == QLatin1String("A") ? 15 : 10);
        f.setBold(true);
        p.setFont(f);
        // "ab|" sits in a white box at 10 px, while "A" is drawn alone at 15 px.
        if (kind != QLatin1String("A")) {
            p.fillRect(1, 4, 18, 12, Qt::white);
            p.drawRect(1, 4, 17, 11);
        }
        p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, kind);
    } else if (kind == QLatin1String("memo")) {
        p.fillRect(1, 2, 18, 16, Qt::white);
        p.drawRect(1, 2, 17, 15);
        for (int y = 5; y < 16; y += 3)
            p.drawLine(3, y, 13, y);
        p.fillRect(15, 3, 3, 14, QColor(192, 192, 192));
    } else if (kind == QLatin1String("check")) {
        p.fillRect(3, 5, 10, 10, Qt::white);
        p.drawRect(3, 5, 10, 10);
        p.drawLine(5, 10, 7, 13);
        p.drawLine(7, 13, 11, 7);
    } else if (kind == QLatin1String("combo") || kind == QLatin1String("lookup")) {
        p.fillRect(1, 6, 18, 9, Qt::white);
        p.drawRect(1, 6, 17, 8);
        p.fillRect(12, 7, 6, 7, QColor(192, 192, 192));
        const QPoint tri[] = {{13, 9}, {17, 9}, {15, 12}};
        p.setBrush(Qt::black);
        p.drawPolygon(tri, 3);
        if (kind == QLatin1String("lookup")) {
            p.drawLine(3, 2, 8, 2);
            p.drawLine(3, 18, 8, 18);
        }
    } else if (kind == QLatin1String("image")) {
        p.fillRect(2, 3, 16, 14, QColor(160, 200, 255));
        p.setBrush(QColor(0, 128, 0));
        const QPoint hill[] = {{2, 16}, {8, 8}, {13, 13}, {17, 9}, {17, 16}};
        p.drawPolygon(hill, 5);
        p.setBrush(Qt::NoBrush);
        p.drawRect(2, 3, 15, 13);
    } else if (kind == QLatin1String("grid")) {
        p.fillRect(1, 2, 18, 16, Qt::white);
        p.drawRect(1, 2, 17, 15);
        for (int y = 6; y < 18; y += 4)
            p.drawLine(1, y, 18, y);
        for (int x = 6; x < 18; x += 6)
            p.drawLine(x, 2, x, 17);
    } else if (kind == QLatin1String("bevel")) {
        p.setPen(QColor(128, 128, 128));
        p.drawRect(2, 3, 15, 13);
        p.setPen(Qt::white);
        p.drawRect(3, 4, 15, 13);
    }
    return QIcon(pm);
}

// The field kinds the chooser offers for a control's class: edits and both combo box kinds share
// one set, check boxes take only Boolean and images only Blob.
QList<db::FieldKind> typeSet(QWidget* w) {
    using K = db::FieldKind;
    if (qobject_cast<TZebEdit*>(w)) return {K::String, K::SmallInt, K::Integer, K::Float, K::Date};
    if (qobject_cast<TZebCheckBox*>(w)) return {K::Boolean};
    if (qobject_cast<TZebMemo*>(w)) return {K::String, K::Blob, K::Memo};
    if (qobject_cast<TZebComboBox*>(w))
        return {K::String, K::SmallInt, K::Integer, K::Float, K::Date};
    if (qobject_cast<TZebImage*>(w)) return {K::Blob};
    if (qobject_cast<TZebLookupComboBox*>(w))
        return {K::String, K::SmallInt, K::Integer, K::Float, K::Date};
    return {}; // a grid keeps all fields
}

// TSelEdit "Einträge": the lines of a list property.
bool editItems(QStringList& lines, QWidget* parent) {
    // On OK the text is split at line breaks and trailing empty lines are dropped, so "a\nb\n\n"
    // gives "a" and "b" while empty lines in between stay; a cancel returns false and leaves lines
    // untouched.
    QDialog d(parent, Qt::Tool);
    d.setObjectName(QStringLiteral("SelEdit"));
    d.setWindowTitle(QStringLiteral("Einträge"));
    auto* layout = new QVBoxLayout(&d);
    auto* memo = new TxMemo(&d);
    memo->setObjectName(QStringLiteral("Memo1"));
    QFont f = FollowingFont(memo->font(), 8);
    f.setBold(true);
    memo->setFont(f);
    memo->setPlainText(lines.join(QLatin1Char('\n')));
    layout->addWidget(memo);
    auto* buttons = new QDialogButtonBox(&d);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    layout->addWidget(buttons);
    // The 300×250 size grows with the dialog font, and the dialog is centred on the primary screen
    // when there is one.
    d.resize(Grown(300, FontGrowth(d.font())), Grown(250, FontGrowth(d.font())));
    if (QScreen* s = QGuiApplication::primaryScreen())
        d.move(s->geometry().center() - d.rect().center());
    if (d.exec() != QDialog::Accepted) return false;
    lines = memo->toPlainText().split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return true;
}

} // namespace

TFormDesigner::TFormDesigner(TMainForm& main, TFormArea& area)
    : QObject(&main), main_(main), area_(area) {
    // The stage gets a callback rather than a list, so it always sees the area's current controls,
    // and the context it needs to resolve sources and events.
    stage_ = new DesignStage(
        area_.Stage(), [this] { return area_.Controls(); }, area_.Context());
    stage_->setObjectName(QStringLiteral("DsnSurface"));
    // Delete and move queries only mark the form as changed.
    stage_->deleteQuery = [](QWidget*) {
        Wert.FormChanged = 1;
        return true;
    };
    stage_->moveQuery = [](QWidget*) {
        Wert.FormChanged = 1;
        return true;
    };
    connect(stage_, &DesignStage::controlCreated, this,
            [this](QWidget* w) { DsnStage1ControlCreate(w); });
    connect(stage_, &DesignStage::controlsPasted, this,
            [](const QList<QWidget*>&) { Wert.FormChanged = 1; });
    inspector_ = new DsnInspector(area_.Context(), &main_);
    inspector_->btnClick = [this](const QList<QWidget*>& list, QString& value,
                                  const QString& prop) {
        DsnInspector1BtnClick(list, value, prop);
    };
    // Each change of the selection hands the selected controls to the inspector.
    connect(stage_, &DesignStage::selectionChanged, this,
            [this] { inspector_->setControls(stage_->selection()); });
    buildToolBar();
    // A name without a suffix gets ".FRM"; a cancelled dialog returns an empty string, which
    // callers treat as no file.
    saveDialog = [this](const QString& proposed) {
        QString file = QFileDialog::getSaveFileName(&main_, QStringLiteral("Formular speichern"),
                                                    proposed, QStringLiteral("Formular (*.FRM)"));
        if (!file.isEmpty() && QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".FRM");
        return file;
    };
    openDialog = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(&main_, QStringLiteral("Formular öffnen"), folder,
                                            QStringLiteral("Formular (*.FRM);;Alle Dateien (*.*)"));
    };
    // The dialogs and the chooser are kept as members, and the methods call them only through
    // these.
    runChooser = [](TSelField& d) { return d.exec() == QDialog::Accepted; };
}

TFormDesigner::~TFormDesigner() = default;

void TFormDesigner::buildToolBar() {
    // The tool-bar break puts ToolBar2 on a row of its own; the bar stays hidden until the
    // designer is switched on.
    toolBar2_ = new QToolBar(QStringLiteral("ToolBar2"), &main_);
    toolBar2_->setObjectName(QStringLiteral("ToolBar2"));
    toolBar2_->setMovable(false);
    main_.addToolBarBreak();
    main_.addToolBar(toolBar2_);

    panel1_ = new QWidget;
    panel1_->setObjectName(QStringLiteral("DsnPanel1"));
    panel1_->setFixedSize(280, 30);
    tools_ = new QButtonGroup(panel1_);
    tools_->setExclusive(true);
    for (const ToolDef& t : kTools) {
        auto* b = new QToolButton(panel1_);
        b->setObjectName(QString::fromLatin1(t.name));
        b->setGeometry(t.left, 0, 28, 30);
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setIcon(glyph(QString::fromLatin1(t.glyph)));
        b->setIconSize(QSize(20, 20));
        const QString hint = QString::fromUtf8(t.hint);
        b->setToolTip(hint.section(QLatin1Char('|'), 0, 0));
        b->setStatusTip(hint.section(QLatin1Char('|'), -1));
        // Tools with a class carry "Dpst_" plus that class as GeneName; the arrow carries an empty
        // one, and clicking it sets an empty tool.
        b->setProperty("GeneName",
                       *t.cls ? QStringLiteral("Dpst_") + QString::fromLatin1(t.cls) : QString());
        tools_->addButton(b);
        buttons_ << b;
        const QString cls = QString::fromLatin1(t.cls);
        connect(b, &QToolButton::clicked, this, [this, cls] { stage_->setTool(cls); });
    }
    buttons_.first()->setChecked(true);
    // When the stage reports a tool as done, the arrow is checked again; the exclusive group
    // unchecks the others.
    connect(stage_, &DesignStage::toolDone, this, [this] { buttons_.first()->setChecked(true); });
    toolBar2_->addWidget(panel1_);
    toolBar2_->addSeparator();

    auto* panel2 = new QWidget;
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto* h = new QHBoxLayout(panel2);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    struct Cmd {
        const char* name;
        const char* hint;
        QStyle::StandardPixmap icon;
        std::function<void()> run;
    };
    const Cmd cmds[] = {
        {"BtFormOpen", "Formular öffnen", QStyle::SP_DialogOpenButton,
         [this] { MenFormOpenClick(); }},
        {"BtFormSave", "Formular speichern", QStyle::SP_DialogSaveButton,
         [this] { MenFormSaveClick(); }},
        {"BtLeft", "nach Links verschieben", QStyle::SP_ArrowLeft, [this] { BtLeftClick(); }},
        {"BtTop", "nach Oben verschieben", QStyle::SP_ArrowUp, [this] { BtTopClick(); }},
        {"BtBott", "nach Unten verschieben", QStyle::SP_ArrowDown, [this] { BtBottClick(); }},
        {"BtRight", "nach Rechts verschieben", QStyle::SP_ArrowRight, [this] { BtRightClick(); }},
        {"BtFormAutoNew", "Formular automatisch erstellen", QStyle::SP_FileDialogDetailedView,
         [this] { BtFormAutoNewClick(); }},
        {"BtFormDelete", "Formular löschen", QStyle::SP_TrashIcon, [this] { BtFormDelClick(); }},
        {"BtFormResize", "Formular vergrößern", QStyle::SP_TitleBarMaxButton,
         [this] { BtFormResizeClick(); }},
    };
    // Each command runs inside a handler that turns a std::exception into an error box, and
    // AddItem registers the action so main_.Item finds it by name.
    for (const Cmd& c : cmds) {
        auto* a =
            new QAction(main_.style()->standardIcon(c.icon), QString::fromUtf8(c.hint), toolBar2_);
        a->setObjectName(QString::fromLatin1(c.name));
        a->setToolTip(QString::fromUtf8(c.hint));
        a->setStatusTip(QString::fromUtf8(c.hint));
        const auto run = c.run;
        connect(a, &QAction::triggered, this, [run] {
            try {
                run();
            } catch (const std::exception& e) {
                ShowMessage(QString::fromLocal8Bit(e.what()), MsgKind::Error, MsgButtons::Ok);
            }
        });
        auto* b = new QToolButton(panel2);
        b->setDefaultAction(a);
        b->setAutoRaise(true);
        b->setObjectName(QString::fromLatin1(c.name) + QStringLiteral("Button"));
        h->addWidget(b);
        main_.AddItem(a);
    }
    toolBar2_->addWidget(panel2);
    // The automatic form is offered only when a Table1 is active at the time the bar is built.
    main_.Item(QStringLiteral("BtFormAutoNew"))
        ->setEnabled(main_.Data() && main_.Data()->Table1.active());
    toolBar2_->hide();
}

// Returns nullptr when no tool button has that name.
QToolButton* TFormDesigner::ToolButton(const QString& name) const {
    for (QToolButton* b : buttons_)
        if (b->objectName() == name) return b;
    return nullptr;
}

bool TFormDesigner::On() const {
    return stage_->active();
}

// Setting the switch's checked state is what runs DsnSwitch1Click, through the toggled connection
// made in RegisterDesignerCommands.
void TFormDesigner::setSwitch(bool on) {
    if (QAction* s = main_.Item(QStringLiteral("DsnSwitch1"))) s->setChecked(on);
}

// A disabled switch is left alone; the toggle handler does the actual work.
void TFormDesigner::MenFormDesClick() {
    QAction* s = main_.Item(QStringLiteral("DsnSwitch1"));
    if (s && s->isEnabled()) s->setChecked(!s->isChecked());
}

void TFormDesigner::DsnSwitch1Click(bool on) {
    // A call with the current state returns at once, so setting the switch twice has no further
    // effect.
    if (on == stage_->active()) return;
    if (QAction* m = main_.Item(QStringLiteral("MenFormDes"))) m->setChecked(on);
    for (const char* undo : {"MenEditUndo", "BtUndo"})
        if (QAction* a = main_.Item(QString::fromLatin1(undo))) a->setEnabled(!on);
    if (QAction* save = main_.Item(QStringLiteral("MenFormSave"))) save->setEnabled(on);
    // The master-slave button only with a second or third table.
    TData* data = main_.Data();
    // Whether a second or third table is open is read from their field-name lists; with neither
    // the panel is 252 px and DsnButton9 is hidden.
    const bool slave = data && (!data->FieldNames2.isEmpty() || !data->FieldNames3.isEmpty());
    panel1_->setFixedWidth(slave ? 280 : 252);
    ToolButton(QStringLiteral("DsnButton9"))->setVisible(slave);
    for (QToolButton* b : buttons_)
        b->setEnabled(on);
    toolBar2_->setVisible(on);
    if (on) {
        stage_->setActive(true);
        inspector_->setControls({});
        inspector_->show();
        return;
    }
    // The stage is taken out of the design state before the save question, and FormChanged is
    // cleared whether or not the user saves, so the question comes at most once.
    inspector_->hide();
    stage_->setActive(false);
    if (Wert.FormChanged && AskYesNo(QStringLiteral("Änderungen speichern?"), 190))
        area_.SaveForm(Wert.FormPath);
    Wert.FormChanged = 0;
    main_.ShowBasMaske(0);
}

void TFormDesigner::OpenFormular(const QString& file) {
    // The inspector's size is kept across the load and restored afterwards.
    const QSize inspectorSize = inspector_->size();
    const bool on = stage_->active();
    if (on) stage_->setActive(false); // the load runs outside the design state
    area_.OpenFormular(file);
    if (on) stage_->setActive(true);
    inspector_->resize(inspectorSize);
}

void TFormDesigner::MenFormOpenClick() {
    // Opening needs an active Table1; the dialog starts in the table's folder, and mode 2 then
    // applies the colours of the settings.
    if (!main_.Data() || !main_.Data()->Table1.active()) return;
    const QString file = openDialog(QFileInfo(Wert.TablePath).path());
    if (file.isEmpty()) return;
    OpenFormular(file);
    main_.ShowBasMaske(2);
}

void TFormDesigner::MenFormSaveClick() {
    // Saving works only in the design state; the proposal is the table's companion file with
    // ".FRM", and cancelling the dialog writes nothing.
    if (!stage_->active()) return;
    const QString proposed = CompanionPath(Wert.TablePath, QStringLiteral(".FRM"));
    QString file = proposed;
    // The table's own form is written without asking the first time only.
    if (QFileInfo::exists(proposed)) {
        file = saveDialog(proposed);
        if (file.isEmpty()) return;
    }
    stage_->clearSelection();
    area_.SaveForm(file);
}

void TFormDesigner::BtFormAutoNewClick() {
    const bool on = stage_->active();
    if (on) stage_->setActive(false);
    area_.BtFormAutoNewClick();
    if (on) stage_->setActive(true);
    // Without edit permission the new form is made read-only (mode 1); otherwise mode 0 touches no
    // read-only state.
    main_.ShowBasMaske(Wert.EditPermission < 1 ? 1 : 0);
}

void TFormDesigner::BtFormDelClick() {
    // The selection is emptied before its controls are deleted, so it refers to none of them.
    stage_->clearSelection();
    area_.BtFormDelClick();
}

// Each click adds 40 px to the stage, e.g. 400 becomes 440, with widgetResizable off so the stage
// keeps its size; the next resize of the area runs AdjustStage, which sets the height again.
void TFormDesigner::BtFormResizeClick() {
    QWidget* stage = area_.Stage();
    const int height = stage->height();
    area_.setWidgetResizable(false);
    stage->move(0, 0);
    stage->resize(std::max(0, area_.width() - 17), height + 40);
}

void TFormDesigner::DsnStage1ControlCreate(QWidget* w) {
    const FormContext ctx = area_.Context();
    auto bindEvents = [&] {
        // The events are set through SetProperty with handler names, so they reach BindEvent
        // through the context's bindEvent.
        SetProperty(w, "OnEndOfFile", Value::Id("EndOfFile"), ctx);
        SetProperty(w, "OnPrevNavigate", Value::Id("PrevNavigate"), ctx);
    };
    // size(19, true, 200) turns a new 0×0 edit into 200×19; a memo dragged to 120×40 keeps that
    // size, and only a height under 2 becomes 65.
    auto size = [w](int h, bool always, int minW) {
        int height = w->height();
        if (always || height < 2) height = h;
        w->resize(w->width() < 2 ? minW : w->width(), height);
    };
    auto chooseField = [&](const char* source, const char* field) {
        QString name;
        ChooseField(w, name, QString::fromLatin1(source), QString::fromLatin1(field));
    };
    if (qobject_cast<QLabel*>(w)) {
        size(19, true, 50);
    } else if (qobject_cast<TBevel*>(w)) {
        // as placed
    } else if (auto* e = qobject_cast<TZebEdit*>(w)) {
        size(19, true, 200);
        // The chooser opens only when the control has no field yet.
        if (e->DataField().isEmpty()) chooseField("DataSource", "DataField");
        bindEvents();
        SetProperty(w, "MaxLength", Value::Int(0), ctx);
    } else if (auto* m = qobject_cast<TZebMemo*>(w)) {
        size(65, false, 300);
        if (m->DataField().isEmpty()) chooseField("DataSource", "DataField");
        bindEvents();
    } else if (auto* c = qobject_cast<TZebComboBox*>(w)) {
        size(19, true, 150);
        if (c->DataField().isEmpty()) chooseField("DataSource", "DataField");
        bindEvents();
        SetProperty(w, "MaxLength", Value::Int(0), ctx);
    } else if (auto* b = qobject_cast<TZebCheckBox*>(w)) {
        size(19, true, 110);
        if (b->DataField().isEmpty()) chooseField("DataSource", "DataField");
        bindEvents();
    } else if (auto* i = qobject_cast<TZebImage*>(w)) {
        // Images get no navigation events.
        size(72, false, 72);
        if (i->DataField().isEmpty()) chooseField("DataSource", "DataField");
    } else if (auto* g = qobject_cast<TZebGrid*>(w)) {
        size(65, false, 300);
        if (!g->DataSource()) {
            // The chooser's field is not used: a grid has no field property.
            QString unused;
            ChooseField(w, unused, QStringLiteral("DataSource"), QString());
        }
    } else if (auto* l = qobject_cast<TZebLookupComboBox*>(w)) {
        size(19, true, 150);
        if (!l->DataSource()) chooseField("DataSource", "DataField");
        bindEvents();
    }
    // Every new control marks the form as changed, whatever its class.
    Wert.FormChanged = 1;
    inspector_->refresh();
}

bool TFormDesigner::ChooseField(QWidget* w, QString& field, const QString& sourceProperty,
                                const QString& fieldProperty) {
    TData* data = main_.Data();
    // Returns false without data or when the chooser is cancelled; the second table is preselected
    // for a ListSource, the first otherwise.
    if (!data) return false;
    TSelField dialog(*data, TSelField::Mode::Chooser, &main_);
    dialog.SetTypeSet(typeSet(w));
    dialog.SelectDatabase(sourceProperty == QLatin1String("ListSource") ? 1 : 0);
    dialog.SelectField(field);
    if (!runChooser(dialog)) return false;
    const FormContext ctx = area_.Context();
    const std::string cls = ClassOf(w);
    // The source is set only when the class has that property and the chosen source has a form
    // name.
    if (FindProperty(cls, sourceProperty.toStdString()) && dialog.CurrentSource()) {
        const QString ref = ctx.sourceName(dialog.CurrentSource());
        if (!ref.isEmpty())
            SetProperty(w, sourceProperty.toStdString(), Value::Id(ref.toStdString()), ctx);
    }
    const QString chosen = dialog.SelectedField();
    // An empty choice leaves field and the property as they were; a chosen name is stored
    // converted by Utf8ToAnsi.
    if (!chosen.isEmpty()) {
        field = chosen;
        if (!fieldProperty.isEmpty() && FindProperty(cls, fieldProperty.toStdString()))
            SetProperty(w, fieldProperty.toStdString(),
                        Value::Str(Utf8ToAnsi(chosen.toStdString())), ctx);
    }
    inspector_->refresh();
    return true;
}

void TFormDesigner::DsnInspector1BtnClick(const QList<QWidget*>& controls, QString& value,
                                          const QString& property) {
    // Every property except Font acts on the first selected control only; Font goes to all of
    // them.
    if (controls.isEmpty()) return;
    QWidget* target = controls.first();
    const FormContext ctx = area_.Context();
    if (property == QLatin1String("DataField")) {
        ChooseField(target, value, QStringLiteral("DataSource"), QStringLiteral("DataField"));
    } else if (property == QLatin1String("KeyField") || property == QLatin1String("ListField")) {
        ChooseField(target, value, QStringLiteral("ListSource"), property);
    } else if (property == QLatin1String("Items")) {
        // The current items are read only from a QComboBox and written back as a list of strings
        // to Items.Strings.
        QStringList lines;
        if (auto* c = qobject_cast<QComboBox*>(target))
            for (int i = 0; i < c->count(); ++i)
                lines << c->itemText(i);
        if (!editItems(lines, &main_)) return;
        Value v;
        v.type = VType::List;
        for (const QString& l : lines)
            v.list.push_back(Value::Str(Utf8ToAnsi(l.toStdString())));
        SetProperty(target, "Items.Strings", v, ctx);
    } else if (property == QLatin1String("Color")) {
        const std::optional<Value> cur = GetProperty(target, "Color", ctx);
        QColor start = ButtonFace();
        // The start colour comes from the current Color, as a name for an identifier and as a
        // number otherwise; the choice is handed back only through value, as a number.
        if (cur)
            start = ColorFromName(cur->type == VType::Ident ? QString::fromLatin1(cur->s.c_str())
                                                            : QString::number(cur->i),
                                  start);
        const QColor c = QColorDialog::getColor(start, &main_, QStringLiteral("Farbe"));
        if (c.isValid()) value = QString::number(ColorToNumber(c));
    } else if (property == QLatin1String("Font")) {
        // The font is set on the widgets directly and value stays unchanged.
        bool ok = false;
        const QFont f =
            QFontDialog::getFont(&ok, target->font(), &main_, QStringLiteral("Schrift"));
        if (ok)
            for (QWidget* w : controls)
                w->setFont(f);
    }
}

// Each returns false while the designer is off.
bool TFormDesigner::Cut() {
    return stage_->active() && stage_->cutSelection();
}
bool TFormDesigner::Copy() {
    return stage_->active() && stage_->copySelection();
}
bool TFormDesigner::Paste() {
    return stage_->active() && stage_->paste();
}

TFormDesigner* RegisterDesignerCommands(TMainForm& main, TFormArea* area) {
    // The designer is parented to the main window, which therefore owns it.
    auto* d = new TFormDesigner(main, *area);
    QAction* sw = main.Item(QStringLiteral("DsnSwitch1"));
    if (QAction* m = main.Item(QStringLiteral("MenFormDes"))) m->setCheckable(true);
    QObject::connect(sw, &QAction::toggled, d, [d](bool on) { d->DsnSwitch1Click(on); });
    // A table that closes takes the form with it: the designer goes off without the question.
    QObject::connect(sw, &QAction::changed, d, [d, sw] {
        // Clearing FormChanged first makes DsnSwitch1Click skip the save question when the switch
        // turns off.
        if (!sw->isEnabled() && sw->isChecked()) {
            Wert.FormChanged = 0;
            sw->setChecked(false);
        }
    });
    main.SetCommand(QStringLiteral("MenFormDes"), [d] { d->MenFormDesClick(); });
    main.SetCommand(QStringLiteral("MenFormOpen"), [d] { d->MenFormOpenClick(); });
    main.SetCommand(QStringLiteral("MenFormSave"), [d] { d->MenFormSaveClick(); });
    main.SetCommand(QStringLiteral("MenDataOption"), [&main] {
        if (main.Data()) MenDataOptionClick(*main.Data(), &main);
    });
    for (const char* name : {"MenEditCut", "BtCut"})
        main.SetCommand(QString::fromLatin1(name), [&main, d] {
            main.MenEditFocusCommand("cut");
            d->Cut();
        });
    for (const char* name : {"MenEditCopy", "BtCopy"})
        main.SetCommand(QString::fromLatin1(name), [&main, d] {
            main.MenEditFocusCommand("copy");
            d->Copy();
        });
    for (const char* name : {"MenEditPaste", "BtPaste"})
        main.SetCommand(QString::fromLatin1(name), [&main, d] {
            main.MenEditFocusCommand("paste");
            d->Paste();
        });
    return d;
}

} // namespace tabulon::app
