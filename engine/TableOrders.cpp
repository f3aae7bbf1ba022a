// Orders of a table: the production index, further index files, navigation in
// key order, seek and scopes, and keeping every open index current.
#include <utility>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "engine/Date.h"
#include "engine/Journal.h"
#include "engine/OrderState.h"
#include "engine/index/KeySort.h"

namespace tabulon::engine {

namespace {

// Only a to z change. Other bytes stay as they are, so names with national letters compare by
// their exact bytes.
std::string upperAscii(std::string_view s) {
    std::string o(s);
    for (auto& c : o)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return o;
}

// Spaces and NUL bytes are stripped from both ends only: "\0 AB C \0" gives "AB C".
std::string trimmed(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\0')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\0')) --b;
    return std::string(s.substr(a, b - a));
}

// The folder keeps its trailing slash so that folder + name forms a path. A bare name gives an
// empty folder.
std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string fileOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// The extension is taken from the file name only, dot included: "/d/t.DBF" gives ".DBF", and
// "/d.x/t" gives "".
std::string extOf(const std::string& path) {
    std::string f = fileOf(path);
    auto dot = f.find_last_of('.');
    return dot == std::string::npos ? std::string() : f.substr(dot);
}
// Gives the path without its extension, folder kept: "/d/t.DBF" gives "/d/t".
std::string stemOf(const std::string& path) {
    std::string e = extOf(path);
    return path.substr(0, path.size() - e.size());
}

// Finds a file in its folder regardless of the case of its name.
std::string findNoCase(const std::string& path) {
    // An exact path wins. Otherwise the folder (the current one for a bare name) is scanned for
    // the first entry whose name matches in ASCII upper case. The folder part itself must match
    // exactly. The result is empty when the folder cannot be opened or nothing matches.
    auto& fs = FileSystem::current();
    if (fs.exists(path)) return path;
    std::string folder = folderOf(path), want = upperAscii(fileOf(path));
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return {};
    std::string hit;
    while (dirent* e = ::readdir(d)) {
        if (upperAscii(e->d_name) == want) {
            hit = folder + e->d_name;
            break;
        }
    }
    ::closedir(d);
    return hit;
}

// Fox tables use CDX, Nsx tables use NSX, and every other type uses NTX.
idx::Format formatOf(TableType t) {
    switch (t) {
    case TableType::Fox: return idx::Format::Cdx;
    case TableType::Nsx: return idx::Format::Nsx;
    default: return idx::Format::Ntx;
    }
}

const char* extFor(idx::Format f) {
    switch (f) {
    case idx::Format::Cdx: return ".cdx";
    case idx::Format::Nsx: return ".nsx";
    default: return ".ntx";
    }
}

// Every other type, Invalid included, maps to Character.
idx::KeyKind kindOfType(ExprType t) {
    switch (t) {
    case ExprType::Numeric: return idx::KeyKind::Numeric;
    case ExprType::Date: return idx::KeyKind::Date;
    case ExprType::Logical: return idx::KeyKind::Logical;
    default: return idx::KeyKind::Character;
    }
}

// Commas count as decimal points, so "1,5" reads as 1.5. Blank text reads as 0 and succeeds.
// Trailing characters or a non-finite result make it fail.
bool parseNumberText(std::string_view text, double& out) {
    std::string t = trimmed(text);
    for (auto& c : t)
        if (c == ',') c = '.';
    if (t.empty()) {
        out = 0;
        return true;
    }
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    return end && *end == '\0' && std::isfinite(out);
}

} // namespace

// Helpers with access to the table's record buffer.
struct OrderAccess {
    // Evaluates an expression on the given record bytes as if it were current.
    static Value evalOn(Table& t, Expression& e, std::string_view record, uint32_t recno) {
        // `record` may view the buffer itself (the record being written): copy it
        // before the buffer is moved away, short records live inside the string.
        std::string next(record);
        // The record, its number and the pending flag are swapped in for the evaluation. They are
        // put back on both the normal path and the exception path, so the table's current record
        // is left as it was.
        std::string saved = std::exchange(t.record_, std::move(next));
        uint32_t savedRec = t.recno_;
        bool savedPending = std::exchange(t.pending_, false);
        t.recno_ = recno;
        Value v;
        try {
            v = e.evaluate();
        } catch (...) {
            t.record_ = std::move(saved);
            t.recno_ = savedRec;
            t.pending_ = savedPending;
            throw;
        }
        t.record_ = std::move(saved);
        t.recno_ = savedRec;
        t.pending_ = savedPending;
        return v;
    }

    // Copies the value into a view so that both overloads share one encoding.
    static std::string encode(const Order& o, const Value& v) {
        ValueView w;
        w.type = v.type;
        w.text = v.text;
        w.number = v.number;
        w.date = v.date;
        w.logical = v.logical;
        return encode(o, w);
    }
    static std::string encode(const Order& o, const ValueView& v) {
        // An order that is still being created has no tag or file yet and carries probeInfo and
        // probeFormat instead.
        const auto& info = o.tag ? o.tag->info() : o.probeInfo;
        bool ntx = (o.file ? o.file->format() : o.probeFormat) == idx::Format::Ntx;
        switch (o.kind) {
        case idx::KeyKind::Character:
            // A non-character value gives an all-space key. Text is padded with spaces or cut to
            // the key length.
            return idx::fitKey(v.type == ExprType::Character ? v.text : std::string_view(),
                               static_cast<size_t>(info.keyLen), ' ');
        case idx::KeyKind::Numeric:
            // NTX keeps numbers as text with the key's length and decimals, and other formats use
            // the 8-byte sortable double. Dates likewise become the DTOS text or the day number as
            // a double.
            return ntx ? idx::ntxNumberKey(v.number, info.keyLen, info.keyDec) : idx::sortableDouble(v.number);
        case idx::KeyKind::Date:
            return ntx ? idx::dtosKey(v.date) : idx::sortableDouble(static_cast<double>(v.date));
        case idx::KeyKind::Logical:
            return v.logical ? "T" : "F";
        }
        return {};
    }

    // Raw keys come straight from the field bytes, without the evaluator. A record too short for
    // the field gives keyLen NUL bytes.
    static std::string rawKey(Table& t, const Order& o, std::string_view record) {
        const FieldInfo& f = t.field(o.rawField);
        const auto* p = reinterpret_cast<const unsigned char*>(record.data()) + f.offset;
        if (f.offset + f.width > record.size()) return std::string(static_cast<size_t>(o.tag->info().keyLen), '\0');
        if (o.raw == Order::Raw::Integer) {
            // The little-endian integer gets its sign bit flipped and is written big-endian, so
            // byte order matches signed order. -1 (FFFFFFFF) becomes 7FFFFFFF and 0 becomes
            // 80000000, so -1 sorts first.
            uint32_t v = (p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24) ^ 0x80000000u;
            std::string k(4, '\0');
            for (int i = 0; i < 4; ++i) k[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
            return k;
        }
        // The key is the day number plus the milliseconds as a fraction of a day: day 2451545 with
        // 43200000 ms gives 2451545.5.
        uint32_t day = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        uint32_t ms = p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24;
        return idx::sortableDouble(day + ms / 86400000.0);
    }

    // Key of the record in the table's buffer.
    static std::string currentKey(Table& t, Order& o) {
        // Fetches a pending record first. The FOR condition is not applied here.
        if (t.pending_) t.fetch();
        if (o.raw != Order::Raw::None) return rawKey(t, o, t.record_);
        return encode(o, o.key->evaluate());
    }

    // Key of a record for an order; nullopt when the FOR condition excludes it.
    static std::optional<std::string> keyOf(Table& t, Order& o, std::string_view record, uint32_t recno) {
        // The FOR condition is tested on the bytes given, not on the table's current record.
        if (o.forCond && !o.forCond->testRecord(record, recno)) return std::nullopt;
        if (o.raw != Order::Raw::None) return rawKey(t, o, record);
        // plainKind below zero means the fast path has not been looked for yet. The answer is
        // cached in the order, so the search runs once per order.
        if (o.plainKind < 0) findPlainKey(t, o);
        if (o.plainKind == 1) {
            PlainNumberKey k;
            k.on = true;
            k.ntx = o.plainNtx;
            k.offset = o.plainOffset;
            k.width = o.plainWidth;
            k.dec = o.plainDec;
            std::string out(k.ntx ? k.width : 8, '\0');
            // When the field text is not in the plain form, the key falls through to the evaluator
            // below.
            if (k.key(record, out.data())) return out;
        } else if (o.plainKind == 2) {
            PlainUpperKey k;
            k.on = true;
            k.offset = o.plainOffset;
            k.width = o.plainWidth;
            std::string out(k.width, ' ');
            if (k.key(record, out.data())) return out;
        }
        return encode(o, evalOn(t, *o.key, record, recno));
    }
    static void findPlainKey(Table& t, Order& o) {
        // 0 means no fast path, 1 a plain number field, and 2 UPPER of a character field. The
        // number path is tried first.
        o.plainKind = 0;
        if (const PlainNumberKey k = PlainNumberKey::of(t, o); k.on) {
            o.plainKind = 1;
            o.plainNtx = k.ntx;
            o.plainOffset = k.offset;
            o.plainWidth = k.width;
            o.plainDec = k.dec;
        } else if (const PlainUpperKey u = PlainUpperKey::of(t, o); u.on) {
            o.plainKind = 2;
            o.plainOffset = u.offset;
            o.plainWidth = u.width;
        }
    }

    // Text as typed converted to the key bytes of an order (character keys are
    // not padded: a shorter value seeks a prefix).
    static std::string seekKey(Table& t, const Order& o, std::string_view text) {
        // Character text is cut to the key length but not padded, so "SMI" in a 10-byte key seeks
        // every key that starts with it.
        const auto& info = o.tag->info();
        bool ntx = o.file->format() == idx::Format::Ntx;
        switch (o.kind) {
        case idx::KeyKind::Character:
            return std::string(text.substr(0, std::min<size_t>(text.size(), static_cast<size_t>(info.keyLen))));
        case idx::KeyKind::Numeric: {
            double d;
            // Text that does not parse as a number throws InvalidArgument naming the table.
            if (!parseNumberText(text, d))
                throw EngineError(ErrorCode::InvalidArgument, "Invalid number: " + std::string(text), t.path_);
            return numberKey(o, d);
        }
        case idx::KeyKind::Date: {
            std::string s = trimmed(text);
            int32_t jd = 0;
            // Eight digits are read as a stored date by julianFromDbf, other non-blank text by
            // dateFromText, and blank text as day 0. A negative result is refused.
            if (s.size() == 8 && s.find_first_not_of("0123456789") == std::string::npos) jd = julianFromDbf(s);
            else if (!s.empty()) jd = dateFromText(s);
            if (jd < 0) throw EngineError(ErrorCode::InvalidArgument, "Invalid date: " + std::string(text), t.path_);
            return ntx ? idx::dtosKey(jd) : idx::sortableDouble(static_cast<double>(jd));
        }
        case idx::KeyKind::Logical: {
            std::string s = upperAscii(trimmed(text));
            // True when the first letter is T, Y or J, or when the text is ".T.", whose first
            // character is a dot. Anything else, blank included, seeks "F".
            bool v = !s.empty() && (s[0] == 'T' || s[0] == 'Y' || s[0] == 'J' || s == ".T.");
            return v ? "T" : "F";
        }
        }
        return {};
    }

    static std::string numberKey(const Order& o, double d) {
        // Raw integer orders round to the nearest integer and use the same sign-flipped big-endian
        // form as rawKey. A seek key therefore compares with the stored keys as the values do.
        if (o.raw == Order::Raw::Integer) {
            uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(std::llround(d))) ^ 0x80000000u;
            std::string k(4, '\0');
            for (int i = 0; i < 4; ++i) k[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
            return k;
        }
        const auto& info = o.tag->info();
        return o.file->format() == idx::Format::Ntx ? idx::ntxNumberKey(d, info.keyLen, info.keyDec)
                                                    : idx::sortableDouble(d);
    }

    static Table::OrderState& state(Table& t) {
        // The state is made on first use. initialized is set before the production file opens, so
        // a state() call made in the meantime returns the state being built instead of opening the
        // file again.
        if (!t.orders_) t.orders_ = std::make_unique<Table::OrderState>();
        auto& st = *t.orders_;
        if (!st.initialized) {
            st.initialized = true;
            openProduction(t);
        }
        return st;
    }

    // Beside the table, the extension in the case of the table's own.
    static std::string productionPath(Table& t) {
        // The extension follows the case of the table's own: "/d/T.DBF" gives "/d/T.CDX", and
        // "/d/t.dbf" gives "/d/t.cdx".
        std::string ext = extFor(formatOf(t.type_));
        std::string own = extOf(t.path_);
        if (!own.empty() && own.back() >= 'A' && own.back() <= 'Z') ext = upperAscii(ext);
        return stemOf(t.path_) + ext;
    }

    static void openProduction(Table& t) {
        // Bit 0x01 of the table flags says a production index belongs to the table. Without it,
        // nothing is opened.
        if (!(t.tableFlags_ & 0x01)) return;
        std::string want = productionPath(t);
        std::string path = findNoCase(want);
        idx::Format format = formatOf(t.type_);
        // For NTX tables a CDX file is looked for first, then an NSX one. The first one found is
        // opened in its own format.
        if (t.type_ == TableType::Ntx) {
            // A plain table flagged by a FoxPro or SIx program: its compound
            // file must still be kept current, or the edits leave it stale.
            for (idx::Format f : {idx::Format::Cdx, idx::Format::Nsx}) {
                path = findNoCase(stemOf(t.path_) + extFor(f));
                if (!path.empty()) {
                    format = f;
                    break;
                }
            }
            if (path.empty()) return; // the NTX family has no production index
        }
        // A missing file is kept as productionProblem as well as a message. requireIndexesWritable
        // then refuses every write, and reindex refuses to run.
        if (path.empty()) {
            t.orders_->messages.push_back("Production index missing\rFile: " + want);
            t.orders_->productionProblem = "Production index missing\rFile: " + want;
            return;
        }
        try {
            // An open failure is recorded the same way instead of being thrown, so the table still
            // opens.
            addFile(t, path, format, true);
        } catch (const EngineError& e) {
            t.orders_->messages.push_back(e.what());
            t.orders_->productionProblem = e.what();
        }
    }

    // Prepares one order: compiles its expressions and finds its key kind.
    static void prepare(Table& t, Order& o) {
        // Reasons are assigned in turn, and a later failing check replaces an earlier one. Any
        // reason at all keeps writes from updating the order, as collectOldKeys and
        // ordersAfterWrite skip it.
        const auto& info = o.tag->info();
        if (!info.readOnlyWhy.empty()) o.notMaintained = info.readOnlyWhy;
        else if (info.candidate && !t.isVisualFox()) o.notMaintained = "custom order";
        else if (!o.file->writable() && t.mode_ != ShareMode::ReadOnly) o.notMaintained = "index file is read-only";
        try {
            // On a compile failure both expressions are dropped. The order can still be read, but
            // step cannot place the current record in it, and rebuilding it throws.
            o.key = Expression::compile(info.keyExpr, &t, keyDialect);
            if (!info.forExpr.empty()) o.forCond = Expression::compile(info.forExpr, &t, keyDialect);
        } catch (const EngineError& e) {
            o.key.reset();
            o.forCond.reset();
            o.notMaintained = std::string("expression: ") + e.what();
        }
        if (o.key && o.file->format() == idx::Format::Cdx) {
            std::string e = upperAscii(trimmed(info.keyExpr));
            if (e.rfind("FIELD->", 0) == 0) e = e.substr(7);
            int n = t.fieldNumber(e);
            if (n == 0 && e.size() > 10) n = t.fieldNumber(e.substr(0, 10)); // names count to 10 characters
            if (n > 0) {
                const FieldInfo& f = t.field(n);
                if ((f.type == 'I' || f.type == '+') && f.width == 4 && info.keyLen == 4) {
                    o.raw = Order::Raw::Integer;
                    o.rawField = n;
                } else if (f.type == 'T' && f.width == 8 && info.keyLen == 8) {
                    o.raw = Order::Raw::DateTime;
                    o.rawField = n;
                }
            }
        }
        if (o.raw == Order::Raw::Integer) {
            o.kind = idx::KeyKind::Numeric;
        } else if (o.raw == Order::Raw::DateTime) {
            o.kind = idx::KeyKind::Date;
        } else if (o.file->format() == idx::Format::Nsx && info.nsxType) {
            o.kind = static_cast<idx::KeyKind>(info.nsxType);
        } else if (o.key) {
            ExprType type = o.key->type();
            if (type == ExprType::Invalid) type = o.key->evaluateBlank().type;
            o.kind = kindOfType(type);
            // A date key in a single-order file is its DTOS() text.
            if (o.file->format() == idx::Format::Ntx && o.kind == idx::KeyKind::Date && info.keyLen != 8)
                o.notMaintained = "key length does not fit the expression";
        }
        // Catches two mismatches: a key whose static type disagrees with the kind (say an NSX
        // numeric tag on a character expression), and a character key whose width differs from the
        // stored key length.
        if (o.key && o.notMaintained.empty() && o.raw == Order::Raw::None) {
            ExprType type = o.key->type();
            if (type != ExprType::Invalid && kindOfType(type) != o.kind)
                o.notMaintained = "key type does not fit the expression";
            else if (o.kind == idx::KeyKind::Character && o.key->width() != info.keyLen)
                o.notMaintained = "key length does not fit the expression";
        }
        // Outside NTX, numbers and dates are 8-byte doubles, so any other stored length is
        // refused.
        if (o.notMaintained.empty() && o.raw == Order::Raw::None && o.file->format() != idx::Format::Ntx &&
            (o.kind == idx::KeyKind::Numeric || o.kind == idx::KeyKind::Date) && info.keyLen != 8)
            o.notMaintained = "key length does not fit the expression";
        if (o.key && o.forCond && o.forCond->type() != ExprType::Logical && o.forCond->type() != ExprType::Invalid)
            o.notMaintained = "FOR condition is not logical";
        // The tag learns its kind even when the order is not maintained, so reading and comparing
        // its keys still work.
        o.tag->setKind(o.kind);
    }

    // A file sorted by another collation (national sort order) must not get
    // our keys: before each write the pages on the way to the key written are
    // checked against plain byte order (trees built here are known sound).
    static bool verifyAlong(Table& t, Order& o, const std::optional<std::string>& key) {
        // There is nothing to check for an excluded record or for an order built here. A passing
        // check does not set verified, so the check is made again at each write.
        if (o.verified || !key) return true;
        if (o.file->format() == idx::Format::Cdx) return true; // the header names the collation
        std::string fault;
        bool sorted;
        try {
            sorted = o.tag->sortedAlong(*key);
        } catch (const EngineError& e) {
            sorted = false;
            fault = e.what();
        }
        if (sorted) return true;
        // A walk that throws marks the file as damaged; otherwise the keys are in another
        // collation. Either way the order stops being maintained and a message is queued.
        o.notMaintained = fault.empty() ? "keys not in byte order (another collation); rebuild the index"
                                        : "index damaged: " + fault;
        t.orders_->messages.push_back("Order " + o.tag->info().name + " is not kept current: " + o.notMaintained +
                                      "\rFile: " + o.file->path());
        return false;
    }

    static int addFile(Table& t, const std::string& path, idx::Format format, bool production) {
        t.flush(); // an index must not name records that are not in the file yet
        auto& st = *t.orders_;
        // Files open writable unless the table is read-only.
        bool writable = t.mode_ != ShareMode::ReadOnly;
        auto file = idx::IndexFile::open(path, format, writable);
        journal(t, *file);
        if (file->broken())
            st.messages.push_back("Index damaged, not updated (rebuild it): " + file->brokenWhy() + "\rFile: " + path);
        // The returned number is 1-based: the first order of this file, or 1 for a production
        // file.
        int first = static_cast<int>(st.orders.size()) + 1;
        for (auto& tag : file->tags()) {
            auto o = std::make_unique<Order>();
            o->file = file.get();
            o->tag = tag.get();
            o->production = production;
            prepare(t, *o);
            // Reasons are reported only for writable opens, where a stale order matters.
            if (!o->notMaintained.empty() && writable)
                st.messages.push_back("Order " + tag->info().name + " is not kept current: " + o->notMaintained +
                                      "\rFile: " + path);
            st.orders.push_back(std::move(o));
        }
        // The production file comes first.
        if (production) {
            // The new tags were appended last, and rotating moves them to the front. An active
            // number is shifted by their count so it names the same order: with 3 orders, active 2
            // and a 2-tag production file, the active order becomes 4.
            std::rotate(st.orders.begin(), st.orders.end() - static_cast<long>(file->tags().size()), st.orders.end());
            if (st.active > 0) st.active += static_cast<int>(file->tags().size());
            first = 1;
            st.files.insert(st.files.begin(), std::move(file));
            st.fileIsProduction.insert(st.fileIsProduction.begin(), true);
        } else {
            st.files.push_back(std::move(file));
            st.fileIsProduction.push_back(false);
        }
        return first;
    }

    // Writes to an index file go through the table's journal like the others.
    static void journal(Table& t, idx::IndexFile& f) {
        // Exclusive use is passed on to the file. With a journal, the file's inner file is wrapped
        // by it.
        f.setExclusive(t.mode_ == ShareMode::Exclusive);
        if (t.journal_)
            f.wrapFile(
                [&](std::unique_ptr<File> inner) { return t.journal_->wrap(std::move(inner)); });
    }

    static void removeFile(Table& t, size_t fi) {
        t.flush(); // held pages of the file go with the records they belong to
        auto& st = *t.orders_;
        idx::IndexFile* f = st.files[fi].get();
        // The active order is remembered by pointer so its number can be found again after the
        // erase. If it belonged to the closed file, active becomes 0. Example: A on f1, B and C on
        // f2, active 3 (C); closing f1 leaves B and C with active 2.
        Order* active = st.active > 0 ? st.orders[static_cast<size_t>(st.active - 1)].get() : nullptr;
        try {
            // Errors in flushing the file being closed are ignored, and it is closed regardless.
            f->flush();
        } catch (const EngineError&) {
        }
        st.orders.erase(std::remove_if(st.orders.begin(), st.orders.end(),
                                       [&](const std::unique_ptr<Order>& o) { return o->file == f; }),
                        st.orders.end());
        st.files.erase(st.files.begin() + static_cast<long>(fi));
        st.fileIsProduction.erase(st.fileIsProduction.begin() + static_cast<long>(fi));
        st.active = 0;
        for (size_t i = 0; i < st.orders.size(); ++i)
            if (st.orders[i].get() == active) st.active = static_cast<int>(i + 1);
    }

    static Order* active(Table& t) {
        // A zero or out-of-range active number gives null instead of an order.
        auto& st = state(t);
        if (st.active <= 0 || st.active > static_cast<int>(st.orders.size())) return nullptr;
        return st.orders[static_cast<size_t>(st.active - 1)].get();
    }

    // ---- building ----

    // Entries of every record for the orders given, then each tag rebuilt.
    static std::vector<std::vector<idx::Entry>> collect(Table& t, const std::vector<Order*>& orders,
                                                        const std::function<void(int)>& progress) {
        // Every order must have a compiled key, and a missing one throws before any record is
        // read.
        std::vector<std::vector<idx::Entry>> out(orders.size());
        for (auto* o : orders)
            if (!o->key)
                throw EngineError(ErrorCode::Expression, "Key expression cannot be evaluated: " + o->notMaintained,
                                  o->file ? o->file->path() : t.path_);
        t.commit();
        uint32_t count = t.recordCount();
        for (auto& v : out) v.reserve(count);
        // The record bytes, number and pending flag are saved and restored on both paths, and fast
        // read is put back to its earlier setting.
        std::string savedRecord = t.record_;
        uint32_t savedRecno = t.recno_;
        bool savedPending = t.pending_;
        bool fr = t.fastRead_;
        t.setFastRead(true);
        int lastPct = -1;
        try {
            for (uint32_t r = 1; r <= count; ++r) {
                if (!t.loadRecord(r)) break;
                for (size_t i = 0; i < orders.size(); ++i) {
                    Order& o = *orders[i];
                    // A record that fails an order's FOR condition gets no entry in that order's
                    // list.
                    if (o.forCond && !o.forCond->testRecord(t.record_, r)) continue;
                    out[i].push_back(idx::Entry{currentKey(t, o), r});
                }
                if (progress) {
                    // Collecting is the first half of the progress: with 200 records, record 4
                    // reports 1. The callback runs only when the percent changes, and with no
                    // records the loop never divides.
                    int pct = static_cast<int>(uint64_t(r) * 50 / count);
                    if (pct != lastPct) progress(lastPct = pct);
                }
            }
        } catch (...) {
            t.setFastRead(fr);
            t.record_ = savedRecord;
            t.recno_ = savedRecno;
            t.pending_ = savedPending;
            throw;
        }
        t.setFastRead(fr);
        t.record_ = savedRecord;
        t.recno_ = savedRecno;
        t.pending_ = savedPending;
        return out;
    }

    // Keys of an order on a bare numeric field taken straight from the field
    // text where that text is in the plain form numbers are written in
    // (right-aligned, the field's decimals, no leading zeros, at most 15
    // digits): its value is then exactly what the evaluator reads, and for
    // NTX the text is what Str() gives. Other text goes through the evaluator.
    struct PlainNumberKey {
        // on says the fast path applies, and ntx picks NTX text keys over 8-byte doubles.
        bool on = false, ntx = false;
        size_t offset = 0, width = 0;
        int dec = 0;

        static PlainNumberKey of(Table& t, const Order& o) {
            PlainNumberKey k;
            // Applies only to a non-raw numeric order whose key is a single N or F field with at
            // most 15 decimals. NTX also needs the key length and decimals to equal the field's;
            // other formats need a key length of 8.
            if (o.raw != Order::Raw::None || o.kind != idx::KeyKind::Numeric || !o.key) return k;
            const auto& info = o.tag ? o.tag->info() : o.probeInfo;
            std::string e = upperAscii(trimmed(info.keyExpr));
            if (e.rfind("FIELD->", 0) == 0) e = e.substr(7);
            int n = t.fieldNumber(e);
            if (n <= 0) return k;
            const FieldInfo& f = t.field(n);
            if ((f.type != 'N' && f.type != 'F') || f.decimals > 15 || f.width < 1) return k;
            k.ntx = (o.file ? o.file->format() : o.probeFormat) == idx::Format::Ntx;
            if (k.ntx && (info.keyLen != static_cast<int>(f.width) ||
                          info.keyDec != static_cast<int>(f.decimals)))
                return k;
            if (!k.ntx && info.keyLen != 8) return k;
            k.on = true;
            k.offset = f.offset;
            k.width = f.width;
            k.dec = static_cast<int>(f.decimals);
            return k;
        }

        // Writes the key to out (width bytes for NTX, else 8); false when the
        // text is not in the plain form.
        bool key(std::string_view record, char* out) const {
            if (offset + width > record.size()) return false;
            const char* s = record.data() + offset;
            // Accepted text has leading spaces, an optional minus, and integer digits without a
            // leading zero (a lone 0 is fine). When dec > 0, a dot and exactly dec digits follow.
            // The text must end exactly at width and hold at most 15 digits. A blank field fails
            // and goes to the evaluator.
            size_t i = 0;
            while (i < width && s[i] == ' ')
                ++i;
            const bool neg = i < width && s[i] == '-';
            if (neg) ++i;
            const size_t intStart = i;
            uint64_t v = 0;
            int digits = 0;
            for (; i < width && s[i] >= '0' && s[i] <= '9'; ++i) {
                if (++digits > 15) return false;
                v = v * 10 + static_cast<unsigned>(s[i] - '0');
            }
            // "  007.00" fails here because of its leading zero, while "    0.50" passes.
            if (i == intStart || (i - intStart > 1 && s[intStart] == '0')) return false;
            if (dec > 0) {
                if (i >= width || s[i] != '.') return false;
                ++i;
                for (int d = 0; d < dec; ++d, ++i) {
                    if (i >= width || s[i] < '0' || s[i] > '9' || ++digits > 15) return false;
                    v = v * 10 + static_cast<unsigned>(s[i] - '0');
                }
            }
            // Example, width 8 with 2 decimals, "  -12.50": neg is set, v becomes 1250 and i
            // reaches 8. The text is therefore plain, and the double key is -1250/100 = -12.5.
            if (i != width) return false;
            if (ntx) {
                // NTX keys are built from the field text itself, converted in place by
                // ntxKeyFromStr.
                std::memcpy(out, s, width);
                idx::ntxKeyFromStr(out, width);
                return true;
            }
            // Indexed by dec, which of() limits to 15.
            static const double kPow[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            // Both exact, so the quotient is the double nearest the decimal.
            const double x = static_cast<double>(v) / kPow[dec];
            std::string k = idx::sortableDouble(neg ? -x : x);
            std::memcpy(out, k.data(), 8);
            return true;
        }
    };

    // Keys UPPER(field) of a character field, made from the field bytes as
    // the key rules' UPPER() makes them (a-z only).
    struct PlainUpperKey {
        // Ties the keys' UPPER() to the dialect whose UPPER changes only a to z, the same bytes
        // that key() changes.
        static_assert(keyDialect == Dialect::Clipper, "UPPER() of keys changes a-z only");
        bool on = false;
        size_t offset = 0, width = 0;

        static PlainUpperKey of(Table& t, const Order& o) {
            PlainUpperKey k;
            if (o.raw != Order::Raw::None || o.kind != idx::KeyKind::Character || !o.key) return k;
            const auto& info = o.tag ? o.tag->info() : o.probeInfo;
            std::string e;
            // Spaces are removed and case is folded first: "upper( name )" becomes "UPPER(NAME)".
            // NAME must then name a non-memo C field as wide as the key. Eight characters is the
            // shortest form, "UPPER(X)".
            for (char c : upperAscii(info.keyExpr))
                if (c != ' ') e += c;
            if (e.size() < 8 || e.rfind("UPPER(", 0) != 0 || e.back() != ')') return k;
            e = e.substr(6, e.size() - 7);
            if (e.rfind("FIELD->", 0) == 0) e = e.substr(7);
            int n = t.fieldNumber(e);
            if (n <= 0) return k;
            const FieldInfo& f = t.field(n);
            if (f.type != 'C' || f.isMemo() || f.width < 1 ||
                info.keyLen != static_cast<int>(f.width))
                return k;
            k.on = true;
            k.offset = f.offset;
            k.width = f.width;
            return k;
        }

        bool key(std::string_view record, char* out) const {
            // Fails only when the record is shorter than the field's end. Otherwise every byte is
            // copied, with a to z upper-cased.
            if (offset + width > record.size()) return false;
            const char* s = record.data() + offset;
            for (size_t i = 0; i < width; ++i)
                out[i] = s[i] >= 'a' && s[i] <= 'z' ? static_cast<char>(s[i] - 32) : s[i];
            return true;
        }
    };

    // The keys of every record for the orders given, each into a sorter of
    // its own (runs of a fixed budget, spilled beside the index file).
    static std::vector<std::unique_ptr<idx::KeySorter>>
    collectSorted(Table& t, const std::vector<Order*>& orders, const std::string& tempBase,
                  const std::function<void(int)>& progress) {
        // The 8 MiB budget is split evenly, so two orders get 4 MiB each.
        constexpr size_t kSortBudget = 8u << 20;
        for (auto* o : orders)
            if (!o->key)
                throw EngineError(ErrorCode::Expression,
                                  "Key expression cannot be evaluated: " + o->notMaintained,
                                  o->file ? o->file->path() : t.path_);
        std::vector<std::unique_ptr<idx::KeySorter>> out;
        std::vector<PlainNumberKey> plain;
        std::vector<PlainUpperKey> upper;
        size_t plainWidth = 8;
        for (auto* o : orders) {
            plain.push_back(PlainNumberKey::of(t, *o));
            upper.push_back(PlainUpperKey::of(t, *o));
            // One buffer serves every order. It is at least 8 bytes and as wide as the widest
            // plain field.
            plainWidth = std::max({plainWidth, plain.back().width, upper.back().width});
            const auto& info = o->tag ? o->tag->info() : o->probeInfo;
            bool ntxDesc = (o->file ? o->file->format() : o->probeFormat) == idx::Format::Ntx &&
                           info.descending;
            // Character keys pad with spaces and others with NUL. NTX descending tags and unique
            // tags are made known to the sorter.
            char fill = o->kind == idx::KeyKind::Character ? ' ' : '\0';
            out.push_back(std::make_unique<idx::KeySorter>(static_cast<size_t>(info.keyLen), fill,
                                                           ntxDesc, info.unique,
                                                           kSortBudget / orders.size(), tempBase));
        }
        std::string plainKey(plainWidth, '\0');
        t.commit();
        uint32_t count = t.recordCount();
        std::string savedRecord = t.record_;
        uint32_t savedRecno = t.recno_;
        bool savedPending = t.pending_;
        bool fr = t.fastRead_;
        t.setFastRead(true);
        int lastPct = -1;
        auto restore = [&] {
            t.setFastRead(fr);
            t.record_ = savedRecord;
            t.recno_ = savedRecno;
            t.pending_ = savedPending;
        };
        try {
            for (uint32_t r = 1; r <= count; ++r) {
                if (!t.loadRecord(r)) break;
                for (size_t i = 0; i < orders.size(); ++i) {
                    Order& o = *orders[i];
                    if (o.forCond && !o.forCond->testRecord(t.record_, r)) continue;
                    // For each order, a record tries the raw field first, then plain UPPER, then
                    // the plain number, and only then the evaluator.
                    if (o.raw != Order::Raw::None) {
                        out[i]->add(rawKey(t, o, t.record_), r);
                        continue;
                    }
                    if (upper[i].on && upper[i].key(t.record_, plainKey.data())) {
                        out[i]->add(std::string_view(plainKey.data(), upper[i].width), r);
                        continue;
                    }
                    if (plain[i].on && plain[i].key(t.record_, plainKey.data())) {
                        out[i]->add(
                            std::string_view(plainKey.data(), plain[i].ntx ? plain[i].width : 8),
                            r);
                        continue;
                    }
                    // Character keys go in as the evaluator's view: the
                    // sorter pads or cuts them to the key length.
                    ValueView v = o.key->viewRecord(t.record_, r);
                    if (o.kind == idx::KeyKind::Character)
                        out[i]->add(v.type == ExprType::Character ? v.text : std::string_view(), r);
                    else
                        out[i]->add(encode(o, v), r);
                }
                if (progress) {
                    int pct = static_cast<int>(uint64_t(r) * 50 / count);
                    if (pct != lastPct) progress(lastPct = pct);
                }
            }
            // Every sorter is finished inside the try, so a failure there also restores the table.
            for (auto& s : out)
                s->finish();
        } catch (...) {
            restore();
            throw;
        }
        restore();
        return out;
    }

    // Writes every tag of a file anew into a fresh file of the same name.
    static void rebuildFile(Table& t, size_t fi) {
        // Keys are collected and sorted before anything is written, so an expression error leaves
        // the old file and its orders whole.
        auto& st = *t.orders_;
        idx::IndexFile* old = st.files[fi].get();
        std::string path = old->path();
        idx::Format format = old->format();
        bool production = st.fileIsProduction[fi];
        std::vector<Order*> orders;
        for (auto& o : st.orders)
            if (o->file == old) orders.push_back(o.get());
        for (auto* o : orders)
            if (!o->key)
                throw EngineError(ErrorCode::Expression,
                                  "Order " + o->tag->info().name + " cannot be rebuilt: " + o->notMaintained, path);
        auto progress = st.progress;
        auto entries = collectSorted(
            t, orders, path, progress ? [&](int p) { progress(p); } : std::function<void(int)>());
        std::vector<std::pair<idx::TagInfo, idx::KeyKind>> defs;
        for (auto* o : orders) defs.emplace_back(o->tag->info(), o->kind);
        // The active order's position within this file is kept so that the same tag can be made
        // active in the rebuilt file.
        Order* wasActive = st.active > 0 ? st.orders[static_cast<size_t>(st.active - 1)].get() : nullptr;
        int activePos = -1;
        for (size_t i = 0; i < orders.size(); ++i)
            if (orders[i] == wasActive) activePos = static_cast<int>(i);
        // The new file is written beside the old one and renamed into place:
        // until then the old file, with its tag definitions, stays whole.
        auto& fs = FileSystem::current();
        // The new file carries the name path + ".new$" until the rename.
        const std::string aside = path + ".new$";
        std::unique_ptr<idx::IndexFile> file;
        size_t done = 0;
        std::vector<std::unique_ptr<Order>> fresh;
        try {
            file = idx::IndexFile::create(aside, format);
            for (size_t i = 0; i < defs.size(); ++i) {
                idx::TagInfo info = defs[i].first;
                info.writable = true;
                info.readOnlyWhy.clear();
                auto stepProgress = [&](int p) {
                    // The tags share the second half of the progress: with 2 tags, the second at
                    // p=50 reports 50 + (100+50)*50/200 = 87.
                    if (progress)
                        progress(50 + static_cast<int>((done * 100 + static_cast<size_t>(p)) * 50 /
                                                       (defs.size() * 100)));
                };
                file->addTag(info, defs[i].second, *entries[i], stepProgress);
                ++done;
            }
            file->flush();
            file.reset();
        } catch (...) {
            // The partial file is removed, ignoring any error from that, before the first error is
            // rethrown.
            file.reset();
            try {
                fs.remove(aside);
            } catch (...) {
            }
            throw; // the old file and its orders are untouched
        }
        // Drop the orders of the old file, put the new one in its place.
        int firstIndex = -1;
        // The first position of the old orders is kept so the rebuilt orders take the same
        // numbers.
        for (size_t i = 0; i < st.orders.size(); ++i)
            if (st.orders[i]->file == old && firstIndex < 0) firstIndex = static_cast<int>(i);
        st.orders.erase(std::remove_if(st.orders.begin(), st.orders.end(),
                                       [&](const std::unique_ptr<Order>& o) { return o->file == old; }),
                        st.orders.end());
        // The old file is closed before the new one is renamed over it.
        st.files[fi].reset();
        try {
            fs.rename(aside, path);
            file = idx::IndexFile::open(path, format, true);
            journal(t, *file);
        } catch (...) {
            // When the rename or reopen fails, the file's slot is removed and an active order
            // inside it is dropped. Whatever file now lies at the path is opened again, ignoring
            // its errors, and the original error then propagates.
            st.files.erase(st.files.begin() + static_cast<long>(fi));
            st.fileIsProduction.erase(st.fileIsProduction.begin() + static_cast<long>(fi));
            if (activePos >= 0) st.active = 0;
            try {
                addFile(t, path, format, production); // whichever file is there now
            } catch (...) {
            }
            throw;
        }
        for (auto& tag : file->tags()) {
            auto o = std::make_unique<Order>();
            o->file = file.get();
            o->tag = tag.get();
            o->production = production;
            o->verified = true; // built here in byte order
            prepare(t, *o);
            fresh.push_back(std::move(o));
        }
        size_t at = firstIndex < 0 ? st.orders.size() : static_cast<size_t>(firstIndex);
        for (size_t i = 0; i < fresh.size(); ++i)
            st.orders.insert(st.orders.begin() + static_cast<long>(at + i), std::move(fresh[i]));
        // Example: the file's orders start at index 2 and its second tag was active, so active
        // becomes 2 + 1 + 1 = 4.
        if (activePos >= 0) st.active = static_cast<int>(at) + activePos + 1;
        st.files[fi] = std::move(file);
        // What was said about the old file no longer holds.
        auto about = [&](const std::string& m) { return m.find(path) != std::string::npos; };
        st.messages.erase(std::remove_if(st.messages.begin(), st.messages.end(), about), st.messages.end());
        // Paths are removed from staleReported too, so a later broken state of the new file is
        // reported again.
        st.staleReported.erase(std::remove(st.staleReported.begin(), st.staleReported.end(), path),
                               st.staleReported.end());
    }

    // ---- navigation in stored order ----

    static bool prefixEq(const Order& o, const std::string& key, const std::string& target) {
        // Only the target's length is compared, so a stored "SMITH     " equals the target "SMI".
        return o.tag->compareKey(std::string_view(key).substr(0, target.size()), target) == 0;
    }

    struct Bounds {
        std::optional<std::string> low, high; // stored order
    };
    // Scope texts are converted per order through seekKey, so one scope serves orders of any key
    // type. For stored-reversed tags, top and bottom trade places so that low and high follow
    // stored order. Scope text that cannot be converted throws here.
    static Bounds bounds(Table& t, Order& o) {
        auto& st = *t.orders_;
        Bounds b;
        if (!st.scopeTop && !st.scopeBottom) return b;
        std::optional<std::string> top, bottom;
        if (st.scopeTop) top = seekKey(t, o, *st.scopeTop);
        if (st.scopeBottom) bottom = seekKey(t, o, *st.scopeBottom);
        if (o.tag->storedReversed()) {
            b.low = bottom;
            b.high = top;
        } else {
            b.low = top;
            b.high = bottom;
        }
        return b;
    }
    static bool inBounds(const Order& o, const Bounds& b, const std::string& key) {
        // Both bounds compare prefixes: with low "B" and high "C", "BAKER" and "CLARK" lie inside,
        // while "DAVIS" does not.
        if (b.low && o.tag->compareKey(std::string_view(key).substr(0, b.low->size()), *b.low) < 0) return false;
        if (b.high && o.tag->compareKey(std::string_view(key).substr(0, b.high->size()), *b.high) > 0) return false;
        return true;
    }

    static uint32_t finish(Order& o, idx::Cursor c, const Bounds& b) {
        // An invalid cursor or a key outside the scope answers 0 and marks the cache stale (~0),
        // so the next step relocates by key. Otherwise the cursor is cached together with the
        // tag's change counter.
        const idx::Entry* e = c.valid() ? &o.tag->at(c) : nullptr;
        if (!e || !inBounds(o, b, e->key)) {
            o.cursorChanges = ~0ull;
            return 0;
        }
        o.cursorRec = e->rec;
        o.cursor = std::move(c);
        o.cursorChanges = o.tag->changes();
        return o.cursorRec;
    }

    static idx::Cursor storedFirst(Order& o, const Bounds& b) {
        return b.low ? o.tag->seek(*b.low, false) : o.tag->first();
    }
    static idx::Cursor storedLast(Order& o, const Bounds& b) {
        // Seeking high with true and stepping back gives the last entry within high. When that
        // seek runs off the end, the last entry is used.
        if (!b.high) return o.tag->last();
        idx::Cursor c = o.tag->seek(*b.high, true);
        if (c.valid()) o.tag->prev(c);
        else c = o.tag->last();
        return c;
    }

    // In shared use every read or write of an index file happens under its
    // lock and after a look at its change counter.
    struct SharedRead {
        idx::IndexFile* file = nullptr;
        SharedRead(Table& t, Order& o) {
            // Outside shared use, or when the file is already locked by an outer holder such as
            // lockAll, nothing is locked and the destructor leaves the lock alone.
            if (t.mode_ != ShareMode::Shared || o.file->locked()) return; // an outer holder
            file = o.file;
            file->lock();
            // A refresh failure releases the lock before propagating, because the destructor does
            // not run for an object whose constructor threw.
            try {
                file->refresh();
            } catch (...) {
                file->unlock();
                throw;
            }
        }
        ~SharedRead() {
            if (file) file->unlock();
        }
        SharedRead(const SharedRead&) = delete;
        SharedRead& operator=(const SharedRead&) = delete;
    };

    static void lockAll(Table& t) {
        // Only writable files are locked and refreshed. A failure on any of them releases the
        // files through unlockAll before propagating.
        if (t.mode_ != ShareMode::Shared) return;
        auto& st = *t.orders_;
        try {
            for (auto& f : st.files) {
                if (!f->writable()) continue;
                f->lock();
                f->refresh();
            }
        } catch (...) {
            unlockAll(t);
            throw;
        }
    }
    static void unlockAll(Table& t) {
        if (!t.orders_) return;
        for (auto& f : t.orders_->files) f->unlock();
    }

    // An index that is to be kept current but cannot be written would go
    // stale with the write: the write is refused before anything changes.
    static void requireIndexesWritable(Table& t) {
        auto& st = state(t);
        // Writes are refused, in this order, for a production problem, a damaged file or a file
        // that denies writes. Nothing has been written at that point.
        if (!st.productionProblem.empty())
            throw EngineError(ErrorCode::Index,
                              "Table not changed: its production index cannot be kept current.\r" +
                                  st.productionProblem,
                              t.path_);
        for (auto& f : st.files) {
            if (f->broken())
                throw EngineError(ErrorCode::Index,
                                  "Table not changed: index damaged, rebuild it first (" +
                                      f->brokenWhy() + ")\rFile: " + f->path(),
                                  f->path());
            if (f->deniedWrite())
                throw EngineError(ErrorCode::ReadOnly,
                                  "Table not changed: index file is read-only\rFile: " + f->path(),
                                  f->path());
        }
    }

    static void collectOldKeys(Table& t, uint32_t recno, std::string_view oldRecord);
    static void requireNewKeyFree(Table& t, Order& o, uint32_t recno);

    static void requireOrdering(Table& t, const Order& o) {
        // Bitmap tags cannot give an order, so seek and step throw Unsupported for them.
        if (o.tag->info().bitmap)
            throw EngineError(ErrorCode::Unsupported,
                              "Order " + o.tag->info().name + " cannot be used for ordering\rFile: " + o.file->path(),
                              t.path_);
    }

    static uint32_t step(Table& t, Order& o, Table::OrderStep s) {
        requireOrdering(t, o);
        // In shared use the guard holds the file lock for the whole step.
        SharedRead guard(t, o);
        o.tag->trimCache(o.cursor);
        Bounds b = bounds(t, o);
        bool rev = o.tag->storedReversed();
        using S = Table::OrderStep;
        // First and Last honour the scope and the reversal: on a stored-reversed tag, First starts
        // from the stored end.
        if (s == S::First) return finish(o, rev ? storedLast(o, b) : storedFirst(o, b), b);
        if (s == S::Last) return finish(o, rev ? storedFirst(o, b) : storedLast(o, b), b);
        // On reversed tags, Next walks backward in stored order.
        bool forward = (s == S::Next) != rev;
        idx::Cursor c;
        // The cached cursor is used only when the tag is unchanged since it was cached and the
        // table still stands on the record it returned. The cache is marked stale before moving,
        // so a throw leaves no half-moved cursor behind.
        if (o.cursorChanges == o.tag->changes() && o.cursorRec == t.recno_ && o.cursor.valid()) {
            c = std::move(o.cursor); // the step moves it on, no copy
            o.cursorChanges = ~0ull;
            forward ? o.tag->next(c) : o.tag->prev(c);
            return finish(o, std::move(c), b);
        }
        // Locate the current record by its key.
        if (t.eof_ || t.recno_ == 0 || !o.key) return 0;
        if (t.pending_) t.fetch();
        auto key = keyOf(t, o, t.record_, t.recno_);
        if (key) {
            // The current record is found by its key and record number, and the step is taken from
            // there.
            c = o.tag->find(*key, t.recno_);
            if (c.valid()) {
                forward ? o.tag->next(c) : o.tag->prev(c);
                return finish(o, std::move(c), b);
            }
        } else {
            // When the FOR condition excludes the record, its key is still built, without the
            // condition, so the record can be placed.
            key = currentKey(t, o);
        }
        // Not in the order: continue from where its key would stand.
        if (forward) {
            c = o.tag->seek(*key, true);
        } else {
            c = o.tag->seek(*key, false);
            if (c.valid()) o.tag->prev(c);
            else c = o.tag->last();
        }
        return finish(o, std::move(c), b);
    }
};

// ---------------------------------------------------------------- hooks

bool Table::hasActiveOrder() const {
    // Without an open data file no state is made. Otherwise active() may create the state and open
    // the production index, which is why const_cast is needed.
    auto* self = const_cast<Table*>(this);
    if (!self->file_) return false;
    return OrderAccess::active(*self) != nullptr;
}

uint32_t Table::orderStep(OrderStep s) {
    Order* o = OrderAccess::active(*this);
    // Gives 0 when no order is active.
    if (!o) return 0;
    return OrderAccess::step(*this, *o, s);
}

bool Table::indexFilesOpen() {
    // Asking creates the state and so opens the production index.
    return !OrderAccess::state(*this).files.empty();
}

void Table::ordersRequireWritable() {
    OrderAccess::requireIndexesWritable(*this);
}

void Table::ordersBeforeWrite(uint32_t recno, std::string_view oldRecord) {
    auto& st = OrderAccess::state(*this);
    // Without orders nothing is locked. With orders, every writable file stays locked until
    // ordersAfterWrite, which must follow each successful call. If collecting fails, the locks are
    // released here.
    if (st.orders.empty()) return;
    OrderAccess::lockAll(*this); // released by ordersAfterWrite
    try {
        OrderAccess::collectOldKeys(*this, recno, oldRecord);
    } catch (...) {
        OrderAccess::unlockAll(*this);
        throw;
    }
}

void OrderAccess::collectOldKeys(Table& t, uint32_t recno, std::string_view oldRecord) {
    auto& st = *t.orders_;
    for (auto& o : st.orders) {
        // Each order starts as unknown, so a skipped order is never updated with a key left from
        // an earlier write.
        o->oldKnown = false;
        o->oldKey.reset();
        if (!o->key || !o->notMaintained.empty() || !o->file->writable()) continue;
        // Uniqueness is checked against the new record before anything is written, for appends
        // too.
        if (o->tag->info().candidate) requireNewKeyFree(t, *o, recno);
        // An appended record has no old key.
        if (t.appended_) continue;
        o->oldKey = keyOf(t, *o, oldRecord, recno);
        // An order whose file fails the collation check keeps oldKnown false, and ordersAfterWrite
        // then leaves it alone.
        if (!verifyAlong(t, *o, o->oldKey)) continue;
        o->oldKnown = true;
    }
}

// Candidate keys allow no duplicates: the write is refused before anything
// reaches the disk.
void OrderAccess::requireNewKeyFree(Table& t, Order& o, uint32_t recno) {
    // The new record is the table's buffer, fetched when pending. A record that its FOR condition
    // excludes needs no check.
    if (t.pending_) t.fetch();
    auto key = keyOf(t, o, t.record_, recno);
    if (!key) return;
    idx::Cursor c = o.tag->seek(*key, false);
    // Seeks the first entry equal to the key and walks the run of equal keys. Any of them on
    // another record refuses the write; the record's own entry does not.
    while (c.valid() && o.tag->compareKey(o.tag->at(c).key, *key) == 0) {
        if (o.tag->at(c).rec != recno)
            throw EngineError(ErrorCode::InvalidArgument,
                              "Uniqueness of index " + o.tag->info().name + " is violated\rFile: " + o.file->path(),
                              t.path_);
        o.tag->next(c);
    }
}

void Table::ordersAfterWrite(uint32_t recno, std::string_view newRecord, bool appended) {
    auto& st = OrderAccess::state(*this);
    struct Unlock {
        Table& t;
        // The locks taken in ordersBeforeWrite are released on every way out, the rethrow
        // included.
        ~Unlock() { OrderAccess::unlockAll(t); }
    } unlock{*this};
    std::exception_ptr failure;
    for (auto& o : st.orders) {
        if (!o->key || !o->notMaintained.empty() || !o->file->writable()) continue;
        // A rewrite whose old key was not collected is skipped, since an unknown old key cannot be
        // removed.
        if (!appended && !o->oldKnown) continue;
        try {
            auto now = OrderAccess::keyOf(*this, *o, newRecord, recno);
            auto before = appended ? std::optional<std::string>() : o->oldKey;
            // An unchanged key, or a record excluded both before and after, leaves the tag alone.
            // Example: an old key "A" and a new record that fails the FOR condition give a remove
            // only.
            if (before == now) continue;
            if (!OrderAccess::verifyAlong(*this, *o, now)) continue;
            if (before) o->tag->remove(*before, recno);
            if (now) o->tag->insert(*now, recno);
        } catch (const EngineError&) {
            // The first error is kept and the remaining orders are still updated. The error is
            // rethrown at the end.
            if (!failure) failure = std::current_exception();
        }
        o->oldKnown = false;
    }
    // Every file is flushed, even after a failure.
    for (auto& f : st.files) {
        try {
            f->flush();
        } catch (const EngineError&) {
            if (!failure) failure = std::current_exception();
        }
        // A damaged file is never written: the record is saved, the file goes
        // stale, and the first write that skips it says so.
        if (f->broken() && !failure) {
            std::string path = f->path();
            // Each damaged path is reported once, through requireWritable's error, and only when
            // no other failure is pending.
            bool told = std::find(st.staleReported.begin(), st.staleReported.end(), path) != st.staleReported.end();
            if (!told) {
                st.staleReported.push_back(path);
                try {
                    f->requireWritable();
                } catch (const EngineError&) {
                    failure = std::current_exception();
                }
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void Table::ordersAfterPack() {
    // Creates the state when needed, which opens the production index.
    if (!orders_ || !orders_->initialized) OrderAccess::state(*this);
    auto& st = *orders_;
    // Every file gets its rebuild even when one fails; the first failure is
    // reported after the others are done.
    std::exception_ptr failure;
    std::vector<std::string> paths;
    // Paths are taken first and each file is found again by path, because a rebuild that fails can
    // remove its file from the list and shift the positions.
    for (auto& f : st.files) paths.push_back(f->path());
    for (auto& path : paths) {
        try {
            for (size_t i = 0; i < st.files.size(); ++i)
                if (st.files[i]->path() == path) {
                    OrderAccess::rebuildFile(*this, i);
                    break;
                }
        } catch (const EngineError& e) {
            // Failures are also kept in the messages.
            st.messages.push_back(std::string("Index not rebuilt: ") + e.what());
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// After an undone change the decoded pages of every index file may hold what
// was undone: the files are opened again as they are now, with the same
// orders open, active and scoped as before.
void Table::ordersReload() {
    // Nothing has been opened yet, so there is nothing to reload.
    if (!orders_ || !orders_->initialized) return;
    flush(); // the files are read again: nothing may be held for them
    auto& st = *orders_;
    std::vector<std::string> extra;
    for (size_t i = 0; i < st.files.size(); ++i)
        if (!st.fileIsProduction[i]) extra.push_back(st.files[i]->path());
    std::string activeName, activeBag;
    if (st.active > 0 && st.active <= static_cast<int>(st.orders.size())) {
        activeName = st.orders[static_cast<size_t>(st.active - 1)]->tag->info().name;
        activeBag = st.orders[static_cast<size_t>(st.active - 1)]->file->path();
    }
    // Scope, soft seek and progress survive the reload. The active order is found again by tag
    // name and file path.
    auto top = st.scopeTop, bottom = st.scopeBottom;
    bool soft = st.softSeek;
    auto progress = st.progress;
    orders_.reset(); // dropped unwritten: nothing of theirs may reach the files now
    // A fresh state reopens the production file. The extra files follow in their earlier order,
    // and a failure on one is only recorded.
    auto& fresh = OrderAccess::state(*this);
    fresh.progress = progress;
    fresh.softSeek = soft;
    fresh.scopeTop = top;
    fresh.scopeBottom = bottom;
    for (const auto& path : extra) {
        try {
            openIndex(path);
        } catch (const EngineError& e) {
            fresh.messages.push_back(e.what());
        }
    }
    // Reset after the reopen because openIndex may activate an NTX order. An order that is not
    // found again leaves none active.
    fresh.active = 0;
    for (size_t i = 0; i < fresh.orders.size(); ++i)
        if (fresh.orders[i]->tag->info().name == activeName &&
            fresh.orders[i]->file->path() == activeBag)
            fresh.active = static_cast<int>(i + 1);
}

void Table::ordersClose() {
    // Each file is flushed and the first error kept, and the orders and files are dropped either
    // way. The state object and its initialized flag remain, so a later state() call does not open
    // the production file again.
    if (!orders_) return;
    std::exception_ptr failure;
    for (auto& f : orders_->files) {
        try {
            f->flush();
        } catch (const EngineError&) {
            if (!failure) failure = std::current_exception();
        }
    }
    orders_->orders.clear();
    orders_->files.clear();
    orders_->fileIsProduction.clear();
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- orders

std::vector<Table::OrderInfo> Table::orderList() {
    // Numbers are 1-based positions in the list, and keyType is the kind's enumeration value as a
    // character.
    auto& st = OrderAccess::state(*this);
    std::vector<OrderInfo> out;
    for (size_t i = 0; i < st.orders.size(); ++i) {
        const Order& o = *st.orders[i];
        const auto& info = o.tag->info();
        OrderInfo oi;
        oi.number = static_cast<int>(i + 1);
        oi.name = info.name;
        oi.bag = o.file->path();
        oi.key = info.keyExpr;
        oi.forExpr = info.forExpr;
        oi.unique = info.unique;
        oi.descending = info.descending;
        oi.production = o.production;
        oi.keyType = static_cast<char>(o.kind);
        oi.keyLength = info.keyLen;
        oi.readOnlyWhy = o.notMaintained;
        out.push_back(std::move(oi));
    }
    return out;
}

int Table::orderCount() { return static_cast<int>(OrderAccess::state(*this).orders.size()); }

int Table::openIndex(const std::string& path) {
    auto& st = OrderAccess::state(*this);
    // A bare name is taken from the table's folder. The extension picks the format; without one,
    // the table's format supplies it.
    std::string full = path.find('/') == std::string::npos ? folderOf(path_) + path : path;
    std::string ext = upperAscii(extOf(full));
    idx::Format format = formatOf(type_);
    if (ext == ".NTX") format = idx::Format::Ntx;
    else if (ext == ".CDX") format = idx::Format::Cdx;
    else if (ext == ".NSX") format = idx::Format::Nsx;
    else if (ext.empty()) full += extFor(format);
    std::string found = findNoCase(full);
    if (found.empty())
        throw EngineError(ErrorCode::OpenFailed, "Index file does not exist.\rFile: " + full, full);
    // An already open file gives the number of its first order, and is made active only for NTX.
    for (size_t i = 0; i < st.orders.size(); ++i)
        if (st.orders[i]->file->path() == found) {
            if (format == idx::Format::Ntx) st.active = static_cast<int>(i + 1);
            return static_cast<int>(i + 1);
        }
    int first = OrderAccess::addFile(*this, found, format, false);
    // A new NTX index becomes active. A first number beyond the count means the file brought no
    // tags.
    if (format == idx::Format::Ntx && first <= orderCount()) st.active = first;
    return first;
}

void Table::closeIndex(const std::string& nameOrPath) {
    auto& st = OrderAccess::state(*this);
    for (size_t fi = 0; fi < st.files.size(); ++fi) {
        idx::IndexFile* f = st.files[fi].get();
        // A file matches by its exact path, by the same file name in any case, by its stem ("cust"
        // for "/d/CUST.NTX"), or by a tag it finds under that name. Only the first match is
        // closed, the production file included, and a name that matches nothing throws.
        bool match = f->path() == nameOrPath || upperAscii(fileOf(f->path())) == upperAscii(fileOf(nameOrPath)) ||
                     upperAscii(fileOf(stemOf(f->path()))) == upperAscii(nameOrPath) || f->tag(nameOrPath);
        if (match) {
            OrderAccess::removeFile(*this, fi);
            return;
        }
    }
    throw EngineError(ErrorCode::InvalidArgument, "Index not open: " + nameOrPath, path_);
}

void Table::closeIndexes() {
    auto& st = OrderAccess::state(*this);
    // Walking from the back keeps the unvisited positions valid while files are removed. The
    // production file stays.
    for (size_t fi = st.files.size(); fi-- > 0;)
        if (!st.fileIsProduction[fi]) OrderAccess::removeFile(*this, fi);
}

int Table::setOrder(int number) {
    auto& st = OrderAccess::state(*this);
    // 0 is accepted and leaves no order active.
    if (number < 0 || number > static_cast<int>(st.orders.size()))
        throw EngineError(ErrorCode::InvalidArgument, "No order " + std::to_string(number), path_);
    commit();
    st.active = number;
    // Every cached cursor is marked stale, so the next step locates the record by its key.
    for (auto& o : st.orders) o->cursorChanges = ~0ull;
    return number;
}

int Table::setOrder(std::string_view name) {
    auto& st = OrderAccess::state(*this);
    std::string n = upperAscii(trimmed(name));
    // Blank selects no order. Tag names are matched first, ignoring case, then single-tag files by
    // file name or stem. NTX tables finally try to open an index of that name.
    if (n.empty()) return setOrder(0);
    for (size_t i = 0; i < st.orders.size(); ++i)
        if (upperAscii(st.orders[i]->tag->info().name) == n) return setOrder(static_cast<int>(i + 1));
    for (size_t i = 0; i < st.orders.size(); ++i) {
        std::string file = upperAscii(fileOf(st.orders[i]->file->path()));
        if (st.orders[i]->file->tags().size() == 1 && (file == n || upperAscii(stemOf(file)) == n))
            return setOrder(static_cast<int>(i + 1));
    }
    if (type_ == TableType::Ntx) {
        commit();
        return openIndex(std::string(trimmed(name)));
    }
    throw EngineError(ErrorCode::InvalidArgument, "Order not found: " + std::string(name), path_);
}

int Table::activeOrder() { return OrderAccess::state(*this).active; }

std::string Table::tagName(int number) {
    auto& st = OrderAccess::state(*this);
    // 0 means the active order. Outside the list the name is empty.
    if (number == 0) number = st.active;
    if (number < 1 || number > static_cast<int>(st.orders.size())) return {};
    return st.orders[static_cast<size_t>(number - 1)]->tag->info().name;
}

std::string Table::indexKey() {
    Order* o = OrderAccess::active(*this);
    return o ? o->tag->info().keyExpr : std::string();
}

int Table::indexType() {
    Order* o = OrderAccess::active(*this);
    if (!o) return 0;
    // Gives 0 with no active order, 2 for a unique one, and 1 otherwise.
    return o->tag->info().unique ? 2 : 1;
}

namespace {
idx::TagInfo defineTag(Table& t, Expression& key, const std::string& keyExpr, const Table::IndexOptions& opt,
                       idx::Format format, idx::KeyKind& kind) {
    // Throws when the key's type cannot be fixed even on the blank record.
    ExprType type = key.type();
    if (type == ExprType::Invalid) type = key.evaluateBlank().type;
    if (type == ExprType::Invalid)
        throw EngineError(ErrorCode::Expression, "Key expression has no fixed type: " + keyExpr, t.path());
    kind = kindOfType(type);
    idx::TagInfo info;
    info.keyExpr = keyExpr;
    info.forExpr = opt.forExpr;
    info.unique = opt.unique;
    info.descending = opt.descending;
    switch (kind) {
    // Character keys take the expression's width. NTX numbers take its width (10 when it reports
    // none) and its decimals. Other numbers and every date take 8, and logical keys 1. A length
    // below 1 throws below.
    case idx::KeyKind::Character: info.keyLen = key.width(); break;
    case idx::KeyKind::Numeric:
        if (format == idx::Format::Ntx) {
            info.keyLen = key.width() > 0 ? key.width() : 10;
            info.keyDec = key.decimals();
        } else {
            info.keyLen = 8;
        }
        break;
    case idx::KeyKind::Date: info.keyLen = 8; break;
    case idx::KeyKind::Logical: info.keyLen = 1; break;
    }
    if (info.keyLen < 1)
        throw EngineError(ErrorCode::Expression, "Key expression gives an empty key: " + keyExpr, t.path());
    if (!opt.forExpr.empty()) {
        // The FOR condition is compiled here only to check its type.
        auto cond = Expression::compile(opt.forExpr, &t, keyDialect);
        if (cond->type() != ExprType::Logical && cond->type() != ExprType::Invalid)
            throw EngineError(ErrorCode::Expression, "FOR condition is not logical: " + opt.forExpr, t.path());
    }
    return info;
}
} // namespace

int Table::createIndex(const std::string& file, const std::string& keyExpr, const IndexOptions& options) {
    auto& st = OrderAccess::state(*this);
    commit();
    flush();
    ensureWritable();
    std::string full = file.find('/') == std::string::npos ? folderOf(path_) + file : file;
    // Without an extension, .ntx is added. A .cdx or .nsx file goes to createTag, with the file's
    // stem as the tag name.
    if (extOf(full).empty()) full += extFor(idx::Format::Ntx);
    idx::Format format = idx::Format::Ntx;
    std::string ext = upperAscii(extOf(full));
    if (ext == ".CDX" || ext == ".NSX") return createTag(full, fileOf(stemOf(full)), keyExpr, options);
    // Compile first: a bad expression leaves every file untouched.
    auto key = Expression::compile(keyExpr, this, keyDialect);
    if (!options.forExpr.empty()) Expression::compile(options.forExpr, this, keyDialect);
    idx::KeyKind kind;
    idx::TagInfo info = defineTag(*this, *key, keyExpr, options, format, kind);
    // An open file with the same path, in any case, is closed first so it can be replaced.
    for (size_t fi = 0; fi < st.files.size(); ++fi)
        if (st.files[fi]->path() == full || upperAscii(st.files[fi]->path()) == upperAscii(full)) {
            OrderAccess::removeFile(*this, fi);
            break;
        }
    {
        auto f = idx::IndexFile::create(full, format);
        std::vector<idx::Entry> none;
        info.name.clear();
        f->addTag(info, kind, none, {});
    }
    // The new file, holding one empty tag, is opened like any other and then filled from the
    // records by rebuildFile.
    int n = OrderAccess::addFile(*this, full, format, false);
    try {
        OrderAccess::rebuildFile(*this, st.files.size() - 1);
    } catch (...) {
        for (size_t fi = 0; fi < st.files.size(); ++fi)
            if (st.files[fi]->path() == full) {
                OrderAccess::removeFile(*this, fi);
                break;
            }
        FileSystem::current().remove(full);
        throw;
    }
    // The new order becomes active and the table moves to its first record.
    st.active = n;
    goTop();
    return n;
}

int Table::createTag(const std::string& bag, const std::string& tag, const std::string& keyExpr,
                     const IndexOptions& options) {
    auto& st = OrderAccess::state(*this);
    commit();
    flush();
    ensureWritable();
    idx::Format format = formatOf(type_);
    // An empty bag names the production file. An NTX format goes back to createIndex.
    std::string full = bag.empty() ? OrderAccess::productionPath(*this)
                                   : (bag.find('/') == std::string::npos ? folderOf(path_) + bag : bag);
    std::string ext = upperAscii(extOf(full));
    if (ext == ".CDX") format = idx::Format::Cdx;
    else if (ext == ".NSX") format = idx::Format::Nsx;
    else if (ext.empty()) full += extFor(format);
    if (format == idx::Format::Ntx) return createIndex(full, keyExpr, options);
    // The file counts as the production file when its stem and extension match the table's
    // production name in any case.
    bool production = upperAscii(stemOf(full)) == upperAscii(stemOf(path_)) &&
                      upperAscii(extOf(full)) == upperAscii(extFor(formatOf(type_)));
    auto key = Expression::compile(keyExpr, this, keyDialect);
    if (!options.forExpr.empty()) Expression::compile(options.forExpr, this, keyDialect);
    idx::KeyKind kind;
    idx::TagInfo info = defineTag(*this, *key, keyExpr, options, format, kind);
    info.name = upperAscii(trimmed(tag));
    // Gather the key values before touching the file.
    Order probe;
    // While no tag exists yet, encode and the plain key paths read the probe's key, condition,
    // probeInfo and probeFormat.
    probe.key = std::move(key);
    if (!options.forExpr.empty()) probe.forCond = Expression::compile(options.forExpr, this, keyDialect);
    probe.kind = kind;
    size_t fi = st.files.size();
    // An open file is matched by path in any case, or by the name findNoCase resolves. Otherwise
    // an existing file on disk is opened writable, or a new one is made.
    for (size_t i = 0; i < st.files.size(); ++i)
        if (upperAscii(st.files[i]->path()) == upperAscii(full) ||
            (!findNoCase(full).empty() && st.files[i]->path() == findNoCase(full)))
            fi = i;
    std::unique_ptr<idx::IndexFile> created;
    idx::IndexFile* target;
    if (fi < st.files.size()) {
        target = st.files[fi].get();
    } else {
        std::string existing = findNoCase(full);
        if (!existing.empty()) {
            created = idx::IndexFile::open(existing, format, true);
            full = existing;
        } else {
            created = idx::IndexFile::create(full, format);
        }
        target = created.get();
    }
    target->requireWritable();
    probe.probeInfo = info;
    probe.probeFormat = format;
    auto progress = st.progress;
    // Gathering the keys is the first half of the progress and writing the tag the second, so
    // addTag reporting 60 shows as 80.
    auto entries = OrderAccess::collectSorted(*this, {&probe}, target->path(),
                                              progress ? [&](int p) { progress(p); }
                                                       : std::function<void(int)>());
    target->addTag(info, kind, *entries[0], [&](int p) {
        if (progress) progress(50 + p / 2);
    });
    target->flush();
    // Refresh the orders of that file.
    if (created) {
        // A new file is opened with its orders. An open file is closed and reopened so its orders
        // include the new tag, keeping the active number while it is still in range.
        created.reset();
        OrderAccess::addFile(*this, full, format, production);
    } else {
        bool wasProduction = st.fileIsProduction[fi];
        std::string path = st.files[fi]->path();
        int keepActive = st.active;
        OrderAccess::removeFile(*this, fi);
        OrderAccess::addFile(*this, path, format, wasProduction);
        st.active = keepActive <= orderCount() ? keepActive : 0;
    }
    // Making a production tag sets flag 0x01, so later opens load the production file.
    if (production && !(tableFlags_ & 0x01)) setTableFlags(static_cast<uint8_t>(tableFlags_ | 0x01));
    int n = 0;
    // The new order is found by name and path. If several match, the last one wins, and 0 leaves
    // no order active.
    for (size_t i = 0; i < st.orders.size(); ++i)
        if (upperAscii(st.orders[i]->tag->info().name) == info.name &&
            upperAscii(st.orders[i]->file->path()) == upperAscii(full))
            n = static_cast<int>(i + 1);
    st.active = n;
    goTop();
    return n;
}

// ---------------------------------------------------------------- seek, scopes

bool Table::seek(std::string_view text, std::optional<bool> soft, bool last) {
    Order* o = OrderAccess::active(*this);
    if (!o) throw EngineError(ErrorCode::InvalidArgument, "No active order to seek in", path_);
    // The text is converted according to the active order's key type.
    return seekKey(OrderAccess::seekKey(*this, *o, text), soft, last);
}

bool Table::seekNumber(double value, std::optional<bool> soft, bool last) {
    Order* o = OrderAccess::active(*this);
    if (!o) throw EngineError(ErrorCode::InvalidArgument, "No active order to seek in", path_);
    // NaN and infinities are refused, along with orders whose key is not numeric.
    if (o->kind != idx::KeyKind::Numeric || !std::isfinite(value))
        throw EngineError(ErrorCode::InvalidArgument, "The active order has no numeric key", path_);
    return seekKey(OrderAccess::numberKey(*o, value), soft, last);
}

bool Table::seekDate(int32_t julianDay, std::optional<bool> soft, bool last) {
    Order* o = OrderAccess::active(*this);
    if (!o) throw EngineError(ErrorCode::InvalidArgument, "No active order to seek in", path_);
    // Raw date-time orders are refused, as well as orders without a date key.
    if (o->kind != idx::KeyKind::Date || o->raw != Order::Raw::None)
        throw EngineError(ErrorCode::InvalidArgument, "The active order has no date key", path_);
    bool ntx = o->file->format() == idx::Format::Ntx;
    return seekKey(ntx ? idx::dtosKey(julianDay) : idx::sortableDouble(static_cast<double>(julianDay)), soft, last);
}

bool Table::seekKey(const std::string& k, std::optional<bool> soft, bool last) {
    auto& st = OrderAccess::state(*this);
    Order* o = OrderAccess::active(*this);
    commit();
    // found is cleared before anything can throw, so a failed seek never reports an earlier hit.
    st.found = false;
    if (!o) throw EngineError(ErrorCode::InvalidArgument, "No active order to seek in", path_);
    OrderAccess::requireOrdering(*this, *o);
    std::optional<OrderAccess::SharedRead> guard;
    // The guard is held in an optional so the lock can be released before the table moves to the
    // record.
    guard.emplace(*this, *o);
    o->tag->trimCache(o->cursor);
    bool softOn = soft.value_or(st.softSeek);
    auto b = OrderAccess::bounds(*this, *o);
    idx::Cursor c;
    bool rev = o->tag->storedReversed();
    // The first entry of the run in stored order is wanted for ascending first-seeks and reversed
    // last-seeks, and the last entry otherwise. For example, rev=false with last=false seeks the
    // first, while rev=true with last=false seeks the last in stored order.
    bool firstInStored = !rev != last; // the wanted entry is the first of the run in stored order
    if (firstInStored) {
        c = o->tag->seek(k, false);
    } else {
        c = o->tag->seek(k, true);
        if (c.valid()) o->tag->prev(c);
        else c = o->tag->last();
    }
    bool hit = c.valid() && OrderAccess::prefixEq(*o, o->tag->at(c).key, k);
    // On a miss with soft seek, an ascending seek-last moves to the next higher key, a reversed
    // first-seek keeps the entry before k, and a reversed last-seek takes the entry before the
    // first match. An ascending first-seek already sits at the next higher key.
    if (!hit && softOn && !rev && last) {
        // Seek last, not found: the next higher key.
        c = o->tag->seek(k, true);
    } else if (!hit && softOn && rev && !last) {
        // Descending traversal: the entry before k in stored order comes next.
    } else if (!hit && softOn && rev && last) {
        c = o->tag->seek(k, false);
        if (c.valid()) o->tag->prev(c);
        else c = o->tag->last();
    }
    uint32_t r = 0;
    // A miss without soft seek, or a soft result outside the scope, gives 0 and settles the table
    // on no record.
    if (hit || softOn) r = OrderAccess::finish(*o, std::move(c), b);
    guard.reset();
    bof_ = false;
    if (r == 0) {
        settle(0);
        return false;
    }
    settle(r);
    // A record hidden by a filter makes the table move on to the next visible one.
    if (!eof_ && hasFilter() && !passesFilter()) moveForward(r, false);
    if (eof_) return false;
    // The index said so for the record found; one the filter moved to is checked.
    if (hit && recno_ != r) {
        if (pending_) fetch();
        auto key = OrderAccess::keyOf(*this, *o, record_, recno_);
        hit = key && OrderAccess::prefixEq(*o, *key, k);
    }
    st.found = hit;
    return hit;
}

void Table::setSoftSeek(bool on) { OrderAccess::state(*this).softSeek = on; }
bool Table::softSeek() { return OrderAccess::state(*this).softSeek; }
bool Table::found() { return OrderAccess::state(*this).found; }

// Scope texts are kept as typed and converted for each order when used. Cached cursors are marked
// stale.
void Table::setScope(std::optional<std::string> top, std::optional<std::string> bottom) {
    auto& st = OrderAccess::state(*this);
    st.scopeTop = std::move(top);
    st.scopeBottom = std::move(bottom);
    for (auto& o : st.orders) o->cursorChanges = ~0ull;
}

void Table::clearScope() { setScope(std::nullopt, std::nullopt); }

void Table::setIndexProgress(ProgressFn progress) { OrderAccess::state(*this).progress = std::move(progress); }

std::vector<std::string> Table::indexMessages() { return OrderAccess::state(*this).messages; }

void Table::reindex() {
    auto& st = OrderAccess::state(*this);
    commit();
    flush();
    ensureWritable();
    // Without its tag definitions a compound file cannot be built again.
    if (!st.productionProblem.empty())
        throw EngineError(
            ErrorCode::Index,
            "Production index cannot be rebuilt, its tag definitions cannot be read.\r" +
                st.productionProblem,
            path_);
    // Each file is found again by path for its rebuild. Unlike ordersAfterPack, the first failure
    // stops the run and goTop is skipped.
    std::vector<std::string> paths;
    for (auto& f : st.files) paths.push_back(f->path());
    for (auto& path : paths)
        for (size_t i = 0; i < st.files.size(); ++i)
            if (st.files[i]->path() == path) {
                OrderAccess::rebuildFile(*this, i);
                break;
            }
    goTop();
}

// ---------------------------------------------------------------- check

std::vector<std::string> Table::checkIndexes() {
    // Queued messages open the list. Each order is then walked for page faults, for key order, and
    // against the keys its records should give.
    auto& st = OrderAccess::state(*this);
    commit();
    flush();
    std::vector<std::string> faults;
    for (auto& m : st.messages) faults.push_back(m);
    std::vector<Order*> all;
    for (auto& o : st.orders) all.push_back(o.get());
    for (Order* o : all) {
        const auto& info = o->tag->info();
        std::string where = fileOf(o->file->path()) + " " + info.name + ": ";
        size_t before = faults.size();
        // Bitmap tags are not checked.
        if (info.bitmap) continue;
        std::vector<idx::Entry> entries;
        std::vector<std::string> pageFaults;
        try {
            o->tag->walk(entries, pageFaults);
        } catch (const EngineError& e) {
            pageFaults.push_back(e.what());
        }
        for (auto& f : pageFaults) faults.push_back(where + f);
        // A tag with page faults gets no further checks.
        if (!pageFaults.empty()) continue;
        bool recOrdered = o->tag->recOrdered();
        for (size_t i = 1; i < entries.size(); ++i) {
            int c = o->tag->compareKey(entries[i - 1].key, entries[i].key);
            // Keys must not descend. When the tag orders equal keys by record, equal keys also
            // need rising record numbers. Only the first misplacement is reported.
            if (c > 0 || (c == 0 && recOrdered && entries[i - 1].rec >= entries[i].rec)) {
                faults.push_back(where + "keys out of order at entry " + std::to_string(i + 1));
                break;
            }
        }
        if (!o->key) {
            faults.push_back(where + "keys not checked: " + o->notMaintained);
            continue;
        }
        // Collated, custom and similar tags: their keys are not ours to build.
        if (!o->notMaintained.empty()) continue;
        // Expected keys from the records.
        std::vector<std::vector<idx::Entry>> expected;
        try {
            // The expected keys come from every record, with the FOR condition applied.
            expected = OrderAccess::collect(*this, {o}, {});
        } catch (const EngineError& e) {
            faults.push_back(where + e.what());
            continue;
        }
        auto& want = expected[0];
        uint32_t count = recordCount();
        // Indexed by record number with slot 0 unused. A null slot means the record's FOR
        // condition excludes it.
        std::vector<const std::string*> byRec(count + 1, nullptr);
        for (auto& e : want) byRec[e.rec] = &e.key;
        std::vector<uint8_t> seen(count + 1, 0);
        for (auto& e : entries) {
            // Listing from the entries stops once this tag has 20 faults.
            if (faults.size() - before >= 20) break;
            if (e.rec < 1 || e.rec > count) {
                faults.push_back(where + "entry for record " + std::to_string(e.rec) + " that does not exist");
                continue;
            }
            if (seen[e.rec]++) faults.push_back(where + "record " + std::to_string(e.rec) + " indexed twice");
            if (!byRec[e.rec])
                faults.push_back(where + "record " + std::to_string(e.rec) + " is indexed but fails the FOR condition");
            else if (*byRec[e.rec] != e.key)
                faults.push_back(where + "key of record " + std::to_string(e.rec) + " differs from the record (stale index)");
        }
        // A unique order holds one entry per distinct key, so it is checked by key values: a
        // stored key that appears twice, or an expected key value with no entry. Non-unique orders
        // must hold every expected record.
        if (info.unique) {
            std::vector<std::string> have, need;
            for (auto& e : entries) have.push_back(e.key);
            for (auto& e : want) need.push_back(e.key);
            std::sort(have.begin(), have.end());
            std::sort(need.begin(), need.end());
            if (std::adjacent_find(have.begin(), have.end()) != have.end())
                faults.push_back(where + "a key appears twice in a unique order");
            need.erase(std::unique(need.begin(), need.end()), need.end());
            for (auto& k : need)
                if (!std::binary_search(have.begin(), have.end(), k)) {
                    faults.push_back(where + "key value of the records missing from the unique order (rebuild)");
                    break;
                }
        } else {
            for (auto& e : want)
                if (!seen[e.rec] && faults.size() - before < 20)
                    faults.push_back(where + "record " + std::to_string(e.rec) + " missing from the index");
        }
    }
    return faults;
}

} // namespace tabulon::engine
