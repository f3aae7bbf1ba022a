// Fuzz target: the page readers of the three index families. The first byte
// picks the family (NTX, CDX, NSX) and the key kind; the rest is the index
// file. The target opens it read-only, walks every tag, steps through it in
// both directions and seeks a few keys; then opens it for writing, checks the
// order on the way to a key and inserts and removes entries.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/Error.h"
#include "engine/index/IndexFile.h"

using namespace tabulon::engine;

namespace {
std::string scratch() {
    static std::string dir = [] {
        std::string d = "/tmp/tabulon-fuzz-index-" + std::to_string(::getpid());
        ::mkdir(d.c_str(), 0700);
        std::atexit([] {
            std::filesystem::remove_all("/tmp/tabulon-fuzz-index-" + std::to_string(::getpid()));
        });
        return d;
    }();
    return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const idx::Format kFormats[] = {idx::Format::Ntx, idx::Format::Cdx, idx::Format::Nsx};
    static const idx::KeyKind kKinds[] = {idx::KeyKind::Character, idx::KeyKind::Numeric, idx::KeyKind::Date,
                                          idx::KeyKind::Logical};
    idx::Format format = kFormats[data[0] % 3];
    idx::KeyKind kind = kKinds[(data[0] / 3) % 4];
    std::string path = scratch() + "/F.IDX";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    try {
        auto file = idx::IndexFile::open(path, format, false);
        for (auto& tag : file->tags()) {
            try {
                if (format != idx::Format::Nsx) tag->setKind(kind);
                // Number keys are built from the header's length and decimals.
                const auto& info = tag->info();
                (void)idx::ntxNumberKey(-1.5e300, info.keyLen, info.keyDec);
                (void)idx::ntxNumberKey(42.25, info.keyLen, info.keyDec);
                std::vector<idx::Entry> entries;
                std::vector<std::string> faults;
                tag->walk(entries, faults);
                int n = 0;
                for (auto c = tag->first(); c.valid() && n < 5000; tag->next(c), ++n) (void)tag->at(c);
                n = 0;
                for (auto c = tag->last(); c.valid() && n < 5000; tag->prev(c), ++n) (void)tag->at(c);
                for (const char* k : {"", "A", "M", "\xFF"}) {
                    auto c = tag->seek(k, false);
                    if (c.valid()) (void)tag->at(c);
                    c = tag->seek(k, true);
                    if (c.valid()) (void)tag->find(tag->at(c).key, tag->at(c).rec);
                }
            } catch (const EngineError&) {
            }
        }
    } catch (const EngineError&) {
    }
    // The writers on the same bytes: the order check on the way to a key,
    // then an insert and removals (the leaf edits check the pages they
    // change in place).
    try {
        auto file = idx::IndexFile::open(path, format, true);
        for (auto& tag : file->tags()) {
            try {
                if (format != idx::Format::Nsx) tag->setKind(kind);
                const auto& info = tag->info();
                if (!info.writable || info.keyLen < 1 || info.keyLen > 512) continue;
                const std::string key(static_cast<size_t>(info.keyLen), 'M');
                if (!tag->sortedAlong(key)) continue;
                tag->insert(key, 7);
                auto c = tag->first();
                if (c.valid()) {
                    const idx::Entry e = tag->at(c);
                    tag->remove(e.key, e.rec);
                }
                tag->remove(key, 7);
                file->flush();
            } catch (const EngineError&) {
            }
        }
    } catch (const EngineError&) {
    }
    return 0;
}
