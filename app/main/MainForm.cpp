/*
 * The main window builds every menu item and tool button as a named CommandAction in items_. That
 * lookup table drives enabling: SetMenuState switches the items in the open and edit lists, and
 * ApplyAvailability then disables any command without a handler until SetCommand supplies one. The
 * data module (TData) reports back through SetStatus and the form hooks, and SetStatus also keeps
 * the delete-mark banner in step with the current record. Every command runs inside Guard, so an
 * exception turns into an error box and never escapes a click. The idle timer's tick posts pending
 * edits and, after enough keyboard idleness, saves by reopening the table. The first show starts
 * the table opening through FormActivate.
 */
#include "app/main/MainForm.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/data/CopyAll.h"
#include "app/data/Settings.h"
#include "app/main/FileType.h"
#include "app/main/Help.h"
#include "app/main/PictureCommands.h"
#include "app/main/Icons.h"
#include "app/main/LibraryBinding.h"
#include "app/main/LockWait.h"
#include "app/main/Messages.h"
#include "app/main/RecordForm.h"
#include "db/ErrorText.h"
#include "fulltext/FtsApi.h"

namespace tabulon::app {

namespace {

// Items enabled while a table is open, and those that also need the edit permission.
const char* const kOpenItems[] = {
    "MenFileExport", "MenFormOpen", "MenFilePrintListe", "MenFilePrnRec", "MenFileClose",
    "MenEditTable",  "MenEditCopyAll", "MenSeek",        "MenData",       "MenOptSetup",
    "MenOptFoto",    "BtPrint",     "BtFTS",             "BtFirst",       "BtPrior",
    "BtNext",        "BtLast",      "BtTabVw",           "BtBildAnzeigen",
    "MenFileTransfer"};
// These need both an open table and an edit permission above 0. The kOpenItems above need only the
// open table.
const char* const kEditItems[] = {
    "MenFileAppend", "MenFileFieldAppend", "MenFileSave",     "MenFileSaveAs",
    "MenFormDes",    "MenEditAppend",      "MenEditRecCopy",  "MenEditDelete",
    "MenEditDeleteAll", "MenEditPasteAll", "MenFileReplace",  "MenDataEditInd",
    "MenDataOption", "MenFileStructur",    "MenDataKonv",     "MenOptPrgTitle",
    "BtAppnd",       "BtDelRec",           "DsnSwitch1",      "BtBildEinfuegen"};

// Never switched by SetMenuState: enabled whenever they are backed by a handler.
const char* const kAlwaysItems[] = {"MenFileNew",    "MenFileOpen",     "MenFilePrnDesigner",
                                    "MenFileExit",   "MenEditUndo",     "MenEditCut",
                                    "MenEditCopy",   "MenEditPaste",    "MenHelpContents",
                                    "MenHelpSearch", "MenHelpHowToUse", "MenHelpTips",
                                    "MenHelpAbout",  "BtExit",          "BtOpen",
                                    "BtUndo",        "BtCut",           "BtCopy",
                                    "BtPaste"};

// Stored as UTF-8 and converted with fromUtf8 where it is used.
const char* const kNotYetAvailable = "Diese Funktion ist in dieser Version noch nicht verfügbar.";

// An exact match against the names of one list.
bool listed(const char* const* begin, const char* const* end, const QString& name) {
    return std::any_of(begin, end, [&](const char* n) { return name == QLatin1String(n); });
}

// A status panel that never cuts its text: the fixed panels grow to it, the
// stretching one shortens it in the middle and shows it whole as its tooltip.
class StatusPanel : public QLabel {
public:
    // The stretching panel ignores its text's width in the layout, so a long path cannot widen the
    // status bar or the window.
    StatusPanel(bool stretching, QWidget* parent) : QLabel(parent), stretching_(stretching) {
        if (stretching_) setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setIndent(4);
    }
    void setFullText(const QString& text) {
        full_ = text;
        refresh();
    }
    const QString& fullText() const { return full_; }
    // Room a text needs inside the panel's frame.
    int widthFor(const QString& text) const {
        // Text advance plus frame, margins and indent on both sides, and 4 pixels of slack.
        return fontMetrics().horizontalAdvance(text) + 2 * frameWidth() + 2 * margin() + indent() +
               4;
    }
    void refresh() {
        if (!stretching_) {
            // Fixed panels only ever grow to fit a text. A shorter text later keeps the wider
            // panel.
            if (widthFor(full_) > width()) setFixedWidth(widthFor(full_));
            setText(full_);
            return;
        }
        // The room is the contents width less the margins, the indent and 2 pixels of slack.
        const int room = contentsRect().width() - 2 * margin() - indent() - 2;
        // Before the window is laid out the panel has no width of its own yet.
        const bool fits = !isVisible() || fontMetrics().horizontalAdvance(full_) <= room;
        // Eliding needs a positive room. Example: "C:/a/very/long/path.dbf" in a narrow panel
        // becomes "C:/a/ve…path.dbf", and the tooltip shows the whole path.
        setText(fits || room <= 0 ? full_ : fontMetrics().elidedText(full_, Qt::ElideMiddle, room));
        setToolTip(fits ? QString() : full_);
    }

protected:
    // A resize changes the room, so only the stretching panel elides again. Fixed panels keep
    // their text.
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        if (stretching_) refresh();
    }

private:
    bool stretching_;
    QString full_;
};

// A menu item or tool button that can tell whether anything handles it: the
// menu or tool bar showing it listens too, so receivers are counted from the
// number it had once it was shown.
class CommandAction : public QAction {
public:
    using QAction::QAction;
    // Called right after the action is added to its menu or tool bar, so the connections made by
    // that container become the baseline.
    void markShown() { shown_ = listeners(); }
    bool handled() const { return listeners() > shown_; }

private:
    // Both signals are counted, so an action with only a toggled handler also counts as handled.
    int listeners() const {
        return receivers(SIGNAL(triggered(bool))) + receivers(SIGNAL(toggled(bool)));
    }
    int shown_ = 0;
};

QString errorText(const std::exception& e) {
    return db::ErrorText(e);
}

} // namespace

// SetMessageAnchor comes first so that boxes raised during construction are centred on this
// window. BuildToolBar must run before StartSize, which measures the tool bar.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Datenbank"));
    SetMessageAnchor(this);
    BuildMenus();
    BuildToolBar();

    // Above the form: the banner that shows a delete-marked record.
    auto* central = new QWidget(this);
    centralLayout_ = new QVBoxLayout(central);
    centralLayout_->setContentsMargins(0, 0, 0, 0);
    centralLayout_->setSpacing(0);
    deleteBanner_ = new QLabel(QStringLiteral("Datensatz ist zur Löschung markiert"), central);
    deleteBanner_->setObjectName(QStringLiteral("DeleteBanner"));
    deleteBanner_->setAlignment(Qt::AlignCenter);
    deleteBanner_->setAutoFillBackground(true);
    {
        QPalette p = deleteBanner_->palette();
        p.setColor(QPalette::Window, QColor(192, 0, 0));
        p.setColor(QPalette::WindowText, Qt::white);
        deleteBanner_->setPalette(p);
        QFont f = deleteBanner_->font();
        f.setBold(true);
        deleteBanner_->setFont(f);
        deleteBanner_->setMargin(4);
    }
    deleteBanner_->hide();
    centralLayout_->addWidget(deleteBanner_);
    scrollBox_ = new QScrollArea(central);
    scrollBox_->setObjectName(QStringLiteral("ScrollBox1"));
    scrollBox_->setWidgetResizable(true);
    centralLayout_->addWidget(scrollBox_, 1);
    setCentralWidget(central);

    auto* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    // Panels 0 and 1 have fixed widths. Panel 2 stretches with factor 1 and takes the rest of the
    // status bar.
    for (int i = 0; i < 3; ++i) {
        panels_[i] = new StatusPanel(i == 2, bar);
        panels_[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
        panels_[i]->setFrameShape(QFrame::StyledPanel);
        panels_[i]->setFrameShadow(QFrame::Sunken);
        bar->addWidget(panels_[i], i == 2 ? 1 : 0);
    }
    SizePanels();

    // The timer's ticks drive the idle save in Timer1Timer.
    connect(&timer_, &QTimer::timeout, this, [this] { Timer1Timer(); });
    setAcceptDrops(true);
    recent_.Load();
    RebuildRecentMenu();
    // The stored geometry is read here but only applied after the expression functions and the
    // lock wait are set up.
    const QByteArray placement =
        QSettings(QStringLiteral("Fundus"), QStringLiteral("Tabulon")).value("MainForm/Geometry").toByteArray();

    // FormCreate: the expression functions write their definitions first.
    zeb::SetUdfDll();
    InstallLockWait();
    Wert.FormChanged = 0;
    Wert.LogEnabled = 1;
    // When no geometry is stored, or it cannot be restored, the window gets the computed start
    // size. startSized_ makes showEvent widen it once more after the bars are polished.
    if (placement.isEmpty() || !restoreGeometry(placement)) {
        resize(StartSize());
        startSized_ = true;
    }
    showDeleteBanner_ = QSettings(QStringLiteral("Fundus"), QStringLiteral("Tabulon"))
                            .value(QStringLiteral("MainForm/DeleteMarkBanner"), true)
                            .toBool();
    {
        // The blocker stops the toggled handler from writing the value that was just read back
        // into the settings.
        const QSignalBlocker quiet(Item(QStringLiteral("MenOptDeleteBanner")));
        Item(QStringLiteral("MenOptDeleteBanner"))->setChecked(showDeleteBanner_);
    }
}

// Stopping the timer first keeps a tick from running during teardown. The form area is cleared and
// deleted while the data module still exists, because its controls are bound to its sources.
TMainForm::~TMainForm() {
    timer_.Stop();
    // The form's controls are bound to the data module's sources: they go first.
    if (area_.widget) {
        if (area_.clear) area_.clear();
        delete area_.widget;
        area_ = FormAreaHooks();
    }
    if (form_) form_->Clear();
    data_.reset();
    SetMessageAnchor(nullptr);
}

// Must run before the first show: FormActivate, the navigation buttons and the timer all
// dereference data_.
void TMainForm::CreateData() {
    data_ = std::make_unique<TData>(this);
    form_ = new RecordForm(data_->DataSource1);
    // A positive step pages to the next record, anything else to the previous one. Both run under
    // Guard, like a button click.
    form_->OnPage = [this](int step) { Guard([&] { step > 0 ? BtNextClick() : BtPriorClick(); }); };
    form_->OnError = [](const QString& text) { ShowMessage(text, MsgKind::Error, MsgButtons::Ok); };
    scrollBox_->setWidget(form_);
    // Nothing is open yet, so every open and edit item starts disabled.
    SetMenuState(0, false);
    Item(QStringLiteral("MenFormSave"))->setEnabled(false);
    Item(QStringLiteral("MenOptFoto"))->setVisible(false);
}

// A hooks value without a widget is ignored and the plain form stays.
void TMainForm::SetFormArea(FormAreaHooks hooks) {
    if (!hooks.widget) return;
    if (form_) form_->Clear();
    area_ = std::move(hooks);
    // The scroll area owns the form set with setWidget, so deleting it also destroys form_. The
    // pointer is cleared just below.
    delete scrollBox_; // the plain form and its scroll box go
    centralLayout_->addWidget(area_.widget, 1);
    scrollBox_ = nullptr;
    form_ = nullptr;
}

// Unknown names and empty handlers are ignored.
void TMainForm::SetCommand(const QString& name, std::function<void()> handler) {
    QAction* action = Item(name);
    if (!action || !handler) return;
    // Every earlier triggered connection to this window is dropped first, so replacing a handler
    // never runs both the old one and the new one.
    disconnect(action, &QAction::triggered, this, nullptr);
    connect(action, &QAction::triggered, this, [this, handler] { Guard(handler); });
    // Re-enables the item and restores its tooltip if it was marked as not yet available.
    ApplyAvailability(action);
}

bool TMainForm::Backed(const QAction* action) {
    // Submenus and separators never need a handler. Actions that are not CommandActions, such as
    // menu title actions, count as backed too.
    if (action->menu() || action->isSeparator()) return true;
    const auto* command = dynamic_cast<const CommandAction*>(action);
    return !command || command->handled();
}

// The one place that keeps commands without a handler from doing nothing: they
// are disabled and say so in their tooltip until a handler is set (SetCommand).
void TMainForm::ApplyAvailability(QAction* action) {
    // The property marks items already switched off for lacking a handler. It makes the normal
    // tooltip be saved only once, so a repeated call cannot save the "not yet available" text over
    // it.
    const bool unbacked = action->property("notYetAvailable").toBool();
    if (!Backed(action)) {
        if (!unbacked) {
            action->setProperty("notYetAvailable", true);
            action->setProperty("normalToolTip", action->toolTip());
        }
        action->setEnabled(false);
        action->setToolTip(QString::fromUtf8(kNotYetAvailable));
        return;
    }
    // An item that was never marked keeps whatever enabled state SetMenuState gave it.
    if (!unbacked) return;
    action->setProperty("notYetAvailable", false);
    action->setToolTip(action->property("normalToolTip").toString());
    // A newly backed item gets the state its list prescribes. Items in no list become enabled,
    // except MenFormSave and BtFormAutoNew.
    const QString name = action->objectName();
    if (listed(std::begin(kAlwaysItems), std::end(kAlwaysItems), name))
        action->setEnabled(true);
    else if (listed(std::begin(kOpenItems), std::end(kOpenItems), name))
        action->setEnabled(tableOpen_);
    else if (listed(std::begin(kEditItems), std::end(kEditItems), name))
        action->setEnabled(tableOpen_ && editPermission_ > 0);
    else if (name != QLatin1String("MenFormSave") && name != QLatin1String("BtFormAutoNew"))
        action->setEnabled(true); // the form's own rules switch those two
}

void TMainForm::ApplyAvailability() {
    for (QAction* a : std::as_const(items_))
        ApplyAvailability(a);
}

// ---------------------------------------------------------------- building

QAction* TMainForm::MakeItem(QMenu* menu, const QString& name, const QString& caption,
                             const QString& hint, std::function<void()> handler,
                             const QKeySequence& shortcut) {
    // markShown has to come after addAction and before the handler's connect, so only the handler
    // counts as a listener beyond the baseline.
    auto* action = new CommandAction(caption, menu);
    menu->addAction(action);
    action->markShown();
    action->setObjectName(name);
    if (const QIcon icon = CommandIcon(name); !icon.isNull()) action->setIcon(icon);
    action->setStatusTip(hint);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    // An empty handler leaves the item unbacked, and ApplyAvailability then disables it.
    if (handler)
        connect(action, &QAction::triggered, this, [this, handler] { Guard(handler); });
    items_.insert(name, action);
    return action;
}

void TMainForm::BuildMenus() {
    auto* bar = menuBar();
    // An empty function object: items made with it stay unavailable until SetCommand gives them a
    // handler.
    auto none = std::function<void()>();

    fileMenu_ = bar->addMenu(QStringLiteral("&Datei"));
    fileMenu_->setObjectName(QStringLiteral("MenFile"));
    MakeItem(fileMenu_, "MenFileNew", "&Neu...", "Neue Tabelle erstellen", [this] { MenFileNewClick(); });
    MakeItem(fileMenu_, "MenFileOpen", "Ö&ffnen...", "Datenbank öffnen", [this] { MenFileOpenClick(); });
    fileMenu_->addSeparator();
    MakeItem(fileMenu_, "MenFileAppend", "&Anfügen...", "Fremde Datenbanktabelle an die aktuelle anfügen", none);
    MakeItem(fileMenu_, "MenFileFieldAppend", "&Zusammenfügen...", "Daten aus Feldern einer 2. Datenbank einfügen", none);
    fileMenu_->addSeparator();
    MakeItem(fileMenu_, "MenFileSave", "&Speichern", "Datenbank zwischenspeichern", [this] { MenFileSaveClick(); });
    MakeItem(fileMenu_, "MenFileSaveAs", "Speichern &unter...", "Datenbank unter anderen Namen speichern", [this] { MenFileSaveAsClick(); });
    MakeItem(fileMenu_, "MenFileExport", "&Exportieren...", "Daten exportieren", none);
    MakeItem(fileMenu_, "MenFileTransfer", "In Daten&bank übertragen...",
             "Tabelle in eine SQLite- oder PostgreSQL-Datenbank übertragen", none);
    fileMenu_->addSeparator();
    MakeItem(fileMenu_, "MenFormOpen", "For&mular öffnen...", "öffnet ein Formular zur Datenbank", none);
    MakeItem(fileMenu_, "MenFormDes", "F&ormulardesigner", "Designer für Datenformular starten", none);
    MakeItem(fileMenu_, "MenFormSave", "Formular speichern...", "Formular speichern", none);
    fileMenu_->addSeparator();
    MakeItem(fileMenu_, "MenFilePrnDesigner", "Re&portdesigner...", "Reportdesigner zum erstellen oder bearbeiten eines Reports", none);
    MakeItem(fileMenu_, "MenFilePrintListe", "&Drucken - Liste", "Drucke aktuelle Datenmenge in einer Liste", none);
    MakeItem(fileMenu_, "MenFilePrnRec", "D&rucken - Datensatz", "Drucke aktuellen Datensatz", none, QKeySequence(QStringLiteral("Ctrl+P")));
    fileMenu_->addSeparator();
    MakeItem(fileMenu_, "MenFileClose", "S&chließen", "aktuelle Datenbank schließen", [this] { MenFileCloseClick(); });
    MakeItem(fileMenu_, "MenFileExit", "&Exit", "Programm beenden", [this] { close(); });

    auto* edit = bar->addMenu(QStringLiteral("&Bearbeiten"));
    edit->setObjectName(QStringLiteral("MenEdit"));
    MakeItem(edit, "MenEditTable", "&Tabellenansicht", "Tabellenansicht", none);
    edit->addSeparator();
    MakeItem(edit, "MenEditAppend", "&Neuer Datensatz", "neuen Datensatz anfügen", [this] { MenEditAppendClick(); });
    MakeItem(edit, "MenEditRecCopy", "Daten&satz kopieren", "aktuellen Datensatz an das Dateiende kopieren (inkl. Memofelder)", none, QKeySequence(QStringLiteral("Ctrl+W")));
    MakeItem(edit, "MenEditDelete", "&Löschmarkierung", "Löschmarkierung setzen oder aufheben", [this] { MenEditDeleteClick(); }, QKeySequence(QStringLiteral("Ctrl+D")));
    MakeItem(edit, "MenEditDeleteAll", "T&otale Löschmarkierung", "alle Datensätze löschmarkieren oder aufheben", none);
    edit->addSeparator();
    MakeItem(edit, "MenEditUndo", "&Rückgängig", "Letzte Eingabe rückgängig", [this] { MenEditFocusCommand("undo"); }, QKeySequence(QStringLiteral("Ctrl+Z")));
    MakeItem(edit, "MenEditCut", "A&usschneiden", "Ausschneiden", [this] { MenEditFocusCommand("cut"); }, QKeySequence(QStringLiteral("Ctrl+X")));
    MakeItem(edit, "MenEditCopy", "&Kopieren", "Kopieren", [this] { MenEditFocusCommand("copy"); }, QKeySequence(QStringLiteral("Ctrl+C")));
    MakeItem(edit, "MenEditPaste", "&Einfügen", "Einfügen", [this] { MenEditFocusCommand("paste"); }, QKeySequence(QStringLiteral("Ctrl+V")));
    edit->addSeparator();
    MakeItem(edit, "MenEditCopyAll", "&Alles kopieren", "Alle Felder in die Zwischenablage kopieren", [this] { MenEditCopyAllClick(); }, QKeySequence(QStringLiteral("Ctrl+A")));
    MakeItem(edit, "MenEditPasteAll", "Alles e&infügen", "Alle Felder aus der Zwischenablage in den aktuellen Datensatz kopieren", [this] { MenEditPasteAllClick(); });
    edit->addSeparator();
    MakeItem(edit, "MenFileReplace", "Erset&zen...", "Suchen und Ersetzen", none);

    auto* seek = bar->addMenu(QStringLiteral("&Suchen"));
    // The menu's own action goes into items_ so that SetMenuState can enable or disable the whole
    // Suchen menu through kOpenItems.
    items_.insert(QStringLiteral("MenSeek"), seek->menuAction());
    seek->setObjectName(QStringLiteral("MenSeek"));
    MakeItem(seek, "MenSeekIndex", "&Indexsuche...", "Datenbank mit Hilfe der Indexdatei durchsuche", none);
    MakeItem(seek, "MenSeekRec", "&Datensatz...", "Datensatz suchen", none);
    seek->addSeparator();
    MakeItem(seek, "MenSeekAbfr", "&Abfragedesigner...", "Abfragedesigner für komplexe Abfragen starten", none);
    MakeItem(seek, "MenSeekProtokoll", "&Protokoll ansehen", "Protokoll des Reportdesigners", none);
    MakeItem(seek, "MenSeekBatchFile", "A&bfragedatei starten...", "Abfragedatei für z.B. Statistiken starten", none);
    seek->addSeparator();
    MakeItem(seek, "MenSeekFull", "&Volltextsuche...", "Volltextsuche", none, QKeySequence(QStringLiteral("Ctrl+F")));

    auto* dataMenu = bar->addMenu(QStringLiteral("Daten&bank"));
    items_.insert(QStringLiteral("MenData"), dataMenu->menuAction());
    dataMenu->setObjectName(QStringLiteral("MenData"));
    MakeItem(dataMenu, "MenDataInd", "&Sortierung...", "Sortierung erstellen und ändern", none);
    MakeItem(dataMenu, "MenDataEditInd", "Index &bearbeiten...", "Index erstellen oder bearbeiten", none);
    dataMenu->addSeparator();
    MakeItem(dataMenu, "MenDataOption", "&Feldoptionen...", "Feldoptionen und Masken festlegen", none);
    MakeItem(dataMenu, "MenFileStructur", "&Tabellenstruktur...", "Datenbankstruktur verändern", [this] { MenFileStructurClick(); });
    auto* konv = dataMenu->addMenu(QStringLiteral("&Zeichensatz konvertieren"));
    konv->setObjectName(QStringLiteral("MenDataKonv"));
    konv->menuAction()->setStatusTip(QStringLiteral("OEM - ANSI Zeichensatzkonvertierung"));
    // Registered under the submenu's name, which kEditItems lists, so the conversion submenu
    // follows the edit permission.
    items_.insert(QStringLiteral("MenDataKonv"), konv->menuAction());
    MakeItem(konv, "MenKonvDOS2Win", "DOS zu Windows", QString(), none);
    MakeItem(konv, "MenKonvWin2DOS", "Windows zu DOS", QString(), none);

    auto* opt = bar->addMenu(QStringLiteral("&Optionen"));
    opt->setObjectName(QStringLiteral("MenOpt"));
    MakeItem(opt, "MenOptSetup", "&Einstellungen...", "Programmeinstellungen", [this] { MenOptSetupClick(); });
    MakeItem(opt, "MenOptPrgTitle", "Programmtitel...", "Angezeigter Programmname", [this] { MenOptPrgTitleClick(); });
    MakeItem(opt, "MenOptFoto", "&Bildanzeige...", "Einstellungen zur Bildanzeige", [this] { MenOptFotoClick(); });
    opt->addSeparator();
    // Made with no handler. The toggled connection below makes it count as backed, since listeners
    // counts toggled receivers too.
    auto* banner =
        MakeItem(opt, "MenOptDeleteBanner", "&Löschmarkierung im Formular zeigen",
                 "Löschmarkierte Datensätze im Formular mit einem roten Band kennzeichnen", none);
    banner->setCheckable(true);
    connect(banner, &QAction::toggled, this, [this](bool on) { SetDeleteBannerShown(on); });

    auto* help = bar->addMenu(QStringLiteral("&Hilfe"));
    help->setObjectName(QStringLiteral("MenHelp"));
    MakeItem(help, "MenHelpContents", "&Inhalt", "Hilfe Inhaltsübersicht", [] { ShowHelp(); }, QKeySequence(Qt::Key_F1));
    MakeItem(help, "MenHelpSearch", "&Suchen über Schlüsselwort...", "Suchen über Index", [] { ShowHelpIndex(); });
    MakeItem(help, "MenHelpHowToUse", "&Hilfe benutzen", QString(), [] { ShowHelp(QStringLiteral("Hilfe benutzen")); });
    help->addSeparator();
    MakeItem(help, "MenHelpTips", "&Tips anzeigen", "Tips-Box anzeigen", [this] { MenHelpTipsClick(); });
    MakeItem(help, "MenHelpAbout", "I&nformation...", "Programminformation", [this] { MenHelpAboutClick(); });

    // Added after every item, so the recent files that RebuildRecentMenu appends appear below this
    // separator.
    recentSeparator_ = fileMenu_->addSeparator();
    // Commands not yet available say so in a tooltip.
    for (QMenu* menu : bar->findChildren<QMenu*>())
        menu->setToolTipsVisible(true);
}

// icon is a QStyle::StandardPixmap value and is used only when the icon theme has no icon for the
// name.
QAction* TMainForm::MakeButton(const QString& name, const QString& text, int icon,
                               std::function<void()> handler) {
    QIcon shown = CommandIcon(name);
    if (shown.isNull()) shown = style()->standardIcon(QStyle::StandardPixmap(icon));
    auto* action = new CommandAction(shown, text, toolBar_);
    toolBar_->addAction(action);
    action->markShown();
    action->setObjectName(name);
    if (handler) connect(action, &QAction::triggered, this, [this, handler] { Guard(handler); });
    items_.insert(name, action);
    return action;
}

void TMainForm::BuildToolBar() {
    toolBar_ = addToolBar(QStringLiteral("ToolBar1"));
    toolBar_->setObjectName(QStringLiteral("ToolBar1"));
    toolBar_->setMovable(false);
    toolBar_->setIconSize(QSize(20, 20));
    auto none = std::function<void()>();
    MakeButton("BtExit", "Beenden", QStyle::SP_DialogCloseButton, [this] { close(); });
    MakeButton("BtOpen", "Öffnen", QStyle::SP_DialogOpenButton, [this] { MenFileOpenClick(); });
    MakeButton("BtPrint", "Drucken", QStyle::SP_FileIcon, none);
    toolBar_->addSeparator();
    MakeButton("BtUndo", "Rückgängig", QStyle::SP_ArrowBack, [this] { MenEditFocusCommand("undo"); });
    MakeButton("BtCut", "Ausschneiden", QStyle::SP_DialogDiscardButton, [this] { MenEditFocusCommand("cut"); });
    MakeButton("BtCopy", "Kopieren", QStyle::SP_FileDialogNewFolder, [this] { MenEditFocusCommand("copy"); });
    MakeButton("BtPaste", "Einfügen", QStyle::SP_DialogSaveButton, [this] { MenEditFocusCommand("paste"); });
    toolBar_->addSeparator();
    MakeButton("BtFTS", "Volltextsuche", QStyle::SP_FileDialogContentsView, none);
    toolBar_->addSeparator();
    MakeButton("BtFirst", "Erster", QStyle::SP_MediaSkipBackward, [this] { BtFirstClick(); });
    MakeButton("BtPrior", "Vorheriger", QStyle::SP_MediaSeekBackward, [this] { BtPriorClick(); });
    MakeButton("BtNext", "Nächster", QStyle::SP_MediaSeekForward, [this] { BtNextClick(); });
    MakeButton("BtLast", "Letzter", QStyle::SP_MediaSkipForward, [this] { BtLastClick(); });
    toolBar_->addSeparator();
    MakeButton("BtAppnd", "Neu", QStyle::SP_FileDialogNewFolder, [this] { MenEditAppendClick(); });
    MakeButton("BtDelRec", "Löschmarkierung", QStyle::SP_TrashIcon, [this] { MenEditDeleteClick(); });
    toolBar_->addSeparator();
    auto* designer = MakeButton("DsnSwitch1", "Designer", QStyle::SP_FileDialogDetailedView, none);
    designer->setCheckable(true);
    // designerOn_ is only recorded here. Timer1Timer reads it and skips the idle save while the
    // designer button is checked.
    connect(designer, &QAction::toggled, this, [this](bool on) { designerOn_ = on; });
    designer->setToolTip(QStringLiteral("Formulardesigner"));
    designer->setStatusTip(QStringLiteral("Formulardesigner"));
    MakeButton("BtTabVw", "Tabelle", QStyle::SP_FileDialogListView, none);
    // A hidden separator before the picture buttons. It is stored in items_ so that
    // SetPictureCommands can show it.
    auto* sep = toolBar_->addSeparator();
    sep->setObjectName(QStringLiteral("ToolButton3"));
    sep->setVisible(false);
    items_.insert(QStringLiteral("ToolButton3"), sep);
}

void TMainForm::SetHints() {
    const struct {
        const char* names[2];
        const char* hint;
    } hints[] = {
        {{"BtExit", "MenFileExit"}, "Programm beenden"},
        {{"BtOpen", "MenFileOpen"}, "Datenbank öffnen"},
        {{"BtPrint", "MenFilePrnRec"}, "Drucke aktuellen Datensatz"},
        {{"BtUndo", "MenEditUndo"}, "Letzte Eingabe rückgängig"},
        {{"BtCut", "MenEditCut"}, "Ausschneiden"},
        {{"BtCopy", "MenEditCopy"}, "Kopieren"},
        {{"BtPaste", "MenEditPaste"}, "Einfügen"},
        {{"BtFTS", "MenSeekFull"}, "Volltextsuche"},
        {{"BtFirst", nullptr}, "erster Datensatz"},
        {{"BtPrior", nullptr}, "vorheriger Datensatz"},
        {{"BtNext", nullptr}, "nächster Datensatz"},
        {{"BtLast", nullptr}, "letzter Datensatz"},
        {{"BtAppnd", "MenEditAppend"}, "neuen Datensatz anfügen"},
        {{"BtDelRec", nullptr}, "Löschmarkierung setzen oder aufheben"},
        {{"BtTabVw", "MenEditTable"}, "Tabellenansicht"},
        {{"MenFileReplace", nullptr}, "Suchen und Ersetzen"},
    };
    // Entries with nullptr name only the button. Missing items are skipped.
    for (const auto& h : hints)
        for (const char* name : h.names)
            if (name)
                if (QAction* a = Item(QString::fromLatin1(name))) {
                    a->setStatusTip(QString::fromUtf8(h.hint));
                    // Only tool buttons get the hint as their tooltip. Menu items get it only as
                    // their status tip.
                    if (a->objectName().startsWith(QLatin1String("Bt")))
                        a->setToolTip(QString::fromUtf8(h.hint));
                }
}

// The old entries are deleted with deleteLater, because the rebuild can run inside the triggered
// signal of one of them (opening a recent file adds it again).
void TMainForm::RebuildRecentMenu() {
    for (QAction* a : recentItems_) {
        fileMenu_->removeAction(a);
        a->deleteLater();
    }
    recentItems_.clear();
    int n = 1;
    for (const QString& path : recent_.Paths()) {
        // Entries are numbered from 1 in the order that Paths returns them.
        auto* a = fileMenu_->addAction(QString::number(n++) + QLatin1Char(' ') + path);
        connect(a, &QAction::triggered, this, [this, path] {
            Guard([&] {
                // Pending edits are posted before the switch. A path whose file no longer exists
                // is silently ignored.
                data_->PostPending();
                if (QFileInfo(path).isFile()) OpenFile(path);
            });
        });
        recentItems_ << a;
    }
    // The separator is shown only when there is at least one recent file.
    recentSeparator_->setVisible(!recentItems_.isEmpty());
}

// ---------------------------------------------------------------- TDataHost

void TMainForm::SetStatus(int panel, const QString& text) {
    // Indexes outside 0 to 2 are ignored for the text.
    if (panel >= 0 && panel < 3) static_cast<StatusPanel*>(panels_[panel])->setFullText(text);
    // Panels 0 and 1 hold the record number and its state, so a change there may change the delete
    // mark.
    if (panel <= 1) UpdateDeleteBanner(); // the record or its delete mark changed
}

QString TMainForm::Status(int panel) const {
    return panel >= 0 && panel < 3 ? static_cast<StatusPanel*>(panels_[panel])->fullText()
                                   : QString();
}

void TMainForm::SizePanels() {
    // The designed widths are the least; the panels' texts decide at larger fonts.
    auto* p0 = static_cast<StatusPanel*>(panels_[0]);
    auto* p1 = static_cast<StatusPanel*>(panels_[1]);
    // Example: panel 0 gets at least 115 px, or the width of "Datensatz: 1000000" when the font
    // makes that wider, or the width of its current text when that is wider still.
    p0->setFixedWidth(std::max(
        {115, p0->widthFor(QStringLiteral("Datensatz: 1000000")), p0->widthFor(p0->fullText())}));
    // Panel 1 fits its widest fixed state word, and its current text when that is wider.
    int w1 = 72;
    for (const char* t : {"löschmarkiert", "neue Daten", "gespeichert"})
        w1 = std::max(w1, p1->widthFor(QString::fromUtf8(t)));
    p1->setFixedWidth(std::max(w1, p1->widthFor(p1->fullText())));
    panels_[2]->setMinimumWidth(50);
}

QSize TMainForm::StartSize() const {
    // Room for the automatic form of a table with twelve fields, a memo among
    // them (three rows), at the rows' pitch for the present font.
    const int row = std::max(24, fontMetrics().height() + 7);
    const int chrome = menuBar()->sizeHint().height() + toolBar_->sizeHint().height() +
                       statusBar()->sizeHint().height();
    // The width fits the whole tool bar plus 16 px, and is at least 680.
    return QSize(std::max(680, toolBar_->sizeHint().width() + 16),
                 std::max(475, chrome + 14 * row + 24));
}

void TMainForm::UpdateDeleteBanner() {
    // The banner shows only when it is enabled and a real record is current: the table is open,
    // not at eof, and the record is delete-marked.
    const bool marked = showDeleteBanner_ && data_ && data_->Table1.active() &&
                        !data_->Table1.eof() && data_->Table1.isDeleted();
    deleteBanner_->setVisible(marked);
}

void TMainForm::SetDeleteBannerShown(bool on) {
    showDeleteBanner_ = on;
    QSettings(QStringLiteral("Fundus"), QStringLiteral("Tabulon"))
        .setValue(QStringLiteral("MainForm/DeleteMarkBanner"), on);
    // The check mark is set only when it differs, so the toggled signal of the item does not call
    // back into this method.
    if (QAction* a = Item(QStringLiteral("MenOptDeleteBanner")); a && a->isChecked() != on)
        a->setChecked(on);
    UpdateDeleteBanner();
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A new font changes every width measured by SizePanels.
    if (event->type() == QEvent::FontChange) SizePanels();
}

void TMainForm::SetTitles(const QString& caption, const QString& applicationTitle) {
    setWindowTitle(caption);
    qApp->setProperty("applicationTitle", applicationTitle);
}

void TMainForm::SetMenuState(int editPermission, bool tableOpen) {
    tableOpen_ = tableOpen;
    editPermission_ = editPermission;
    const bool edit = tableOpen && editPermission > 0;
    // These lists are switched first. ApplyAvailability afterwards disables again any item without
    // a handler, so the order of the two steps matters.
    for (const char* name : kOpenItems)
        if (QAction* a = Item(QString::fromLatin1(name))) a->setEnabled(tableOpen);
    for (const char* name : kEditItems)
        if (QAction* a = Item(QString::fromLatin1(name))) a->setEnabled(edit);
    ApplyAvailability();
}

void TMainForm::SetPictureCommands(bool on) {
    // Both lookups assume the items exist, and they are created in BuildMenus and BuildToolBar.
    Item(QStringLiteral("MenOptFoto"))->setVisible(on);
    Item(QStringLiteral("ToolButton3"))->setVisible(on);
    // The old picture buttons are removed each time, so repeated calls never add them twice.
    for (const char* name : {"BtBildAnzeigen", "BtBildEinfuegen"}) {
        if (QAction* a = items_.take(QString::fromLatin1(name))) {
            a->disconnect();
            toolBar_->removeAction(a);
            a->deleteLater();
        }
    }
    // The new buttons are appended after ToolButton3 at the end of the tool bar. Their handlers
    // dereference data_.
    if (on) {
        // After the separator ToolButton3, at the end of the tool bar.
        MakeButton("BtBildAnzeigen", "Bild anzeigen", QStyle::SP_DirIcon, [this] { BtBildShowClick(*data_); })
            ->setToolTip("Bild anzeigen");
        MakeButton("BtBildEinfuegen", "Bild einfügen", QStyle::SP_DirOpenIcon,
                   [this] { BtBildAppendClick(*data_, this); })
            ->setToolTip("Bild einfügen");
    }
}

void TMainForm::SetAutoFormEnabled(bool on) {
    // Does nothing when no item of that name is registered.
    if (QAction* a = Item(QStringLiteral("BtFormAutoNew"))) a->setEnabled(on);
}

void TMainForm::ClearForm() {
    // The hooked area and the plain form are each cleared when present. The form height is reset
    // either way.
    if (area_.clear) area_.clear();
    if (form_) form_->Clear();
    formHeight_ = 0;
}

void TMainForm::LoadForm(const QString& formPath) {
    // Form files are read by the form designer; until it is built in the
    // automatic form stands in.
    if (area_.load) area_.load(formPath);
    else BuildAutoForm();
}

void TMainForm::BuildAutoForm() {
    if (area_.buildAuto) area_.buildAuto();
    if (!form_) return;
    form_->Build();
    formHeight_ = form_->FormHeight();
}

void TMainForm::ShowBasMaske(int mode) {
    if (area_.showMaske) area_.showMaske(mode);
    // Read-only for mode 1, or whenever there is no edit permission, whatever the mode.
    if (form_) form_->SetReadOnly(mode == 1 || Wert.EditPermission < 1);
}

void TMainForm::RecentRemove(const QString& path) {
    recent_.Remove(path);
    RebuildRecentMenu();
}

void TMainForm::RecentAdd(const QString& path) {
    recent_.Add(path);
    RebuildRecentMenu();
}

void TMainForm::StartIdleTimer() {
    timer_.Start();
    timer_.Reset();
}

WindowPlacement TMainForm::Placement() const {
    const QRect g = frameGeometry();
    // The fields are filled in the order top, left, height, width, which is the order of
    // WindowPlacement.
    return {g.top(), g.left(), g.height(), g.width()};
}

void TMainForm::SetPlacement(const WindowPlacement& p) {
    // Clamped to at least 200 × 150 and then widened to StartSize, so a stored placement never
    // hides part of the automatic form.
    move(p.left, p.top);
    // The stored size, but never smaller than the automatic form needs at this font.
    resize(QSize(qMax(200, p.width), qMax(150, p.height)).expandedTo(StartSize()));
}

void TMainForm::ProcessEvents() { QCoreApplication::processEvents(); }

// ---------------------------------------------------------------- commands

void TMainForm::Guard(const std::function<void()>& command) {
    // db::Abort ends a command without a message. Any other std::exception shows its text in an
    // error box. Other exception types are not caught here.
    try {
        command();
    } catch (const db::Abort&) {
    } catch (const std::exception& e) {
        ShowMessage(errorText(e), MsgKind::Error, MsgButtons::Ok);
    }
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show runs this. activated_ keeps later shows (for example after minimising)
    // from opening a table again.
    if (!activated_) {
        activated_ = true;
        activateWindow();    // the form's first field shows its focus colour at once
        ApplyAvailability(); // every handler is set by now
        // The start size by the polished bars (no stored placement).
        if (startSized_) resize(size().expandedTo(StartSize()));
        // Deferred with a zero timer so that the window is on screen and the event loop is running
        // before the table opens.
        QTimer::singleShot(0, this, [this] { Guard([this] { FormActivate(); }); });
    }
}

void TMainForm::FormActivate() {
    SetHints();
    // Without arguments the start tips come up with flag 0, and defaultTable_ opens only when it
    // is set.
    if (args_.isEmpty()) {
        zeb::Tips(false);
        // Without a table on the command line the sample table opens.
        if (!defaultTable_.isEmpty()) data_->OpenTable(defaultTable_);
    } else {
        // Every argument after the first is joined with no separator, for example {"a.dbf", "x",
        // "y"} gives "xy". A single argument clears the value.
        Wert.RunAfterOpen = args_.size() >= 2 ? args_.mid(1).join(QString()) : QString();
        data_->OpenTable(args_.first());
    }
    RegisterFileType(QCoreApplication::applicationFilePath());
}

void TMainForm::OpenFile(const QString& path) {
    // The current table is closed before the new one opens.
    data_->CloseTable(true);
    data_->OpenTable(path);
}

void TMainForm::MenFileNewClick() {
    data_->CloseTable(true);
    // A new table is always of kind 2. EditStructure receives it as 32, in mode 1 for a new table.
    data_->TableKind = 2;
    QString path;
    // On a cancel the previous table stays closed.
    if (zeb::EditStructure(1, data_->TableKind, path)) {
        Wert.TablePath = path;
        data_->OpenTable(path);
    }
}

void TMainForm::MenFileOpenClick() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Datenbank öffnen"), QFileInfo(Wert.TablePath).path(),
        QStringLiteral("Datenbank (*.DBF *.dbf);;Alle Dateien (*)"));
    if (!path.isEmpty()) OpenFile(path);
}

void TMainForm::ReopenTable(bool restoreOrder) {
    // The record number is taken before posting, and after the reopen the cursor returns to that
    // number.
    const uint32_t recno = data_->Table1.recNo();
    data_->PostPending();
    data_->BulkBegin();
    // BulkEnd runs on every path. On failure it runs before the exception is rethrown.
    try {
        data_->Table1.close();
        data_->Table1.open();
        // The sort order is restored before goTo, so the cursor moves within the restored order.
        if (restoreOrder) data_->SetIndex(data_->SortName);
        data_->Table1.goTo(recno);
    } catch (...) {
        data_->BulkEnd();
        throw;
    }
    data_->BulkEnd();
}

void TMainForm::MenFileSaveClick() { ReopenTable(false); }

void TMainForm::MenFileSaveAsClick() {
    QString target = QFileDialog::getSaveFileName(this, QStringLiteral("Datenbank speichern"),
                                                  Wert.TablePath, QStringLiteral("Datenbank (*.DBF *.dbf)"));
    if (target.isEmpty()) return;
    // A name with no suffix gets ".DBF" appended, for example "kunden" becomes "kunden.DBF".
    if (QFileInfo(target).suffix().isEmpty()) target += QStringLiteral(".DBF");
    const uint32_t recno = data_->Table1.recNo();
    data_->PostPending();
    data_->BulkBegin();
    try {
        data_->Table1.table()->copyTo(QFile::encodeName(target).toStdString());
    } catch (const engine::EngineError&) {
        // The copy's result is not examined: whatever exists at the target opens.
    }
    data_->BulkEnd();
    data_->CloseTable(true);
    data_->OpenTable(target);
    // Goes back to the record number from before the copy, but only if the target opened.
    if (data_->Table1.active()) data_->Table1.goTo(recno);
}

void TMainForm::MenFileCloseClick() { data_->CloseTable(true); }

void TMainForm::MenFileStructurClick() {
    // The table is reopened from Wert.TablePath after the dialog, whether or not the structure was
    // changed. A cancel reopens the old table.
    data_->CloseTable(false);
    QString path = Wert.TablePath;
    if (zeb::EditStructure(0, data_->TableKind, path)) Wert.TablePath = path;
    data_->OpenTable(Wert.TablePath);
}

void TMainForm::MenEditAppendClick() {
    if (data_->Table1.active()) data_->AppendRecord();
}

void TMainForm::MenEditDeleteClick() {
    db::Dataset& t = data_->Table1;
    // Nothing happens when there is no table or no current record.
    if (!t.active() || t.eof()) return;
    if (t.isDeleted()) {
        t.recall();
    } else {
        // Only marking sets the pack and settings flags. A recall leaves them as they were.
        t.markDeleted();
        Wert.PackPending = 1;
        Wert.SettingsDirty = 1;
    }
}

void TMainForm::MenEditCopyAllClick() {
    if (data_->Table1.active())
        QGuiApplication::clipboard()->setText(BuildCopyAllText(data_->Table1));
}

void TMainForm::MenEditPasteAllClick() {
    if (data_->Table1.active())
        PasteCopyAllText(data_->Table1, QGuiApplication::clipboard()->text());
}

void TMainForm::MenEditFocusCommand(const char* slot) {
    // The focused control gets the command as its own key, so that it runs
    // through the control's rules (edit state, read-only, masks) as if typed.
    QWidget* w = QApplication::focusWidget();
    if (!w) return;
    const QByteArray command(slot);
    const QKeySequence::StandardKey key = command == "undo"   ? QKeySequence::Undo
                                          : command == "cut"  ? QKeySequence::Cut
                                          : command == "copy" ? QKeySequence::Copy
                                                              : QKeySequence::Paste;
    // Example: for copy, QKeySequence::Copy gives Ctrl+C on most platforms, and that key press and
    // release are sent to the focused widget.
    const QKeyCombination combination = QKeySequence(key)[0];
    QKeyEvent press(QEvent::KeyPress, int(combination.key()), combination.keyboardModifiers());
    QKeyEvent release(QEvent::KeyRelease, int(combination.key()), combination.keyboardModifiers());
    // The key must reach the control, not come back here as the menu item's shortcut.
    QList<QAction*> own;
    // Every registered item whose shortcut equals the standard key loses it for the duration of
    // the send.
    for (QAction* a : std::as_const(items_))
        if (a->shortcut() == QKeySequence(key)) own << a;
    for (QAction* a : own)
        a->setShortcut(QKeySequence());
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
    // Each removed shortcut is restored after both events have been delivered.
    for (QAction* a : own)
        a->setShortcut(QKeySequence(key));
}

void TMainForm::MenOptSetupClick() {
    zeb::SetupValues v;
    v.lock = Wert.SettingsLock;
    v.edit = Wert.EditPermission;
    v.exclusive = Wert.Exclusive;
    v.autoSave = Wert.AutoSave;
    v.update = Wert.UpdateMode;
    v.fg = Wert.ColourFg;
    v.hg = Wert.ColourHg;
    v.fo = Wert.ColourFo;
    v.ff = Wert.ColourFf;
    v.copyFields = data_->CopyFields;
    v.copyFlags = data_->CopyFlags;
    // A cancel leaves Wert untouched. On success every value except v.lock is copied back.
    if (!zeb::Setup(v)) return;
    Wert.EditPermission = v.edit;
    Wert.Exclusive = v.exclusive;
    Wert.AutoSave = v.autoSave;
    Wert.UpdateMode = v.update;
    Wert.ColourFg = v.fg;
    Wert.ColourHg = v.hg;
    Wert.ColourFo = v.fo;
    Wert.ColourFf = v.ff;
    // Assumes an open table and applies the new edit permission to the menus, then redraws the
    // form with ShowBasMaske(2).
    SetMenuState(Wert.EditPermission, true);
    ShowBasMaske(2);
    data_->CopyFlags = v.copyFlags;
    // The settings are written to the file that SettingsPathFor derives from the current table's
    // path.
    WriteSettings(SettingsPathFor(Wert.TablePath), Wert, Placement(), data_->Table1.active(),
                  data_->CopyFields, data_->CopyFlags);
}

void TMainForm::MenOptPrgTitleClick() {
    QString title = Wert.ProgramTitle;
    if (!zeb::InputDialog(title)) return;
    // An unchanged title writes nothing. An empty new title is stored, but the window titles stay
    // as they were.
    if (title == Wert.ProgramTitle) return;
    Wert.ProgramTitle = title;
    if (!title.isEmpty()) SetTitles(title, title);
    WriteSettings(SettingsPathFor(Wert.TablePath), Wert, Placement(), data_->Table1.active(),
                  data_->CopyFields, data_->CopyFlags);
}

void TMainForm::MenOptFotoClick() {
    zeb::PictureValues v{Wert.PictureFolder, Wert.PictureProgram, Wert.PictureExtension};
    if (!zeb::SetupPicture(v)) return;
    Wert.PictureFolder = v.folder;
    Wert.PictureProgram = v.program;
    // The extension is cut to 10 characters, matching the size of its buffer in SetupPicture.
    Wert.PictureExtension = v.extension.left(10);
    // Written to Tabulon.INI in the program folder, and only with edit permission and unlocked
    // settings.
    if (Wert.EditPermission > 0 && Wert.SettingsLock == 0)
        WriteSettings(ProgramFolder() + QStringLiteral("/Tabulon.INI"), Wert, Placement(),
                      data_->Table1.active(), data_->CopyFields, data_->CopyFlags);
}

void TMainForm::MenHelpTipsClick() { zeb::Tips(true); }

void TMainForm::ShowHelpTopic(const QString& keyword) { ShowHelp(keyword); }

void TMainForm::MenHelpAboutClick() {
    // The first 21 characters of the full-text version, a carriage return, then the engine's
    // version.
    zeb::About(QString::fromLatin1(fulltext::FtsVersion()).left(21) + QLatin1Char('\r') +
               QString::fromStdString(engine::Table::version()));
}

void TMainForm::BtFirstClick() {
    data_->Table1.first();
    // Moving to the first, previous or last record clears AppendPermission. BtNextClick leaves it
    // unchanged.
    Wert.AppendPermission = 0;
}

void TMainForm::BtPriorClick() {
    data_->Table1.prior();
    Wert.AppendPermission = 0;
}

void TMainForm::BtLastClick() {
    data_->Table1.last();
    Wert.AppendPermission = 0;
}

void TMainForm::BtNextClick() {
    data_->Table1.next();
    // Stepping past the last record appends a new one when edits are allowed.
    if (data_->Table1.eof() && Wert.EditPermission > 0) data_->AppendRecord();
}

bool TMainForm::IdleSaveDue(const QDateTime& now) const {
    // Example: AutoSaveMinutes 10 and the last key 12 minutes ago gives 12 >= 10, so a save is
    // due. A stopped timer reports 0 minutes.
    return timer_.IdleMinutes(now) >= Wert.AutoSaveMinutes;
}

void TMainForm::Timer1Timer() {
    // No idle save runs under a filter, in designer mode, without an open table, or while the
    // dataset's controls are disabled.
    if (!Wert.FilterExpression.isEmpty() || designerOn_ || !data_ || !data_->Table1.active() ||
        data_->Table1.controlsDisabled())
        return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    try {
        data_->PostPending();
        if (IdleSaveDue(QDateTime::currentDateTime())) {
            // After a save the timer stops. No further save happens until StartIdleTimer restarts
            // it.
            ReopenTable(true);
            timer_.Stop();
            SetStatus(1, QStringLiteral("gespeichert"));
        }
    } catch (...) {
        // The timer stays on and tries again at the next tick (also after refused input).
    }
    // Reached after a caught exception too, so the wait cursor is always removed.
    QGuiApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------- window events

void TMainForm::closeEvent(QCloseEvent* event) {
    // Declining keeps the window and the table as they are.
    if (!AskYesNo(QStringLiteral("Programm beenden?"), 180)) {
        event->ignore();
        return;
    }
    Guard([this] { data_->CloseTable(true); });
    // A record still in edit means the close was refused, so the program stays open instead of
    // losing the input.
    if (data_->Table1.active() && data_->Table1.editing()) {
        // The record could not be saved (refused input): the window stays with it.
        event->ignore();
        return;
    }
    // Releasing the tools and storing the geometry happen only once the close is certain.
    zeb::ReleaseTools();
    QSettings(QStringLiteral("Fundus"), QStringLiteral("Tabulon")).setValue("MainForm/Geometry", saveGeometry());
    event->accept();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag with URLs is accepted. The check for a local file happens at the drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first URL is used, and only when it is a local file. Other drops are ignored.
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    const QString path = urls.first().toLocalFile();
    event->acceptProposedAction();
    Guard([&] { OpenFile(path); });
}

} // namespace tabulon::app
