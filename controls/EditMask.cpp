#include "controls/EditMask.h"

namespace tabulon::controls {

namespace {

// Characters with a meaning in QLineEdit's input masks: as literals they need "\".
bool qtSpecial(QChar c) {
    static const QString special = QStringLiteral("AaNnXx90Dd#HhBb><!\\[]{}");
    return special.contains(c);
}

void addLiteral(QString& out, QChar c) {
    if (qtSpecial(c)) out += QLatin1Char('\\');
    out += c;
}

} // namespace

EditMask::EditMask(const QString& full) {
    if (full.isEmpty()) return;
    // "mask;flag;blank": the last two parts are split off from the right so that
    // an escaped ";" inside the mask survives.
    QString mask = full;
    QString flag, blank;
    int semis = 0;
    qsizetype cut = -1, cut2 = -1;
    for (qsizetype i = mask.size() - 1; i >= 0 && semis < 2; --i) {
        if (mask[i] == QLatin1Char(';') && (i == 0 || mask[i - 1] != QLatin1Char('\\'))) {
            ++semis;
            if (semis == 1) cut = i;
            else cut2 = i;
        }
    }
    if (cut2 >= 0) {
        flag = mask.mid(cut2 + 1, cut - cut2 - 1);
        blank = mask.mid(cut + 1);
        mask = mask.left(cut2);
    } else if (cut >= 0) {
        flag = mask.mid(cut + 1);
        mask = mask.left(cut);
    }
    storeLiterals_ = flag.trimmed() != QLatin1String("0");
    if (!blank.isEmpty()) blank_ = blank[0];

    QString out;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask[i];
        switch (c.unicode()) {
        case '!': // leading blanks for optional positions: Qt trims itself
            continue;
        case '>':
            out += QLatin1Char('>');
            continue;
        case '<':
            if (i + 1 < mask.size() && mask[i + 1] == QLatin1Char('>')) {
                out += QLatin1Char('!'); // "<>": no case change from here
                ++i;
            } else {
                out += QLatin1Char('<');
            }
            continue;
        case '\\':
            if (i + 1 < mask.size()) {
                ++i;
                addLiteral(out, mask[i]);
                slots_.push_back({true, mask[i]});
            }
            continue;
        case '#': out += QLatin1Char('#'); break; // digit or sign, optional
        case '9': out += QLatin1Char('0'); break; // digit, optional
        case '0': out += QLatin1Char('9'); break; // digit, required
        case 'L': out += QLatin1Char('A'); break; // letter, required
        case 'l': out += QLatin1Char('a'); break; // letter, optional
        case 'A': out += QLatin1Char('N'); break; // letter or digit, required
        case 'a': out += QLatin1Char('n'); break; // letter or digit, optional
        case 'C': out += QLatin1Char('X'); break; // any character, required
        case 'c': out += QLatin1Char('x'); break; // any character, optional
        case '/':
            addLiteral(out, QLatin1Char('.')); // German date separator
            slots_.push_back({true, QLatin1Char('.')});
            continue;
        case ':':
            addLiteral(out, QLatin1Char(':'));
            slots_.push_back({true, QLatin1Char(':')});
            continue;
        case '_':
            addLiteral(out, QLatin1Char(' '));
            slots_.push_back({true, QLatin1Char(' ')});
            continue;
        default:
            addLiteral(out, c);
            slots_.push_back({true, c});
            continue;
        }
        slots_.push_back({false, QChar()});
    }
    if (slots_.empty()) return;
    qtMask_ = out + QLatin1Char(';') + blank_;
}

QString EditMask::textForValue(const QString& value) const {
    if (storeLiterals_) return value;
    // Only the input positions are stored: spread them over the mask.
    QString out;
    qsizetype next = 0;
    for (const Slot& s : slots_) {
        if (s.literal) {
            out += s.ch;
        } else {
            out += next < value.size() ? value[next] : QLatin1Char(' ');
            ++next;
        }
    }
    return out;
}

QString EditMask::valueForText(const QString& shown) const {
    QString out;
    for (qsizetype i = 0; i < qsizetype(slots_.size()); ++i) {
        const QChar c = i < shown.size() ? shown[i] : QLatin1Char(' ');
        const Slot& s = slots_[size_t(i)];
        if (s.literal) {
            if (storeLiterals_) out += s.ch;
        } else {
            out += c == blank_ ? QLatin1Char(' ') : c;
        }
    }
    // Trailing empty positions are not part of the value.
    while (out.endsWith(QLatin1Char(' '))) out.chop(1);
    return out;
}

} // namespace tabulon::controls
