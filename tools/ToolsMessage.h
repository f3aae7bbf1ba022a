#pragma once
// Message boxes of the tools library. Tests install a hook that sees each box
// instead of a person.
#include <functional>

#include <QString>

class QWidget;

namespace zebtools {

enum class BoxKind { Error, Warning, Confirmation, Information };

struct Box {
    QString text; // "\r" separates lines, as the callers write it
    BoxKind kind = BoxKind::Error;
};

// Shows an error box with an OK button centred over parent (the screen when null).
void errorBox(const QString& text, QWidget* parent);

using BoxHook = std::function<void(const Box&)>;
void setBoxHook(BoxHook hook); // empty restores real boxes

} // namespace zebtools
