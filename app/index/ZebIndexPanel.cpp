/*
 * One row of the index editor: name and expression fields, a "..." button, the Eindeutig and
 * Absteigend check boxes and the FOR field, laid out at design coordinates grown with the font.
 * Getters and setters move values between the controls and the editor. The row reports to the
 * editor only through OnButton and OnSelect. Every child sends its events through the row's
 * filter, which raises the frame while focus is inside the row and reports the selection.
 */
#include "app/index/ZebIndexPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QToolButton>

#include "controls/FontScale.h"
#include "controls/xEdit.h"

namespace tabulon::app {

TZebIndexPanel::TZebIndexPanel(QWidget* parent) : QFrame(parent) {
    // The row grows with a larger font.
    const double g = controls::FontGrowth(font());
    // Every control sits at y 2 with height 19 in design units, passed through Grown with the same
    // factor as the row size, so controls and row scale together.
    auto place = [g](QWidget* w, int left, int width) {
        w->setGeometry(controls::Grown(QRect(left, 2, width, 19), g));
    };
    setFixedSize(controls::Grown(kWidth, g), controls::Grown(kHeight, g));
    setFrameShape(QFrame::NoFrame);

    QFont bold = font();
    bold.setBold(true);
    auto makeEdit = [&](const char* name, int left, int width, const QString& hint) {
        auto* e = new controls::TxEdit(this);
        e->setObjectName(QLatin1String(name));
        place(e, left, width);
        e->setFont(bold);
        e->setToolTip(hint);
        // Installing the filter is how the row learns of focus changes in its children.
        e->installEventFilter(this);
        return e;
    };
    EdName = makeEdit("EdName", 2, 93, QStringLiteral("Indexname"));
    EdExpression = makeEdit("EdExpression", 98, 189, QStringLiteral("Feldfunktion"));

    BtExpression = new QToolButton(this);
    BtExpression->setObjectName(QStringLiteral("BtExpression"));
    BtExpression->setText(QStringLiteral("..."));
    place(BtExpression, 288, 19);
    BtExpression->setToolTip(QStringLiteral("Feldfunktionen bearbeiten"));
    BtExpression->installEventFilter(this);
    connect(BtExpression, &QToolButton::clicked, this, [this] {
        // Without an OnButton callback the click does nothing.
        if (OnButton) OnButton(this);
    });

    CbUnique = new QCheckBox(QStringLiteral("Eindeutig"), this);
    CbUnique->setObjectName(QStringLiteral("CbUnique"));
    place(CbUnique, 312, 84);
    CbUnique->setToolTip(QStringLiteral("Werte nur einmal zulassen"));
    CbUnique->installEventFilter(this);
    CbDescend = new QCheckBox(QStringLiteral("Absteigend"), this);
    CbDescend->setObjectName(QStringLiteral("CbDescend"));
    place(CbDescend, 398, 96);
    CbDescend->setToolTip(QStringLiteral("Absteigend sortieren"));
    CbDescend->installEventFilter(this);
    // A condition the old index had must survive a rebuild.
    EdFor = makeEdit("EdFor", 498, 114,
                     QStringLiteral("Bedingung (FOR): nur Datensätze, für die sie gilt"));
    // Unlike the other fields, the FOR text uses the row's normal font instead of the bold that
    // makeEdit set.
    EdFor->setFont(font());
}

int TZebIndexPanel::Height(const QFont& font) {
    return controls::Grown(kHeight, controls::FontGrowth(font));
}

QString TZebIndexPanel::InTagname() const {
    return EdName->text();
}
void TZebIndexPanel::SetInTagname(const QString& text) {
    EdName->setText(text);
}
QString TZebIndexPanel::InExpression() const {
    return EdExpression->text();
}
void TZebIndexPanel::SetInExpression(const QString& text) {
    EdExpression->setText(text);
    // Cursor at 0 so a long expression shows from its start.
    EdExpression->setCursorPosition(0);
}
int TZebIndexPanel::InOption() const {
    // Only 0 or 1 comes back. SetInOption ticks the box only for 1, so any other option value
    // reads back as 0.
    return CbUnique->isChecked() ? 1 : 0;
}
void TZebIndexPanel::SetInOption(int option) {
    CbUnique->setChecked(option == 1);
}
bool TZebIndexPanel::InDescend() const {
    return CbDescend->isChecked();
}
void TZebIndexPanel::SetInDescend(bool on) {
    CbDescend->setChecked(on);
}
QString TZebIndexPanel::InFor() const {
    return EdFor->text();
}
void TZebIndexPanel::SetInFor(const QString& text) {
    EdFor->setText(text);
    EdFor->setCursorPosition(0);
}

void TZebIndexPanel::SetRaised(bool on) {
    setFrameShape(on ? QFrame::Panel : QFrame::NoFrame);
    setFrameShadow(on ? QFrame::Raised : QFrame::Plain);
}

bool TZebIndexPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        SetRaised(true);
        // The name passed is the row's own object name, whichever child took focus.
        if (OnSelect) OnSelect(this, objectName());
    } else if (event->type() == QEvent::FocusOut) {
        QWidget* now = QApplication::focusWidget();
        // Focus moving to another control of the same row keeps the frame raised; leaving the row,
        // or focus going nowhere, flattens it.
        if (!now || !isAncestorOf(now)) SetRaised(false);
    }
    // QFrame's answer is returned, so the event still reaches the child.
    return QFrame::eventFilter(watched, event);
}

} // namespace tabulon::app
