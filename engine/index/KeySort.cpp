#include "engine/index/KeySort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/Error.h"

namespace tabulon::engine::idx {

namespace {

constexpr size_t kRunReadBytes = 64 * 1024;
constexpr size_t kSpillWriteBytes = 256 * 1024;

uint32_t recOf(const char* entry, size_t keyLen) {
    const auto* p = reinterpret_cast<const unsigned char*>(entry + keyLen);
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// memcmp() of short keys without the call: eight bytes at a time as
// big-endian numbers.
inline int bytesCompare(const char* a, const char* b, size_t n) {
    if constexpr (std::endian::native != std::endian::little) return std::memcmp(a, b, n);
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; n > 0; --n, ++a, ++b)
        if (*a != *b)
            return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
    return 0;
}

// How far ahead entries gathered in sorted order are prefetched.
constexpr size_t kAhead = 16;

// Below this many entries a bucket is sorted by comparison.
constexpr size_t kSmallBucket = 24;

} // namespace

// A sorted run in the temporary file, read through a small buffer.
struct KeySorter::Run {
    uint64_t next = 0, end = 0; // file offsets
    std::string buf;
    size_t pos = 0;
    const char* head = nullptr;
};

KeySorter::KeySorter(size_t keyLen, char fill, bool keysDescending, bool unique, size_t budgetBytes,
                     std::string tempBase)
    : keyLen_(keyLen), entrySize_(keyLen + 4), fill_(fill), desc_(keysDescending), unique_(unique),
      budget_(std::max<size_t>(budgetBytes, 64 * 1024)), tempBase_(std::move(tempBase)) {}

KeySorter::~KeySorter() = default;

int KeySorter::compare(const char* a, const char* b) const {
    return compareFrom(a, b, 0);
}

// compare() for entries known to agree on the first `from` key bytes.
int KeySorter::compareFrom(const char* a, const char* b, size_t from) const {
    int c = from < keyLen_ ? bytesCompare(a + from, b + from, keyLen_ - from) : 0;
    if (c != 0) return desc_ ? (c < 0 ? 1 : -1) : (c < 0 ? -1 : 1);
    uint32_t ra = recOf(a, keyLen_), rb = recOf(b, keyLen_);
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

void KeySorter::add(std::string_view key, uint32_t rec) {
    if (finished_) throw EngineError(ErrorCode::InvalidArgument, "key sorter already finished");
    size_t at = flat_.size();
    if (flat_.capacity() < at + entrySize_)
        flat_.reserve(std::min(budget_ + entrySize_, std::max(at * 2, entrySize_ * 1024)));
    flat_.resize(at + entrySize_);
    char* p = flat_.data() + at;
    const size_t n = std::min(key.size(), keyLen_);
    std::memcpy(p, key.data(), n);
    std::memset(p + n, fill_, keyLen_ - n);
    p[keyLen_] = static_cast<char>(rec & 0xFF);
    p[keyLen_ + 1] = static_cast<char>((rec >> 8) & 0xFF);
    p[keyLen_ + 2] = static_cast<char>((rec >> 16) & 0xFF);
    p[keyLen_ + 3] = static_cast<char>((rec >> 24) & 0xFF);
    if (rec < lastAdded_) recsAscending_ = false;
    lastAdded_ = rec;
    ++added_;
    if (flat_.size() + entrySize_ > budget_) spill();
}

// Sorts the run in memory into order_ (entry numbers).
void KeySorter::sortFlat() {
    const size_t n = flat_.size() / entrySize_;
    order_.resize(n);
    for (size_t i = 0; i < n; ++i)
        order_[i] = static_cast<uint32_t>(i);
    std::vector<uint32_t> scratch(n);
    std::vector<unsigned char> digits(n); // the byte of the level, read once
    radixSort(order_.data(), scratch.data(), digits.data(), n, 0);
}

// Stable MSD radix sort of entry numbers by key bytes from depth on, a byte
// per level: within a bucket the entries keep the order they were added in,
// so equal keys stay in record order when records came in ascending (as in
// a build), and the key bytes are read front to back. Small buckets are
// sorted by comparison; where all keys of a bucket agree on the next bytes
// those bytes are stepped over without moving anything.
void KeySorter::radixSort(uint32_t* a, uint32_t* scratch, unsigned char* digits, size_t n,
                          size_t depth) {
    const char* base = flat_.data();
    const size_t es = entrySize_;
    const unsigned flip = desc_ ? 0xFFu : 0u;
    auto byteAt = [&](uint32_t at, size_t d) {
        return (static_cast<unsigned char>(base[size_t(at) * es + d]) ^ flip) & 0xFFu;
    };
    while (true) {
        if (n < 2) return;
        if (n < kSmallBucket) {
            for (size_t i = 1; i < n; ++i) {
                uint32_t v = a[i];
                const char* kv = base + size_t(v) * es;
                size_t j = i;
                while (j > 0 && compareFrom(base + size_t(a[j - 1]) * es, kv, depth) > 0) {
                    a[j] = a[j - 1];
                    --j;
                }
                a[j] = v;
            }
            return;
        }
        if (depth >= keyLen_) {
            // Equal keys: by record number unless they came in that order.
            if (!recsAscending_)
                std::stable_sort(a, a + n, [&](uint32_t x, uint32_t y) {
                    return recOf(base + size_t(x) * es, keyLen_) <
                           recOf(base + size_t(y) * es, keyLen_);
                });
            return;
        }
        uint32_t count[256] = {};
        for (size_t i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(byteAt(a[i], depth));
            digits[i] = b;
            ++count[b];
        }
        if (count[digits[0]] == n) {
            // One bucket: skip the bytes every key shares with the first.
            const char* first = base + size_t(a[0]) * es;
            size_t same = keyLen_;
            for (size_t i = 1; i < n && same > depth + 1; ++i) {
                const char* k = base + size_t(a[i]) * es;
                size_t d = depth + 1;
                while (d < same && k[d] == first[d])
                    ++d;
                same = d;
            }
            depth = same;
            continue;
        }
        uint32_t start[256];
        uint32_t sum = 0;
        for (unsigned b = 0; b < 256; ++b) {
            start[b] = sum;
            sum += count[b];
        }
        uint32_t fillAt[256];
        std::memcpy(fillAt, start, sizeof fillAt);
        for (size_t i = 0; i < n; ++i)
            scratch[fillAt[digits[i]]++] = a[i];
        std::memcpy(a, scratch, n * sizeof(uint32_t));
        for (unsigned b = 0; b < 256; ++b)
            if (count[b] > 1)
                radixSort(a + start[b], scratch + start[b], digits + start[b], count[b], depth + 1);
        return;
    }
}

void KeySorter::spill() {
    if (flat_.empty()) return;
    sortFlat();
    if (!temp_) {
        std::string path = tempBase_ + ".srt$";
        auto& fs = FileSystem::current();
        temp_ = fs.open(path, FileOpen::Create);
        // Nobody else needs the name: the file goes when it is closed.
        try {
            fs.remove(path);
        } catch (const EngineError&) {
        }
    }
    auto run = std::make_unique<Run>();
    run->next = tempSize_;
    std::string out;
    out.reserve(kSpillWriteBytes);
    for (size_t i = 0; i < order_.size(); ++i) {
        // The entries are gathered from all over the run: ask for them early.
        if (i + kAhead < order_.size())
            __builtin_prefetch(flat_.data() + size_t(order_[i + kAhead]) * entrySize_);
        out.append(flat_.data() + size_t(order_[i]) * entrySize_, entrySize_);
        if (out.size() + entrySize_ > kSpillWriteBytes) {
            temp_->writeAt(tempSize_, out.data(), out.size());
            tempSize_ += out.size();
            out.clear();
        }
    }
    if (!out.empty()) {
        temp_->writeAt(tempSize_, out.data(), out.size());
        tempSize_ += out.size();
    }
    run->end = tempSize_;
    runs_.push_back(std::move(run));
    flat_.clear();
    order_.clear();
    order_.shrink_to_fit();
}

void KeySorter::finish() {
    if (finished_) return;
    finished_ = true;
    if (runs_.empty()) {
        sortFlat(); // everything fitted: served from memory
        return;
    }
    spill();
    std::string().swap(flat_);
    // Prime every run and build the heap of run heads.
    chunk_ = std::max<size_t>(kRunReadBytes / entrySize_, 1) * entrySize_;
    heap_.clear();
    for (size_t i = 0; i < runs_.size(); ++i) {
        refill(*runs_[i]);
        if (runs_[i]->head) heap_.push_back(i);
    }
    auto greater = [&](size_t a, size_t b) { return compare(runs_[a]->head, runs_[b]->head) > 0; };
    std::make_heap(heap_.begin(), heap_.end(), greater);
}

// Points the run's head at its next entry, reading the next chunk when the
// buffer is used up; no head at the end of the run.
void KeySorter::refill(Run& r) {
    if (r.pos + entrySize_ <= r.buf.size()) {
        r.head = r.buf.data() + r.pos;
        return;
    }
    r.head = nullptr;
    if (r.next >= r.end) return;
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunk_, r.end - r.next));
    r.buf.resize(want);
    if (temp_->readAt(r.next, r.buf.data(), want) != want)
        throw EngineError(ErrorCode::Io, "temporary sort file truncated");
    r.next += want;
    r.pos = 0;
    r.head = r.buf.data();
}

bool KeySorter::nextRaw(const char*& entry) {
    if (runs_.empty()) {
        if (cursor_ >= order_.size()) return false;
        if (cursor_ + kAhead < order_.size())
            __builtin_prefetch(flat_.data() + size_t(order_[cursor_ + kAhead]) * entrySize_);
        entry = flat_.data() + size_t(order_[cursor_++]) * entrySize_;
        return true;
    }
    auto greater = [&](size_t a, size_t b) { return compare(runs_[a]->head, runs_[b]->head) > 0; };
    // The head handed out last time stayed valid until now: its run moves on.
    if (taken_ != kNone) {
        Run& r = *runs_[taken_];
        taken_ = kNone;
        r.pos += entrySize_;
        refill(r);
        if (r.head)
            std::push_heap(heap_.begin(), heap_.end(), greater);
        else
            heap_.pop_back();
    }
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end(), greater);
    taken_ = heap_.back();
    entry = runs_[taken_]->head;
    return true;
}

bool KeySorter::next(Entry& e) {
    if (!finished_) finish();
    const char* raw;
    while (nextRaw(raw)) {
        std::string_view key(raw, keyLen_);
        if (unique_ && haveLast_ && key == lastKey_) continue;
        if (unique_) {
            lastKey_.assign(key);
            haveLast_ = true;
        }
        e.key.assign(key);
        e.rec = recOf(raw, keyLen_);
        return true;
    }
    return false;
}

} // namespace tabulon::engine::idx
