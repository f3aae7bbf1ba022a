/*
 * Implements the focus-colour dialog controls and the flat border they share. Each control's
 * focusInEvent hands its focus colours to a FocusColors member, and focusOutEvent calls leave on
 * it. ApplyFlatLook picks a frame style per widget family, and TxEdit paints PaintFlatBorder over
 * its frameless line edit when Ctl3D is set.
 */
#include "controls/xEdit.h"

#include <QPainter>

#include "controls/Colors.h"

namespace tabulon::controls {

void PaintFlatBorder(QWidget* w) {
    QPainter p(w);
    const QRect r = w->rect();
    // Below 4 pixels, the inner rectangle from adjusted(1, 1, -2, -2) would be empty or inverted,
    // so nothing is drawn.
    if (r.width() < 4 || r.height() < 4) return;
    // Sunken outer edge, then a frame in button face over the inner edge.
    p.setPen(SystemColor(16));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(SystemColor(20));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(ButtonFace());
    p.setBrush(Qt::NoBrush);
    // The rectangle one pixel inside the outer lines, drawn in button face as the gap.
    p.drawRect(r.adjusted(1, 1, -2, -2));
}

void ApplyFlatLook(QWidget* w, bool on) {
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // When flat, the line edit drops its own frame and keeps 3 pixels of text margin on each
        // side for the painted border.
        edit->setFrame(!on);
        edit->setTextMargins(on ? 3 : 0, 0, on ? 3 : 0, 0);
    } else if (auto* frame = qobject_cast<QFrame*>(w)) {
        // QPlainTextEdit and QListWidget are QFrames and land here; a QComboBox matches neither
        // branch and is only repainted.
        frame->setFrameStyle(on ? (QFrame::Panel | QFrame::Sunken) : (QFrame::StyledPanel | QFrame::Sunken));
        frame->setLineWidth(1);
    }
    w->update();
}

// ---- TxEdit ----

TxEdit::TxEdit(QWidget* parent)
    : QLineEdit(parent), ColorOnFocus(WindowColor()), FontColorOnFocus(WindowText()) {
    QFont f(QStringLiteral("Fixedsys"));
    f.setStyleHint(QFont::TypeWriter);
    setFont(f);
    // Only the height is set, to 19 pixels; the width stays as it is.
    resize(width(), 19);
    ApplyFlatLook(this, Ctl3D);
}

void TxEdit::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    saved_.enter(this, ColorOnFocus, FontColorOnFocus);
}

void TxEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    saved_.leave(this);
}

void TxEdit::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // After the callback, Enter still reaches QLineEdit below, so the line edit's own Return
        // handling also runs.
        if (OnDBEnter) OnDBEnter(this);
        break;
    // Page keys and arrows are consumed here and never reach QLineEdit.
    case Qt::Key_PageUp:
        if (OnDBPrev) OnDBPrev(this);
        e->accept();
        return;
    case Qt::Key_PageDown:
        if (OnDBNext) OnDBNext(this);
        e->accept();
        return;
    case Qt::Key_Up:
        MoveFocus(this, false);
        e->accept();
        return;
    case Qt::Key_Down:
        MoveFocus(this, true);
        e->accept();
        return;
    default:
        break;
    }
    QLineEdit::keyPressEvent(e);
}

void TxEdit::paintEvent(QPaintEvent* e) {
    QLineEdit::paintEvent(e);
    if (Ctl3D) PaintFlatBorder(this);
}

// ---- TxMemo ----

TxMemo::TxMemo(QWidget* parent)
    : QPlainTextEdit(parent), ColorOnFocus(WindowColor()), FontColorOnFocus(WindowText()) {
    ApplyFlatLook(this, Ctl3D);
}

void TxMemo::focusInEvent(QFocusEvent* e) {
    QPlainTextEdit::focusInEvent(e);
    saved_.enter(this, ColorOnFocus, FontColorOnFocus);
}

void TxMemo::focusOutEvent(QFocusEvent* e) {
    QPlainTextEdit::focusOutEvent(e);
    saved_.leave(this);
}

// ---- TxListBox ----

TxListBox::TxListBox(QWidget* parent) : QListWidget(parent) { ApplyFlatLook(this, Ctl3D); }

void TxListBox::focusInEvent(QFocusEvent* e) {
    QListWidget::focusInEvent(e);
    saved_.enter(this, WindowColor(), WindowText());
}

void TxListBox::focusOutEvent(QFocusEvent* e) {
    QListWidget::focusOutEvent(e);
    saved_.leave(this);
}

// ---- TxComboBox ----

TxComboBox::TxComboBox(QWidget* parent) : QComboBox(parent) {}

void TxComboBox::focusInEvent(QFocusEvent* e) {
    QComboBox::focusInEvent(e);
    // The guard skips a second enter after a popup, because focusOutEvent did not call leave for
    // it.
    if (!saved_.saved()) saved_.enter(this, WindowColor(), WindowText());
}

void TxComboBox::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    // The drop-down list takes the focus for a moment; the field stays active.
    if (e->reason() != Qt::PopupFocusReason) saved_.leave(this);
}

} // namespace tabulon::controls
