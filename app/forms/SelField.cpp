/*
 * A field dialog over the open tables of the data module, in two modes. In Chooser mode it is a
 * narrow picker: the properties group and Help are hidden, and OK and Abbrechen only accept or
 * reject, so the caller reads the choice through SelectedField. In Options mode, picking a field
 * loads its label, required and read-only flags and mask into the editors, which write back to the
 * db::Field when they lose focus. OK saves every open table's field options to its settings file,
 * Abbrechen reloads them where a settings file exists, and the dialog deletes itself on close. The
 * combo items carry the table index 0 to 2, which dataset, fillFields and the data-source array
 * all key on.
 */
#include "app/forms/SelField.h"

#include <QEvent>
#include <QFileInfo>

#include "app/data/Data.h"
#include "app/data/Settings.h"
#include "app/data/Wert.h"
#include "app/main/Help.h"
#include "app/main/Messages.h"
#include "controls/Colors.h"
#include "controls/FontScale.h"

namespace tabulon::app {

using namespace tabulon::controls;

namespace {

// Each sample pairs the caption shown in cbFldMask with the mask that is copied into EFldMask when
// the sample is chosen.
struct Sample {
    const char* caption;
    const char* mask;
};
const Sample kNumberSamples[] = {{"Währung  11.234,99", "##,###,##0.00"}};
const Sample kLogicalSamples[] = {{"T/F", "T;F"}, {"J/N", "J;N"}, {"True/False", "True;False"}};
const Sample kTextSamples[] = {
    {"Datum  23.11.1999", "!##/##/####;1; "},
    {"Datum lang  27. Dez. 1999", "!99. >L<LL. 0000;1; "},
    {"Telefonnummer  ( 01 61 ) 23456", "!\\(999 99\\) 99999;1; "},
    {"PLZ  D-99427", "D-00000;1; "},
    {"Schreibweise  Aaaaaa", ">C<>ccccccccc;0; "},
};

// These three kinds count as numbers and take a display format instead of an edit mask.
bool isNumber(db::FieldKind k) {
    return k == db::FieldKind::SmallInt || k == db::FieldKind::Integer || k == db::FieldKind::Float;
}

// Position i names Table i+1 and matches DataSource i+1 in fillFields.
const char* const kTableNames[3] = {"Data.Table1", "Data.Table2", "Data.Table3"};

} // namespace

TSelField::TSelField(TData& data, Mode mode, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), data_(data), mode_(mode) {
    setObjectName(QStringLiteral("SelField"));
    setWindowTitle(QStringLiteral("Datenbankfeld"));
    // Drawn for the default font, grown with a larger one; the inputs' bold
    // 8 pt grow alike.
    const double g = FontGrowth(font());
    // Every position and size is given in design units and scaled by the font growth g.
    auto place = [g](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(Grown(QRect(left, top, width, height), g));
    };
    QFont bold = FollowingFont(font(), 8);
    bold.setBold(true);

    auto* label1 = new QLabel(QStringLiteral("Datenbank und Feld:"), this);
    place(label1, 4, 4, 175, 16);
    ValCombo = new TxComboBox(this);
    ValCombo->setObjectName(QStringLiteral("ValCombo"));
    ValCombo->setToolTip(QStringLiteral("Datenbank auswählen"));
    place(ValCombo, 4, 20, 175, 22);
    ValList = new TxListBox(this);
    ValList->setObjectName(QStringLiteral("ValList"));
    ValList->setToolTip(QStringLiteral("Datenbankfeld auswählen"));
    place(ValList, 4, 46, 175, 146);

    GroupBox1 = new QGroupBox(QStringLiteral("Feldeigenschaften"), this);
    place(GroupBox1, 184, 4, 188, 188);
    auto* label2 = new QLabel(QStringLiteral("&Feldbezeichnung:"), GroupBox1);
    place(label2, 8, 18, 170, 16);
    EFldBez = new TxEdit(GroupBox1);
    EFldBez->setObjectName(QStringLiteral("EFldBez"));
    EFldBez->setToolTip(QStringLiteral("externer Feldname\r\nz.B.: im Tabellenkopf"));
    place(EFldBez, 8, 34, 172, 21);
    label2->setBuddy(EFldBez);
    cbRequired = new QCheckBox(QStringLiteral("&Eintrag erforderlich"), GroupBox1);
    cbRequired->setToolTip(QStringLiteral("Dateneingabe erzwingen"));
    place(cbRequired, 8, 60, 172, 18);
    cbReadonly = new QCheckBox(QStringLiteral("nur &lesen"), GroupBox1);
    cbReadonly->setToolTip(QStringLiteral("Datenfeld kann nur\r\ngelesen werden"));
    place(cbReadonly, 8, 80, 172, 18);
    Panel1 = new QWidget(GroupBox1);
    place(Panel1, 2, 100, 184, 84);
    Label3 = new QLabel(QStringLiteral("&Maske:"), Panel1);
    place(Label3, 6, 0, 176, 16);
    EFldMask = new TxEdit(Panel1);
    EFldMask->setObjectName(QStringLiteral("EFldMask"));
    place(EFldMask, 6, 16, 172, 21);
    Label3->setBuddy(EFldMask);
    auto* label4 = new QLabel(QStringLiteral("&Beispiel:"), Panel1);
    place(label4, 6, 40, 176, 16);
    cbFldMask = new TxComboBox(Panel1);
    cbFldMask->setObjectName(QStringLiteral("cbFldMask"));
    cbFldMask->setToolTip(QStringLiteral("Beispiele"));
    place(cbFldMask, 6, 56, 172, 22);
    label4->setBuddy(cbFldMask);
    // Hidden at first; ChooseField shows it only for string, number, boolean and date fields.
    Panel1->hide();

    BtOk = new QPushButton(QStringLiteral("OK"), this);
    BtOk->setDefault(true);
    place(BtOk, 116, 200, 80, 25);
    BtAbort = new QPushButton(QStringLiteral("Abbrechen"), this);
    place(BtAbort, 204, 200, 80, 25);
    BtHelp = new QPushButton(QStringLiteral("Hilfe"), this);
    place(BtHelp, 292, 200, 80, 25);
    for (QWidget* w :
         std::initializer_list<QWidget*>{ValCombo, ValList, EFldBez, EFldMask, cbFldMask}) {
        w->setFont(bold);
        SetControlColor(w, ColorFromName(Wert.ColourHg, ButtonFace()));
    }
    // Full size is 376 by 229 design units; Chooser mode later narrows the width to 183.
    setFixedSize(Grown(376, g), Grown(229, g));

    // Every open table of the data module, sorted by name.
    for (int i = 0; i < 3; ++i)
        if (openTables()[i]) ValCombo->addItem(QString::fromLatin1(kTableNames[i]), i);
    // Index 0 is the first open table, whichever it is. The item data keeps the real index, so
    // with only Table1 and Table3 open, the second entry carries 2.
    ValCombo->setCurrentIndex(0);
    fillFields();
    ValList->setFocus();

    connect(ValCombo, &QComboBox::activated, this, [this] { fillFields(); });
    connect(ValList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ChooseField(item->text()); });
    // In Options mode, moving the current item with the keyboard also loads that field. The empty
    // text that comes from clearing the list is skipped.
    connect(ValList, &QListWidget::currentTextChanged, this, [this](const QString& t) {
        if (mode_ == Mode::Options && !t.isEmpty()) ChooseField(t);
    });
    connect(ValList, &QListWidget::itemDoubleClicked, this, [this] {
        if (mode_ == Mode::Chooser) accept();
    });
    // Choosing a sample replaces the mask text and stores it on the field at once.
    connect(cbFldMask, &QComboBox::activated, this, [this](int i) {
        const QString mask = cbFldMask->itemData(i).toString();
        EFldMask->setText(mask);
        storeMask(mask);
    });
    // The event filter writes each editor's value into the current field when the editor loses
    // focus.
    for (QWidget* w : std::initializer_list<QWidget*>{EFldBez, cbRequired, cbReadonly, EFldMask})
        w->installEventFilter(this);

    // Chooser layout: only the list, the combo and the two buttons remain, with the buttons moved
    // under the list.
    if (mode_ == Mode::Chooser) {
        setFixedSize(Grown(183, g), Grown(229, g));
        GroupBox1->hide();
        BtHelp->hide();
        BtOk->move(Grown(4, g), Grown(200, g));
        BtAbort->move(Grown(92, g), Grown(200, g));
        connect(BtOk, &QPushButton::clicked, this, &QDialog::accept);
        connect(BtAbort, &QPushButton::clicked, this, &QDialog::reject);
    } else {
        // MenDataOptionClick shows the Options dialog without a parent and without modality, so it
        // deletes itself when closed.
        setAttribute(Qt::WA_DeleteOnClose);
        connect(BtOk, &QPushButton::clicked, this, [this] {
            // Pending edits first, then every open table's options into its settings file.
            // Clicking OK leaves the option editors: what they hold goes into the field.
            if (current_) {
                current_->setDisplayLabel(EFldBez->text());
                current_->setRequired(cbRequired->isChecked());
                current_->setReadOnly(cbReadonly->isChecked());
                // The mask is stored only while its panel is shown, that is, only for field kinds
                // that take a mask.
                if (Panel1->isVisibleTo(this)) storeMask(EFldMask->text());
            }
            const QList<db::Dataset*> tables = openTables();
            // Table1's options are saved under Wert.TablePath; the other tables use their own file
            // path.
            for (int i = 0; i < 3; ++i)
                if (tables[i])
                    SaveFieldOptions(*tables[i], i == 0 ? Wert.TablePath : tables[i]->filePath());
            accept();
        });
        connect(BtAbort, &QPushButton::clicked, this, [this] {
            const QList<db::Dataset*> tables = openTables();
            for (int i = 0; i < 3; ++i) {
                if (!tables[i]) continue;
                // The same path rule as for saving decides which settings file is reloaded.
                const QString path = i == 0 ? Wert.TablePath : tables[i]->filePath();
                // Without a settings file the changes stay until the table closes.
                if (QFileInfo::exists(SettingsPathFor(path))) LoadFieldOptions(*tables[i], path);
            }
            reject();
        });
        connect(BtHelp, &QPushButton::clicked, this,
                [] { ShowHelp(QStringLiteral("Eingabemaske")); });
    }
}

QList<db::Dataset*> TSelField::openTables() const {
    QList<db::Dataset*> out;
    for (db::Dataset* t : {&data_.Table1, &data_.Table2, &data_.Table3})
        out << (t->active() ? t : nullptr);
    return out;
}

db::Dataset* TSelField::dataset() const {
    const int i = ValCombo->currentData().toInt();
    const QList<db::Dataset*> tables = openTables();
    // With an empty combo, currentData is invalid and toInt gives 0. Table1 is then inactive, so
    // the result is null.
    return i >= 0 && i < 3 ? tables[i] : nullptr;
}

void TSelField::SetTypeSet(const QList<db::FieldKind>& kinds) {
    kinds_ = kinds;
    // An empty kind list shows every field; otherwise only fields of the listed kinds are shown.
    fillFields();
}

void TSelField::SelectDatabase(int index) {
    if (index >= 0 && index < ValCombo->count()) ValCombo->setCurrentIndex(index);
    fillFields();
}

void TSelField::fillFields() {
    ValList->clear();
    db::Dataset* t = dataset();
    const int i = ValCombo->currentData().toInt();
    db::DataSource* sources[3] = {&data_.DataSource1, &data_.DataSource2, &data_.DataSource3};
    // source_ follows the chosen table and is null when no table is open.
    source_ = t ? sources[i] : nullptr;
    if (!t) return;
    for (int f = 0; f < t->fieldCount(); ++f) {
        const db::Field& field = t->field(f);
        if (kinds_.isEmpty() || kinds_.contains(field.kind())) ValList->addItem(field.fieldName());
    }
}

QString TSelField::SelectedField() const {
    QListWidgetItem* item = ValList->currentItem();
    // Returns an empty string when the current item is not selected.
    return item && item->isSelected() ? item->text() : QString();
}

void TSelField::SelectField(const QString& name) {
    // MatchFixedString matches the whole name, ignoring case. Only the first hit becomes current.
    const QList<QListWidgetItem*> hits = ValList->findItems(name, Qt::MatchFixedString);
    if (!hits.isEmpty()) ValList->setCurrentItem(hits.first());
}

void TSelField::ChooseField(const QString& name) {
    if (mode_ != Mode::Options) return;
    db::Dataset* t = dataset();
    if (!t || !t->active()) return; // the table was closed meanwhile
    db::Field* f = nullptr;
    for (int i = 0; i < t->fieldCount(); ++i)
        if (t->field(i).fieldName().compare(name, Qt::CaseInsensitive) == 0) f = &t->field(i);
    if (!f) return;
    current_ = f;
    EFldBez->setText(f->displayLabel());
    cbRequired->setChecked(f->required());
    cbReadonly->setChecked(f->readOnly());
    cbFldMask->clear();
    EFldMask->clear();
    const db::FieldKind k = f->kind();
    auto fill = [this](const auto& samples) {
        for (const Sample& s : samples)
            cbFldMask->addItem(QString::fromUtf8(s.caption), QString::fromUtf8(s.mask));
    };
    if (isNumber(k)) {
        Label3->setText(QStringLiteral("&Anzeige numerisches Feld:"));
        fill(kNumberSamples);
        EFldMask->setText(f->displayFormat());
        EFldMask->setToolTip(QStringLiteral("Eingabe erlaubt\rfolgende Zeichen 9 0 # . , "));
    } else if (k == db::FieldKind::Boolean) {
        Label3->setText(QStringLiteral("&Anzeige logisches Feld:"));
        fill(kLogicalSamples);
        EFldMask->setText(f->displayValues());
        EFldMask->setToolTip(
            QStringLiteral("Eingabe wie folgt:\rZeichen für Wahr ; Zeichen für Falsch"));
    } else {
        Label3->setText(QStringLiteral("Eingabe&maske:"));
        fill(kTextSamples);
        EFldMask->setText(f->editMask());
        EFldMask->setToolTip(
            QStringLiteral("Eingabe wie folgt:\rMaske ; Trenner speichen(1 oder 0) ; Leerzeichen"));
    }
    // No sample is preselected, so choosing any sample fires activated.
    cbFldMask->setCurrentIndex(-1);
    // Date fields show the panel with the text samples and the edit mask. Other kinds have the
    // editors filled but the panel hidden.
    Panel1->setVisible(k == db::FieldKind::String || isNumber(k) || k == db::FieldKind::Boolean ||
                       k == db::FieldKind::Date);
}

void TSelField::storeMask(const QString& text) {
    if (!current_) return;
    const db::FieldKind k = current_->kind();
    // Uses the same split as ChooseField: Boolean goes to display values, number kinds to display
    // format, and everything else to edit mask.
    if (k == db::FieldKind::Boolean)
        current_->setDisplayValues(text);
    else if (isNumber(k))
        current_->setDisplayFormat(text);
    else
        current_->setEditMask(text);
    // The bound controls show the field anew.
    if (db::Dataset* t = dataset(); t && t->state() == db::DataSetState::Browse) t->refresh();
}

bool TSelField::eventFilter(QObject* watched, QEvent* event) {
    // Acts only in Options mode and only after a field has been loaded.
    if (event->type() == QEvent::FocusOut && current_ && mode_ == Mode::Options) {
        if (watched == EFldBez)
            current_->setDisplayLabel(EFldBez->text());
        else if (watched == cbRequired)
            current_->setRequired(cbRequired->isChecked());
        else if (watched == cbReadonly)
            current_->setReadOnly(cbReadonly->isChecked());
        else if (watched == EFldMask)
            storeMask(EFldMask->text());
    }
    // Returns the base result, so every event still reaches the editors.
    return QDialog::eventFilter(watched, event);
}

void TSelField::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Centers on the parent's top-level window, or on MessageAnchor when the dialog has no parent.
    if (QWidget* main = parentWidget() ? parentWidget()->window() : MessageAnchor()) {
        const QRect g = main->frameGeometry();
        move(g.left() + (g.width() - width()) / 2, g.top() + (g.height() - height()) / 2);
    }
}

TSelField* MenDataOptionClick(TData& data, QWidget* mainWindow) {
    // Created without a parent; the main window is kept only in the "anchor" property. Because of
    // this, showEvent re-centers over MessageAnchor after this first placement.
    auto* dialog = new TSelField(data, TSelField::Mode::Options, nullptr);
    dialog->setProperty("anchor", QVariant::fromValue(static_cast<QObject*>(mainWindow)));
    if (mainWindow) {
        const QRect g = mainWindow->frameGeometry();
        dialog->move(g.left() + (g.width() - dialog->width()) / 2,
                     g.top() + (g.height() - dialog->height()) / 2);
    }
    dialog->setModal(false);
    // Returns right away. The pointer is valid only until the dialog closes, since
    // WA_DeleteOnClose then deletes it.
    dialog->show();
    return dialog;
}

} // namespace tabulon::app
