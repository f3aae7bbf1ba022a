#pragma once
// Windows laid out in pixels were drawn for the platform's default font. With a
// larger font (the user's choice or the desktop's), their sizes and positions
// grow in proportion, so that no caption is cut; they never shrink below the
// drawn size.
#include <QFont>
#include <QFontInfo>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tabulon::controls {

// The size of the default font where the desktop sets none. A desktop whose
// font is larger counts as a larger font: the layouts were checked at this one.
constexpr double kDefaultFontPoints = 9;

// How many times the default font `font` is (1 at the default font, 1.5 at a
// font half as large again).
inline double FontRatio(const QFont& font) {
    const double size = QFontInfo(font).pointSizeF();
    return size > 0 ? size / kDefaultFontPoints : 1.0;
}

// How much larger than drawn a pixel layout must be for text in `font`: its
// pixel size over the default font's at 96 dots per inch (so also a larger font
// resolution counts), never below 1. Under display scaling both grow alike.
inline double FontGrowth(const QFont& font) {
    const int px = QFontInfo(font).pixelSize();
    return std::max(1.0, px > 0 ? px / (kDefaultFontPoints * 96 / 72) : 1.0);
}

inline int Grown(int px, double growth) {
    return int(std::lround(px * growth));
}

inline QRect Grown(const QRect& r, double growth) {
    return QRect(Grown(r.left(), growth), Grown(r.top(), growth), Grown(r.width(), growth),
                 Grown(r.height(), growth));
}

// A font of `points` at the platform's default font, in the family and at the
// ratio of `font` (the font the user runs with).
inline QFont FollowingFont(const QFont& font, double points) {
    QFont f = font;
    f.setPointSizeF(points * FontRatio(font));
    return f;
}

} // namespace tabulon::controls
