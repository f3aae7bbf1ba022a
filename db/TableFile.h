#pragma once
// Checks on a table file that run before the table is opened: its version byte,
// and the record count and code-page mark of its header, read and repaired in place.
#include <QFile>
#include <QString>
#include <cstdint>
#include <optional>

namespace tabulon::db {

// First byte of the file; nullopt when the file cannot be opened or is empty.
std::optional<uint8_t> readVersionByte(const QString& path);

// The header fields a record-count repair needs, on a file opened for writing.
class TableHeader {
public:
    // Opens the file for reading and writing; false when that is refused.
    bool open(const QString& path);
    // false when the first 32 bytes cannot be read.
    bool read();
    uint32_t recordCount() const { return recordCount_; }
    uint8_t codePageMark() const { return codePage_; }
    // trunc((file size - header length) / record length); nullopt when the
    // header's lengths make no sense for this file.
    std::optional<uint32_t> countByFileSize() const;
    void setRecordCount(uint32_t count) { recordCount_ = count; }
    void setCodePageMark(uint8_t mark) { codePage_ = mark; }
    // Writes the 32 header bytes back at offset 0.
    bool write();

private:
    QFile file_;
    unsigned char bytes_[32] = {};
    uint32_t recordCount_ = 0;
    uint16_t headerLength_ = 0, recordLength_ = 0;
    uint8_t codePage_ = 0;
    qint64 size_ = 0;
};

} // namespace tabulon::db
