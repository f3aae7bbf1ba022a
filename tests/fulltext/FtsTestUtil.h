#pragma once
// Helpers of the full-text tests: scratch folders, Windows-1252 literals, files.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "fulltext/TextFold.h"

namespace ftstest {

inline std::filesystem::path scratchDir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("tabulon-fts-" + std::to_string(::getpid())) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Windows-1252 bytes of a UTF-8 literal (the sources are UTF-8).
inline std::string cp(std::string_view utf8) {
    std::string out;
    EXPECT_TRUE(tabulon::fulltext::utf8ToCp1252(utf8, out)) << utf8;
    return out;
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

} // namespace ftstest
