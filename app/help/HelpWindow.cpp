/*
 * Provides the help viewer: a main window that pairs tabs for contents, keyword index and
 * full-text search with a browser reading its pages from a Qt help engine. The engine works on a
 * cached, writable copy of the shipped collection, and that copy is refreshed when the shipped
 * file changes. RegisterHelpWindow installs two handlers that find or create the single current
 * window, tracked through a guarded pointer, and then show a topic or the index. Search builds the
 * full-text index once, on first use, and waits for indexing to finish before the query runs.
 */
#include "app/help/HelpWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QHelpSearchResultWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/main/Help.h"
#include "app/main/Icons.h"
#include "app/main/LibraryBinding.h"
#include "app/main/Messages.h"

namespace tabulon::app {

namespace {

// The start page, shown by the home button and when a topic is empty or unknown.
const QString kStart = QStringLiteral("qthelp://fundus.tabulon.hilfe/hilfe/index.html");

// The collection and its documentation file copied where they can be written
// (the engine keeps its search index beside the collection).
QString writableCopy(const QString& collection) {
    const QFileInfo source(collection);
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/hilfe");
    QDir().mkpath(dir);
    // Both the collection and the .qch file with the same base name are handled, and a file that
    // does not exist is skipped.
    for (const QString& name :
         {source.fileName(), source.completeBaseName() + QStringLiteral(".qch")}) {
        const QFileInfo from(source.path() + QLatin1Char('/') + name),
            to(dir + QLatin1Char('/') + name);
        if (!from.exists()) continue;
        // A copy of equal size that is not older than its source is kept, so the search index
        // survives restarts; a shipped file with a newer timestamp is copied again.
        if (to.exists() && to.size() == from.size() && to.lastModified() >= from.lastModified())
            continue;
        QFile::remove(to.filePath());
        QFile::copy(from.filePath(), to.filePath());
        // The copy gets owner read and write permission, so it can be written and later replaced
        // even when the shipped file is read-only.
        QFile(to.filePath()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A new collection needs a new search index.
        QDir(dir + QLatin1String("/.") + source.completeBaseName()).removeRecursively();
    }
    // Returns the path of the copy whether or not anything was copied in this call.
    return dir + QLatin1Char('/') + source.fileName();
}

QPointer<THelpWindow>& current() {
    // A guarded pointer: it becomes null once a closed window is deleted, since every window sets
    // WA_DeleteOnClose.
    static QPointer<THelpWindow> w;
    return w;
}

} // namespace

THelpBrowser::THelpBrowser(QHelpEngine* engine, QWidget* parent)
    : QTextBrowser(parent), engine_(engine) {
    // Links outside the help collection are opened in the system browser instead of this one.
    setOpenExternalLinks(true);
}

QVariant THelpBrowser::loadResource(int type, const QUrl& name) {
    // Pages, images and style sheets under the qthelp scheme are read from the help engine; other
    // schemes use the default loading.
    if (name.scheme() == QLatin1String("qthelp")) return engine_->fileData(name);
    return QTextBrowser::loadResource(type, name);
}

THelpWindow::THelpWindow(const QString& collection, QWidget* parent)
    : QMainWindow(parent, Qt::Window) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Tabulon - Hilfe"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(880, 620);

    engine_ = new QHelpEngine(writableCopy(collection), this);
    engine_->setUsesFilterEngine(true);
    // The window counts as valid only when the collection loads and holds at least one registered
    // documentation; showTopic does nothing otherwise.
    valid_ = engine_->setupData() && !engine_->registeredDocumentations().isEmpty();

    browser_ = new THelpBrowser(engine_, this);
    browser_->setObjectName(QStringLiteral("HelpBrowser"));

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("HelpTabs"));
    auto* contents = engine_->contentWidget();
    tabs_->addTab(contents, QStringLiteral("Inhalt"));
    connect(contents, &QHelpContentWidget::linkActivated, this, &THelpWindow::open);

    auto* indexPage = new QWidget;
    auto* indexLayout = new QVBoxLayout(indexPage);
    indexLayout->addWidget(new QLabel(QStringLiteral("Stichwort:"), indexPage));
    indexFilter_ = new QLineEdit(indexPage);
    indexFilter_->setObjectName(QStringLiteral("IndexFilter"));
    indexLayout->addWidget(indexFilter_);
    auto* index = engine_->indexWidget();
    indexLayout->addWidget(index, 1);
    // Typing narrows the index list, and Enter opens the highlighted entry.
    connect(indexFilter_, &QLineEdit::textChanged, index,
            [index](const QString& t) { index->filterIndices(t); });
    connect(indexFilter_, &QLineEdit::returnPressed, index, &QHelpIndexWidget::activateCurrentItem);
    connect(index, &QHelpIndexWidget::documentActivated, this,
            [this](const QHelpLink& link, const QString&) { open(link.url); });
    // A keyword with several documents opens the first one.
    connect(index, &QHelpIndexWidget::documentsActivated, this,
            [this](const QList<QHelpLink>& links, const QString&) {
                if (!links.isEmpty()) open(links.first().url);
            });
    tabs_->addTab(indexPage, QStringLiteral("Index"));

    auto* searchPage = new QWidget;
    auto* searchLayout = new QVBoxLayout(searchPage);
    auto* searchEngine = engine_->searchEngine();
    searchLayout->addWidget(searchEngine->queryWidget());
    searchLayout->addWidget(searchEngine->resultWidget(), 1);
    // Searching goes through search(), so the index is built before the first query.
    connect(searchEngine->queryWidget(), &QHelpSearchQueryWidget::search, this,
            [this, searchEngine] { search(searchEngine->queryWidget()->searchInput()); });
    connect(searchEngine->resultWidget(), &QHelpSearchResultWidget::requestShowLink, this,
            &THelpWindow::open);
    tabs_->addTab(searchPage, QStringLiteral("Suchen"));

    auto* split = new QSplitter(this);
    split->addWidget(tabs_);
    split->addWidget(browser_);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 620});
    setCentralWidget(split);

    auto* bar = addToolBar(QStringLiteral("Navigation"));
    bar->setObjectName(QStringLiteral("HelpToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* back = bar->addAction(
        ThemeIcon(QStringLiteral("go-previous"), style()->standardIcon(QStyle::SP_ArrowBack)),
        QStringLiteral("Zurück"), browser_, &QTextBrowser::backward);
    auto* forward = bar->addAction(
        ThemeIcon(QStringLiteral("go-next"), style()->standardIcon(QStyle::SP_ArrowForward)),
        QStringLiteral("Vor"), browser_, &QTextBrowser::forward);
    bar->addAction(
        ThemeIcon(QStringLiteral("go-home"), style()->standardIcon(QStyle::SP_DirHomeIcon)),
        QStringLiteral("Startseite"), this, [this] { open(QUrl(kStart)); });
    // Back and forward start disabled and then follow the browser's history.
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);
    // Keeps the contents tree's selection on the page shown, when that page has an entry in the
    // tree.
    connect(browser_, &QTextBrowser::sourceChanged, this, [this](const QUrl& url) {
        const QModelIndex i = engine_->contentWidget()->indexOf(url);
        if (i.isValid()) engine_->contentWidget()->setCurrentIndex(i);
    });
    if (valid_) engine_->contentWidget()->expandAll();
}

THelpWindow::~THelpWindow() = default;

void THelpWindow::open(const QUrl& url) {
    // An invalid URL, such as an empty link, is ignored and the current page stays.
    if (url.isValid()) browser_->setSource(url);
}

bool THelpWindow::showTopic(const QString& keyword) {
    if (!valid_) return false;
    QList<QHelpLink> links;
    if (!keyword.isEmpty()) {
        // Identifiers are tried first, then index keywords; for example, a word with no identifier
        // but an index entry opens that entry's first document.
        links = engine_->documentsForIdentifier(keyword);
        if (links.isEmpty()) links = engine_->documentsForKeyword(keyword);
    }
    open(links.isEmpty() ? QUrl(kStart) : links.first().url);
    tabs_->setCurrentIndex(0);
    // Returns false when a non-empty keyword found nothing, even though the start page is then
    // shown; an empty keyword returns true.
    return !links.isEmpty() || keyword.isEmpty();
}

void THelpWindow::showIndex() {
    // The start page is loaded only when nothing is shown yet, so opening the index keeps the
    // current page.
    if (browser_->source().isEmpty()) open(QUrl(kStart));
    tabs_->setCurrentIndex(1);
    indexFilter_->setFocus();
    indexFilter_->selectAll();
}

void THelpWindow::showSearch() {
    tabs_->setCurrentIndex(2);
}

void THelpWindow::search(const QString& words) {
    auto* searchEngine = engine_->searchEngine();
    showSearch();
    if (!indexed_) {
        // The search index is built once, the first time someone searches.
        indexed_ = true;
        QEventLoop loop;
        connect(searchEngine, &QHelpSearchEngine::indexingFinished, &loop, &QEventLoop::quit);
        // The nested loop ends when indexing finishes or after 30 seconds at most, and the query
        // runs in either case.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        searchEngine->reindexDocumentation();
        loop.exec();
        QGuiApplication::restoreOverrideCursor();
    }
    searchEngine->queryWidget()->setSearchInput(words);
    searchEngine->search(words);
}

QString HelpCollection() {
    return DataFile(QStringLiteral("Tabulon.qhc"));
}

THelpWindow* CurrentHelpWindow() {
    return current().data();
}

void RegisterHelpWindow(QWidget* mainWindow) {
    // A guarded pointer, so a main window destroyed before a help command gives a null parent
    // instead of a dangling one.
    QPointer<QWidget> owner(mainWindow);
    auto window = [owner]() -> THelpWindow* {
        const QString collection = HelpCollection();
        if (collection.isEmpty()) {
            ShowMessage(QStringLiteral("Die Hilfe ist nicht installiert.\rDie Hilfedatei "
                                       "Tabulon.qhc wurde nicht gefunden."),
                        MsgKind::Information, MsgButtons::Ok, 300);
            return nullptr;
        }
        // A modal dialog that asks for help owns the window, so it can be used beside it.
        QWidget* parent =
            QApplication::activeModalWidget() ? QApplication::activeModalWidget() : owner.data();
        THelpWindow* w = current();
        // The existing window is reused only while its parent stays the same; a request from
        // another modal dialog, or after such a dialog is gone, closes it and creates a window
        // owned by the new parent.
        if (!w || w->parentWidget() != parent) {
            if (w) w->close();
            w = new THelpWindow(collection, parent);
            // The window is remembered before the validity check; a window that fails is closed,
            // and through WA_DeleteOnClose and the guarded pointer current() then becomes empty.
            current() = w;
            if (!w->valid()) {
                ShowMessage(QStringLiteral("Die Hilfedatei kann nicht gelesen werden:\r") +
                                collection,
                            MsgKind::Error, MsgButtons::Ok, 300);
                w->close();
                return nullptr;
            }
        }
        w->show();
        w->raise();
        w->activateWindow();
        return w;
    };
    // One handler shows a topic by keyword and the other shows the index; neither does anything
    // when window() returned null after its message.
    SetHelpHandler({[window](const QString& keyword) {
                        if (THelpWindow* w = window()) w->showTopic(keyword);
                    },
                    [window] {
                        if (THelpWindow* w = window()) w->showIndex();
                    }});
}

} // namespace tabulon::app
