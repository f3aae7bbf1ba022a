#include <gtest/gtest.h>

#include "TestUtil.h"
#include "engine/Table.h"

using namespace tabulon::engine;

TEST(TableSmoke, CreateAppendReopen) {
    auto dir = testutil::scratchDir("smoke");
    std::string path = (dir / "T.DBF").string();
    {
        auto t = Table::create(path, CreateLevel::DBase3, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 0, 0}});
        t->appendBlank();
        t->putString(1, "Meier");
        t->putMemo(2, "Hallo");
        t->commit();
    }
    auto t = Table::open(path, ShareMode::Shared);
    EXPECT_EQ(t->recordCount(), 1u);
    EXPECT_EQ(t->getString(1), "Meier     ");
    EXPECT_EQ(t->getMemo(2), "Hallo");
}
