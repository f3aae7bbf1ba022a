/*
 * Builds a plain grid form from the open dataset of a DataSource. Build adds a label and a
 * FieldEditor per visible field. Each FieldEditor registers itself as a DataLink with the source:
 * recordChanged reloads its widget, and updateData writes the typed value back into the field. The
 * first change in a widget calls changed, which puts the dataset into edit state and sets
 * modified_, so reloads during the edit keep what was typed. RecordForm filters key presses on
 * every editor for paging and moving between rows, and reports failed edits through OnError.
 */
#include "app/main/RecordForm.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "db/DataSource.h"
#include "db/Dataset.h"
#include "db/ErrorText.h"

namespace tabulon::app {

// One bound editor: shows the field of the current record, puts the table into
// edit state on the first keystroke and hands its text over before a post.
class FieldEditor : public db::DataLink {
public:
    // The widget follows the field kind: Boolean gets a check box, Memo and Blob a plain-text box
    // (Blob always read-only), and every other kind a line edit.
    FieldEditor(RecordForm* form, db::DataSource& source, db::Field& field, QWidget* parent)
        : form_(form), source_(source), name_(field.fieldName()) {
        switch (field.kind()) {
        case db::FieldKind::Boolean:
            check_ = new QCheckBox(parent);
            widget_ = check_;
            QObject::connect(check_, &QCheckBox::clicked, [this] { changed(); });
            break;
        case db::FieldKind::Memo:
        case db::FieldKind::Blob:
            memo_ = new QPlainTextEdit(parent);
            memo_->setFixedHeight(64);
            memo_->setTabChangesFocus(true);
            widget_ = memo_;
            QObject::connect(memo_, &QPlainTextEdit::textChanged, [this] {
                if (!loading_) changed();
            });
            if (field.kind() == db::FieldKind::Blob) memo_->setReadOnly(true);
            break;
        default:
            line_ = new QLineEdit(parent);
            if (field.kind() == db::FieldKind::String && field.size() > 0)
                line_->setMaxLength(field.size());
            // Width in characters: size + 2, 12 for dates, clamped to 5..60. A 30-character string
            // gets 32, size 100 gets 60, and a number of size 0 gets 5. Minimum and maximum are
            // equal, so the width is fixed.
            int chars = field.size() + 2;
            if (field.kind() == db::FieldKind::Date) chars = 12;
            chars = qBound(5, chars, 60);
            line_->setMinimumWidth(line_->fontMetrics().averageCharWidth() * chars + 12);
            line_->setMaximumWidth(line_->fontMetrics().averageCharWidth() * chars + 12);
            widget_ = line_;
            QObject::connect(line_, &QLineEdit::textEdited, [this] { changed(); });
            break;
        }
        // SetReadOnly recovers the field name from this object name by dropping the four-letter
        // "Edit" prefix.
        widget_->setObjectName(QStringLiteral("Edit") + name_);
        source_.addLink(this);
        load();
    }
    // Unlinking here keeps the source from calling an editor that is gone.
    ~FieldEditor() override { source_.removeLink(this); }

    QWidget* widget() const { return widget_; }
    void setReadOnly(bool on) {
        readOnly_ = on;
        if (line_) line_->setReadOnly(on);
        // Blobs stay read-only even when the form becomes editable.
        if (memo_) memo_->setReadOnly(on || kind() == db::FieldKind::Blob);
        if (check_) check_->setEnabled(!on);
    }

    void recordChanged(db::Field* field) override {
        // A null field means the whole record changed, so every editor reloads.
        if (!field || field->fieldName() == name_) load();
    }
    void activeChanged(bool active) override {
        // Only disables; load re-enables the widget once the field can be found again.
        if (!active) widget_->setEnabled(false);
    }
    void updateData() override {
        // Only editors the user changed write back; Blob contents are never written.
        if (!modified_) return;
        db::Field* f = fieldPtr();
        if (!f) return;
        modified_ = false;
        if (line_) f->setAsString(line_->text());
        else if (memo_ && f->kind() == db::FieldKind::Memo) f->setAsString(memo_->toPlainText());
        else if (check_) f->setAsBoolean(check_->isChecked());
    }

private:
    db::Field* fieldPtr() const {
        db::Dataset* ds = source_.dataSet();
        return ds && ds->active() ? ds->findField(name_) : nullptr;
    }
    db::FieldKind kind() const {
        db::Field* f = fieldPtr();
        return f ? f->kind() : db::FieldKind::String;
    }
    void load() {
        db::Field* f = fieldPtr();
        widget_->setEnabled(f != nullptr);
        if (!f) return;
        // While the record is in edit state, a modified editor keeps its text instead of the
        // field's.
        if (modified_ && source_.dataSet()->editing()) return; // keep what is typed
        modified_ = false;
        // setPlainText emits textChanged, which would otherwise count as a user change. Line edits
        // react to textEdited and check boxes to clicked, and neither is emitted by setText or
        // setChecked.
        loading_ = true;
        if (line_) {
            line_->setText(source_.dataSet()->editing() ? editText(*f) : f->displayText());
            line_->setCursorPosition(0);
        } else if (memo_) {
            memo_->setPlainText(f->kind() == db::FieldKind::Blob ? QStringLiteral("(BLOB)")
                                                                 : f->asString());
        } else if (check_) {
            check_->setChecked(f->asBoolean());
        }
        loading_ = false;
    }
    // Numbers are typed with the German decimal comma; the field reads both.
    static QString editText(const db::Field& f) {
        QString text = f.asString();
        // Example: "3.5" is shown for editing as "3,5".
        if (f.isNumeric()) text.replace(QLatin1Char('.'), QLatin1Char(','));
        return text;
    }
    void changed() {
        db::Dataset* ds = source_.dataSet();
        if (!ds || !ds->active() || readOnly_) return;
        try {
            // modified_ is set before edit() too, so if edit() makes the links reload, load sees
            // this editor as modified.
            if (!ds->editing()) {
                modified_ = true;
                ds->edit();
            }
            modified_ = true;
        } catch (const std::exception& e) {
            // The edit state could not be entered: the widget returns to the field's value and the
            // message goes to OnError if one is set.
            modified_ = false;
            load();
            if (form_->OnError) form_->OnError(db::ErrorText(e));
        } catch (const db::Abort&) {
            // An abort reverts the widget the same way but reports nothing.
            modified_ = false;
            load();
        }
    }

    RecordForm* form_;
    db::DataSource& source_;
    QString name_;
    QWidget* widget_ = nullptr;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QCheckBox* check_ = nullptr;
    bool modified_ = false, loading_ = false, readOnly_ = false;
};

RecordForm::RecordForm(db::DataSource& source, QWidget* parent) : QWidget(parent), source_(source) {
    setObjectName(QStringLiteral("DsnStage1"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
}

RecordForm::~RecordForm() { Clear(); }

// Editors go first; their widgets are children of the form and are deleted here through the
// layout, along with the labels.
void RecordForm::Clear() {
    editors_.clear();
    auto* grid = static_cast<QGridLayout*>(layout());
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
}

void RecordForm::Build() {
    Clear();
    db::Dataset* ds = source_.dataSet();
    // With no open dataset the form stays empty.
    if (!ds || !ds->active()) return;
    auto* grid = static_cast<QGridLayout*>(layout());
    int row = 0;
    for (const auto& field : ds->fields()) {
        if (!field->visible()) continue;
        auto* label = new QLabel(field->displayLabel() + QLatin1Char(':'), this);
        auto editor = std::make_unique<FieldEditor>(this, source_, *field, this);
        label->setBuddy(editor->widget());
        editor->widget()->installEventFilter(this);
        // An editor is read-only when the form or its field is.
        editor->setReadOnly(readOnly_ || field->readOnly());
        const bool tall = field->kind() == db::FieldKind::Memo || field->kind() == db::FieldKind::Blob;
        // Labels of tall memo boxes are aligned to their top line.
        grid->addWidget(label, row, 0, Qt::AlignRight | (tall ? Qt::AlignTop : Qt::AlignVCenter));
        grid->addWidget(editor->widget(), row, 1, Qt::AlignLeft);
        editors_.push_back(std::move(editor));
        ++row;
    }
    grid->setColumnStretch(1, 1);
    // The extra empty row takes the spare height, so the rows stay at the top.
    grid->setRowStretch(row, 1);
}

void RecordForm::SetReadOnly(bool on) {
    readOnly_ = on;
    db::Dataset* ds = source_.dataSet();
    for (auto& e : editors_) {
        db::Field* f = ds && ds->active() ? ds->findField(e->widget()->objectName().mid(4)) : nullptr;
        e->setReadOnly(on || (f && f->readOnly()));
    }
}

int RecordForm::FormHeight() const { return sizeHint().height(); }

bool RecordForm::eventFilter(QObject* watched, QEvent* event) {
    // Events other than key presses pass through unchanged.
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_PageDown:
        // Page keys are always consumed, even when no OnPage handler is set.
        if (OnPage) OnPage(1);
        return true;
    case Qt::Key_PageUp:
        if (OnPage) OnPage(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        // Return and Enter move to the next editor even from a memo; only Down and Up stay inside
        // a memo to move between its lines.
        if (qobject_cast<QPlainTextEdit*>(watched) && key->key() == Qt::Key_Down) break;
        focusNextChild();
        return true;
    case Qt::Key_Up:
        if (qobject_cast<QPlainTextEdit*>(watched)) break;
        focusPreviousChild();
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tabulon::app
