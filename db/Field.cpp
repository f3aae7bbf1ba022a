#include "db/Field.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

#include "db/Ansi.h"
#include "db/Dataset.h"
#include "engine/Date.h"

namespace tabulon::db {

using engine::EngineError;
using engine::ErrorCode;

namespace {

FieldKind kindOf(const engine::FieldInfo& info) {
    switch (info.type) {
    case 'C':
    case 'V':
    case 'Q':
        return FieldKind::String;
    case 'N':
    case 'F':
        if (info.decimals > 0 || info.type == 'F') return FieldKind::Float;
        if (info.width <= 4) return FieldKind::SmallInt;
        if (info.width <= 9) return FieldKind::Integer;
        return FieldKind::Float;
    case 'I':
    case '+':
        return FieldKind::Integer;
    case 'Y':
    case 'O':
        return FieldKind::Float;
    case 'B':
        return info.isMemo() ? FieldKind::Blob : FieldKind::Float;
    case 'D':
        return FieldKind::Date;
    case 'T':
    case '@':
        return FieldKind::DateTime;
    case 'L':
        return FieldKind::Boolean;
    case 'M':
        return info.binary() ? FieldKind::Blob : FieldKind::Memo;
    default:
        return FieldKind::Blob; // G, P, W and anything unknown: not text
    }
}

QString trimRight(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && (s[n - 1] == QLatin1Char(' ') || s[n - 1] == QChar(0))) --n;
    return s.left(n);
}

} // namespace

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
    if (!t || t->eof()) return true;
    if (t->isNull(number())) return true;
    switch (kind_) {
    case FieldKind::Memo:
    case FieldKind::Blob:
        return t->memoBlock(number()) == 0;
    default: {
        const std::string_view raw = t->fieldRaw(number());
        if (type_ == 'I' || type_ == 'Y' || type_ == 'B' || type_ == 'T' || type_ == 'O' ||
            type_ == '+' || type_ == '@')
            return false; // binary forms have no blank
        for (char c : raw)
            if (c != ' ' && c != '\0') return false;
        return true;
    }
    }
}

std::string Field::asBytes() const {
    engine::Table* t = dataset_.table();
    if (!t || t->eof()) return {};
    if (kind_ == FieldKind::Memo || kind_ == FieldKind::Blob) return t->getMemo(number());
    return t->getString(number());
}

QString Field::asString() const {
    engine::Table* t = dataset_.table();
    if (!t || t->eof()) return {};
    switch (kind_) {
    case FieldKind::Memo:
    case FieldKind::Blob:
        return fromAnsi(t->getMemo(number()));
    case FieldKind::String:
        return trimRight(fromAnsi(t->getString(number())));
    case FieldKind::Date: {
        const int32_t jd = t->getDate(number());
        return jd <= 0 ? QString() : fromAnsi(engine::dateToText(jd));
    }
    default:
        return fromAnsi(t->getString(number())).trimmed();
    }
}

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

void Field::setAsString(const QString& text) {
    switch (kind_) {
    case FieldKind::Date: {
        const QString t = text.trimmed();
        if (t.isEmpty() || t == QLatin1String(".  .")) {
            clear();
            return;
        }
        const int32_t jd = engine::dateFromText(toAnsiString(t));
        if (jd < 0)
            throw EngineError(ErrorCode::InvalidArgument,
                              "'" + toAnsiString(text) + "' is not a valid date");
        beforeWrite();
        dataset_.table()->putDate(number(), jd);
        afterWrite();
        return;
    }
    case FieldKind::Boolean: {
        const QString t = text.trimmed().toUpper();
        if (t.isEmpty()) {
            clear();
            return;
        }
        const QStringList values = displayValues_.split(QLatin1Char(';'));
        bool on;
        if (t == QLatin1String("T") || t == QLatin1String("Y") || t == QLatin1String("J") ||
            t == QLatin1String("TRUE") || t == QLatin1String(".T.") ||
            (!values.value(0).isEmpty() && t == values.value(0).trimmed().toUpper()))
            on = true;
        else if (t == QLatin1String("F") || t == QLatin1String("N") ||
                 t == QLatin1String("FALSE") || t == QLatin1String(".F.") ||
                 (!values.value(1).isEmpty() && t == values.value(1).trimmed().toUpper()))
            on = false;
        else
            throw EngineError(ErrorCode::InvalidArgument,
                              "'" + toAnsiString(text) + "' is not a valid boolean value");
        setAsBoolean(on);
        return;
    }
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::Float: {
        QString t = text.trimmed();
        if (t.isEmpty()) {
            clear();
            return;
        }
        // Both separators are accepted; a comma is the German decimal point.
        if (!t.contains(QLatin1Char('.')) || t.count(QLatin1Char(',')) == 1) {
            t.remove(QLatin1Char('.'));
            t.replace(QLatin1Char(','), QLatin1Char('.'));
        }
        bool ok = false;
        const double v = t.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            throw EngineError(ErrorCode::InvalidArgument,
                              "'" + toAnsiString(text) + "' is not a valid number");
        setAsFloat(v);
        return;
    }
    default:
        setAsBytes(toAnsiString(text));
    }
}

long long Field::asInteger() const {
    const double v = asFloat();
    if (!std::isfinite(v)) return 0;
    if (v >= 9.2e18 || v <= -9.2e18) return v > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<long long>(std::llround(v));
}

void Field::setAsInteger(long long value) { setAsFloat(static_cast<double>(value)); }

double Field::asFloat() const {
    engine::Table* t = dataset_.table();
    if (!t || t->eof()) return 0;
    if (kind_ == FieldKind::String || kind_ == FieldKind::Memo) {
        QString s = asString().trimmed();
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
    if (!t || t->eof() || kind_ != FieldKind::Date) return {};
    const int32_t jd = t->getDate(number());
    if (jd <= 0) return {};
    int y = 0, m = 0, d = 0;
    engine::ymdFromJulian(jd, y, m, d);
    return QDate(y, m, d);
}

void Field::setAsDate(const QDate& date) {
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
    const QString s = asString().trimmed().toUpper();
    return s == QLatin1String("T") || s == QLatin1String("Y") || s == QLatin1String("J") ||
           s == QLatin1String("1");
}

void Field::setAsBoolean(bool value) {
    if (kind_ != FieldKind::Boolean) {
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

// ---- number masks ----

namespace {

QString groupDigits(const QString& digits) {
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out.append(QLatin1Char('.'));
        out.append(digits[i]);
    }
    return out;
}

QString formatSection(const QString& mask, double value) {
    // Split the mask into the digit pattern and the literals around it.
    int intZeros = 0, intHashes = 0, decZeros = 0, decHashes = 0;
    bool thousands = false, seenPoint = false, inPattern = false, donePattern = false;
    QString prefix, suffix;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask[i];
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype end = mask.indexOf(c, i + 1);
            const QString lit = mask.mid(i + 1, (end < 0 ? mask.size() : end) - i - 1);
            (inPattern || donePattern ? suffix : prefix).append(lit);
            if (inPattern) donePattern = true, inPattern = false;
            i = end < 0 ? mask.size() : end;
            continue;
        }
        const bool patternChar = !donePattern && (c == QLatin1Char('0') || c == QLatin1Char('#') ||
                                                  c == QLatin1Char('.') || c == QLatin1Char(','));
        if (patternChar) {
            inPattern = true;
            if (c == QLatin1Char('.')) seenPoint = true;
            else if (c == QLatin1Char(',')) thousands = true;
            else if (c == QLatin1Char('0')) (seenPoint ? decZeros : intZeros)++;
            else (seenPoint ? decHashes : intHashes)++;
            continue;
        }
        if (inPattern) donePattern = true, inPattern = false;
        (donePattern ? suffix : prefix).append(c);
    }
    (void)intHashes;
    // A section of literals only (e.g. a text for zero) shows no number.
    if (intZeros + intHashes + decZeros + decHashes == 0) return prefix + suffix;
    const int decimals = decZeros + decHashes;
    QString digits = QString::number(std::fabs(value), 'f', decimals);
    QString intPart = digits.section(QLatin1Char('.'), 0, 0);
    QString decPart = decimals > 0 ? digits.section(QLatin1Char('.'), 1, 1) : QString();
    // Optional decimals drop trailing zeros.
    while (decPart.size() > decZeros && decPart.endsWith(QLatin1Char('0'))) decPart.chop(1);
    if (intPart == QLatin1String("0") && intZeros == 0) intPart.clear();
    while (intPart.size() < intZeros) intPart.prepend(QLatin1Char('0'));
    if (thousands) intPart = groupDigits(intPart);
    QString out = intPart;
    if (!decPart.isEmpty()) out += QLatin1Char(',') + decPart;
    if (out.isEmpty()) out = QStringLiteral("0");
    return prefix + out + suffix;
}

} // namespace

QString formatFloat(const QString& mask, double value) {
    if (!std::isfinite(value)) return QString::number(value);
    if (mask.isEmpty()) {
        QString s = QString::number(value, 'g', 15);
        return s.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    const QStringList sections = mask.split(QLatin1Char(';'));
    if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty())
        return formatSection(sections[1], value); // negative section carries its own sign
    if (value == 0 && sections.size() >= 3 && !sections[2].isEmpty())
        return formatSection(sections[2], value);
    QString text = formatSection(sections[0], value);
    // A value that rounds to zero shows no sign.
    if (value < 0 && text.contains(QRegularExpression(QStringLiteral("[1-9]"))))
        text.prepend(QLatin1Char('-'));
    return text;
}

} // namespace tabulon::db
