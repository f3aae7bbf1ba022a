// Table kinds by the first byte of the file, with the names the program shows.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "engine/Table.h"

using namespace tabulon::engine;

// Each case writes a file K.DBF whose first byte is firstByte and checks the kind number and the
// display name that DetectTableKind gives back.
TEST(TableKind, FirstByteGivesKindAndName) {
    struct Case {
        int firstByte; // -1: no file, -2: empty file
        int kind;
        const char* name;
    };
    // The byte 0x31 is not recognised and gets kind 9 with an "nicht erkannt" name. A missing file
    // and an empty file both fall back to kind 2 with the plain FoxPro name.
    const Case cases[] = {
        {0x00, 2, "FoxPro (.DBF, .FPT, .IDX, .CDX)"},
        {0x30, 2, "FoxPro (.DBF, .FPT, .IDX, .CDX)"},
        {0xF5, 2, "FoxPro (.DBF, .FPT, .IDX, .CDX)"},
        {0x03, 2, "FoxPro - ohne Memo (.DBF, .IDX, .CDX)"},
        {0x04, 1, "dBase IV - ohne Memo (.DBF, .NTX)"},
        {0x05, 1, "dBase V - ohne Memo (.DBF, .NTX)"},
        {0x83, 1, "dBase III+ (.DBF, .DBT, .NTX)"},
        {0x7B, 9, "dBase IV (.DBF, .DBT, .NTX)"},
        {0x8B, 9, "dBase IV (.DBF, .DBT, .NTX)"},
        {0x8C, 9, "dBase 7 (.DBF, .DBT, .MDX)"},
        {0xE5, 3, "HiPer-SIx (.DBF, .SMT, .NSX)"},
        {0x31, 9, "nicht erkannt (.DBF, .DBT, .NTX)"},
        {-1, 2, "FoxPro (.DBF, .FPT, .IDX, .CDX)"},
        {-2, 2, "FoxPro (.DBF, .FPT, .IDX, .CDX)"},
    };
    auto dir = testutil::scratchDir("kinds");
    for (const auto& c : cases) {
        auto path = dir / "K.DBF";
        // The file is removed first, so the -1 case finds no file left over from the case before
        // it.
        std::filesystem::remove(path);
        // "rest" follows the tested byte, so the file is longer than that one byte.
        if (c.firstByte >= 0) testutil::writeFile(path, std::string(1, static_cast<char>(c.firstByte)) + "rest");
        if (c.firstByte == -2) testutil::writeFile(path, "");
        std::string name;
        // firstByte is streamed into the message, so a failure names its case.
        EXPECT_EQ(DetectTableKind(path.string(), &name), c.kind) << c.firstByte;
        EXPECT_EQ(name, c.name) << c.firstByte;
    }
}
