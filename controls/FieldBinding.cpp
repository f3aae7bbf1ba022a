/*
 * Shared support for the data-aware controls. Beeps and error messages pass through replaceable
 * hooks; with no hook set they fall back to QApplication::beep and a critical message box.
 * FieldBinding registers itself as a link of one data source and turns the source's notifications
 * into its three std::function callbacks. A control asks it whether it may start editing. The free
 * functions handle key codes, palette colours, Page Up/Down record paging and moves along the tab
 * order.
 */
#include "controls/FieldBinding.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "db/Ansi.h"
#include "engine/Table.h"

namespace tabulon::controls {

namespace {
// Function-local statics are created on first use, so a hook can be installed at any time. An
// empty hook means the default behaviour.
std::function<void()>& beepHook() {
    static std::function<void()> hook;
    return hook;
}
std::function<void(const QString&)>& errorHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}
} // namespace

void Beep() {
    if (beepHook()) beepHook()();
    else QApplication::beep();
}
void SetBeepHook(std::function<void()> hook) { beepHook() = std::move(hook); }

void ReportError(const QString& text) {
    if (errorHook()) {
        errorHook()(text);
        return;
    }
    // Carriage returns become line feeds for the message box only; an installed hook gets the text
    // unchanged.
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Fehler"), shown);
}
void SetErrorHook(std::function<void(const QString&)> hook) { errorHook() = std::move(hook); }

// Named keys map to fixed codes. Qt's Key_0..Key_9 and Key_A..Key_Z already carry the ASCII values
// (Key_A is 65), so they pass through whether shifted or not. Any other key gives 100, above every
// mapped code, so a test such as "code > 40" treats it as a typed character.
int VirtualKey(const QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 9;
    case Qt::Key_Return: case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: break;
    }
    const int k = e->key();
    if ((k >= Qt::Key_0 && k <= Qt::Key_9) || (k >= Qt::Key_A && k <= Qt::Key_Z)) return k;
    // Everything else that types a character lies above the cursor keys.
    return 100;
}

// Base colours text areas and Button colours button-like controls; ControlColor reads back only
// Base.
void SetControlColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, c);
    p.setColor(QPalette::Button, c);
    w->setPalette(p);
}
QColor ControlColor(const QWidget* w) { return w->palette().color(QPalette::Base); }

void SetFontColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}
QColor FontColor(const QWidget* w) { return w->palette().color(QPalette::Text); }

// Saves the control's colours only on the first enter; a later enter without a leave keeps those
// first colours. A leave without an enter restores nothing.
void FocusColors::enter(QWidget* w, const QColor& background, const QColor& text) {
    // Focus coming back (after a menu or a message box) without a leave between:
    // the colours saved first are the control's own, the present ones are the focus colours.
    if (!saved_) {
        background_ = ControlColor(w);
        text_ = FontColor(w);
        saved_ = true;
    }
    SetControlColor(w, background);
    SetFontColor(w, text);
}

void FocusColors::leave(QWidget* w) {
    if (!saved_) return;
    SetControlColor(w, background_);
    SetFontColor(w, text_);
    saved_ = false;
}

// ---- binding ----

FieldBinding::~FieldBinding() {
    // source_ is a QPointer, so a source that is already destroyed is null here and is left alone.
    if (source_) source_->removeLink(this);
}

void FieldBinding::setDataSource(db::DataSource* source) {
    if (source_ == source) return;
    // The binding unlinks from the old source first so it is never registered with two. The
    // closing activeChanged refreshes both the enabled state and the shown value.
    if (source_) source_->removeLink(this);
    source_ = source;
    if (source_) source_->addLink(this);
    activeChanged(active());
}

void FieldBinding::setDataField(const QString& name) {
    dataField_ = name;
    // A null field asks the control to reread the whole record, now under the new field name.
    if (onRecordChanged) onRecordChanged(nullptr);
}

db::Dataset* FieldBinding::dataset() const { return source_ ? source_->dataSet() : nullptr; }

bool FieldBinding::active() const {
    db::Dataset* d = dataset();
    return d && d->active();
}

db::Field* FieldBinding::field() const {
    if (!active() || dataField_.isEmpty()) return nullptr;
    return dataset()->findField(dataField_);
}

bool FieldBinding::canModify() const {
    db::Field* f = field();
    // Writing must be allowed at every level: the binding's own flag, the field, the dataset, its
    // table and finally the source. A non-null field implies an active dataset, so d below is not
    // null.
    if (!f || readOnly_ || f->readOnly()) return false;
    db::Dataset* d = dataset();
    if (d->readOnly() || d->table()->readOnly()) return false;
    return source_->enabled();
}

bool FieldBinding::edit() {
    if (!canModify()) return false;
    db::Dataset* d = dataset();
    if (d->editing()) return true;
    // inEdit_ stays set while the dataset handles edit(), so handlers that run meanwhile can tell
    // through inEditRequest that this control asked. An Abort cancels silently, and the result is
    // whether the dataset reached edit state.
    inEdit_ = true;
    bool ok = false;
    try {
        d->edit();
        ok = d->editing();
    } catch (const db::Abort&) {
    } catch (const engine::EngineError& e) {
        ReportError(db::ErrorText(e));
    }
    inEdit_ = false;
    return ok;
}

void FieldBinding::recordChanged(db::Field* f) {
    if (onRecordChanged) onRecordChanged(f);
}
void FieldBinding::activeChanged(bool on) {
    if (onActiveChanged) onActiveChanged(on);
    if (onRecordChanged) onRecordChanged(nullptr);
}
void FieldBinding::updateData() {
    if (onUpdateData) onUpdateData();
}

// ---- keys ----

bool HandleRecordKeys(QKeyEvent* e, db::Dataset* d, QObject* sender, const Notify& onEndOfFile,
                      const Notify& onPrevNavigate) {
    const int key = e->key();
    if (key != Qt::Key_PageUp && key != Qt::Key_PageDown) return false;
    // Without an open table the key does nothing (a control whose binding was cancelled).
    if (!d || !d->active()) return true;
    try {
        if (key == Qt::Key_PageUp) {
            d->prior();
            if (onPrevNavigate) onPrevNavigate(sender);
        } else {
            d->next();
            // onEndOfFile fires only when Page Down has passed the last record, while
            // onPrevNavigate fires after every Page Up.
            if (d->eof() && onEndOfFile) onEndOfFile(sender);
        }
    } catch (const db::Abort&) {
    } catch (const engine::EngineError& err) {
        ReportError(db::ErrorText(err));
    }
    return true;
}

bool IsProgramShortcut(const QKeyEvent* e) {
    // Modifiers must be exactly Ctrl, so Ctrl+Shift+D does not count.
    return e->key() == Qt::Key_D && e->modifiers() == Qt::ControlModifier;
}

void MoveFocus(QWidget* from, bool next) {
    QWidget* window = from->window();
    QWidget* w = from;
    // Walks the focus chain one widget at a time, and the guard bounds the walk. Arriving back at
    // from means no other widget qualifies, so the focus stays where it is.
    for (int guard = 0; guard < 10000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from) return;
        if (w->window() != window || !w->isEnabled() || !w->isVisible()) continue;
        if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) continue;
        if (from->isAncestorOf(w)) continue; // inner parts of the control itself
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return;
    }
}

} // namespace tabulon::controls
