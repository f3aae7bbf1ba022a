/*
 * Shows the program's message boxes. ShowMessage fills a MessageRequest and, when a width is given
 * and an anchor window exists, works out the centred position. It then either hands the request to
 * the installed hook or builds a QMessageBox with BuildMessageBox and runs it modally. The anchor
 * and the hook live in function-local statics, so SetMessageAnchor and SetMessageHook apply to
 * every later call. BuildMessageBox records which button stands for which answer, so that
 * ShowMessage can turn the clicked button back into a MsgAnswer.
 */
#include "app/main/Messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace tabulon::app {
namespace {

// A QPointer becomes null when its window is destroyed, so boxes shown after that have no parent
// instead of a dangling one.
QPointer<QWidget>& anchor() {
    static QPointer<QWidget> w;
    return w;
}

MessageHook& hook() {
    static MessageHook h;
    return h;
}

// Used as the box title only while the application display name is empty.
QString titleFor(MsgKind kind) {
    switch (kind) {
    case MsgKind::Error: return QStringLiteral("Fehler");
    case MsgKind::Warning: return QStringLiteral("Warnung");
    case MsgKind::Confirmation: return QStringLiteral("Bestätigen");
    case MsgKind::Information: break;
    }
    return QStringLiteral("Information");
}

QMessageBox::Icon iconFor(MsgKind kind) {
    switch (kind) {
    case MsgKind::Error: return QMessageBox::Critical;
    case MsgKind::Warning: return QMessageBox::Warning;
    case MsgKind::Confirmation: return QMessageBox::Question;
    case MsgKind::Information: break;
    }
    return QMessageBox::Information;
}

} // namespace

// Integer division: with window x 100 and width 800 and a box width of 300, left = 100 + 500 / 2 =
// 350. A box wider than the window gets a left edge before the window's own.
QPoint CentredPosition(const QRect& window, int w, int h) {
    return {window.x() + (window.width() - w) / 2, window.y() + (window.height() - h) / 2};
}

void SetMessageAnchor(QWidget* window) { anchor() = window; }
QWidget* MessageAnchor() { return anchor().data(); }
void SetMessageHook(MessageHook h) { hook() = std::move(h); }

std::unique_ptr<QMessageBox>
BuildMessageBox(const MessageRequest& request,
                std::vector<std::pair<QAbstractButton*, MsgAnswer>>* answers) {
    // May be null; the box is then shown without a parent and is never moved.
    QWidget* parent = anchor().data();
    auto box = std::make_unique<QMessageBox>(
        iconFor(request.kind),
        QApplication::applicationDisplayName().isEmpty() ? titleFor(request.kind)
                                                         : QApplication::applicationDisplayName(),
        QString(request.text).replace(QLatin1Char('\r'), QLatin1Char('\n')), QMessageBox::NoButton,
        parent);
    // Adds a button and, when the caller asked for answers, records which MsgAnswer that button
    // stands for.
    auto add = [&](const QString& caption, QMessageBox::ButtonRole role, MsgAnswer answer) {
        QPushButton* b = box->addButton(caption, role);
        if (answers) answers->emplace_back(b, answer);
        return b;
    };
    // With a single button, that button is also the escape button, so Escape or closing the box
    // chooses it.
    switch (request.buttons) {
    case MsgButtons::YesNo:
        box->setDefaultButton(add(QStringLiteral("Ja"), QMessageBox::YesRole, MsgAnswer::Yes));
        box->setEscapeButton(add(QStringLiteral("Nein"), QMessageBox::NoRole, MsgAnswer::No));
        break;
    case MsgButtons::Ok:
        box->setEscapeButton(add(QStringLiteral("OK"), QMessageBox::AcceptRole, MsgAnswer::Ok));
        break;
    case MsgButtons::Yes:
        box->setEscapeButton(add(QStringLiteral("Ja"), QMessageBox::YesRole, MsgAnswer::Yes));
        break;
    case MsgButtons::OkCancel:
        box->setDefaultButton(add(QStringLiteral("OK"), QMessageBox::AcceptRole, MsgAnswer::Ok));
        box->setEscapeButton(
            add(QStringLiteral("Abbrechen"), QMessageBox::RejectRole, MsgAnswer::Cancel));
        break;
    case MsgButtons::RetryCancel:
        box->setDefaultButton(
            add(QStringLiteral("Wiederholen"), QMessageBox::AcceptRole, MsgAnswer::Retry));
        box->setEscapeButton(
            add(QStringLiteral("Abbrechen"), QMessageBox::RejectRole, MsgAnswer::Cancel));
        break;
    }
    // The position comes from the assumed width and height, not from the box's real size.
    if (request.width > 0 && parent) {
        box->adjustSize();
        box->move(request.position);
    }
    return box;
}

MsgAnswer ShowMessage(const QString& text, MsgKind kind, MsgButtons buttons, int width,
                      int height) {
    MessageRequest request{text, kind, buttons, width, height, {}};
    QWidget* parent = anchor().data();
    // The position is worked out before the hook is consulted, so a hook sees the same request a
    // real box would get.
    if (width > 0 && parent)
        request.position = CentredPosition(parent->frameGeometry(), width, height);
    // A set hook replaces the box entirely; no widget is created.
    if (hook()) return hook()(request);

    std::vector<std::pair<QAbstractButton*, MsgAnswer>> answers;
    const std::unique_ptr<QMessageBox> box = BuildMessageBox(request, &answers);
    box->exec();
    // Back to the window the box was over, also where no window manager does it.
    if (parent && parent->isVisible()) parent->activateWindow();
    // Turns the clicked button back into its answer through the recorded pairs.
    for (const auto& [button, answer] : answers)
        if (box->clickedButton() == button) return answer;
    // No recorded button was clicked: the answer falls back to No for Yes/No, Cancel for the two
    // cancel sets, Yes for a lone Yes, and Ok otherwise.
    return buttons == MsgButtons::YesNo ? MsgAnswer::No
           : buttons == MsgButtons::OkCancel || buttons == MsgButtons::RetryCancel
               ? MsgAnswer::Cancel
           : buttons == MsgButtons::Yes ? MsgAnswer::Yes
                                        : MsgAnswer::Ok;
}

bool AskYesNo(const QString& text, int width, int height) {
    return ShowMessage(text, MsgKind::Confirmation, MsgButtons::YesNo, width, height) ==
           MsgAnswer::Yes;
}

void ShowError(const QString& text, int width) {
    ShowMessage(text, MsgKind::Error, MsgButtons::Ok, width);
}

} // namespace tabulon::app
