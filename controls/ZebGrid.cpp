/*
 * A table view over a TableModel that keeps its current row in step with the dataset's current
 * record, and draws logical, memo and blob cells itself through ZebGridDelegate. Row changes made
 * in the view call model_->moveTo; dataset changes come back through the modelReset and
 * dataChanged connections into followDataset, and syncing_ keeps the two directions from feeding
 * each other. Typed text is checked by the field before it is committed, and a refused or
 * abandoned edit keeps its editor open through keepEditor, with refusing_ and refused_ stopping
 * closeEditor from closing it. Clicking a logical cell toggles it, and clicking a memo or blob
 * cell opens the shared TFormMemo window bound to that field.
 */
#include "controls/ZebGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "controls/ZebGridMemo.h"
#include "controls/ZebImage.h"
#include "controls/ZebMemo.h"
#include "db/Ansi.h"

namespace tabulon::controls {

// ---- delegate ----

QString ZebGridDelegate::ShortenMemo(const QString& text, const QFontMetrics& fm, int cellLeft,
                                     int cellRight) {
    // The room for text is the cell width minus the 2-pixel left inset and the width of the dots,
    // e.g. left 0, right 100 and "..." 12 wide give 86. The floor of 2 means a very narrow cell
    // keeps little or no text before the dots.
    int limit = cellRight - (cellLeft + 2) - fm.horizontalAdvance(QStringLiteral("..."));
    if (limit < 2) limit = 2;
    QString s = text;
    // The pair is replaced first, so a CRLF line break becomes one space and not two.
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Long memos: only what can possibly fit is measured.
    const int maxChars = limit / std::max(1, fm.averageCharWidth() / 2) + 2;
    // With limit 86 and an average width of 6, maxChars is 86 / 3 + 2 = 30: no character is taken
    // as narrower than half the average, so the measuring loop starts from at most 30 characters.
    if (s.size() > maxChars) s.truncate(maxChars);
    while (!s.isEmpty() && fm.horizontalAdvance(s) >= limit) s.chop(1);
    // The dots are appended in every case, so a text that fits and even an empty memo both end in
    // "...".
    return s + QStringLiteral("...");
}

void ZebGridDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    // Cells that carry no kind, and every kind other than Boolean, Memo and Blob, get the default
    // painting.
    const QVariant kindValue = index.data(TableModel::kKindRole);
    if (!kindValue.isValid()) {
        QStyledItemDelegate::paint(p, option, index);
        return;
    }
    const auto kind = db::FieldKind(kindValue.toInt());
    if (kind != db::FieldKind::Boolean && kind != db::FieldKind::Memo && kind != db::FieldKind::Blob) {
        QStyledItemDelegate::paint(p, option, index);
        return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QColor background = selected ? option.palette.color(QPalette::Highlight)
                                       : option.palette.color(QPalette::Base);
    const QColor text = selected ? option.palette.color(QPalette::HighlightedText)
                                 : option.palette.color(QPalette::Text);
    const QRect cell = option.rect;
    // Font and pen are changed below, so the painter's state is saved here and restored at the
    // end.
    p->save();
    const QVariant raw = index.data(TableModel::kRawRole);
    if (kind == db::FieldKind::Boolean) {
        const QRect r = cell.adjusted(0, 2, 0, -2);
        p->fillRect(cell, background);
        QStyleOptionButton box;
        // The box side is the cell height less 2 pixels top and bottom, kept between 8 and 13; a
        // row 20 high gives an inner height of 16 and a side of 13, centred both ways.
        const int side = std::max(8, std::min(r.height(), 13));
        box.rect = QRect(r.left() + (r.width() - side) / 2, r.top() + (r.height() - side) / 2, side, side);
        // Only the raw value decides the box state; the box is drawn but does not react, since
        // clicks are handled by CellClick.
        box.state = QStyle::State_Enabled | (raw.toBool() ? QStyle::State_On : QStyle::State_Off);
        box.palette = option.palette;
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, p, option.widget);
    } else if (kind == db::FieldKind::Blob) {
        p->fillRect(cell, background);
        const QByteArray bytes = raw.toByteArray();
        if (!bytes.isEmpty()) {
            QImage img;
            // A picture is stretched over the whole cell without keeping its proportions; bytes
            // that do not decode leave only the background.
            if (img.loadFromData(bytes)) p->drawImage(cell, img);
        }
    } else {
        p->fillRect(cell, background);
        p->setFont(option.font);
        p->setPen(text);
        const QFontMetrics fm(option.font);
        const QString shown = ShortenMemo(raw.toString(), fm, cell.left(), cell.right());
        // Text starts 2 pixels in, the same inset ShortenMemo subtracts, and the baseline sits one
        // pixel below the ascent.
        p->drawText(QPoint(cell.left() + 2, cell.top() + fm.ascent() + 1), shown);
    }
    p->restore();
}

// ---- grid ----

TFormMemo* TZebGrid::current() { return TFormMemo::Current(); }

TZebGrid::TZebGrid(QWidget* parent) : QTableView(parent) {
    model_ = new TableModel(this);
    setModel(model_);
    delegate_ = new ZebGridDelegate(this);
    setItemDelegate(delegate_);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of the font height plus 6.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setWordWrap(false);
    // Applies the edit triggers and model editability from the start.
    setEditingOption(true);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // Widths start over only for another table, not for a new filter or order.
        db::Dataset* d = model_->dataset();
        // The key joins the file path and field count; an inactive dataset gives an empty key, so
        // reopening the same file with the same number of fields keeps the user's widths.
        const QString key = d && d->active()
                                ? d->filePath() + QLatin1Char('|') + QString::number(d->fieldCount())
                                : QString();
        if (key != layoutKey_) {
            layoutKey_ = key;
            setDefaultColumnWidths();
        }
        // A reset can leave the view without a current cell, so it is put back on the dataset's
        // row.
        followDataset();
    });
    // When the table closes after the memo window was made, the memo and image are unbound and the
    // window closed, so it holds no field of the closed table.
    second_.onActiveChanged = [this](bool on) {
        if (on || !memoCreated_) return;
        if (TFormMemo* w = current()) {
            w->DBMemo1->setDataField(QString());
            w->DBImage1->setDataField(QString());
            w->close();
        }
    };
}

TZebGrid::~TZebGrid() = default;

void TZebGrid::setDataSource(db::DataSource* source) {
    // Drops the connection to the previous source, so only one source drives followDataset.
    disconnect(follow_);
    model_->setDataSource(source); // the model hears of changes before the grid
    second_.setDataSource(source);
    if (source)
        follow_ = connect(source, &db::DataSource::dataChanged, this, [this](db::Field* f) {
            if (!f) followDataset();
        });
    followDataset();
}

void TZebGrid::setReadOnly(bool on) {
    readOnly_ = on;
    // Re-applying the stored option makes the effective editability editing_ and not read-only.
    setEditingOption(editing_);
}

void TZebGrid::setEditingOption(bool on) {
    // editing_ keeps the requested value even while read-only forces editing off, so clearing
    // read-only restores it.
    editing_ = on;
    on = on && !readOnly_;
    model_->setEditable(on);
    setEditTriggers(on ? (QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked)
                       : QAbstractItemView::NoEditTriggers);
}

void TZebGrid::setTitleFont(const QFont& font) { horizontalHeader()->setFont(font); }

// Width is the larger of chars times the character width plus 10 and the title width plus 12,
// capped at 300: a 20-character field with a character width of 7 gets 150; a memo counts as 10
// characters and gets 80. Columns without a field keep their width.
void TZebGrid::setDefaultColumnWidths() {
    const QFontMetrics fm(font());
    const QFontMetrics title(horizontalHeader()->font());
    for (int c = 0; c < model_->columnCount(); ++c) {
        db::Field* f = model_->fieldAt(c);
        if (!f) continue;
        int chars = f->size();
        if (f->kind() == db::FieldKind::Memo) chars = 10;
        else if (f->kind() == db::FieldKind::Blob) chars = 8;
        else if (f->kind() == db::FieldKind::Date) chars = 10;
        else if (f->kind() == db::FieldKind::Boolean) chars = 3;
        // Digits are often wider than the average character.
        const int charWidth = std::max(fm.averageCharWidth(), fm.horizontalAdvance(QLatin1Char('0')));
        int w = std::max(chars * charWidth + 10,
                         title.horizontalAdvance(f->displayLabel()) + 12);
        setColumnWidth(c, std::min(w, 300));
    }
}

void TZebGrid::followDataset() {
    // A negative row means no current record, and the view is left as it is.
    const int row = model_->currentRow();
    if (row < 0) return;
    const QModelIndex cur = currentIndex();
    if (cur.isValid() && cur.row() == row) return;
    // syncing_ stops currentChanged from calling moveTo back into the dataset; the current column
    // is kept, or the first one is used.
    syncing_ = true;
    const int column = cur.isValid() ? cur.column() : 0;
    setCurrentIndex(model_->index(row, std::max(0, column)));
    if (isVisible()) scrollTo(currentIndex()); // a hidden view has no size to scroll by
    syncing_ = false;
}

bool TZebGrid::isLogical(int column) const {
    db::Field* f = model_->fieldAt(column);
    return f && f->kind() == db::FieldKind::Boolean;
}

void TZebGrid::enterColumn(int column) {
    // Only logical columns change the editing option.
    if (!isLogical(column)) return;
    if (editing_) rememberedEditing_ = true; // never cleared again
    setEditingOption(false); // no text editor over a check-box cell
}

void TZebGrid::leaveColumn(int column) {
    // Editing comes back on leaving a logical column only once rememberedEditing_ has been set.
    if (rememberedEditing_ && isLogical(column)) setEditingOption(true);
}

void TZebGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Column change is handled first: the old column may restore editing before the new one
    // switches it off.
    if (current.column() != previous.column()) {
        if (previous.isValid()) leaveColumn(previous.column());
        if (current.isValid()) enterColumn(current.column());
    }
    if (!syncing_ && current.isValid() && current.row() != previous.row()) {
        // When the dataset will not move, the view goes back to the dataset's row.
        if (!model_->moveTo(current.row())) followDataset();
    }
}

bool TZebGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool started = QTableView::edit(index, trigger, event);
    // The cell is kept so commitData can find the field to check the text against.
    if (started) editIndex_ = index;
    return started;
}

void TZebGrid::commitData(QWidget* editor) {
    if (refusing_) return; // the message box took the focus from the editor
    auto* line = qobject_cast<QLineEdit*>(editor);
    // Only line-edit editors over a known cell are checked; any other editor is committed
    // unchecked.
    db::Field* f = line && editIndex_.isValid() ? model_->fieldAt(editIndex_.column()) : nullptr;
    if (f) {
        try {
            f->checkText(line->text());
        } catch (const engine::EngineError& e) {
            // refusing_ is set while the error box is shown, because the box taking the focus sets
            // off another commit and a close, and both must be dropped; refused_ marks the editor
            // whose close is swallowed next.
            refused_ = editor;
            refusing_ = true;
            ReportError(db::ErrorText(e));
            refusing_ = false;
            keepEditor(editor);
            return;
        }
    }
    refusing_ = true; // a lock box may take the focus meanwhile
    QTableView::commitData(editor);
    refusing_ = false;
    // The record could not be had: the editor stays open with its text.
    if (model_->takeAbandoned()) {
        refused_ = editor;
        // The model gave up on the record, so the editor is kept open just as for refused text.
        keepEditor(editor);
    }
}

void TZebGrid::keepEditor(QWidget* editor) {
    const QPersistentModelIndex cell = editIndex_;
    QPointer<QWidget> alive(editor);
    // Runs once control returns to the event loop, after the current commit and focus changes are
    // done; QPointer skips the step when the editor was deleted meanwhile.
    QTimer::singleShot(0, this, [this, cell, alive] {
        if (!alive) return;
        if (cell.isValid() && currentIndex() != QModelIndex(cell)) {
            // Puts the view back on the edited cell without a second moveTo through
            // currentChanged, then moves the dataset there itself.
            syncing_ = true;
            setCurrentIndex(cell);
            syncing_ = false;
            model_->moveTo(cell.row());
        }
        alive->window()->activateWindow();
        alive->setFocus(Qt::OtherFocusReason);
    });
}

void TZebGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // A close for the refused editor is dropped once and refused_ cleared, so the next close goes
    // through.
    if (refusing_ || editor == refused_) {
        refused_ = nullptr;
        return;
    }
    QTableView::closeEditor(editor, hint);
    // No editor is open any more, so no cell is remembered.
    editIndex_ = QPersistentModelIndex();
}

void TZebGrid::showEvent(QShowEvent* e) {
    QTableView::showEvent(e);
    // After the window's layout gave the view its size.
    QTimer::singleShot(0, this, [this] {
        if (currentIndex().isValid()) scrollTo(currentIndex());
    });
}

void TZebGrid::focusInEvent(QFocusEvent* e) {
    QTableView::focusInEvent(e);
    // Entering and leaving the current column follow the focus, so the editing option switches
    // with it.
    if (currentIndex().isValid()) enterColumn(currentIndex().column());
}

void TZebGrid::focusOutEvent(QFocusEvent* e) {
    QTableView::focusOutEvent(e);
    if (currentIndex().isValid()) leaveColumn(currentIndex().column());
}

void TZebGrid::ToggleLogical(int column) {
    db::Field* f = model_->fieldAt(column);
    db::Dataset* d = model_->dataset();
    // Nothing changes when the grid, field, dataset or table is read-only, or when there is no
    // field or dataset.
    if (readOnly_ || !f || !d || f->readOnly() || d->readOnly() || d->table()->readOnly()) return;
    try {
        // Puts the dataset into edit mode first when needed; db::Abort ends the toggle silently,
        // other engine errors are reported.
        if (!d->editing()) d->edit();
        f->setAsBoolean(!f->asBoolean());
    } catch (const db::Abort&) {
    } catch (const engine::EngineError& e) {
        ReportError(db::ErrorText(e));
    }
}

void TZebGrid::CellClick(const QModelIndex& index) {
    if (!DataSource() || !index.isValid()) return;
    db::Field* f = model_->fieldAt(index.column());
    if (!f) return;
    if (f->kind() == db::FieldKind::Boolean) {
        // The toggle happens only when the dataset actually reached the clicked row.
        if (model_->moveTo(index.row())) ToggleLogical(index.column());
        return;
    }
    if (f->kind() != db::FieldKind::Blob && f->kind() != db::FieldKind::Memo) return;
    if (!model_->moveTo(index.row())) return;
    if (!memoCreated_) {
        // The window registers itself as current in its constructor; memoCreated_ stays true
        // afterwards, so a window that was destroyed is not made again and current() then returns
        // null.
        new TFormMemo(this);
        memoCreated_ = true;
    }
    TFormMemo* w = current();
    if (!w) return;
    if (f->kind() == db::FieldKind::Blob) {
        w->DBMemo1->hide();
        w->DBImage1->setDataSource(DataSource());
        w->DBImage1->setDataField(f->fieldName());
        w->DBImage1->setReadOnly(readOnly_);
        w->DBImage1->show();
    } else {
        if (!w->DBMemo1->DataField().isEmpty() &&
            w->DBMemo1->DataField().compare(f->fieldName(), Qt::CaseInsensitive) != 0) {
            // Pending memo text of the other field reaches the record first.
            w->DBMemo1->binding().edit();
            w->DBMemo1->updateRecord();
        }
        w->DBImage1->hide();
        w->DBMemo1->setDataSource(DataSource());
        w->DBMemo1->setDataField(f->fieldName());
        w->DBMemo1->setFont(font());
        // MemoEditable decides whether the memo takes input at all; read-only mode follows the
        // grid.
        w->DBMemo1->setEnabled(MemoEditable);
        w->DBMemo1->setReadOnlyMode(readOnly_);
        w->DBMemo1->show();
    }
    w->show();
    w->raise();
}

void TZebGrid::mousePressEvent(QMouseEvent* e) {
    // The base class moves the current cell first, so the dataset is already on the row when
    // CellClick runs.
    QTableView::mousePressEvent(e);
    if (e->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(e->position().toPoint());
    if (index.isValid() && DataSource()) CellClick(index);
}

void TZebGrid::keyPressEvent(QKeyEvent* e) {
    const QModelIndex before = currentIndex();
    // Worked out before the base class moves the cursor: the cell was on the last row and there
    // are no more rows to fetch.
    const bool wasLast = before.isValid() && before.row() == model_->rowCount() - 1 &&
                         !model_->canFetchMore({});
    QTableView::keyPressEvent(e);
    // Space toggling and appending happen only after editing was on when a logical column was
    // entered.
    if (!rememberedEditing_ || !currentIndex().isValid()) return;
    if (e->key() == Qt::Key_Space && isLogical(currentIndex().column())) {
        ToggleLogical(currentIndex().column());
        e->accept();
    } else if (e->key() == Qt::Key_Down && wasLast && model_->dataset() && !readOnly_) {
        e->accept();
        try {
            model_->dataset()->append();
        } catch (const db::Abort&) {
        } catch (const engine::EngineError& err) {
            ReportError(db::ErrorText(err));
        }
    }
}

} // namespace tabulon::controls
