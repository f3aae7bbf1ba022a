// Whole-file work: pack, zap, copies and the consistency check. Every rewrite
// writes the new files beside the old ones and renames them into place.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/CodePage.h"
#include "engine/Date.h"
#include "engine/FilterState.h"
#include "engine/Journal.h"
#include "engine/Memo.h"
#include "engine/OrderState.h"
#include "engine/Table.h"
#include "engine/export/TypedExport.h"

namespace tabulon::engine {

namespace {
// Reads four bytes as a little-endian number. The top byte is widened to uint32_t before the
// 24-bit shift so that bit 31 never lands in a signed int.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// Stores v as four little-endian bytes. This is the layout of the header's record count at offset
// 4 and of four-byte memo pointers.
void putLe32(unsigned char* p, uint32_t v) {
    p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; p[2] = (v >> 16) & 0xFF; p[3] = (v >> 24) & 0xFF;
}
// Stores only the low 16 bits of v, little-endian; any higher bits are dropped.
void putLe16(unsigned char* p, uint32_t v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
// Removes the extension of the last path component only. A dot inside a directory name leaves the
// path as it is, so "a.b/c" stays whole while "dir/t.dbf" gives "dir/t".
std::string stemOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}
// Gives the file name without its directory and extension, upper-cased byte by byte, so
// "data/orders.dbf" yields "ORDERS". The result is passed to Memo::create when pack builds a new
// memo file.
std::string baseUpper(const std::string& path) {
    auto slash = path.find_last_of('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = b.find_last_of('.');
    if (dot != std::string::npos) b = b.substr(0, dot);
    for (auto& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return b;
}

// Turns a count of handled records into whole percentages for a ProgressFn. It calls the callback
// with 0 when constructed and afterwards only when the percentage changes. It holds a reference to
// the callback, which must therefore outlive it.
class Progress {
public:
    Progress(const ProgressFn& fn, uint32_t total) : fn_(fn), total_(total) {
        if (fn_) fn_(0);
    }
    // The product done * 100 is formed in 64 bits so that large record counts cannot overflow. For
    // example, 3 done of 7 gives 42. With a total of 0 nothing is reported here, and finish alone
    // reports.
    void step(uint32_t done) {
        if (!fn_ || total_ == 0) return;
        int p = static_cast<int>(uint64_t(done) * 100 / total_);
        if (p != last_) {
            last_ = p;
            fn_(p);
        }
    }
    // Reports 100 unless the last step already did, so an empty table still reports 0 and then
    // 100.
    void finish() {
        if (fn_ && last_ != 100) fn_(100);
    }

private:
    const ProgressFn& fn_;
    uint32_t total_;
    // Starting at -1 means the first step reports even when it works out to 0%.
    int last_ = -1;
};
} // namespace

// Keeps only the records not flagged deleted, and rebuilds the memo file with just their values.
void Table::pack(const ProgressFn& progress) {
    rewriteRecords(false, progress);
}

// Drops every record. No progress callback is passed, and the loop in rewriteRecords runs zero
// times.
void Table::zap() {
    rewriteRecords(true, {});
}

// Pack and zap: the kept records go to new files beside the old ones; a
// marker naming the index files is written when they are complete, then the
// new files are renamed into place and the indexes rebuilt (each beside its
// old file too); the marker goes last. A crash before the marker leaves the
// old table, after it the next open finishes the job.
void Table::rewriteRecords(bool dropAll, const ProgressFn& progress) {
    // Committing and flushing first makes the header and records on disk match memory before the
    // header is copied and the records are read back.
    commit();
    flush();
    ensureWritable();
    // The table files are replaced by rename under the same names, so no other user may have them
    // open.
    if (mode_ != ShareMode::Exclusive)
        throw EngineError(
            ErrorCode::Locked,
            std::string(dropAll ? "Zap" : "Pack") + " needs exclusive use\rFile: " + path_, path_);
    // The marker lists each index file (bag) once, each ending in a newline. A duplicate is found
    // by searching for the name followed by "\n".
    std::string indexList;
    for (const auto& o : orderList())
        if (indexList.find(o.bag + "\n") == std::string::npos) indexList += o.bag + "\n";
    auto& fs = FileSystem::current();
    std::string tmpDbf = path_ + ".new$";
    std::string tmpMemo = memo_ ? memoPath_ + ".new$" : std::string();
    std::string marker = path_ + ".pack$";

    // The header, field descriptors included, goes to the new file unchanged, except for the
    // record count patched in after the loop.
    std::string header(headerLength_, '\0');
    file_->readAt(0, header.data(), headerLength_);
    uint32_t kept = 0;
    try {
        auto out = fs.open(tmpDbf, FileOpen::Create);
        std::unique_ptr<Memo> newMemo;
        if (memo_) newMemo = Memo::create(memo_->format, tmpMemo, memo_->blockSize, baseUpper(path_));
        Progress prog(progress, recordCount_);
        bool fr = fastRead_;
        setFastRead(true);
        std::string buffer;
        buffer.reserve(1 << 20);
        uint64_t pos = headerLength_;
        // With dropAll the loop bound is 0, so the new file holds only the header and the
        // end-of-file byte.
        for (uint32_t r = 1; r <= (dropAll ? 0 : recordCount_); ++r) {
            loadRecord(r);
            prog.step(r);
            // A '*' flag marks a deleted record. It is skipped before its memo values are copied,
            // so their blocks are not carried into the new memo file.
            if (record_[0] == '*') continue;
            if (newMemo) {
                for (int i = 1; i <= fieldCount(); ++i) {
                    const auto& f = fields_[i - 1];
                    if (!f.isMemo()) continue;
                    // Block 0 means the field has no value, so its bytes stay as they are.
                    uint32_t block = memoBlock(i);
                    if (block == 0) continue;
                    // Raw bytes move unchanged: no translation on the way.
                    bool tr = translate_;
                    translate_ = false;
                    std::string data = getMemo(i);
                    translate_ = tr;
                    // The new memo file hands out fresh block numbers. The record's pointer is
                    // then rewritten in the form its field uses, in the buffer that is written
                    // below.
                    MemoRef ref = newMemo->write(data, {}, false, f.binary() ? 0 : 1);
                    auto* p = reinterpret_cast<unsigned char*>(record_.data() + f.offset);
                    // A four-byte memo field holds the block as a binary little-endian number.
                    if (f.width == 4) {
                        putLe32(p, ref.block);
                    } else if (newMemo->format == MemoFormat::Smt) {
                        if (ref.block == 0) std::memset(p, ' ', 10);
                        else {
                            putLe16(p, 1);
                            putLe32(p + 2, ref.length);
                            putLe32(p + 6, ref.block);
                        }
                    } else {
                        // The remaining ten-byte pointers are right-aligned decimal text, so block
                        // 42 becomes eight blanks followed by "42". Any uint32_t fits in "%10u",
                        // and b leaves room for the terminator, which is not copied.
                        char b[16];
                        if (ref.block == 0) std::memset(p, ' ', 10);
                        else {
                            std::snprintf(b, sizeof b, "%10u", ref.block);
                            std::memcpy(p, b, 10);
                        }
                    }
                }
            }
            buffer.append(record_);
            ++kept;
            // Records are gathered into writes of about 1 MiB. pos is the file offset where the
            // next batch goes.
            if (buffer.size() >= (1 << 20)) {
                out->writeAt(pos, buffer.data(), buffer.size());
                pos += buffer.size();
                buffer.clear();
            }
        }
        // The end-of-file byte 0x1A follows the last record and goes out in the same write as
        // whatever remains in the buffer.
        buffer.push_back('\x1A');
        out->writeAt(pos, buffer.data(), buffer.size());
        setFastRead(fr);
        // Only the kept records are counted in the header's count at offset 4.
        putLe32(reinterpret_cast<unsigned char*>(header.data()) + 4, kept);
        out->writeAt(0, header.data(), header.size());
        // Both new files reach the disk before the marker exists, so any marker found later refers
        // to complete files.
        out->sync();
        if (newMemo) newMemo->file->sync();
        prog.finish();
        // From here on the new files are complete: the marker lets a later open finish the job.
        {
            // Written whole under another name first: a marker is never half there.
            auto m = fs.open(marker + "~", FileOpen::Create);
            m->writeAt(0, indexList.data(), indexList.size());
            m->sync();
        }
        // The rename makes the marker appear at once with all its contents.
        fs.rename(marker + "~", marker);
    } catch (...) {
        fs.remove(tmpDbf);
        if (!tmpMemo.empty()) fs.remove(tmpMemo);
        fs.remove(marker + "~");
        throw;
    }
    // The old handles are dropped before the renames replace the files they point to.
    memo_.reset();
    file_.reset();
    if (!tmpMemo.empty()) fs.rename(tmpMemo, memoPath_);
    fs.rename(tmpDbf, path_);

    // The new table file is wrapped by the journal again and locked for exclusive use, as it was
    // before.
    file_ = journal_->wrap(fs.open(path_, FileOpen::ReadWrite));
    file_->lockShareMode(true);
    if (!memoPath_.empty()) {
        // Reopen with the format we had.
        std::string ext = memoPath_.substr(memoPath_.size() >= 4 ? memoPath_.size() - 4 : 0);
        MemoFormat mf = MemoFormat::Fpt;
        for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (ext == ".DBT") mf = (version_ == 0x83 || version_ == 0x87 || version_ == 0x03) ? MemoFormat::Dbt3 : MemoFormat::Dbt4;
        else if (ext == ".SMT") mf = MemoFormat::Smt;
        memo_ = Memo::open(mf, memoPath_, true);
        memo_->file = journal_->wrap(std::move(memo_->file));
    }
    // The kept count becomes the record count, and the dirty header is written back later. The
    // read-ahead count is cleared because records read ahead carry the old record numbers.
    recordCount_ = kept;
    headerDirty_ = true;
    readAheadCount_ = 0;
    try {
        ordersAfterPack();
    } catch (const EngineError& e) {
        // An index that cannot be built (its expression, say) will not be built
        // by the next open either; a failed write will.
        if (e.code() != ErrorCode::Io) fs.remove(marker);
        throw;
    }
    // The marker is removed only once every index has been rebuilt. After that, filters are
    // recomputed for the new record numbers and the table moves to its top.
    fs.remove(marker);
    refreshFiltersAfterPack();
    goTop();
}

// Record numbers changed: the bitmap filter means nothing any more, and a query
// in force is evaluated again on the records that are left.
void Table::refreshFiltersAfterPack() {
    if (!filter_) return;
    // A negative bitmap record count means no bitmap exists, so there is nothing to destroy.
    if (bitmapRecordCount() >= 0) bitmapDestroy();
    std::string query = queryExpression();
    // Setting the query again with its own expression rebuilds its result over the remaining
    // records. An empty expression leaves the filter without a query.
    if (!query.empty()) setQuery(query);
}

namespace {
// Maps the header's version byte to the level a copy is created at. Any byte not listed, 0x03 and
// 0x83 among them, falls to DBase3.
CreateLevel levelOf(uint8_t version) {
    switch (version) {
    case 0xF5: return CreateLevel::FoxPro;
    case 0x30: case 0x31: case 0x32: return CreateLevel::VisualFoxPro;
    case 0xE5: return CreateLevel::Six;
    case 0x8B: case 0x7B: case 0x84: case 0xCB: return CreateLevel::DBase4;
    case 0x04: case 0x8C: return CreateLevel::DBase7;
    default: return CreateLevel::DBase3;
    }
}
// C, N, F, D, L and M exist at every level. G and P exist at FoxPro, Six and VisualFoxPro, and I,
// Y, T and B only at VisualFoxPro. Every other type, such as 'V' or '+', exists at no level, so
// copyTo converts it.
bool levelHas(CreateLevel level, char type) {
    bool vfp = level == CreateLevel::VisualFoxPro;
    switch (type) {
    case 'C': case 'N': case 'F': case 'D': case 'L': case 'M': return true;
    case 'G': case 'P': return vfp || level == CreateLevel::FoxPro || level == CreateLevel::Six;
    case 'I': case 'Y': case 'T': case 'B': return vfp;
    default: return false;
    }
}
} // namespace

void Table::copyTo(const std::string& target, std::optional<CreateLevel> level, const ProgressFn& progress) {
    commit();
    // Without an explicit level, the source's version byte decides. A Fox-type table whose byte
    // maps to DBase3 is copied at the FoxPro level instead.
    CreateLevel lv = level ? *level : levelOf(version_);
    if (lv == CreateLevel::DBase3 && (type_ == TableType::Fox) && !level) lv = CreateLevel::FoxPro;
    std::vector<FieldSpec> specs;
    std::vector<int> source;
    for (int i = 1; i <= fieldCount(); ++i) {
        const auto& f = fields_[i - 1];
        if (f.type == '0') continue; // VFP null flags are rebuilt by the target, not copied
        FieldSpec s{f.name, f.type, f.width, f.decimals};
        // A type the target level lacks is replaced. Integers become N(11), currency N(20,4), and
        // 'B'/'O' either a memo or N(20) with at most 10 decimals. Datetimes become C(19), 'V' a C
        // of the same width, G/P/W/Q a memo, and any other type a C at least 1 wide.
        if (!levelHas(lv, f.type)) {
            switch (f.type) {
            case 'I': case '+': s = {f.name, 'N', 11, 0}; break;
            case 'Y': s = {f.name, 'N', 20, 4}; break;
            case 'B': case 'O':
                if (f.isMemo()) s = {f.name, 'M', 10, 0};
                else s = {f.name, 'N', 20, std::min<uint32_t>(f.decimals, 10)};
                break;
            case 'T': case '@': s = {f.name, 'C', 19, 0}; break;
            case 'V': s = {f.name, 'C', f.width, 0}; break;
            case 'W': case 'G': case 'P': case 'Q': s = {f.name, 'M', 10, 0}; break;
            default: s = {f.name, 'C', std::max<uint32_t>(1, f.width), 0}; break;
            }
        }
        specs.push_back(s);
        // source[k] is the source field number behind target field k+1; dropped null-flag fields
        // leave no gap in the target.
        source.push_back(i);
    }
    // The copy is built under target + ".new$", so the target name appears only after the copy is
    // complete, through the rename at the end.
    auto out = Table::create(target + ".new$", lv, specs, codePage_);
    uint32_t savedRecno = recno_;
    bool tr = translate_;
    // Translation is off on both tables, so text passes through with no code page conversion.
    translate_ = false;
    out->setTranslate(false);
    try {
        Progress prog(progress, recordCount_);
        uint32_t done = 0;
        bool fr = fastRead_;
        setFastRead(true);
        // The records copied, and their order, are those that goTop and skip reach.
        for (goTop(); !eof_; skip(1)) {
            prog.step(++done);
            if (pending_) fetch(); // the bytes are copied straight from the buffer
            out->appendBlank();
            for (size_t k = 0; k < source.size(); ++k) {
                int i = source[k];
                int j = static_cast<int>(k + 1);
                const auto& f = fields_[i - 1];
                const auto& g = out->field(j);
                // A memo source is read with getMemo and any other source with getString. An empty
                // value leaves the target field blank.
                if (f.isMemo() || g.isMemo()) {
                    std::string m = f.isMemo() ? getMemo(i) : getString(i);
                    if (!m.empty()) out->putMemo(j, m);
                } else if (f.type == g.type && f.width == g.width) {
                    std::memcpy(out->record_.data() + g.offset, record_.data() + f.offset, f.width);
                } else if (g.type == 'N' || g.type == 'F') {
                    auto v = getNumber(i);
                    if (v) out->putNumber(j, *v);
                } else {
                    out->putString(j, getString(i));
                }
            }
            // The deleted flag is carried over, so deleted records stay marked in the copy.
            if (record_[0] == '*') out->record_[0] = '*';
            out->commit();
        }
        setFastRead(fr);
        prog.finish();
    } catch (...) {
        translate_ = tr;
        std::string memo = out->memoPath();
        out.reset();
        FileSystem::current().remove(target + ".new$");
        if (!memo.empty()) FileSystem::current().remove(memo);
        throw;
    }
    translate_ = tr;
    std::string tmpMemo = out->memoPath();
    out->close();
    out.reset();
    auto& fs = FileSystem::current();
    if (!tmpMemo.empty()) {
        // The memo was created beside the temporary name: give it the target's stem.
        std::string ext = tmpMemo.substr(tmpMemo.find_last_of('.'));
        // For a target "out/x.dbf", a memo named "out/x.dbf.fpt" beside the temporary table
        // becomes "out/x.fpt".
        std::string finalMemo = stemOf(target) + ext;
        fs.rename(tmpMemo, finalMemo);
        // The temporary table name ends in ".new$", so its memo stem is target itself.
    }
    fs.rename(target + ".new$", target);
    // The source table returns to the record it was on before the copy.
    go(savedRecno);
}

void Table::copyToText(const std::string& target, TextFileType type, const ProgressFn& progress) {
    commit();
    uint32_t savedRecno = recno_;
    const bool comma = type == TextFileType::Comma;
    // Per written field: how its text is made. Character, number and date fields
    // come straight from the record buffer; the rest through getString.
    enum class Way { Char, Number, Date, Other };
    // number is the source field; width is the padded width in fixed-width output, which is always
    // 8 for dates.
    struct Column {
        int number;
        Way way;
        uint32_t width;
        bool rightAligned;
    };
    std::vector<Column> columns;
    for (int i = 1; i <= fieldCount(); ++i) {
        const auto& f = fields_[size_t(i - 1)];
        if (f.isMemo() || f.type == '0') continue;
        // The raw bytes can stand for the value only when the field has no null bit or the table
        // has no null-flags field.
        const bool plain = f.nullBit < 0 || nullFlagsField_ == 0;
        Way way = Way::Other;
        // Character fields are taken raw only when no translation applies, that is, when
        // translation is off or the field is binary.
        if (plain && f.type == 'C' && !(translate_ && !f.binary()))
            way = Way::Char;
        else if (plain && (f.type == 'N' || f.type == 'F'))
            way = Way::Number;
        else if (f.type == 'D')
            way = Way::Date;
        // Numeric types are padded on the left in fixed-width output; every other type is padded
        // on the right.
        const bool right =
            f.type == 'N' || f.type == 'F' || f.type == 'I' || f.type == 'Y' || f.type == 'B';
        columns.push_back({i, way, f.type == 'D' ? 8u : f.width, right});
    }
    bool fr = fastRead_;
    try {
        ExportFile file(target);
        std::string& buffer = file.buffer();
        Progress prog(progress, recordCount_);
        uint32_t done = 0;
        std::string other;
        // Fixed width: every value padded to its field width.
        auto pad = [&](size_t at, const Column& c) {
            const size_t n = buffer.size() - at;
            if (n >= c.width) return;
            if (c.rightAligned)
                buffer.insert(at, c.width - n, ' ');
            else
                buffer.append(c.width - n, ' ');
        };
        // Doubles each quote inside the value, so a"b is written as "a""b". Each pass appends up
        // to and including a quote, then adds one more.
        auto quoted = [&](std::string_view v) {
            buffer += '"';
            for (size_t from = 0;;) {
                const size_t q = v.find('"', from);
                buffer.append(v.substr(from, q == std::string_view::npos ? q : q + 1 - from));
                if (q == std::string_view::npos) break;
                buffer += '"';
                from = q + 1;
            }
            buffer += '"';
        };
        // Strips blanks only, not other white space. A value that is all blanks gives an empty
        // view.
        auto trimmedBoth = [](std::string_view v) {
            const size_t a = v.find_first_not_of(' ');
            if (a == std::string_view::npos) return std::string_view();
            return v.substr(a, v.find_last_not_of(' ') - a + 1);
        };
        setFastRead(true);
        for (goTop(); !eof_; skip(1)) {
            prog.step(++done);
            if (pending_) fetch();
            bool first = true;
            for (const Column& c : columns) {
                if (!first) buffer += comma ? ',' : ' ';
                first = false;
                const auto& f = fields_[size_t(c.number - 1)];
                const size_t at = buffer.size();
                std::string_view raw(record_.data() + f.offset, f.width);
                switch (c.way) {
                case Way::Char:
                    // Comma output drops trailing blanks before quoting. Fixed-width output writes
                    // all the field's bytes.
                    if (comma) {
                        const size_t n = raw.find_last_not_of(' ');
                        quoted(raw.substr(0, n == std::string_view::npos ? 0 : n + 1));
                    } else {
                        buffer.append(raw);
                    }
                    continue;
                // Stored numbers are already laid out as text, so fixed-width output keeps them as
                // they are and comma output trims their blanks.
                case Way::Number:
                    if (comma)
                        buffer.append(trimmedBoth(raw));
                    else
                        buffer.append(raw);
                    continue;
                case Way::Date: {
                    // A result of 0 means the field holds no valid date, and only 8-byte fields
                    // are tried. All-digit text not starting with "0000" is written as stored, and
                    // any other valid date is rewritten by dbfFromJulian. Otherwise fixed width
                    // gets 8 blanks and comma output gets nothing.
                    const int32_t jd = f.width == 8 ? julianFromDbf(raw) : 0;
                    bool digits = raw.substr(0, 4) != "0000";
                    for (char ch : raw)
                        digits = digits && ch >= '0' && ch <= '9';
                    if (jd && digits)
                        buffer.append(raw);
                    else if (jd)
                        buffer += dbfFromJulian(jd);
                    else if (!comma)
                        buffer.append(8, ' ');
                    if (!comma) pad(at, c);
                    continue;
                }
                case Way::Other:
                    // getString applies translation and null handling to this field.
                    other = getString(c.number);
                    if (comma) {
                        // C and V text is quoted after trailing blanks are dropped. Every other
                        // value is trimmed at both ends and left unquoted.
                        if (f.type == 'C' || f.type == 'V') {
                            const size_t n = other.find_last_not_of(' ');
                            quoted(std::string_view(other).substr(
                                0, n == std::string::npos ? 0 : n + 1));
                        } else {
                            buffer.append(trimmedBoth(other));
                        }
                    } else {
                        buffer += other;
                        pad(at, c);
                    }
                    continue;
                }
            }
            // Each record ends with CR LF, and flushIfFull lets the buffer go to disk in pieces.
            buffer += "\r\n";
            file.flushIfFull();
        }
        setFastRead(fr);
        file.commit();
        prog.finish();
    } catch (...) {
        setFastRead(fr);
        throw;
    }
    go(savedRecno);
}

std::vector<std::string> Table::check() {
    std::vector<std::string> faults;
    // A closed table gives a single fault instead of an error.
    if (!file_) return {"table is closed"};
    commit();
    flush();
    uint64_t size = file_->size();
    unsigned char h[32];
    file_->readAt(0, h, 32);
    uint32_t count = le32(h + 4);
    // For example, a 322-byte header, 50-byte records and a count of 10 end the data at 822. A
    // size of 822 passes, as does 823 when the last byte is 0x1A. A size of 900 reports
    // (900-322)/50 = 11 records.
    uint64_t dataEnd = uint64_t(headerLength_) + uint64_t(recordSize_) * count;
    if (dataEnd > size)
        faults.push_back("record count " + std::to_string(count) + " runs past the end of the file");
    else if (size > dataEnd + 1)
        faults.push_back("file holds " + std::to_string((size - headerLength_) / recordSize_) +
                         " records, header says " + std::to_string(count));
    if (size == dataEnd + 1) {
        char e = 0;
        file_->readAt(dataEnd, &e, 1);
        if (e != 0x1A) faults.push_back("byte after the last record is not the end-of-file marker");
    }
    // Header bytes 2 and 3 are checked as month 1–12 and day 1–31.
    if (h[2] < 1 || h[2] > 12 || h[3] < 1 || h[3] > 31) faults.push_back("invalid last-update date in header");
    uint32_t saved = recno_;
    bool fr = fastRead_;
    setFastRead(true);
    // Only records that lie wholly inside the file are read, so a count past the end never reads
    // beyond it. The inner min keeps a file shorter than its header from underflowing.
    uint32_t n = std::min<uint64_t>(count, (size - std::min<uint64_t>(size, headerLength_)) / recordSize_);
    std::vector<std::pair<uint32_t, uint32_t>> used; // memo block ranges (start, end)
    // Checking stops once 100 faults are listed. The test runs before each record, so the last
    // record can push the list past 100.
    for (uint32_t r = 1; r <= n && faults.size() < 100; ++r) {
        if (!loadRecord(r)) break;
        char flag = record_[0];
        if (flag != ' ' && flag != '*')
            faults.push_back("record " + std::to_string(r) + ": invalid delete flag");
        for (int i = 1; i <= fieldCount(); ++i) {
            const auto& f = fields_[i - 1];
            auto raw = fieldRaw(i);
            if (f.type == 'D' && f.width == 8) {
                // A date that is all blanks or "00000000" counts as empty, not invalid.
                bool blank = raw.find_first_not_of(' ') == std::string_view::npos || raw == "00000000";
                if (!blank && julianFromDbf(raw) == 0)
                    faults.push_back("record " + std::to_string(r) + ": field " + f.name + " holds an invalid date");
            } else if (f.type == 'N' || f.type == 'F') {
                std::string t(raw);
                size_t a = t.find_first_not_of(' ');
                // A field that is not blank fails if it holds any character other than digits,
                // signs, point, comma, blank, '*' or an exponent letter.
                if (a != std::string::npos && t.find_first_not_of("0123456789.-+ ,*eE") != std::string::npos)
                    faults.push_back("record " + std::to_string(r) + ": field " + f.name + " holds no number");
            } else if (f.isMemo() && memo_) {
                uint32_t b = memoBlock(i);
                if (b == 0) continue;
                try {
                    bool tr = translate_;
                    translate_ = false;
                    std::string v = getMemo(i);
                    translate_ = tr;
                    // A dBase III value needs one terminator; peers end a value that
                    // fills its last block with a single 0x1A (we write two).
                    uint64_t bytes = v.size() + (memo_->format == MemoFormat::Smt    ? 0
                                                 : memo_->format == MemoFormat::Dbt3 ? 1
                                                                                     : 8);
                    uint32_t blocks = static_cast<uint32_t>((bytes + memo_->blockSize - 1) / memo_->blockSize);
                    // Each range runs from its first block up to, but not including, end, and
                    // spans at least one block.
                    used.push_back({b, b + std::max<uint32_t>(blocks, 1)});
                } catch (const EngineError& e) {
                    // Only the first line of the error text, up to '\r', goes into the fault.
                    faults.push_back("record " + std::to_string(r) + ": field " + f.name + ": " +
                                     std::string(e.what()).substr(0, std::string(e.what()).find('\r')));
                }
            } else if (f.isMemo() && !memo_ && memoBlock(i) != 0) {
                faults.push_back("record " + std::to_string(r) + ": memo pointer without a memo file");
            }
        }
    }
    if (memo_) {
        // After sorting by first block, a range that starts before the previous one ends overlaps
        // it. Two pointers to the same first block are not reported.
        std::sort(used.begin(), used.end());
        for (size_t i = 1; i < used.size() && faults.size() < 100; ++i)
            if (used[i].first < used[i - 1].second && used[i].first != used[i - 1].first)
                faults.push_back("memo blocks " + std::to_string(used[i].first) + " overlap another value");
        uint32_t next = memo_->readNextFree();
        uint32_t end = memo_->endBlock();
        // The check is skipped for Dbt4 and when no values were found. used.back() is the range
        // with the highest first block after sorting.
        if (!used.empty() && memo_->format != MemoFormat::Dbt4 && next < used.back().second && next < end)
            faults.push_back("memo header: next free block " + std::to_string(next) + " lies inside used blocks");
    }
    setFastRead(fr);
    go(saved);
    return faults;
}

} // namespace tabulon::engine
