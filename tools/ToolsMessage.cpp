/*
 * An installed hook receives each error box; it is kept in a function-local static that setBoxHook
 * and errorBox share. Without a hook, a modal Qt box opens, with the text's "\r" line breaks
 * turned into "\n".
 */
#include "tools/ToolsMessage.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace zebtools {
namespace {
BoxHook& hook() {
    static BoxHook h;
    return h;
}
} // namespace

void setBoxHook(BoxHook h) { hook() = std::move(h); }

void errorBox(const QString& text, QWidget* parent) {
    if (hook()) {
        hook()(Box{text, BoxKind::Error});
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Fehler"),
                    QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')), QMessageBox::Ok,
                    parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

} // namespace zebtools
