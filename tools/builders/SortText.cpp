// Sort entries of a key expression.
#include "tools/builders/SortText.h"

namespace zebtools {

// Built once on first call. Each entry gives the listed text with its parameter commas, the type
// it accepts and the type it yields; for example, STR(,,) turns N into C.
const QList<SortFunction>& sortFunctions() {
    static const QList<SortFunction> kFunctions = {
        {QStringLiteral("ALLTRIM()"), 'C', 'C'}, {QStringLiteral("CTOD()"), 'C', 'D'},
        {QStringLiteral("DTOS()"), 'D', 'C'},    {QStringLiteral("LEFT(,)"), 'C', 'C'},
        {QStringLiteral("LOWER()"), 'C', 'C'},   {QStringLiteral("RIGHT(,)"), 'C', 'C'},
        {QStringLiteral("SOUNDEX()"), 'C', 'C'}, {QStringLiteral("STR(,,)"), 'N', 'C'},
        {QStringLiteral("SUBSTR(,,)"), 'C', 'C'}, {QStringLiteral("TRIM()"), 'C', 'C'},
        {QStringLiteral("VAL()"), 'C', 'N'},
    };
    return kFunctions;
}

QStringList sortFunctionsFor(QChar type) {
    QStringList out;
    for (const SortFunction& f : sortFunctions())
        if (f.appliesTo == type) out << f.text;
    return out;
}

// Counts parenthesis depth so that only a top-level '+' splits: "LEFT(A+B,3) + NAME" gives
// LEFT(A+B,3) and NAME. A trailing '+' leaves an empty last entry.
QStringList splitSortEntries(const QString& expression) {
    QStringList entries;
    if (expression.trimmed().isEmpty()) return entries;
    int depth = 0;
    QString current;
    for (const QChar c : expression) {
        if (c == QLatin1Char('(')) ++depth;
        else if (c == QLatin1Char(')')) --depth;
        if (c == QLatin1Char('+') && depth == 0) {
            entries << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    entries << current.trimmed();
    return entries;
}

// Tries, in order, an exact field name (its type's first letter uppercased, blank when it has
// none), then a listed function by the text before '(', then a character constant by its double
// quotes. So DTOS(DATUM) gives C, while UPPER(NAME), not listed, gives blank.
QChar sortEntryType(const QString& entry, const QStringList& fieldNames, const QStringList& types) {
    const qsizetype field = fieldNames.indexOf(entry);
    if (field >= 0) {
        const QString t = field < types.size() ? types[field].trimmed() : QString();
        return t.isEmpty() ? QLatin1Char(' ') : t.at(0).toUpper();
    }
    const qsizetype paren = entry.indexOf(QLatin1Char('('));
    if (paren >= 0) {
        const QString name = entry.left(paren);
        for (const SortFunction& f : sortFunctions())
            if (f.text.left(f.text.indexOf(QLatin1Char('('))) == name) return f.result;
    }
    const qsizetype quotes = entry.count(QLatin1Char('"'));
    // An even count of 2 to 10 double quotes, or an empty constant "", marks a character constant.
    if ((quotes > 0 && quotes <= 10 && quotes % 2 == 0) || entry.contains(QStringLiteral("\"\"")))
        return QLatin1Char('C');
    return QLatin1Char(' ');
}

// Inserts entry right after the first '(': STR(,,) on BETRAG gives STR(BETRAG,,). A function text
// without '(' returns entry unchanged.
QString applySortFunction(const QString& function, const QString& entry) {
    const qsizetype paren = function.indexOf(QLatin1Char('('));
    if (paren < 0) return entry;
    return function.left(paren + 1) + entry + function.mid(paren + 1);
}

QString removeSortFunction(const QString& entry) {
    const qsizetype open = entry.indexOf(QLatin1Char('('));
    const qsizetype close = entry.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || close <= open) return entry;
    qsizetype end = close;
    // Scans left from the last ')' and stops at an inner ')', keeping the leftmost comma seen.
    // SUBSTR(NAME,2,3) cuts at the comma before 2, giving NAME, and LEFT(UPPER(NAME),10) stops at
    // NAME's ')' after taking the comma before 10.
    for (qsizetype i = close - 1; i > open; --i) {
        const QChar c = entry.at(i);
        if (c == QLatin1Char(')')) break;
        if (c == QLatin1Char(',')) end = i;
    }
    return entry.mid(open + 1, end - open - 1).trimmed();
}

// Scans from the end; each ')' flips inside, so the last parenthesis is read and an inner ')'
// switches reading off. Digits are gathered after the last and next-to-last comma:
// SUBSTR(NAME,2,10) gives count 2, value1 "2" and value2 "10", while LEFT(UPPER(NAME),10) gives
// count 1 and value1 "10".
SortParams scanSortParams(const QString& entry) {
    SortParams p;
    QString last, before;
    int commas = 0;
    int lastComma = -1, beforeComma = -1;
    bool inside = false;
    for (qsizetype i = entry.size() - 1; i >= 0 && commas < 2; --i) {
        const QChar c = entry.at(i);
        if (c == QLatin1Char(')')) {
            inside = !inside;
            continue;
        }
        if (!inside) continue;
        if (c == QLatin1Char(',')) {
            ++commas;
            (commas == 1 ? lastComma : beforeComma) = static_cast<int>(i);
        } else if (c.isDigit()) {
            (commas == 0 ? last : before).prepend(c);
        }
    }
    p.count = commas;
    if (commas == 1) {
        p.comma1 = lastComma;
        p.value1 = last;
    } else if (commas == 2) {
        p.comma1 = beforeComma;
        p.comma2 = lastComma;
        p.value1 = before;
        p.value2 = last;
    }
    return p;
}

// Keeps the text through comma1, writes value1, then ",value2" when comma2 is set, and closes with
// ')'. SUBSTR(NAME,2,10) with 3 and 4 gives SUBSTR(NAME,3,4); a comma1 outside the entry returns
// it unchanged.
QString writeSortParams(const QString& entry, const SortParams& p) {
    if (p.comma1 < 0 || p.comma1 >= entry.size()) return entry;
    QString out = entry.left(p.comma1 + 1) + p.value1;
    if (p.comma2 >= 0) out += QLatin1Char(',') + p.value2;
    return out + QLatin1Char(')');
}

// The first entry's type is the one all entries must share, so blank-typed entries pass only among
// other blanks. The first fault stops the join and leaves expression incomplete. An empty list
// returns ok false, badEntry -1 and no message.
SortCheck joinSortEntries(const QStringList& entries, const QStringList& fieldNames, const QStringList& types) {
    SortCheck check;
    if (entries.isEmpty()) return check;
    const QChar first = sortEntryType(entries.first(), fieldNames, types);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& e = entries[i];
        // A parameter left empty shows as ",)" or ",,", as applySortFunction leaves them.
        if (e.contains(QStringLiteral(",)")) || e.contains(QStringLiteral(",,"))) {
            check.badEntry = static_cast<int>(i);
            check.message = QStringLiteral("Parameter einer Funktion fehlt!");
            return check;
        }
        if (sortEntryType(e, fieldNames, types) != first) {
            check.badEntry = static_cast<int>(i);
            // "\r" separates the lines, which errorBox turns into line breaks.
            check.message = QStringLiteral("Es wurden ungleiche Feldtypen mit einander verbunden!\r"
                                           "z.B. Zeichenketten mit numerischen Feld- oder Funktionswerten");
            return check;
        }
        check.expression += e;
        if (i + 1 < entries.size()) check.expression += QStringLiteral(" + ");
    }
    check.ok = true;
    return check;
}

} // namespace zebtools
