// The main window with the form area, as the program puts them together: the
// sample table opens with its automatic form, a user types, pages to the end,
// answers the append question, walks the fields with Enter, marks a record and
// closes the program with the pack question. Pictures go to screens/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "app/forms/FormArea.h"
#include "app/forms/RecordCommands.h"
#include "app/main/MainForm.h"
#include "controls/ZebEdit.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon;
using namespace tabulon::app;
using namespace tabulon::app::test;

TEST(Program, SampleTableInTheMainWindow) {
    const QString source = QStringLiteral(TABULON_EXAMPLES);
    if (!QFile::exists(source + QStringLiteral("/KUNDEN.DBF"))) GTEST_SKIP() << "no sample table";
    QTemporaryDir dir;
    for (const char* name : {"KUNDEN.DBF", "KUNDEN.FPT"})
        QFile::copy(source + QLatin1Char('/') + QLatin1String(name), dir.filePath(QLatin1String(name)));
    const QString table = dir.filePath(QStringLiteral("KUNDEN.DBF"));
    QDir().mkpath(QStringLiteral(TABULON_SCREENS));
    uint32_t marked = 0; // the sample carries some delete marks of its own
    {
        auto t = engine::Table::open(QFile::encodeName(table).toStdString(), engine::ShareMode::ReadOnly,
                                     engine::TableType::Fox);
        for (uint32_t r = 1; r <= t->recordCount(); ++r) {
            t->go(r);
            marked += t->deleted();
        }
        t->close();
    }
    resetWert();

    Answers answers;
    auto main = std::make_unique<TMainForm>();
    main->CreateData();
    TData& data = *main->Data();
    auto* area = new TFormArea(data, main.get());
    main->SetFormArea({area, [area] { area->BtFormDelClick(); }, [area] { area->BtFormAutoNewClick(); },
                       [area](int mode) { area->ShowBasMaske(mode); },
                       [area](const QString&) { area->BtFormAutoNewClick(); }});
    main->resize(680, 475);
    main->show();
    QApplication::setActiveWindow(main.get());
    main->OpenFile(table);
    QApplication::processEvents();
    QApplication::setActiveWindow(main.get()); // no window manager here to activate it
    QApplication::processEvents();
    ASSERT_TRUE(data.Table1.active());
    ASSERT_FALSE(area->Controls().isEmpty());
    auto* nr = qobject_cast<controls::TZebEdit*>(area->FindControl(QStringLiteral("ZebEdit1")));
    auto* name = qobject_cast<controls::TZebEdit*>(area->FindControl(QStringLiteral("ZebEdit2")));
    ASSERT_TRUE(nr && name);
    EXPECT_TRUE(nr->hasFocus());
    EXPECT_TRUE(main->grab().save(QStringLiteral(TABULON_SCREENS "/program-open.png")));

    // Typing into the first record.
    QTest::keyClick(nr, Qt::Key_Return);
    ASSERT_TRUE(name->hasFocus());
    QTest::keyClick(name, Qt::Key_End);
    QTest::keyClicks(name, QStringLiteral("-Test"));
    const QString typed = name->text();
    // Page Down to the end, where the append question comes.
    const uint32_t records = data.Table1.recordCount();
    answers.queue = {MsgAnswer::Yes};
    for (uint32_t i = 0; i < records && answers.asked.isEmpty(); ++i) QTest::keyClick(name, Qt::Key_PageDown);
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("Neue Datensätze anfügen?")});
    EXPECT_EQ(data.Table1.recordCount(), records + 1);
    EXPECT_TRUE(name->text().isEmpty());
    QTest::keyClicks(name, QStringLiteral("Neumann"));
    for (int i = 0; i < 3; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(main->grab().save(QStringLiteral(TABULON_SCREENS "/program-new-record.png")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp); // posts the new record
    data.Table1.first();
    EXPECT_EQ(data.Table1.fieldByName(QStringLiteral("NAME")).asString(), typed);
    data.Table1.last();
    EXPECT_EQ(data.Table1.fieldByName(QStringLiteral("NAME")).asString(), QStringLiteral("Neumann"));

    // A delete mark, then closing: the pack question removes the record.
    MenEditDeleteClick(data);
    answers.asked.clear();
    answers.queue = {MsgAnswer::Yes, MsgAnswer::Yes};
    EXPECT_TRUE(main->close());
    EXPECT_EQ(answers.asked, (QStringList{QStringLiteral("Programm beenden?"),
                                          QStringLiteral("entferne löschmarkierte Datensätze")}));
    auto t = engine::Table::open(QFile::encodeName(table).toStdString(), engine::ShareMode::ReadOnly,
                                 engine::TableType::Fox);
    EXPECT_EQ(t->recordCount(), records - marked); // the marked new record is gone too
    t->close();
    main.reset();
}
