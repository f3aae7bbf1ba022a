// The number voice: the words said for each number, the recordings checked by
// Python's wave module, and the library's exports without a sound device.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "voice/Zahl2wav.h"

namespace {

// Joins the words with single spaces and none at either end, so 21 yields EIN, UND, ZWANZIG and
// then "EIN UND ZWANZIG"; a number that yields no words gives an empty string.
std::string words(int32_t n) {
    std::string out;
    for (const std::string& w : tabulon::voice::NumberWords(n))
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// The last four cases fix the range. From 1,000,000,000 upward nothing is said, and such negatives
// keep only MINUS, so 999,999,999 is the largest number said in full.
TEST(VoiceWords, EveryExample) {
    const struct {
        int32_t n;
        const char* said;
    } cases[] = {{0, "NULL"},
                 {1, "EINS"},
                 {-7, "MINUS SIEBEN"},
                 {19, "NEUNZEHN"},
                 {20, "ZWANZIG"},
                 {21, "EIN UND ZWANZIG"},
                 {30, "DREISSIG"},
                 {45, "FUENF UND VIERZIG"},
                 {99, "NEUN UND NEUNZIG"},
                 {100, "EIN HUNDERT"},
                 {101, "EIN HUNDERT EINS"},
                 {250, "ZWEI HUNDERT FUENFZIG"},
                 {1000, "EIN TAUSEND"},
                 {1001, "EIN TAUSEND EINS"},
                 {21000, "EIN UND ZWANZIG TAUSEND"},
                 {999999, "NEUN HUNDERT NEUN UND NEUNZIG TAUSEND NEUN HUNDERT NEUN UND NEUNZIG"},
                 {1000000, "EINE MILLION"},
                 {1000001, "EINE MILLION EINS"},
                 {3000000, "DREI MILLIONEN"},
                 {21000100, "EIN UND ZWANZIG MILLIONEN EIN HUNDERT"},
                 {999999999,
                  "NEUN HUNDERT NEUN UND NEUNZIG MILLIONEN NEUN HUNDERT NEUN UND NEUNZIG "
                  "TAUSEND NEUN HUNDERT NEUN UND NEUNZIG"},
                 {1000000000, ""},
                 {2147483647, ""},
                 {-1000000000, "MINUS"},
                 {-2147483647 - 1, "MINUS"}};
    for (const auto& c : cases)
        EXPECT_EQ(words(c.n), c.said) << c.n;
}

// These numbers produce the units, the teens, the tens, the compound with UND, and the HUNDERT,
// TAUSEND, EINE MILLION and MILLIONEN forms; each word they yield must have <word>.wav in the
// recordings folder.
TEST(VoiceWords, EveryWordHasARecording) {
    for (int32_t n :
         {0,  -1, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,   14,      15,
          16, 17, 18, 19, 20, 30, 40, 50, 60, 70, 80, 90, 21, 100, 1000, 1000000, 2000000})
        for (const std::string& w : tabulon::voice::NumberWords(n))
            EXPECT_TRUE(std::filesystem::exists(std::string(TABULON_RECORDINGS) + "/" + w + ".wav"))
                << w;
}

// Writes the script to a temporary file, runs python3 with arg in single quotes, and returns
// std::system's raw status, which is 0 only when the script exits with 0; the file is removed
// whatever the result.
int runPython(const std::string& script, const std::string& arg) {
    // Tests run in parallel processes: each its own script file.
    const std::string file = std::filesystem::temp_directory_path() /
                             ("zebvoice_check_" + std::to_string(getpid()) + ".py");
    // The temporary stream is flushed and closed at the end of this statement, before python3
    // reads the file.
    std::ofstream(file) << script;
    const int rc = std::system(("python3 " + file + " '" + arg + "'").c_str());
    std::filesystem::remove(file);
    return rc;
}

// Python's wave module reads every recording: mono, 11025 Hz, number words
// 8 bit, the two messages 16 bit with a sampler chunk.
TEST(VoiceRecordings, AreWaveFilesOfTheStatedFormats) {
    // Asserts that the folder holds exactly the expected names, showing the symmetric difference
    // on failure, then checks each header. It walks the RIFF chunks from byte 12, past the RIFF
    // header and the WAVE tag; each chunk takes 8 header bytes plus its size, padded to even. A
    // smpl chunk must appear in the two messages and in no other file.
    const char* script = R"(
import os, struct, sys, wave
folder = sys.argv[1]
names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith('.wav'))
expected = set('''EINS ZWEI DREI VIER FUENF SECHS SIEBEN ACHT NEUN ZEHN ELF ZWOELF DREIZEHN VIERZEHN
FUENFZEHN SECHZEHN SIEBZEHN ACHTZEHN NEUNZEHN ZWANZIG DREISSIG VIERZIG FUENFZIG SECHZIG SIEBZIG
ACHTZIG NEUNZIG EIN EINE UND HUNDERT TAUSEND MILLION MILLIONEN NULL MINUS NICHTGEF NICHTMOG KOMMA'''.split())
assert set(names) == expected, sorted(set(names) ^ expected)
for name in names:
    path = os.path.join(folder, name + '.wav')
    with wave.open(path, 'rb') as w:
        message = name in ('NICHTGEF', 'NICHTMOG')
        assert w.getnchannels() == 1, name
        assert w.getframerate() == 11025, name
        assert w.getsampwidth() == (2 if message else 1), name
        assert w.getcomptype() == 'NONE', name
        assert 0.15 < w.getnframes() / 11025 < 4, name
    data = open(path, 'rb').read()
    chunks, pos = [], 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos+4], struct.unpack('<I', data[pos+4:pos+8])[0]
        chunks.append(cid)
        pos += 8 + size + (size & 1)
    assert (b'smpl' in chunks) == message, (name, chunks)
print(len(names), 'recordings checked')
)";
    EXPECT_EQ(runPython(script, TABULON_RECORDINGS), 0);
}

// Opens the library with RTLD_NOW, so unresolved symbols fail at dlopen rather than at first call,
// and with RTLD_LOCAL, which keeps its symbols out of later lookups; the destructor closes it only
// when the open succeeded.
struct Library {
    void* handle = dlopen(TABULON_BIN "/libZebvoice.so", RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (handle) dlclose(handle);
    }
    // Casts the dlsym result to a pointer to F; a missing name gives null, which the caller checks
    // before calling.
    template <class F> F* get(const char* name) {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
};

// Without a sound device (tests, CI) the calls return quietly.
TEST(VoiceLibrary, ExportsPlayWithoutFailing) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto* intToWave = lib.get<void(int32_t)>("IntToWave");
    auto* notFound = lib.get<void()>("NichtGefunden");
    auto* notPossible = lib.get<void()>("NichtMoeglich");
    ASSERT_TRUE(intToWave && notFound && notPossible);
    // The variable is removed after the calls, so later tests in the same process no longer see
    // it.
    setenv("ALSA_CONFIG_PATH", "/nonexistent", 1); // no device, whatever the machine has
    intToWave(42);
    notFound();
    notPossible();
    unsetenv("ALSA_CONFIG_PATH");
}

// One WAVE file of the spoken number: the words' samples one after the other.
TEST(VoiceLibrary, SayWritesTheSpokenNumberAsOneWaveFile) {
    const std::string wav = std::filesystem::temp_directory_path() /
                            ("zebvoice_21_" + std::to_string(getpid()) + ".wav");
    const std::string cli = std::string(TABULON_BIN) + "/tabulon-cli";
    ASSERT_EQ(std::system((cli + " say 21 --wav " + wav).c_str()), 0);
    // Reads the whole file and counts its parsed samples; an unreadable or malformed file counts
    // as 0.
    auto frames = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        auto w = tabulon::voice::ParseWave(bytes);
        return w ? w->samples.size() : size_t(0);
    };
    const std::string r = TABULON_RECORDINGS;
    // 21 is said as EIN UND ZWANZIG, so the output must hold exactly the samples of those three
    // recordings, with nothing added between them.
    EXPECT_EQ(frames(wav),
              frames(r + "/EIN.wav") + frames(r + "/UND.wav") + frames(r + "/ZWANZIG.wav"));
    // Python's reader checks the same file on its own: mono, 11025 Hz, 8 bit and more than 5000
    // frames, about 0.45 seconds.
    const char* script = R"(
import sys, wave
with wave.open(sys.argv[1], 'rb') as w:
    assert (w.getnchannels(), w.getframerate(), w.getsampwidth()) == (1, 11025, 1)
    assert w.getnframes() > 5000
)";
    EXPECT_EQ(runPython(script, wav), 0);
    std::filesystem::remove(wav);
    // Unknown option and a number out of range are usage errors.
    EXPECT_EQ(WEXITSTATUS(std::system((cli + " say 5 --loud 2>/dev/null").c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system((cli + " say 99999999999 2>/dev/null").c_str())), 2);
}

TEST(VoiceWave, DamagedFilesAreRefused) {
    using tabulon::voice::ParseWave;
    // A valid 8-bit mono file whose data chunk holds "abc"; the cases below damage copies of it.
    const std::string good = tabulon::voice::MakeWave(1, 11025, 8, "abc");
    ASSERT_TRUE(ParseWave(good));
    EXPECT_EQ(ParseWave(good)->samples, "abc");
    EXPECT_FALSE(ParseWave(good.substr(0, good.size() - 2))); // data chunk longer than the file
    EXPECT_FALSE(ParseWave("RIFF"));
    std::string notPcm = good;
    // With fmt as the first chunk, byte 20 is its format tag, after the 12-byte RIFF header and
    // the 8-byte chunk header; PCM has 1 there.
    notPcm[20] = 3; // float format
    EXPECT_FALSE(ParseWave(notPcm));
}

} // namespace
