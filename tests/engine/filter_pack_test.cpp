// Query and bitmap filter across pack and zap: record numbers change, so the
// query is evaluated again and the bitmap filter is dropped.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "engine/Table.h"

using namespace tabulon::engine;

namespace {

// Walks from goTop to eof collecting field 1 (ID) of each visible record, so the result reflects
// the active query or bitmap; deleted records stay visible, as 7 does before the pack.
std::vector<uint32_t> visit(Table& t) {
    std::vector<uint32_t> ids;
    for (t.goTop(); !t.eof(); t.skip(1)) ids.push_back(static_cast<uint32_t>(*t.getNumber(1)));
    return ids;
}

TEST(FilterPack, QueryFollowsPackAndBitmapIsDropped) {
    auto dir = testutil::scratchDir("filter-pack");
    auto t = Table::create((dir / "T.DBF").string(), CreateLevel::DBase3, {{"ID", 'N', 4, 0}});
    for (int i = 1; i <= 10; ++i) {
        t->appendBlank();
        t->putNumber(1, i);
        t->commit();
    }
    for (uint32_t r : {2u, 7u}) {
        t->go(r);
        t->deleteRecord();
        t->commit();
    }
    ASSERT_TRUE(t->setQuery("ID > 5"));
    EXPECT_EQ(t->queryRecordCount(), 5);
    EXPECT_EQ(visit(*t), (std::vector<uint32_t>{6, 7, 8, 9, 10}));
    // Pack removes records 2 and 7 and renumbers the rest; the query is evaluated again, so its
    // count drops from 5 to 4.
    t->pack();
    EXPECT_EQ(t->queryRecordCount(), 4);
    EXPECT_EQ(visit(*t), (std::vector<uint32_t>{6, 8, 9, 10}));
    t->goBottom();
    EXPECT_EQ(*t->getNumber(1), 10);
    t->skip(-1);
    EXPECT_EQ(*t->getNumber(1), 9);

    t->setQuery("");
    t->bitmapCreate();
    t->bitmapSetBit(1);
    t->bitmapActivate();
    EXPECT_EQ(visit(*t).size(), 1u);
    // Pack drops the bitmap filter, so all 8 remaining records are visible again.
    t->pack();
    EXPECT_FALSE(t->bitmapActive());
    EXPECT_EQ(visit(*t).size(), 8u);

    ASSERT_TRUE(t->setQuery("ID > 5"));
    // Zap keeps the query set but leaves no records, so its count is 0 and goTop lands at eof.
    t->zap();
    EXPECT_EQ(t->queryRecordCount(), 0);
    t->goTop();
    EXPECT_TRUE(t->eof());
}

} // namespace
