/*
 * Builds the settings dialog behind ZebSetup. TColorSelector is a button with a colour swatch that
 * opens a popup grid of twenty fixed colours or a full colour dialog; it holds its colour both as
 * a QColor and as a name text. TSetupDlg puts basic switches, four colour selectors with live
 * samples and a checklist of fields on three tabs. start fills the controls from a SetupValues and
 * keeps it as the starting point, and collect writes the controls back and reports whether
 * anything differs; runSetup calls them in that order. ZebSetup moves values between the caller's
 * pointers and buffers and a SetupValues.
 */
#include "tools/dialogs/Setup.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstring>

#include "controls/Colors.h"
#include "tools/Ansi.h"
#include "tools/structure/ZebCopyUnit.h"

namespace zebtools {

using tabulon::controls::ColorFromName;
using tabulon::controls::ColorToName;

bool requestHelp(QWidget* appWindow, const QString& keyword) {
    // Walks from appWindow up through its parents and calls the first object whose meta-object has
    // a ShowHelpTopic(QString) method; the result is that call's result, or false when appWindow
    // is null or no object in the chain has the method.
    for (QObject* o = appWindow; o; o = o->parent())
        if (o->metaObject()->indexOfMethod("ShowHelpTopic(QString)") >= 0)
            return QMetaObject::invokeMethod(o, "ShowHelpTopic", Q_ARG(QString, keyword));
    return false;
}

// ---------------------------------------------------------------- colour button

namespace {
QColor fromBgr(unsigned v) {
    // The low byte is red, the next green and the third blue: 0x123456 gives red 0x56, green 0x34
    // and blue 0x12.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}
} // namespace

const QList<unsigned>& TColorSelector::Palette() {
    // Twenty colour values in that byte order, shown four to a row in the popup.
    static const QList<unsigned> palette = {
        16777215, 255,   65280,    16711680, 12572607, 0,       127,   32512,   8323072, 15712159,
        12566463, 65535, 16776960, 16711935, 15726591, 8355711, 32639, 8355584, 8323199, 10461087};
    return palette;
}

TColorSelector::TColorSelector(QWidget* parent) : QToolButton(parent) {
    setMinimumSize(56, 24);
    // clicked is connected to showPopup, which builds its own popup frame rather than a menu.
    setPopupMode(QToolButton::InstantPopup);
    connect(this, &QToolButton::clicked, this, &TColorSelector::showPopup);
}

void TColorSelector::setColorText(const QString& text, const QColor& fallback,
                                  const QString& fallbackText) {
    // An invalid QColor as the default marks a name that could not be read.
    const QColor c = ColorFromName(text, QColor());
    if (c.isValid()) {
        color_ = c;
        text_ = text;
    } else {
        color_ = fallback;
        // An unreadable name shows the fallback colour and keeps the fallback name as text, so
        // collect then sees a name that differs from the one passed in and reports a change.
        text_ = fallbackText;
    }
    // No colorChanged is sent here, so start refreshes the samples itself.
    update();
}

void TColorSelector::setColor(const QColor& color) {
    // Invalid colours, such as a cancelled colour dialog would give, are ignored.
    if (!color.isValid()) return;
    color_ = color;
    // The text is made anew from the colour, so a colour picked here replaces whatever name came
    // in.
    text_ = ColorToName(color);
    update();
    // TSetupDlg connects this signal to updateSamples.
    emit colorChanged(color);
}

void TColorSelector::paintEvent(QPaintEvent* e) {
    QToolButton::paintEvent(e);
    QPainter p(this);
    // The swatch is inset 6 pixels on the left and 16 on the right, leaving room for the arrow.
    const QRect r = rect().adjusted(6, 5, -16, -5);
    p.fillRect(r, color_);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    // The drop-down arrow.
    const int x = rect().right() - 11, y = rect().center().y() - 1;
    p.setBrush(palette().color(QPalette::WindowText));
    // The triangle is 6 pixels wide and 3 high, with its left corner 11 pixels in from the right
    // edge, just above the vertical centre.
    p.drawPolygon(QPolygon({QPoint(x, y), QPoint(x + 6, y), QPoint(x + 3, y + 3)}));
}

void TColorSelector::showPopup() {
    // A popup left from an earlier click is deleted before a new one is built.
    delete popup_;
    auto* popup = new QFrame(this, Qt::Popup);
    popup_ = popup;
    // Closing the popup, through a cell, the button below the grid or a click outside it, also
    // deletes it.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("ColorPopup"));
    popup->setFrameShape(QFrame::Panel);
    popup->setFrameShadow(QFrame::Raised);
    auto* grid = new QGridLayout(popup);
    grid->setSpacing(2);
    grid->setContentsMargins(4, 4, 4, 4);
    const auto& colors = Palette();
    for (int i = 0; i < colors.size(); ++i) {
        auto* cell = new QToolButton(popup);
        cell->setObjectName(QStringLiteral("Color%1").arg(i));
        cell->setFixedSize(22, 22);
        const QColor c = fromBgr(colors[i]);
        cell->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; border: 1px solid gray; }")
                .arg(c.name()));
        cell->setToolTip(ColorToName(c));
        connect(cell, &QToolButton::clicked, this, [this, popup, c] {
            popup->close();
            setColor(c);
        });
        // With four columns the twenty cells fill rows 0 to 4, so the wide button goes into row 5.
        grid->addWidget(cell, i / 4, i % 4);
    }
    auto* other = new QPushButton(QStringLiteral("&Andere..."), popup);
    other->setObjectName(QStringLiteral("BtOther"));
    connect(other, &QPushButton::clicked, this, [this, popup] {
        popup->close();
        chooseOther();
    });
    grid->addWidget(other, 5, 0, 1, 4);
    popup->adjustSize();
    // The popup opens directly below the button, aligned with its left edge, in screen
    // coordinates.
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
}

void TColorSelector::chooseOther() {
    // The custom-colour area: 8 x 2 colours, the first 13160660, the others white.
    for (int i = 0; i < QColorDialog::customCount(); ++i)
        QColorDialog::setCustomColor(i, i == 0 ? fromBgr(13160660) : QColor(Qt::white));
    // The custom colours are shared by every colour dialog in the application and are reset on
    // each opening, so any colours the user added earlier are replaced.
    QColorDialog dialog(color_, this);
    dialog.setWindowTitle(QStringLiteral("Farbe"));
    // Cancel leaves the colour unchanged; a chosen colour passes through setColor, so its name and
    // the samples follow.
    if (dialog.exec() == QDialog::Accepted) setColor(dialog.selectedColor());
}

// ---------------------------------------------------------------- dialog

TSetupDlg::TSetupDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SetupDlg"));
    Tabs = new QTabWidget(this);
    // Puts the tab bar below the pages.
    Tabs->setTabPosition(QTabWidget::South);
    // All three tab titles whole, whatever the font: the dialog grows instead.
    Tabs->setUsesScrollButtons(false);
    // With scroll buttons off and no eliding, a font too wide for the tab titles widens the dialog
    // instead of shortening the titles.
    Tabs->setElideMode(Qt::ElideNone);

    // Basic settings.
    auto* page1 = new QWidget;
    auto* basic = new QGroupBox(QStringLiteral("Grundeinstellungen"), page1);
    CheckBox2 = new QCheckBox(QStringLiteral("Verändern erlaubt"), basic);
    CheckBox2->setToolTip(QStringLiteral("Datenbank bearbeiten oder nur lesen"));
    CheckBox4 = new QCheckBox(QStringLiteral("exklusive Nutzung"), basic);
    CheckBox4->setToolTip(QStringLiteral("Programm greift allein auf die Datenbank-Datei zu."));
    CheckBox3 = new QCheckBox(QStringLiteral("Autospeichern"), basic);
    CheckBox3->setToolTip(QStringLiteral("nach Änderung alle 5 Minuten speichern"));
    // Index i of these arrays becomes RadioButton[i], and that index is the update value that
    // start reads and collect writes, 0 to 3.
    const char* radioTexts[4] = {"Kein Update", "Empfangen", "Senden", "Netzwerkzugriff"};
    const char* radioHints[4] = {"keine Sicherheitskopie erstellen", "Sicherheitskopie empfangen",
                                 "Sicherheitskopie absenden",
                                 "gemeinsamer Zugriff mehrere Nutzer auf eine zentrale Datenbank"};
    auto* basicLayout = new QGridLayout(basic);
    basicLayout->addWidget(CheckBox2, 0, 0);
    basicLayout->addWidget(CheckBox4, 1, 0);
    basicLayout->addWidget(CheckBox3, 2, 0);
    for (int i = 0; i < 4; ++i) {
        RadioButton[i] = new QRadioButton(QString::fromUtf8(radioTexts[i]), basic);
        RadioButton[i]->setObjectName(QStringLiteral("RadioButton%1").arg(i + 1));
        RadioButton[i]->setToolTip(QString::fromUtf8(radioHints[i]));
        // The radio buttons fill column 1, beside the three check boxes in column 0.
        basicLayout->addWidget(RadioButton[i], i, 1);
    }
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox3->setObjectName(QStringLiteral("CheckBox3"));
    CheckBox4->setObjectName(QStringLiteral("CheckBox4"));
    (new QVBoxLayout(page1))->addWidget(basic);
    Tabs->addTab(page1, QStringLiteral("Einstellungen"));

    // Colours, with a sample of both states.
    auto* page2 = new QWidget;
    auto* colours = new QGroupBox(QStringLiteral("Farben Eingabefelder"), page2);
    auto* cl = new QGridLayout(colours);
    cl->addWidget(new QLabel(QStringLiteral("normal:"), colours), 0, 0, 1, 2);
    cl->addWidget(new QLabel(QStringLiteral("ausgewählt:"), colours), 0, 2, 1, 2);
    ColorSelector1 = new TColorSelector(colours);
    ColorSelector2 = new TColorSelector(colours);
    ColorSelector3 = new TColorSelector(colours);
    ColorSelector4 = new TColorSelector(colours);
    TColorSelector* selectors[4] = {ColorSelector1, ColorSelector2, ColorSelector3, ColorSelector4};
    for (int i = 0; i < 4; ++i) {
        selectors[i]->setObjectName(QStringLiteral("ColorSelector%1").arg(i + 1));
        // Any colour change repaints both samples.
        connect(selectors[i], &TColorSelector::colorChanged, this, &TSetupDlg::updateSamples);
    }
    cl->addWidget(ColorSelector1, 1, 0);
    cl->addWidget(new QLabel(QStringLiteral("Textfarbe"), colours), 1, 1);
    cl->addWidget(ColorSelector2, 2, 0);
    cl->addWidget(new QLabel(QStringLiteral("Hintergrund"), colours), 2, 1);
    // The normal pair (1 text, 2 background) fills the left columns and the selected pair (3 text,
    // 4 background) the right ones, the same pairing that updateSamples uses.
    cl->addWidget(ColorSelector3, 1, 2);
    cl->addWidget(new QLabel(QStringLiteral("Textfarbe"), colours), 1, 3);
    cl->addWidget(ColorSelector4, 2, 2);
    cl->addWidget(new QLabel(QStringLiteral("Hintergrund"), colours), 2, 3);
    SampleNormal = new QLineEdit(QStringLiteral("Beispiel"), colours);
    SampleNormal->setObjectName(QStringLiteral("SampleNormal"));
    SampleSelected = new QLineEdit(QStringLiteral("Beispiel"), colours);
    SampleSelected->setObjectName(QStringLiteral("SampleSelected"));
    for (QLineEdit* e : {SampleNormal, SampleSelected}) {
        e->setReadOnly(true);
        // The samples only display the colours set by updateSamples and never take focus.
        e->setFocusPolicy(Qt::NoFocus);
    }
    cl->addWidget(SampleNormal, 3, 0, 1, 2);
    cl->addWidget(SampleSelected, 3, 2, 1, 2);
    (new QVBoxLayout(page2))->addWidget(colours);
    Tabs->addTab(page2, QStringLiteral("Farbauswahl"));

    // Fields carried over into a new record.
    PageCopy = new QWidget;
    auto* copy = new QGroupBox(QStringLiteral("Übernehme Feldinhalt von"), PageCopy);
    RxCheckListBox1 = new QListWidget(copy);
    RxCheckListBox1->setObjectName(QStringLiteral("RxCheckListBox1"));
    RxCheckListBox1->setToolTip(
        QStringLiteral("beim Anfügen eines neuen Datensatzes werden die\n"
                       "aktivierten Felder vom letzten Datensatz übernommen"));
    (new QVBoxLayout(copy))->addWidget(RxCheckListBox1);
    (new QVBoxLayout(PageCopy))->addWidget(copy);
    Tabs->addTab(PageCopy, QStringLiteral("Übernehmen"));

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setToolTip(QStringLiteral("Änderungen speichern"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Abbrechen"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3 = new QPushButton(QStringLiteral("&Hilfe"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    // Without this, the help button would become the default while it holds the focus; OK stays
    // the default.
    Button3->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    // parentWidget() is the appWindow given to runSetup, so the help request goes up that window's
    // chain.
    connect(Button3, &QPushButton::clicked, this,
            [this] { requestHelp(parentWidget(), QStringLiteral("Setup")); });

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(Tabs, 1);
    layout->addLayout(buttons);
    resize(440, 250);
}

void TSetupDlg::updateSamples() {
    auto paint = [](QLineEdit* e, const QColor& text, const QColor& back) {
        QPalette p = e->palette();
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Base, back);
        e->setPalette(p);
    };
    // Text colours come from selectors 1 and 3, backgrounds from 2 and 4.
    paint(SampleNormal, ColorSelector1->color(), ColorSelector2->color());
    paint(SampleSelected, ColorSelector3->color(), ColorSelector4->color());
}

void TSetupDlg::start(const QString& base, const SetupValues& v) {
    // The starting values are kept so that collect can tell which values changed.
    start_ = v;
    setWindowTitle(QFileInfo(base).fileName() + QStringLiteral(" - Einstellungen"));
    // A field list shorter than two characters counts as none: the copy page is removed and
    // collect leaves mask as it came in.
    hasFields_ = v.fields.size() >= 2;
    if (!hasFields_) {
        Tabs->removeTab(Tabs->indexOf(PageCopy));
    } else {
        const QStringList names = splitCommaText(v.fields);
        const QStringList flags = splitCommaText(v.mask);
        for (int i = 0; i < names.size(); ++i) {
            auto* item = new QListWidgetItem(names[i], RxCheckListBox1);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            // A flag such as "1" or "x" ticks its field; "0", an empty flag or a missing one
            // leaves it unticked.
            const bool ticked = i < flags.size() && flags[i].trimmed() != QLatin1String("0") &&
                                !flags[i].trimmed().isEmpty();
            item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
        }
    }
    // Auto-save is offered only when editing is allowed on entry; otherwise both boxes are
    // unticked and auto-save is disabled.
    if (v.edit == 1) {
        CheckBox2->setChecked(true);
        CheckBox3->setChecked(v.autoSave == 1);
    } else {
        CheckBox2->setChecked(false);
        CheckBox3->setChecked(false);
        CheckBox3->setEnabled(false);
    }
    // A positive lock freezes the edit switch and all update choices, so collect returns them as
    // they were set here.
    if (v.lock > 0) {
        CheckBox2->setEnabled(false);
        for (QRadioButton* r : RadioButton)
            r->setEnabled(false);
    }
    CheckBox4->setChecked(v.exclusive == 1);
    // An update value outside 0 to 3 leaves every radio button unchecked, and collect then keeps
    // the value passed in.
    if (v.update >= 0 && v.update <= 3) RadioButton[v.update]->setChecked(true);

    using namespace tabulon::controls;
    // Each selector falls back to a fixed colour and name when the stored name cannot be read.
    ColorSelector1->setColorText(v.normalText, QColor(Qt::black), QStringLiteral("clBlack"));
    ColorSelector2->setColorText(v.normalBack, ButtonFace(), QStringLiteral("clBtnFace"));
    ColorSelector3->setColorText(v.selectedText, WindowColor(), QStringLiteral("clWindow"));
    ColorSelector4->setColorText(v.selectedBack, Teal(), QStringLiteral("clTeal"));
    updateSamples();
    // The dialog always opens on the first tab.
    Tabs->setCurrentIndex(0);
}

bool TSetupDlg::collect(SetupValues& v) const {
    bool changed = false;
    // The switches come back only as 1 or 0, so an incoming value such as 2 reads as a change.
    v.edit = CheckBox2->isChecked() ? 1 : 0;
    v.autoSave = CheckBox3->isChecked() ? 1 : 0;
    v.exclusive = CheckBox4->isChecked() ? 1 : 0;
    for (int i = 0; i < 4; ++i)
        if (RadioButton[i]->isChecked()) v.update = i;
    const struct {
        const TColorSelector* selector;
        QString* value;
    } colours[] = {{ColorSelector1, &v.normalText},
                   {ColorSelector2, &v.normalBack},
                   {ColorSelector4, &v.selectedBack},
                   {ColorSelector3, &v.selectedText}};
    // Colour names are compared as text, so only a different name counts as a change; the loop
    // both copies the name and records the change.
    for (const auto& c : colours)
        if (c.selector->colorText() != *c.value) {
            *c.value = c.selector->colorText();
            changed = true;
        }
    if (hasFields_) {
        QStringList flags;
        // One "1" or "0" per listed field, joined by commas: three fields with only the middle one
        // ticked give "0,1,0".
        for (int i = 0; i < RxCheckListBox1->count(); ++i)
            flags << (RxCheckListBox1->item(i)->checkState() == Qt::Checked ? QStringLiteral("1")
                                                                            : QStringLiteral("0"));
        v.mask = flags.join(QLatin1Char(','));
    }
    // The result is true when any compared value differs from the one passed to start; lock is
    // only read and never compared.
    return changed || v.edit != start_.edit || v.exclusive != start_.exclusive ||
           v.autoSave != start_.autoSave || v.update != start_.update || v.mask != start_.mask;
}

int runSetup(int top, int left, const QString& base, SetupValues& values, QWidget* appWindow) {
    TSetupDlg dialog(appWindow);
    dialog.move(left, top);
    dialog.start(base, values);
    if (dialog.exec() != QDialog::Accepted) return 0;
    // Returns 1 only on OK with at least one change; collect has written into values on every OK,
    // even when it returns false.
    return dialog.collect(values) ? 1 : 0;
}

} // namespace zebtools

namespace {
QString bufferText(char** buffer) {
    // A null pointer or null buffer reads as empty text.
    return buffer && *buffer ? zebtools::fromAnsi(*buffer) : QString();
}
// Writes into a caller's buffer of `size` bytes, cut to fit.
void putBuffer(char** buffer, const QString& text, size_t size) {
    // Nothing is written for a null pointer, a null buffer or a size of zero.
    if (!buffer || !*buffer || size == 0) return;
    const QByteArray bytes = zebtools::toAnsi(text);
    // One byte is kept for the NUL: with a size of 22, at most 21 bytes of text are copied.
    const size_t n = std::min(size - 1, size_t(bytes.size()));
    std::memcpy(*buffer, bytes.constData(), n);
    (*buffer)[n] = '\0';
}
} // namespace

ZEB_EXPORT uint8_t ZebSetup(int32_t top, int32_t left, const char* base, int32_t* lock,
                            int32_t* edit, int32_t* exclusive, int32_t* autoSave, int32_t* update,
                            char** normalText, char** normalBack, char** selectedBack,
                            char** selectedText, const char* fields, char** mask, void* appWindow) {
    zebtools::SetupValues v;
    // Null pointers read as 0, and only non-null ones are written back below; lock is never
    // written.
    v.lock = lock ? *lock : 0;
    v.edit = edit ? *edit : 0;
    v.exclusive = exclusive ? *exclusive : 0;
    v.autoSave = autoSave ? *autoSave : 0;
    v.update = update ? *update : 0;
    v.normalText = bufferText(normalText);
    v.normalBack = bufferText(normalBack);
    v.selectedBack = bufferText(selectedBack);
    v.selectedText = bufferText(selectedText);
    v.fields = zebtools::fromAnsi(fields);
    v.mask = bufferText(mask);
    const int result = zebtools::runSetup(top, left, zebtools::fromAnsi(base), v,
                                          static_cast<QWidget*>(appWindow));
    // On cancel, or on OK with nothing changed, no pointer or buffer is written.
    if (result == 0) return 0;
    if (edit) *edit = v.edit;
    if (exclusive) *exclusive = v.exclusive;
    if (autoSave) *autoSave = v.autoSave;
    if (update) *update = v.update;
    // Colour buffers hold 22 bytes.
    putBuffer(normalText, v.normalText, 22);
    putBuffer(normalBack, v.normalBack, 22);
    putBuffer(selectedBack, v.selectedBack, 22);
    putBuffer(selectedText, v.selectedText, 22);
    // The mask buffer holds one flag and a comma per field.
    if (v.fields.size() >= 2)
        putBuffer(mask, v.mask, size_t(zebtools::splitCommaText(v.fields).size()) * 2);
    // The mask is written only under the same two-character test as in start, with two bytes per
    // field: three fields give 6 bytes, enough for "1,0,1" and its NUL.
    return 1;
}
