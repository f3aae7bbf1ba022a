// Locks another user holds past the program's wait: the German box with
// "Wiederholen" and "Abbrechen"; Abbrechen keeps the record as stored and the
// typed text in the form, Wiederholen waits again and then saves. The other
// user is a second shared open of the same table (its locks are its own).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

#include "app/main/LockWait.h"
#include "db/Ansi.h"
#include "engine/Settings.h"
#include "tests/forms/ProgramFixture.h"
#ifdef TABULON_HAS_TABLEVIEW
#include <QLineEdit>

#include "app/table/FormTable.h"
#include "controls/ZebGrid.h"
#endif

using namespace tabulon;
using namespace tabulon::app;
using controls::TZebEdit;
using tabulon::app::test::Program;

namespace {

// The Program opens the sample table shared, and other is a second shared open of the same file
// that takes the locks. Every message goes through the hook, which records its text and returns
// the test's answer, or Cancel (Abbrechen) when none is set.
struct LockWait : ::testing::Test {
    Program p;
    std::unique_ptr<engine::Table> other;
    QStringList asked;
    std::function<MsgAnswer(const MessageRequest&)> answer;
    // This is read when the fixture is built, before SetUp shortens the wait, so TearDown can
    // restore it.
    int savedWait = engine::settings().lockWaitMs;

    void SetUp() override {
        if (!p.open()) GTEST_SKIP() << "no sample table";
        // The second open below can only share the file if the program opened it shared.
        ASSERT_EQ(p.data().Table1.table()->mode(), engine::ShareMode::Shared);
        engine::settings().lockWaitMs = 300; // the program's wait, short for the test
        other = engine::Table::open(QFile::encodeName(p.table).toStdString(),
                                    engine::ShareMode::Shared, engine::TableType::Fox);
        // Every lock question must offer Wiederholen and Abbrechen; a question with other buttons
        // fails the test.
        SetMessageHook([this](const MessageRequest& r) {
            asked << r.text;
            EXPECT_EQ(r.buttons, MsgButtons::RetryCancel) << r.text.toStdString();
            return answer ? answer(r) : MsgAnswer::Cancel;
        });
    }
    void TearDown() override {
        SetMessageHook({});
        if (other) other->close();
        engine::settings().lockWaitMs = savedWait;
    }
    // NAME of a record as the file holds it, read by the other user.
    QString stored(uint32_t recno) {
        // Moving the other user's cursor reads the record from the file. trimmed drops the field's
        // padding before comparing.
        other->go(recno);
        return db::fromAnsi(other->getString(other->fieldNumber("NAME"))).trimmed();
    }
    void type(TZebEdit* edit, const QString& text) {
        edit->setFocus();
        // Selecting all first makes the typed text replace the field's content.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
};

} // namespace

TEST_F(LockWait, LockedRecordAsksAndKeepsTheTypedText) {
    TData& data = p.data();
    data.Table1.first();
    const QString before = stored(1);
    TZebEdit* name = p.edit("NAME");
    ASSERT_TRUE(name);
    ASSERT_TRUE(other->lockRecord(1));

    // The first key asks for the record; Abbrechen leaves it as stored.
    name->setFocus();
    name->selectAll();
    const QString shown = name->text();
    QElapsedTimer waited;
    waited.start();
    // The first key needs the record lock, which other holds. The program waits lockWaitMs before
    // it asks.
    QTest::keyClick(name, Qt::Key_X);
    ASSERT_EQ(asked.size(), 1);
    // 250 sits below the 300 ms set in SetUp.
    EXPECT_GE(waited.elapsed(), 250); // the wait came first
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral(
        "Datensatz ist gesperrt: ein anderer Benutzer bearbeitet Datensatz 1 gerade.")))
        << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(QStringLiteral("Datei: ") + p.table)) << asked[0].toStdString();
    // After Abbrechen the table is not editing, the key was not applied, and the file is
    // unchanged.
    EXPECT_FALSE(data.Table1.editing());
    EXPECT_EQ(name->text(), shown);
    EXPECT_EQ(stored(1), before);

    // Wiederholen once the other user let go: typing goes on.
    answer = [this](const MessageRequest&) {
        other->unlockRecord(1);
        return MsgAnswer::Retry;
    };
    // Only one more question is asked for the whole text: once the retry gets the lock, the later
    // keys need none.
    type(name, QStringLiteral("Gesperrt GmbH"));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(data.Table1.editing());

    // Saving needs the table's header lock, which another writer holds (the
    // byte other programs lock to append or to write the header).
    const int fd = ::open(QFile::encodeName(p.table).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock header {};
    header.l_type = F_WRLCK;
    header.l_whence = SEEK_SET;
    header.l_start = 0x40000000;
    header.l_len = 1;
    // An open-file-description lock conflicts with the engine's locks even inside this process,
    // where classic per-process fcntl locks would not.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &header), 0);
    // With no answer set the hook returns Cancel, so the save is abandoned.
    answer = {};
    asked.clear();
    // BtNext saves the record before moving, and the save is what needs the header lock.
    p.main->Item(QStringLiteral("BtNext"))->trigger();
    QApplication::processEvents();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral(
        "Datensatz ist gesperrt: ein anderer Benutzer schreibt gerade in die Tabelle")))
        << asked[0].toStdString();
    // The failed save keeps the cursor on record 1, still editing, with the typed text in the
    // field and nothing written.
    EXPECT_EQ(data.Table1.recNo(), 1u);
    EXPECT_TRUE(data.Table1.editing());
    EXPECT_EQ(name->text(), QStringLiteral("Gesperrt GmbH"));
    EXPECT_EQ(stored(1), before);

    // The lambda releases the header byte through the captured fd, so the retried save gets
    // through.
    answer = [&](const MessageRequest&) {
        header.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &header);
        return MsgAnswer::Retry;
    };
    asked.clear();
    p.main->Item(QStringLiteral("BtNext"))->trigger();
    QApplication::processEvents();
    EXPECT_EQ(asked.size(), 1);
    // The retried save succeeds, so the move to record 2 completes.
    EXPECT_EQ(data.Table1.recNo(), 2u);
    EXPECT_EQ(stored(1), QStringLiteral("Gesperrt GmbH"));
    ::close(fd);
}

// What another user wrote while the record was on screen is kept: the edit
// starts from the record as stored when the lock is had.
TEST_F(LockWait, EditStartsFromTheRecordAsStoredNow) {
    TData& data = p.data();
    data.Table1.first();
    other->go(1);
    // The other user changes NAME and commits while the form still shows the old record.
    other->putString(other->fieldNumber("NAME"), "Anderer Benutzer");
    other->commit();
    TZebEdit* ort = p.edit("ORT");
    ASSERT_TRUE(ort);
    type(ort, QStringLiteral("Bonn"));
    p.main->Item(QStringLiteral("BtNext"))->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(asked.isEmpty());
    // Saving ORT did not write back the NAME the form had shown, so the edit started from the
    // record as stored.
    EXPECT_EQ(stored(1), QStringLiteral("Anderer Benutzer"));
    other->go(1);
    EXPECT_EQ(db::fromAnsi(other->getString(other->fieldNumber("ORT"))).trimmed(),
              QStringLiteral("Bonn"));
}

TEST_F(LockWait, WiederholenWaitsAgainUntilTheLockIsFree) {
    TData& data = p.data();
    data.Table1.first();
    ASSERT_TRUE(other->lockRecord(1));
    int round = 0;
    // round counts the questions: the lock is freed only on the second, so edit returns after
    // exactly two.
    answer = [&](const MessageRequest&) {
        if (++round == 2) other->unlockRecord(1);
        return MsgAnswer::Retry;
    };
    data.Table1.edit();
    EXPECT_EQ(round, 2);
    EXPECT_TRUE(data.Table1.editing());
    // The edit is cancelled so record 1 is left as it was.
    data.Table1.cancel();
}

TEST_F(LockWait, LockedAppendKeepsTheNewRecordInTheForm) {
    TData& data = p.data();
    const uint32_t count = other->recordCount();
    // The next record number is taken: the append cannot be written.
    ASSERT_TRUE(other->lockRecord(count + 1));
    p.choose("MenEditAppend");
    TZebEdit* name = p.edit("NAME");
    ASSERT_TRUE(name);
    type(name, QStringLiteral("Neu KG"));
    // Tab moves the focus out of the edit before the command runs.
    QTest::keyClick(name, Qt::Key_Tab);
    asked.clear();
    p.main->Item(QStringLiteral("BtFirst"))->trigger(); // saves before it moves
    QApplication::processEvents();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("Datensatz ist gesperrt: ")))
        << asked[0].toStdString();
    // After Abbrechen the new record stays in Insert state with its text, and the file's record
    // count is unchanged.
    EXPECT_EQ(data.Table1.state(), db::DataSetState::Insert);
    EXPECT_EQ(name->text(), QStringLiteral("Neu KG"));
    other->go(1); // re-reads the header
    EXPECT_EQ(other->recordCount(), count);

    answer = [&](const MessageRequest&) {
        other->unlockRecord(count + 1);
        return MsgAnswer::Retry;
    };
    asked.clear();
    p.main->Item(QStringLiteral("BtFirst"))->trigger();
    QApplication::processEvents();
    EXPECT_EQ(asked.size(), 1);
    // After the retry the append is written and the table leaves edit state; the file holds one
    // more record with the typed NAME.
    EXPECT_FALSE(data.Table1.editing());
    other->go(1);
    EXPECT_EQ(other->recordCount(), count + 1);
    EXPECT_EQ(stored(count + 1), QStringLiteral("Neu KG"));
}

TEST_F(LockWait, LockedTableLeavesTheDeleteMarkAsItWas) {
    TData& data = p.data();
    data.Table1.first();
    // The other user holds the whole file, so the delete mark cannot be written.
    ASSERT_TRUE(other->lockFile());
    p.choose("MenEditDelete");
    ASSERT_EQ(asked.size(), 1);
    // Abbrechen leaves the record unmarked, in the table and in the file, and leaves the table not
    // dirty.
    EXPECT_FALSE(data.Table1.isDeleted());
    EXPECT_FALSE(data.Table1.table()->dirty());
    other->go(1);
    EXPECT_FALSE(other->deleted());

    answer = [&](const MessageRequest&) {
        other->unlockAll();
        return MsgAnswer::Retry;
    };
    p.choose("MenEditDelete");
    // After unlockAll and Wiederholen the mark is set in both.
    EXPECT_TRUE(data.Table1.isDeleted());
    other->go(1);
    EXPECT_TRUE(other->deleted());
}

#ifdef TABULON_HAS_TABLEVIEW
TEST_F(LockWait, LockedRecordKeepsTheGridCellOpen) {
    TData& data = p.data();
    data.Table1.first();
    const QString before = stored(1);
    TFormTable1* view = ShowTableView(data, p.main.get());
    controls::TZebGrid* grid = view->ZebGrid1;
    // The view is made active so focusWidget reports the grid's editor.
    QApplication::setActiveWindow(view);
    const QModelIndex cell =
        grid->model()->index(0, data.Table1.fieldByName(QStringLiteral("NAME")).index());
    grid->setCurrentIndex(cell);
    grid->edit(cell);
    QApplication::processEvents();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor);
    // The lock is taken only after the editor is open, so the question comes when Return commits
    // the cell.
    ASSERT_TRUE(other->lockRecord(1));
    editor->setText(QStringLiteral("Im Raster"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(asked.size(), 1);
    // After Abbrechen the editor keeps the focus and the typed text, and the file is unchanged.
    ASSERT_EQ(QApplication::focusWidget(), editor); // still open, with the text
    EXPECT_EQ(editor->text(), QStringLiteral("Im Raster"));
    EXPECT_EQ(stored(1), before);

    answer = [this](const MessageRequest&) {
        other->unlockRecord(1);
        return MsgAnswer::Retry;
    };
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(asked.size(), 2);
    // The retried commit leaves the record in the buffer; post writes it to the file.
    data.Table1.post();
    EXPECT_EQ(stored(1), QStringLiteral("Im Raster"));
    view->close();
}
#endif

// The box as the user sees it: German text, "Wiederholen" the default,
// "Abbrechen" the escape button.
TEST_F(LockWait, BoxOffersWiederholenAndAbbrechen) {
    MessageRequest request;
    // The 5 is the wait in seconds shown in the text, as checked below.
    request.text = LockedText(
        p.data().Table1,
        engine::EngineError(engine::ErrorCode::Locked,
                            "Table is locked by another user\rFile: " + p.table.toStdString(),
                            p.table.toStdString()),
        5);
    request.kind = MsgKind::Warning;
    request.buttons = MsgButtons::RetryCancel;
    std::vector<std::pair<QAbstractButton*, MsgAnswer>> answers;
    // answers receives each button with the answer it stands for, in the box's order.
    const std::unique_ptr<QMessageBox> box = BuildMessageBox(request, &answers);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first->text(), QStringLiteral("Wiederholen"));
    EXPECT_EQ(answers[0].second, MsgAnswer::Retry);
    EXPECT_EQ(answers[1].first->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(box->defaultButton(), answers[0].first);
    EXPECT_EQ(box->escapeButton(), answers[1].first);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Datensatz ist gesperrt: ein anderer "
                                                      "Benutzer schreibt gerade in die Tabelle")));
    EXPECT_TRUE(box->text().contains(QStringLiteral("nach 5 Sekunden Wartezeit")));
    box->show();
    QApplication::processEvents();
    // The screenshot is only saved when the variable names a path.
    if (qEnvironmentVariableIsSet("TABULON_SCREENS_LOCK"))
        box->grab().save(qEnvironmentVariable("TABULON_SCREENS_LOCK"));
}
