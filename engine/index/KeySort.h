#pragma once
// Sorting the keys of a bulk index build in bounded memory: keys are kept in
// flat runs of a fixed budget; a full run is sorted and written to a
// temporary file beside the index, and the runs are merged while the tree is
// written. Order: keys ascending (descending for NTX descending files), equal
// keys by record number; unique keeps the lowest record number of each key.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/File.h"
#include "engine/index/IndexFile.h"

namespace tabulon::engine::idx {

class KeySorter final : public EntrySource {
public:
    // tempBase: path the temporary file is named after (the index file).
    KeySorter(size_t keyLen, char fill, bool keysDescending, bool unique, size_t budgetBytes,
              std::string tempBase);
    ~KeySorter() override;
    KeySorter(const KeySorter&) = delete;
    KeySorter& operator=(const KeySorter&) = delete;

    // Keys of another length are padded with the fill byte or cut.
    void add(std::string_view key, uint32_t rec);
    // Ends the input; next() gives the entries in order afterwards.
    void finish();
    size_t size() const override { return added_; }
    bool next(Entry& e) override;

private:
    struct Run;
    size_t keyLen_, entrySize_;
    char fill_;
    bool desc_, unique_;
    size_t budget_;
    std::string tempBase_;
    std::string flat_;            // the run being collected
    std::vector<uint32_t> order_; // sorted positions of the run in memory
    size_t cursor_ = 0;
    size_t added_ = 0;
    bool finished_ = false;
    std::unique_ptr<File> temp_;
    uint64_t tempSize_ = 0;
    std::vector<std::unique_ptr<Run>> runs_;
    std::vector<size_t> heap_; // run indexes, smallest head first
    std::string lastKey_;
    static constexpr size_t kNone = ~size_t(0);
    size_t taken_ = kNone; // run whose head was handed out last (moves on at the next call)
    bool haveLast_ = false;
    uint32_t lastAdded_ = 0;
    bool recsAscending_ = true; // records came in ascending order
    size_t chunk_ = 0; // bytes read from a run at a time

    void sortFlat();
    void radixSort(uint32_t* a, uint32_t* scratch, unsigned char* digits, size_t n, size_t depth);
    int compareFrom(const char* a, const char* b, size_t from) const;
    void spill();
    int compare(const char* a, const char* b) const;
    bool nextRaw(const char*& entry);
    void refill(Run& r);
};

} // namespace tabulon::engine::idx
