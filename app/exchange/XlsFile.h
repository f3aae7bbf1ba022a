#pragma once
// A worksheet in the simple BIFF record form: BOF, DIMENSIONS, one NUMBER or
// LABEL record per cell, EOF. All records stay in memory in the order they were
// added and go to the file when it is saved.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tabulon::app {

// Little-endian values into a byte buffer.
class TMyWriter {
public:
    explicit TMyWriter(QByteArray& out) : out_(out) {}
    void WriteByte(uint8_t v) { out_.append(static_cast<char>(v)); }
    void WriteWord(uint16_t v);
    void WriteDouble(double v);
    void WriteBytes(const QByteArray& bytes) { out_.append(bytes); }
    qsizetype Position() const { return out_.size(); }
    void PatchWord(qsizetype at, uint16_t v);

private:
    QByteArray& out_;
};

// One record: its code and its body.
class TRecord {
public:
    explicit TRecord(uint16_t code) : code_(code) {}
    virtual ~TRecord() = default;
    uint16_t Code() const { return code_; }
    virtual void WriteBody(TMyWriter& w) const = 0;

private:
    uint16_t code_;
};

class TBOF : public TRecord {
public:
    TBOF() : TRecord(0x0809) {}
    void WriteBody(TMyWriter& w) const override;
};

class TDimension : public TRecord {
public:
    TDimension() : TRecord(0x0000) {}
    void WriteBody(TMyWriter& w) const override;
};

// Format-flag word of a cell (hidden, locked, shade, borders, alignment).
enum CellFlag : uint16_t {
    cfHidden = 0x001, cfLocked = 0x002, cfShaded = 0x004, cfBottomBorder = 0x008,
    cfTopBorder = 0x010, cfRightBorder = 0x020, cfLeftBorder = 0x040, cfLeft = 0x080,
    cfCenter = 0x100, cfRight = 0x200, cfFill = 0x400
};

class TCell : public TRecord {
public:
    // Row and column counted from 0.
    TCell(uint16_t code, uint16_t col, uint16_t row, uint16_t flags);
    void WriteBody(TMyWriter& w) const override;
    const uint8_t* Attributes() const { return attr_; }

protected:
    virtual void WriteValue(TMyWriter& w) const = 0;

private:
    uint16_t col_, row_;
    uint8_t attr_[3] = {0, 0, 0};
};

class TDoubleCell : public TCell {
public:
    TDoubleCell(uint16_t col, uint16_t row, double value, uint16_t flags)
        : TCell(0x0003, col, row, flags), value_(value) {}

protected:
    void WriteValue(TMyWriter& w) const override;

private:
    double value_;
};

class TStrCell : public TCell {
public:
    // The text in the program's single-byte code page; cut to 255 bytes.
    TStrCell(uint16_t col, uint16_t row, const QByteArray& text, uint16_t flags);

protected:
    void WriteValue(TMyWriter& w) const override;

private:
    QByteArray text_;
};

// The ordered records and the end-of-file code.
class TDispatcher {
public:
    static constexpr uint16_t EndOfFile = 0x000A;
    void Add(std::unique_ptr<TRecord> record) { records_.push_back(std::move(record)); }
    void Clear() { records_.clear(); }
    size_t Count() const { return records_.size(); }
    QByteArray Write() const; // every record, then the end record

private:
    std::vector<std::unique_ptr<TRecord>> records_;
};

class TXLSfile : public QObject {
public:
    explicit TXLSfile(QObject* owner = nullptr);
    QString FileName;
    // Column and row counted from 1.
    void AddDoubleCell(int col, int row, double value, uint16_t flags);
    void AddStrCell(int col, int row, const QByteArray& text, uint16_t flags);
    // Drops all cells; starts again with a fresh BOF and DIMENSIONS record.
    void Clear();
    // The whole file as it will be written.
    QByteArray Bytes() const { return dispatcher_.Write(); }
    // Writes a temporary file beside FileName and renames it into place; on
    // failure the target is left as it was and a German text is thrown.
    void Save() const;
    size_t RecordCount() const { return dispatcher_.Count(); }

private:
    TDispatcher dispatcher_;
};

} // namespace tabulon::app
