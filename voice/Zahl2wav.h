#pragma once
// Spoken numbers: the recorded words that say a whole number in German, and
// the joining of recordings into one WAVE file. Plain C++, no Qt, so that
// tabulon-cli shares it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::voice {

// Resource names of the words that say n (MINUS first for a negative n, NULL
// for 0, nothing from 1 000 000 000 on).
std::vector<std::string> NumberWords(int32_t n);

// The PCM format and sample bytes of a RIFF WAVE file; nullopt when the bytes
// are not a PCM WAVE file whose chunks fit.
struct Wave {
    uint16_t channels = 1;
    uint32_t rate = 11025;
    uint16_t bits = 8;
    std::string_view samples;
};
std::optional<Wave> ParseWave(std::string_view bytes);

// One RIFF WAVE file of the given format holding the samples.
std::string MakeWave(uint16_t channels, uint32_t rate, uint16_t bits, std::string_view samples);

} // namespace tabulon::voice
