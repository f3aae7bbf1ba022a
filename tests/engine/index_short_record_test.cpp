// Keys of records shorter than a std::string's inline buffer: the record being
// written must not be read from a buffer that has been moved away.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "engine/Table.h"

using namespace tabulon::engine;

TEST(IndexShortRecord, ChangedKeyMovesInEveryFormat) {
    struct Case {
        CreateLevel level;
        const char* name;
    };
    for (const Case& c : {Case{CreateLevel::DBase3, "ntx"}, Case{CreateLevel::FoxPro, "cdx"}, Case{CreateLevel::Six, "nsx"}}) {
        SCOPED_TRACE(c.name);
        auto dir = testutil::scratchDir(std::string("short-") + c.name);
        auto t = Table::create((dir / "S.DBF").string(), c.level, {{"N", 'N', 4, 0}});
        for (int v : {5, 3, 9}) {
            t->appendBlank();
            t->putNumber(1, v);
            t->commit();
        }
        // The DBase3 level builds a standalone index file; the other levels add a tag instead.
        if (c.level == CreateLevel::DBase3) t->createIndex("N", "N", {});
        else t->createTag("", "N", "N", {});
        // Record 1 changes its key from 5 to 11, so its entry must move from first to last in the
        // order.
        t->go(1);
        t->putNumber(1, 11);
        t->commit();
        // A fourth record with key 1 then goes in at the front.
        t->appendBlank();
        t->putNumber(1, 1);
        t->commit();
        // The message after << is only evaluated when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(t->checkIndexes().empty()) << t->checkIndexes().front();
        std::vector<int> order;
        for (t->goTop(); !t->eof(); t->skip(1)) order.push_back(static_cast<int>(*t->getNumber(1)));
        // Traced: 1 is record 4, 3 is record 2, 9 is record 3 and 11 is record 1.
        EXPECT_EQ(order, (std::vector<int>{1, 3, 9, 11}));
        EXPECT_TRUE(t->seek("11"));
        EXPECT_EQ(t->recno(), 1u);
    }
}
