// Index files from other software (public test data): the order we read, the
// expressions and options we report, and the check on a stale tag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "engine/Table.h"

namespace fs = std::filesystem;
using namespace tabulon::engine;

namespace {

// Root of the public test data, searched recursively for ".expected.json" descriptions.
const fs::path kReal = TABULON_FIXTURES_REAL;

std::string lower(std::string s) {
    // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(IndexReal, OrdersExpressionsAndStaleTagsOfForeignFiles) {
    int tagsChecked = 0, staleFlagged = 0;
    for (auto& entry : fs::recursive_directory_iterator(kReal)) {
        std::string name = entry.path().filename().string();
        // ".expected.json" is 14 characters, so shorter names and other files are skipped.
        if (name.size() < 14 || name.substr(name.size() - 14) != ".expected.json") continue;
        std::ifstream in(entry.path());
        auto j = nlohmann::json::parse(in);
        // Descriptions with no "indexes" entry, or a null one, have nothing to check here.
        if (!j.contains("indexes") || j["indexes"].is_null()) continue;
        fs::path dir = entry.path().parent_path();
        fs::path table = dir / j["file"].get<std::string>();
        for (auto& ix : j["indexes"]) {
            std::string file = ix["file"];
            std::string ext = lower(fs::path(file).extension().string());
            if (ext != ".ntx" && ext != ".cdx" && ext != ".dcx") continue; // other families are not ours
            SCOPED_TRACE(file);
            // The table type follows the index family: Ntx for .ntx, Fox for .cdx and .dcx. Each
            // index entry gets a freshly opened table.
            auto t = Table::open(table.string(), ShareMode::ReadOnly,
                                 ext == ".ntx" ? TableType::Ntx : TableType::Fox);
            int first = 0;
            auto list = t->orderList();
            bool open = false;
            // A bag that opened with the table is left alone. openIndex is called only when no
            // listed order already comes from this file.
            for (auto& o : list)
                if (fs::path(o.bag).filename() == file) open = true;
            if (!open) first = t->openIndex((dir / file).string());
            list = t->orderList();
            for (auto& tag : ix["tags"]) {
                std::string verdict = tag["verdict"];
                // A null tag stands for a single-order file, named after the file's stem.
                std::string tagName = tag["tag"].is_null() ? fs::path(file).stem().string() : tag["tag"].get<std::string>();
                SCOPED_TRACE(tagName);
                const Table::OrderInfo* ours = nullptr;
                for (auto& o : list)
                    if (fs::path(o.bag).filename() == file && lower(o.name) == lower(tagName)) ours = &o;
                ASSERT_NE(ours, nullptr);
                // The reader shows the key without an alias prefix the file may hold.
                std::string key = ours->key;
                // An alias prefix is cut at the first "->", so "X->NAME" is compared as "NAME".
                if (auto arrow = key.find("->"); arrow != std::string::npos) key = key.substr(arrow + 2);
                EXPECT_EQ(lower(key), lower(tag["key_expression"].get<std::string>()));
                EXPECT_EQ(ours->forExpr, tag["for_expression"].get<std::string>());
                std::vector<uint32_t> want;
                // "verified", "plausible" and "stale" tags carry an "order". Other verdicts use
                // "order_from_data" when present, and a tag with neither is skipped.
                if (verdict == "verified" || verdict == "plausible" || verdict == "stale")
                    want = tag["order"].get<std::vector<uint32_t>>();
                else if (ours->readOnlyWhy.find("binary") != std::string::npos)
                    continue; // a record bitmap, no order to walk
                else if (tag.contains("order_from_data"))
                    want = tag["order_from_data"].get<std::vector<uint32_t>>();
                else
                    continue;
                t->setOrder(ours->number);
                std::vector<uint32_t> got;
                for (t->goTop(); !t->eof() && got.size() < 100000; t->skip(1)) got.push_back(t->recno());
                // Expected lists give descending tags in ascending order, so the walk is reversed
                // before comparing.
                if (ours->descending) std::reverse(got.begin(), got.end());
                EXPECT_EQ(got, want);
                ++tagsChecked;
                // A stale tag must show up in checkIndexes as a fault naming "<tag>:" and
                // containing "missing".
                if (verdict == "stale") {
                    bool flagged = false;
                    for (auto& f : t->checkIndexes())
                        if (f.find(ours->name + ":") != std::string::npos && f.find("missing") != std::string::npos)
                            flagged = true;
                    EXPECT_TRUE(flagged);
                    ++staleFlagged;
                }
            }
            (void)first;
        }
    }
    // Lower bounds make the test fail if the scan found too few fixtures to mean anything.
    EXPECT_GE(tagsChecked, 25);
    EXPECT_GE(staleFlagged, 1);
}

} // namespace

namespace {

// A candidate key of a VFP table is kept current and refuses duplicates.
TEST(IndexReal, CandidateKeyOfForeignTableRefusesDuplicates) {
    fs::path src = kReal / "go-dbase";
    // The process id keeps concurrent runs apart, and remove_all clears anything an earlier run
    // left.
    fs::path dir = fs::temp_directory_path() / ("tabulon-candidate-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Table, memo and compound index are copied together and made owner-writable.
    for (const char* f : {"expense reports.dbf", "expense reports.FPT", "expense reports.CDX"}) {
        fs::copy_file(src / f, dir / f);
        fs::permissions(dir / f, fs::perms::owner_read | fs::perms::owner_write);
    }
    auto t = Table::open((dir / "expense reports.dbf").string(), ShareMode::Exclusive);
    auto list = t->orderList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "PRIMARYKEY");
    // PRIMARYKEY has no read-only reason, so writes must keep it current.
    EXPECT_EQ(list[0].readOnlyWhy, "");
    t->go(1);
    t->putNumber(1, 2); // held by record 2
    // The refused commit must throw. The record stays current, so the next put can retry it.
    EXPECT_THROW(t->commit(), EngineError);
    t->putNumber(1, 7);
    EXPECT_NO_THROW(t->commit());
    t->setOrder(1);
    std::vector<uint32_t> got;
    for (t->goTop(); !t->eof(); t->skip(1)) got.push_back(t->recno());
    // Record 1, now keyed 7, sorts after records 2 and 3.
    EXPECT_EQ(got, (std::vector<uint32_t>{2, 3, 1}));
    // A clean check shows the refused commit left no stray entry behind.
    EXPECT_TRUE(t->checkIndexes().empty());
    t->close();
    fs::remove_all(dir);
}

} // namespace
