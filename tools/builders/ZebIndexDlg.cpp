// The key expression dialog and the line picker.
#include "tools/builders/ZebIndexDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

#include "tools/Ansi.h"
#include "tools/ToolsMessage.h"
#include "tools/structure/ZebCopyUnit.h"

namespace zebtools {

namespace {

// Parameter fields take digits, "-", "#", "$", "%" and "'" plus the editing keys.
class ParamEdit : public QLineEdit {
public:
    // Starts at "1" and accepts at most 3 characters.
    explicit ParamEdit(QWidget* parent) : QLineEdit(QStringLiteral("1"), parent) { setMaxLength(3); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        const int k = e->key();
        const QString t = e->text();
        const bool editing = k == Qt::Key_Backspace || k == Qt::Key_Return || k == Qt::Key_Enter ||
                             k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Tab || k == Qt::Key_Delete;
        // Every other key only beeps, including Home, End and keys typed with a modifier that
        // produce no allowed character.
        const bool allowed = t.size() == 1 && (t.at(0).isDigit() || QStringLiteral("-#$%'").contains(t.at(0)));
        if (editing || allowed) {
            QLineEdit::keyPressEvent(e);
            return;
        }
        QApplication::beep();
    }
};

QToolButton* toolButton(QWidget* parent, const QString& text, const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(hint);
    return b;
}

} // namespace

// Available fields on the left, the sort entries in the middle and the functions on the right. The
// parameter panel under the sort list stays hidden until the selected entry has parameters.
TSortDlg::TSortDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Sortierung"));
    resize(422, 257);
    lbFields = new QListWidget(this);
    lbSort = new QListWidget(this);
    lbFunkt = new QListWidget(this);
    sbtnAdd = toolButton(this, QStringLiteral(">"), QStringLiteral("Feld anfügen"));
    sbtnRemove = toolButton(this, QStringLiteral("<"), QStringLiteral("Feld enfernen"));
    // Points "<" because the functions column lies to the right of the sort list.
    sbtnAddFunc = toolButton(this, QStringLiteral("<"), QStringLiteral("Funktion anwenden"));
    sbtnRemoveFunc = toolButton(this, QStringLiteral(">"), QStringLiteral("Funktion entfernen"));
    sbtnUp = toolButton(this, QStringLiteral("▲"), QStringLiteral("Up"));
    sbtnDown = toolButton(this, QStringLiteral("▼"), QStringLiteral("Down"));
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Abbrechen"), this);

    paramPanel = new QWidget(this);
    Label4 = new QLabel(paramPanel);
    EditNSep1 = new ParamEdit(paramPanel);
    Label5 = new QLabel(paramPanel);
    EditNSep2 = new ParamEdit(paramPanel);
    auto* params = new QHBoxLayout(paramPanel);
    params->setContentsMargins(0, 0, 0, 0);
    params->addWidget(Label4);
    params->addWidget(EditNSep1);
    params->addWidget(Label5);
    params->addWidget(EditNSep2);
    paramPanel->hide();

    auto column = [this](const QString& caption, QWidget* list, QWidget* below = nullptr) {
        auto* box = new QVBoxLayout;
        box->addWidget(new QLabel(caption, this));
        box->addWidget(list, 1);
        if (below) box->addWidget(below);
        return box;
    };
    auto buttons = [](std::initializer_list<QToolButton*> list) {
        auto* box = new QVBoxLayout;
        box->addStretch();
        for (QToolButton* b : list) box->addWidget(b);
        box->addStretch();
        return box;
    };
    auto* lists = new QHBoxLayout;
    lists->addLayout(column(QStringLiteral("Verfügbare Felder:"), lbFields));
    lists->addLayout(buttons({sbtnAdd, sbtnRemove}));
    lists->addLayout(column(QStringLiteral("Sortierung:"), lbSort, paramPanel));
    lists->addLayout(buttons({sbtnUp, sbtnDown, sbtnAddFunc, sbtnRemoveFunc}));
    lists->addLayout(column(QStringLiteral("Feldfunktionen:"), lbFunkt));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addLayout(bottom);

    connect(sbtnAdd, &QToolButton::clicked, this, &TSortDlg::sbtnAddClick);
    connect(sbtnRemove, &QToolButton::clicked, this, &TSortDlg::sbtnRemoveClick);
    connect(sbtnAddFunc, &QToolButton::clicked, this, &TSortDlg::sbtnAddFuncClick);
    connect(sbtnRemoveFunc, &QToolButton::clicked, this, &TSortDlg::sbtnRemoveFuncClick);
    connect(sbtnUp, &QToolButton::clicked, this, &TSortDlg::sbtnUpClick);
    connect(sbtnDown, &QToolButton::clicked, this, &TSortDlg::sbtnDownClick);
    connect(OKBtn, &QPushButton::clicked, this, &TSortDlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TSortDlg::reject);
    // Clicks go through lbSortClick, which saves the previous entry's parameter edits before
    // switching.
    connect(lbSort, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { lbSortClick(lbSort->row(item)); });
    // Changing the field or function selection only changes which buttons are enabled.
    connect(lbFields, &QListWidget::currentRowChanged, this, [this] { refreshButtons(); });
    connect(lbFunkt, &QListWidget::currentRowChanged, this, [this] { refreshButtons(); });
}

// Must run before exec. lbFunkt starts with every function and is replaced by the type-specific
// list once an entry is selected; pending_ is reset so no stale parameters are written back.
void TSortDlg::start(const QStringList& fieldNames, const QStringList& types, const QString& expression) {
    types_ = types;
    expression_ = expression;
    lbFields->clear();
    lbFields->addItems(fieldNames);
    lbSort->clear();
    lbSort->addItems(splitSortEntries(expression));
    lbFunkt->clear();
    for (const SortFunction& f : sortFunctions()) lbFunkt->addItem(f.text);
    pending_ = {};
    refreshButtons();
}

QStringList TSortDlg::entries() const {
    QStringList out;
    for (int i = 0; i < lbSort->count(); ++i) out << lbSort->item(i)->text();
    return out;
}

// The entry's type comes from the field names in lbFields, matched against types_.
QChar TSortDlg::typeOf(const QString& entry) const {
    QStringList names;
    for (int i = 0; i < lbFields->count(); ++i) names << lbFields->item(i)->text();
    return sortEntryType(entry, names, types_);
}

void TSortDlg::setEntry(int row, const QString& text) {
    if (QListWidgetItem* item = lbSort->item(row)) item->setText(text);
}

// pending_ holds the parameters scanned by the last setupParams, and comma1 >= 0 marks that there
// is something to write. Each handler calls this before it changes the selection, so the current
// row is still the entry those parameters belong to.
void TSortDlg::writeBackParams() {
    const int row = lbSort->currentRow();
    if (pending_.comma1 >= 0 && row >= 0) {
        SortParams p = pending_;
        p.value1 = EditNSep1->text();
        p.value2 = EditNSep2->text();
        setEntry(row, writeSortParams(lbSort->item(row)->text(), p));
    }
    pending_ = {};
}

void TSortDlg::setupParams() {
    pending_ = {};
    const int row = lbSort->currentRow();
    const QString entry = row >= 0 ? lbSort->item(row)->text() : QString();
    const SortParams p = scanSortParams(entry);
    // A count of 0 means the entry has no parameters to edit.
    if (p.count == 0) {
        paramPanel->hide();
        return;
    }
    pending_ = p;
    paramPanel->show();
    EditNSep1->setText(p.value1);
    // With one parameter, only the "Länge" field is shown.
    if (p.count == 1) {
        Label4->setText(QStringLiteral("Länge:"));
        Label5->hide();
        EditNSep2->hide();
        return;
    }
    // With two parameters, STR( entries take a length and a number of decimals; all other entries
    // take a start and a length.
    const bool str = entry.startsWith(QStringLiteral("STR("));
    Label4->setText(str ? QStringLiteral("Länge:") : QStringLiteral("Start:"));
    Label5->setText(str ? QStringLiteral("Dezimal:") : QStringLiteral("Länge:"));
    Label5->show();
    EditNSep2->show();
    EditNSep2->setText(p.value2);
}

void TSortDlg::refreshButtons() {
    const int row = lbSort->currentRow();
    const bool selected = row >= 0 && row < lbSort->count();
    sbtnAdd->setEnabled(lbFields->currentRow() >= 0);
    sbtnRemove->setEnabled(selected);
    sbtnUp->setEnabled(selected && row > 0);
    sbtnDown->setEnabled(selected && row < lbSort->count() - 1);
    // Removing a function is offered only for entries that contain "(".
    sbtnRemoveFunc->setEnabled(selected && lbSort->item(row)->text().contains(QLatin1Char('(')));
    sbtnAddFunc->setEnabled(selected && lbFunkt->currentRow() >= 0);
}

void TSortDlg::refreshFunctions() {
    const int row = lbSort->currentRow();
    lbFunkt->clear();
    if (row < 0) return;
    const QString entry = lbSort->item(row)->text();
    lbFunkt->addItems(sortFunctionsFor(typeOf(entry)));
    // The tooltip shows the whole entry only for entries of 16 or more characters; for shorter
    // entries it is cleared.
    lbSort->setToolTip(entry.size() >= 16 ? entry : QString());
}

// The order matters: old parameters are written back, then the new row is selected, then its
// parameters are scanned.
void TSortDlg::lbSortClick(int row) {
    writeBackParams();
    lbSort->setCurrentRow(row);
    setupParams();
    refreshFunctions();
    refreshButtons();
}

void TSortDlg::sbtnAddClick() {
    writeBackParams();
    const int field = lbFields->currentRow();
    if (field < 0) return;
    // The field is appended at the end and becomes the selected entry.
    lbSort->addItem(lbFields->item(field)->text());
    lbSort->setCurrentRow(lbSort->count() - 1);
    setupParams();
    refreshFunctions();
    refreshButtons();
}

void TSortDlg::sbtnRemoveClick() {
    writeBackParams();
    const int row = lbSort->currentRow();
    // takeItem only detaches the item, so it is deleted here; setupParams then scans whichever row
    // the list selects afterwards.
    if (row >= 0) delete lbSort->takeItem(row);
    setupParams();
    refreshFunctions();
    refreshButtons();
}

void TSortDlg::sbtnUpClick() {
    writeBackParams();
    const int row = lbSort->currentRow();
    if (row <= 0) return;
    // Take and insert move the item with its text unchanged; the selection then follows it.
    lbSort->insertItem(row - 1, lbSort->takeItem(row));
    lbSort->setCurrentRow(row - 1);
    setupParams();
    refreshButtons();
}

void TSortDlg::sbtnDownClick() {
    writeBackParams();
    const int row = lbSort->currentRow();
    if (row < 0 || row >= lbSort->count() - 1) return;
    lbSort->insertItem(row + 1, lbSort->takeItem(row));
    lbSort->setCurrentRow(row + 1);
    setupParams();
    refreshButtons();
}

void TSortDlg::sbtnAddFuncClick() {
    writeBackParams();
    const int row = lbSort->currentRow();
    const int function = lbFunkt->currentRow();
    if (row < 0 || function < 0) return;
    // Wraps the selected entry in the chosen function, then rescans its parameters.
    setEntry(row, applySortFunction(lbFunkt->item(function)->text(), lbSort->item(row)->text()));
    setupParams();
    refreshButtons();
    // The function list is rebuilt last, because wrapping can change the entry's type.
    refreshFunctions();
}

void TSortDlg::sbtnRemoveFuncClick() {
    writeBackParams();
    const int row = lbSort->currentRow();
    if (row < 0) return;
    setEntry(row, removeSortFunction(lbSort->item(row)->text()));
    setupParams();
    refreshButtons();
    refreshFunctions();
}

void TSortDlg::OKBtnClick() {
    writeBackParams();
    // Cleared first, so a failed check leaves no expression behind.
    expression_.clear();
    QStringList names;
    for (int i = 0; i < lbFields->count(); ++i) names << lbFields->item(i)->text();
    const SortCheck check = joinSortEntries(entries(), names, types_);
    if (check.ok) {
        expression_ = check.expression;
        accept();
        return;
    }
    // A failure that points to no entry stays silent.
    if (check.badEntry < 0) return; // no entries: the dialog stays open
    QApplication::beep();
    // Selects the faulty entry and shows its parameters before the message appears.
    lbSort->setCurrentRow(check.badEntry);
    setupParams();
    errorBox(check.message, this);
    refreshButtons();
    refreshFunctions();
}

// A plain list with Ok and Abbrechen; ZebSel fills the list and reads the choice.
TFormSelect::TFormSelect(QWidget* parent) : QDialog(parent) {
    resize(494, 163);
    ListBox1 = new QListWidget(this);
    OkBtn = new QPushButton(QStringLiteral("Ok"), this);
    OkBtn->setToolTip(QStringLiteral("ausgewählte Zeile benutzen"));
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListBox1, 1);
    layout->addLayout(buttons);
}

} // namespace zebtools

ZEB_EXPORT bool ZebSortDlg(int32_t top, int32_t left, char* buffer, const char* fieldNames,
                           const char* fieldTypes, void* appWindow) {
    // Without a buffer no dialog is shown.
    if (!buffer) return false;
    zebtools::TSortDlg dialog(static_cast<QWidget*>(appWindow));
    dialog.move(left, top);
    // Reads at most 255 bytes, so a buffer without a terminator is not read past that point.
    const QByteArray current(buffer, static_cast<qsizetype>(strnlen(buffer, 255)));
    dialog.start(zebtools::splitCommaText(zebtools::fromAnsi(fieldNames)),
                 zebtools::splitCommaText(zebtools::fromAnsi(fieldTypes)), zebtools::fromAnsi(current));
    if (dialog.exec() != QDialog::Accepted) return false;
    // The caller's buffer holds 256 bytes: a longer expression is refused, never cut.
    const QByteArray text = zebtools::toAnsi(dialog.expression());
    // Example: 255 bytes fit, with the terminator at index 255; 256 bytes are refused with a
    // message.
    if (text.size() > 255) {
        zebtools::errorBox(QStringLiteral("Der Ausdruck ist länger als 255 Zeichen."), static_cast<QWidget*>(appWindow));
        return false;
    }
    std::memcpy(buffer, text.constData(), static_cast<size_t>(text.size()));
    buffer[text.size()] = '\0';
    return true;
}

ZEB_EXPORT const char* ZebSel(int32_t top, int32_t left, const char* caption, const char* hint, const char* lines,
                              void* appWindow) {
    static QByteArray result; // valid until the next call
    result.clear();
    zebtools::TFormSelect dialog(static_cast<QWidget*>(appWindow));
    dialog.setWindowTitle(zebtools::fromAnsi(caption));
    dialog.ListBox1->setToolTip(zebtools::fromAnsi(hint));
    const QString text = zebtools::fromAnsi(lines);
    // Lines are separated by CRLF; an empty text gives an empty list, and a trailing CRLF gives an
    // empty last line.
    if (!text.isEmpty()) dialog.ListBox1->addItems(text.split(QStringLiteral("\r\n")));
    dialog.move(left, top);
    // Text is returned only when the dialog is accepted with a current and selected row; otherwise
    // the cleared static buffer gives an empty string.
    if (dialog.exec() == QDialog::Accepted && dialog.ListBox1->currentRow() >= 0 &&
        !dialog.ListBox1->selectedItems().isEmpty())
        result = zebtools::toAnsi(dialog.ListBox1->currentItem()->text());
    return result.constData();
}
