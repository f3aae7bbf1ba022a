/*
 * Gives one column of the dataset's engine table typed and text access for the current record.
 * Reads fetch the table from the dataset on each call and fall back to an empty or zero value when
 * there is no table or the cursor is at end of file. Setters pass through beforeWrite (edit state,
 * read-only), an engine put and afterWrite, which reports the change to the dataset. Typed text
 * goes through parseText, lenient for setAsString and strict for checkText, and its Parsed result
 * picks the typed setter that writes it.
 */
#include "db/Field.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

#include "db/Ansi.h"
#include "db/Dataset.h"
#include "db/ErrorText.h"
#include "engine/Date.h"
#include "engine/Settings.h"
#include "engine/export/DisplayExport.h"

namespace tabulon::db {

using engine::EngineError;
using engine::ErrorCode;

namespace {

// The engine's classification, in the same order.
static_assert(int(FieldKind::Blob) == int(engine::DisplayKind::Blob) &&
              int(FieldKind::Date) == int(engine::DisplayKind::Date) &&
              int(FieldKind::Memo) == int(engine::DisplayKind::Memo));
// Plain cast: it relies on both enums listing the kinds in the same order, which the static_assert
// checks for three of them.
FieldKind kindOf(const engine::FieldInfo& info) {
    return static_cast<FieldKind>(engine::displayKindOf(info));
}

engine::DisplayKind engineKind(FieldKind kind) {
    return static_cast<engine::DisplayKind>(kind);
}

// Drops trailing blanks and NUL characters, so "ab  " counts as two characters in the length check
// of parseText.
QString trimRight(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && (s[n - 1] == QLatin1Char(' ') || s[n - 1] == QChar(0))) --n;
    return s.left(n);
}

} // namespace

// index is zero-based, while the engine numbers fields from 1. Name, type letter, width, decimals
// and kind are read once here and kept.
Field::Field(Dataset& dataset, int index) : dataset_(dataset), index_(index) {
    const engine::FieldInfo& info = dataset.table()->field(index + 1);
    name_ = fromAnsi(info.name);
    type_ = info.type;
    size_ = static_cast<int>(info.width);
    decimals_ = static_cast<int>(info.decimals);
    kind_ = kindOf(info);
}

bool Field::isNull() const {
    engine::Table* t = dataset_.table();
    return !t || engine::shownNull(*t, number(), engineKind(kind_));
}

std::string Field::asBytes() const {
    engine::Table* t = dataset_.table();
    if (!t || t->eof()) return {};
    if (kind_ == FieldKind::Memo || kind_ == FieldKind::Blob) return t->getMemo(number());
    return t->getString(number());
}

QString Field::asString() const {
    engine::Table* t = dataset_.table();
    return t ? fromAnsi(engine::shownString(*t, number(), engineKind(kind_))) : QString();
}

// Throws EngineError, not InputError. The edit state is tested first, so a read-only field outside
// editing reports the edit state.
void Field::beforeWrite() const {
    if (!dataset_.editing())
        throw EngineError(ErrorCode::InvalidArgument,
                          "Dataset not in edit or insert mode (field " + toAnsiString(name_) + ")");
    if (readOnly_)
        throw EngineError(ErrorCode::ReadOnly,
                          "Field '" + toAnsiString(name_) + "' cannot be modified");
}

void Field::afterWrite() { dataset_.fieldChanged(this); }

void Field::setAsBytes(std::string_view bytes) {
    beforeWrite();
    engine::Table* t = dataset_.table();
    if (kind_ == FieldKind::Memo || kind_ == FieldKind::Blob)
        t->putMemo(number(), bytes);
    else
        t->putString(number(), bytes);
    afterWrite();
}

// Result of parseText: Blank means the field is to be cleared, and only the member matching kind
// carries a value.
struct Field::Parsed {
    enum class Kind { Blank, Date, Number, Logical, Text } kind = Kind::Blank;
    int32_t julian = 0;
    double number = 0;
    bool logical = false;
};

namespace {

QString quoted(const QString& text) {
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Number text: a comma is the German decimal point; points group thousands
// unless the text has no comma and a single point (then it is the decimal point).
bool parseNumberText(QString t, double& value) {
    // "1.234,5" has one comma, so the points go and it reads 1234.5. "1.5" has no comma and keeps
    // its point as the decimal point. "1,5" becomes 1.5. "1.234.567" keeps both points and then
    // fails the pattern.
    t.remove(QLatin1Char(' '));
    if (t.startsWith(QLatin1Char('+'))) t.remove(0, 1);
    if (!t.contains(QLatin1Char('.')) || t.count(QLatin1Char(',')) == 1) {
        t.remove(QLatin1Char('.'));
        t.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    // An optional minus, then digits with at most one point, or a point followed by digits.
    // Exponents, a second sign and a lone "-" are refused.
    static const QRegularExpression plain(QStringLiteral("\\A-?(\\d+\\.?\\d*|\\.\\d+)\\z"));
    if (!plain.match(t).hasMatch()) return false;
    bool ok = false;
    value = t.toDouble(&ok);
    return ok && std::isfinite(value);
}

} // namespace

// Text of only blanks and separators is empty. Otherwise it must end up as three groups of digits;
// the engine converts them, and anything it does not turn into a positive day gives -1.
int32_t ParseDateText(const QString& text) {
    QString t = text.trimmed();
    bool blank = true;
    for (QChar c : t)
        if (c != QLatin1Char(' ') && c != QLatin1Char('.') && c != QLatin1Char('/') &&
            c != QLatin1Char('-'))
            blank = false;
    if (blank) return 0; // also the empty edit mask ".  ."
    static const QRegularExpression digitsOnly(QStringLiteral("\\A\\d{6}(\\d{2})?\\z"));
    // In Ansi order the year comes first: "19900201" becomes "1990.02.01" and "900201" becomes
    // "90.02.01". Otherwise "01021990" becomes "01.02.1990" and "010290" becomes "01.02.90".
    if (digitsOnly.match(t).hasMatch()) {
        // Without separators: day, month and year in the order of the date format.
        if (engine::settings().dateFormat == engine::DateFormat::Ansi)
            t = t.left(t.size() - 4) + QLatin1Char('.') + t.mid(t.size() - 4, 2) +
                QLatin1Char('.') + t.right(2);
        else
            t = t.left(2) + QLatin1Char('.') + t.mid(2, 2) + QLatin1Char('.') + t.mid(4);
    }
    static const QRegularExpression separated(
        QStringLiteral("\\A(\\d{1,4})[ ./-]+(\\d{1,2})[ ./-]+(\\d{1,4})\\z"));
    const auto m = separated.match(t);
    if (!m.hasMatch()) return -1;
    // Two or four digits of the year; a day or month never has more than two.
    const bool ansi = engine::settings().dateFormat == engine::DateFormat::Ansi;
    // In Ansi order the year is the first group and the day the last, otherwise the reverse. So
    // "1.2.190" fails for its three-digit year, and in German order "123.1.90" fails for its day.
    const QString year = ansi ? m.captured(1) : m.captured(3);
    const QString first = ansi ? m.captured(3) : m.captured(1);
    if ((year.size() != 2 && year.size() != 4) || first.size() > 2) return -1;
    const int32_t jd = engine::dateFromText(toAnsiString(t));
    return jd > 0 ? jd : -1;
}

// Strict mode adds the range and code-page checks; both modes throw InputError naming this field
// when the text cannot be converted.
Field::Parsed Field::parseText(const QString& text, bool strict) const {
    Parsed p;
    switch (kind_) {
    case FieldKind::Date: {
        const int32_t jd = ParseDateText(text);
        if (jd < 0)
            throw InputError(quoted(text.trimmed()) + QStringLiteral(" ist kein gültiges Datum."),
                             name_);
        if (jd > 0) p.kind = Parsed::Kind::Date, p.julian = jd;
        return p;
    }
    case FieldKind::Boolean: {
        // Empty text and "?" are blank. The words below and the field's own display texts match
        // without regard to case, and true is tested first: with "aktiv;inaktiv", "Aktiv" reads
        // true.
        const QString t = text.trimmed().toUpper();
        if (t.isEmpty() || t == QLatin1String("?")) return p;
        const QStringList values = displayValues_.split(QLatin1Char(';'));
        static const QStringList yes = {QStringLiteral("T"),    QStringLiteral("Y"),
                                        QStringLiteral("J"),    QStringLiteral("W"),
                                        QStringLiteral("JA"),   QStringLiteral("WAHR"),
                                        QStringLiteral("TRUE"), QStringLiteral(".T.")};
        static const QStringList no = {QStringLiteral("F"),     QStringLiteral("N"),
                                       QStringLiteral("NEIN"),  QStringLiteral("FALSCH"),
                                       QStringLiteral("FALSE"), QStringLiteral(".F.")};
        p.kind = Parsed::Kind::Logical;
        if (yes.contains(t) ||
            (!values.value(0).trimmed().isEmpty() && t == values.value(0).trimmed().toUpper()))
            p.logical = true;
        else if (no.contains(t) ||
                 (!values.value(1).trimmed().isEmpty() && t == values.value(1).trimmed().toUpper()))
            p.logical = false;
        else
            throw InputError(quoted(text.trimmed()) +
                                 QStringLiteral(" ist kein gültiger Wahrheitswert (Ja oder Nein)."),
                             name_);
        return p;
    }
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::Float: {
        const QString t = text.trimmed();
        if (t.isEmpty()) return p;
        if (!parseNumberText(t, p.number))
            throw InputError(quoted(t) + QStringLiteral(" ist keine gültige Zahl."), name_);
        p.kind = Parsed::Kind::Number;
        // setAsString stops here; only checkText applies the whole-number and width checks below.
        if (!strict) return p;
        // With no decimals, "2,5" is refused while "2,0" passes, since only the value is compared.
        if ((type_ == 'N' || type_ == 'F') && decimals_ == 0 && p.number != std::floor(p.number))
            throw InputError(quoted(t) + QStringLiteral(" ist keine ganze Zahl. Das Feld ") +
                                 name_ + QStringLiteral(" hat keine Nachkommastellen."),
                             name_);
        bool fits = true;
        if (type_ == 'N' || type_ == 'F') {
            // The width counts the formatted text with its sign and point. With width 5 and 2
            // decimals, 12,3 gives "12.30" and fits, while -12,3 gives "-12.30" and does not.
            QString shown = QString::number(p.number, 'f', decimals_);
            static const QRegularExpression nonZero(QStringLiteral("[1-9]"));
            if (shown.startsWith(QLatin1Char('-')) && !shown.contains(nonZero))
                shown.remove(0, 1); // a negative zero is stored as zero
            fits = shown.size() <= size_;
        } else if (type_ == 'I' || type_ == '+') {
            // Type letters 'I' and '+' take only whole numbers in the signed 32-bit range, and 'Y'
            // only a magnitude up to 9.2e14. Other letters have no range check here.
            fits = p.number >= -2147483648.0 && p.number <= 2147483647.0 &&
                   p.number == std::floor(p.number);
        } else if (type_ == 'Y') {
            fits = std::fabs(p.number) <= 9.2e14;
        }
        if (!fits)
            throw InputError(quoted(t) + QStringLiteral(" passt nicht in das Feld ") + name_ +
                                 (type_ == 'N' || type_ == 'F'
                                      ? QStringLiteral(" (%1 Stellen, davon %2 nach dem Komma).")
                                            .arg(size_)
                                            .arg(decimals_)
                                      : QStringLiteral(".")),
                             name_);
        return p;
    }
    case FieldKind::DateTime: {
        // The date part; the engine keeps no time typed here.
        const int32_t jd = ParseDateText(text.trimmed().section(QLatin1Char(' '), 0, 0));
        if (jd < 0)
            throw InputError(quoted(text.trimmed()) + QStringLiteral(" ist kein gültiges Datum."),
                             name_);
        if (jd > 0) p.kind = Parsed::Kind::Date, p.julian = jd;
        return p;
    }
    // Blob text is refused in both modes, so setAsString throws for blobs too.
    case FieldKind::Blob:
        throw InputError(QStringLiteral("Das Feld ") + name_ +
                             QStringLiteral(" kann hier nicht eingegeben werden."),
                         name_);
    // String and Memo fields. The code-page check converts the text to the table's bytes and back;
    // single characters are tried only after the whole text fails, to name the first one that is
    // lost.
    default:
        p.kind = Parsed::Kind::Text;
        if (!strict) return p;
        if (fromAnsi(toAnsiString(text)) != text) {
            for (QChar c : text)
                if (fromAnsi(toAnsiString(QString(c))) != QString(c))
                    throw InputError(
                        QStringLiteral("Das Zeichen '") + c +
                            QStringLiteral("' kann in dieser Tabelle nicht gespeichert werden."),
                        name_);
        }
        // Only String fields with a positive width are limited, and trailing blanks do not count;
        // memos have no length limit.
        if (kind_ == FieldKind::String && size_ > 0 && trimRight(text).size() > size_)
            throw InputError(QStringLiteral("Der Text ist länger als das Feld ") + name_ +
                                 QStringLiteral(" (%1 Zeichen).").arg(size_),
                             name_);
        return p;
    }
}

void Field::checkText(const QString& text) const {
    (void)parseText(text, true);
}

// Uses the lenient parse, so text too wide for the field or outside the code page is not refused
// by it. Input that needs those checks goes through checkText first.
void Field::setAsString(const QString& text) {
    const Parsed p = parseText(text, false);
    switch (p.kind) {
    case Parsed::Kind::Blank:
        clear();
        return;
    case Parsed::Kind::Date:
        beforeWrite();
        dataset_.table()->putDate(number(), p.julian);
        afterWrite();
        return;
    case Parsed::Kind::Logical:
        setAsBoolean(p.logical);
        return;
    case Parsed::Kind::Number:
        setAsFloat(p.number);
        return;
    case Parsed::Kind::Text:
        setAsBytes(toAnsiString(text));
        return;
    }
}

// Rounds half away from zero (2.5 gives 3, -2.5 gives -3). NaN and infinity give 0, and values
// beyond ±9.2e18 are clamped to the 64-bit limits before llround could overflow.
long long Field::asInteger() const {
    const double v = asFloat();
    if (!std::isfinite(v)) return 0;
    if (v >= 9.2e18 || v <= -9.2e18) return v > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<long long>(std::llround(v));
}

void Field::setAsInteger(long long value) { setAsFloat(static_cast<double>(value)); }

// A date gives its Julian day and a logical gives 1 or 0. Other kinds give the engine's number, or
// 0 when it has none.
double Field::asFloat() const {
    engine::Table* t = dataset_.table();
    if (!t || t->eof()) return 0;
    if (kind_ == FieldKind::String || kind_ == FieldKind::Memo) {
        QString s = asString().trimmed();
        // A comma is taken as the point, so "12,5" gives 12.5; text that is no number gives 0.
        s.replace(QLatin1Char(','), QLatin1Char('.'));
        return s.toDouble();
    }
    if (kind_ == FieldKind::Date) return t->getDate(number());
    if (kind_ == FieldKind::Boolean) return asBoolean() ? 1 : 0;
    return t->getNumber(number()).value_or(0);
}

void Field::setAsFloat(double value) {
    beforeWrite();
    engine::Table* t = dataset_.table();
    // A date takes the value truncated to a Julian day. Other non-numeric kinds get text with up
    // to 15 significant digits, so 0.1 is written as "0.1".
    if (isNumeric())
        t->putNumber(number(), value);
    else if (kind_ == FieldKind::Boolean)
        t->putLogical(number(), value != 0);
    else if (kind_ == FieldKind::Date)
        t->putDate(number(), static_cast<int32_t>(value));
    else
        t->putString(number(), toAnsiString(QString::number(value, 'g', 15)));
    afterWrite();
}

QDate Field::asDate() const {
    engine::Table* t = dataset_.table();
    // Only Date fields yield a date; a DateTime field, or a stored day of 0 or less, gives an
    // invalid QDate.
    if (!t || t->eof() || kind_ != FieldKind::Date) return {};
    const int32_t jd = t->getDate(number());
    if (jd <= 0) return {};
    int y = 0, m = 0, d = 0;
    engine::ymdFromJulian(jd, y, m, d);
    return QDate(y, m, d);
}

void Field::setAsDate(const QDate& date) {
    // Other kinds get the date as "dd.MM.yyyy" text through setAsString; an invalid date passes
    // empty text, which clears the field.
    if (kind_ != FieldKind::Date) {
        setAsString(date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString());
        return;
    }
    beforeWrite();
    int32_t jd = 0;
    if (date.isValid()) jd = engine::julianFromYmd(date.year(), date.month(), date.day());
    if (jd > 0)
        dataset_.table()->putDate(number(), jd);
    else
        dataset_.table()->putBlank(number());
    afterWrite();
}

bool Field::asBoolean() const {
    engine::Table* t = dataset_.table();
    if (!t || t->eof()) return false;
    if (kind_ == FieldKind::Boolean) return t->getLogical(number()).value_or(false);
    // Other kinds read true for the text T, Y, J or 1, ignoring case and surrounding blanks;
    // anything else is false.
    const QString s = asString().trimmed().toUpper();
    return s == QLatin1String("T") || s == QLatin1String("Y") || s == QLatin1String("J") ||
           s == QLatin1String("1");
}

void Field::setAsBoolean(bool value) {
    if (kind_ != FieldKind::Boolean) {
        // Other kinds get "T" or "F" through setAsString, which parses it by their own kind.
        setAsString(value ? QStringLiteral("T") : QStringLiteral("F"));
        return;
    }
    beforeWrite();
    dataset_.table()->putLogical(number(), value);
    afterWrite();
}

void Field::clear() {
    beforeWrite();
    engine::Table* t = dataset_.table();
    if (kind_ == FieldKind::Memo || kind_ == FieldKind::Blob)
        t->putMemo(number(), {});
    else
        t->putBlank(number());
    afterWrite();
}

QString Field::displayText() const {
    switch (kind_) {
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::Float:
        if (isNull()) return {};
        // Without a display format, whole-number kinds and floats without decimals show the stored
        // text unchanged.
        if (displayFormat_.isEmpty() && (kind_ != FieldKind::Float || decimals_ == 0))
            return asString();
        // Without a mask a float shows its stored decimals with the German comma.
        if (displayFormat_.isEmpty()) return asString().replace(QLatin1Char('.'), QLatin1Char(','));
        return formatFloat(displayFormat_, asFloat());
    case FieldKind::Boolean: {
        if (isNull()) return {};
        const bool on = asBoolean();
        if (displayValues_.isEmpty()) return on ? QStringLiteral("T") : QStringLiteral("F");
        const QStringList parts = displayValues_.split(QLatin1Char(';'));
        return on ? parts.value(0) : parts.value(1);
    }
    case FieldKind::Blob:
        return QStringLiteral("(BLOB)");
    default:
        return asString();
    }
}

QString formatFloat(const QString& mask, double value) {
    return QString::fromStdString(engine::formatNumberMask(mask.toStdString(), value));
}

} // namespace tabulon::db
