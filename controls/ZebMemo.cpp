/*
 * Implements a multi-line memo bound to one field through binding_. showField copies the field
 * text in with line ends turned to LF, the textChanged signal marks the memo modified, and
 * updateRecord writes the text back with CR LF when the focus leaves or the binding asks for
 * pending data. showing_ keeps a reload from counting as a user edit, and writing_ keeps the memo
 * from reloading from its own write. Key handling leaves the field by Up or Down at its edges and
 * swallows changing keys when editing is not allowed.
 */
#include "controls/ZebMemo.h"

#include <QScrollBar>
#include <QTextBlock>

#include "controls/Colors.h"
#include "controls/xEdit.h"
#include "db/Ansi.h"

namespace tabulon::controls {

TZebMemo::TZebMemo(QWidget* parent)
    : QPlainTextEdit(parent), ColorOnFocus(Teal()), FontColorOnFocus(HighlightText()) {
    QFont f(QStringLiteral("Fixedsys"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(11);
    setFont(f);
    SetControlColor(this, ButtonFace());
    ApplyFlatLook(this, Ctl3D);
    setTabChangesFocus(true);
    binding_.onRecordChanged = [this](db::Field* f) {
        // No reload while this memo writes its own field or while the binding is inside its edit
        // request, so text being written is not replaced.
        if (writing_ || binding_.inEditRequest()) return;
        // A change to another field leaves the text alone; nullptr stands for the whole record and
        // always reloads.
        if (f && f != binding_.field()) return;
        showField();
    };
    // A post waits for text the record could not take yet (the record was locked).
    binding_.onUpdateData = [this] {
        // Throwing Abort stops the post that asked for the value, and the unsaved text stays in
        // the memo.
        if (!updateRecord()) throw db::Abort();
    };
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!showing_) modified_ = true;
    });
}

void TZebMemo::setReadOnlyMode(bool on) {
    readOnlyMode_ = on;
    binding_.setReadOnly(on);
    setReadOnly(on);
}

void TZebMemo::showField() {
    showing_ = true;
    db::Field* f = binding_.field();
    QString text = f ? f->asString() : QString();
    // CR LF pairs go first, then lone CRs, so "a\r\nb" becomes "a\nb" and not "a\n\nb".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // setPlainText resets the caret and the undo history, so it runs only when the text differs.
    if (text != toPlainText()) setPlainText(text);
    setReadOnly(readOnlyMode_ || (f && f->readOnly()));
    modified_ = false;
    showing_ = false;
}

bool TZebMemo::updateRecord() {
    if (!modified_) return true;
    db::Field* f = binding_.field();
    // With nothing to write to, the memo shows the field again and reports success, so the focus
    // can still leave.
    if (!f || !binding_.canModify()) {
        showField();
        return true;
    }
    // Locked by another user and the wait given up: the text stays for later.
    if (!binding_.edit()) return false;
    QString text = toPlainText();
    // "a\nb" is stored as "a\r\nb".
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n")); // memo lines end in CR LF
    writing_ = true;
    try {
        f->setAsString(text);
        modified_ = false;
    } catch (const engine::EngineError& e) {
        ReportError(db::ErrorText(e));
    }
    writing_ = false;
    return true;
}

void TZebMemo::focusInEvent(QFocusEvent* e) {
    // The memo sets its colours and caret itself, then tells the form.
    saved_.enter(this, ColorOnFocus, FontColorOnFocus);
    QPlainTextEdit::focusInEvent(e);
    QTextCursor c = textCursor();
    c.clearSelection();
    // With CursorEndField, "abc  " puts the caret at 3, after the trimmed text; otherwise the
    // caret goes to the start.
    c.setPosition(CursorEndField ? int(toPlainText().trimmed().size()) : 0);
    setTextCursor(c);
    if (OnEnter) OnEnter(this);
}

void TZebMemo::focusOutEvent(QFocusEvent* e) {
    QPlainTextEdit::focusOutEvent(e);
    // Focus lost to a popup such as the context menu keeps the focus colours and the pending text.
    if (e->reason() == Qt::PopupFocusReason) return;
    updateRecord();
    saved_.leave(this);
    if (OnExit) OnExit(this);
}

void TZebMemo::keyPressEvent(QKeyEvent* e) {
    if (HandleRecordKeys(e, binding_.dataset(), this, OnEndOfFile, OnPrevNavigate)) {
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
        const QString text = toPlainText();
        const int pos = textCursor().position();
        // For "ab\ncd\nef" firstLen and lastLen are 2 and the size is 8: Up leaves from positions
        // 0 to 2, and Down leaves from 6 to 8, that is, where pos > 8 - 2 - 1.
        const int firstLen = int(text.section(QLatin1Char('\n'), 0, 0).size());
        const int lastLen = int(text.section(QLatin1Char('\n'), -1).size());
        if (e->key() == Qt::Key_Up && pos <= firstLen) {
            MoveFocus(this, false);
            e->accept();
            return;
        }
        if (e->key() == Qt::Key_Down && pos > int(text.size()) - lastLen - 1) {
            MoveFocus(this, true);
            e->accept();
            return;
        }
    }
    const QString t = e->text();
    // Keys that would change the text: deletions, line breaks, paste, cut, and printable
    // characters typed without Ctrl.
    const bool changes = e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete ||
                         e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
                         e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) ||
                         (!t.isEmpty() && t[0].isPrint() && !(e->modifiers() & Qt::ControlModifier));
    if (changes && (isReadOnly() || !binding_.allowEdit())) {
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TZebMemo::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly() || !binding_.allowEdit()) return;
    QPlainTextEdit::insertFromMimeData(source);
}

bool TZebMemo::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride && IsProgramShortcut(static_cast<QKeyEvent*>(e))) {
        e->ignore(); // the menu's shortcut runs
        return true;
    }
    return QPlainTextEdit::event(e);
}

} // namespace tabulon::controls
