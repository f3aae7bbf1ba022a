/*
 * Paints TBevel's shape as one-pixel lines in the palette's Light and Dark colours. Top and left
 * edges take the first colour and bottom and right edges the second; raised swaps the two, so one
 * shape can look lowered or raised.
 */
#include "designer/Bevel.h"

#include <QPainter>

namespace tabulon::designer {

TBevel::TBevel(QWidget* parent) : QWidget(parent) {
    // Keeps mouse events on the bevel instead of letting them pass to widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void TBevel::paintEvent(QPaintEvent*) {
    if (shape == Spacer) return;
    QPainter p(this);
    const QColor dark = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    const QColor first = raised ? light : dark;  // top and left edge
    const QColor second = raised ? dark : light; // bottom and right edge
    // r and b are the coordinates of the last pixel column and row.
    const int r = width() - 1, b = height() - 1;
    auto line = [&](const QColor& c, int x1, int y1, int x2, int y2) {
        p.setPen(c);
        p.drawLine(x1, y1, x2, y2);
    };
    switch (shape) {
    case Box:
        line(first, 0, 0, r, 0);
        line(first, 0, 0, 0, b);
        line(second, r, 0, r, b);
        line(second, 0, b, r, b);
        break;
    // Each outline reaches one pixel past its width, so the first covers 0 to r-1 and the second 1
    // to r.
    case Frame: // two rectangles, one pixel apart: an etched frame
        p.setPen(first);
        p.drawRect(0, 0, r - 1, b - 1);
        p.setPen(second);
        p.drawRect(1, 1, r - 1, b - 1);
        break;
    case TopLine:
        line(first, 0, 0, r, 0);
        line(second, 0, 1, r, 1);
        break;
    case BottomLine:
        line(first, 0, b - 1, r, b - 1);
        line(second, 0, b, r, b);
        break;
    case LeftLine:
        line(first, 0, 0, 0, b);
        line(second, 1, 0, 1, b);
        break;
    case RightLine:
        line(first, r - 1, 0, r - 1, b);
        line(second, r, 0, r, b);
        break;
    case Spacer:
        break;
    }
}

} // namespace tabulon::designer
