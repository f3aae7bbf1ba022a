/*
 * Converts between the colour text of settings and form files and QColor. ColorFromName first
 * tries the identifiers of kNames, ignoring case, then reads the text as a "$" or "0x" hex number
 * or as a decimal one. fromNumber turns that number either into a system-colour reference or into
 * a 0x00BBGGRR value. SystemColor resolves the reference against the current application palette,
 * and fromBgr unpacks the plain value. ColorToNumber and ColorToName go the other way and never
 * write a system reference, so a system colour written back becomes its present RGB value.
 */
#include "controls/Colors.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>

namespace tabulon::controls {

namespace {

// One entry of the identifier table: value is a plain colour, or, with the top bit set, a system
// index in its low byte.
struct NamedColor {
    const char* name;
    unsigned value; // 0x00BBGGRR, or 0x80000000 + system index
};

// Top bit that marks a system colour. For table entries only this bit is tested, so clBtnFace =
// kSystem + 15 resolves to SystemColor(15).
constexpr unsigned kSystem = 0x80000000u;

// Searched in order, so the first match wins. clLtGray and clSilver share 0xC0C0C0, and clDkGray
// and clGray share 0x808080.
const NamedColor kNames[] = {
    {"clBlack", 0x000000},       {"clMaroon", 0x000080},     {"clGreen", 0x008000},
    {"clOlive", 0x008080},       {"clNavy", 0x800000},       {"clPurple", 0x800080},
    {"clTeal", 0x808000},        {"clGray", 0x808080},       {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},         {"clLime", 0x00FF00},       {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},        {"clFuchsia", 0xFF00FF},    {"clAqua", 0xFFFF00},
    {"clLtGray", 0xC0C0C0},      {"clDkGray", 0x808080},     {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},  {"clSkyBlue", 0xF0CAA6},    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clScrollBar", kSystem + 0},          {"clBackground", kSystem + 1},
    {"clActiveCaption", kSystem + 2},      {"clInactiveCaption", kSystem + 3},
    {"clMenu", kSystem + 4},               {"clWindow", kSystem + 5},
    {"clWindowFrame", kSystem + 6},        {"clMenuText", kSystem + 7},
    {"clWindowText", kSystem + 8},         {"clCaptionText", kSystem + 9},
    {"clActiveBorder", kSystem + 10},      {"clInactiveBorder", kSystem + 11},
    {"clAppWorkSpace", kSystem + 12},      {"clHighlight", kSystem + 13},
    {"clHighlightText", kSystem + 14},     {"clBtnFace", kSystem + 15},
    {"clBtnShadow", kSystem + 16},         {"clGrayText", kSystem + 17},
    {"clBtnText", kSystem + 18},           {"clInactiveCaptionText", kSystem + 19},
    {"clBtnHighlight", kSystem + 20},      {"cl3DDkShadow", kSystem + 21},
    {"cl3DLight", kSystem + 22},           {"clInfoText", kSystem + 23},
    {"clInfoBk", kSystem + 24},
};

// Red comes from the low byte, green from the next byte and blue from the third; the top byte is
// ignored. 0x008080 gives QColor(128, 128, 0).
QColor fromBgr(unsigned v) { return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)); }

QColor fromNumber(long long n, const QColor& fallback) {
    // Only the low 32 bits count. A negative decimal such as -2147483633 becomes 0x8000000F, which
    // is system index 15 (button face).
    const unsigned v = static_cast<unsigned>(n & 0xFFFFFFFFll);
    // Both system-colour marks occur in files: 0x80000000 and 0xFF000000.
    if ((v & 0xFF000000u) == 0x80000000u || (v & 0xFF000000u) == 0xFF000000u)
        return SystemColor(int(v & 0xFF));
    if (v & 0xFF000000u) return fallback; // clNone, clDefault and the like
    return fromBgr(v);
}

} // namespace

// Reads the palette anew on each call, so a palette change shows on the next call. Indices 1, 3
// and 6 are fixed colours, and any index outside 0..24 gives the Window colour.
QColor SystemColor(int index) {
    const QPalette pal = QGuiApplication::palette();
    switch (index) {
    case 0: return pal.color(QPalette::Button);            // scroll bar
    case 1: return QColor(0, 128, 128);                     // desktop
    case 2: return pal.color(QPalette::Highlight);          // active caption
    case 3: return QColor(128, 128, 128);                   // inactive caption
    case 4: return pal.color(QPalette::Window);             // menu
    case 5: return pal.color(QPalette::Base);               // window
    case 6: return QColor(0, 0, 0);                         // window frame
    case 7: return pal.color(QPalette::WindowText);         // menu text
    case 8: return pal.color(QPalette::Text);               // window text
    case 9: return pal.color(QPalette::HighlightedText);    // caption text
    case 10: case 11: return pal.color(QPalette::Button);   // borders
    case 12: return pal.color(QPalette::Dark);              // application work space
    case 13: return pal.color(QPalette::Highlight);
    case 14: return pal.color(QPalette::HighlightedText);
    case 15: return pal.color(QPalette::Button);            // button face
    case 16: return pal.color(QPalette::Mid);               // button shadow
    case 17: return pal.color(QPalette::Disabled, QPalette::Text);
    case 18: return pal.color(QPalette::ButtonText);
    case 19: return pal.color(QPalette::Disabled, QPalette::WindowText);
    case 20: return pal.color(QPalette::Light);
    case 21: return pal.color(QPalette::Shadow);
    case 22: return pal.color(QPalette::Midlight);
    case 23: return pal.color(QPalette::ToolTipText);
    case 24: return pal.color(QPalette::ToolTipBase);
    default: return pal.color(QPalette::Window);
    }
}

QColor ButtonFace() { return SystemColor(15); }
QColor WindowColor() { return SystemColor(5); }
QColor WindowText() { return SystemColor(8); }
QColor HighlightText() { return SystemColor(14); }
QColor Teal() { return QColor(0, 128, 128); }

QColor ColorFromName(const QString& text, const QColor& fallback) {
    const QString t = text.trimmed();
    // Blank or whitespace-only text gives fallback without any lookup.
    if (t.isEmpty()) return fallback;
    for (const NamedColor& c : kNames)
        if (t.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return (c.value & kSystem) ? SystemColor(int(c.value & 0xFF)) : fromBgr(c.value);
    // Not an identifier, so the text is read as a number. "$" and "0x" (either case) mean
    // hexadecimal, anything else decimal. Text such as "$GG" fails and gives fallback.
    bool ok = false;
    long long n = 0;
    if (t.startsWith(QLatin1Char('$')))
        n = t.mid(1).toLongLong(&ok, 16);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        n = t.mid(2).toLongLong(&ok, 16);
    else
        n = t.toLongLong(&ok, 10);
    if (!ok) return fallback;
    return fromNumber(n, fallback);
}

// Packs the colour as 0x00BBGGRR and drops alpha, so the result lies in 0..0xFFFFFF. QColor(0,
// 128, 128) gives 0x808000.
int ColorToNumber(const QColor& color) {
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

} // namespace tabulon::controls

namespace tabulon::controls {
// Only the sixteen basic colours get a name, so 0xC0C0C0 always comes out as clSilver. Any other
// value is written in hex: QColor(1, 2, 3) packs to 0x30201, which is padded to six upper-case
// digits as "$00030201".
QString ColorToName(const QColor& color) {
    static const struct {
        const char* name;
        unsigned value;
    } kNamed[] = {{"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000},
                  {"clOlive", 0x008080}, {"clNavy", 0x800000},   {"clPurple", 0x800080},
                  {"clTeal", 0x808000},  {"clGray", 0x808080},   {"clSilver", 0xC0C0C0},
                  {"clRed", 0x0000FF},   {"clLime", 0x00FF00},   {"clYellow", 0x00FFFF},
                  {"clBlue", 0xFF0000},  {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},
                  {"clWhite", 0xFFFFFF}};
    const unsigned bgr = unsigned(ColorToNumber(color)) & 0xFFFFFFu;
    for (const auto& n : kNamed)
        if (n.value == bgr) return QString::fromLatin1(n.name);
    return QStringLiteral("$00") + QStringLiteral("%1").arg(bgr, 6, 16, QLatin1Char('0')).toUpper();
}
} // namespace tabulon::controls
