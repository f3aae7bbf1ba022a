// The master-slave combo box: the list from the slave table, the key into the
// master field, and the keyboard model.
#include <gtest/gtest.h>

#include <QTest>

#include "ControlsTestSupport.h"
#include "controls/ZebEdit.h"
#include "controls/ZebLookupComboBox.h"

using namespace tabulon;
using namespace tabulon::controls;

TEST(ZebLookupComboBox, ChoosingAnEntryStoresItsKeyInTheMasterField) {
    test::OpenTable master(2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ORTE.DBF"));
    {
        // Builds the slave table with a three-character key and the text shown in the list; each
        // row is appended, filled and committed.
        auto t = engine::Table::create(path.toStdString(), engine::CreateLevel::FoxPro,
                                       {{"KEY", 'C', 3, 0}, {"ORT", 'C', 20, 0}});
        for (auto [key, ort] : {std::pair{"B", "Berlin"}, {"HB", "Bremen"}, {"K", "Köln"}}) {
            t->appendBlank();
            t->putString(1, key);
            t->putString(2, db::toAnsiString(QString::fromUtf8(ort)));
            t->commit();
        }
        t->close();
    }
    db::Dataset slave;
    db::DataSource slaveSource;
    slave.setTableName(path);
    slave.open();
    slaveSource.setDataSet(&slave);
    // goTo(2) moves the slave off its first record before the combo reads it.
    slave.goTo(2);

    auto w = test::MakeWindow();
    auto* before = new TZebEdit(w.get());
    auto* combo = new TZebLookupComboBox(w.get());
    auto* after = new TZebEdit(w.get());
    combo->setDataSource(&master.source);
    combo->setDataField(QStringLiteral("ORT"));
    combo->setListSource(&slaveSource);
    combo->setKeyField(QStringLiteral("KEY"));
    combo->setListField(QStringLiteral("ORT"));
    // The entries come from ListField in slave order, while the master field receives the matching
    // KeyField value.
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Köln"));
    EXPECT_EQ(slave.recNo(), 2u); // filling the list leaves the slave where it was
    EXPECT_EQ(combo->currentIndex(), -1); // the master field is empty

    test::ShowActive(w.get());
    combo->setFocus();
    combo->setCurrentIndex(1);
    // Setting the index and then emitting activated imitates the user's choice; the key "HB" of
    // the second entry goes into the master field.
    emit combo->activated(1);
    master.dataset.post();
    EXPECT_EQ(master.dataset.fieldByName(QStringLiteral("ORT")).asString(), QStringLiteral("HB"));
    // Down and Up move the focus to the next and previous control instead of moving through the
    // list.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_TRUE(after->hasFocus());
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_TRUE(before->hasFocus());
    combo->setFocus();
    int eof = 0;
    combo->OnEndOfFile = [&](QObject*) { ++eof; };
    // PageDown moves the master to its next record, whose empty ORT shows no entry; on the last
    // record a further PageDown calls OnEndOfFile exactly once.
    QTest::keyClick(combo, Qt::Key_PageDown);
    EXPECT_EQ(master.dataset.recNo(), 2u);
    EXPECT_EQ(combo->currentIndex(), -1);
    QTest::keyClick(combo, Qt::Key_PageDown);
    EXPECT_EQ(eof, 1);
    master.dataset.first();
    // Back on record 1, the stored key "HB" is shown as its list text.
    EXPECT_EQ(combo->currentText(), QStringLiteral("Bremen"));
    slave.close();
}
