#pragma once
// Small helpers shared by the engine tests: a scratch folder per test and
// running independent readers.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace testutil {

// The folder of this test process; removed when the process ends.
inline std::filesystem::path scratchRoot() {
    static const struct Root {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("tabulon-test-" + std::to_string(::getpid()));
        ~Root() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } root;
    return root.path;
}

inline std::filesystem::path scratchDir(const std::string& name) {
    auto dir = scratchRoot() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// Runs a shell command and returns its standard output; exit status in *status.
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int st = ::pclose(f);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline bool havePythonModule(const std::string& module) {
    int st = 1;
    // Debian's interpreter: the readers come as Debian packages.
    run(std::string(std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3") + " -c 'import " +
            module + "' 2>/dev/null", &st);
    return st == 0;
}

} // namespace testutil
