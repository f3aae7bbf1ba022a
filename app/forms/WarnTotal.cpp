/*
 * Builds and shows the red confirmation window of the mass commands, and reports whether the user
 * pressed OK. Ask either passes the text to a hook installed with SetHook, or it builds the
 * dialog, beeps and runs it modally. The constructor sizes the window from the wrapped text and
 * centres it over the anchor's top-level window.
 */
#include "app/forms/WarnTotal.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/FieldBinding.h"

namespace tabulon::app {

namespace {
// A function-local static, so the hook exists before its first use and every Ask call shares it
// until it is replaced; an empty function means no hook is set.
std::function<bool(const QString&)>& hook() {
    static std::function<bool(const QString&)> h;
    return h;
}
} // namespace

void TWarnTotal::SetHook(std::function<bool(const QString&)> h) { hook() = std::move(h); }

TWarnTotal::TWarnTotal(const QString& text, QWidget* anchor) : QDialog(anchor) {
    setObjectName(QStringLiteral("WarnTotal"));
    setWindowTitle(QStringLiteral("Achtung"));
    setModal(true);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(255, 0, 0));
    p.setColor(QPalette::WindowText, QColor(255, 255, 255));
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    // Carriage returns in the text act as line breaks, so they are turned into newlines for the
    // label.
    auto* label = new QLabel(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')), this);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The text wraps at a width the font gives it, and the window is as tall as
    // the wrapped lines need (a plain adjustSize can cut them at larger fonts).
    const QFontMetrics fm(bold);
    int longest = 0;
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        longest = std::max(longest, fm.horizontalAdvance(line));
    // Example: with a longest line of 500 px and an average character width of 7 px, the width is
    // min(502, 280) = 280, so the label wraps at about 40 characters; a short text keeps its
    // natural width.
    label->setMinimumWidth(std::min(longest + 2, fm.averageCharWidth() * 40));
    adjustSize();
    setMinimumHeight(layout->totalHeightForWidth(width()));
    if (height() < minimumHeight()) resize(width(), minimumHeight());
    if (anchor) {
        const QRect a = anchor->window()->frameGeometry();
        // Centres on the frame of the anchor's top-level window, not on the anchor widget itself.
        move(a.left() + (a.width() - width()) / 2, a.top() + (a.height() - height()) / 2);
    }
}

bool TWarnTotal::Ask(const QString& text, QWidget* anchor) {
    // While a hook is set, no window is created and no beep sounds.
    if (hook()) return hook()(text);
    TWarnTotal window(text, anchor);
    controls::Beep();
    return window.exec() == QDialog::Accepted;
}

} // namespace tabulon::app
