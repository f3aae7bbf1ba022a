/*
 * Edits a table's field list in a grid and writes it out through writeStructure. rows_ is the
 * model: a cell edit goes through cellEdited to a setter that changes one StructRow, reapplies the
 * type rules and redraws that row with fillRow, while button clicks change rows_ and redraw
 * everything with fillGrid. filling_ is set while the grid is rewritten, so the cellChanged
 * signals this causes are ignored. openTable starts Modify mode on an existing file and
 * startCreate starts Create mode. Save As validates the rows, picks a target and, in Modify mode,
 * shows a TFormCopy gauge while records are copied; message boxes and the save dialog can be
 * replaced by static hooks.
 */
#include "tools/structure/FormMSt.h"

#include <set>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "tools/structure/FormCopy.h"

namespace zebtools {

namespace {

// Grid column numbers; fillRow relies on their order when it locks every column up to ColLen or up
// to ColType.
enum Column { ColName = 0, ColType = 1, ColLen = 2, ColDec = 3 };

// Function-local statics shared by every TFormMSt; an empty hook means the real save dialog or
// message box is used.
TFormMSt::SaveDialogHook& saveHook() {
    static TFormMSt::SaveDialogHook h;
    return h;
}
BoxHook& boxHook() {
    static BoxHook h;
    return h;
}

// Name cell: upper case, at most 10 characters, other characters become "_".
class NameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Each edit is normalised as it is typed, and the cursor is put back where it was, since
    // setText moves it to the end. Setting text from code does not emit textEdited, so the lambda
    // does not call itself again.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        auto* edit = new QLineEdit(parent);
        // Ten characters is the same name limit that setName and validateRows enforce.
        edit->setMaxLength(10);
        QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
            const QString fixed = normaliseName(text);
            if (fixed != text) {
                const int at = edit->cursorPosition();
                edit->setText(fixed);
                edit->setCursorPosition(at);
            }
        });
        return edit;
    }
};

// Type cell: a drop-down list of the type words.
class TypeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* box = new QComboBox(parent);
        box->addItems(typeWords());
        const QString current = index.data().toString();
        // A type that is not one of the list words, such as Float read from a table, is added so
        // the current value can still be shown and kept.
        if (!typeWords().contains(current)) box->addItem(current);
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* box = static_cast<QComboBox*>(editor);
        // findText needs an exact match; the extra item added in createEditor keeps an unknown
        // type from leaving the box empty.
        box->setCurrentIndex(box->findText(index.data().toString()));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        // Writing the text back emits cellChanged, which reaches cellEdited and then setType.
        model->setData(index, static_cast<QComboBox*>(editor)->currentText());
    }
};

// Length and decimal cells: digits only, 3 or 2 of them.
class NumberDelegate : public QStyledItemDelegate {
public:
    NumberDelegate(int digits, QObject* parent) : QStyledItemDelegate(parent), digits_(digits) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        auto* edit = new QLineEdit(parent);
        edit->setMaxLength(digits_);
        // The validator also accepts empty text, so a cleared cell reads as 0 through toInt in
        // cellEdited.
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(digits_)), edit));
        return edit;
    }

private:
    int digits_;
};

} // namespace

// A hook stays in force for all later dialogs until it is replaced; an empty function brings back
// the real dialogs.
void TFormMSt::setSaveDialogHook(SaveDialogHook hook) { saveHook() = std::move(hook); }
void TFormMSt::setMessageHook(BoxHook hook) { boxHook() = std::move(hook); }

TFormMSt::TFormMSt(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Tabellenstruktur"));
    resize(383, 298);

    // Starts with no rows; fillGrid later sets the row count from rows_.
    Grid = new QTableWidget(0, 4, this);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Feldname"), QStringLiteral("Feldtype"),
                                     QStringLiteral("Feldlänge"), QStringLiteral("Dez.")});
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    // Any trigger opens the cell editor, so typing into a selected cell starts editing at once.
    Grid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    Grid->verticalHeader()->setDefaultSectionSize(18);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Grid->horizontalHeader()->setStretchLastSection(true);
    Grid->setItemDelegateForColumn(ColName, new NameDelegate(Grid));
    Grid->setItemDelegateForColumn(ColType, new TypeDelegate(Grid));
    Grid->setItemDelegateForColumn(ColLen, new NumberDelegate(3, Grid));
    Grid->setItemDelegateForColumn(ColDec, new NumberDelegate(2, Grid));
    // Edits reach rows_ only through this slot; the lambda below refreshes the lock panel and
    // buttons only when the row changes, not on a move within the row.
    connect(Grid, &QTableWidget::cellChanged, this, &TFormMSt::cellEdited);
    connect(Grid, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previous, int) {
                if (row != previous) rowChanged();
            });

    // A child of the viewport, so it is drawn over the cells; updateLock places it over the locked
    // cells of the current row.
    LockPanel = new QLabel(Grid->viewport());
    LockPanel->setAutoFillBackground(true);
    LockPanel->setFrameShape(QFrame::Panel);
    LockPanel->hide();

    auto button = [this](const char* caption, const QString& hint, const QString& longHint) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setToolTip(hint);
        b->setStatusTip(longHint.isEmpty() ? hint : longHint);
        // No button becomes a default that Return would press while the grid is being edited.
        b->setAutoDefault(false);
        return b;
    };
    butInsert = button("&Insert New Field", QStringLiteral("Feld vor Eintrag einfügen"),
                       QStringLiteral("Vor aktuellem Feld den Eintrag einfügen"));
    butDelete = button("&Delete Current", QStringLiteral("aktuelles Feld löschen"),
                       QStringLiteral("aktuelles Feld löschen"));
    butAppend = button("Add New Field", QStringLiteral("Eintrag anfügen"),
                       QStringLiteral("Leeren Eintrag an das Ende einfügen"));
    butUp = button("Field up", QStringLiteral("Feld nach oben schieben"), {});
    butDown = button("Field down", QStringLiteral("Feld nach unten schieben"), {});
    butSaveAs = button("Save As", QStringLiteral("Speichern unter"), {});
    butExit = button("Exit", {}, {});
    connect(butInsert, &QPushButton::clicked, this, &TFormMSt::butInsertClick);
    connect(butDelete, &QPushButton::clicked, this, &TFormMSt::butDeleteClick);
    connect(butAppend, &QPushButton::clicked, this, &TFormMSt::butAppendClick);
    connect(butUp, &QPushButton::clicked, this, &TFormMSt::butUpClick);
    connect(butDown, &QPushButton::clicked, this, &TFormMSt::butDownClick);
    connect(butSaveAs, &QPushButton::clicked, this, &TFormMSt::butSaveAsClick);
    // Exit rejects the dialog without saving, so chosenPath stays as it was.
    connect(butExit, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {butInsert, butDelete, butAppend, butUp, butDown}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(butSaveAs);
    buttons->addWidget(butExit);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(Grid, 1);
    layout->addLayout(buttons);
    // Buttons and column widths are set once here with no rows; fillGrid repeats both whenever
    // rows are loaded.
    updateButtons();
    sizeColumns();
}

void TFormMSt::sizeColumns() {
    // Columns as wide as their titles and values at the present font; the
    // dialog grows from its designed size when they need more room.
    const QFontMetrics fm(Grid->font());
    const QFontMetrics title(Grid->horizontalHeader()->font());
    // Padding per cell is twice the focus frame margin plus 14 px; header titles get it twice.
    const int pad = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 14;
    // Ten N's stand for the widest name of full length; names already loaded may widen the column
    // further.
    int name = std::max(title.horizontalAdvance(QStringLiteral("Feldname")) + 2 * pad,
                        fm.horizontalAdvance(QStringLiteral("NNNNNNNNNN")) + pad);
    for (const StructRow& r : rows_)
        name = std::max(name, fm.horizontalAdvance(r.name) + pad);
    int type = title.horizontalAdvance(QStringLiteral("Feldtype")) + 2 * pad;
    // The type column also leaves room for the combo box arrow, taken as a scroll bar's width plus
    // 8 px.
    const int arrow = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8; // the list's button
    for (const QString& w : typeWords())
        type = std::max(type, fm.horizontalAdvance(w) + pad + arrow);
    const int length = std::max(title.horizontalAdvance(QStringLiteral("Feldlänge")) + 2 * pad,
                                fm.horizontalAdvance(QStringLiteral("000")) + pad);
    const int decimals = std::max(title.horizontalAdvance(QStringLiteral("Dez.")) + 2 * pad,
                                  fm.horizontalAdvance(QStringLiteral("00")) + pad);
    Grid->setColumnWidth(ColName, name);
    Grid->setColumnWidth(ColType, type);
    Grid->setColumnWidth(ColLen, length);
    Grid->setColumnWidth(ColDec, decimals);
    Grid->verticalHeader()->setDefaultSectionSize(std::max(18, fm.height() + 4));
    // The minimum grid width adds the row header, the four columns, a vertical scroll bar, both
    // frames and 4 px, so all columns fit side by side.
    const int gridWidth = Grid->verticalHeader()->sizeHint().width() + name + type + length +
                          decimals + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                          2 * Grid->frameWidth() + 4;
    Grid->setMinimumWidth(gridWidth);
    // The dialog only grows, and never below 383 by 298; a larger size the user has chosen is
    // kept.
    const QSize needed = sizeHint().expandedTo(QSize(383, 298));
    if (width() < needed.width() || height() < needed.height()) resize(size().expandedTo(needed));
}

void TFormMSt::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange) sizeColumns();
}

bool TFormMSt::openTable(const QString& path, QString* error) {
    // The mode and path are set before loading, so after a failed load the dialog is still in
    // Modify mode with source_ set.
    mode_ = Mode::Modify;
    source_ = QFileInfo(path).absoluteFilePath();
    QString why;
    // loadStructure reports failure only through why, together with an empty row list.
    rows_ = loadStructure(source_, &why);
    if (!why.isEmpty()) {
        if (error) *error = why;
        return false;
    }
    // In Modify mode the name is reported back only if Save As later writes under another path.
    returnName_ = false;
    fillGrid();
    return true;
}

void TFormMSt::startCreate(const std::vector<StructRow>& rows, bool newTable) {
    mode_ = Mode::Create;
    source_.clear();
    // Create mode always reports the written name back.
    returnName_ = true;
    newTable_ = newTable;
    rows_ = rows;
    // Type rules run on the given rows first, fixing lengths of fixed-size types and clearing
    // decimals of non-numeric ones.
    for (StructRow& r : rows_) applyTypeRules(r);
    // A new table starts with one empty row instead of the given rows; Add and Save As stay off
    // until setName is called.
    if (newTable) rows_ = {StructRow{}};
    fillGrid();
    if (newTable) {
        butAppend->setEnabled(false);
        butSaveAs->setEnabled(false);
    }
    if (!rows_.empty()) Grid->setCurrentCell(0, ColName);
}

// E.g. 132 is stored as 32; saveFormatForCode applies the same reduction again.
void TFormMSt::setCode(int code) { code_ = code >= 100 ? code - 100 : code; }

void TFormMSt::setLockLists(const QString& fixedList, const QString& lengthOnlyList) {
    fixedList_ = fixedList;
    lengthOnlyList_ = lengthOnlyList;
    // Redraws every row so the names in the new lists are locked at once.
    fillGrid();
}

int TFormMSt::currentRow() const { return Grid->currentRow(); }

void TFormMSt::setCurrentRow(int row) {
    if (row >= 0 && row < int(rows_.size())) Grid->setCurrentCell(row, ColName);
}

void TFormMSt::message(BoxKind kind, const QString& text) {
    // A hook takes the place of a window and receives the text and kind.
    if (boxHook()) {
        boxHook()(Box{text, kind});
        return;
    }
    const auto icon = kind == BoxKind::Error         ? QMessageBox::Critical
                      : kind == BoxKind::Warning     ? QMessageBox::Warning
                      : kind == BoxKind::Information ? QMessageBox::Information
                                                     : QMessageBox::Question;
    const QString title = kind == BoxKind::Error     ? QStringLiteral("Fehler")
                          : kind == BoxKind::Warning ? QStringLiteral("Warnung")
                                                     : QStringLiteral("Information");
    // Line breaks in the texts are carriage returns; they are replaced by line feeds for display.
    QMessageBox box(icon, title, QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')),
                    kind == BoxKind::Information ? QMessageBox::Ok : QMessageBox::Yes, this);
    if (auto* b = box.button(QMessageBox::Yes)) b->setText(QStringLiteral("Ja"));
    if (auto* b = box.button(QMessageBox::Ok)) b->setText(QStringLiteral("OK"));
    box.exec();
}

// ---- grid ----

void TFormMSt::fillRow(int row) {
    StructRow& r = rows_[size_t(row)];
    // Type rules run on every redraw, so a changed type at once resets length and decimals, e.g.
    // Logic sets the length to 1.
    const CellLocks locks = applyTypeRules(r);
    // The old flag is restored rather than cleared, since fillGrid calls this while filling_ is
    // already set.
    const bool was = filling_;
    filling_ = true;
    // The comma after the name limits the match to the end of a name: with the list "NR,NAME," the
    // key "NAME," matches, "NAM," does not.
    const QString key = r.name.trimmed().toUpper() + QLatin1Char(',');
    const bool fixed = !fixedList_.isEmpty() && fixedList_.toUpper().contains(key);
    const bool lengthOnly = !fixed && !lengthOnlyList_.isEmpty() &&
                            lengthOnlyList_.toUpper().contains(key);
    const QStringList texts{r.name, r.type, QString::number(r.length), QString::number(r.decimals)};
    for (int c = 0; c < 4; ++c) {
        auto* item = Grid->item(row, c);
        if (!item) {
            item = new QTableWidgetItem;
            Grid->setItem(row, c, item);
        }
        item->setText(texts[c]);
        static const QString hints[] = {QStringLiteral("Feldname\r\nmax.: 10 Zeichen"),
                                        QStringLiteral("Feldtyp"), QStringLiteral("Feldlänge"),
                                        QStringLiteral("Nachkommastellen")};
        item->setToolTip(hints[c]);
        bool editable = true;
        if (c == ColLen) editable = locks.lengthEditable;
        if (c == ColDec) editable = locks.decimalsEditable;
        // A fixed name locks name, type and length; decimals keep the rule of their type.
        if (fixed && c <= ColLen) editable = false;
        // A length-only name locks name and type; length and decimals follow the type rules.
        if (lengthOnly && c <= ColType) editable = false;
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        // Locked length and decimal cells are also disabled, which greys them; locked name and
        // type cells stay enabled and selectable.
        if (editable) flags |= Qt::ItemIsEditable;
        else if (c >= ColLen) flags &= ~Qt::ItemIsEnabled;
        item->setFlags(flags);
    }
    filling_ = was;
}

void TFormMSt::fillGrid() {
    // Column widths are recomputed first, since loaded names may be wider than ten N's.
    sizeColumns();
    const int current = Grid->currentRow();
    filling_ = true;
    // Changing the row count and the cell texts emits cellChanged, which cellEdited ignores while
    // filling_ is set.
    Grid->setRowCount(int(rows_.size()));
    for (int i = 0; i < int(rows_.size()); ++i) fillRow(i);
    filling_ = false;
    // The old current row is kept, clamped to the new count; e.g. row 5 becomes row 3 when only 4
    // rows remain.
    if (!rows_.empty())
        Grid->setCurrentCell(qBound(0, current, int(rows_.size()) - 1), qMax(0, Grid->currentColumn()));
    rowChanged();
}

void TFormMSt::rowChanged() {
    updateLock();
    updateButtons();
}

void TFormMSt::updateButtons() {
    const int n = int(rows_.size());
    butInsert->setEnabled(n >= 1);
    // A locked row cannot be deleted; butDeleteClick checks this again.
    butDelete->setEnabled(n >= 1 && lockText().isEmpty());
    // Moving needs at least two rows; the click handlers ignore moves past either end.
    butUp->setEnabled(n >= 2);
    butDown->setEnabled(n >= 2);
}

QString TFormMSt::lockText() const {
    const int row = currentRow();
    if (row < 0 || row >= int(rows_.size())) return {};
    const QString name = rows_[size_t(row)].name.trimmed().toUpper();
    const QString key = name + QLatin1Char(',');
    // The panel text also tells updateLock which kind of lock it is, by its ending.
    if (!fixedList_.isEmpty() && fixedList_.toUpper().contains(key))
        return name + QStringLiteral(" ist unveränderbar");
    // The name is padded to 10 characters, so the note starts at the same place after names of any
    // length.
    if (!lengthOnlyList_.isEmpty() && lengthOnlyList_.toUpper().contains(key))
        return name.leftJustified(10, QLatin1Char(' ')) + QStringLiteral(" nur Länge");
    return {};
}

void TFormMSt::updateLock() {
    const QString text = lockText();
    if (text.isEmpty()) {
        LockPanel->hide();
        return;
    }
    const int row = currentRow();
    // Fixed rows are covered from name to length and length-only rows from name to type, the same
    // cells fillRow locks.
    const bool fixed = text.endsWith(QStringLiteral(" ist unveränderbar"));
    const QRect first = Grid->visualItemRect(Grid->item(row, ColName));
    const QRect last = Grid->visualItemRect(Grid->item(row, fixed ? ColLen : ColType));
    LockPanel->setText(text);
    LockPanel->setGeometry(first.united(last));
    LockPanel->show();
    LockPanel->raise();
}

void TFormMSt::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only in Create mode does the first showing open the current row's name cell for typing.
    if (mode_ == Mode::Create && !rows_.empty()) {
        Grid->setFocus();
        Grid->setCurrentCell(qMax(0, currentRow()), ColName);
        Grid->editItem(Grid->item(qMax(0, currentRow()), ColName));
    }
}

void TFormMSt::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Cell rectangles move with the dialog's size, so the panel is placed again.
    updateLock();
}

void TFormMSt::cellEdited(int row, int column) {
    // Ignores changes made while filling and rows that rows_ does not hold.
    if (filling_ || row < 0 || row >= int(rows_.size())) return;
    const QString text = Grid->item(row, column)->text();
    const int keep = Grid->currentRow();
    // The setters work on the current row, so the edited row is made current first.
    if (keep != row) Grid->setCurrentCell(row, column);
    switch (column) {
    case ColName: setName(text); break;
    case ColType: setType(text); break;
    case ColLen: setLength(text.toInt()); break;
    case ColDec:
        setDecimals(text.toInt());
        // After the decimals are stored, leaveDecimals resets them to 0 when they are not below
        // the length.
        leaveDecimals();
        break;
    default: break;
    }
}

void TFormMSt::setName(const QString& typed) {
    const int row = currentRow();
    if (row < 0) return;
    StructRow& r = rows_[size_t(row)];
    // Normalised again because setName is also called directly, not only from the name editor.
    r.name = normaliseName(typed).left(10);
    fillRow(row);
    const bool filled = !r.name.trimmed().isEmpty();
    butAppend->setEnabled(filled);
    // In a new table, Save As is enabled by the first name edit.
    if (newTable_) butSaveAs->setEnabled(true);
    // A leading digit only warns here; the name is kept, and validateRows refuses it when saving.
    if (filled && r.name.at(0).isDigit()) {
        message(BoxKind::Warning,
                QStringLiteral(
                    "1. Zeichen im Feldnamen darf keine Zahl sein!\rA bis Z und _ sind erlaubt."));
        // The row's name cell is made current again so it can be corrected.
        Grid->setCurrentCell(row, ColName);
    }
    rowChanged();
}

void TFormMSt::setType(const QString& word) {
    const int row = currentRow();
    if (row < 0) return;
    rows_[size_t(row)].type = word;
    fillRow(row);
}

void TFormMSt::setLength(int length) {
    const int row = currentRow();
    if (row < 0) return;
    rows_[size_t(row)].length = length;
    fillRow(row);
}

void TFormMSt::setDecimals(int decimals) {
    const int row = currentRow();
    if (row < 0) return;
    rows_[size_t(row)].decimals = decimals;
    fillRow(row);
}

void TFormMSt::leaveDecimals() {
    const int row = currentRow();
    if (row < 0) return;
    // fixDecimals compares with the length as it is now; e.g. length 4 with decimals 4 becomes
    // decimals 0.
    fixDecimals(rows_[size_t(row)]);
    fillRow(row);
}

void TFormMSt::keyPressEvent(QKeyEvent* event) {
    const int row = currentRow();
    // Return and Enter move right through the row and then to the next row's name cell, doing
    // nothing in the last cell of the last row; Up and Down stay in the current column.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (row >= 0) {
            const int col = Grid->currentColumn();
            if (col < ColDec) Grid->setCurrentCell(row, col + 1);
            else if (row + 1 < int(rows_.size())) Grid->setCurrentCell(row + 1, ColName);
        }
        return;
    case Qt::Key_Up:
        if (row > 0) Grid->setCurrentCell(row - 1, Grid->currentColumn());
        return;
    case Qt::Key_Down:
        if (row + 1 < int(rows_.size())) Grid->setCurrentCell(row + 1, Grid->currentColumn());
        return;
    default: QDialog::keyPressEvent(event);
    }
}

// ---- buttons ----

void TFormMSt::newRowAt(int at) {
    // The new row is default-constructed; fillGrid then applies the type rules to it through
    // fillRow.
    rows_.insert(rows_.begin() + at, StructRow{});
    fillGrid();
    Grid->setCurrentCell(at, ColName);
    // The editor opens only while the dialog is visible; before that, showEvent opens it in Create
    // mode.
    if (isVisible()) Grid->editItem(Grid->item(at, ColName));
    rowChanged();
}

// With no current row the new row goes first.
void TFormMSt::butInsertClick() { newRowAt(qMax(0, currentRow())); }

void TFormMSt::butAppendClick() { newRowAt(int(rows_.size())); }

void TFormMSt::butDeleteClick() {
    const int row = currentRow();
    // A locked row is never deleted, even if the button was left enabled.
    if (row < 0 || !lockText().isEmpty()) return;
    rows_.erase(rows_.begin() + row);
    fillGrid();
}

void TFormMSt::butUpClick() {
    const int row = currentRow();
    if (row <= 0) return;
    // The current cell follows the moved row.
    std::swap(rows_[size_t(row)], rows_[size_t(row - 1)]);
    fillGrid();
    Grid->setCurrentCell(row - 1, Grid->currentColumn());
}

void TFormMSt::butDownClick() {
    const int row = currentRow();
    if (row < 0 || row + 1 >= int(rows_.size())) return;
    std::swap(rows_[size_t(row)], rows_[size_t(row + 1)]);
    fillGrid();
    Grid->setCurrentCell(row + 1, Grid->currentColumn());
}

bool TFormMSt::chooseTarget(QString* path, int* kind) {
    const SaveFormat format = saveFormatForCode(code_);
    *kind = format.kind;
    // Codes up to 10 write without asking: to source_ when set, otherwise to the path given by
    // setTargetPath.
    if (!format.dialog) {
        *path = source_.isEmpty() ? targetPath_ : source_;
        // A path of fewer than 5 characters counts as no choice, so nothing is written.
        return path->size() >= 5;
    }
    // The hook gets the format and source path and may change kind; an empty return means
    // cancelled.
    if (saveHook()) {
        *path = saveHook()(format, source_, kind);
    } else {
        QStringList filters;
        for (int k : format.kinds) filters << filterForKind(k);
        QFileDialog dialog(this, QStringLiteral("Datenbank speichern"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // No overwrite question, since writeStructure sets existing files at the target aside
        // until the new ones are in place.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(QStringLiteral("DBF"));
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filterForKind(format.kind));
        if (!source_.isEmpty()) dialog.selectFile(source_);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        *path = dialog.selectedFiles().front();
        // The chosen filter's position gives the kind, because the filters were built in the order
        // of format.kinds.
        const int chosen = int(filters.indexOf(dialog.selectedNameFilter()));
        if (chosen >= 0) *kind = format.kinds[chosen];
    }
    return path->size() >= 5;
}

void TFormMSt::butSaveAsClick() {
    // Duplicates are checked first, with names trimmed and compared without case, before the
    // general checks of validateRows.
    std::set<QString> names;
    for (const StructRow& r : rows_) {
        if (!names.insert(r.name.trimmed().toUpper()).second) {
            message(BoxKind::Information,
                    QStringLiteral("Ein Feldname wurde doppelt vergeben!\rBitte korrigieren!"));
            return;
        }
    }
    const QString invalid = validateRows(rows_);
    if (!invalid.isEmpty()) {
        message(BoxKind::Warning, invalid);
        return;
    }
    QString target;
    // Kind 2 is only a starting value; chooseTarget overwrites it before returning.
    int kind = 2;
    if (!chooseTarget(&target, &kind)) return;
    target = QFileInfo(target).absoluteFilePath();
    // In Modify mode, writing under a path that differs other than in case makes the dialog report
    // the new name.
    if (mode_ == Mode::Modify && target.toUpper() != source_.toUpper()) returnName_ = true;

    WriteRequest request{source_, target, kind, rows_, {}};
    // The gauge exists only in Modify mode, where records are copied from the source table.
    std::unique_ptr<TFormCopy> gauge;
    if (mode_ == Mode::Modify) {
        gauge = std::make_unique<TFormCopy>(this);
        gauge->resize(326, 97);
        gauge->move(mapToGlobal(QPoint((width() - 326) / 2, (height() - 97) / 2)));
        gauge->setTexts(QStringLiteral("Anfügen:"), QString(), source_, QString());
        gauge->setProgress(0);
        gauge->show();
        // processEvents lets the gauge paint before the blocking write starts, and again after
        // each progress report.
        QApplication::processEvents();
        // The lambda holds gauge by reference and is called only inside writeStructure, before
        // gauge.reset.
        request.progress = [&gauge](int percent) {
            gauge->setProgress(percent);
            QApplication::processEvents();
        };
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const WriteResult result = writeStructure(request);
    QApplication::restoreOverrideCursor();
    // The gauge closes before any message box appears.
    gauge.reset();
    if (!result.ok) {
        message(BoxKind::Error, result.message);
        return;
    }
    // The written path is kept for chosenPath, and accept closes the dialog as successful once any
    // notice is shown.
    chosenPath_ = result.path;
    if (!result.notice.isEmpty()) message(BoxKind::Information, result.notice);
    accept();
}

} // namespace zebtools
