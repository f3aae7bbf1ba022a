/*
 * Maps positive integer handles onto FullTextIndex objects kept in one process-wide slot list.
 * FtsCreate and FtsOpen build an index, and on success store it and return its handle. Every other
 * call looks the handle up and forwards to the index, answering kNotOpen for an unknown or closed
 * handle and passing null texts on as empty strings. FtsClose frees the slot, and the index's
 * destructor closes it, which also commits an open batch.
 */
#include "fulltext/FtsApi.h"

#include <memory>
#include <string>
#include <vector>

#include "fulltext/FullTextIndex.h"

namespace tabulon::fulltext {

namespace {
// Slot i holds handle i + 1; closed slots are reused.
std::vector<std::unique_ptr<FullTextIndex>>& slots() {
    static std::vector<std::unique_ptr<FullTextIndex>> list;
    return list;
}

// Takes the lowest free slot first: with handles 1 and 3 in use and 2 closed, the next index gets
// handle 2.
int32_t store(std::unique_ptr<FullTextIndex> index) {
    auto& list = slots();
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i]) {
            list[i] = std::move(index);
            return static_cast<int32_t>(i + 1);
        }
    list.push_back(std::move(index));
    return static_cast<int32_t>(list.size());
}
} // namespace

FullTextIndex* FtsIndex(int32_t handle) {
    auto& list = slots();
    // Handles below 1 or past the list are unknown; a closed slot within range yields nullptr from
    // its empty pointer.
    if (handle < 1 || static_cast<size_t>(handle) > list.size()) return nullptr;
    return list[static_cast<size_t>(handle - 1)].get();
}

int32_t FtsCreate(const char* path, int32_t, int32_t, int32_t, int32_t) {
    if (!path) return FullTextIndex::kOpenFailed;
    auto index = std::make_unique<FullTextIndex>();
    int rc = index->create(path);
    // A failed create returns its negative code, and the unstored index is destroyed.
    if (rc != FullTextIndex::kOk) return rc;
    return store(std::move(index));
}

int32_t FtsOpen(const char* path, int32_t, int32_t mode) {
    if (!path) return FullTextIndex::kOpenFailed;
    auto index = std::make_unique<FullTextIndex>();
    // Mode 2 is read-only; every other value opens read-write.
    int rc = index->open(path, mode == 2 ? FullTextIndex::Mode::ReadOnly
                                         : FullTextIndex::Mode::ReadWrite);
    // A damaged file keeps its handle: the search then reports it (-13).
    if (rc != FullTextIndex::kOk && rc != FullTextIndex::kDamaged) return rc;
    return store(std::move(index));
}

void FtsClose(int32_t handle) {
    // Resetting the slot destroys the index, whose destructor closes it; the next create or open
    // may then reuse the handle.
    if (FtsIndex(handle)) slots()[static_cast<size_t>(handle - 1)].reset();
}

int32_t FtsAdd(int32_t handle, const char* text) {
    FullTextIndex* index = FtsIndex(handle);
    return index ? index->add(text ? text : "") : FullTextIndex::kNotOpen;
}

int32_t FtsReplace(int32_t handle, const char* text, int32_t recno) {
    FullTextIndex* index = FtsIndex(handle);
    return index ? index->replace(recno, text ? text : "") : FullTextIndex::kNotOpen;
}

int32_t FtsDelete(int32_t handle, int32_t recno) {
    FullTextIndex* index = FtsIndex(handle);
    return index ? index->deleteRecord(recno) : FullTextIndex::kNotOpen;
}

int32_t FtsUnDelete(int32_t handle, int32_t recno) {
    FullTextIndex* index = FtsIndex(handle);
    return index ? index->undeleteRecord(recno) : FullTextIndex::kNotOpen;
}

int32_t FtsNumRecs(int32_t handle) {
    FullTextIndex* index = FtsIndex(handle);
    return index ? index->numRecs() : FullTextIndex::kNotOpen;
}

int32_t FtsBeginBatch(int32_t handle) {
    FullTextIndex* index = FtsIndex(handle);
    return index ? index->beginBatch() : FullTextIndex::kNotOpen;
}

int32_t FtsCommitBatch(int32_t handle) {
    FullTextIndex* index = FtsIndex(handle);
    return index ? index->commitBatch() : FullTextIndex::kNotOpen;
}

int32_t FtsSet(int32_t handle, const char* words) {
    FullTextIndex* index = FtsIndex(handle);
    return index ? index->setWords(words ? words : "") : FullTextIndex::kNotOpen;
}

int32_t FtsNextRec(int32_t handle) {
    FullTextIndex* index = FtsIndex(handle);
    return index ? index->nextRec() : FullTextIndex::kNotOpen;
}

int32_t FtsVerify(int32_t, const char* text, const char* words, int32_t) {
    // Needs no open index: the handle and mode are ignored, and the test runs on the given text
    // alone.
    return FullTextIndex::verify(text ? text : "", words ? words : "") ? 1 : 0;
}

const char* FtsVersion() {
    // Built once, so the returned pointer stays valid for the rest of the program.
    static const std::string text = FullTextIndex::version();
    return text.c_str();
}

} // namespace tabulon::fulltext
