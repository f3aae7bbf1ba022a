#pragma once
// Sort entries of a key expression: splitting, typing, wrapping in functions
// and their numeric parameters. Free of widgets.
#include <QString>
#include <QStringList>

namespace zebtools {

struct SortFunction {
    QString text;  // as listed, e.g. "LEFT(,)"
    QChar appliesTo;
    QChar result;
};

// All functions in list order.
const QList<SortFunction>& sortFunctions();
// Functions offered for an entry of the given type, in list order.
QStringList sortFunctionsFor(QChar type);

// Splits at "+" outside parentheses; entries are trimmed; empty text gives none.
QStringList splitSortEntries(const QString& expression);
// Result type of an entry (blank when unknown); types holds one letter per field name.
QChar sortEntryType(const QString& entry, const QStringList& fieldNames, const QStringList& types);
// Wraps entry in a function: "LEFT(,)" on NAME gives LEFT(NAME,).
QString applySortFunction(const QString& function, const QString& entry);
// Removes the outermost function: LEFT(UPPER(NAME),10) gives UPPER(NAME).
QString removeSortFunction(const QString& entry);

// Numeric parameters at the end of an entry; comma positions are -1 when absent.
struct SortParams {
    int count = 0;
    int comma1 = -1; // comma before the first parameter
    int comma2 = -1; // comma before the second parameter
    QString value1;
    QString value2;
};
SortParams scanSortParams(const QString& entry);
// The entry with its parameters replaced by the given values.
QString writeSortParams(const QString& entry, const SortParams& params);

// Joins the entries with " + ". On a fault returns false with the entry index and the message.
struct SortCheck {
    bool ok = false;
    QString expression;
    int badEntry = -1;
    QString message;
};
SortCheck joinSortEntries(const QStringList& entries, const QStringList& fieldNames, const QStringList& types);

} // namespace zebtools
