#pragma once
// THelpWindow: the German help with its contents, keyword index and full-text
// search, on the help collection Tabulon.qhc shipped with the program.
#include <QMainWindow>
#include <QTextBrowser>
#include <QUrl>

class QHelpEngine;
class QLineEdit;
class QTabWidget;

namespace tabulon::app {

class THelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    THelpBrowser(QHelpEngine* engine, QWidget* parent);
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QHelpEngine* engine_;
};

class THelpWindow : public QMainWindow {
    Q_OBJECT
public:
    // collection: the shipped Tabulon.qhc; it is used from a writable copy,
    // where the search index can be kept.
    explicit THelpWindow(const QString& collection, QWidget* parent = nullptr);
    ~THelpWindow() override;

    bool valid() const { return valid_; }
    // Shows the topic of a keyword or identifier; the start page when empty or unknown.
    bool showTopic(const QString& keyword);
    void showIndex();
    void showSearch();
    void search(const QString& words);

    QHelpEngine* Engine() const { return engine_; }
    THelpBrowser* Browser() const { return browser_; }
    QTabWidget* Tabs() const { return tabs_; }
    QLineEdit* IndexFilter() const { return indexFilter_; }
    QUrl currentUrl() const { return browser_->source(); }

private:
    void open(const QUrl& url);
    QHelpEngine* engine_ = nullptr;
    THelpBrowser* browser_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLineEdit* indexFilter_ = nullptr;
    bool valid_ = false;
    bool indexed_ = false;
};

// The collection shipped with the program (beside it or in its data folder); empty when none.
QString HelpCollection();
// Makes the help window the handler of the program's help commands.
void RegisterHelpWindow(QWidget* mainWindow);
// The window the last command opened (tests look at it).
THelpWindow* CurrentHelpWindow();

} // namespace tabulon::app
