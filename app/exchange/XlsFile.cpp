/*
 * Builds the bytes of a BIFF worksheet in memory and saves them. After every Clear, TXLSfile holds
 * a TDispatcher whose list starts with a BOF and a DIMENSIONS record, and each Add call appends
 * one cell record. TDispatcher::Write turns each record into code, length and body through
 * TMyWriter and then appends the end record. Save writes the bytes through QSaveFile and throws
 * ExchangeError on failure.
 */
#include "app/exchange/XlsFile.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cstring>

#include "app/exchange/ExchangeError.h"

namespace tabulon::app {

// Low byte first: 0x1234 is written as 34 12.
void TMyWriter::WriteWord(uint16_t v) {
    WriteByte(static_cast<uint8_t>(v & 0xFF));
    WriteByte(static_cast<uint8_t>(v >> 8));
}

// The double's bit pattern goes out as eight bytes, least significant byte first.
void TMyWriter::WriteDouble(double v) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) WriteByte(static_cast<uint8_t>(bits >> (8 * i)));
}

// Overwrites two bytes already in the buffer; at must be a position taken from Position before a
// WriteWord.
void TMyWriter::PatchWord(qsizetype at, uint16_t v) {
    out_[at] = static_cast<char>(v & 0xFF);
    out_[at + 1] = static_cast<char>(v >> 8);
}

void TBOF::WriteBody(TMyWriter& w) const {
    w.WriteWord(0x0000); // version
    w.WriteWord(0x0010); // worksheet
    w.WriteWord(0x0000); // build
}

void TDimension::WriteBody(TMyWriter& w) const {
    w.WriteWord(0);    // first row
    w.WriteWord(1000); // last row + 1
    w.WriteWord(0);    // first column
    w.WriteWord(100);  // last column + 1
}

// Hidden and locked set bits 7 and 6 of the first attribute byte, while shading and borders set
// bits in the third. Only one of left, center and right counts, in that order, so cfLeft|cfRight
// gives 1. cfFill adds 4, e.g. cfCenter|cfFill gives 6.
TCell::TCell(uint16_t code, uint16_t col, uint16_t row, uint16_t flags)
    : TRecord(code), col_(col), row_(row) {
    if (flags & cfHidden) attr_[0] += 0x80;
    if (flags & cfLocked) attr_[0] += 0x40;
    if (flags & cfShaded) attr_[2] += 0x80;
    if (flags & cfBottomBorder) attr_[2] += 0x40;
    if (flags & cfTopBorder) attr_[2] += 0x20;
    if (flags & cfRightBorder) attr_[2] += 0x10;
    if (flags & cfLeftBorder) attr_[2] += 0x08;
    if (flags & cfLeft)
        attr_[2] += 1;
    else if (flags & cfCenter)
        attr_[2] += 2;
    else if (flags & cfRight)
        attr_[2] += 3;
    if (flags & cfFill) attr_[2] += 4;
}

void TCell::WriteBody(TMyWriter& w) const {
    w.WriteWord(row_);
    w.WriteWord(col_);
    for (uint8_t a : attr_) w.WriteByte(a);
    WriteValue(w);
}

void TDoubleCell::WriteValue(TMyWriter& w) const { w.WriteDouble(value_); }

TStrCell::TStrCell(uint16_t col, uint16_t row, const QByteArray& text, uint16_t flags)
    : TCell(0x0004, col, row, flags), text_(text.left(255)) {}

void TStrCell::WriteValue(TMyWriter& w) const {
    w.WriteByte(static_cast<uint8_t>(text_.size()));
    w.WriteBytes(text_);
}

QByteArray TDispatcher::Write() const {
    QByteArray out;
    TMyWriter w(out);
    // Writes the code, a zero length placeholder and the body, then patches the placeholder with
    // the body size. A 3-byte label gives 2+2+3+1+3 = 11; the end record has no body and length 0.
    auto record = [&w](uint16_t code, const TRecord* body) {
        w.WriteWord(code);
        const qsizetype lengthAt = w.Position();
        w.WriteWord(0); // filled in after the body
        if (body) body->WriteBody(w);
        w.PatchWord(lengthAt, static_cast<uint16_t>(w.Position() - lengthAt - 2));
    };
    for (const auto& r : records_) record(r->Code(), r.get());
    record(EndOfFile, nullptr);
    return out;
}

// Starts with the BOF and DIMENSIONS records, like any cleared file.
TXLSfile::TXLSfile(QObject* owner) : QObject(owner) { Clear(); }

void TXLSfile::Clear() {
    dispatcher_.Clear();
    dispatcher_.Add(std::make_unique<TBOF>());
    dispatcher_.Add(std::make_unique<TDimension>());
}

// Converts the 1-based arguments to the 0-based positions TCell stores: column 1, row 1 becomes
// cell 0,0.
void TXLSfile::AddDoubleCell(int col, int row, double value, uint16_t flags) {
    dispatcher_.Add(std::make_unique<TDoubleCell>(static_cast<uint16_t>(col - 1),
                                                  static_cast<uint16_t>(row - 1), value, flags));
}

void TXLSfile::AddStrCell(int col, int row, const QByteArray& text, uint16_t flags) {
    dispatcher_.Add(std::make_unique<TStrCell>(static_cast<uint16_t>(col - 1),
                                               static_cast<uint16_t>(row - 1), text, flags));
}

void TXLSfile::Save() const {
    // The bytes are built before the file is opened; FileName is replaced only when commit
    // succeeds.
    QSaveFile file(FileName);
    const QByteArray bytes = Bytes();
    if (!file.open(QIODevice::WriteOnly))
        throw ExchangeError(QStringLiteral("Die Datei kann nicht angelegt werden:\r%1\r%2")
                                .arg(FileName, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw ExchangeError(QStringLiteral("Fehler beim Schreiben der Datei:\r%1\r%2")
                                .arg(FileName, file.errorString()));
}

} // namespace tabulon::app
