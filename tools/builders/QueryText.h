#pragma once
// Rows of the condition builder and their rendering as one xBase condition.
// Kept free of widgets so the text rules can be checked without a window.
#include <QString>
#include <QStringList>
#include <vector>

namespace zebtools {

// Comparison codes of a row; memo fields add MemoOffset to codes 1 to 5.
enum QueryCode {
    CodeBeginsWith = 1, CodeContains = 2, CodeContainsAt = 3, CodeContainsRight = 4, CodeContainsLeft = 5,
    CodeEqual = 11, CodeGreaterEqual = 12, CodeGreater = 13, CodeLessEqual = 14, CodeLess = 15,
    CodeNotEqual = 16, CodeTrue = 21, CodeFalse = 22, CodeDateEqual = 31,
    MemoOffset = 50,
    CodeAll = 101, CodeOne = 102, CodeNone = 103,
};

struct QueryRow {
    bool header = false;
    int group = 0; // the group a condition belongs to; a header's own group
    int level = 0; // nesting level, 0 for the top group
    int code = 0;  // comparison code, or 101..103 for a header
    QString field;
    QString value;
    QString pos; // position field, as shown
    QString len; // length field, as shown
};

// Canonical type letter: C, L, N, D or M ("1".."5" are aliases); null for others.
QChar normaliseTypeLetter(QChar letter);
// Comparison texts offered for a type letter, default first; empty for unknown letters.
QStringList comparisonsForType(QChar letter);
// Hint of the value field for a type letter; empty when the hint stays as it is.
QString valueHintForType(QChar letter);
// Code of a comparison text (0 when unknown), plus MemoOffset for memo fields.
int comparisonCode(const QString& text, bool memo);
// Header code of an aim ("Alle", "Eine", "Keine"); 0 when unknown.
int aimCode(const QString& aim);
QString aimText(int code);
// "folgenden"/"der folgenden" and "müssen/muß/darf zutreffen:" of a header.
QString aimMiddleWord(int code);
QString aimEnding(int code);

// A character constant holding value exactly: in double quotes as typed, in
// single quotes when the value holds a double quote, pieced together when it
// holds both kinds.
QString characterConstant(const QString& value);

// Text of one row (a header gives its group operator).
QString rowText(const QueryRow& row);
// The whole condition: rows in display order, rows[0] is the top header.
QString buildQuery(const std::vector<QueryRow>& rows);

} // namespace zebtools
