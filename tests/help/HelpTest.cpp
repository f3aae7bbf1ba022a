// The help: contents, keyword index, full-text search, the help menu's
// commands, help contexts and the settings dialog's "Hilfe" button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpSearchEngine>
#include <QHelpSearchResult>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "app/help/HelpWindow.h"
#include "app/main/Help.h"
#include "app/main/LibraryBinding.h"
#include "app/main/MainForm.h"
#include "tests/app/AppTestSupport.h"

using namespace tabulon::app;
using namespace tabulon::app::test;

namespace {

// Builds the current help page as file name plus "#fragment" when the URL has one, e.g.
// "hauptfenster.html#tabellenansicht". With no help window it returns an empty string, so
// comparisons fail instead of dereferencing null.
QString page() {
    THelpWindow* w = CurrentHelpWindow();
    return w ? w->currentUrl().fileName() +
                   (w->currentUrl().hasFragment() ? "#" + w->currentUrl().fragment() : QString())
             : QString();
}

// Each test starts with fresh values and a main form registered as the help window's owner, and
// ends with any help window closed and the help handler emptied.
class HelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetWert();
        main.CreateData();
        RegisterHelpWindow(&main);
        // Without the help collection beside the tests, every test below would fail for an
        // unrelated reason, so the fixture stops here with that hint.
        ASSERT_FALSE(HelpCollection().isEmpty()) << "Tabulon.qhc beside the tests";
    }
    void TearDown() override {
        if (THelpWindow* w = CurrentHelpWindow()) w->close();
        // An empty handler is the "no help" state that WithoutHelpTheCommandsSaySo relies on.
        // Resetting it here keeps one test's handler out of the next.
        SetHelpHandler({});
    }
    // Records every message the application would show. The tests read answers.asked to prove that
    // a command asked nothing, or exactly what it asked.
    Answers answers;
    TMainForm main;
};

TEST_F(HelpTest, EveryHelpCommandLandsOnItsTopic) {
    main.Item("MenHelpContents")->trigger();
    ASSERT_NE(CurrentHelpWindow(), nullptr);
    EXPECT_TRUE(CurrentHelpWindow()->isVisible());
    EXPECT_EQ(CurrentHelpWindow()->windowTitle(), QStringLiteral("Tabulon - Hilfe"));
    EXPECT_EQ(page(), QStringLiteral("index.html"));
    // The contents command opens on the first tab, with a non-empty page shown.
    EXPECT_EQ(CurrentHelpWindow()->Tabs()->currentIndex(), 0);
    EXPECT_FALSE(CurrentHelpWindow()->Browser()->toPlainText().isEmpty());

    main.Item("MenHelpHowToUse")->trigger();
    EXPECT_EQ(page(), QStringLiteral("hilfe-benutzen.html"));

    // The search command switches the window to the tab labelled "Index" instead of opening a
    // page.
    main.Item("MenHelpSearch")->trigger();
    EXPECT_EQ(CurrentHelpWindow()->Tabs()->tabText(CurrentHelpWindow()->Tabs()->currentIndex()),
              QStringLiteral("Index"));

    // Each keyword and its expected page. The "KontextNNN" keywords reach context pages, and one
    // of them lands on a fragment inside a page.
    const struct {
        const char* keyword;
        const char* page;
    } topics[] = {{"Setup", "einstellungen.html"},
                  {"Eingabemaske", "eingabemaske.html"},
                  {"xBase", "xbase.html"},
                  {"Kontext108", "hauptfenster.html#tabellenansicht"},
                  {"Kontext111", "volltext.html"},
                  {"Kontext112", "abfrage.html"},
                  {"Index bearbeiten", "index-sortierung.html"},
                  {"Bildanzeige", "bilder.html"},
                  {"Konvertieren", "struktur.html"}};
    for (const auto& t : topics) {
        // Called by name through the meta-object system, so ShowHelpTopic must stay an invokable
        // slot of the main form.
        QMetaObject::invokeMethod(&main, "ShowHelpTopic",
                                  Q_ARG(QString, QString::fromUtf8(t.keyword)));
        EXPECT_EQ(page(), QString::fromLatin1(t.page)) << t.keyword;
    }
    // Context number 111 must reach the same page as the keyword "Kontext111".
    ShowHelpContext(111);
    EXPECT_EQ(page(), QStringLiteral("volltext.html"));
    // None of the commands above may raise a message.
    EXPECT_TRUE(answers.asked.isEmpty());
}

TEST_F(HelpTest, KeywordIndexAndFullTextSearch) {
    ShowHelpIndex();
    THelpWindow* w = CurrentHelpWindow();
    ASSERT_NE(w, nullptr);
    // The keyword list is read in the background.
    QAbstractItemModel* keywords = w->Engine()->indexWidget()->model();
    // Polls up to 200 × 25 ms = 5 s until the index model has rows. Typing before that would find
    // no keyword.
    for (int i = 0; i < 200 && keywords->rowCount() == 0; ++i)
        QTest::qWait(25);
    // A prefix plus Return opens the page of the matching keyword.
    QTest::keyClicks(w->IndexFilter(), QStringLiteral("Autospeich"));
    QTest::keyClick(w->IndexFilter(), Qt::Key_Return);
    EXPECT_EQ(page(), QStringLiteral("einstellungen.html"));

    w->search(QStringLiteral("Postleitzahl"));
    QHelpSearchEngine* search = w->Engine()->searchEngine();
    // Polls the same way, up to 5 s, for the first search results.
    for (int i = 0; i < 200 && search->searchResultCount() == 0; ++i)
        QTest::qWait(25);
    QStringList pages;
    for (const QHelpSearchResult& r : search->searchResults(0, search->searchResultCount()))
        pages << r.url().fileName();
    EXPECT_TRUE(pages.contains(QStringLiteral("eingabemaske.html")))
        << pages.join(',').toStdString();
    // The negative check: a page that is not expected to contain the word must not be among the
    // hits.
    EXPECT_FALSE(pages.contains(QStringLiteral("reports.html")));
}

TEST_F(HelpTest, SettingsDialogHelpButtonOpensTheSetupTopicBesideIt) {
    main.setGeometry(100, 100, 700, 500);
    bool clicked = false;
    QTimer timer;
    timer.setInterval(20);
    // Setup runs a modal dialog, so a 20 ms timer acts inside its loop. The clicked flag makes the
    // clicks happen once. Button3 must open the setup page as a child of the still visible dialog,
    // and Button2 then closes the dialog, after which Setup is expected to return false.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || clicked) return;
        clicked = true;
        modal->findChild<QPushButton*>(QStringLiteral("Button3"))->click();
        EXPECT_EQ(page(), QStringLiteral("einstellungen.html"));
        EXPECT_EQ(CurrentHelpWindow()->parentWidget(), modal);
        EXPECT_TRUE(modal->isVisible());
        modal->findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    });
    timer.start();
    zeb::SetupValues values;
    EXPECT_FALSE(zeb::Setup(values));
    EXPECT_TRUE(clicked);
}

TEST_F(HelpTest, WithoutHelpTheCommandsSaySo) {
    SetHelpHandler({});
    main.Item("MenHelpContents")->trigger();
    main.Item("MenHelpSearch")->trigger();
    // With the handler emptied, each of the two commands shows exactly one message, the first
    // saying that help is not installed.
    ASSERT_EQ(answers.asked.size(), 2);
    EXPECT_TRUE(answers.asked[0].startsWith(QStringLiteral("Die Hilfe ist nicht installiert.")));
}

} // namespace
