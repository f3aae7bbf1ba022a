// Dataset states, events, editing and the data-source protocol on real files.
#include <gtest/gtest.h>

#include <QStringList>

#include "db/DataSource.h"
#include "db/Dataset.h"
#include "tests/db/TestTable.h"

using namespace tabulon;
using namespace tabulon::db;

namespace {

// Appends the name of each hooked event in order, so one list shows the whole sequence of a
// dataset's lifetime.
struct Recorder {
    QStringList events;
    void hook(Dataset& ds) {
        ds.BeforeOpen = [this](Dataset&) { events << "BeforeOpen"; };
        ds.AfterOpen = [this](Dataset&) { events << "AfterOpen"; };
        ds.BeforeClose = [this](Dataset&) { events << "BeforeClose"; };
        ds.AfterClose = [this](Dataset&) { events << "AfterClose"; };
        ds.BeforeInsert = [this](Dataset&) { events << "BeforeInsert"; };
        ds.AfterInsert = [this](Dataset&) { events << "AfterInsert"; };
        ds.AfterEdit = [this](Dataset&) { events << "AfterEdit"; };
        ds.BeforePost = [this](Dataset&) { events << "BeforePost"; };
        ds.AfterPost = [this](Dataset&) { events << "AfterPost"; };
        ds.BeforeScroll = [this](Dataset&) { events << "BeforeScroll"; };
    }
};

// A bound control: remembers what it was told and hands over a pending value.
struct FakeControl : DataLink {
    QString fieldName;
    QString pending;
    int recordCalls = 0, fieldCalls = 0, updateCalls = 0;
    bool active = false;
    Dataset* ds = nullptr;
    // A null field means the whole record changed, while a field pointer means only that field
    // did.
    void recordChanged(Field* f) override { f ? ++fieldCalls : ++recordCalls; }
    void activeChanged(bool on) override { active = on; }
    // Called when the dataset collects values from its controls; the pending text is written once
    // and then cleared, so a later collection writes nothing.
    void updateData() override {
        ++updateCalls;
        if (!pending.isEmpty()) ds->fieldByName(fieldName).setAsString(pending);
        pending.clear();
    }
};

} // namespace

TEST(Dataset, StatesAndEventsThroughALifetime) {
    test::TestTable t(3);
    Dataset ds;
    Recorder r;
    r.hook(ds);
    ds.setTableName(t.path);
    EXPECT_EQ(ds.state(), DataSetState::Inactive);
    ds.open();
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    // Opening places the dataset on record 1 without a BeforeScroll event.
    EXPECT_EQ(ds.recNo(), 1u);
    ds.next();
    EXPECT_EQ(ds.recNo(), 2u);
    ds.edit();
    EXPECT_EQ(ds.state(), DataSetState::Edit);
    // Fields are found regardless of case, so "name" and "NAME" reach the same field.
    ds.fieldByName("name").setAsString("Geändert");
    ds.next(); // a move posts the pending edit first
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    ds.append();
    EXPECT_EQ(ds.state(), DataSetState::Insert);
    ds.fieldByName("NAME").setAsString("Neu");
    ds.post();
    ds.close();
    EXPECT_EQ(ds.state(), DataSetState::Inactive);
    // Of the hooked events, edit fires only AfterEdit; the post events come before the
    // BeforeScroll of the move; and append fires BeforeInsert, then BeforeScroll for the move to
    // the new record, then AfterInsert.
    EXPECT_EQ(r.events, QStringList({"BeforeOpen", "AfterOpen", "BeforeScroll", "AfterEdit",
                                     "BeforePost", "AfterPost", "BeforeScroll", "BeforeInsert",
                                     "BeforeScroll", "AfterInsert", "BeforePost", "AfterPost",
                                     "BeforeClose", "AfterClose"}));

    // After reopening, the edit and the append are both on disk: there are four records, record 2
    // holds the change, and the last record is the new one.
    ds.open();
    EXPECT_EQ(ds.recordCount(), 4u);
    ds.goTo(2);
    EXPECT_EQ(ds.fieldByName("NAME").asString(), QString("Geändert"));
    ds.last();
    EXPECT_EQ(ds.fieldByName("NAME").asString(), QString("Neu"));
}

TEST(Dataset, CancelRestoresTheRecordAndAbortStopsAnInsert) {
    test::TestTable t(2);
    Dataset ds;
    ds.setTableName(t.path);
    ds.open();
    ds.edit();
    ds.fieldByName("NAME").setAsString("Weg");
    // cancel drops the change and reloads the record's stored value.
    ds.cancel();
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(ds.fieldByName("NAME").asString(), QString("Name1"));

    // An Abort thrown in BeforeInsert passes out of append and leaves the state and the record
    // count as they were.
    ds.BeforeInsert = [](Dataset&) { throw Abort{}; };
    EXPECT_THROW(ds.append(), Abort);
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(ds.recordCount(), 2u);
}

TEST(Dataset, WritingOutsideEditAndOnReadOnlyFieldsFails) {
    test::TestTable t(1);
    Dataset ds;
    ds.setTableName(t.path);
    ds.open();
    // Writing a field outside Edit or Insert throws, and so does writing a read-only field, even
    // in Edit.
    EXPECT_THROW(ds.fieldByName("NAME").setAsString("x"), engine::EngineError);
    ds.fieldByName("NAME").setReadOnly(true);
    ds.edit();
    EXPECT_THROW(ds.fieldByName("NAME").setAsString("x"), engine::EngineError);
    ds.cancel();
    ds.close();

    Dataset ro;
    ro.setTableName(t.path);
    ro.setReadOnly(true);
    ro.open();
    // A dataset opened read-only refuses both edit and append.
    EXPECT_THROW(ro.edit(), engine::EngineError);
    EXPECT_THROW(ro.append(), engine::EngineError);
}

TEST(Dataset, RequiredFieldBlocksThePost) {
    test::TestTable t(1);
    Dataset ds;
    ds.setTableName(t.path);
    ds.open();
    ds.fieldByName("NAME").setRequired(true);
    ds.edit();
    // A value made only of blanks counts as empty for a required field; the failed post keeps the
    // dataset in Edit so the value can be corrected and posted.
    ds.fieldByName("NAME").setAsString("   ");
    EXPECT_THROW(ds.post(), engine::EngineError);
    EXPECT_EQ(ds.state(), DataSetState::Edit);
    ds.fieldByName("NAME").setAsString("da");
    ds.post();
    EXPECT_EQ(ds.state(), DataSetState::Browse);
}

TEST(Dataset, DataSourceTellsControlsAndCollectsPendingValues) {
    test::TestTable t(3);
    Dataset ds;
    DataSource src;
    src.setDataSet(&ds);
    FakeControl c;
    c.ds = &ds;
    c.fieldName = "NAME";
    // The link is added before open, so the control sees the activation and the first record.
    src.addLink(&c);
    int changes = 0;
    src.OnDataChange = [&](DataSource&, Field*) { ++changes; };
    ds.setTableName(t.path);
    ds.open();
    EXPECT_TRUE(c.active);
    const int afterOpen = c.recordCalls;
    EXPECT_GE(afterOpen, 1);
    ds.next();
    // Each move tells the control exactly once.
    EXPECT_EQ(c.recordCalls, afterOpen + 1);

    ds.edit();
    c.pending = "Vom Feld";
    // post first collects pending values through updateData, so the control's text reaches the
    // record.
    ds.post();
    EXPECT_EQ(c.updateCalls, 1);
    ds.refresh();
    EXPECT_EQ(ds.fieldByName("NAME").asString(), QString("Vom Feld"));

    // Bulk mode: nothing is told per record, one catch-up at the end.
    const int before = c.recordCalls;
    ds.disableControls();
    EXPECT_TRUE(ds.controlsDisabled());
    ds.first();
    ds.next();
    ds.last();
    EXPECT_EQ(c.recordCalls, before);
    ds.enableControls();
    EXPECT_FALSE(ds.controlsDisabled());
    EXPECT_EQ(c.recordCalls, before + 1);

    // A disabled source tells nothing.
    src.setEnabled(false);
    const int quiet = c.recordCalls;
    ds.first();
    EXPECT_EQ(c.recordCalls, quiet);
    src.setEnabled(true);
    EXPECT_GT(changes, 0);
    ds.close();
    // Closing tells the control that it is no longer active.
    EXPECT_FALSE(c.active);
}

TEST(Dataset, EditOnAnEmptyTableAppends) {
    test::TestTable t(0);
    Dataset ds;
    ds.setTableName(t.path);
    ds.open();
    EXPECT_TRUE(ds.eof());
    // On an empty table edit turns into an insert, and the post writes the first record.
    ds.edit();
    EXPECT_EQ(ds.state(), DataSetState::Insert);
    ds.post();
    EXPECT_EQ(ds.recordCount(), 1u);
    // With no filter and no index the dataset is sequenced and has no index name.
    EXPECT_TRUE(ds.isSequenced());
    EXPECT_EQ(ds.indexName(), QString());
}

TEST(Dataset, FilterQueryAndOrderPassThrough) {
    test::TestTable t(5);
    Dataset ds;
    ds.setTableName(t.path);
    ds.open();
    ds.setFilter("ANZ > 3");
    EXPECT_EQ(ds.filter(), QString("ANZ > 3"));
    // Setting the filter moves to the first matching record, 4, and ends the sequenced state.
    EXPECT_EQ(ds.recNo(), 4u);
    EXPECT_FALSE(ds.isSequenced());
    ds.setFilter("");
    ds.setQuery("ANZ = 2 .OR. ANZ = 5");
    // A query counts its matches on its own; here they are records 2 and 5.
    EXPECT_EQ(ds.queryRecordCount(), 2u);
    ds.last();
    EXPECT_EQ(ds.recNo(), 5u);
    EXPECT_THROW(ds.setQuery("NAME"), engine::EngineError); // not logical
    ds.setQuery("");

    // The tag BETRAG uses the key expression -BETRAG; an empty index name selects order 0, the
    // record order.
    ds.table()->createTag("", "BETRAG", "-BETRAG", {});
    ds.setIndexName("");
    EXPECT_EQ(ds.order(), 0);
    // Index names match regardless of case and are reported in upper case; under this tag first()
    // reaches record 5.
    ds.setIndexName("betrag");
    EXPECT_EQ(ds.indexName(), QString("BETRAG"));
    ds.first();
    EXPECT_EQ(ds.recNo(), 5u);
    // An unknown tag name throws.
    EXPECT_THROW(ds.setIndexName("FEHLT"), engine::EngineError);
}

TEST(Dataset, DeleteMarkStaysVisible) {
    test::TestTable t(2);
    Dataset ds;
    ds.setTableName(t.path);
    ds.open();
    // A marked record stays visible during navigation and keeps its mark until recall clears it.
    ds.markDeleted();
    EXPECT_TRUE(ds.isDeleted());
    ds.next();
    ds.prior();
    EXPECT_TRUE(ds.isDeleted());
    ds.recall();
    EXPECT_FALSE(ds.isDeleted());
}
