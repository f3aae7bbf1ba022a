/*
 * Provides the table-file chooser used by both commands, and the modeless merge dialog. Table1's
 * fields are listed in ComboBox2, 4 and 6, and, once BtDatenbank has opened a file as Table3,
 * Table3's fields in ComboBox1, 3 and 5. Each list is filled in field order, so a list's current
 * index is the field position that Settings hands to MergeTables. Ausführen runs MergeTables with
 * running_ as its flag. Abbrechen clears that flag during a run; otherwise it closes Table3 and
 * the dialog.
 */
#include "app/append/ZusFueg.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/main/LibraryBinding.h"
#include "app/main/Messages.h"
#include "controls/Colors.h"
#include "controls/xEdit.h"

namespace tabulon::app {

namespace {
TableFileChooser& chooserHook() {
    // One hook serves the whole program and is made on first use; while it is empty,
    // ChooseTableFile shows the real file dialog.
    static TableFileChooser hook;
    return hook;
}

const QString kTableFilter = QStringLiteral("Datenbank (*.DBF *.dbf);;Alle Dateien (*)");
} // namespace

void SetTableFileChooser(TableFileChooser chooser) {
    chooserHook() = std::move(chooser);
}

QString ChooseTableFile(QWidget* parent, const QString& title, const QString& folder) {
    if (chooserHook()) return chooserHook()(title, folder);
    return QFileDialog::getOpenFileName(parent, title, folder, kTableFilter);
}

TFrmZusFueg::TFrmZusFueg(TData& data, QWidget* parent) : QDialog(parent), data_(data) {
    // MenFileFieldAppendClick finds the existing dialog by this name.
    setObjectName(QStringLiteral("FrmZusFueg"));
    setWindowTitle(QStringLiteral("Daten zusammenfügen"));
    setModal(false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    auto combo = [this](const char* name) {
        auto* c = new controls::TxComboBox(this);
        c->setObjectName(QLatin1String(name));
        c->setEditable(false);
        c->setMinimumWidth(160);
        return c;
    };
    ComboBox1 = combo("ComboBox1");
    ComboBox2 = combo("ComboBox2");
    ComboBox3 = combo("ComboBox3");
    ComboBox4 = combo("ComboBox4");
    ComboBox5 = combo("ComboBox5");
    ComboBox6 = combo("ComboBox6");
    RadioButton1 = new QRadioButton(QStringLiteral("gleiche Datensatznummer"), this);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2 = new QRadioButton(QStringLiteral("Feldinhalt:"), this);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    RadioButton1->setChecked(true);
    BtDatenbank = new QPushButton(QStringLiteral("Datenbank"), this);
    BtDatenbank->setObjectName(QStringLiteral("BtDatenbank"));
    BtDatenbank->setToolTip(
        QStringLiteral("Datenbank aus der in die aktuelle\nDatenbank eingefügt werden soll."));
    BtAusfuehren = new QPushButton(QStringLiteral("Ausführen"), this);
    BtAusfuehren->setObjectName(QStringLiteral("BtAusfuehren"));
    BtAusfuehren->setToolTip(QStringLiteral("Vorgang ausführen"));
    BtAbbrechen = new QPushButton(QStringLiteral("Abbrechen"), this);
    BtAbbrechen->setObjectName(QStringLiteral("BtAbbrechen"));
    BtAbbrechen->setToolTip(QStringLiteral("Operation abbrechen"));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Datenbankfeld:"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("zu überschreibendes Feld:"), this), 0, 1);
    grid->addWidget(ComboBox1, 1, 0);
    grid->addWidget(ComboBox2, 1, 1);
    grid->addWidget(ComboBox5, 2, 0);
    grid->addWidget(ComboBox6, 2, 1);
    auto* condition = new QGroupBox(QStringLiteral("Bedingung"), this);
    auto* cl = new QGridLayout(condition);
    cl->addWidget(RadioButton1, 0, 0, 1, 2);
    cl->addWidget(RadioButton2, 1, 0, 1, 2);
    cl->addWidget(ComboBox3, 2, 0);
    cl->addWidget(ComboBox4, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtDatenbank);
    buttons->addStretch();
    buttons->addWidget(BtAusfuehren);
    buttons->addWidget(BtAbbrechen);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(condition);
    layout->addLayout(buttons);

    connect(BtDatenbank, &QPushButton::clicked, this, [this] { BtDatenbankClick(); });
    connect(BtAusfuehren, &QPushButton::clicked, this, [this] { BtAusfuehrenClick(); });
    connect(BtAbbrechen, &QPushButton::clicked, this, [this] { BtAbbrechenClick(); });
    // Choosing or clearing either first field switches the second pair on or off.
    for (auto* c : {ComboBox1, ComboBox2})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { UpdateSecondPair(); });
}

QStringList TFrmZusFueg::MainFields() const {
    QStringList names;
    if (data_.Table1.active())
        for (const auto& f : data_.Table1.fields())
            names << f->fieldName();
    return names;
}

QStringList TFrmZusFueg::InsertFields() const {
    QStringList names;
    if (insertChosen_ && data_.Table3.active())
        for (const auto& f : data_.Table3.fields())
            names << f->fieldName();
    return names;
}

void TFrmZusFueg::Prepare() {
    // The dialog moves to the computed position only when a message anchor exists; otherwise it
    // keeps its place.
    const QPoint at = DialogPosition(width(), height());
    if (MessageAnchor()) move(at);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, controls::ColorFromName(Wert.ColourHg, pal.color(QPalette::Base)));
    const QStringList main = MainFields();
    // Signals are blocked while the lists are reset, so UpdateSecondPair runs once at the end
    // instead of once per list. Insert-table lists keep the names of the last chosen table but
    // lose their choice.
    for (auto* c : {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox5, ComboBox6}) {
        c->setPalette(pal);
        c->blockSignals(true);
        if (c == ComboBox2 || c == ComboBox4 || c == ComboBox6) {
            c->clear();
            c->addItems(main);
        }
        c->setCurrentIndex(-1);
        c->blockSignals(false);
    }
    UpdateSecondPair();
    // The button stays off until BtDatenbank has opened an insert table.
    BtAusfuehren->setEnabled(false);
}

void TFrmZusFueg::UpdateSecondPair() {
    const bool on = ComboBox1->currentIndex() >= 0 && ComboBox2->currentIndex() >= 0;
    const std::pair<controls::TxComboBox*, QStringList> pairs[] = {{ComboBox5, InsertFields()},
                                                                   {ComboBox6, MainFields()}};
    for (const auto& [c, names] : pairs) {
        // Nothing is done when the enabled state already matches and an enabled list is already
        // filled, so a choice made in it survives.
        if (on == c->isEnabled() && (!on || c->count() > 0)) continue;
        c->setEnabled(on);
        c->clear(); // a disabled list is empty; an enabled one starts unchosen
        if (on) {
            c->addItems(names);
            c->setCurrentIndex(-1);
        }
    }
}

void TFrmZusFueg::BtDatenbankClick() {
    const QString path =
        ChooseTableFile(this, QStringLiteral("Datenbank öffnen"), QFileInfo(Wert.TablePath).path());
    if (path.isEmpty()) return;
    // insertChosen_ is cleared before the open, so that if open throws, InsertFields returns no
    // names.
    insertChosen_ = false;
    data_.Table3.close();
    data_.Table3.setDatabaseName(QFileInfo(path).path());
    data_.Table3.setTableName(path);
    data_.Table3.open(); // a table that cannot be opened: the engine's message
    insertChosen_ = true;
    const QStringList names = InsertFields();
    for (auto* c : {ComboBox1, ComboBox3}) {
        c->blockSignals(true);
        c->clear();
        c->addItems(names);
        c->setCurrentIndex(-1);
        c->blockSignals(false);
    }
    // The old second-source names belong to the previous table; emptying and disabling the list
    // lets UpdateSecondPair refill it from the new one once the first pair is chosen.
    ComboBox5->clear();
    ComboBox5->setEnabled(false);
    UpdateSecondPair();
    BtAusfuehren->setEnabled(true);
}

MergeSettings TFrmZusFueg::Settings() const {
    MergeSettings s;
    s.source = ComboBox1->currentIndex();
    s.target = ComboBox2->currentIndex();
    // The second pair counts only while both of its lists are enabled; otherwise both indexes stay
    // -1 and MergeTables skips the pair.
    if (ComboBox5->isEnabled() && ComboBox6->isEnabled()) {
        s.source2 = ComboBox5->currentIndex();
        s.target2 = ComboBox6->currentIndex();
    }
    s.byContent = RadioButton2->isChecked();
    s.compareInsert = ComboBox3->currentIndex();
    s.compareMain = ComboBox4->currentIndex();
    return s;
}

void TFrmZusFueg::BtAusfuehrenClick() {
    // MergeTables lets events through, so a second click could start a nested run; running_ is
    // true for the whole run.
    if (running_) return;
    // While the run lets events through, the tables must stay as they are.
    BtDatenbank->setEnabled(false);
    BtAusfuehren->setEnabled(false);
    // Both buttons are re-enabled on every exit, including an exception from MergeTables.
    struct Restore {
        TFrmZusFueg* d;
        ~Restore() {
            d->BtDatenbank->setEnabled(true);
            d->BtAusfuehren->setEnabled(true);
        }
    } restore{this};
    last_ = MergeTables(data_, Settings(), &running_);
}

void TFrmZusFueg::BtAbbrechenClick() {
    // While a run lasts only its flag is cleared; the run itself goes on.
    if (running_) {
        running_ = false;
        return;
    }
    // After Table3 is closed here, the next opening of the dialog must choose the insert table
    // again.
    if (insertChosen_) {
        data_.Table3.close();
        insertChosen_ = false;
    }
    close();
}

} // namespace tabulon::app
