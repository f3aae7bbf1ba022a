// Fuzz target: a full-text index file and search words from one input. The
// first byte gives the length of the words (Windows-1252 text, at most 255
// bytes), the rest is the ".IA" file. The target opens the file, searches,
// reads every candidate's entry, writes (when the file passed its checks) and
// runs the check. Every answer must be a result code, never a crash.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fulltext/FullTextIndex.h"

using namespace tabulon::fulltext;

namespace {
void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::string scratch() {
    static std::string dir = [] {
        std::string d = "/tmp/tabulon-fuzz-fts-" + std::to_string(::getpid());
        ::mkdir(d.c_str(), 0700);
        std::atexit([] {
            std::filesystem::remove_all("/tmp/tabulon-fuzz-fts-" + std::to_string(::getpid()));
        });
        return d;
    }();
    return dir;
}

void expectResult(int rc) {
    // Results are kOk, counts, or one of the negative codes.
    if (rc < FullTextIndex::kDamaged ||
        (rc < 0 && rc > FullTextIndex::kDamaged && rc < FullTextIndex::kReadFailed))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t wordsLen = data[0];
    data += 1;
    size -= 1;
    if (wordsLen > size) wordsLen = size;
    const std::string words(reinterpret_cast<const char*>(data), wordsLen);
    const std::string path = scratch() + "/F.IA";
    ::unlink((path + "-journal").c_str());
    writeFile(path, data + wordsLen, size - wordsLen);

    FullTextIndex index;
    int rc = index.open(path, FullTextIndex::Mode::ReadWrite);
    if (rc != FullTextIndex::kOk && rc != FullTextIndex::kDamaged &&
        rc != FullTextIndex::kOpenFailed)
        std::abort();
    if (!index.isOpen()) return 0;

    const int count = index.numRecs();
    expectResult(count);
    rc = index.setWords(words);
    expectResult(rc);
    if (rc == FullTextIndex::kDamaged && !index.candidates().empty()) std::abort();
    int last = 0, seen = 0;
    for (int r = index.nextRec(); r >= 1 && seen < 1000; r = index.nextRec(), ++seen) {
        if (r <= last) std::abort(); // ascending
        last = r;
        bool deleted = false;
        if (index.entryHash(r, &deleted) && deleted) std::abort(); // deleted: never a candidate
    }
    if (!index.damaged()) {
        expectResult(index.replace(1, words));
        expectResult(index.deleteRecord(1));
        expectResult(index.undeleteRecord(1));
        expectResult(index.add(words));
        expectResult(index.setWords(words));
    } else if (index.add(words) != FullTextIndex::kDamaged) {
        std::abort(); // nothing is written to a file that failed its checks
    }
    index.check();
    return 0;
}
