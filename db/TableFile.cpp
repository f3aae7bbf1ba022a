/*
 * Reads and patches the 32-byte head of a table file with QFile. readVersionByte opens the file on
 * its own and reads only its first byte. TableHeader must be opened and then read before its
 * values or countByFileSize mean anything, and write puts back the bytes as read, with only the
 * record count and code-page mark replaced.
 */
#include "db/TableFile.h"

namespace tabulon::db {

std::optional<uint8_t> readVersionByte(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    char b = 0;
    if (f.read(&b, 1) != 1) return std::nullopt;
    return static_cast<uint8_t>(b);
}

bool TableHeader::open(const QString& path) {
    file_.setFileName(path);
    return file_.open(QIODevice::ReadWrite);
}

bool TableHeader::read() {
    if (!file_.isOpen() || !file_.seek(0)) return false;
    if (file_.read(reinterpret_cast<char*>(bytes_), 32) != 32) return false;
    // Little-endian, as are both lengths below.
    recordCount_ = uint32_t(bytes_[4]) | uint32_t(bytes_[5]) << 8 | uint32_t(bytes_[6]) << 16 |
                   uint32_t(bytes_[7]) << 24;
    headerLength_ = uint16_t(bytes_[8] | bytes_[9] << 8);
    recordLength_ = uint16_t(bytes_[10] | bytes_[11] << 8);
    codePage_ = bytes_[29];
    size_ = file_.size();
    return true;
}

std::optional<uint32_t> TableHeader::countByFileSize() const {
    // A header length under 33 or a file shorter than its header gives nullopt. Size 1050, header
    // 200 and record 100 give 8; the partial record is not counted.
    if (recordLength_ == 0 || headerLength_ < 33 || size_ < headerLength_) return std::nullopt;
    const qint64 count = (size_ - headerLength_) / recordLength_;
    if (count > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<uint32_t>(count);
}

bool TableHeader::write() {
    if (!file_.isOpen()) return false;
    bytes_[4] = uint8_t(recordCount_);
    bytes_[5] = uint8_t(recordCount_ >> 8);
    bytes_[6] = uint8_t(recordCount_ >> 16);
    bytes_[7] = uint8_t(recordCount_ >> 24);
    bytes_[29] = codePage_;
    if (!file_.seek(0)) return false;
    if (file_.write(reinterpret_cast<const char*>(bytes_), 32) != 32) return false;
    return file_.flush();
}

} // namespace tabulon::db
