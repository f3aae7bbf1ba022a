#include "engine/Table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>

#include "engine/CodePage.h"
#include "engine/Date.h"
#include "engine/FilterState.h"
#include "engine/Journal.h"
#include "engine/Memo.h"
#include "engine/OrderState.h"
#include "engine/Settings.h"

namespace tabulon::engine {

namespace {

constexpr size_t kReadAheadBytes = 1 << 20;
// Read-ahead of a walk in natural order that only moves and looks now and then.
constexpr size_t kWalkAheadBytes = 1 << 16;

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void putLe32(unsigned char* p, uint32_t v) {
    p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; p[2] = (v >> 16) & 0xFF; p[3] = (v >> 24) & 0xFF;
}
void putLe16(unsigned char* p, uint32_t v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string extOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}
std::string stemOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}
std::string baseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = b.find_last_of('.');
    return dot == std::string::npos ? b : b.substr(0, dot);
}

bool versionHasMemo(uint8_t v) {
    switch (v) {
    case 0x83: case 0x87: case 0x86: case 0x7B: case 0x84: case 0x8B: case 0x8C: case 0xCB:
    case 0xE5: case 0xE6: case 0xF5: case 0xF6: case 0xFB: return true;
    default: return false;
    }
}

std::string openError(const std::string& path) { return "Unable to open table.\rFile: " + path; }

// Memo pointer layouts in the record.
enum class PointerStyle { Ascii10, Binary4, Smt10 };

struct LockScheme {
    uint64_t header;
    uint64_t recordBase;
    bool descending; // record byte = base - n
    bool byOffset;   // record byte = base + file offset of the record
    uint64_t fileStart, fileLength;
};

LockScheme lockSchemeFor(TableType type, uint8_t flags, uint8_t version) {
    if (type == TableType::Ntx && !(version == 0x8B || version == 0x8C || version == 0x04 || version == 0x7B))
        return {1000000000ull, 1000000000ull, false, false, 1000000001ull, 1000000000ull};
    if (version == 0x8B || version == 0x8C || version == 0x04 || version == 0x7B)
        return {0xEFFFFFFEull, 0xEFFFFFFEull, true, false, 0xEFFFFFFEull, 2};
    if (flags & 0x01)
        return {0x7FFFFFFEull, 0x7FFFFFFEull, true, false, 0x77FFFFFFull, 0x07FFFFFFull};
    return {0x40000000ull, 0x40000000ull, false, true, 0x40000001ull, 0x3FFFFFFDull};
}

} // namespace

// Internal access for helpers in this file.
struct TableAccess {
    static PointerStyle pointerStyle(const Table& t, const FieldInfo& f) {
        if (f.width == 4) return PointerStyle::Binary4;
        if (t.memo_ && t.memo_->format == MemoFormat::Smt) return PointerStyle::Smt10;
        if (t.version_ == 0xE5 || t.version_ == 0xE6) return PointerStyle::Smt10;
        return PointerStyle::Ascii10;
    }
};

bool FieldInfo::isMemo() const {
    switch (type) {
    case 'M': case 'G': case 'P': case 'W': return true;
    case 'B': return width == 10; // dBase binary memo; VFP B is a double (width 8)
    default: return false;
    }
}
bool FieldInfo::binary() const {
    if (flags & 0x04) return true;
    return type == 'G' || type == 'P' || type == 'W' || type == 'Q' || (type == 'B' && width == 10);
}

Table::Table() = default;
Table::~Table() {
    try {
        close();
    } catch (...) {
        // A destructor must not throw; close() reports errors when called directly.
    }
}

std::string Table::version() { return "Tabulon xBase engine 1.0"; }

// ---------------------------------------------------------------- kind detection

int DetectTableKind(const std::string& path, std::string* typeName) {
    // A file that cannot be opened or read counts as first byte 0x00.
    unsigned char b = 0;
    try {
        auto f = FileSystem::current().open(path, FileOpen::ReadOnly);
        if (f->readAt(0, &b, 1) != 1) b = 0;
    } catch (const EngineError&) {
        b = 0;
    }
    int kind;
    const char* name;
    switch (b) {
    case 0x00: case 0x30: case 0xF5: kind = 2; name = "FoxPro (.DBF, .FPT, .IDX, .CDX)"; break;
    case 0x03: kind = 2; name = "FoxPro - ohne Memo (.DBF, .IDX, .CDX)"; break;
    case 0x04: kind = 1; name = "dBase IV - ohne Memo (.DBF, .NTX)"; break;
    case 0x05: kind = 1; name = "dBase V - ohne Memo (.DBF, .NTX)"; break;
    case 0x83: kind = 1; name = "dBase III+ (.DBF, .DBT, .NTX)"; break;
    case 0x7B: case 0x8B: kind = 9; name = "dBase IV (.DBF, .DBT, .NTX)"; break;
    case 0x8C: kind = 9; name = "dBase 7 (.DBF, .DBT, .MDX)"; break;
    case 0xE5: kind = 3; name = "HiPer-SIx (.DBF, .SMT, .NSX)"; break;
    default: kind = 9; name = "nicht erkannt (.DBF, .DBT, .NTX)"; break;
    }
    if (typeName) *typeName = name;
    return kind;
}

long CheckRecordCount(const std::string& path, bool repair) {
    std::unique_ptr<File> f;
    try {
        f = FileSystem::current().open(path, repair ? FileOpen::ReadWrite : FileOpen::ReadOnly);
    } catch (const EngineError&) {
        return -1;
    }
    // A change a crash interrupted is undone first: its half-written record
    // is not one to count.
    if (repair && FileSystem::current().exists(Journal::pathFor(path)) && f->lockShareMode(true)) {
        try {
            Journal::recover(Journal::pathFor(path));
        } catch (const EngineError&) {
            return -1;
        }
    }
    unsigned char h[32];
    if (f->readAt(0, h, 32) != 32) return -1;
    uint32_t count = le32(h + 4);
    uint32_t hl = le16(h + 8), rl = le16(h + 10);
    if (rl == 0 || hl < 33) return -1;
    uint64_t size = f->size();
    if (size < hl) return -1;
    uint64_t byFile = (size - hl) / rl;
    if (byFile == count) return -1;
    if (repair) {
        if (byFile > 0xFFFFFFFFull) return -1;
        if (!f->lockShareMode(true)) return -1;
        unsigned char c[4];
        putLe32(c, static_cast<uint32_t>(byFile));
        f->writeAt(4, c, 4);
        f->sync();
    }
    return static_cast<long>(byFile);
}

// ---------------------------------------------------------------- open

namespace {
std::string findCompanion(const std::string& tablePath, const char* extUpper) {
    std::string stem = stemOf(tablePath);
    std::string ext = extUpper;
    std::string lower = ext;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Same case as the table's extension first, then both cases.
    std::string tableExt = extOf(tablePath);
    bool tableUpper = !tableExt.empty() && std::isupper(static_cast<unsigned char>(tableExt.back()));
    const std::string candidates[] = {stem + (tableUpper ? ext : lower), stem + ext, stem + lower};
    for (const auto& c : candidates)
        if (FileSystem::current().exists(c)) return c;
    // Mixed case: look at the folder.
    return {};
}

std::string memoExtFor(MemoFormat f) {
    switch (f) {
    case MemoFormat::Dbt3: case MemoFormat::Dbt4: return ".DBT";
    case MemoFormat::Fpt: return ".FPT";
    case MemoFormat::Smt: return ".SMT";
    default: return {};
    }
}
} // namespace

namespace {
// A pack or zap that did not finish: before its marker the new files are
// incomplete and go; with the marker they are complete and take the old
// files' place. Returns the index files named in the marker, still to be
// rebuilt (the marker stays until they are). Nothing is done while another
// process has the table open.
std::vector<std::string> finishInterruptedRewrite(const std::string& path) {
    auto& fs = FileSystem::current();
    std::string marker = path + ".pack$", tmpDbf = path + ".new$";
    static const char* const kMemoExts[] = {".DBT", ".FPT", ".SMT", ".dbt", ".fpt", ".smt"};
    bool hasMarker = fs.exists(marker);
    bool hasTemp = fs.exists(tmpDbf) || fs.exists(marker + "~");
    for (const char* ext : kMemoExts)
        hasTemp = hasTemp || fs.exists(stemOf(path) + ext + ".new$");
    if (!hasMarker && !hasTemp) return {};
    try {
        auto guard = fs.open(path, FileOpen::ReadOnly);
        if (!guard->lockShareMode(true)) return {};
        if (!hasMarker) {
            if (fs.exists(marker + "~")) fs.remove(marker + "~");
            if (fs.exists(tmpDbf)) fs.remove(tmpDbf);
            for (const char* ext : kMemoExts) {
                std::string tmpMemo = stemOf(path) + ext + ".new$";
                if (fs.exists(tmpMemo)) fs.remove(tmpMemo);
            }
            return {};
        }
        std::string list;
        {
            auto m = fs.open(marker, FileOpen::ReadOnly);
            uint64_t n = std::min<uint64_t>(m->size(), 1 << 20);
            list.resize(n);
            list.resize(m->readAt(0, list.data(), list.size()));
        }
        if (fs.exists(tmpDbf)) {
            for (const char* ext : kMemoExts) {
                std::string tmpMemo = stemOf(path) + ext + ".new$";
                if (fs.exists(tmpMemo)) fs.rename(tmpMemo, stemOf(path) + ext);
            }
            fs.rename(tmpDbf, path);
        }
        std::vector<std::string> indexes;
        for (size_t pos = 0; pos < list.size();) {
            size_t nl = list.find('\n', pos);
            if (nl == std::string::npos) nl = list.size();
            if (nl > pos) indexes.push_back(list.substr(pos, nl - pos));
            pos = nl + 1;
        }
        if (indexes.empty()) fs.remove(marker);
        return indexes;
    } catch (const EngineError&) {
        return {};
    }
}
} // namespace

std::unique_ptr<Table> Table::open(const std::string& path, ShareMode mode,
                                   std::optional<TableType> type) {
    std::unique_ptr<Table> t(new Table());
    t->path_ = path;
    t->mode_ = mode;

    // Finish or discard a whole-file rewrite that a crash interrupted.
    t->pendingRebuild_ = finishInterruptedRewrite(path);

    t->journal_ = std::make_unique<Journal>(Journal::pathFor(path));
    t->journal_->setKeepFile(mode == ShareMode::Exclusive);
    try {
        t->file_ = t->journal_->wrap(FileSystem::current().open(
            path, mode == ShareMode::ReadOnly ? FileOpen::ReadOnly : FileOpen::ReadWrite));
    } catch (const EngineError& e) {
        throw EngineError(ErrorCode::OpenFailed, openError(path), path);
    }
    if (!t->file_->lockShareMode(mode == ShareMode::Exclusive))
        throw EngineError(ErrorCode::Locked, openError(path), path);

    try {
        t->readHeader();
    } catch (const EngineError&) {
        // A change that never finished may be what damaged it.
        if (!FileSystem::current().exists(Journal::pathFor(path))) throw;
        Journal::recover(Journal::pathFor(path));
        t->readHeader();
    }

    if (type) {
        t->type_ = *type;
    } else {
        switch (t->version_) {
        case 0xF5: case 0x30: case 0x31: case 0x32: t->type_ = TableType::Fox; break;
        case 0xE5: case 0xE6: t->type_ = TableType::Nsx; break;
        default: t->type_ = TableType::Ntx; break;
        }
    }
    t->recoverJournal();

    // Memo file.
    bool needsMemo = versionHasMemo(t->version_) ||
                     std::any_of(t->fields_.begin(), t->fields_.end(),
                                 [](const FieldInfo& f) { return f.isMemo(); });
    if (t->isVisualFox() && !(t->tableFlags_ & 0x02) &&
        std::none_of(t->fields_.begin(), t->fields_.end(), [](const FieldInfo& f) { return f.isMemo(); }))
        needsMemo = false;
    if (needsMemo && std::any_of(t->fields_.begin(), t->fields_.end(),
                                 [](const FieldInfo& f) { return f.isMemo(); })) {
        MemoFormat mf;
        switch (t->version_) {
        case 0x83: case 0x87: case 0x86: case 0x03: mf = MemoFormat::Dbt3; break;
        case 0x7B: case 0x84: case 0x8B: case 0x8C: case 0xCB: case 0x04: mf = MemoFormat::Dbt4; break;
        case 0xE5: case 0xE6: mf = MemoFormat::Smt; break;
        default: mf = MemoFormat::Fpt; break;
        }
        // Tables that say FoxPro but carry a DBT (and the like): go by what is there.
        std::string memoPath = findCompanion(path, memoExtFor(mf).c_str());
        if (memoPath.empty()) {
            // Container files keep their memos under a companion extension: .DBC -> .DCT,
            // .SCX -> .SCT, .VCX -> .VCT, .FRX -> .FRT, .LBX -> .LBT, .MNX -> .MNT.
            std::string ext = path.size() > 4 ? upper(path.substr(path.size() - 4)) : std::string();
            std::string companion;
            if (ext == ".DBC") companion = ".DCT";
            else if (ext.size() == 4 && ext[0] == '.' && ext[3] == 'X' && ext != ".DBX")
                companion = ext.substr(0, 3) + "T";
            if (!companion.empty()) memoPath = findCompanion(path, companion.c_str());
        }
        if (memoPath.empty()) {
            for (MemoFormat alt : {MemoFormat::Fpt, MemoFormat::Dbt3, MemoFormat::Smt}) {
                std::string p = findCompanion(path, memoExtFor(alt).c_str());
                if (!p.empty()) {
                    mf = (alt == MemoFormat::Dbt3 && mf == MemoFormat::Dbt4) ? MemoFormat::Dbt4 : alt;
                    memoPath = p;
                    break;
                }
            }
        }
        if (memoPath.empty()) {
            // Read-only: the table opens, its memo values report the missing file when
            // read. Writing would lose the memo values for good, so it is refused.
            if (mode != ShareMode::ReadOnly)
                throw EngineError(ErrorCode::MemoMissing,
                                  "Memo file missing\rFile: " + stemOf(path) + memoExtFor(mf), path);
            t->record_.assign(t->recordSize_, ' ');
            t->goTop();
            return t;
        }
        t->memoPath_ = memoPath;
        t->memo_ = Memo::open(mf, memoPath, mode != ShareMode::ReadOnly);
        t->memo_->file = t->journal_->wrap(std::move(t->memo_->file));
    }

    t->record_.assign(t->recordSize_, ' ');
    t->finishRewrite();
    t->goTop();
    return t;
}

uint64_t Table::headerLockOffset() const {
    return lockSchemeFor(type_, tableFlags_, version_).header;
}

// A journal beside the table is the undo log of a change that never
// finished (its writer died): put the files back before anything reads them.
// A live writer of another process holds the header lock while its journal
// exists, so the journal is only taken for dead under that lock.
void Table::recoverJournal() {
    auto& fs = FileSystem::current();
    std::string journal = Journal::pathFor(path_);
    if (!fs.exists(journal)) return;
    uint64_t at = headerLockOffset();
    bool locked =
        mode_ == ShareMode::Exclusive || lockWithRetry(*file_, at, 1, true, settings().lockWaitMs);
    if (!locked) return; // its writer is still at work
    try {
        if (fs.exists(journal)) {
            Journal::recover(journal);
            readHeader();
        }
    } catch (const EngineError&) {
        if (mode_ != ShareMode::Exclusive) file_->unlockRange(at, 1);
        // Read-only use goes on with what is there; a writer must not.
        if (mode_ != ShareMode::ReadOnly) throw;
        return;
    }
    if (mode_ != ShareMode::Exclusive) file_->unlockRange(at, 1);
}

// The indexes an interrupted pack left stale are rebuilt now; then its marker goes.
void Table::finishRewrite() {
    if (pendingRebuild_.empty()) return;
    std::vector<std::string> files = std::move(pendingRebuild_);
    pendingRebuild_.clear();
    if (mode_ == ShareMode::ReadOnly) {
        orderCount();
        orders_->messages.push_back(
            "An interrupted pack left the indexes stale; open the table for writing to "
            "rebuild them\rFile: " +
            path_);
        return;
    }
    for (const auto& f : files) {
        try {
            openIndex(f);
        } catch (const EngineError&) {
            // gone: nothing to rebuild
        }
    }
    try {
        reindex();
        setOrder(0);
        closeIndexes();
        FileSystem::current().remove(path_ + ".pack$");
    } catch (const EngineError& e) {
        // The table opens all the same; the next open tries again.
        orders_->messages.push_back(std::string("Index not rebuilt after an interrupted pack: ") +
                                    e.what());
    }
}

void Table::readHeader() {
    auto corrupt = [this](const std::string& what) {
        throw EngineError(ErrorCode::Corrupt, "Table damaged: " + what + "\rFile: " + path_, path_);
    };
    uint64_t size = file_->size();
    if (size == 0) throw EngineError(ErrorCode::NotATable, "Not a table (empty file)\rFile: " + path_, path_);
    unsigned char h[68];
    std::memset(h, 0, sizeof h);
    size_t got = file_->readAt(0, h, sizeof h);
    if (got < 32) throw EngineError(ErrorCode::NotATable, "Not a table (file too short)\rFile: " + path_, path_);
    version_ = h[0];
    switch (version_) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x07: case 0x30: case 0x31: case 0x32:
    case 0x43: case 0x63: case 0x7B: case 0x83: case 0x84: case 0x87: case 0x8B: case 0x8C:
    case 0x8E: case 0xCB: case 0xE5: case 0xF5: case 0xFB: break;
    case 0x06: case 0x86: case 0xE6: case 0xF6:
        throw EngineError(ErrorCode::Unsupported, "Encrypted tables cannot be opened\rFile: " + path_, path_);
    default:
        throw EngineError(ErrorCode::NotATable, "Not a table (unknown version byte)\rFile: " + path_, path_);
    }
    if (h[2] < 1 || h[2] > 12 || h[3] < 1 || h[3] > 31) {
        // Many writers leave the date at zero; that alone is no damage.
        if (h[2] != 0 || h[3] != 0)
            throw EngineError(ErrorCode::NotATable, "Not a table (invalid date in header)\rFile: " + path_, path_);
    }
    recordCount_ = le32(h + 4);
    headerLength_ = le16(h + 8);
    recordSize_ = le16(h + 10);
    tableFlags_ = h[28];
    codePage_ = h[29];
    level7_ = (version_ == 0x04 || version_ == 0x8C);
    uint32_t fieldStart = level7_ ? 68 : 32;
    uint32_t descSize = level7_ ? 48 : 32;
    if (headerLength_ < fieldStart + 1) corrupt("header length too small");
    if (headerLength_ > size) corrupt("header length past the end of the file");
    if (recordSize_ < 1) corrupt("record length 0");
    if (recordCount_ > 0 && uint64_t(headerLength_) + uint64_t(recordSize_) * recordCount_ > size) {
        // Shorter than the header says: a crash during an append, or truncation.
        uint64_t fit = (size - headerLength_) / recordSize_;
        if (fit < recordCount_)
            corrupt("record count " + std::to_string(recordCount_) + " does not fit the file (room for " +
                    std::to_string(fit) + ")");
    }

    std::string header(headerLength_, '\0');
    if (file_->readAt(0, header.data(), headerLength_) != headerLength_) corrupt("header truncated");
    const auto* hp = reinterpret_cast<const unsigned char*>(header.data());

    fields_.clear();
    uint32_t offset = 1;
    bool terminated = false;
    for (uint32_t pos = fieldStart; pos < headerLength_; pos += descSize) {
        if (hp[pos] == 0x0D) {
            terminated = true;
            break;
        }
        if (pos + descSize > headerLength_) {
            // Fewer bytes than a descriptor are left: a terminator some writer spelt wrongly.
            // The header length is what counts; the record length check below still guards.
            terminated = true;
            break;
        }
        FieldInfo f;
        size_t nameLen = level7_ ? 32 : 11;
        for (size_t i = 0; i < nameLen && hp[pos + i]; ++i) f.name += static_cast<char>(hp[pos + i]);
        while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
        if (f.name.empty()) corrupt("field without a name");
        f.type = static_cast<char>(level7_ ? hp[pos + 32] : hp[pos + 11]);
        if (level7_) {
            f.width = hp[pos + 33];
            f.decimals = hp[pos + 34];
        } else {
            f.width = hp[pos + 16];
            f.decimals = hp[pos + 17];
            if (isVisualFox()) f.flags = hp[pos + 18];
        }
        if (f.type == 0 || static_cast<unsigned char>(f.type) < 0x20) {
            if (!(isVisualFox() && f.type == '0')) corrupt("field " + f.name + " has an invalid type");
        }
        f.offset = offset;
        offset += f.width;
        fields_.push_back(f);
        if (fields_.size() > 2048) corrupt("too many fields");
    }
    if (!terminated && !level7_) {
        // Some writers omit the terminator when the header is exactly full.
        if (fieldStart + fields_.size() * descSize != headerLength_ &&
            fieldStart + fields_.size() * descSize + 1 != headerLength_)
            corrupt("field list not terminated");
    }
    if (fields_.empty()) corrupt("no fields");
    // Character fields longer than 255: the decimals byte is the high byte of the length.
    if (offset != recordSize_) {
        uint32_t sum = 1;
        for (auto& f : fields_) {
            if (f.type == 'C' && !level7_) sum += f.width + f.decimals * 256;
            else sum += f.width;
        }
        if (sum == recordSize_) {
            uint32_t off = 1;
            for (auto& f : fields_) {
                if (f.type == 'C' && !level7_) {
                    f.width += f.decimals * 256;
                    f.decimals = 0;
                }
                f.offset = off;
                off += f.width;
            }
            offset = off;
        }
    }
    if (offset != recordSize_)
        corrupt("field lengths (" + std::to_string(offset) + ") do not match the record length (" +
                std::to_string(recordSize_) + ")");
    // VFP null and length bits.
    if (isVisualFox()) {
        int bit = 0;
        for (size_t i = 0; i < fields_.size(); ++i) {
            auto& f = fields_[i];
            if (f.type == '0') {
                nullFlagsField_ = static_cast<int>(i + 1);
                continue;
            }
            if (f.type == 'V' || f.type == 'Q') f.lengthBit = bit++;
            if (f.flags & 0x02) f.nullBit = bit++;
        }
        if (nullFlagsField_ && uint32_t(bit) > fields_[nullFlagsField_ - 1].width * 8)
            corrupt("null flags field too short");
    }
    // Memo fields must have a pointer layout we know.
    for (auto& f : fields_) {
        if (f.isMemo() && f.width != 4 && f.width != 10) corrupt("memo field " + f.name + " has an invalid length");
        if (f.type == 'D' && f.width != 8 && f.width != 3 && f.width != 4) corrupt("date field " + f.name + " has an invalid length");
    }
}

// ---------------------------------------------------------------- create

std::unique_ptr<Table> Table::create(const std::string& path, CreateLevel level,
                                     const std::vector<FieldSpec>& specs, uint8_t codePageMark) {
    if (specs.empty())
        throw EngineError(ErrorCode::InvalidArgument, "A table needs at least one field\rFile: " + path, path);
    bool vfp = level == CreateLevel::VisualFoxPro;
    bool l7 = level == CreateLevel::DBase7;
    bool hasMemo = false;
    std::vector<FieldInfo> fields;
    uint32_t offset = 1;
    for (const auto& s : specs) {
        FieldInfo f;
        f.name = upper(s.name);
        size_t maxName = l7 ? 31 : 10;
        if (f.name.empty() || f.name.size() > maxName)
            throw EngineError(ErrorCode::InvalidArgument, "Invalid field name: " + s.name, path);
        for (const auto& other : fields)
            if (other.name == f.name)
                throw EngineError(ErrorCode::InvalidArgument, "Duplicate field name: " + s.name, path);
        f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(s.type)));
        f.width = s.width;
        f.decimals = s.decimals;
        switch (f.type) {
        case 'C':
            if (f.width < 1 || f.width > (l7 || vfp ? 254u : 65535u))
                throw EngineError(ErrorCode::InvalidArgument, "Invalid width for field " + f.name, path);
            f.decimals = 0;
            break;
        case 'N': case 'F':
            if (f.width < 1 || f.width > 32 || (f.decimals > 0 && f.decimals + 2 > f.width))
                throw EngineError(ErrorCode::InvalidArgument, "Invalid width for field " + f.name, path);
            break;
        case 'D': f.width = 8; f.decimals = 0; break;
        case 'L': f.width = 1; f.decimals = 0; break;
        case 'M': case 'G': case 'P': case 'B':
            if (f.type == 'B' && vfp) { f.width = 8; break; }
            if ((f.type == 'G' || f.type == 'P') && !(vfp || level == CreateLevel::FoxPro || level == CreateLevel::Six))
                throw EngineError(ErrorCode::Unsupported, "Field type " + std::string(1, f.type) + " not available", path);
            f.width = vfp ? 4 : 10;
            f.decimals = 0;
            hasMemo = true;
            break;
        case 'I':
            if (!vfp) throw EngineError(ErrorCode::Unsupported, "Field type I not available at this level", path);
            f.width = 4; f.decimals = 0; break;
        case 'Y': case 'T':
            if (!vfp) throw EngineError(ErrorCode::Unsupported, "Field type " + std::string(1, f.type) + " not available at this level", path);
            f.width = 8; f.decimals = f.type == 'Y' ? 4 : 0; break;
        default:
            throw EngineError(ErrorCode::Unsupported, "Field type " + std::string(1, f.type) + " cannot be created", path);
        }
        f.offset = offset;
        offset += f.width;
        fields.push_back(f);
    }
    if (offset > 65535)
        throw EngineError(ErrorCode::InvalidArgument, "Record longer than 65535 bytes", path);

    uint8_t version = 0x03;
    MemoFormat mf = MemoFormat::None;
    uint32_t blockSize = 512;
    std::string memoExt;
    switch (level) {
    case CreateLevel::DBase3: version = hasMemo ? 0x83 : 0x03; mf = MemoFormat::Dbt3; memoExt = ".DBT"; break;
    case CreateLevel::FoxPro: version = hasMemo ? 0xF5 : 0x03; mf = MemoFormat::Fpt; blockSize = 64; memoExt = ".FPT"; break;
    case CreateLevel::Six: version = hasMemo ? 0xE5 : 0x03; mf = MemoFormat::Smt; blockSize = 64; memoExt = ".SMT"; break;
    case CreateLevel::DBase4: version = hasMemo ? 0x8B : 0x03; mf = MemoFormat::Dbt4; memoExt = ".DBT"; break;
    case CreateLevel::DBase7: version = hasMemo ? 0x8C : 0x04; mf = MemoFormat::Dbt4; memoExt = ".DBT"; break;
    case CreateLevel::VisualFoxPro: version = 0x30; mf = MemoFormat::Fpt; blockSize = 64; memoExt = ".FPT"; break;
    }
    bool foxYear = level == CreateLevel::FoxPro || vfp;
    uint32_t fieldStart = l7 ? 68 : 32, descSize = l7 ? 48 : 32;
    uint32_t headerLength = fieldStart + descSize * static_cast<uint32_t>(fields.size()) + 1;
    if (level == CreateLevel::Six) headerLength += 1; // 0D 00
    if (vfp) headerLength += 263;
    if (headerLength > 65535) throw EngineError(ErrorCode::InvalidArgument, "Too many fields", path);

    std::string header(headerLength, '\0');
    auto* h = reinterpret_cast<unsigned char*>(header.data());
    h[0] = version;
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    int year = tm.tm_year + 1900;
    h[1] = static_cast<unsigned char>(foxYear ? year % 100 : year - 1900);
    h[2] = static_cast<unsigned char>(tm.tm_mon + 1);
    h[3] = static_cast<unsigned char>(tm.tm_mday);
    putLe16(h + 8, headerLength);
    putLe16(h + 10, offset);
    if (vfp && hasMemo) h[28] = 0x02;
    h[29] = codePageMark;
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        auto* d = h + fieldStart + i * descSize;
        std::memcpy(d, f.name.data(), f.name.size());
        if (l7) {
            d[32] = static_cast<unsigned char>(f.type);
            d[33] = static_cast<unsigned char>(f.width);
            d[34] = static_cast<unsigned char>(f.decimals);
        } else {
            d[11] = static_cast<unsigned char>(f.type);
            if (vfp || level == CreateLevel::FoxPro) putLe32(d + 12, f.offset);
            if (f.type == 'C' && f.width > 255) {
                d[16] = static_cast<unsigned char>(f.width & 0xFF);
                d[17] = static_cast<unsigned char>(f.width >> 8);
            } else {
                d[16] = static_cast<unsigned char>(f.width);
                d[17] = static_cast<unsigned char>(f.decimals);
            }
            if (vfp && f.type == 'B' && f.width == 8) d[18] = 0;
        }
    }
    h[fieldStart + descSize * fields.size()] = 0x0D;

    auto& fs = FileSystem::current();
    // What a crash left of an earlier table of that name belongs to no table now.
    for (const std::string& leftover : {Journal::pathFor(path), path + ".pack$", path + ".pack$~", path + ".new$"})
        if (fs.exists(leftover)) fs.remove(leftover);
    {
        auto f = fs.open(path, FileOpen::Create);
        f->writeAt(0, header.data(), header.size());
        const char eof = 0x1A;
        f->writeAt(header.size(), &eof, 1);
        f->sync();
    }
    if (hasMemo) {
        std::string memoPath = stemOf(path) + memoExt;
        std::string e = extOf(path);
        if (!e.empty() && std::islower(static_cast<unsigned char>(e.back()))) {
            for (auto& c : memoPath.replace(memoPath.size() - 4, 4, memoExt))
                (void)c;
            std::string lowerExt = memoExt;
            for (auto& c : lowerExt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            memoPath = stemOf(path) + lowerExt;
        }
        auto m = Memo::create(mf, memoPath, blockSize, upper(baseName(path)));
        m->file->sync();
    }
    std::optional<TableType> type;
    switch (level) {
    case CreateLevel::FoxPro: case CreateLevel::VisualFoxPro: type = TableType::Fox; break;
    case CreateLevel::Six: type = TableType::Nsx; break;
    default: type = TableType::Ntx; break;
    }
    return open(path, ShareMode::Exclusive, type);
}

// ---------------------------------------------------------------- close, header

void Table::close() {
    if (!file_) return;
    std::exception_ptr failure;
    try {
        // A change whose write failed was reported as failed: it is dropped,
        // not tried again behind the caller's back.
        if (commitFailed_) revert();
        commit();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        flush(); // the appends held so far, whatever became of the last one
        if (!failure && headerDirty_ && mode_ != ShareMode::ReadOnly) {
            writeHeader();
            writeEof();
        }
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    try {
        ordersClose();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    unlockAll();
    try {
        journal_->close();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    memo_.reset();
    file_.reset();
    filter_.reset();
    orders_.reset();
    pendingMemos_.clear();
    dirty_ = appended_ = commitFailed_ = false;
    if (failure) std::rethrow_exception(failure);
}

void Table::writeHeader() {
    unsigned char h[8];
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    int year = tm.tm_year + 1900;
    bool foxYear = version_ == 0xF5 || isVisualFox();
    h[0] = version_;
    h[1] = static_cast<unsigned char>(foxYear ? year % 100 : year - 1900);
    h[2] = static_cast<unsigned char>(tm.tm_mon + 1);
    h[3] = static_cast<unsigned char>(tm.tm_mday);
    putLe32(h + 4, recordCount_);
    file_->writeAt(0, h, 8);
    headerDirty_ = false;
}

void Table::writeEof() {
    const char eof = 0x1A;
    uint64_t end = uint64_t(headerLength_) + uint64_t(recordSize_) * recordCount_;
    if (mode_ == ShareMode::Exclusive) {
        file_->writeAt(end, &eof, 1);
        if (file_->size() > end + 1) file_->truncate(end + 1);
    } else if (file_->size() <= end + 1) {
        file_->writeAt(end, &eof, 1);
    }
}

void Table::setTableFlags(uint8_t flags) {
    ensureWritable();
    tableFlags_ = flags;
    file_->writeAt(28, &flags, 1);
}

std::string Table::lastUpdate() const {
    unsigned char h[4] = {0, 0, 0, 0};
    if (file_) file_->readAt(0, h, 4);
    int y = h[1] < 80 ? 2000 + h[1] : 1900 + h[1];
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", h[3], h[2], y);
    return buf;
}

uint32_t Table::countFromFileSize() {
    uint64_t size = file_->size();
    if (size < headerLength_) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>((size - headerLength_) / recordSize_, 0xFFFFFFFFu));
}

uint32_t Table::recordCount() {
    if (appended_ && dirty_) return recordCount_ + 1; // the record not yet written
    if (file_ && mode_ == ShareMode::Shared && !dirty_) {
        unsigned char c[4];
        if (file_->readAt(4, c, 4) == 4) {
            uint32_t n = le32(c);
            // Another program may have appended; never trust a count past the data.
            recordCount_ = std::min(n, countFromFileSize());
        }
    }
    return recordCount_;
}

MemoFormat Table::memoFormat() const { return memo_ ? memo_->format : MemoFormat::None; }
uint32_t Table::memoBlockSize() const { return memo_ ? memo_->blockSize : 0; }

bool Table::holding() const { return journal_ && journal_->deferring(); }

void Table::ensureWritable() {
    if (!file_) throw EngineError(ErrorCode::InvalidArgument, "Table is closed", path_);
    if (mode_ == ShareMode::ReadOnly)
        throw EngineError(ErrorCode::ReadOnly, "Table is opened read-only\rFile: " + path_, path_);
}

// ---------------------------------------------------------------- fields

void Table::badField(int number) const {
    throw EngineError(ErrorCode::InvalidArgument, "Invalid field number " + std::to_string(number), path_);
}

int Table::fieldNumber(std::string_view name) const {
    std::string u = upper(name);
    while (!u.empty() && u.back() == ' ') u.pop_back();
    for (size_t i = 0; i < fields_.size(); ++i)
        if (upper(fields_[i].name) == u) return static_cast<int>(i + 1);
    return 0;
}

// ---------------------------------------------------------------- records

namespace {
void blankField(std::string& rec, const FieldInfo& f, bool vfp) {
    char fill = ' ';
    switch (f.type) {
    case 'I': case 'Y': case 'T': case '0': case '+': case 'O': case '@': case 'Q': fill = '\0'; break;
    case 'B': fill = f.width == 8 ? '\0' : ' '; break;
    case 'M': case 'G': case 'P': case 'W': fill = (f.width == 4) ? '\0' : ' '; break;
    case 'V': fill = vfp ? ' ' : '\0'; break;
    default: break;
    }
    std::memset(rec.data() + f.offset, fill, f.width);
}
} // namespace

bool Table::fromReadAhead(uint32_t recno) const {
    if (recno < readAheadFirst_ || recno >= readAheadFirst_ + readAheadCount_) return false;
    std::memcpy(record_.data(), readAhead_.data() + size_t(recno - readAheadFirst_) * recordSize_,
                recordSize_);
    return true;
}

// Reads the pending current record. A walk in natural order reads a block
// ahead in exclusive use (or when bulk reading is on); everything else reads
// the one record, so shared use always sees what is on disk now.
void Table::fetch() const {
    if (fromReadAhead(recno_)) {
        pending_ = false;
        return;
    }
    uint64_t pos = uint64_t(headerLength_) + uint64_t(recno_ - 1) * recordSize_;
    if (sequential_ && (mode_ == ShareMode::Exclusive || fastRead_) && recno_ <= recordCount_) {
        size_t bytes = fastRead_ ? kReadAheadBytes : kWalkAheadBytes;
        uint32_t n = static_cast<uint32_t>(std::max<size_t>(1, bytes / recordSize_));
        n = std::min(n, recordCount_ - recno_ + 1);
        readAhead_.resize(size_t(n) * recordSize_);
        size_t got = file_->readAt(pos, readAhead_.data(), readAhead_.size());
        readAheadFirst_ = recno_;
        readAheadCount_ = static_cast<uint32_t>(got / recordSize_);
        if (fromReadAhead(recno_)) {
            pending_ = false;
            return;
        }
    }
    size_t got = file_->readAt(pos, record_.data(), recordSize_);
    if (got != recordSize_)
        throw EngineError(ErrorCode::Corrupt,
                          "Table damaged: record " + std::to_string(recno_) +
                              " truncated\rFile: " + path_,
                          path_);
    pending_ = false;
}

bool Table::loadRecord(uint32_t recno) {
    if (recno < 1 || recno > recordCount_) return false;
    uint64_t pos = uint64_t(headerLength_) + uint64_t(recno - 1) * recordSize_;
    if (fastRead_) {
        if (recno < readAheadFirst_ || recno >= readAheadFirst_ + readAheadCount_) {
            uint32_t n = static_cast<uint32_t>(std::max<size_t>(1, kReadAheadBytes / recordSize_));
            n = std::min(n, recordCount_ - recno + 1);
            readAhead_.resize(size_t(n) * recordSize_);
            size_t got = file_->readAt(pos, readAhead_.data(), readAhead_.size());
            readAheadFirst_ = recno;
            readAheadCount_ = static_cast<uint32_t>(got / recordSize_);
            if (readAheadCount_ == 0) return false;
        }
        std::memcpy(record_.data(), readAhead_.data() + size_t(recno - readAheadFirst_) * recordSize_,
                    recordSize_);
    } else if (!(mode_ == ShareMode::Exclusive && fromReadAhead(recno))) {
        size_t got = file_->readAt(pos, record_.data(), recordSize_);
        if (got != recordSize_) {
            throw EngineError(ErrorCode::Corrupt, "Table damaged: record " + std::to_string(recno) +
                                                      " truncated\rFile: " + path_, path_);
        }
    }
    recno_ = recno;
    pending_ = false;
    return true;
}

void Table::loadCurrent(uint32_t recno) {
    if (!loadRecord(recno)) {
        recno_ = recordCount_ + 1;
        eof_ = true;
        pending_ = false;
        record_.assign(recordSize_, ' ');
        for (const auto& f : fields_) blankField(record_, f, isVisualFox());
    }
}

// The record `recno` is in the buffer already: make it current.
void Table::settleLoaded(uint32_t recno) {
    dirty_ = false;
    appended_ = false;
    recno_ = recno;
    eof_ = false;
    pending_ = false;
}

// The record `recno` (within the table) becomes current without being read.
void Table::settleLazy(uint32_t recno, bool sequential) {
    dirty_ = false;
    appended_ = false;
    recno_ = recno;
    eof_ = false;
    pending_ = true;
    sequential_ = sequential;
}

void Table::settle(uint32_t recno) {
    dirty_ = false;
    appended_ = false;
    if (recno >= 1 && recno <= recordCount_) {
        settleLazy(recno, false);
    } else if (recno == 0) {
        loadCurrent(0);
        recno_ = recordCount_ + 1;
        eof_ = true;
    } else {
        loadCurrent(recno);
        eof_ = false;
    }
}

// Walks forward from `from` (natural order or the active order) to the first
// record that passes the filter; EOF when none.
void Table::moveForward(uint32_t from, bool inclusive) {
    bool filtered = hasFilter();
    if (hasActiveOrder()) {
        uint32_t r = inclusive ? from : orderStep(OrderStep::Next);
        if (!filtered) {
            while (r > recordCount_) { // an entry past the last record (stale index): step on from it
                recno_ = r;
                r = orderStep(OrderStep::Next);
            }
            if (r != 0)
                settleLazy(r, false);
            else
                settle(0);
            return;
        }
        while (r != 0) {
            if (!loadRecord(r)) {
                recno_ = r; // an entry past the last record (stale index): step on from it
            } else if (passesFilter()) {
                settleLoaded(r);
                return;
            }
            r = orderStep(OrderStep::Next);
        }
        settle(0);
        return;
    }
    uint32_t count = recordCount_;
    if (!filtered) {
        uint32_t r = inclusive ? from : from + 1;
        if (r >= 1 && r <= count)
            settleLazy(r, true);
        else
            settle(0);
        return;
    }
    for (uint32_t r = inclusive ? from : from + 1; r >= 1 && r <= count; ++r) {
        r = filterCandidate(r, true); // query and bitmap: jump to the next hit
        if (r == 0 || r > count) break;
        if (!loadRecord(r)) break;
        if (passesFilter()) {
            settleLoaded(r);
            return;
        }
    }
    settle(0);
}

void Table::moveBackward(uint32_t from, bool inclusive) {
    bool filtered = hasFilter();
    if (hasActiveOrder()) {
        uint32_t r = inclusive ? from : orderStep(OrderStep::Prev);
        if (!filtered) {
            while (r > recordCount_) { // an entry past the last record (stale index): step on from it
                recno_ = r;
                r = orderStep(OrderStep::Prev);
            }
            if (r != 0)
                settleLazy(r, false);
            else
                settle(0);
            return;
        }
        while (r != 0) {
            if (!loadRecord(r)) {
                recno_ = r; // an entry past the last record (stale index): step on from it
            } else if (passesFilter()) {
                settleLoaded(r);
                return;
            }
            r = orderStep(OrderStep::Prev);
        }
        settle(0);
        return;
    }
    if (!filtered) {
        uint32_t r = inclusive ? from : from - 1;
        if (r >= 1 && r <= recordCount_)
            settleLazy(r, false);
        else
            settle(0);
        return;
    }
    for (uint32_t r = inclusive ? from : from - 1; r >= 1 && r <= recordCount_; --r) {
        r = filterCandidate(r, false);
        if (r == 0 || r > recordCount_) break;
        if (!loadRecord(r)) break;
        if (passesFilter()) {
            settleLoaded(r);
            return;
        }
    }
    settle(0);
}

void Table::goTop() {
    commit();
    recordCount();
    bof_ = false;
    if (hasActiveOrder()) {
        uint32_t r = orderStep(OrderStep::First);
        if (r == 0) settle(0); else moveForward(r, true);
    } else {
        moveForward(1, true);
    }
    if (eof_) bof_ = true;
}

void Table::goBottom() {
    commit();
    recordCount();
    bof_ = false;
    if (hasActiveOrder()) {
        uint32_t r = orderStep(OrderStep::Last);
        if (r == 0) settle(0); else moveBackward(r, true);
    } else {
        moveBackward(recordCount_, true);
    }
    if (eof_) bof_ = true;
}

void Table::skip(long count) {
    // The next record in natural order: nothing to read until it is looked at.
    if (count == 1 && !dirty_ && !eof_ && recno_ < recordCount_ && !hasActiveOrder() &&
        !hasFilter()) {
        settleLazy(recno_ + 1, true);
        bof_ = false;
        return;
    }
    commit();
    if (count == 0) {
        if (!eof_) loadCurrent(recno_);
        return;
    }
    bof_ = false;
    if (count > 0) {
        while (count-- > 0 && !eof_) {
            uint32_t cur = recno_;
            if (hasActiveOrder()) moveForward(cur, false);
            else moveForward(cur, false);
        }
        return;
    }
    while (count++ < 0) {
        uint32_t cur = recno_;
        if (eof_) {
            // From end of file one step back is the last record.
            goBottom();
            if (eof_) {
                bof_ = true;
                return;
            }
            continue;
        }
        if (hasActiveOrder()) moveBackward(cur, false);
        else moveBackward(cur, false);
        if (eof_) {
            // Ran off the top: stay on the first record with bof set.
            moveForward(cur, true);
            bof_ = true;
            return;
        }
    }
}

void Table::go(uint32_t recno) {
    commit();
    recordCount();
    bof_ = false;
    if (recno >= 1 && recno <= recordCount_) {
        settle(recno);
    } else {
        settle(0);
        if (recno == 0) bof_ = true;
    }
}

std::string_view Table::rawRecord() const {
    if (pending_) fetch();
    return record_;
}

void Table::startEdit() {
    ensureWritable();
    if (eof_) throw EngineError(ErrorCode::InvalidArgument, "No current record (end of file)", path_);
    if (pending_) fetch();
    if (mode_ == ShareMode::Shared && !dirty_) {
        if (std::find(lockedRecords_.begin(), lockedRecords_.end(), recno_) == lockedRecords_.end()) {
            if (!lockRecord(recno_))
                throw EngineError(ErrorCode::Locked,
                                  "Record " + std::to_string(recno_) + " is locked by another user\rFile: " + path_,
                                  path_);
            // Re-read after the lock: another program may have changed it.
            bool fr = fastRead_;
            fastRead_ = false;
            loadCurrent(recno_);
            fastRead_ = fr;
        }
    }
    if (!dirty_) savedRecord_ = record_; // the record as stored, for the orders
    dirty_ = true;
}

void Table::putRawRecord(std::string_view bytes) {
    if (bytes.size() != recordSize_)
        throw EngineError(ErrorCode::InvalidArgument, "Record length mismatch", path_);
    startEdit();
    record_.assign(bytes);
}

// One change to the table's files: in shared use under the header lock (the
// lock other programs take to append or to write the header), with every
// first write of a byte range journaled. Leaving the scope without commit()
// puts the files back.
struct Table::WriteTx {
    Table& t;
    bool headerLocked = false, done = false;
    uint64_t at = 0;
    explicit WriteTx(Table& table) : t(table) {
        t.flush(); // held appends go first, as a change of their own
        if (t.mode_ == ShareMode::Shared) {
            at = t.headerLockOffset();
            if (!lockWithRetry(*t.file_, at, 1, true, settings().lockWaitMs))
                throw EngineError(ErrorCode::Locked,
                                  "Table is locked by another user\rFile: " + t.path_, t.path_);
            headerLocked = true;
            // A writer that died left its journal: undo its change first.
            try {
                if (Journal::recover(Journal::pathFor(t.path_))) t.ordersReload();
            } catch (...) {
                release();
                throw;
            }
        }
        t.journal_->begin();
    }
    void commit() {
        t.journal_->commit();
        done = true;
    }
    void release() {
        if (headerLocked) t.file_->unlockRange(at, 1);
        headerLocked = false;
    }
    ~WriteTx() {
        if (!done) {
            try {
                t.journal_->rollback();
            } catch (...) {
                // The journal stays; the next open of the table undoes the change.
            }
        }
        release();
    }
    WriteTx(const WriteTx&) = delete;
    WriteTx& operator=(const WriteTx&) = delete;
};

void Table::writeRecord() {
    uint64_t pos = uint64_t(headerLength_) + uint64_t(recno_ - 1) * recordSize_;
    ordersBeforeWrite(recno_, savedRecord_);
    if (appended_) {
        // Record and EOF marker first, then the count that makes them visible.
        std::string withEof = record_;
        withEof.push_back('\x1A');
        file_->writeAt(pos, withEof.data(), withEof.size());
        recordCount_ = recno_;
        if (!journal_->deferring()) writeHeader(); // held appends: once, when written
    } else {
        file_->writeAt(pos, record_.data(), recordSize_);
    }
    if (recno_ >= readAheadFirst_ && recno_ < readAheadFirst_ + readAheadCount_)
        std::memcpy(readAhead_.data() + size_t(recno_ - readAheadFirst_) * recordSize_, record_.data(),
                    recordSize_);
    ordersAfterWrite(recno_, record_, appended_);
    headerDirty_ = true;
}

void Table::commit() {
    if (!dirty_ || !file_) return;
    ensureWritable();
    // What the table was before, to go back to when the write fails.
    const std::string before = record_;
    const uint32_t countBefore = recordCount_, recnoBefore = recno_;
    const size_t locksBefore = lockedRecords_.size();
    try {
        ordersRequireWritable();
    } catch (...) {
        commitFailed_ = true;
        throw;
    }
    if (mode_ == ShareMode::Exclusive && holdLimitBytes() > 0) {
        commitHeld();
        return;
    }
    try {
        WriteTx tx(*this);
        if (appended_ && mode_ == ShareMode::Shared) {
            // Another program may have appended since: the record goes after theirs.
            unsigned char c[4] = {0, 0, 0, 0};
            file_->readAt(4, c, 4);
            recordCount_ = std::max(le32(c), countFromFileSize());
            if (recordCount_ == 0xFFFFFFFFu)
                throw EngineError(ErrorCode::InvalidArgument, "Table full", path_);
            recno_ = recordCount_ + 1;
            if (!lockRecord(recno_))
                throw EngineError(ErrorCode::Locked,
                                  "Record " + std::to_string(recno_) +
                                      " is locked by another user\rFile: " + path_,
                                  path_);
        }
        writePendingMemos();
        writeRecord();
        if (mode_ == ShareMode::Shared && !appended_) writeHeader(); // date of last update
        tx.commit();
    } catch (...) {
        // The journal put the files back; so goes the table.
        record_ = before;
        recordCount_ = countBefore;
        while (lockedRecords_.size() > locksBefore)
            unlockRecord(lockedRecords_.back());
        recno_ = recnoBefore;
        readAheadCount_ = 0;
        commitFailed_ = true;
        try {
            ordersReload(); // their caches may hold what was undone
        } catch (...) {
        }
        throw;
    }
    savedRecord_ = record_;
    pendingMemos_.clear();
    dirty_ = false;
    appended_ = false;
    commitFailed_ = false;
    if (mode_ == ShareMode::Shared) unlockRecord(recno_);
}

// How many bytes a commit in exclusive use may hold back: appends with no
// index to keep current by one setting, changes and appends with their index
// pages by the other; 0 = written at once.
unsigned Table::holdLimitBytes() {
    const auto& st = settings();
    if (appended_ && !indexFilesOpen()) return st.appendHoldBytes;
    return st.changeHoldRecords > 0 ? st.changeHoldBytes : 0;
}

// A commit in exclusive use: memo, record and index pages go to memory (the
// journal holds the writes back) and are written with the others held in one
// change once enough are held. A commit that fails halfway takes back its own
// writes; the ones held before it are written, as they were reported saved.
void Table::commitHeld() {
    const uint32_t countBefore = recordCount_;
    const bool indexed = indexFilesOpen();
    const bool first = !journal_->deferring();
    if (first) {
        heldBase_ = recordCount_;
        heldChanges_ = 0;
        journal_->setDeferring(true);
    }
    // The edit as it stands, for a group of this record alone whose write
    // fails: the record is then pending again, as after a failed commit.
    soleHeld_.reset();
    if (first) soleHeld_ = HeldEdit{recno_, record_, savedRecord_, pendingMemos_, appended_};
    journal_->beginStep();
    try {
        writePendingMemos();
        writeRecord();
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        recordCount_ = countBefore;
        readAheadCount_ = 0;
        commitFailed_ = true;
        if (!journal_->undoStep()) {
            journal_->dropDeferred();
            journal_->setDeferring(false);
            recordCount_ = heldBase_;
        }
        try {
            flush();
        } catch (...) {
        }
        try {
            ordersReload(); // their caches may hold what was taken back
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    journal_->endStep();
    savedRecord_ = record_;
    pendingMemos_.clear();
    dirty_ = false;
    if (!appended_ || indexed) ++heldChanges_;
    appended_ = false;
    commitFailed_ = false;
    const unsigned limit =
        heldChanges_ > 0 ? settings().changeHoldBytes : settings().appendHoldBytes;
    if (journal_->deferredBytes() >= limit || heldChanges_ >= settings().changeHoldRecords) flush();
}

void Table::flush() {
    if (!journal_ || !journal_->deferring()) return;
    try {
        writeHeader(); // the count of all of them, written last
        journal_->setDeferring(false);
        journal_->begin();
        journal_->flushDeferred();
        journal_->commit();
    } catch (...) {
        journal_->setDeferring(false);
        journal_->dropDeferred();
        try {
            journal_->rollback();
        } catch (...) {
            // The journal stays; the next open of the table undoes the change.
        }
        const bool changes = heldChanges_ > 0;
        heldChanges_ = 0;
        recordCount_ = heldBase_;
        readAheadCount_ = 0;
        if (soleHeld_ && !dirty_ && recno_ == soleHeld_->recno) {
            record_ = std::move(soleHeld_->record);
            savedRecord_ = std::move(soleHeld_->saved);
            pendingMemos_ = std::move(soleHeld_->memos);
            appended_ = soleHeld_->appended;
            dirty_ = commitFailed_ = true;
            pending_ = false;
        } else if (recno_ > recordCount_ && !dirty_) {
            recno_ = recordCount_ + 1;
            eof_ = true;
            pending_ = false;
            record_.assign(recordSize_, ' ');
        } else if (changes && !dirty_) {
            pending_ = true; // the record as the file has it again
        } else if (changes && dirty_ && appended_) {
            recno_ = recordCount_ + 1;
        } else if (changes && dirty_) {
            savedRecord_.assign(recordSize_, ' ');
            file_->readAt(uint64_t(headerLength_) + uint64_t(recno_ - 1) * recordSize_,
                          savedRecord_.data(), recordSize_);
        }
        soleHeld_.reset();
        if (changes) {
            try {
                ordersReload(); // their caches hold what was dropped
            } catch (...) {
            }
        }
        throw;
    }
    heldChanges_ = 0;
    soleHeld_.reset();
}

void Table::revert() {
    if (!dirty_) return;
    bool wasAppended = appended_;
    pendingMemos_.clear();
    dirty_ = false;
    appended_ = false;
    commitFailed_ = false;
    if (mode_ == ShareMode::Shared) unlockRecord(recno_);
    if (wasAppended) {
        settle(0);
    } else {
        record_ = savedRecord_;
    }
}

void Table::setFastRead(bool on) {
    fastRead_ = on;
    readAheadCount_ = 0;
    readAheadFirst_ = 0;
    if (!on) readAhead_.clear();
}

void Table::appendBlank() {
    commit();
    ensureWritable();
    uint32_t count = recordCount(); // in shared use as the file has it now
    if (count == 0xFFFFFFFFu) throw EngineError(ErrorCode::InvalidArgument, "Table full", path_);
    record_.assign(recordSize_, ' ');
    for (const auto& f : fields_) blankField(record_, f, isVisualFox());
    recno_ = count + 1;
    eof_ = bof_ = false;
    savedRecord_ = record_;
    pending_ = false; // the blank record is the current one, not what the file has there
    readAheadCount_ = 0;
    appended_ = true;
    dirty_ = true; // written, with its index keys, by commit()
}

// ---------------------------------------------------------------- typed access


namespace {
std::string trimBoth(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\0')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\0')) --b;
    return std::string(s.substr(a, b - a));
}
bool parseNumber(std::string_view text, double& out) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\0')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\0')) --b;
    if (a == b) return false;
    text = text.substr(a, b - a);
    if (text.find_first_not_of('*') == std::string_view::npos) return false; // overflow stars
    {
        // Plain decimals of up to 15 digits (nearly every N field): an integer
        // divided by an exact power of ten is the correctly rounded value.
        static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        size_t i = 0;
        bool negative = false;
        if (text[0] == '-' || text[0] == '+') {
            negative = text[0] == '-';
            ++i;
        }
        int64_t mantissa = 0;
        int digits = 0, decimals = -1;
        bool plain = i < text.size();
        for (; i < text.size() && plain; ++i) {
            char c = text[i];
            if (c >= '0' && c <= '9') {
                mantissa = mantissa * 10 + (c - '0');
                if (++digits > 15) plain = false;
                if (decimals >= 0) ++decimals;
            } else if ((c == '.' || c == ',') && decimals < 0) {
                decimals = 0;
            } else {
                plain = false;
            }
        }
        if (plain && digits > 0) {
            double v = static_cast<double>(mantissa);
            if (decimals > 0) v /= kPow10[decimals];
            out = negative ? -v : v;
            return true;
        }
    }
    // Decimal comma as some writers store it; strtod needs a terminated copy anyway.
    char small[64];
    std::string big;
    char* buf = small;
    if (text.size() >= sizeof small) {
        big.assign(text);
        buf = big.data();
    } else {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
    }
    for (size_t i = 0; i < text.size(); ++i)
        if (buf[i] == ',') buf[i] = '.';
    if (buf[0] == '+') ++buf;
    auto [end, ec] = std::from_chars(buf, buf + std::strlen(buf), out);
    if (ec != std::errc() || *end != '\0') {
        // from_chars does not take ".5" style leading dots with a sign: fall back.
        char* e = nullptr;
        out = std::strtod(buf, &e);
        if (!e || *e != '\0') return false;
    }
    return std::isfinite(out);
}
int64_t le64s(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return static_cast<int64_t>(v);
}
double leDouble(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
// dBase 7 stores numbers big-endian with the sign bit flipped so bytes sort.
double level7Double(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    if (v & 0x8000000000000000ull) v &= ~0x8000000000000000ull;
    else v = ~v;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
// Timestamps are plain big-endian doubles: milliseconds since 1 Jan of year 1
// minus one day (JD 1721425). Unlike the numbers, the sign bit is not flipped.
double level7Timestamp(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    double d;
    std::memcpy(&d, &v, 8);
    return std::isfinite(d) ? d : 0.0;
}
void putLevel7Timestamp(unsigned char* p, double ms) {
    uint64_t v;
    std::memcpy(&v, &ms, 8);
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}
int32_t level7Int(const unsigned char* p) {
    uint32_t v = uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    return static_cast<int32_t>(v ^ 0x80000000u);
}
std::string formatDouble(double v, int decimals) {
    char buf[512]; // room for the widest fixed form of a double
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return std::string(600, '*'); // fits no field
    return std::string(buf, end);
}
} // namespace

std::optional<double> Table::getNumber(int number) {
    const auto& f = field(number);
    if (isNull(number)) return std::nullopt;
    auto raw = fieldRaw(number);
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    switch (f.type) {
    case 'N': case 'F': {
        double d;
        if (!parseNumber(raw, d)) return std::nullopt;
        return d;
    }
    case 'I': case '+':
        if (f.width != 4) return std::nullopt;
        if (level7_) return level7Int(p);
        return static_cast<int32_t>(le32(p));
    case 'Y':
        if (f.width != 8) return std::nullopt;
        return static_cast<double>(le64s(p)) / 10000.0;
    case 'B':
        if (f.width != 8) return std::nullopt;
        return leDouble(p);
    case 'O':
        if (f.width != 8) return std::nullopt;
        return level7Double(p);
    default: {
        double d;
        if (parseNumber(raw, d)) return d;
        return std::nullopt;
    }
    }
}

int32_t Table::getDate(int number) {
    const auto& f = field(number);
    auto raw = fieldRaw(number);
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    if (f.type == 'D' && f.width == 8) return julianFromDbf(raw);
    if ((f.type == 'T' || f.type == '@') && f.width == 8) {
        if (f.type == '@' && level7_) {
            double ms = level7Timestamp(p);
            if (ms <= 0) return 0;
            // Days counted from 1 Jan of year 1 minus one day.
            return static_cast<int32_t>(std::floor(ms / 86400000.0)) + 1721425;
        }
        return static_cast<int32_t>(le32(p));
    }
    return 0;
}

std::optional<bool> Table::getLogical(int number) {
    const auto& f = field(number);
    if (isNull(number)) return std::nullopt;
    auto raw = fieldRaw(number);
    if (f.type != 'L' || raw.empty()) return std::nullopt;
    switch (raw[0]) {
    case 'T': case 't': case 'Y': case 'y': return true;
    case 'F': case 'f': case 'N': case 'n': return false;
    default: return std::nullopt;
    }
}

bool Table::isNull(int number) {
    const auto& f = field(number);
    if (f.nullBit < 0 || nullFlagsField_ == 0) return false;
    auto flags = fieldRaw(nullFlagsField_);
    size_t byte = static_cast<size_t>(f.nullBit / 8);
    if (byte >= flags.size()) return false;
    return (static_cast<unsigned char>(flags[byte]) >> (f.nullBit % 8)) & 1;
}

uint32_t Table::memoBlock(int number) const {
    const auto& f = field(number);
    if (!f.isMemo()) return 0;
    auto raw = fieldRaw(number);
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    switch (TableAccess::pointerStyle(*this, f)) {
    case PointerStyle::Binary4: return le32(p);
    case PointerStyle::Smt10:
        if (p[0] == ' ' && p[1] == ' ') return 0;
        return le32(p + 6);
    case PointerStyle::Ascii10: {
        uint64_t v = 0;
        bool digits = false;
        for (char c : raw) {
            if (c >= '0' && c <= '9') {
                v = v * 10 + static_cast<uint64_t>(c - '0');
                digits = true;
                if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
            } else if (c != ' ' && c != '\0') {
                return 0xFFFFFFFFu; // garbage: reported as damage by getMemo
            }
        }
        return digits ? static_cast<uint32_t>(v) : 0;
    }
    }
    return 0;
}

std::string Table::getMemo(int number) {
    const auto& f = field(number);
    if (!f.isMemo()) return getString(number);
    for (const auto& [n, bytes] : pendingMemos_)
        if (n == number) return translate_ && !f.binary() ? oemToAnsi(bytes) : bytes;
    uint32_t block = memoBlock(number);
    if (block == 0) return {};
    if (!memo_) throw EngineError(ErrorCode::MemoMissing, "Memo file missing\rFile: " + path_, path_);
    if (block == 0xFFFFFFFFu)
        throw EngineError(ErrorCode::MemoCorrupt,
                          "Memo pointer of field " + f.name + " damaged in record " + std::to_string(recno_) +
                              "\rFile: " + memo_->path, memo_->path);
    MemoRef ref;
    ref.block = block;
    if (TableAccess::pointerStyle(*this, f) == PointerStyle::Smt10) {
        auto p = reinterpret_cast<const unsigned char*>(fieldRaw(number).data());
        ref.type = le16(p);
        ref.length = le32(p + 2);
    }
    std::string data = memo_->read(ref);
    if (translate_ && !f.binary()) data = oemToAnsi(data);
    return data;
}

void Table::putMemo(int number, std::string_view bytes) {
    const auto& f = field(number);
    if (!f.isMemo()) {
        putString(number, bytes);
        return;
    }
    if (!memo_)
        throw EngineError(ErrorCode::MemoMissing, "Memo file missing\rFile: " + path_, path_);
    std::string data(bytes);
    if (translate_ && !f.binary()) data = ansiToOem(data);
    // Refused values are refused now, not at commit.
    if (memo_->format == MemoFormat::Dbt3 && data.find('\x1A') != std::string::npos)
        throw EngineError(ErrorCode::InvalidArgument,
                          "Binary data cannot be stored in a dBase III memo file\rFile: " +
                              memo_->path,
                          memo_->path);
    startEdit();
    for (auto& [n, pending] : pendingMemos_)
        if (n == number) {
            pending = std::move(data);
            return;
        }
    pendingMemos_.emplace_back(number, std::move(data));
}

// Memo values go to the memo file before the record that points to them.
void Table::writePendingMemos() {
    for (const auto& [number, data] : pendingMemos_) {
        const auto& f = field(number);
        MemoRef old;
        old.block = memoBlock(number);
        if (old.block == 0xFFFFFFFFu) old.block = 0;
        auto style = TableAccess::pointerStyle(*this, f);
        if (style == PointerStyle::Smt10 && old.block) {
            auto p = reinterpret_cast<const unsigned char*>(fieldRaw(number).data());
            old.length = le32(p + 2);
            old.type = le16(p);
        }
        // In shared use others may be reading the old value: always append then.
        bool inPlace = mode_ == ShareMode::Exclusive && !appended_;
        uint16_t kind = f.binary() ? 0 : 1;
        MemoRef ref = memo_->write(data, old, inPlace, style == PointerStyle::Smt10 ? 1 : kind);
        auto* p = reinterpret_cast<unsigned char*>(record_.data() + f.offset);
        switch (style) {
        case PointerStyle::Binary4:
            putLe32(p, ref.block);
            break;
        case PointerStyle::Smt10:
            if (ref.block == 0) {
                std::memset(p, ' ', 10);
            } else {
                putLe16(p, ref.type);
                putLe32(p + 2, ref.length);
                putLe32(p + 6, ref.block);
            }
            break;
        case PointerStyle::Ascii10:
            if (ref.block == 0) {
                std::memset(p, ' ', 10);
            } else {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%10u", ref.block);
                std::memcpy(p, buf, 10);
            }
            break;
        }
    }
}

std::string Table::getString(int number) {
    const auto& f = field(number);
    auto raw = fieldRaw(number);
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    if (f.isMemo()) return getMemo(number);
    if (isNull(number)) return {};
    switch (f.type) {
    case 'C': {
        std::string s(raw);
        if (translate_ && !f.binary()) s = oemToAnsi(s);
        return s;
    }
    case 'V': case 'Q': {
        size_t len = raw.size();
        if (f.lengthBit >= 0 && nullFlagsField_) {
            auto flags = fieldRaw(nullFlagsField_);
            size_t byte = static_cast<size_t>(f.lengthBit / 8);
            if (byte < flags.size() && ((static_cast<unsigned char>(flags[byte]) >> (f.lengthBit % 8)) & 1))
                len = std::min<size_t>(p[raw.size() - 1], raw.size());
        }
        std::string s(raw.substr(0, len));
        if (translate_ && f.type == 'V' && !f.binary()) s = oemToAnsi(s);
        return s;
    }
    case 'D': return dateToText(getDate(number));
    case 'L': {
        auto v = getLogical(number);
        return v ? (*v ? "T" : "F") : " ";
    }
    case 'I': case '+': case 'Y': case 'B': case 'O': {
        auto v = getNumber(number);
        if (!v) return {};
        int dec = f.type == 'Y' ? 4 : (f.type == 'I' || f.type == '+') ? 0 : static_cast<int>(f.decimals);
        if (f.type == 'O' && dec == 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15g", *v);
            return buf;
        }
        return formatDouble(*v, dec);
    }
    case 'T': case '@': {
        int32_t jd = getDate(number);
        if (jd <= 0) return {};
        uint32_t ms;
        if (f.type == '@' && level7_) {
            double total = level7Timestamp(p);
            ms = static_cast<uint32_t>(std::fmod(total, 86400000.0));
        } else {
            ms = le32(p + 4);
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, " %02u:%02u:%02u", ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60);
        return dateToText(jd) + buf;
    }
    default: return std::string(raw);
    }
}

void Table::putBlank(int number) {
    const auto& f = field(number);
    if (f.isMemo()) {
        putMemo(number, {});
        return;
    }
    startEdit();
    blankField(record_, f, isVisualFox());
}

void Table::putNumber(int number, double value) {
    const auto& f = field(number);
    auto* p = reinterpret_cast<unsigned char*>(record_.data() + f.offset);
    if (!std::isfinite(value))
        throw EngineError(ErrorCode::InvalidArgument, "Invalid number for field " + f.name, path_);
    switch (f.type) {
    case 'N': case 'F': {
        std::string s = formatDouble(value, static_cast<int>(f.decimals));
        if (s == "-0" || s.find_first_not_of("-0.") == std::string::npos) {
            if (s[0] == '-') s.erase(0, 1);
        }
        if (s.size() > f.width)
            throw EngineError(ErrorCode::InvalidArgument,
                              "Value " + s + " does not fit field " + f.name + " (" + std::to_string(f.width) +
                                  "," + std::to_string(f.decimals) + ")", path_);
        startEdit();
        std::string padded(f.width - s.size(), ' ');
        padded += s;
        std::memcpy(p, padded.data(), f.width);
        return;
    }
    case 'I':
        if (value < -2147483648.0 || value > 2147483647.0 || f.width != 4 || level7_)
            throw EngineError(ErrorCode::InvalidArgument, "Value does not fit field " + f.name, path_);
        startEdit();
        putLe32(p, static_cast<uint32_t>(static_cast<int32_t>(std::llround(value))));
        return;
    case 'Y': {
        if (std::fabs(value) > 9.2e14 || f.width != 8)
            throw EngineError(ErrorCode::InvalidArgument, "Value does not fit field " + f.name, path_);
        startEdit();
        int64_t v = std::llround(value * 10000.0);
        uint64_t u = static_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
        return;
    }
    case 'B':
        if (f.width != 8)
            throw EngineError(ErrorCode::InvalidArgument, "Field " + f.name + " holds no number", path_);
        {
            startEdit();
            uint64_t u;
            std::memcpy(&u, &value, 8);
            for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
        }
        return;
    default:
        throw EngineError(ErrorCode::InvalidArgument, "Field " + f.name + " holds no number", path_);
    }
}

void Table::putDate(int number, int32_t jd) {
    const auto& f = field(number);
    if (f.type == 'D' && f.width == 8) {
        startEdit();
        std::string s = dbfFromJulian(jd);
        std::memcpy(record_.data() + f.offset, s.data(), 8);
        return;
    }
    if (f.type == 'T' && f.width == 8 && !level7_) {
        startEdit();
        auto* p = reinterpret_cast<unsigned char*>(record_.data() + f.offset);
        putLe32(p, static_cast<uint32_t>(std::max(jd, 0)));
        putLe32(p + 4, 0);
        return;
    }
    if (f.type == '@' && f.width == 8 && level7_) {
        startEdit();
        auto* p = reinterpret_cast<unsigned char*>(record_.data() + f.offset);
        if (jd <= 0) std::memset(p, 0, 8);
        else putLevel7Timestamp(p, (static_cast<double>(jd) - 1721425.0) * 86400000.0);
        return;
    }
    throw EngineError(ErrorCode::InvalidArgument, "Field " + f.name + " holds no date", path_);
}

void Table::putLogical(int number, std::optional<bool> value) {
    const auto& f = field(number);
    if (f.type != 'L') throw EngineError(ErrorCode::InvalidArgument, "Field " + f.name + " is not logical", path_);
    startEdit();
    record_[f.offset] = value ? (*value ? 'T' : 'F') : (isVisualFox() ? ' ' : ' ');
}

void Table::putString(int number, std::string_view text) {
    const auto& f = field(number);
    if (f.isMemo()) {
        putMemo(number, text);
        return;
    }
    switch (f.type) {
    case 'C': {
        std::string s(text.substr(0, std::min<size_t>(text.size(), f.width)));
        if (translate_ && !f.binary()) s = ansiToOem(s);
        startEdit();
        s.resize(f.width, ' ');
        std::memcpy(record_.data() + f.offset, s.data(), f.width);
        return;
    }
    case 'N': case 'F': case 'I': case 'Y': case 'B': {
        std::string t = trimBoth(text);
        if (t.empty()) {
            putBlank(number);
            return;
        }
        double d;
        if (!parseNumber(t, d))
            throw EngineError(ErrorCode::InvalidArgument, "Invalid number \"" + t + "\" for field " + f.name, path_);
        putNumber(number, d);
        return;
    }
    case 'D': {
        std::string t = trimBoth(text);
        int32_t jd;
        if (t.size() == 8 && t.find_first_not_of("0123456789") == std::string::npos) jd = julianFromDbf(t);
        else jd = dateFromText(text);
        if (jd < 0 || (jd == 0 && !t.empty() && t.find_first_not_of(" ./-") != std::string::npos))
            throw EngineError(ErrorCode::InvalidArgument, "Invalid date \"" + t + "\" for field " + f.name, path_);
        putDate(number, jd);
        return;
    }
    case 'L': {
        std::string t = trimBoth(text);
        if (t.empty() || t == "?") putLogical(number, std::nullopt);
        else if (std::strchr("TtYyJj", t[0]) || t == ".T.") putLogical(number, true);
        else if (std::strchr("FfNn", t[0]) || t == ".F.") putLogical(number, false);
        else throw EngineError(ErrorCode::InvalidArgument, "Invalid logical value for field " + f.name, path_);
        return;
    }
    default:
        throw EngineError(ErrorCode::Unsupported, "Field " + f.name + " of type " + std::string(1, f.type) +
                                                      " cannot be written", path_);
    }
}

void Table::setTranslate(bool on) { translate_ = on; }

// ---------------------------------------------------------------- delete mark

void Table::deleteRecord() {
    startEdit();
    record_[0] = '*';
}
void Table::recall() {
    startEdit();
    record_[0] = ' ';
}
bool Table::deleted() const {
    if (eof_) return false;
    if (pending_) fetch();
    return !record_.empty() && record_[0] == '*';
}

// ---------------------------------------------------------------- locks

bool Table::lockRecord(uint32_t recno) {
    if (mode_ != ShareMode::Shared) return true;
    if (std::find(lockedRecords_.begin(), lockedRecords_.end(), recno) != lockedRecords_.end()) return true;
    LockScheme ls = lockSchemeFor(type_, tableFlags_, version_);
    uint64_t at = ls.byOffset ? ls.recordBase + headerLength_ + uint64_t(recno - 1) * recordSize_
                              : ls.descending ? ls.recordBase - recno : ls.recordBase + recno;
    if (!lockWithRetry(*file_, at, 1, true, settings().lockWaitMs)) return false;
    lockedRecords_.push_back(recno);
    return true;
}

void Table::unlockRecord(uint32_t recno) {
    auto it = std::find(lockedRecords_.begin(), lockedRecords_.end(), recno);
    if (it == lockedRecords_.end() || !file_) return;
    LockScheme ls = lockSchemeFor(type_, tableFlags_, version_);
    uint64_t at = ls.byOffset ? ls.recordBase + headerLength_ + uint64_t(recno - 1) * recordSize_
                              : ls.descending ? ls.recordBase - recno : ls.recordBase + recno;
    file_->unlockRange(at, 1);
    lockedRecords_.erase(it);
}

bool Table::lockFile() {
    if (mode_ != ShareMode::Shared) return true;
    LockScheme ls = lockSchemeFor(type_, tableFlags_, version_);
    fileLocked_ = lockWithRetry(*file_, ls.fileStart, ls.fileLength, true, settings().lockWaitMs);
    return fileLocked_;
}

void Table::unlockAll() {
    if (!file_) return;
    while (!lockedRecords_.empty()) unlockRecord(lockedRecords_.back());
    if (fileLocked_) {
        LockScheme ls = lockSchemeFor(type_, tableFlags_, version_);
        file_->unlockRange(ls.fileStart, ls.fileLength);
        fileLocked_ = false;
    }
}

} // namespace tabulon::engine
