// The index editor: its rows for each table kind, the row checks, and the
// rebuild that replaces the old index files only when every index was built.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/data/Data.h"
#include "app/index/EditIndex.h"
#include "app/index/ZebIndexPanel.h"
#include "controls/xEdit.h"
#include "engine/Table.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {

// Converts a QString path to the local 8-bit file name that the engine calls take.
std::string local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Parallel arrays: record i+1 gets kNames[i] and kPlz[i]. "Abel" and "abel" differ only in case,
// and records 2 and 6 share the PLZ 10115.
const char* const kNames[] = {"Meier", "Abel", "Zander", "Kraus", "Huber", "abel"};
const int kPlz[] = {50667, 10115, 80331, 20095, 70173, 10115};

// Index options with only unique set; every other option keeps its default.
engine::Table::IndexOptions unique() {
    engine::Table::IndexOptions o;
    o.unique = true;
    return o;
}

// Six people; records 2 and 6 share a PLZ.
QString makePeople(const QString& path, engine::CreateLevel level) {
    // The memo gives each level its own first byte (0x83, 0xF5, 0xE5), so the kind shows.
    std::vector<engine::FieldSpec> fields = {
        {"NAME", 'C', 10, 0}, {"PLZ", 'N', 5, 0}, {"NOTIZ", 'M', 10, 0}};
    // The NOTIZ memo is left empty. Each record is committed before the next append.
    auto t = engine::Table::create(local(path), level, fields);
    for (int i = 0; i < 6; ++i) {
        t->appendBlank();
        t->putString(1, kNames[i]);
        t->putNumber(2, kPlz[i]);
        t->commit();
    }
    return path;
}

// The table and its index files (settings, memo and full-text files left out).
QStringList folderFiles(const QString& dir) {
    // entryList sorts by name, so the tests compare ordered lists.
    QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
    for (const char* other : {"KUNDEN.INI", "KUNDEN.IA", "KUNDEN.DBT", "KUNDEN.FPT", "KUNDEN.SMT"})
        files.removeAll(QLatin1String(other));
    return files;
}

// Returns byte 28 of the DBF header. The tests check bit 0, which is set while the table has a
// production index and cleared once every index is removed.
uint8_t headerFlags(const QString& path) {
    return uint8_t(readFile(path).at(28));
}

// The fixture gives each test a temporary folder, a fake host whose status panels the tests read,
// and a plain widget as parent for the forms. TearDown closes the table before the members are
// destroyed.
class IndexEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetWert();
        ASSERT_TRUE(dir.isValid());
        main.setGeometry(100, 50, 800, 600);
    }
    void TearDown() override {
        data.CloseTable(false);
        resetWert();
    }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // FoxPro table with the tags NAME (UPPER(NAME)) and PLZ (unique).
    QString makeFox() {
        const QString p = makePeople(path("KUNDEN.DBF"), engine::CreateLevel::FoxPro);
        // Opened exclusively to add the tags, then closed so the application can open the file
        // shared.
        auto t =
            engine::Table::open(local(p), engine::ShareMode::Exclusive, engine::TableType::Fox);
        t->createTag("", "NAME", "UPPER(NAME)", {});
        t->createTag("", "PLZ", "PLZ", unique());
        t->close();
        return p;
    }
    void open(const QString& p) {
        data.OpenTable(p);
        ASSERT_TRUE(data.Table1.active());
    }
    struct Row {
        QString name, key;
        bool unique, descending;
        QString forExpr;
    };
    // Takes a snapshot of each row panel's inputs; an option value of 1 counts as unique.
    static QList<Row> rows(const TIndForm& f) {
        QList<Row> out;
        for (TZebIndexPanel* r : f.Rows())
            out.push_back({r->InTagname(), r->InExpression(), r->InOption() == 1, r->InDescend(),
                           r->InFor()});
        return out;
    }
    std::vector<engine::Table::OrderInfo> orders() { return data.Table1.table()->orderList(); }

    QTemporaryDir dir;
    Answers answers;
    FakeHost host;
    TData data{&host};
    QWidget main;
};

TEST_F(IndexEditorTest, FoxProTagsShowAsRowsAndARebuildKeepsThemOnTheSameRecord) {
    open(makeFox());
    // Record 4 is Kraus. The rebuild must return to this record.
    data.Table1.goTo(4);
    TIndForm form(data, &main);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Tabulon - Index bearbeiten"));
    EXPECT_EQ(form.butAppend->text(), QStringLiteral("Index &neu "));
    EXPECT_EQ(form.butDelete->text(), QStringLiteral("&Löschen   "));
    EXPECT_EQ(form.butSave->text(), QStringLiteral("&Speichern "));
    form.Fill();
    const QList<Row> shown = rows(form);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].name, QStringLiteral("NAME"));
    EXPECT_EQ(shown[0].key, QStringLiteral("UPPER(NAME)"));
    EXPECT_FALSE(shown[0].unique);
    EXPECT_EQ(shown[1].name, QStringLiteral("PLZ"));
    EXPECT_TRUE(shown[1].unique);
    EXPECT_EQ(form.CurrentRowName(), QStringLiteral("IndTag1"));

    // A third tag, descending, with its key from the key dialog.
    form.KeyDialog = [](QString& e, const QString& names, const QString& types) {
        EXPECT_EQ(names, QStringLiteral("NAME,PLZ"));
        EXPECT_EQ(types, QStringLiteral("C,N")); // no memo
        EXPECT_TRUE(e.isEmpty());
        e = QStringLiteral("STR(PLZ,5)+NAME");
        return true;
    };
    form.butAppend->click();
    // Row numbers start at 0, so Row(2) is the row just added after the two filled ones.
    TZebIndexPanel* added = form.Row(2);
    ASSERT_NE(added, nullptr);
    QTest::keyClicks(added->EdName, QStringLiteral("PLZNAME"));
    added->BtExpression->click();
    EXPECT_EQ(added->InExpression(), QStringLiteral("STR(PLZ,5)+NAME"));
    added->CbDescend->setChecked(true);

    ASSERT_TRUE(form.butSaveClick());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(answers.asked.isEmpty()) << answers.asked.join('|').toStdString();
    ASSERT_TRUE(data.Table1.active());
    // After the rebuild the table is shared again, in record order (order 0), back on record 4,
    // and the status panel says so.
    EXPECT_FALSE(data.Table1.exclusive());
    EXPECT_EQ(data.Table1.order(), 0);
    EXPECT_EQ(data.Table1.recNo(), 4u);
    EXPECT_EQ(host.panels[2], QStringLiteral("Sortiert nach: Datensatz"));
    // Only the rebuilt CDX and the DBF remain; no other table or index file is left in the folder.
    EXPECT_EQ(folderFiles(dir.path()), QStringList({"KUNDEN.CDX", "KUNDEN.DBF"}));
    EXPECT_EQ(headerFlags(path("KUNDEN.DBF")) & 1, 1);

    const auto o = orders();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].name, "NAME");
    EXPECT_EQ(o[1].name, "PLZ");
    EXPECT_TRUE(o[1].unique);
    EXPECT_EQ(o[2].name, "PLZNAME");
    EXPECT_TRUE(o[2].descending);
    EXPECT_TRUE(o[2].production);
    // The new tags order and seek.
    data.SetIndex(QStringLiteral("PLZNAME"));
    data.Table1.first();
    // The key STR(PLZ,5)+NAME in descending order puts the highest PLZ, 80331 (Zander), first.
    EXPECT_EQ(data.Table1.fieldByName("NAME").asString(), QStringLiteral("Zander"));
    data.SetIndex(QStringLiteral("NAME"));
    // UPPER(NAME) keys are upper case, so "KRAUS" finds record 4.
    EXPECT_TRUE(data.Table1.seek(QStringLiteral("KRAUS")));
    EXPECT_EQ(data.Table1.recNo(), 4u);
    EXPECT_TRUE(data.Table1.table()->checkIndexes().empty());
}

TEST_F(IndexEditorTest, ARowThatFailsItsCheckStopsTheSaveBeforeAnythingChanges) {
    open(makeFox());
    // A byte snapshot used to prove that a refused save writes nothing.
    const QByteArray before = readFile(path("KUNDEN.CDX"));
    // Each case is one bad row and the single message it must raise. "GIBTESNICHT" is an unknown
    // field, and a FOR of PLZ, a number rather than a condition, gets the same syntax message.
    const struct {
        const char* name;
        const char* key;
        const char* forExpr;
        const char* message;
    } cases[] = {{"  ", "NAME", "", "Indexname fehlt!"},
                 {"ORT", "   ", "", "Feldname/Funktion fehlt!"},
                 {"ORT", "NAME +", "", "Indexsyntax nicht korrekt!"},
                 {"ORT", "GIBTESNICHT", "", "Indexsyntax nicht korrekt!"},
                 {"ORT", "NAME", "PLZ", "Indexsyntax nicht korrekt!"}};
    for (const auto& c : cases) {
        TIndForm form(data, &main);
        form.Fill();
        // The arguments are name, key, descending, option (0 = not unique) and FOR.
        form.IntAppendIndexTag(QString::fromLatin1(c.name), QString::fromLatin1(c.key), false, 0,
                               QString::fromLatin1(c.forExpr));
        answers.asked.clear();
        EXPECT_FALSE(form.butSaveClick()) << c.message;
        EXPECT_EQ(answers.asked, QStringList{QString::fromUtf8(c.message)});
        EXPECT_NE(form.result(), QDialog::Accepted);
        // The checks run before anything is written or opened exclusively: the CDX is unchanged
        // and the table is still shared.
        EXPECT_EQ(readFile(path("KUNDEN.CDX")), before) << c.message;
        EXPECT_FALSE(data.Table1.exclusive());
    }
}

TEST_F(IndexEditorTest, DeletingTheMiddleRowRenumbersWithoutAGap) {
    open(makeFox());
    TIndForm form(data, &main);
    // Three rows: B has option 1 (unique) and C is descending.
    form.IntAppendIndexTag("A", "NAME", false, 0);
    form.IntAppendIndexTag("B", "PLZ", false, 1);
    form.IntAppendIndexTag("C", "UPPER(NAME)", true, 0);
    form.Row(1)->EdExpression->setFocus();
    // Selects the middle row by its object name. Deleting it moves C up to index 1 and to y = one
    // row height.
    form.ZebIndexPanelSelect(form.Row(1), QStringLiteral("IndTag1"));
    form.butDelete->click();
    ASSERT_EQ(form.HighestIndex(), 1);
    EXPECT_EQ(form.Row(0)->InTagname(), QStringLiteral("A"));
    EXPECT_EQ(form.Row(1)->InTagname(), QStringLiteral("C"));
    EXPECT_EQ(form.Row(1)->y(), TZebIndexPanel::kHeight);
    EXPECT_EQ(form.Row(2), nullptr);
    // The option setter ticks only for 1.
    form.Row(0)->SetInOption(2);
    EXPECT_EQ(form.Row(0)->InOption(), 0);
    // Deleting until HighestIndex is -1 must leave no current row.
    while (form.HighestIndex() >= 0)
        form.butDelete->click();
    EXPECT_TRUE(form.CurrentRowName().isEmpty());
}

TEST_F(IndexEditorTest, SavingWithoutRowsRemovesEveryIndexAndTheProductionFlag) {
    open(makeFox());
    TIndForm form(data, &main);
    // Fill is not called, so the form has no rows and the save removes every index.
    ASSERT_TRUE(form.butSaveClick());
    EXPECT_EQ(folderFiles(dir.path()), QStringList({"KUNDEN.DBF"}));
    EXPECT_EQ(headerFlags(path("KUNDEN.DBF")) & 1, 0);
    ASSERT_TRUE(data.Table1.active());
    EXPECT_EQ(data.Table1.orderCount(), 0);
    // Another open finds no missing production index.
    data.CloseTable(false);
    auto t = engine::Table::open(local(path("KUNDEN.DBF")), engine::ShareMode::Shared);
    EXPECT_TRUE(t->indexMessages().empty());
}

TEST_F(IndexEditorTest, AFailureOrACancelInTheMiddleKeepsTheOldFiles) {
    open(makeFox());
    const QByteArray cdx = readFile(path("KUNDEN.CDX"));
    const QByteArray dbf = readFile(path("KUNDEN.DBF"));
    // Two runs. In the failure run the exception escapes butSaveClick. In the cancel run the first
    // progress report cancels the save, which asks one message and returns false.
    for (bool cancel : {false, true}) {
        TIndForm form(data, &main);
        form.Fill();
        form.IntAppendIndexTag("ORT", "NAME", false, 0);
        if (cancel) {
            form.OnProgress = [&form](int) { form.Cancel(); };
        } else {
            // Passes the type test, but an empty key cannot be built.
            form.IntAppendIndexTag("LEER", "SUBSTR(NAME,1,0)", false, 0);
        }
        // Moves away from the first record so the checks below can prove the position is restored.
        data.Table1.goTo(5);
        answers.asked.clear();
        if (cancel) {
            EXPECT_FALSE(form.butSaveClick());
            EXPECT_EQ(answers.asked.size(), 1);
        } else {
            EXPECT_ANY_THROW(form.butSaveClick());
        }
        EXPECT_NE(form.result(), QDialog::Accepted);
        // Either way the save has ended, both files are unchanged, the table is shared again on
        // record 5 with its two orders, and Save is enabled for another try.
        EXPECT_FALSE(form.Saving());
        EXPECT_EQ(readFile(path("KUNDEN.CDX")), cdx) << cancel;
        EXPECT_EQ(readFile(path("KUNDEN.DBF")), dbf) << cancel;
        EXPECT_EQ(folderFiles(dir.path()), QStringList({"KUNDEN.CDX", "KUNDEN.DBF"})) << cancel;
        ASSERT_TRUE(data.Table1.active());
        EXPECT_FALSE(data.Table1.exclusive());
        EXPECT_EQ(data.Table1.recNo(), 5u);
        EXPECT_EQ(data.Table1.orderCount(), 2);
        EXPECT_TRUE(form.butSave->isEnabled());
    }
}

TEST_F(IndexEditorTest, NtxFilesAreRowsAndARowNamesItsFile) {
    const QString p = makePeople(path("KUNDEN.DBF"), engine::CreateLevel::DBase3);
    {
        auto t = engine::Table::open(local(p), engine::ShareMode::Exclusive);
        t->createIndex(local(path("NAME.NTX")), "NAME", {});
        t->createIndex(local(path("PLZ.NTX")), "PLZ", unique());
    }
    open(p);
    ASSERT_EQ(data.TableKind, 1);
    TIndForm form(data, &main);
    form.Fill();
    QList<Row> shown = rows(form);
    // Sorted by name so the checks do not depend on the order in which Fill lists the files.
    std::sort(shown.begin(), shown.end(),
              [](const Row& a, const Row& b) { return a.name < b.name; });
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].name, QStringLiteral("NAME.NTX"));
    EXPECT_EQ(shown[0].key, QStringLiteral("NAME"));
    EXPECT_EQ(shown[1].name, QStringLiteral("PLZ.NTX"));
    EXPECT_TRUE(shown[1].unique);
    // Filling opened nothing for good.
    EXPECT_EQ(data.Table1.orderCount(), 0);

    // PLZ.NTX goes, KUNDE (typed without extension) comes.
    for (TZebIndexPanel* r : form.Rows())
        if (r->InTagname() == QStringLiteral("PLZ.NTX"))
            form.ZebIndexPanelSelect(r, r->objectName());
    form.butDeleteClick();
    // The name is typed without an extension. The save creates KUNDE.ntx with a lower-case
    // extension, keeps NAME.NTX and drops PLZ.NTX, leaving two extra indexes.
    form.IntAppendIndexTag("KUNDE", "UPPER(NAME)", true, 0);
    ASSERT_TRUE(form.butSaveClick());
    EXPECT_EQ(folderFiles(dir.path()), QStringList({"KUNDE.ntx", "KUNDEN.DBF", "NAME.NTX"}));
    EXPECT_EQ(data.Table1.extraIndexes().size(), 2);
    // Descending on UPPER(NAME), so ZANDER comes first.
    data.SetIndex(QStringLiteral("KUNDE.ntx"));
    data.Table1.first();
    EXPECT_EQ(data.Table1.fieldByName("NAME").asString(), QStringLiteral("Zander"));
    EXPECT_TRUE(data.Table1.table()->checkIndexes().empty());
}

TEST_F(IndexEditorTest, NsxTagsAreRebuiltIntoTheProductionFile) {
    const QString p = makePeople(path("KUNDEN.DBF"), engine::CreateLevel::Six);
    {
        auto t =
            engine::Table::open(local(p), engine::ShareMode::Exclusive, engine::TableType::Nsx);
        engine::Table::IndexOptions cond;
        cond.forExpr = "PLZ > 20000";
        // A conditional tag that keeps only records with PLZ > 20000.
        t->createTag("", "NAHE", "NAME", cond);
    }
    open(p);
    ASSERT_EQ(data.TableKind, 3);
    TIndForm form(data, &main);
    form.Fill();
    ASSERT_EQ(form.Rows().size(), 1);
    EXPECT_EQ(form.Row(0)->InFor(), QStringLiteral("PLZ > 20000"));
    // A unique PLZ tag joins NAHE, and both are rebuilt into KUNDEN.NSX, the only index file.
    form.IntAppendIndexTag("PLZ", "PLZ", false, 1);
    ASSERT_TRUE(form.butSaveClick());
    EXPECT_EQ(folderFiles(dir.path()), QStringList({"KUNDEN.DBF", "KUNDEN.NSX"}));
    const auto o = orders();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].forExpr, "PLZ > 20000");
    EXPECT_TRUE(o[1].unique);
    // The condition holds back the two records of 10115.
    data.SetIndex(QStringLiteral("NAHE"));
    int count = 0;
    for (data.Table1.first(); !data.Table1.eof(); data.Table1.next())
        ++count;
    // Six records minus the two with PLZ 10115, which fail PLZ > 20000, gives 4.
    EXPECT_EQ(count, 4);
}

} // namespace
