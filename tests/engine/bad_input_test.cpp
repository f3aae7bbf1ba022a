// Damaged and foreign files: each gives an EngineError with the right code, never a
// crash, and the file is left exactly as it was.
#include <gtest/gtest.h>

#include <functional>

#include "TestUtil.h"
#include "engine/Table.h"

using namespace tabulon::engine;
namespace fs = std::filesystem;

namespace {

// A FoxPro table with an FPT memo and three records, the second with a memo.
fs::path makeSample(const fs::path& dir) {
    fs::path p = dir / "T.DBF";
    // Fields are numbered from 1 in the order given here, so 1 is NAME and 3 is the memo field
    // NOTIZ.
    auto t = Table::create(p.string(), CreateLevel::FoxPro,
                           {{"NAME", 'C', 10, 0}, {"BETRAG", 'N', 8, 2}, {"NOTIZ", 'M', 0, 0}});
    for (int i = 0; i < 3; ++i) {
        t->appendBlank();
        t->putString(1, "Satz " + std::to_string(i + 1));
        // Only record 2 gets a memo; records 1 and 3 keep an empty memo reference, which the
        // read-only test below depends on.
        if (i == 1) t->putMemo(3, std::string(300, 'x'));
        t->commit();
    }
    t->close();
    return p;
}

// Overwrites bytes in place at a header offset. If the patch would run past the end, ASSERT_LE
// returns from this void function before anything is written.
void patch(const fs::path& p, size_t offset, std::initializer_list<unsigned char> bytes) {
    std::string data = testutil::readFile(p);
    ASSERT_LE(offset + bytes.size(), data.size());
    size_t i = offset;
    for (unsigned char b : bytes) data[i++] = static_cast<char>(b);
    testutil::writeFile(p, data);
}

// `damage` runs on the freshly built sample. `mode` is the share mode for the open that must fail,
// and `code` is the error it must report.
struct Case {
    const char* name;
    std::function<void(const fs::path& dbf)> damage;
    ShareMode mode;
    ErrorCode code;
};

class BadTable : public ::testing::TestWithParam<Case> {};

TEST_P(BadTable, RefusedWithItsCodeAndLeftUntouched) {
    const Case& c = GetParam();
    auto dir = testutil::scratchDir(std::string("bad-") + c.name);
    fs::path dbf = makeSample(dir);
    c.damage(dbf);
    // The snapshots are taken after the damage, so the comparisons below check that the failed
    // open changed nothing.
    std::string before = testutil::readFile(dbf);
    // An empty snapshot means there is no memo file, as in memo_file_missing, so the memo
    // comparison is skipped.
    std::string memoBefore = fs::exists(dir / "T.FPT") ? testutil::readFile(dir / "T.FPT") : std::string();
    try {
        auto t = Table::open(dbf.string(), c.mode);
        ADD_FAILURE() << "opened a damaged table";
    } catch (const EngineError& e) {
        EXPECT_EQ(static_cast<int>(e.code()), static_cast<int>(c.code)) << e.what();
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_EQ(testutil::readFile(dbf), before);
    if (!memoBefore.empty()) {
        EXPECT_EQ(testutil::readFile(dir / "T.FPT"), memoBefore);
    }
}

// The offsets follow the dBASE header layout: 4 is the 32-bit record count, 8 the 16-bit header
// length and 10 the 16-bit record length, all little-endian. Field descriptors start at 32, each
// beginning with its name and holding its width at 16. For example, 0x7FFF is 32767 bytes of
// header, and 40 42 0F 00 is a count of 1,000,000 records.
const Case kCases[] = {
    {"empty", [](const fs::path& p) { fs::resize_file(p, 0); }, ShareMode::Shared, ErrorCode::NotATable},
    {"truncated_header", [](const fs::path& p) { fs::resize_file(p, 20); }, ShareMode::Shared, ErrorCode::NotATable},
    {"text_file", [](const fs::path& p) { testutil::writeFile(p, "Name;Ort\nMeier;Köln\n" + std::string(200, ' ')); },
     ShareMode::Shared, ErrorCode::NotATable},
    {"header_length_past_end", [](const fs::path& p) { patch(p, 8, {0xFF, 0x7F}); }, ShareMode::Shared,
     ErrorCode::Corrupt},
    {"header_length_too_small", [](const fs::path& p) { patch(p, 8, {0x10, 0x00}); }, ShareMode::Shared,
     ErrorCode::Corrupt},
    {"record_length_zero", [](const fs::path& p) { patch(p, 10, {0x00, 0x00}); }, ShareMode::Shared,
     ErrorCode::Corrupt},
    {"record_length_mismatch", [](const fs::path& p) { patch(p, 10, {0x05, 0x00}); }, ShareMode::Shared,
     ErrorCode::Corrupt},
    {"field_width_overruns_record", [](const fs::path& p) { patch(p, 32 + 16, {0xF0}); }, ShareMode::Shared,
     ErrorCode::Corrupt},
    {"field_without_name", [](const fs::path& p) { patch(p, 32, {0x00}); }, ShareMode::Shared, ErrorCode::Corrupt},
    {"record_count_past_end", [](const fs::path& p) { patch(p, 4, {0x40, 0x42, 0x0F, 0x00}); }, ShareMode::Shared,
     ErrorCode::Corrupt},
    {"memo_file_missing", [](const fs::path& p) { fs::remove(p.parent_path() / "T.FPT"); }, ShareMode::Shared,
     ErrorCode::MemoMissing},
    {"memo_header_garbage", [](const fs::path& p) { testutil::writeFile(p.parent_path() / "T.FPT", "xyz"); },
     ShareMode::Shared, ErrorCode::MemoCorrupt},
};

// Each case's name becomes its test name, so names must stay unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Damage, BadTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(BadTable, MissingMemoFileStillOpensReadOnly) {
    auto dir = testutil::scratchDir("bad-memo-ro");
    fs::path dbf = makeSample(dir);
    fs::remove(dir / "T.FPT");
    auto t = Table::open(dbf.string(), ShareMode::ReadOnly);
    // Record 1 has no memo, so reading it needs no memo file. Record 2 points into the removed FPT
    // and must throw.
    t->go(1);
    EXPECT_EQ(t->getMemo(3), ""); // no memo in this record
    t->go(2);
    EXPECT_THROW(t->getMemo(3), EngineError);
    // Character fields come back padded with spaces to their width of 10.
    EXPECT_EQ(t->getString(1), "Satz 2    ");
}

TEST(BadTable, MemoPointerPastTheEndIsReportedNotFollowed) {
    auto dir = testutil::scratchDir("bad-memo-ptr");
    fs::path dbf = makeSample(dir);
    {
        auto t = Table::open(dbf.string(), ShareMode::Exclusive);
        t->go(2);
        std::string rec(t->rawRecord());
        const auto& f = t->field(3);
        // Puts the block number 999999, right-aligned in spaces, into record 2's memo field,
        // pointing well beyond the end of the FPT.
        rec.replace(f.offset, f.width, std::string(f.width - 6, ' ') + "999999");
        t->putRawRecord(rec);
        t->commit();
    }
    std::string memoBefore = testutil::readFile(dir / "T.FPT");
    auto t = Table::open(dbf.string(), ShareMode::Shared);
    t->go(2);
    try {
        t->getMemo(3);
        ADD_FAILURE() << "read a memo past the end of the file";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), ErrorCode::MemoCorrupt);
    }
    // check() returns one text per fault found. The first must mention record 2.
    auto faults = t->check();
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults.front().find("2"), std::string::npos) << faults.front(); // names the record
    EXPECT_EQ(testutil::readFile(dir / "T.FPT"), memoBefore);
}

TEST(BadTable, ShortFileAfterCrashedAppendIsFoundAndRepaired) {
    auto dir = testutil::scratchDir("bad-count");
    fs::path dbf = makeSample(dir);
    // Header says 3 records, the file holds 4: an append whose header write was lost.
    {
        auto t = Table::open(dbf.string(), ShareMode::Exclusive);
        t->appendBlank();
        t->putString(1, "Satz 4");
        t->commit();
        t->close();
    }
    // Sets the record count back to 3 while four records remain on disk, as if the header write of
    // the append were lost.
    patch(dbf, 4, {0x03, 0x00, 0x00, 0x00});
    // With repair false, the count found on disk is returned and nothing is written. With true,
    // the header is also corrected, so the next check returns -1 because header and file agree.
    EXPECT_EQ(CheckRecordCount(dbf.string(), false), 4);
    EXPECT_EQ(CheckRecordCount(dbf.string(), true), 4);
    EXPECT_EQ(CheckRecordCount(dbf.string(), false), -1);
    auto t = Table::open(dbf.string(), ShareMode::ReadOnly);
    EXPECT_EQ(t->recordCount(), 4u);
}

} // namespace
