/*
 * Builds the tool window that shows one memo or picture field, holding a TZebMemo and a hidden
 * TZebImage in a layout without margins. Each construction stores the new window in a
 * function-local QPointer that Current reads, so callers reach the latest window and get null once
 * it has been destroyed.
 */
#include "controls/ZebGridMemo.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "controls/ZebImage.h"
#include "controls/ZebMemo.h"

namespace tabulon::controls {

QPointer<TFormMemo>& TFormMemo::current() {
    static QPointer<TFormMemo> window;
    return window;
}

TFormMemo* TFormMemo::Current() { return current().data(); }

TFormMemo::TFormMemo(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("FormMemo"));
    setWindowTitle(QStringLiteral("Memofield"));
    setModal(false);
    resize(469, 188);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the 469 by 188 window on the primary screen's usable area.
        move(area.center() - QPoint(469 / 2, 188 / 2));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    DBMemo1 = new TZebMemo(this);
    DBMemo1->setObjectName(QStringLiteral("DBMemo1"));
    DBMemo1->setColor(palette().color(QPalette::Base));
    DBMemo1->ColorOnFocus = palette().color(QPalette::Base);
    DBMemo1->FontColorOnFocus = palette().color(QPalette::Text);
    DBImage1 = new TZebImage(this);
    DBImage1->setObjectName(QStringLiteral("DBImage1"));
    DBImage1->hide();
    layout->addWidget(DBMemo1);
    layout->addWidget(DBImage1);
    current() = this;
}

} // namespace tabulon::controls
