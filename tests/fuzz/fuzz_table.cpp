// Fuzz target: a DBF file and its memo file from one input. The first two bytes
// give the length of the DBF part (the rest is the memo file) and the third byte
// picks the memo extension. The target opens the table read-only, reads every
// field of every record, every memo, and runs the check.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/Table.h"

using namespace tabulon::engine;

namespace {
void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::string scratch() {
    static std::string dir = [] {
        std::string d = "/tmp/tabulon-fuzz-" + std::to_string(::getpid());
        ::mkdir(d.c_str(), 0700);
        std::atexit(
            [] { std::filesystem::remove_all("/tmp/tabulon-fuzz-" + std::to_string(::getpid())); });
        return d;
    }();
    return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t dbfLen = static_cast<size_t>(data[0]) << 8 | data[1];
    static const char* const kExt[] = {".DBT", ".FPT", ".SMT"};
    const char* ext = kExt[data[2] % 3];
    data += 3;
    size -= 3;
    if (dbfLen > size) dbfLen = size;
    std::string dir = scratch();
    for (const char* e : kExt) ::unlink((dir + "/F" + e).c_str());
    writeFile(dir + "/F.DBF", data, dbfLen);
    writeFile(dir + "/F" + ext, data + dbfLen, size - dbfLen);
    try {
        auto t = Table::open(dir + "/F.DBF", ShareMode::ReadOnly);
        int n = 0;
        for (t->goTop(); !t->eof() && n < 200; t->skip(1), ++n) {
            for (int i = 1; i <= t->fieldCount(); ++i) {
                try {
                    (void)t->getString(i);
                    (void)t->getNumber(i);
                    (void)t->getDate(i);
                    (void)t->getLogical(i);
                    (void)t->isNull(i);
                    if (t->field(i).isMemo()) (void)t->getMemo(i);
                } catch (const EngineError&) {
                }
            }
            (void)t->deleted();
        }
        t->goBottom();
        t->skip(-1);
        (void)t->check();
    } catch (const EngineError&) {
    }
    return 0;
}
