/*
 * Reads and writes variable-length values held in blocks of a side file, in one of several layouts
 * chosen by MemoFormat. open reads the 512-byte header to learn the block size, and create writes
 * a fresh header and sizes the file up to the first data block. A MemoRef names a value by block
 * number. read finds it at block times blockSize and decodes it by the layout's block header or
 * end marker. write builds the block bytes and, under an exclusive lock on byte 0, overwrites the
 * old value when it fits or appends it, then moves the next-free pointer or the free-run chain.
 */
#include "engine/Memo.h"

#include <algorithm>
#include <cstring>

#include "engine/Error.h"

namespace tabulon::engine {

namespace {
// Fixed byte order whatever the machine's: Fpt header fields are read and written big-endian,
// those of the other layouts little-endian.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void putLe32(unsigned char* p, uint32_t v) {
    p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; p[2] = (v >> 16) & 0xFF; p[3] = (v >> 24) & 0xFF;
}
void putBe32(unsigned char* p, uint32_t v) {
    p[0] = (v >> 24) & 0xFF; p[1] = (v >> 16) & 0xFF; p[2] = (v >> 8) & 0xFF; p[3] = v & 0xFF;
}
// A value longer than this is taken for damage, not data.
constexpr uint64_t kMaxMemo = 256u * 1024 * 1024;
// Offset of the memo lock byte used while allocating.
constexpr uint64_t kMemoLock = 0;
} // namespace

// Throws, so a damaged file never yields a partial value; the message ends with the file's path
// after a carriage return.
void Table::Memo::fail(const std::string& what) const {
    throw EngineError(ErrorCode::MemoCorrupt, "Memo file damaged: " + what + "\rFile: " + path, path);
}

// Blocks that overlap the 512 header bytes never hold data: with blockSize 64, (512 + 63) / 64 =
// 8, so data starts at block 8; at 512 or more, block 0 alone is the header.
uint32_t Table::Memo::firstDataBlock() const {
    return blockSize >= 512 ? 1 : (512 + blockSize - 1) / blockSize;
}

// Rounds up: 520 bytes at blockSize 512 need 2 blocks, and 0 bytes need none.
uint32_t Table::Memo::blocksFor(uint64_t bytes) const {
    return static_cast<uint32_t>((bytes + blockSize - 1) / blockSize);
}

// A partial last block counts as whole, e.g. 1000 bytes at 512 give 2; never below firstDataBlock,
// so a header-only file still appends after its header.
uint32_t Table::Memo::endBlock() {
    uint64_t size = file->size();
    uint64_t blocks = (size + blockSize - 1) / blockSize;
    return static_cast<uint32_t>(std::max<uint64_t>(blocks, firstDataBlock()));
}

// The next-free block number is the first four header bytes; a short read leaves the zeros, giving
// 0.
uint32_t Table::Memo::readNextFree() {
    unsigned char h[4] = {0, 0, 0, 0};
    file->readAt(0, h, 4);
    return format == MemoFormat::Fpt ? be32(h) : le32(h);
}

void Table::Memo::writeNextFree(uint32_t next) {
    unsigned char h[4];
    if (format == MemoFormat::Fpt) putBe32(h, next); else putLe32(h, next);
    file->writeAt(0, h, 4);
}

void Table::Memo::lock(bool exclusive) {
    // Byte 0 of the memo: shared while reading the header, exclusive while allocating.
    file->lockRange(kMemoLock, 1, exclusive, true);
}
void Table::Memo::unlock() { file->unlockRange(kMemoLock, 1); }

std::unique_ptr<Table::Memo> Table::Memo::open(MemoFormat format, const std::string& path,
                                               bool writable) {
    auto m = std::make_unique<Memo>();
    m->format = format;
    m->path = path;
    m->file = FileSystem::current().open(path, writable ? FileOpen::ReadWrite : FileOpen::ReadOnly);
    unsigned char h[512];
    std::memset(h, 0, sizeof h);
    size_t got = m->file->readAt(0, h, sizeof h);
    // Dbt3 fixes its block size, so only the four next-free bytes must be there; every other
    // layout needs the whole 512-byte header.
    if (got < 512 && !(format == MemoFormat::Dbt3 && got >= 4)) m->fail("header shorter than 512 bytes");
    switch (format) {
    case MemoFormat::Dbt3: m->blockSize = 512; break;
    case MemoFormat::Dbt4: {
        // Bytes 20-21, little-endian; 0 stands for 512.
        uint16_t bs = le16(h + 20);
        m->blockSize = bs == 0 ? 512 : bs;
        if (m->blockSize % 512 != 0 && m->blockSize < 64) m->fail("invalid block size");
        break;
    }
    case MemoFormat::Fpt: {
        // Bytes 6-7, big-endian.
        uint32_t bs = be16(h + 6);
        if (bs == 0) {
            // 0 means 1-byte blocks only when bytes 4-5 agree; otherwise treat as damaged.
            bs = (h[4] == 0 && h[5] == 0) ? 1 : 0;
        }
        if (bs == 0) m->fail("invalid block size");
        m->blockSize = bs;
        break;
    }
    case MemoFormat::Smt: {
        // Bytes 4-7, accepted from 1 to 0x10000.
        uint32_t bs = le32(h + 4);
        if (bs == 0 || bs > 0x10000) m->fail("invalid block size");
        m->blockSize = bs;
        break;
    }
    case MemoFormat::None: break;
    }
    return m;
}

std::unique_ptr<Table::Memo> Table::Memo::create(MemoFormat format, const std::string& path,
                                                 uint32_t blockSize, const std::string& tableName) {
    auto m = std::make_unique<Memo>();
    m->format = format;
    m->path = path;
    // Dbt3 always uses 512 and ignores the blockSize argument.
    m->blockSize = format == MemoFormat::Dbt3 ? 512 : blockSize;
    m->file = FileSystem::current().open(path, FileOpen::Create);
    unsigned char h[512];
    std::memset(h, 0, sizeof h);
    uint32_t first = m->firstDataBlock();
    switch (format) {
    case MemoFormat::Dbt3:
        putLe32(h, 1);
        h[16] = 0x03;
        break;
    case MemoFormat::Dbt4: {
        putLe32(h, 1);
        // At most eight bytes of the name go at offset 8; a shorter name leaves zeros after it.
        std::string n = tableName.substr(0, 8);
        std::memcpy(h + 8, n.data(), n.size());
        h[20] = m->blockSize & 0xFF;
        h[21] = (m->blockSize >> 8) & 0xFF;
        break;
    }
    case MemoFormat::Fpt:
        putBe32(h, first);
        h[6] = (m->blockSize >> 8) & 0xFF;
        h[7] = m->blockSize & 0xFF;
        break;
    case MemoFormat::Smt:
        putLe32(h, first);
        putLe32(h + 4, m->blockSize);
        std::memcpy(h + 8, "SIxMemo", 7);
        break;
    case MemoFormat::None: break;
    }
    m->file->writeAt(0, h, sizeof h);
    // Sets the size to the first data block's start when that lies past the 512 header bytes:
    // blockSize 1024 gives 1024, blockSize 100 gives 6 * 100 = 600.
    uint64_t end = uint64_t(first) * m->blockSize;
    if (end > 512) m->file->truncate(end);
    return m;
}

std::string Table::Memo::read(const MemoRef& ref) {
    // Block 0 is no value at all; write returns such a reference for empty data.
    if (ref.block == 0) return {};
    if (ref.block < firstDataBlock()) fail("pointer " + std::to_string(ref.block) + " inside the header");
    uint64_t size = file->size();
    uint64_t start = uint64_t(ref.block) * blockSize;
    if (start >= size)
        fail("pointer " + std::to_string(ref.block) + " past the end of the file");
    switch (format) {
    case MemoFormat::Dbt3:
    case MemoFormat::Dbt4: {
        unsigned char bh[8] = {0};
        size_t got = file->readAt(start, bh, 8);
        // A block opening with these four bytes has its total length, header included, in bytes
        // 4-7; any other block is read as text up to the end marker, in a Dbt4 file too.
        if (got == 8 && bh[0] == 0xFF && bh[1] == 0xFF && bh[2] == 0x08 && bh[3] == 0x00) {
            uint32_t len = le32(bh + 4);
            if (len < 8) fail("block " + std::to_string(ref.block) + " with invalid length");
            // A length of 8 is an empty value; below 8 the subtraction would wrap.
            uint64_t n = len - 8;
            if (start + len > size)
                fail("block " + std::to_string(ref.block) + " runs past the end of the file");
            std::string out(n, '\0');
            file->readAt(start + 8, out.data(), n);
            return out;
        }
        // dBase III: text up to the first 0x1A.
        std::string out;
        uint64_t pos = start;
        char buf[4096];
        // Chunks of 4096 bytes until the first marker; more than kMaxMemo bytes with no marker is
        // taken for damage.
        while (pos < size) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - pos));
            size_t r = file->readAt(pos, buf, want);
            if (r == 0) break;
            const void* hit = std::memchr(buf, 0x1A, r);
            if (hit) {
                out.append(buf, static_cast<const char*>(hit) - buf);
                return out;
            }
            out.append(buf, r);
            pos += r;
            if (out.size() > kMaxMemo) fail("value without end marker");
        }
        return out; // unterminated last value: what the file holds
    }
    case MemoFormat::Fpt: {
        unsigned char bh[8];
        if (file->readAt(start, bh, 8) != 8)
            fail("block " + std::to_string(ref.block) + " runs past the end of the file");
        // Bytes 0-3 hold the type word written by write, bytes 4-7 the value's length without the
        // 8-byte header.
        uint32_t len = be32(bh + 4);
        if (start + 8 + uint64_t(len) > size || len > kMaxMemo)
            fail("block " + std::to_string(ref.block) + " runs past the end of the file");
        std::string out(len, '\0');
        if (len) file->readAt(start + 8, out.data(), len);
        return out;
    }
    case MemoFormat::Smt: {
        // The file keeps no length here: it comes from the reference, and the value begins at the
        // block's first byte.
        uint64_t len = ref.length;
        if (start + len > size || len > kMaxMemo)
            fail("block " + std::to_string(ref.block) + " runs past the end of the file");
        std::string out(len, '\0');
        if (len) file->readAt(start, out.data(), len);
        return out;
    }
    case MemoFormat::None: break;
    }
    return {};
}

// Bytes the value takes in the file, which write compares with the new value's block count; apart
// from Smt it costs a full read and throws on damage.
uint64_t Table::Memo::storedLength(const MemoRef& ref) {
    if (ref.block == 0) return 0;
    switch (format) {
    case MemoFormat::Dbt3: {
        // A value written in the dBase IV layout also has its length in front.
        return read(ref).size() + 2;
    }
    case MemoFormat::Dbt4: return read(ref).size() + 8;
    case MemoFormat::Fpt: return read(ref).size() + 8;
    case MemoFormat::Smt: return ref.length;
    case MemoFormat::None: break;
    }
    return 0;
}

MemoRef Table::Memo::write(std::string_view data, const MemoRef& old, bool inPlaceAllowed,
                           uint16_t smtType) {
    MemoRef ref;
    if (data.empty()) return ref; // no block for an empty value
    // A Dbt3 value ends at its first 0x1A, so data holding one could not be read back whole.
    if (format == MemoFormat::Dbt3 && data.find('\x1A') != std::string_view::npos)
        throw EngineError(ErrorCode::InvalidArgument,
                          "Binary data cannot be stored in a dBase III memo file\rFile: " + path, path);
    if (data.size() > kMaxMemo)
        throw EngineError(ErrorCode::InvalidArgument, "Memo value too large\rFile: " + path, path);

    std::string block;
    switch (format) {
    case MemoFormat::Dbt3:
        block.assign(data);
        // read stops at the first marker.
        block += "\x1A\x1A";
        break;
    case MemoFormat::Dbt4: {
        unsigned char bh[8] = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
        putLe32(bh + 4, static_cast<uint32_t>(data.size() + 8));
        block.assign(reinterpret_cast<char*>(bh), 8);
        block += data;
        break;
    }
    case MemoFormat::Fpt: {
        unsigned char bh[8];
        // Only zero versus nonzero of smtType survives in the type word.
        putBe32(bh, smtType == 0 ? 0 : 1);
        putBe32(bh + 4, static_cast<uint32_t>(data.size()));
        block.assign(reinterpret_cast<char*>(bh), 8);
        block += data;
        break;
    }
    case MemoFormat::Smt: block.assign(data); break;
    case MemoFormat::None: return ref;
    }
    uint32_t need = blocksFor(block.size());

    // Held through the choice of target and the next-free update; the guard below releases it on
    // every exit, exceptions included.
    lock(true);
    struct Unlock {
        Memo* m;
        ~Unlock() { m->unlock(); }
    } unlocker{this};

    uint32_t target = 0;
    // In place only if the new bytes need no more blocks than the old ones fill: an old Dbt4 value
    // of 600 bytes (608 stored, 2 blocks of 512) makes room for up to 1016 new bytes.
    if (inPlaceAllowed && old.block >= firstDataBlock()) {
        try {
            uint64_t oldLen = storedLength(old);
            if (oldLen > 0 && need <= blocksFor(oldLen)) target = old.block;
        } catch (const EngineError&) {
            target = 0; // a damaged old value is never overwritten
        }
    }
    bool append = target == 0;
    uint32_t end = endBlock();
    uint32_t nextFree = readNextFree();
    if (append) {
        target = end;
        // Dbt4 keeps a chain of free runs rather than a plain pointer, so its next-free is never
        // taken as the target; a pointer 0x100000 or more blocks past the end is ignored.
        if (format != MemoFormat::Dbt4 && nextFree > target && nextFree < end + 0x100000)
            target = nextFree; // another writer has reserved up to here
    }
    // Pad the final block so that the file size stays a multiple of the block size.
    uint64_t padded = uint64_t(need) * blockSize;
    // Only appends are padded; an in-place write leaves the rest of the old blocks as they were.
    if (append && block.size() < padded) block.resize(padded, '\0');
    file->writeAt(uint64_t(target) * blockSize, block.data(), block.size());

    if (append) {
        uint32_t newEnd = target + need;
        if (format == MemoFormat::Dbt4 && nextFree != 0 && nextFree < end) {
            // Free runs exist: the run that ended at the old end of file now ends at the new one.
            uint32_t run = nextFree;
            // Each run's first four bytes link to the next run; the link that reached the old end
            // now points at the new one. The step cap and the forward-only check end the walk on a
            // damaged chain.
            for (int guard = 0; guard < 100000 && run != 0 && run < end; ++guard) {
                unsigned char fr[8];
                if (file->readAt(uint64_t(run) * blockSize, fr, 8) != 8) break;
                uint32_t next = le32(fr);
                if (next >= end) {
                    putLe32(fr, newEnd);
                    file->writeAt(uint64_t(run) * blockSize, fr, 4);
                    break;
                }
                if (next <= run) break; // a loop or a backwards link: leave it alone
                run = next;
            }
        } else {
            // The block after the value: target 10 with need 3 makes next-free 13.
            writeNextFree(newEnd);
        }
    }
    ref.block = target;
    // The data's own byte count, without any block header; the Smt branch of read depends on it.
    ref.length = static_cast<uint32_t>(data.size());
    ref.type = smtType;
    return ref;
}

// Reads every reference and collects the messages of EngineErrors; other exceptions still
// propagate.
std::vector<std::string> Table::Memo::check(const std::vector<MemoRef>& refs) {
    std::vector<std::string> faults;
    for (const auto& r : refs) {
        try {
            read(r);
        } catch (const EngineError& e) {
            faults.push_back(e.what());
        }
    }
    return faults;
}

} // namespace tabulon::engine
