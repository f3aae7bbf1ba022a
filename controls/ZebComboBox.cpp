/*
 * Binds an editable combo box to one field: a string field takes the entry's text, a numeric field
 * the index of the chosen entry. showField maps the field onto the list (prefix match for text,
 * index for numbers, raw text otherwise), and updateRecord maps back (an exact item for numbers,
 * else the typed integer). Typing and list choices set modified_ only once the binding has put the
 * record into edit; the write happens on focus loss or on the binding's update request. showing_
 * keeps programmatic text changes from counting as edits, and writing_ keeps the write from
 * echoing back.
 */
#include "controls/ZebComboBox.h"

#include <QLineEdit>

#include "controls/Colors.h"
#include "controls/xEdit.h"
#include "db/Ansi.h"

namespace tabulon::controls {

TZebComboBox::TZebComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr); // completion is the control's own
    QFont f(QStringLiteral("Fixedsys"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(11);
    setFont(f);
    SetControlColor(this, ButtonFace());
    // The line edit receives keys first, so the filter sends them through handleKey for navigation
    // before the edit consumes them.
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TZebComboBox::textEdited);
    // A choice from the list marks the field modified only if the record could be put into edit.
    connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int) {
        if (showing_) return;
        if (!ReadOnly && binding_.field() && binding_.edit()) modified_ = true;
    });
    binding_.onRecordChanged = [this](db::Field* f) {
        if (writing_ || binding_.inEditRequest()) return;
        if (f && f != binding_.field()) return;
        // While focused with a pending change, a record notice does not overwrite the user's text.
        if (hasFocus() && modified_) return;
        showField();
    };
    binding_.onUpdateData = [this] { updateRecord(); };
}

int TZebComboBox::exactItem(const QString& text) const {
    for (int i = 0; i < count(); ++i)
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void TZebComboBox::showField() {
    showing_ = true;
    db::Field* f = binding_.field();
    if (!f) {
        setCurrentIndex(-1);
        setEditText(QString());
    } else if (f->kind() == db::FieldKind::String) {
        const QString text = f->asString();
        int found = -1;
        // Takes the first entry that starts with the field's text regardless of case, e.g. text
        // "ab" with items "Abc" and "Abd" selects "Abc".
        if (!text.isEmpty())
            for (int i = 0; i < count() && found < 0; ++i)
                if (itemText(i).startsWith(text, Qt::CaseInsensitive)) found = i;
        if (found >= 0) {
            setCurrentIndex(found);
        } else {
            setCurrentIndex(-1);
            // With ItemsAdd a value not in the list is appended and selected, so later loads find
            // it by prefix.
            if (ItemsAdd && !text.isEmpty()) {
                addItem(text);
                setCurrentIndex(count() - 1);
            }
            setEditText(text);
        }
    } else if (f->isNumeric()) {
        if (f->isNull()) {
            setCurrentIndex(-1);
            setEditText(QString());
        } else {
            const long long v = f->asInteger();
            const double raw = f->asFloat();
            // A whole non-negative value below count() selects that entry, e.g. 2 with three items
            // selects the third, while 2.5 or 5 appear as text.
            if (v >= 0 && v < count() && double(v) == raw) {
                setCurrentIndex(int(v));
            } else {
                setCurrentIndex(-1);
                setEditText(f->asString());
            }
        }
    }
    modified_ = false;
    showing_ = false;
}

void TZebComboBox::updateRecord() {
    if (!modified_) return;
    modified_ = false;
    db::Field* f = binding_.field();
    if (!f || ReadOnly || !binding_.edit()) return;
    writing_ = true;
    try {
        const QString text = currentText();
        if (f->kind() == db::FieldKind::String) {
            f->setAsString(text);
        } else if (f->isNumeric()) {
            // Exact item text is tried first, so a numeric-looking entry still stores its index,
            // e.g. items "10","20": typing "20" stores 1.
            const int item = exactItem(text);
            if (item >= 0) {
                f->setAsInteger(item);
            } else {
                bool ok = false;
                const int n = text.trimmed().toInt(&ok);
                // Text that is neither an item nor an integer stores 0.
                f->setAsInteger(ok ? n : 0);
            }
        }
    } catch (const engine::EngineError& e) {
        ReportError(db::ErrorText(e));
    }
    writing_ = false;
}

void TZebComboBox::textEdited(const QString& typed) {
    if (showing_) return;
    if (!ReadOnly && binding_.field()) {
        if (binding_.edit()) modified_ = true;
    }
    // Completion, never after Backspace or Delete.
    if (lastKey_ == 8 || lastKey_ == 46 || count() == 0 || typed.isEmpty()) return;
    const QString upper = typed.toUpper();
    for (int i = 0; i < count(); ++i) {
        const QString item = itemText(i);
        if (item.left(typed.size()).toUpper() == upper) {
            // Keeps the typed characters and appends the rest of the item, e.g. typed "ma" against
            // "March" gives "march" with "rch" selected backwards, so the caret stays after the
            // typed part and the next key replaces the tail.
            const QString full = typed + item.mid(typed.size());
            lineEdit()->setText(full);
            lineEdit()->setSelection(int(full.size()), -int(full.size() - typed.size()));
            return;
        }
    }
}

bool TZebComboBox::handleKey(QKeyEvent* e) {
    if (HandleRecordKeys(e, binding_.dataset(), this, OnEndOfFile, OnPrevNavigate)) return true;
    switch (e->key()) {
    case Qt::Key_Up:
        MoveFocus(this, false);
        return true;
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (e->modifiers() & Qt::AltModifier) return false; // Alt+Down opens the list
        MoveFocus(this, true);
        return true;
    default:
        break;
    }
    // Recorded only for keys not handled above, so textEdited can tell deletions from typing.
    lastKey_ = VirtualKey(e);
    return false;
}

bool TZebComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        if (handleKey(static_cast<QKeyEvent*>(event))) return true;
    }
    return QComboBox::eventFilter(watched, event);
}

void TZebComboBox::keyPressEvent(QKeyEvent* e) {
    if (handleKey(e)) {
        e->accept();
        return;
    }
    QComboBox::keyPressEvent(e);
}

void TZebComboBox::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    // Focus moving into the combo's own popup is not leaving the field, so nothing is written.
    if (e->reason() == Qt::PopupFocusReason) return;
    if (binding_.field()) updateRecord();
    if (ReadOnly) showField(); // typing did not change the record
}

void TZebComboBox::paintEvent(QPaintEvent* e) {
    QComboBox::paintEvent(e);
    if (Ctl3D) PaintFlatBorder(this);
}

} // namespace tabulon::controls
