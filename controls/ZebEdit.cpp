/*
 * Binds a line edit to one field for form entry: it shows the field's display text when unfocused
 * and the raw editable text when focused, applying the field's edit mask and length. Typing sets
 * modified_. updateRecord checks the text with the field, asks the binding to put the record into
 * edit and writes it. A refusal reports the error and pulls the focus back on a zero-delay timer
 * so the typed text stays, and the binding's pre-post callback throws db::Abort when updateRecord
 * fails, which stops the post. Keys pass through record and field navigation first, then the
 * numeric, read-only and first-capital filters.
 */
#include "controls/ZebEdit.h"

#include <QTimer>

#include "controls/Colors.h"
#include "controls/xEdit.h"
#include "db/Ansi.h"
#include "db/ErrorText.h"

namespace tabulon::controls {

TZebEdit::TZebEdit(QWidget* parent)
    : QLineEdit(parent), ColorOnFocus(Teal()), FontColorOnFocus(HighlightText()) {
    QFont f(QStringLiteral("Fixedsys"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(11);
    setFont(f);
    resize(width(), 19);
    SetControlColor(this, ButtonFace());
    ApplyFlatLook(this, Ctl3D);
    binding_.onRecordChanged = [this](db::Field* f) {
        if (writing_ || binding_.inEditRequest()) return;
        if (f && f != binding_.field()) return;
        showField();
    };
    // Before a post: a refused value abandons the post (and the move that asked for it).
    binding_.onUpdateData = [this] {
        if (!updateRecord()) throw db::Abort();
    };
    connect(this, &QLineEdit::textEdited, this, [this] { modified_ = true; });
}

TZebEdit::~TZebEdit() = default;

void TZebEdit::setReadOnlyMode(bool on) {
    readOnlyMode_ = on;
    binding_.setReadOnly(on);
    setReadOnly(on);
}

void TZebEdit::setMaxLength(int n) {
    // Negative lengths become 0, meaning the field's own width; the display is refreshed so the
    // new limit applies at once.
    maxLength_ = n < 0 ? 0 : n;
    showField();
}

int TZebEdit::effectiveMaxLength() const {
    if (maxLength_ > 0) return maxLength_;
    db::Field* f = binding_.field();
    // Only string fields have a width limit, e.g. a 30-character field gives 30 unless a MaxLength
    // is set.
    if (f && f->kind() == db::FieldKind::String) return f->size();
    return 0;
}

void TZebEdit::applyMask() {
    db::Field* f = binding_.field();
    QString wanted;
    // Numeric and boolean fields never get a mask.
    if (f && !f->isNumeric() && f->kind() != db::FieldKind::Boolean) wanted = f->editMask();
    // Rebuilds only when the mask text changed or the widget's input mask no longer agrees with it
    // on being empty.
    if (wanted == maskSource_ && (wanted.isEmpty() == inputMask().isEmpty())) return;
    maskSource_ = wanted;
    mask_ = EditMask(wanted);
    setInputMask(mask_.qtMask());
}

void TZebEdit::showField() {
    showing_ = true;
    applyMask();
    const int max = effectiveMaxLength();
    // With no mask, 0 means no limit and becomes 32767 for QLineEdit; a mask fixes the length
    // itself.
    if (mask_.isEmpty()) QLineEdit::setMaxLength(max > 0 ? max : 32767);
    db::Field* f = binding_.field();
    QString text;
    if (f) {
        if (hasFocus()) {
            text = f->asString();
            // Focused numeric text shows commas for dots, e.g. 3.5 is edited as 3,5.
            if (f->isNumeric()) text.replace(QLatin1Char('.'), QLatin1Char(','));
        } else {
            text = f->displayText();
        }
    }
    // A mask replaces both forms with the field's plain value laid into the mask.
    if (!mask_.isEmpty() && f) text = mask_.textForValue(f->asString());
    setText(text);
    setReadOnly(readOnlyMode_ || (f && f->readOnly()));
    modified_ = false;
    showing_ = false;
}

bool TZebEdit::updateRecord() {
    if (!modified_) return true;
    db::Field* f = binding_.field();
    if (!f) {
        modified_ = false;
        return true;
    }
    // With a mask, the value is taken back out of the displayed masked text.
    const QString value = mask_.isEmpty() ? text() : mask_.valueForText(displayText());
    try {
        // Refused text stays in the field, with the focus, until it is corrected
        // or the edit is cancelled with Escape.
        f->checkText(value);
    } catch (const engine::EngineError& e) {
        refuse(db::ErrorText(e));
        return false;
    }
    // When the binding allows no change, the typed text is dropped and the field shown again; this
    // still counts as success.
    if (!binding_.canModify()) {
        showField();
        return true;
    }
    refusing_ = true; // a lock box may take the focus meanwhile
    const bool editing = binding_.edit();
    refusing_ = false;
    if (!editing) {
        // The record could not be had (locked by another user and the wait given
        // up): the typed text stays in the field, which keeps the focus.
        keepFocus();
        return false;
    }
    // writing_ keeps the field's change notice from calling showField during the write.
    writing_ = true;
    try {
        f->setAsString(value);
        modified_ = false;
    } catch (const engine::EngineError& e) {
        writing_ = false;
        refuse(db::ErrorText(e));
        return false;
    }
    writing_ = false;
    return true;
}

void TZebEdit::refuse(const QString& message) {
    if (refusing_) return; // the message box itself takes the focus away
    refusing_ = true;
    ReportError(message);
    refusing_ = false;
    keepFocus();
}

void TZebEdit::keepFocus() {
    // Deferred to the event loop so it runs after the focus change that led to the refusal; it
    // gives up if the text has since been reverted or the field hidden.
    QTimer::singleShot(0, this, [this] {
        if (!modified_ || !isVisible()) return;
        window()->activateWindow();
        setFocus(Qt::OtherFocusReason);
    });
}

void TZebEdit::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    saved_.enter(this, ColorOnFocus, FontColorOnFocus);
    // Switches from display text to editable text unless refused text is still pending.
    if (!modified_) showField(); // edit text while focused
    if (CursorEndField) {
        deselect();
        setCursorPosition(int(text().trimmed().size()));
    } else if (e->reason() != Qt::MouseFocusReason) {
        selectAll();
    }
}

void TZebEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (e->reason() == Qt::PopupFocusReason) return; // a menu or list opened over the field
    saved_.leave(this);
    // A focus loss caused by the error box or lock wait must not start a second write attempt.
    if (refusing_) return;
    updateRecord();
    // Refused text stays on screen; otherwise the display format returns.
    if (!modified_) showField(); // display text again
}

bool TZebEdit::editingKey(const QKeyEvent* e) const {
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) ||
        e->matches(QKeySequence::Undo))
        return true;
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) return true;
    const QString t = e->text();
    // Printable text without Ctrl counts as editing, so Ctrl combinations other than paste, cut
    // and undo are not treated as edits.
    return !t.isEmpty() && t[0].isPrint() && !(e->modifiers() & Qt::ControlModifier);
}

void TZebEdit::keyPressEvent(QKeyEvent* e) {
    if (HandleRecordKeys(e, binding_.dataset(), this, OnEndOfFile, OnPrevNavigate)) {
        e->accept();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Up:
        MoveFocus(this, false);
        e->accept();
        return;
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        MoveFocus(this, true);
        e->accept();
        return;
    case Qt::Key_Escape:
        // Escape reverts a pending change; with nothing pending it goes to the widget as usual.
        if (modified_) {
            showField();
            e->accept();
            return;
        }
        break;
    default:
        break;
    }
    if (InputNumeric) {
        const int vk = VirtualKey(e);
        const bool digit = e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9 &&
                           !(e->modifiers() & Qt::KeypadModifier);
        // Keys outside this set are swallowed; the digit test admits only main-row digits, not
        // keypad ones.
        if (!(vk < 28 || vk == 32 || vk == 37 || vk == 39 || digit)) {
            e->accept();
            return;
        }
    }
    if (editingKey(e)) {
        // Edits are blocked when the widget or the binding refuses them, while navigation and copy
        // keys still work.
        if (isReadOnly() || !binding_.allowEdit()) {
            e->accept();
            return;
        }
    }
    if (FirstCharUpper && !e->text().isEmpty() && e->text()[0].isLetter() &&
        (text().isEmpty() || selectedText() == text())) {
        // A copy of the event carries the upper-case text, and its accepted state is copied back
        // to the original.
        QKeyEvent upper(e->type(), e->key(), e->modifiers(), e->text().toUpper(),
                        e->isAutoRepeat(), ushort(e->count()));
        QLineEdit::keyPressEvent(&upper);
        e->setAccepted(upper.isAccepted());
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void TZebEdit::keyReleaseEvent(QKeyEvent* e) {
    const int max = effectiveMaxLength();
    // Beeps when a key fills the field to its limit with the caret at the end; CursorNextField
    // then moves on to the next field.
    if (max > 0 && !hasSelectedText() && VirtualKey(e) > 40 &&
        int(text().trimmed().size()) == max && cursorPosition() == max) {
        Beep();
        if (CursorNextField) MoveFocus(this, true);
    }
    QLineEdit::keyReleaseEvent(e);
}

void TZebEdit::inputMethodEvent(QInputMethodEvent* e) {
    // Committed input-method text obeys the same edit block as typed keys; composition text still
    // passes.
    if (!e->commitString().isEmpty() && (isReadOnly() || !binding_.allowEdit())) return;
    QLineEdit::inputMethodEvent(e);
}

void TZebEdit::paintEvent(QPaintEvent* e) {
    QLineEdit::paintEvent(e);
    if (Ctl3D) PaintFlatBorder(this);
}

bool TZebEdit::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride && IsProgramShortcut(static_cast<QKeyEvent*>(e))) {
        e->ignore(); // the menu's shortcut runs
        return true;
    }
    return QLineEdit::event(e);
}

} // namespace tabulon::controls
