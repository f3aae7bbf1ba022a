/*
 * Shows one record field as a three-state check box and writes the user's toggles back into it. A
 * boolean field maps directly to checked or unchecked. Any other field is matched, trimmed and
 * without regard to case, against the ';'-separated ValueChecked and ValueUnchecked lists, and a
 * null or unmatched value shows the partial state. The binding's record-changed callback refreshes
 * the box from the field. Toggles and focus loss go through updateRecord, which asks the binding
 * to edit the record before writing, and writing_ stops that write from echoing back into
 * showField.
 */
#include "controls/ZebCheckBox.h"

#include <QPainter>
#include <QStyleOptionButton>

#include "controls/Colors.h"
#include "db/Ansi.h"

namespace tabulon::controls {

namespace {
// Splits the list on ';' and compares each non-empty word with the trimmed value, e.g. list
// "Yes;Y" and value " y " match the second word; empty words from ";;" or a trailing ';' never
// match.
bool inList(const QString& list, const QString& value) {
    const QString v = value.trimmed();
    for (const QString& word : list.split(QLatin1Char(';')))
        if (!word.isEmpty() && word.compare(v, Qt::CaseInsensitive) == 0) return true;
    return false;
}
} // namespace

TZebCheckBox::TZebCheckBox(QWidget* parent)
    : QCheckBox(parent), ColorOnFocus(Teal()), FontColorOnFocus(QColor(0, 0, 0)) {
    // The partial state stands for a null or unrecognised value; a user toggle never produces it,
    // see nextCheckState.
    setTristate(true);
    binding_.onRecordChanged = [this](db::Field* f) {
        if (writing_ || binding_.inEditRequest()) return;
        // A change to another field of the record is ignored; a null field pointer means the whole
        // record changed.
        if (f && f != binding_.field()) return;
        showField();
    };
    binding_.onUpdateData = [this] { updateRecord(); };
}

void TZebCheckBox::showField() {
    db::Field* f = binding_.field();
    Qt::CheckState state = Qt::PartiallyChecked;
    if (f && !f->isNull()) {
        if (f->kind() == db::FieldKind::Boolean)
            state = f->asBoolean() ? Qt::Checked : Qt::Unchecked;
        else if (inList(ValueChecked, f->asString()))
            state = Qt::Checked;
        else if (inList(ValueUnchecked, f->asString()))
            state = Qt::Unchecked;
    }
    setCheckState(state);
    // Showing the record drops any pending toggle, so updateRecord then has nothing to write.
    modified_ = false;
}

void TZebCheckBox::nextCheckState() {
    // Space and clicks toggle only through the binding.
    if (!binding_.allowEdit()) return;
    // Cycles only between Checked and Unchecked; from the partial state a click gives Checked.
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    modified_ = true;
    // The toggle is written at once instead of waiting for focus loss.
    updateRecord();
}

void TZebCheckBox::updateRecord() {
    if (!modified_) return;
    db::Field* f = binding_.field();
    // If the record cannot be put into edit, the box falls back to the field's current value.
    if (!f || !binding_.edit()) {
        showField();
        return;
    }
    writing_ = true;
    try {
        // The partial state clears the field to null; a text field gets the first word of the
        // chosen list, e.g. "Yes;Y" writes "Yes".
        if (checkState() == Qt::PartiallyChecked)
            f->clear();
        else if (f->kind() == db::FieldKind::Boolean)
            f->setAsBoolean(checkState() == Qt::Checked);
        else
            f->setAsString((checkState() == Qt::Checked ? ValueChecked : ValueUnchecked)
                               .section(QLatin1Char(';'), 0, 0));
        modified_ = false;
    } catch (const engine::EngineError& e) {
        // modified_ stays set after an engine error, so the next focus loss or update request
        // tries the write again.
        ReportError(db::ErrorText(e));
    }
    writing_ = false;
}

void TZebCheckBox::focusInEvent(QFocusEvent* e) {
    QCheckBox::focusInEvent(e);
    focused_ = true;
    update();
}

void TZebCheckBox::focusOutEvent(QFocusEvent* e) {
    QCheckBox::focusOutEvent(e);
    focused_ = false;
    updateRecord();
    update();
}

void TZebCheckBox::keyPressEvent(QKeyEvent* e) {
    if (HandleRecordKeys(e, binding_.dataset(), this, OnEndOfFile, OnPrevNavigate)) {
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        MoveFocus(this, true);
        e->accept();
        return;
    }
    QCheckBox::keyPressEvent(e);
}

void TZebCheckBox::paintEvent(QPaintEvent* e) {
    QCheckBox::paintEvent(e);
    if (!focused_) return;
    // The focused box: the check square in the focus colour, the mark in the
    // focus text colour.
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    QPainter p(this);
    // Painted over the style's indicator, inset by one pixel so the style's frame still shows
    // around it.
    p.fillRect(box.adjusted(1, 1, -1, -1), ColorOnFocus);
    p.setPen(QPen(FontColorOnFocus, 2));
    if (checkState() == Qt::Checked) {
        // The tick is two segments: from the left middle down to the bottom centre, then up to the
        // top right.
        const QRectF r = box.adjusted(3, 3, -3, -3);
        p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.center().x() - 1, r.bottom()));
        p.drawLine(QPointF(r.center().x() - 1, r.bottom()), QPointF(r.right(), r.top()));
    } else if (checkState() == Qt::PartiallyChecked) {
        p.fillRect(box.adjusted(4, 4, -4, -4), FontColorOnFocus);
    }
}

} // namespace tabulon::controls
