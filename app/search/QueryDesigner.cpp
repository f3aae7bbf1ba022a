/*
 * Implements the query window. The user writes an xBase condition on the first tab, by hand, with
 * the field and connector buttons, from a loaded macro line or through the external ZebQuery
 * dialog; the user also picks a sort index and, on the second tab, a listing expression. With
 * listing on, Ok walks the table through search::RunListing into the listing file; with listing
 * off, the condition becomes the dataset's query and the count comes from the dataset. Button
 * handlers run through RunCommand; bulk_ pairs each BulkBegin with one BulkEnd via LeaveBulk, and
 * Running lets Abbrechen stop a listing through the tick.
 */
#include "app/search/QueryDesigner.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include "app/data/Data.h"
#include "app/data/IniFile.h"
#include "app/data/Settings.h"
#include "app/index/IndexNames.h"
#include "app/main/LibraryBinding.h"
#include "app/main/Messages.h"
#include "app/search/QueryCore.h"
#include "controls/xEdit.h"
#include "engine/Expression.h"
#include "engine/Settings.h"

namespace tabulon::app {

namespace {

// An empty override means the default path below is used. SetListingFilePath and
// SetProtocolFilePath fill it.
QString& listingOverride() {
    static QString s;
    return s;
}
QString& protocolOverride() {
    static QString s;
    return s;
}

std::string ansi(const QString& text) {
    return ToAnsi(text).toStdString();
}

const QString kSettingsSection = QStringLiteral("Einstellung");

} // namespace

// The listing file defaults to the system temp folder and the protocol file to the program folder.
QString ListingFilePath() {
    return listingOverride().isEmpty() ? QDir::tempPath() + QStringLiteral("/EIGENRP.TXT")
                                       : listingOverride();
}

QString ProtocolFilePath() {
    return protocolOverride().isEmpty() ? ProgramFolder() + QStringLiteral("/PROTOKOL.TXT")
                                        : protocolOverride();
}

void SetListingFilePath(const QString& path) {
    listingOverride() = path;
}
void SetProtocolFilePath(const QString& path) {
    protocolOverride() = path;
}

bool AppendProtocolLine(const QString& path, const QString& line) {
    // The line is converted to ANSI bytes and appended with CR LF. On failure an error box appears
    // and false is returned.
    if (search::AppendLineToFile(QFile::encodeName(path).toStdString(), ansi(line))) return true;
    ShowMessage(QStringLiteral("Fehler bei Zugriff auf Datei: ") + path, MsgKind::Error,
                MsgButtons::Ok);
    return false;
}

void ShowTextFile(const QString& path) {
    // Opens the file with the desktop's default handler. A missing file or a failed open shows an
    // error box instead.
    if (!QFileInfo::exists(path) || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        ShowMessage(QStringLiteral("Die Datei kann nicht angezeigt werden: ") + path,
                    MsgKind::Error, MsgButtons::Ok);
}

QString SpeakHits(long count) {
    // The library is loaded on each call. The returned text records what was done and is kept by
    // BtOkClick in LastSpeech.
    TLibrary voice(QStringLiteral("Zebvoice"));
    auto* intToWave = voice.resolve<void(int32_t)>("IntToWave");
    auto* notFound = voice.resolve<void()>("NichtGefunden");
    // If either entry point is missing, the announcement falls back to a beep. Otherwise a count
    // of 0 plays NichtGefunden and a count of 5 calls IntToWave(5).
    if (!intToWave || !notFound) {
        QApplication::beep();
        return QStringLiteral("beep");
    }
    if (count < 1) {
        notFound();
        return QStringLiteral("NichtGefunden");
    }
    intToWave(int32_t(count));
    return QStringLiteral("IntToWave(%1)").arg(count);
}

// ---------------------------------------------------------------- window

TFormEigenrp::TFormEigenrp(TData& data, QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                              Qt::WindowStaysOnTopHint),
      data_(data), main_(mainWindow) {
    setObjectName(QStringLiteral("FormEigenrp"));
    setModal(false);
    setWindowTitle(QStringLiteral("Tabulon - Abfrage"));
    setProperty("helpContext", 112);

    PageControl = new QTabWidget(this);
    PageControl->setGeometry(8, 8, 520, 206);
    PageQuery = new QWidget;
    PageFields = new QWidget;
    PageBuilder = new QWidget;
    PageControl->addTab(PageQuery, QStringLiteral("Abfragezeile"));
    PageControl->addTab(PageFields, QStringLiteral("aufgelistete Felder"));
    PageControl->addTab(PageBuilder, QStringLiteral("Abfragedesigner"));

    auto button = [](const QString& caption, const char* name, const QString& hint, QWidget* parent,
                     QRect geometry) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setGeometry(geometry);
        // Auto-default is off, so a focused button does not take over Enter; only BtOk is the
        // default button.
        b->setAutoDefault(false);
        return b;
    };

    // Page "Abfragezeile"
    auto* condition = new QLabel(QStringLiteral("Bedingung:"), PageQuery);
    condition->setGeometry(8, 6, 180, 18);
    ComboBox1 = new controls::TxComboBox(PageQuery);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setToolTip(QStringLiteral("Datenbankfeld auswählen"));
    ComboBox1->setGeometry(8, 26, 170, 26);
    condition->setBuddy(ComboBox1);
    BtUebern = button(QStringLiteral("Übernehmen"), "BtUebern",
                      QStringLiteral("Datenfeld übernehmen"), PageQuery, QRect(184, 25, 96, 28));
    auto* nextLabel = new QLabel(QStringLiteral("nächste:"), PageQuery);
    nextLabel->setGeometry(292, 6, 120, 18);
    BtUnd = button(QStringLiteral("und"), "BtUnd", QStringLiteral(".AND. einfügen"), PageQuery,
                   QRect(292, 25, 50, 28));
    BtOder = button(QStringLiteral("oder"), "BtOder", QStringLiteral(".OR. einfügen"), PageQuery,
                    QRect(346, 25, 50, 28));
    BtJa = button(QStringLiteral("Ja"), "BtJa", QStringLiteral("Abfragebedingung wahr anfügen"),
                  PageQuery, QRect(406, 25, 46, 28));
    BtNein =
        button(QStringLiteral("Nein"), "BtNein", QStringLiteral("Abfragebedingung falsch anfügen"),
               PageQuery, QRect(456, 25, 46, 28));
    EditN1 = new controls::TxMemo(PageQuery);
    EditN1->setObjectName(QStringLiteral("EditN1"));
    EditN1->setToolTip(QStringLiteral("Abfragekommandos in xBase Sprache\nsiehe Hilfe dazu"));
    EditN1->setGeometry(8, 60, 456, 62);
    // The filter catches Enter in the query line; see eventFilter.
    EditN1->installEventFilter(this);
    BtLoad = new QToolButton(PageQuery);
    BtLoad->setObjectName(QStringLiteral("BtLoad"));
    BtLoad->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    BtLoad->setToolTip(QStringLiteral("Abfrage laden"));
    BtLoad->setGeometry(472, 60, 30, 28);
    BtSave = new QToolButton(PageQuery);
    BtSave->setObjectName(QStringLiteral("BtSave"));
    BtSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    BtSave->setToolTip(QStringLiteral("Abfrage speichern"));
    BtSave->setGeometry(472, 94, 30, 28);
    auto* sortLabel = new QLabel(QStringLiteral("Sortierung"), PageQuery);
    sortLabel->setGeometry(8, 136, 80, 24);
    ComboBox2 = new controls::TxComboBox(PageQuery);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setToolTip(QStringLiteral("Auflistung sortieren nach:"));
    ComboBox2->setGeometry(92, 134, 200, 26);
    sortLabel->setBuddy(ComboBox2);

    // Page "aufgelistete Felder"
    auto* fieldsLabel =
        new QLabel(QStringLiteral("Datenbankfelder in folgender Form auflisten:"), PageFields);
    fieldsLabel->setGeometry(8, 10, 490, 20);
    EditN2 = new controls::TxEdit(PageFields);
    EditN2->setObjectName(QStringLiteral("EditN2"));
    EditN2->setToolTip(QStringLiteral("Datenbankfelder zur Auflistung"));
    EditN2->setGeometry(8, 34, 494, 26);
    fieldsLabel->setBuddy(EditN2);
    ChBxNotList = new QCheckBox(QStringLiteral("Auflisten deaktiviert"), PageFields);
    ChBxNotList->setObjectName(QStringLiteral("ChBxNotList"));
    ChBxNotList->setGeometry(8, 72, 300, 24);
    // Turning listing off disables the listing expression field; Open applies the same rule when
    // loading the setting.
    connect(ChBxNotList, &QCheckBox::toggled, EditN2, [this](bool on) { EditN2->setEnabled(!on); });

    // Bottom
    BtOk = button(QStringLiteral("Ok"), "BtOk", QStringLiteral("Abfrage starten"), this,
                  QRect(8, 222, 96, 30));
    BtOk->setDefault(true);
    BtAbbruch = button(QStringLiteral("Abbrechen"), "BtAbbruch", QStringLiteral("Abfrage beenden"),
                       this, QRect(112, 222, 96, 30));
    BtAuflisten =
        button(QStringLiteral("Auflisten"), "BtAuflisten",
               QStringLiteral("gefundene Datensätze auflisten"), this, QRect(216, 222, 96, 30));
    BtFilter = button(QStringLiteral("Filter"), "BtFilter",
                      QStringLiteral("Datensätze durchblättern"), this, QRect(320, 222, 96, 30));
    BtHelp = button(QStringLiteral("Hilfe"), "BtHelp", QString(), this, QRect(424, 222, 96, 30));
    auto* hits = new QLabel(QStringLiteral("Treffer:"), this);
    hits->setGeometry(8, 262, 60, 22);
    Labl_gefund = new QLabel(QStringLiteral("0"), this);
    Labl_gefund->setObjectName(QStringLiteral("Labl_gefund"));
    Labl_gefund->setGeometry(70, 262, 100, 22);
    ChBxProtokoll = new QCheckBox(QStringLiteral("protokollieren"), this);
    ChBxProtokoll->setObjectName(QStringLiteral("ChBxProtokoll"));
    ChBxProtokoll->setToolTip(QStringLiteral("Abfragesyntax mit Anzahl gefundener Datensätze"));
    ChBxProtokoll->setGeometry(216, 262, 200, 22);
    setFixedSize(536, 292);

    // Connector and value buttons start disabled; BtUebern later enables und/oder, and a logical
    // field enables Ja/Nein. Auflisten and Filter wait for a run with hits.
    BtJa->setEnabled(false);
    BtNein->setEnabled(false);
    BtUnd->setEnabled(false);
    BtOder->setEnabled(false);
    BtAuflisten->setEnabled(false);
    BtFilter->setEnabled(false);

    auto run = [this](void (TFormEigenrp::*handler)()) {
        // Wraps a member handler so that each click goes through RunCommand.
        return [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); };
    };
    connect(BtUebern, &QPushButton::clicked, this, run(&TFormEigenrp::BtUebernClick));
    connect(BtUnd, &QPushButton::clicked, this, run(&TFormEigenrp::BtUndClick));
    connect(BtOder, &QPushButton::clicked, this, run(&TFormEigenrp::BtOderClick));
    connect(BtJa, &QPushButton::clicked, this, run(&TFormEigenrp::BtJaClick));
    connect(BtNein, &QPushButton::clicked, this, run(&TFormEigenrp::BtNeinClick));
    connect(BtOk, &QPushButton::clicked, this, run(&TFormEigenrp::BtOkClick));
    connect(BtAbbruch, &QPushButton::clicked, this, run(&TFormEigenrp::BtAbbruchClick));
    connect(BtAuflisten, &QPushButton::clicked, this, run(&TFormEigenrp::BtAuflistenClick));
    connect(BtFilter, &QPushButton::clicked, this, run(&TFormEigenrp::BtFilterClick));
    connect(BtHelp, &QPushButton::clicked, this, run(&TFormEigenrp::BtHelpClick));
    connect(BtLoad, &QToolButton::clicked, this, run(&TFormEigenrp::BtLoadClick));
    connect(BtSave, &QToolButton::clicked, this, run(&TFormEigenrp::BtSaveClick));
    // Choosing a field enables Übernehmen again after an earlier take-over disabled it.
    connect(ComboBox1, QOverload<int>::of(&QComboBox::activated), this,
            [this] { BtUebern->setEnabled(true); });
    ComboBox1->view()->installEventFilter(this);
    // Tab index 2 opens the external builder, which switches back to the first tab itself.
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 2) RunCommand([this] { ConditionBuilder(); });
    });
}

QString TFormEigenrp::QueryLine() const {
    return EditN1->toPlainText();
}
QString TFormEigenrp::ListExpression() const {
    return EditN2->text();
}

void TFormEigenrp::Open() {
    db::Dataset& t = data_.Table1;
    ComboBox1->clear();
    // The field list is a comma-separated string. Without names the combo box stays empty and its
    // index is -1.
    if (!data_.FieldNames1.isEmpty())
        ComboBox1->addItems(data_.FieldNames1.split(QLatin1Char(',')));
    ComboBox1->setCurrentIndex(ComboBox1->count() > 0 ? 0 : -1);
    ComboBox2->clear();
    ComboBox2->addItem(QStringLiteral("ohne"));
    // "ohne" comes first and means no index; RunOk maps it to an empty index name.
    ComboBox2->addItems(IndexNames(data_));
    ComboBox2->setCurrentIndex(0);
    // The protocol box is checked and enabled only when logging is enabled in the settings.
    ChBxProtokoll->setEnabled(Wert.LogEnabled > 0);
    ChBxProtokoll->setChecked(Wert.LogEnabled > 0);

    // Listing settings are read from the settings file that belongs to the table path.
    const appdata::IniFile ini(SettingsPathFor(Wert.TablePath));
    const QString printFields = ini.readString(kSettingsSection, QStringLiteral("PrintFields"));
    // An empty stored entry keeps the text already in the field.
    if (!printFields.isEmpty()) EditN2->setText(printFields);
    ChBxNotList->setChecked(ini.readInt(kSettingsSection, QStringLiteral("PrintFieldsOn"), 0) != 0);
    EditN2->setEnabled(!ChBxNotList->isChecked());
    FirstFound = 0;
    // If there is still no listing expression, one is built from the first five fields.
    if (EditN2->text().isEmpty() && t.active())
        EditN2->setText(FromAnsi(search::DefaultListExpression(*t.table()).c_str()));

    BtFilter->setEnabled(false);
    BtAuflisten->setEnabled(false);
    // Abbrechen returns to this record. A value of 0 means there is no record to return to.
    StartRecord = t.active() ? int(t.recNo()) : 0;
    // The last run's trimmed query, stored by RunOk, is offered again.
    EditN1->setPlainText(Wert.FilterExpression);
    CaretToEnd();
    data_.SetQuery(QString());

    PlaceOver(this, main_);
    PageControl->setCurrentWidget(PageQuery);
    BtOk->setEnabled(true);
    // Lets the data side close this window. closeEvent clears the hook again.
    data_.CloseQuery = [this] { close(); };
    for (QWidget* w : {static_cast<QWidget*>(ComboBox1), static_cast<QWidget*>(ComboBox2),
                       static_cast<QWidget*>(EditN1), static_cast<QWidget*>(EditN2)})
        SetEditBackground(w);
    show();
    activateWindow();
    EditN1->setFocus();
}

// ---------------------------------------------------------------- building the query line

void TFormEigenrp::CaretToEnd() {
    QTextCursor c = EditN1->textCursor();
    c.movePosition(QTextCursor::End);
    EditN1->setTextCursor(c);
}

// Appends text and puts the caret caretFromEnd characters before the end. For NAME="" with 1, the
// caret sits between the quotes.
void TFormEigenrp::Append(const QString& text, int caretFromEnd) {
    const QString all = EditN1->toPlainText() + text;
    EditN1->setPlainText(all);
    QTextCursor c = EditN1->textCursor();
    c.setPosition(int(all.size()) - caretFromEnd);
    EditN1->setTextCursor(c);
}

void TFormEigenrp::BtUebernClick() {
    if (!data_.Table1.active() || ComboBox1->currentText().isEmpty()) return;
    BtUebern->setEnabled(false);
    BtUnd->setEnabled(true);
    BtOder->setEnabled(true);
    const QString name = ComboBox1->currentText();
    const int number = data_.Table1.table()->fieldNumber(ansi(name));
    // A name the table does not know is treated as a character field.
    const char type = number > 0 ? data_.Table1.table()->field(number).type : 'C';
    switch (type) {
    case 'C':
        Append(name + QStringLiteral("=\"\""), 1);
        break;
    case 'D':
        // With 2 the caret lands inside CTOD("") between the quotes.
        Append(name + QStringLiteral("=CTOD(\"\")"), 2);
        break;
    case 'L':
        Append(name + QStringLiteral("="), 0);
        BtJa->setEnabled(true);
        BtNein->setEnabled(true);
        break;
    case 'M':
        // Memo fields are compared through MEMO("name"); the caret goes between the closing
        // quotes.
        Append(QStringLiteral("MEMO(\"") + name + QStringLiteral("\")=\"\""), 1);
        break;
    default:
        Append(name + QStringLiteral("="), 0);
        break;
    }
    EditN1->setFocus();
}

void TFormEigenrp::BtUndClick() {
    // After a connector, the next step is another field, so only Übernehmen stays usable.
    Append(QStringLiteral(" .AND. "), 0);
    BtUebern->setEnabled(true);
    BtUnd->setEnabled(false);
    BtOder->setEnabled(false);
    EditN1->setFocus();
}

void TFormEigenrp::BtOderClick() {
    Append(QStringLiteral(" .OR. "), 0);
    BtUebern->setEnabled(true);
    BtUnd->setEnabled(false);
    BtOder->setEnabled(false);
    EditN1->setFocus();
}

void TFormEigenrp::BtJaClick() {
    // The value completes a logical comparison, so the next step is a connector or another field.
    Append(QStringLiteral(".T."), 0);
    BtUebern->setEnabled(true);
    BtJa->setEnabled(false);
    BtNein->setEnabled(false);
}

void TFormEigenrp::BtNeinClick() {
    Append(QStringLiteral(".F."), 0);
    BtUebern->setEnabled(true);
    BtJa->setEnabled(false);
    BtNein->setEnabled(false);
}

QString TFormEigenrp::DatesAsCtod(QString text) {
    // Braces from the builder become CTOD calls: {x} turns into CTOD("x").
    text.replace(QLatin1Char('{'), QStringLiteral("CTOD(\""));
    text.replace(QLatin1Char('}'), QStringLiteral("\")"));
    return text;
}

void TFormEigenrp::ConditionBuilder() {
    // Returns to the first tab and repaints before the blocking external call, so the window does
    // not show a stale tab.
    PageControl->setCurrentWidget(PageQuery);
    repaint();
    if (!data_.Table1.active()) return;
    TLibrary tools(QStringLiteral("Zebtools"));
    auto* zebQuery =
        tools.resolve<const char*(int32_t, int32_t, const char*, const char*, void*)>("ZebQuery");
    if (!zebQuery) return;
    QString types;
    const engine::Table& t = *data_.Table1.table();
    for (int i = 1; i <= t.fieldCount(); ++i)
        types += QLatin1Char(t.field(i).type);
    QStringList names;
    for (int i = 0; i < ComboBox1->count(); ++i)
        names << ComboBox1->itemText(i);
    const QRect g = frameGeometry();
    // The external dialog is placed centred on this window from its 478 by 366 size: top = window
    // top + (height - 366) / 2.
    const QString result =
        FromAnsi(zebQuery(g.top() + (g.height() - 366) / 2, g.left() + (g.width() - 478) / 2,
                          ToAnsi(names.join(QStringLiteral("\r\n"))).constData(),
                          ToAnsi(types).constData(), ApplicationHandle()));
    // A result of two characters or fewer leaves the query line unchanged.
    if (result.size() > 2) {
        EditN1->setPlainText(DatesAsCtod(result));
        CaretToEnd();
    }
}

bool TFormEigenrp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EditN1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter runs the query; the query line never takes a line break.
            if (BtOk->isEnabled()) RunCommand([this] { BtOkClick(); });
            // Enter is consumed even when Ok is disabled.
            return true;
        }
    }
    // The double-click takes the field over and is still passed on to the list.
    if (watched == ComboBox1->view() && event->type() == QEvent::MouseButtonDblClick)
        RunCommand([this] { BtUebernClick(); });
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- running the query

void TFormEigenrp::LeaveBulk() {
    // Only a pending BulkBegin is ended, so repeated calls are harmless.
    if (!bulk_) return;
    bulk_ = false;
    data_.BulkEnd();
}

void TFormEigenrp::BtOkClick() {
    if (!data_.Table1.active() || QueryLine().isEmpty()) return;
    engine::settings().errorLevel = 1;
    const bool listing = !ChBxNotList->isChecked();
    engine::Table& t = *data_.Table1.table();
    if (listing) {
        // The listing expression is tested with no query active on the dataset.
        data_.SetQuery(QString());
        bool valid = false;
        try {
            // A false result and an EngineError both reject the expression, and the fields tab is
            // shown.
            valid = t.evalLogical(ansi(ListExpression()));
        } catch (const engine::EngineError&) {
            valid = false;
        }
        if (!valid) {
            ShowMessage(QStringLiteral("Fehler im Eintrag der auflistbaren Datenfelder!"),
                        MsgKind::Warning, MsgButtons::Ok, 300);
            PageControl->setCurrentWidget(PageFields);
            EditN2->setFocus();
            return;
        }
    }
    // Settings are written only with edit permission and when settings are not locked.
    // PrintFieldsOn stores the checkbox state, the inverse of listing.
    if (Wert.EditPermission > 0 && Wert.SettingsLock == 0) {
        appdata::IniFile ini(SettingsPathFor(Wert.TablePath));
        ini.writeInt(kSettingsSection, QStringLiteral("PrintFieldsOn"), listing ? 0 : 1);
        if (listing)
            ini.writeString(kSettingsSection, QStringLiteral("PrintFields"), ListExpression());
    }
    data_.BulkBegin();
    bulk_ = true;
    try {
        data_.Table1.last();
        // A test result other than 3 is reported as a syntax error, and bulk mode is left before
        // returning.
        if (t.evalTest(ansi(QueryLine())) != 3) {
            ShowMessage(QStringLiteral("Abfragesyntax nicht korrekt!"), MsgKind::Warning,
                        MsgButtons::Ok, 200);
            data_.Table1.first();
            LeaveBulk();
            PageControl->setCurrentWidget(PageQuery);
            EditN1->setFocus();
            return;
        }
        const long count = RunOk();
        Labl_gefund->setText(QString::number(count));
        // The protocol line holds the query and the hit count.
        if (ChBxProtokoll->isChecked())
            AppendProtocolLine(
                ProtocolFilePath(),
                FromAnsi(search::DesignerProtocolLine(ansi(QueryLine()), count).c_str()));
        if (count > 0) {
            // Auflisten needs a listing file, so it is enabled only after a listing run.
            BtAuflisten->setEnabled(listing);
            BtFilter->setEnabled(true);
        }
        LeaveBulk();
        BtOk->setEnabled(true);
        LastSpeech = SpeakHits(count);
    } catch (...) {
        // On an exception, the run state and bulk mode are reset and Ok is enabled again before
        // rethrowing.
        Running = 0;
        LeaveBulk();
        BtOk->setEnabled(true);
        throw;
    }
}

long TFormEigenrp::RunOk() {
    const bool listing = !ChBxNotList->isChecked();
    // The buttons are disabled and the counter reset, and events are processed so the change shows
    // before a possibly long run.
    BtOk->setEnabled(false);
    BtAuflisten->setEnabled(false);
    BtFilter->setEnabled(false);
    FirstFound = 0;
    Labl_gefund->setText(QStringLiteral("0"));
    QCoreApplication::processEvents();
    // The trimmed query is kept for ApplyQuery and for the next Open.
    Wert.FilterExpression = QueryLine().trimmed();
    data_.SetIndex(ComboBox2->currentText() == QLatin1String("ohne") ? QString()
                                                                     : ComboBox2->currentText());
    data_.Table1.first();
    engine::Table& t = *data_.Table1.table();
    if (!listing) {
        ApplyQuery();
        if (!data_.Table1.filter().isEmpty()) {
            // A memo condition is a record filter, which has no hit count of its own.
            long count = 0;
            // The hit count comes from walking the filtered records, and the dataset then returns
            // to the record it was on.
            const uint32_t keep = t.recno();
            for (t.goTop(); !t.eof(); t.skip())
                ++count;
            data_.Table1.goTo(keep);
            return count;
        }
        // Otherwise the dataset's own query count is the hit count.
        return long(data_.Table1.queryRecordCount());
    }
    // A nonzero Running marks a listing in progress. Abbrechen sets it to 0 while events are
    // processed, and the tick's false result stops RunListing.
    Running = -1;
    QElapsedTimer shown; // invalid until the first pause, which always happens
    // Messages run after a hit and every 100 records, but at most every 20 ms:
    // a run of a million hits would otherwise spend most of its time repainting.
    const search::ListingResult result = search::RunListing(
        t, ansi(QueryLine()), ansi(ListExpression()),
        QFile::encodeName(ListingFilePath()).toStdString(), [this, &shown](long count) {
            if (!shown.isValid() || shown.elapsed() >= 20) {
                Labl_gefund->setText(QString::number(count));
                QCoreApplication::processEvents();
                shown.restart();
            }
            return Running != 0;
        });
    Running = 0;
    FirstFound = int(result.firstFound);
    // With no hit, the dataset goes to record 1.
    data_.Table1.goTo(result.firstFound ? result.firstFound : 1);
    if (!result.written)
        ShowMessage(QStringLiteral("Fehler bei Zugriff auf Datei: ") + ListingFilePath(),
                    MsgKind::Error, MsgButtons::Ok);
    return result.count;
}

// Runs without sequencing, moves to the first hit when a listing found one, and then sets the
// stored query on the dataset.
void TFormEigenrp::ApplyQuery() {
    data_.Table1.setSequenced(false);
    if (FirstFound > 0) data_.Table1.goTo(uint32_t(FirstFound));
    data_.SetQuery(Wert.FilterExpression);
}

void TFormEigenrp::BtFilterClick() {
    if (!data_.Table1.active()) return;
    // With listing off, RunOk has already applied the query; with listing on, it is applied only
    // here.
    if (!ChBxNotList->isChecked()) ApplyQuery();
    close();
}

void TFormEigenrp::BtAuflistenClick() {
    ShowTextFile(ListingFilePath());
}

void TFormEigenrp::BtAbbruchClick() {
    // During a listing, Abbrechen asks whether to stop. Bulk mode is left while the question is
    // shown and entered again if the answer is no.
    if (Running != 0) {
        LeaveBulk();
        if (AskYesNo(QStringLiteral("Suche abbrechen?"), 200)) {
            Running = 0;
        } else {
            data_.BulkBegin();
            bulk_ = true;
        }
        return;
    }
    // Outside a run, the query is removed and the start record restored before closing.
    data_.SetQuery(QString());
    if (data_.Table1.active() && StartRecord > 0) data_.Table1.goTo(uint32_t(StartRecord));
    close();
}

void TFormEigenrp::reject() {
    // Escape goes through Abbrechen, so it also asks during a listing.
    RunCommand([this] { BtAbbruchClick(); });
}

void TFormEigenrp::closeEvent(QCloseEvent* event) {
    // Ends bulk mode and stops any listing, and detaches the CloseQuery hook so the data side no
    // longer closes this window.
    LeaveBulk();
    Running = 0;
    data_.CloseQuery = nullptr;
    QWidget::closeEvent(event); // QDialog's would run reject()
}

void TFormEigenrp::BtHelpClick() {
    // The help window belongs to the main window; it opens at the keyword when it can.
    if (main_ && !QMetaObject::invokeMethod(main_, "ShowHelpKeyword",
                                            Q_ARG(QString, QStringLiteral("xBase"))))
        if (auto* contents = main_->findChild<QAction*>(QStringLiteral("MenHelpSearch")))
            contents->trigger();
}

// ---------------------------------------------------------------- macro files

void TFormEigenrp::BtLoadClick() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Abfragemakro laden"), QFileInfo(Wert.TablePath).path(),
        QStringLiteral("Abfragedatei (*.ABF *.abf);;Textdatei (*.TXT *.txt)"));
    if (!path.isEmpty()) LoadMacro(path);
    // The caret moves to the end even when the dialog was cancelled.
    CaretToEnd();
}

void TFormEigenrp::LoadMacro(const QString& path) {
    const auto lines = search::ReadTextLines(QFile::encodeName(path).toStdString());
    if (!lines) {
        ShowMessage(QStringLiteral("Fehler bei Zugriff auf Datei: ") + path, MsgKind::Error,
                    MsgButtons::Ok);
        return;
    }
    std::string taken;
    // A one-line file is used directly. Otherwise ZebSel chooses; if the library or a choice is
    // missing, taken stays empty and the query line is cleared.
    if (lines->size() == 1) {
        taken = lines->front();
    } else {
        TLibrary tools(QStringLiteral("Zebtools"));
        auto* zebSel = tools.resolve<const char*(int32_t, int32_t, const char*, const char*,
                                                 const char*, void*)>("ZebSel");
        if (zebSel) {
            std::string joined;
            for (const std::string& line : *lines) {
                if (!joined.empty()) joined += "\r\n";
                joined += line;
            }
            const QRect g = frameGeometry();
            const char* chosen =
                zebSel(g.top() + (g.height() - 190) / 2, g.left() + (g.width() - 502) / 2,
                       ToAnsi(QStringLiteral("Tabulon - Abfragemakro laden")).constData(),
                       ToAnsi(QStringLiteral("eine Abfragezeile auswählen")).constData(),
                       joined.c_str(), ApplicationHandle());
            if (chosen) taken = chosen;
        }
    }
    // Only the query part before "->" is taken.
    EditN1->setPlainText(FromAnsi(search::QueryFromMacroLine(taken).c_str()));
    CaretToEnd();
}

void TFormEigenrp::BtSaveClick() {
    QFileDialog dialog(this, QStringLiteral("Abfragemakro speichen"),
                       QFileInfo(Wert.TablePath).path(),
                       QStringLiteral("Abfragedatei (*.ABF *.abf)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("ABF"));
    // Entries are appended: an existing file is no reason to ask.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Only the first selected file is used.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        SaveMacro(dialog.selectedFiles().constFirst());
}

void TFormEigenrp::SaveMacro(const QString& path) {
    // Saving "X=1" writes "X=1 ->", which loads back as "X=1 " with its trailing blank.
    AppendProtocolLine(path, QueryLine() + QStringLiteral(" ->"));
}

// ---------------------------------------------------------------- commands

namespace {

QPointer<TFormEigenrp>& DesignerSlot() {
    static QPointer<TFormEigenrp> slot;
    return slot;
}

} // namespace

TFormEigenrp& MenSeekAbfrClick(TData& data, QWidget* mainWindow) {
    QPointer<TFormEigenrp>& slot = DesignerSlot();
    // As with the batch window, a window bound to other data or another parent is replaced.
    if (slot && (&slot->Data() != &data || slot->parentWidget() != mainWindow)) delete slot.data();
    if (!slot) slot = new TFormEigenrp(data, mainWindow);
    // Open runs on every menu call, so the fields, the index list and the settings are read fresh
    // each time.
    slot->Open();
    return *slot;
}

void MenSeekProtokollClick() {
    // Shows the protocol file that the designer and the batch append to.
    ShowTextFile(ProtocolFilePath());
}

} // namespace tabulon::app
