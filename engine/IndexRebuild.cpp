/*
 * Carries out an index rebuild in stages. Each build writes one index into a temporary file beside
 * its final name: one file per definition for NTX tables, or every tag into one shared compound
 * file otherwise. release closes those files in the still-open table; once the table is closed,
 * commit renames them into place and sets the production bit in header byte 28. discard, or the
 * destructor, removes any temporary file not yet renamed. Names are matched against the folder
 * without regard to case, so a file existing under other letters is reused.
 */
#include "engine/IndexRebuild.h"

#include <dirent.h>

#include <algorithm>

namespace tabulon::engine {

namespace {

// Only ASCII a-z is changed; code-page letters stay as they are.
std::string upperAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}
// Keeps the trailing slash so folder + name joins directly; a path without a slash gives "".
std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string fileOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// fileOf runs first, so a dot in a folder name is not taken for an extension: "/data.v2/T" gives
// "".
std::string extOf(const std::string& path) {
    std::string f = fileOf(path);
    auto dot = f.find_last_of('.');
    return dot == std::string::npos ? std::string() : f.substr(dot);
}
std::string stemOf(const std::string& path) {
    return path.substr(0, path.size() - extOf(path).size());
}

// The existing file of that name in any letter case, else the name itself.
std::string existingCase(const std::string& path) {
    // The exact name is tried first; the folder is scanned only when it is missing. The first
    // entry in readdir order that matches wins, and a folder that cannot be opened leaves the path
    // unchanged.
    auto& fs = FileSystem::current();
    if (fs.exists(path)) return path;
    const std::string folder = folderOf(path), want = upperAscii(fileOf(path));
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return path;
    std::string hit = path;
    while (dirent* e = ::readdir(d))
        if (upperAscii(e->d_name) == want) {
            hit = folder + e->d_name;
            break;
        }
    ::closedir(d);
    return hit;
}

// Byte 28 bit 0 of the table header is the production flag. The table is opened separately for
// writing, and the byte is written and synced only when it changes.
void setProductionFlag(const std::string& tablePath, bool on) {
    auto file = FileSystem::current().open(tablePath, FileOpen::ReadWrite);
    uint8_t flags = 0;
    if (file->readAt(28, &flags, 1) != 1)
        throw EngineError(ErrorCode::Corrupt, "Table header too short.\rFile: " + tablePath,
                          tablePath);
    const uint8_t wanted =
        on ? static_cast<uint8_t>(flags | 0x01) : static_cast<uint8_t>(flags & ~0x01);
    if (wanted != flags) {
        file->writeAt(28, &wanted, 1);
        file->sync();
    }
}

} // namespace

IndexRebuild::IndexRebuild(Table& table, std::vector<std::string> oldNtxFiles)
    : table_(&table), tablePath_(table.path()), type_(table.type()),
      oldNtx_(std::move(oldNtxFiles)) {
    // NTX tables have no compound file, so compound_ stays "".
    if (type_ != TableType::Ntx) {
        // The production file: beside the table, its extension in the case of the table's own.
        std::string ext = type_ == TableType::Fox ? ".cdx" : ".nsx";
        const std::string own = extOf(tablePath_);
        // Only the last letter decides the case: "ORDERS.DBF" gives ".CDX" or ".NSX", while
        // "orders.dbf" keeps lower case.
        if (!own.empty() && own.back() >= 'A' && own.back() <= 'Z') ext = upperAscii(ext);
        compound_ = existingCase(stemOf(tablePath_) + ext);
    }
}

IndexRebuild::~IndexRebuild() {
    // The table may be gone by now: only the files are cleaned up.
    for (const auto& t : temps_)
        try {
            // Errors are swallowed so the destructor never throws and the remaining names are
            // still tried.
            if (FileSystem::current().exists(t)) FileSystem::current().remove(t);
        } catch (...) {
        }
}

std::string IndexRebuild::ntxPath(const std::string& name) const {
    // For example, "CUST" for "/d/ORDERS.DBF" becomes "/d/CUST.ntx", which existingCase may turn
    // into an existing "/d/CUST.NTX".
    std::string full = name.find('/') == std::string::npos ? folderOf(tablePath_) + name : name;
    if (extOf(full).empty()) full += ".ntx";
    return existingCase(full);
}

std::string IndexRebuild::uniqueTemp(const std::string& finalPath) {
    auto& fs = FileSystem::current();
    // The extension stays last: it tells the engine the file's format.
    const std::string stem = stemOf(finalPath), ext = extOf(finalPath);
    // "/d/CUST.NTX" first gives "/d/CUST~1.NTX", then ~2 and so on, skipping names that exist on
    // disk or were already handed out in this rebuild.
    for (int n = 1;; ++n) {
        std::string candidate = stem + "~" + std::to_string(n) + ext;
        if (!fs.exists(candidate) &&
            std::find(temps_.begin(), temps_.end(), candidate) == temps_.end()) {
            temps_.push_back(candidate);
            return candidate;
        }
    }
}

void IndexRebuild::build(const IndexDefinition& d) {
    Table::IndexOptions options;
    options.unique = d.unique;
    options.descending = d.descending;
    options.forExpr = d.forExpr;
    if (type_ == TableType::Ntx) {
        const std::string final = ntxPath(d.name);
        // A second definition of the same file replaces the first, as a rebuild in place would.
        for (auto it = ntx_.begin(); it != ntx_.end(); ++it)
            if (upperAscii(it->final) == upperAscii(final)) {
                // The temporary file is closed in the table before it is removed; its name stays
                // in temps_, whose cleanup checks that the file exists.
                table_->closeIndex(it->temp);
                FileSystem::current().remove(it->temp);
                ntx_.erase(it);
                break;
            }
        const std::string temp = uniqueTemp(final);
        table_->createIndex(temp, d.key, options);
        ntx_.push_back({temp, final});
    } else {
        // All tags share one temporary compound file, named at the first tag build.
        if (compoundTemp_.empty()) compoundTemp_ = uniqueTemp(compound_);
        table_->createTag(compoundTemp_, d.name, d.key, options);
        compoundBuilt_ = true;
    }
}

void IndexRebuild::release() {
    // Makes a second call a no-op, whether it comes from the caller or from discard.
    if (released_) return;
    released_ = true;
    // Setting order 0 first means no active order refers to an index that is being closed.
    table_->setOrder(0);
    for (const auto& b : ntx_)
        table_->closeIndex(b.temp);
    if (compoundBuilt_) table_->closeIndex(compoundTemp_);
}

void IndexRebuild::commit() {
    auto& fs = FileSystem::current();
    if (type_ == TableType::Ntx) {
        std::vector<std::string> kept;
        for (const auto& b : ntx_) {
            fs.rename(b.temp, b.final);
            // Upper-case finals let the loop below skip old files that a rename has just
            // overwritten.
            kept.push_back(upperAscii(b.final));
        }
        ntx_.clear();
        // Removes only old files that were not replaced and still exist, comparing names without
        // regard to case.
        for (const auto& old : oldNtx_)
            if (std::find(kept.begin(), kept.end(), upperAscii(old)) == kept.end() &&
                fs.exists(old))
                fs.remove(old);
    } else if (compoundBuilt_) {
        // New file first, then the flag: a crash in between leaves a file the
        // table does not point at, never a flag without its file.
        fs.rename(compoundTemp_, compound_);
        compoundBuilt_ = false;
        setProductionFlag(tablePath_, true);
    } else {
        setProductionFlag(tablePath_, false);
        if (fs.exists(compound_)) fs.remove(compound_);
    }
    // The renamed files no longer carry temporary names, so nothing is left for the destructor to
    // remove.
    temps_.clear();
}

void IndexRebuild::discard() {
    auto& fs = FileSystem::current();
    if (!released_) {
        // Errors from release are ignored so the temporary files are still removed below.
        try {
            release();
        } catch (...) {
        }
    }
    for (const auto& t : temps_)
        if (fs.exists(t)) fs.remove(t);
    temps_.clear();
    ntx_.clear();
    compoundBuilt_ = false;
}

} // namespace tabulon::engine
