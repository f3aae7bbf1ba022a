#pragma once
// The edit-mask notation of the field options: "mask;1;_" where the middle flag
// says whether literal characters are stored with the value and the last part is
// the character shown for empty positions. The mask is translated into the input
// mask of the line edit; values move between the record and the edit here.
#include <QString>
#include <vector>

namespace tabulon::controls {

class EditMask {
public:
    EditMask() = default;
    explicit EditMask(const QString& mask);

    bool isEmpty() const { return qtMask_.isEmpty(); }
    // Input mask for QLineEdit (with ";blank" appended).
    const QString& qtMask() const { return qtMask_; }
    bool storesLiterals() const { return storeLiterals_; }
    QChar blank() const { return blank_; }
    // Number of positions (input and literal) the mask shows.
    int length() const { return int(slots_.size()); }
    // The text to put into the edit for a stored value.
    QString textForValue(const QString& value) const;
    // The value to store for what the edit shows (QLineEdit::displayText()).
    QString valueForText(const QString& shown) const;

private:
    struct Slot {
        bool literal;
        QChar ch; // the literal character
    };
    QString qtMask_;
    bool storeLiterals_ = true;
    QChar blank_ = QLatin1Char(' ');
    std::vector<Slot> slots_;
};

} // namespace tabulon::controls
