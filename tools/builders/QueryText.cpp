// Rendering of condition rows as one parenthesised xBase condition.
#include "tools/builders/QueryText.h"

namespace zebtools {

namespace {

struct Comparison {
    const char* text;
    int code;
};

// Maps each offered comparison text to its code. comparisonCode matches texts exactly, so the
// order of similar texts such as "ist größer" and "ist größer gleich" does not matter.
const Comparison kComparisons[] = {
    {"beginnt mit", CodeBeginsWith},         {"enthält", CodeContains},
    {"enthält ab Position", CodeContainsAt}, {"enthält von Rechts", CodeContainsRight},
    {"enthält von Links", CodeContainsLeft}, {"ist gleich", CodeEqual},
    {"ist größer gleich", CodeGreaterEqual}, {"ist größer", CodeGreater},
    {"ist kleiner gleich", CodeLessEqual},   {"ist kleiner", CodeLess},
    {"ist ungleich", CodeNotEqual},          {"ist Wahr", CodeTrue},
    {"ist Falsch", CodeFalse},               {"entspricht", CodeDateEqual},
};

// Memo fields are read through MEMO("name"), which the memo codes 51 to 55 use.
QString memoCall(const QString& field) { return QStringLiteral("MEMO(\"") + field + QStringLiteral("\")"); }

} // namespace

// Uppercases first, so 'c' gives 'C'. The digits map by position in CLNDM, '1' to C through '5' to
// M, so '4' gives D. Anything else gives a null QChar, which the callers' switches send to their
// default.
QChar normaliseTypeLetter(QChar letter) {
    const QChar up = letter.toUpper();
    static const QString kLetters = QStringLiteral("CLNDM");
    if (kLetters.contains(up)) return up;
    if (letter >= QLatin1Char('1') && letter <= QLatin1Char('5')) return kLetters.at(letter.unicode() - '1');
    return {};
}

QStringList comparisonsForType(QChar letter) {
    switch (normaliseTypeLetter(letter).unicode()) {
    case 'C':
    case 'M':
        return {QStringLiteral("beginnt mit"), QStringLiteral("enthält"), QStringLiteral("enthält ab Position"),
                QStringLiteral("enthält von Rechts"), QStringLiteral("enthält von Links")};
    case 'L':
        return {QStringLiteral("ist Wahr"), QStringLiteral("ist Falsch")};
    case 'N':
        return {QStringLiteral("ist gleich"), QStringLiteral("ist größer gleich"), QStringLiteral("ist größer"),
                QStringLiteral("ist kleiner gleich"), QStringLiteral("ist kleiner"), QStringLiteral("ist ungleich")};
    case 'D':
        return {QStringLiteral("entspricht")};
    default:
        return {};
    }
}

QString valueHintForType(QChar letter) {
    switch (normaliseTypeLetter(letter).unicode()) {
    case 'C':
    case 'M':
        return QStringLiteral("gesuchte Zeichenkette");
    case 'N':
        return QStringLiteral("Sample: 1,003.45");
    case 'D':
        return QStringLiteral("Date: TT.MM.JJJJ");
    default:
        return {};
    }
}

// An unknown text returns 0 before the offset is added, so memo changes nothing then; "enthält"
// gives 2, or 52 for a memo field.
int comparisonCode(const QString& text, bool memo) {
    for (const Comparison& c : kComparisons)
        if (text == QString::fromUtf8(c.text)) return c.code + (memo ? MemoOffset : 0);
    return 0;
}

int aimCode(const QString& aim) {
    if (aim == QLatin1String("Alle")) return CodeAll;
    if (aim == QLatin1String("Eine")) return CodeOne;
    if (aim == QLatin1String("Keine")) return CodeNone;
    return 0;
}

// Every code other than CodeOne and CodeNone, 0 included, is shown as "Alle".
QString aimText(int code) {
    switch (code) {
    case CodeOne: return QStringLiteral("Eine");
    case CodeNone: return QStringLiteral("Keine");
    default: return QStringLiteral("Alle");
    }
}

QString aimMiddleWord(int code) {
    return code == CodeAll ? QStringLiteral("folgenden") : QStringLiteral("der folgenden");
}

QString aimEnding(int code) {
    switch (code) {
    case CodeOne: return QStringLiteral("muß zutreffen:");
    case CodeNone: return QStringLiteral("darf zutreffen:");
    default: return QStringLiteral("müssen zutreffen:");
    }
}

// Example for ab"c'd, which holds both quotes: splitting at the double quote gives ab and c'd,
// rendered as ("ab" + '"' + "c'd"). Empty pieces from leading, trailing or adjacent double quotes
// add only the '"' joiner.
QString characterConstant(const QString& value) {
    const QChar dq = QLatin1Char('"');
    const QChar sq = QLatin1Char('\'');
    if (!value.contains(dq)) return dq + value + dq;
    if (!value.contains(sq)) return sq + value + sq;
    // Both kinds of quote: double-quoted pieces joined by a single-quoted '"'.
    const QStringList pieces = value.split(dq);
    QStringList parts;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) parts << QStringLiteral("'\"'");
        if (!pieces[i].isEmpty()) parts << dq + pieces[i] + dq;
    }
    return QStringLiteral("(") + parts.join(QStringLiteral(" + ")) + QStringLiteral(")");
}

// Character codes use the quoted constant, while numeric, logical and date codes use the trimmed
// value as typed. pos and len go in as their shown text, and $ is the xBase test that the left
// string occurs in the right one.
QString rowText(const QueryRow& r) {
    const QString v = characterConstant(r.value);
    const QString trimmed = r.value.trimmed();
    const QString& f = r.field;
    switch (r.code) {
    case 1: return f + QStringLiteral(" = ") + v;
    case 2: return v + QStringLiteral(" $ ") + f;
    case 3: return QStringLiteral("SUBSTR( ") + f + QStringLiteral(", ") + r.pos + QStringLiteral(", ") + r.len + QStringLiteral(") = ") + v;
    case 4: return QStringLiteral("RIGHT( ") + f + QStringLiteral(", ") + r.len + QStringLiteral(") = ") + v;
    case 5: return QStringLiteral("LEFT( ") + f + QStringLiteral(", ") + r.len + QStringLiteral(") = ") + v;
    case 11: return f + QStringLiteral(" = ") + trimmed;
    case 12: return f + QStringLiteral(" >= ") + trimmed;
    case 13: return f + QStringLiteral(" > ") + trimmed;
    case 14: return f + QStringLiteral(" <= ") + trimmed;
    case 15: return f + QStringLiteral(" < ") + trimmed;
    case 16: return f + QStringLiteral(" <> ") + trimmed;
    case 21: return f + QStringLiteral(" = .T.");
    case 22: return f + QStringLiteral(" = .F.");
    case 31: return f + QStringLiteral(" = {") + trimmed + QStringLiteral("}");
    case 51: return memoCall(f) + QStringLiteral(" = ") + v;
    case 52: return v + QStringLiteral(" $ ") + memoCall(f);
    case 53: return QStringLiteral("SUBSTR( ") + memoCall(f) + QStringLiteral(", ") + r.pos + QStringLiteral(", ") + r.len + QStringLiteral(") = ") + v;
    case 54: return QStringLiteral("RIGHT( ") + memoCall(f) + QStringLiteral(", ") + r.len + QStringLiteral(") = ") + v;
    case 55: return QStringLiteral("LEFT( ") + memoCall(f) + QStringLiteral(", ") + r.len + QStringLiteral(") = ") + v;
    case CodeAll: return QStringLiteral(".AND.");
    case CodeOne: return QStringLiteral(".OR.");
    case CodeNone: return QStringLiteral(".NOT.");
    // A code without a case, such as 0 or a memo offset on a non-character code, renders as an
    // equality with the trimmed value.
    default: return f + QStringLiteral(" = ") + trimmed;
    }
}

namespace {

// One node per header row; node 0 is the top group from rows[0].
struct GroupNode {
    int code = CodeAll;
    std::vector<QString> conditions;
    std::vector<int> children; // indexes into the node list
};

// A group's conditions come before its child groups, whatever the row order. A Keine group negates
// every item and joins them with .AND., so A and B give " .NOT. ( A ) .AND. .NOT. ( B )"; its
// children get no extra parentheses because .NOT. ( ) already encloses them. An empty group gives
// an empty string.
QString groupText(const std::vector<GroupNode>& nodes, int index) {
    const GroupNode& g = nodes[static_cast<size_t>(index)];
    std::vector<QString> items = g.conditions;
    const bool neg = g.code == CodeNone;
    // Children always come later in the node list, so the recursion ends.
    for (int child : g.children) {
        const QString text = groupText(nodes, child);
        items.push_back(neg ? text : QStringLiteral("( ") + text + QStringLiteral(" )"));
    }
    QString out;
    if (neg) {
        for (size_t i = 0; i < items.size(); ++i)
            out += (i == 0 ? QStringLiteral(" .NOT. ( ") : QStringLiteral(" .AND. .NOT. ( ")) + items[i] + QStringLiteral(" )");
        return out;
    }
    const QString joiner = g.code == CodeOne ? QStringLiteral(" .OR. ") : QStringLiteral(" .AND. ");
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += joiner;
        out += items[i];
    }
    return out;
}

} // namespace

// Works in two passes. The first builds the group tree from rows[0] and the header rows. The
// second files each condition under the node of its group number: a repeated group number resolves
// to the first header that named it, and a condition whose group has no header is dropped. Empty
// rows give "(  )".
QString buildQuery(const std::vector<QueryRow>& rows) {
    std::vector<GroupNode> nodes;
    std::vector<std::pair<int, int>> headerGroups; // (group number, node index)
    std::vector<std::pair<int, int>> openHeaders;  // (level, node index), the chain above the current row
    auto nodeOfGroup = [&](int group) {
        for (const auto& [g, n] : headerGroups)
            if (g == group) return n;
        return -1;
    };
    // Headers first: a condition may name a group whose header sits anywhere.
    for (size_t i = 0; i < rows.size(); ++i) {
        const QueryRow& r = rows[i];
        if (!r.header && i != 0) continue;
        const int index = static_cast<int>(nodes.size());
        nodes.push_back({});
        // Any header code other than CodeOne and CodeNone, 0 included, is treated as CodeAll.
        nodes.back().code = r.code == CodeOne || r.code == CodeNone ? r.code : CodeAll;
        while (!openHeaders.empty() && openHeaders.back().first >= r.level) openHeaders.pop_back();
        if (index > 0) nodes[static_cast<size_t>(openHeaders.empty() ? 0 : openHeaders.back().second)].children.push_back(index);
        openHeaders.emplace_back(index == 0 ? -1 : r.level, index);
        headerGroups.emplace_back(r.group, index);
    }
    // Starts at 1 because rows[0] is the top group and never a condition.
    for (size_t i = 1; i < rows.size(); ++i) {
        const QueryRow& r = rows[i];
        if (r.header) continue;
        if (r.field.trimmed().isEmpty()) continue; // a row without a field says nothing
        const int node = nodeOfGroup(r.group);
        if (node >= 0) nodes[static_cast<size_t>(node)].conditions.push_back(rowText(r));
    }
    const QString inner = nodes.empty() ? QString() : groupText(nodes, 0);
    return QStringLiteral("( ") + inner + QStringLiteral(" )");
}

} // namespace zebtools
