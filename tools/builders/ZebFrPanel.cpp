// One row of the condition builder.
#include "tools/builders/ZebFrPanel.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

namespace zebtools {

namespace {

// Underlined labels are the ones that open a drop-down list (field, comparison, aim).
QLabel* makeLabel(QWidget* parent, const QString& text, bool underlined) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setUnderline(underlined);
    l->setFont(f);
    return l;
}

// Input fields take the window colour and drop their underline while focused.
class RowEdit : public QLineEdit {
public:
    RowEdit(QWidget* parent, const QString& text, const QString& hint) : QLineEdit(text, parent) {
        setToolTip(hint);
        setFrame(false);
        setUnderline(true);
    }

protected:
    // While the edit is focused it loses its underline and fills its background; the underline
    // returns on focus out.
    void focusInEvent(QFocusEvent* e) override {
        setUnderline(false);
        setAutoFillBackground(true);
        QLineEdit::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        setUnderline(true);
        QLineEdit::focusOutEvent(e);
    }

private:
    void setUnderline(bool on) {
        QFont f = font();
        f.setUnderline(on);
        setFont(f);
    }
};

} // namespace

// Example: kHeight 22 with a font height of 20 gives 24; with a font height of 15 it gives 22.
int TZebFrPanel::rowHeight(const QFont& font) {
    return std::max(kHeight, QFontMetrics(font).height() + 4);
}

TZebFrPanel::TZebFrPanel(QWidget* parent) : QFrame(parent) {
    // The fixed height lets TFrmQuery stack rows at index times height.
    setFixedHeight(rowHeight(font()));
    resize(kWidth, height());
    plus_ = makeLabel(this, QStringLiteral("+"), false);
    plus_->setStyleSheet(QStringLiteral("color: blue; font-weight: bold"));
    plus_->setToolTip(QStringLiteral("Bedingungen anfügen/löschen"));
    plus_->setCursor(Qt::PointingHandCursor);
    feld_ = makeLabel(this, QStringLiteral("Feld"), false);
    field_ = makeLabel(this, QString(), true);
    field_->setToolTip(QStringLiteral("Feldname"));
    comparison_ = makeLabel(this, QString(), true);
    comparison_->setToolTip(QStringLiteral("Übereinstimmungsart"));
    pos_ = new RowEdit(this, QStringLiteral("0"), QStringLiteral("Position"));
    pos_->setMaxLength(2);
    folgende_ = makeLabel(this, QStringLiteral("folgende"), false);
    len_ = new RowEdit(this, QStringLiteral("2"), QStringLiteral("Zeichenlänge"));
    len_->setMaxLength(2);
    zeichen_ = makeLabel(this, QStringLiteral("Zeichen"), false);
    value_ = new RowEdit(this, QString(), QString());
    aim_ = makeLabel(this, QStringLiteral("Alle"), true);
    aim_->setToolTip(QStringLiteral("Abfrageziel (alle, eine, keine)"));
    middle_ = makeLabel(this, aimMiddleWord(CodeAll), false);
    bedingungen_ = makeLabel(this, QStringLiteral("Bedingungen"), false);
    bedingungen_->setToolTip(QStringLiteral("Bedingungen anfügen/löschen"));
    bedingungen_->setCursor(Qt::PointingHandCursor);
    ending_ = makeLabel(this, aimEnding(CodeAll), false);
    // Only these labels react to clicks, and eventFilter handles them.
    for (QLabel* l : {plus_, field_, comparison_, aim_, bedingungen_}) l->installEventFilter(this);
    // Computes the code and lays the widget out as a condition row; newRow calls setHeader again
    // with the real kind.
    setHeader(false);
}

void TZebFrPanel::setFieldNameItems(const QStringList& names) {
    fieldNames_ = names;
    // Only condition rows pick a field, and an empty list leaves the field blank.
    if (!header_ && !names.isEmpty()) chooseField(names.first());
}

void TZebFrPanel::setFieldTypeItems(const QString& letters) {
    fieldTypes_ = letters;
    // Picks the current field again so its comparisons and hint follow the new letters.
    if (!header_ && !field_->text().isEmpty()) chooseField(field_->text());
}

void TZebFrPanel::setHeader(bool header) {
    header_ = header;
    // A header's code comes from its aim text, which is "Alle" at first.
    if (header_) code_ = aimCode(aim_->text());
    else refreshCode();
    layoutRow();
}

QChar TZebFrPanel::typeOf(const QString& field) const {
    const qsizetype i = fieldNames_.indexOf(field);
    // Letters are matched by position. Example: names [A, B] with types "CN" give 'N' for B. An
    // unknown name, or too few letters, gives a null QChar.
    return i >= 0 && i < fieldTypes_.size() ? fieldTypes_.at(i) : QChar();
}

void TZebFrPanel::chooseField(const QString& name) {
    field_->setText(name);
    const QChar type = typeOf(name);
    const QStringList comparisons = comparisonsForType(type);
    // An unknown type letter keeps the comparison shown before.
    if (!comparisons.isEmpty()) comparison_->setText(comparisons.first());
    // The memo flag changes which code comparisonCode returns for the same comparison text.
    memo_ = normaliseTypeLetter(type) == QLatin1Char('M');
    const QString hint = valueHintForType(type);
    if (!hint.isEmpty()) value_->setToolTip(hint);
    refreshCode();
}

void TZebFrPanel::chooseComparison(const QString& text) {
    comparison_->setText(text);
    refreshCode();
}

void TZebFrPanel::chooseAim(const QString& aim) {
    const int code = aimCode(aim);
    // aimCode returns 0 for text it does not know, and that text is ignored.
    if (code == 0) return;
    aim_->setText(aimText(code));
    middle_->setText(aimMiddleWord(code));
    ending_->setText(aimEnding(code));
    code_ = code;
    layoutRow();
}

QString TZebFrPanel::fieldName() const { return field_->text(); }
QString TZebFrPanel::comparison() const { return comparison_->text(); }
QString TZebFrPanel::aim() const { return aim_->text(); }

// Header rows carry only group, level and code; the field data stays at its defaults.
QueryRow TZebFrPanel::row() const {
    QueryRow r;
    r.header = header_;
    r.group = group_;
    r.level = level_;
    r.code = code_;
    if (!header_) {
        r.field = field_->text();
        r.value = value_->text();
        r.pos = pos_->text();
        r.len = len_->text();
    }
    return r;
}

void TZebFrPanel::refreshCode() {
    if (header_) return;
    // Headers keep the code that setHeader or chooseAim set.
    code_ = comparisonCode(comparison_->text(), memo_);
    layoutRow();
}

void TZebFrPanel::layoutRow() {
    // Hides everything, then shows only the widgets this kind of row and code need, left to right
    // with 4 px gaps.
    for (QWidget* w : std::initializer_list<QWidget*>{plus_, feld_, field_, comparison_, pos_, folgende_, len_,
                                                      zeichen_, value_, aim_, middle_, bedingungen_, ending_})
        w->hide();
    int x = 2;
    auto place = [&](QWidget* w, int width = -1) {
        // Labels are shrunk to their text first, so sizeHint matches their words; an explicit
        // width overrides this.
        if (auto* l = qobject_cast<QLabel*>(w)) l->adjustSize();
        const int wd = width < 0 ? w->sizeHint().width() : width;
        w->setGeometry(x, 2, wd, height() - 4);
        w->show();
        x += wd + 4;
    };
    if (header_) {
        place(aim_);
        place(middle_);
        place(bedingungen_);
        place(ending_);
        // A header row only ever widens, never shrinks.
        if (x > width()) resize(x, height());
        return;
    }
    place(plus_);
    place(feld_);
    place(field_);
    place(comparison_);
    // Memo codes lie above MemoOffset; mapping back the ones up to MemoOffset+CodeContainsLeft
    // lets memo fields show the same position and length inputs as other fields.
    const int base = code_ > MemoOffset && code_ <= MemoOffset + CodeContainsLeft ? code_ - MemoOffset : code_;
    if (base == CodeContainsAt) {
        place(pos_, 20);
        place(folgende_);
    }
    if (base == CodeContainsAt || base == CodeContainsRight || base == CodeContainsLeft) {
        place(len_, 20);
        place(zeichen_);
    }
    // The true and false comparisons have no value to enter.
    if (code_ != CodeTrue && code_ != CodeFalse) {
        // A larger font or a long comparison makes the row wider rather than cut
        // its words or leave the value a sliver.
        const int least = std::max(20, fontMetrics().averageCharWidth() * 8);
        if (x + least + 5 > width()) {
            // The resize comes back through resizeEvent, which calls layoutRow again, and that
            // pass now finds room.
            resize(x + least + 5, height()); // lays the row out again
            return;
        }
        // The value edit takes all the rest of the row, up to 5 px before the right edge.
        place(value_, width() - 5 - x);
    } else if (x > width()) {
        resize(x, height());
    }
}

void TZebFrPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    layoutRow();
}

void TZebFrPanel::popupList(QLabel* anchor, const QStringList& items, void (TZebFrPanel::*choose)(const QString&)) {
    auto* menu = new QMenu(this);
    // Each click builds a fresh menu, which deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& item : items)
        connect(menu->addAction(item), &QAction::triggered, this, [this, choose, item] { (this->*choose)(item); });
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

bool TZebFrPanel::eventFilter(QObject* watched, QEvent* event) {
    // Only mouse releases are handled; presses and other events go to the base class.
    if (event->type() != QEvent::MouseButtonRelease) return QFrame::eventFilter(watched, event);
    if (watched == plus_ || watched == bedingungen_) {
        // Sends the row's own group, name and level along with itself.
        emit bedingung(this, group_, objectName(), level_);
        return true;
    }
    if (watched == field_) {
        popupList(field_, fieldNames_, &TZebFrPanel::chooseField);
        return true;
    }
    if (watched == comparison_) {
        // The comparisons offered follow the type letter of the field currently shown.
        popupList(comparison_, comparisonsForType(typeOf(field_->text())), &TZebFrPanel::chooseComparison);
        return true;
    }
    if (watched == aim_) {
        popupList(aim_, {QStringLiteral("Alle"), QStringLiteral("Eine"), QStringLiteral("Keine")}, &TZebFrPanel::chooseAim);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace zebtools
