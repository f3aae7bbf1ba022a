#pragma once
// The program's German message boxes. Most boxes are centred over the main
// window by an assumed box size; tests answer them through a hook.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QString>

class QAbstractButton;
class QMessageBox;
class QWidget;

namespace tabulon::app {

enum class MsgKind { Error, Warning, Confirmation, Information };
enum class MsgButtons { YesNo, Ok, Yes, OkCancel, RetryCancel };
enum class MsgAnswer { Yes, No, Ok, Cancel, Retry };

struct MessageRequest {
    QString text; // "\r" separates lines
    MsgKind kind = MsgKind::Information;
    MsgButtons buttons = MsgButtons::Ok;
    int width = 0;  // assumed box width; 0 = centred by the system
    int height = 130;
    QPoint position; // top left by the centring rule (when width > 0)
};

// left = window left + (window width - w) div 2, top = window top + (window height - h) div 2
QPoint CentredPosition(const QRect& window, int w, int h);

// The window the boxes are centred over (the main window).
void SetMessageAnchor(QWidget* window);
QWidget* MessageAnchor();

MsgAnswer ShowMessage(const QString& text, MsgKind kind, MsgButtons buttons, int width = 0,
                      int height = 130);
// Confirmation with Yes and No; true on Yes.
bool AskYesNo(const QString& text, int width, int height = 130);
void ShowError(const QString& text, int width = 0);

// The box ShowMessage shows for a request, not yet shown (answers: its buttons).
std::unique_ptr<QMessageBox>
BuildMessageBox(const MessageRequest& request,
                std::vector<std::pair<QAbstractButton*, MsgAnswer>>* answers = nullptr);

using MessageHook = std::function<MsgAnswer(const MessageRequest&)>;
// While set, every box goes to the hook and its answer is taken; empty restores boxes.
void SetMessageHook(MessageHook hook);

} // namespace tabulon::app
