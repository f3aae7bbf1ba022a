#include "engine/index/KeySort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/Error.h"

namespace tabulon::engine::idx {

namespace {

constexpr size_t kRunReadBytes = 64 * 1024;
constexpr size_t kSpillWriteBytes = 256 * 1024;

uint64_t word(const char* k, size_t len, size_t from) {
    if (std::endian::native == std::endian::little && from + 8 <= len) {
        uint64_t v;
        std::memcpy(&v, k + from, 8);
        return __builtin_bswap64(v);
    }
    uint64_t v = 0;
    for (size_t b = from; b < from + 8; ++b)
        v = v << 8 | (b < len ? static_cast<unsigned char>(k[b]) : 0u);
    return v;
}
uint32_t recOf(const char* entry, size_t keyLen) {
    const auto* p = reinterpret_cast<const unsigned char*>(entry + keyLen);
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The first 24 key bytes as numbers (inverted for descending keys, so that
// the comparison is always ascending): most keys end there.
struct Packed {
    uint64_t w[3];
    uint32_t rec;
    uint32_t at;
};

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
    int c = std::memcmp(a, b, keyLen_);
    if (c != 0) return desc_ ? (c < 0 ? 1 : -1) : (c < 0 ? -1 : 1);
    uint32_t ra = recOf(a, keyLen_), rb = recOf(b, keyLen_);
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

void KeySorter::add(std::string_view key, uint32_t rec) {
    if (finished_) throw EngineError(ErrorCode::InvalidArgument, "key sorter already finished");
    size_t at = flat_.size();
    if (flat_.capacity() < at + entrySize_)
        flat_.reserve(std::min(budget_ + entrySize_, std::max(at * 2, entrySize_ * 1024)));
    flat_.append(key.substr(0, keyLen_));
    if (key.size() < keyLen_) flat_.append(keyLen_ - key.size(), fill_);
    char r[4] = {static_cast<char>(rec & 0xFF), static_cast<char>((rec >> 8) & 0xFF),
                 static_cast<char>((rec >> 16) & 0xFF), static_cast<char>((rec >> 24) & 0xFF)};
    flat_.append(r, 4);
    ++added_;
    if (flat_.size() + entrySize_ > budget_) spill();
}

// Sorts the run in memory into order_ (entry numbers).
void KeySorter::sortFlat() {
    size_t n = flat_.size() / entrySize_;
    std::vector<Packed> p(n);
    const uint64_t flip = desc_ ? ~uint64_t(0) : 0;
    for (size_t i = 0; i < n; ++i) {
        const char* e = flat_.data() + i * entrySize_;
        p[i] = {
            {word(e, keyLen_, 0) ^ flip, word(e, keyLen_, 8) ^ flip, word(e, keyLen_, 16) ^ flip},
            recOf(e, keyLen_),
            static_cast<uint32_t>(i)};
    }
    const bool desc = desc_;
    const size_t len = keyLen_, es = entrySize_;
    const char* base = flat_.data();
    std::sort(p.begin(), p.end(), [&](const Packed& a, const Packed& b) {
        if (a.w[0] != b.w[0]) return a.w[0] < b.w[0];
        if (a.w[1] != b.w[1]) return a.w[1] < b.w[1];
        if (a.w[2] != b.w[2]) return a.w[2] < b.w[2];
        if (len > 24) {
            int c =
                std::memcmp(base + size_t(a.at) * es + 24, base + size_t(b.at) * es + 24, len - 24);
            if (c != 0) return desc ? c > 0 : c < 0;
        }
        return a.rec < b.rec;
    });
    order_.resize(n);
    for (size_t i = 0; i < n; ++i)
        order_[i] = p[i].at;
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
    for (uint32_t at : order_) {
        out.append(flat_.data() + size_t(at) * entrySize_, entrySize_);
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
        entry = flat_.data() + size_t(order_[cursor_++]) * entrySize_;
        return true;
    }
    if (heap_.empty()) return false;
    auto greater = [&](size_t a, size_t b) { return compare(runs_[a]->head, runs_[b]->head) > 0; };
    std::pop_heap(heap_.begin(), heap_.end(), greater);
    size_t i = heap_.back();
    Run& r = *runs_[i];
    // The head stays valid until the run's buffer is refilled: copy it out first.
    lastRaw_.assign(r.head, entrySize_);
    entry = lastRaw_.data();
    r.pos += entrySize_;
    refill(r);
    if (r.head)
        std::push_heap(heap_.begin(), heap_.end(), greater);
    else
        heap_.pop_back();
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
