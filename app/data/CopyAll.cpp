/*
 * Turns the current record of a dataset into lines, each a field name padded to 11 characters
 * followed by its value. It also writes such lines back into the record by field name.
 */
#include "app/data/CopyAll.h"

#include <QStringList>

#include "db/Dataset.h"

namespace tabulon::app {

// Drops NUL and LF and turns CR into a blank, so "a\r\nb" becomes "a b" and each value stays on
// one line.
QString FlattenText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QChar(0) || c == QLatin1Char('\n')) continue;
        out.append(c == QLatin1Char('\r') ? QLatin1Char(' ') : c);
    }
    return out;
}

QString BuildCopyAllText(const db::Dataset& table, const QString& copyFlags) {
    QString out;
    for (int i = 0; i < table.fieldCount(); ++i) {
        const db::Field& f = table.field(i);
        if (!copyFlags.isEmpty()) {
            // Flags hold one character per field at even positions: with "1,0,1", fields 0 and 2
            // are copied. A field past the end of the flags is left out; empty flags copy every
            // field.
            const qsizetype at = 2 * qsizetype(i);
            if (at >= copyFlags.size() || copyFlags[at] == QLatin1Char('0')) continue;
        }
        QString value;
        switch (f.kind()) {
        case db::FieldKind::String:
        case db::FieldKind::Memo:
            value = FlattenText(f.asString());
            break;
        case db::FieldKind::Date:
            value = f.asString();
            break;
        case db::FieldKind::SmallInt:
        case db::FieldKind::Integer:
        case db::FieldKind::Float:
            // Numbers use a decimal comma: 3.5 becomes "3,5".
            value = QString::number(f.asFloat(), 'g', 15).replace(QLatin1Char('.'), QLatin1Char(','));
            break;
        case db::FieldKind::Boolean:
            value = f.asBoolean() ? QStringLiteral("Ja") : QStringLiteral("Nein");
            break;
        case db::FieldKind::DateTime:
        case db::FieldKind::Blob:
            continue;
        }
        out += f.fieldName().leftJustified(11, QLatin1Char(' '), true) + value +
               QStringLiteral("\r\n");
    }
    return out;
}

void PasteCopyAllText(db::Dataset& table, const QString& text) {
    // Lines are read as BuildCopyAllText writes them: the name from the first 10 characters
    // without blanks, the value from position 11 on. Unknown names are skipped. The record is put
    // in edit and not posted here.
    table.edit();
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString& line : normal.split(QLatin1Char('\n'))) {
        QString name = line.left(10);
        name.remove(QLatin1Char(' '));
        if (name.isEmpty()) continue;
        db::Field* f = table.findField(name);
        if (!f) continue;
        const QString value = line.mid(11);
        switch (f->kind()) {
        case db::FieldKind::Date:
        case db::FieldKind::DateTime:
            f->setAsString(value.left(10));
            break;
        case db::FieldKind::Boolean:
            f->setAsBoolean(value.left(2) == QLatin1String("Ja"));
            break;
        case db::FieldKind::Blob:
            break;
        default:
            f->setAsString(value);
        }
    }
}

} // namespace tabulon::app
