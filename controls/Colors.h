#pragma once
// Colour values as the settings and form files write them: the platform's
// colour identifiers ("clBtnFace", "clTeal", ...) or numbers (0x00BBGGRR, or a
// system colour as 0x80000000 + index, also written as a negative decimal).
#include <QColor>
#include <QString>

namespace tabulon::controls {

// System colours resolve through the application palette at the time of the call.
QColor SystemColor(int index); // the platform's system colour index (COLOR_WINDOW = 5, ...)
QColor ButtonFace();
QColor WindowColor();
QColor WindowText();
QColor HighlightText();
QColor Teal();

// Name or number to colour; an unknown name gives `fallback`.
QColor ColorFromName(const QString& text, const QColor& fallback = QColor(Qt::black));
// The number the platform writes for an RGB colour (red in the low byte).
int ColorToNumber(const QColor& color);

} // namespace tabulon::controls

namespace tabulon::controls {
// The text the settings store for a colour: a colour identifier when one names
// exactly this colour (clBlack, clTeal, ...), else "$00BBGGRR".
QString ColorToName(const QColor& color);
} // namespace tabulon::controls
