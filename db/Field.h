#pragma once
// One field of an open dataset: its options (label, masks, read-only, required)
// and typed and text access to the current record's value.
#include <QDate>
#include <QString>
#include <optional>

namespace tabulon::db {

class Dataset;

// What the field holds, as the program distinguishes it (display format for the
// number kinds, display values for logicals, edit mask for the rest).
enum class FieldKind { String, SmallInt, Integer, Float, Date, DateTime, Boolean, Memo, Blob };

class Field {
public:
    Field(Dataset& dataset, int index);
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    Dataset& dataset() const { return dataset_; }
    int index() const { return index_; }          // zero-based
    int number() const { return index_ + 1; }     // the engine's 1-based number
    const QString& fieldName() const { return name_; }
    char typeLetter() const { return type_; }
    int size() const { return size_; }
    int decimals() const { return decimals_; }
    FieldKind kind() const { return kind_; }
    bool isBlob() const { return kind_ == FieldKind::Blob; }
    bool isMemo() const { return kind_ == FieldKind::Memo; }
    bool isNumeric() const {
        return kind_ == FieldKind::SmallInt || kind_ == FieldKind::Integer ||
               kind_ == FieldKind::Float;
    }

    // ---- options ----
    QString displayLabel() const { return label_.isEmpty() ? name_ : label_; }
    void setDisplayLabel(const QString& label) { label_ = label; }
    bool hasOwnLabel() const { return !label_.isEmpty(); }
    const QString& editMask() const { return editMask_; }
    void setEditMask(const QString& mask) { editMask_ = mask; }
    // Number mask: '0' digit, '#' optional digit, '.' decimal point, ',' thousands,
    // text in quotes kept, up to three sections (positive;negative;zero).
    const QString& displayFormat() const { return displayFormat_; }
    void setDisplayFormat(const QString& format) { displayFormat_ = format; }
    // Logicals: true text and false text separated by ';'.
    const QString& displayValues() const { return displayValues_; }
    void setDisplayValues(const QString& values) { displayValues_ = values; }
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool on) { readOnly_ = on; }
    bool required() const { return required_; }
    void setRequired(bool on) { required_ = on; }
    bool visible() const { return visible_; }
    void setVisible(bool on) { visible_ = on; }

    // ---- value of the current record ----
    bool isNull() const; // blank field (or VFP NULL)
    // Text access: character fields without trailing blanks, numbers as stored
    // without blanks, dates "dd.mm.yyyy" (empty when blank), logicals "T"/"F",
    // memos their text. Windows-1252 in the file.
    QString asString() const;
    // Dates are read in the German forms (1.2.1990, 01.02.90, 01021990, 010290)
    // with the engine's century rule; numbers with the decimal comma or point.
    // Text the field's type cannot take throws InputError with its message.
    void setAsString(const QString& text);
    // What typed input must pass before it is written: the conversions of
    // setAsString, and also no text longer than the field, no decimals in a
    // whole-number field, no number wider than the field, only characters of
    // the table's code page. Throws InputError; writes nothing.
    void checkText(const QString& text) const;
    // Raw Windows-1252 bytes of the text form (memo and blob contents unchanged).
    std::string asBytes() const;
    void setAsBytes(std::string_view bytes);
    long long asInteger() const;       // 0 when blank
    void setAsInteger(long long value);
    double asFloat() const;            // 0 when blank
    void setAsFloat(double value);
    QDate asDate() const;              // invalid when blank
    void setAsDate(const QDate& date); // invalid date blanks the field
    bool asBoolean() const;
    void setAsBoolean(bool value);
    void clear();
    // Text for display: display format for numbers, display values for logicals.
    QString displayText() const;

private:
    friend class Dataset;
    struct Parsed;
    Parsed parseText(const QString& text, bool strict) const;
    void beforeWrite() const; // checks state and read-only
    void afterWrite();        // tells the data sources

    Dataset& dataset_;
    int index_;
    QString name_;
    char type_;
    int size_, decimals_;
    FieldKind kind_;
    QString label_, editMask_, displayFormat_, displayValues_;
    bool readOnly_ = false, required_ = false, visible_ = true;
};

// Formats a number by a display-format mask (German separators: ',' decimal,
// '.' thousands). An empty mask gives the shortest plain form.
QString formatFloat(const QString& mask, double value);

// A typed date: the Julian day, 0 for an empty text, -1 when it is no date.
int32_t ParseDateText(const QString& text);

} // namespace tabulon::db
