/*
 * A combo box that writes a key value into a bound field, picking it from the records of a second
 * dataset held by list_. FillList walks the list table from the top, at most kMaxEntries records,
 * using the ListField texts joined by spaces as item text and the key field's string as item data,
 * then returns to the saved record. showField selects the item whose trimmed data matches the
 * bound field; choosing an item marks it modified and writes it through updateRecord. filling_
 * keeps these programmatic changes from counting as the user's choice.
 */
#include "controls/ZebLookupComboBox.h"

#include "controls/Colors.h"
#include "controls/xEdit.h"
#include "db/Ansi.h"
#include "engine/Table.h"

namespace tabulon::controls {

namespace {
constexpr int kMaxEntries = 10000;
}

TZebLookupComboBox::TZebLookupComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    SetControlColor(this, SystemColor(4)); // menu colour
    QFont f(QStringLiteral("Fixedsys"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(11);
    setFont(f);
    binding_.onRecordChanged = [this](db::Field* f) {
        if (writing_ || binding_.inEditRequest()) return;
        if (f && f != binding_.field()) return;
        showField();
    };
    binding_.onUpdateData = [this] { updateRecord(); };
    // The list is rebuilt whenever the list dataset opens or closes.
    list_.onActiveChanged = [this](bool) { FillList(); };
    connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int) {
        if (filling_) return;
        if (binding_.edit()) {
            modified_ = true;
            updateRecord();
        } else {
            showField();
        }
    });
}

void TZebLookupComboBox::setListSource(db::DataSource* source) {
    list_.setDataSource(source);
    FillList();
}

void TZebLookupComboBox::setKeyField(const QString& name) {
    keyField_ = name;
    FillList();
}

void TZebLookupComboBox::setListField(const QString& names) {
    listField_ = names;
    FillList();
}

void TZebLookupComboBox::FillList() {
    filling_ = true;
    clear();
    db::Dataset* d = list_.dataset();
    db::Field* key = d && d->active() ? d->findField(keyField_) : nullptr;
    if (key) {
        std::vector<db::Field*> shown;
        for (const QString& name : listField_.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (db::Field* f = d->findField(name.trimmed())) shown.push_back(f);
        // When none of the ListField names is found, the key itself is shown.
        if (shown.empty()) shown.push_back(key);
        engine::Table* t = d->table();
        // A table with unsaved changes is not walked, and the list stays empty.
        if (!t->dirty()) {
            const uint32_t saved = t->recno();
            try {
                t->goTop();
                for (int n = 0; !t->eof() && n < kMaxEntries; ++n) {
                    QStringList parts;
                    for (db::Field* f : shown) parts << f->displayText();
                    addItem(parts.join(QLatin1Char(' ')), key->asString());
                    t->skip(1);
                }
                t->go(saved);
            } catch (const engine::EngineError&) {
                // After an error the saved record is still sought, and any further failure is
                // ignored.
                try {
                    t->go(saved);
                } catch (...) {
                }
            }
        }
    }
    filling_ = false;
    showField();
}

void TZebLookupComboBox::showField() {
    filling_ = true;
    db::Field* f = binding_.field();
    const QString value = f ? f->asString().trimmed() : QString();
    int found = -1;
    for (int i = 0; i < count() && found < 0; ++i)
        if (!value.isEmpty() && itemData(i).toString().trimmed() == value) found = i;
    setCurrentIndex(found);
    modified_ = false;
    filling_ = false;
}

void TZebLookupComboBox::updateRecord() {
    if (!modified_) return;
    modified_ = false;
    db::Field* f = binding_.field();
    // Nothing is written without a selection or when edit is refused; modified_ is already
    // cleared.
    if (!f || currentIndex() < 0 || !binding_.edit()) return;
    writing_ = true;
    try {
        f->setAsString(itemData(currentIndex()).toString());
    } catch (const engine::EngineError& e) {
        ReportError(db::ErrorText(e));
    }
    writing_ = false;
}

void TZebLookupComboBox::showPopup() {
    // An empty list is filled when the popup opens.
    if (count() == 0) FillList();
    QComboBox::showPopup();
}

void TZebLookupComboBox::keyPressEvent(QKeyEvent* e) {
    // Record navigation keys come first; Up, Down and Enter then move the focus, while Alt+Down
    // goes to the base class to open the list.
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
        if (e->modifiers() & Qt::AltModifier) break;
        MoveFocus(this, true);
        e->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        MoveFocus(this, true);
        e->accept();
        return;
    default:
        break;
    }
    QComboBox::keyPressEvent(e);
}

void TZebLookupComboBox::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    updateRecord();
}

void TZebLookupComboBox::paintEvent(QPaintEvent* e) {
    QComboBox::paintEvent(e);
    if (Ctl3D) PaintFlatBorder(this);
}

} // namespace tabulon::controls
