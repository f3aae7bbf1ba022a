/*
 * Shows the pages of a finished report run one at a time and sends them on to print, PDF and the
 * exports. renderWithProgress runs the Renderer into a PageStore while a cancellable progress
 * window polls it. showPreview hands that store to a modal PreviewDialog, which owns it. Each page
 * shown is read back from the store, given to PageView and drawn with paintPage at the current
 * zoom. Saving, exporting and printing copy the pages from the same store into a PageOutput chosen
 * by the command or by the file extension.
 */
#include "report/Preview.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon::report {

// ------------------------------------------------------------------ page view

PageView::PageView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setObjectName(QStringLiteral("PageView"));
}

// Screen pixels per millimetre: the zoom times the logical dpi over 25.4 mm per inch. At 96 dpi
// and zoom 1 that is 3.78, so a 210 mm wide page is about 794 px wide.
double PageView::pxPerMm() const {
    return zoom_ * logicalDpiX() / 25.4;
}

// Resizing to the size hint lets the scroll area's range follow the new page's size.
void PageView::setPage(Page page) {
    page_ = std::move(page);
    resize(sizeHint());
    update();
}

void PageView::setZoom(double zoom) {
    // The clamp keeps repeated zoom keys between 10 % and 800 %.
    zoom_ = std::clamp(zoom, 0.1, 8.0);
    resize(sizeHint());
    update();
}

// The extra 20 px is a 10 px border on each side: the sheet starts at (10, 10), and its 3 px
// shadow fits inside that border.
QSize PageView::sizeHint() const {
    const double k = pxPerMm();
    return QSize(static_cast<int>(page_.width * k) + 20, static_cast<int>(page_.height * k) + 20);
}

// Paints in layers: the dark background, a translucent shadow shifted by 3 px, the white sheet,
// then the page's items with their origin at the sheet's top-left corner.
void PageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Dark));
    const double k = pxPerMm();
    const QRectF sheet(10, 10, page_.width * k, page_.height * k);
    p.fillRect(sheet.translated(3, 3), QColor(0, 0, 0, 90));
    p.fillRect(sheet, Qt::white);
    paintPage(p, page_, k, sheet.topLeft());
}

// ------------------------------------------------------------------ dialog

namespace {

// The command's freedesktop icon: the desktop theme's, else the one the program
// bundles, else the style's.
QIcon commandIcon(const char* command, const QIcon& fallback) {
    // Maps the toolbar's command names to theme icon names. A name not in the table gets the
    // fallback unchanged.
    static const struct {
        const char* command;
        const char* theme;
    } names[] = {{"BtFirst", "go-first"},       {"BtPrior", "go-previous"},
                 {"BtNext", "go-next"},         {"BtLast", "go-last"},
                 {"BtFind", "system-search"},   {"BtPrint", "document-print"},
                 {"BtPdf", "document-save-as"}, {"BtExport", "document-export"},
                 {"BtClose", "window-close"}};
    for (const auto& n : names)
        if (qstrcmp(n.command, command) == 0) {
            // For "BtNext" this is ":/icons/go-next-24.png". The theme icon comes first, then that
            // resource if it exists, then the style's icon.
            const QString bundled = QStringLiteral(":/icons/%1-24.png").arg(QLatin1String(n.theme));
            return QIcon::fromTheme(QLatin1String(n.theme),
                                    QFile::exists(bundled) ? QIcon(bundled) : fallback);
        }
    return fallback;
}

} // namespace

// Builds the toolbar, the scrolled page view and the status line, then sizes the dialog and shows
// page 1. The spin box's range is set before any page is shown, because the store is already
// filled.
PreviewDialog::PreviewDialog(std::unique_ptr<PageStore> pages, const QString& title,
                             QWidget* parent)
    : QDialog(parent), pages_(std::move(pages)), title_(title) {
    setObjectName(QStringLiteral("PreviewDialog"));
    setWindowTitle(QStringLiteral("Vorschau - ") + title);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    bar_ = bar;
    bar->setObjectName(QStringLiteral("PreviewBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(bar);

    // Adds one toolbar command. Its tooltip carries the native shortcut text, as in "Drucken...
    // (Ctrl+P)". The "labelled" property marks the buttons whose captions fitToolBar may switch on
    // and off.
    auto action = [&](const char* name, const QString& text, QStyle::StandardPixmap icon,
                      const QKeySequence& key, std::function<void()> f) {
        QAction* a = bar->addAction(commandIcon(name, style()->standardIcon(icon)), text);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(text + (key.isEmpty()
                                  ? QString()
                                  : QStringLiteral(" (") + key.toString(QKeySequence::NativeText) +
                                        QLatin1Char(')')));
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, f);
        if (QWidget* b = bar->widgetForAction(a)) b->setProperty("labelled", true);
        return a;
    };
    // Navigation buttons stay icon-only and are unmarked, so fitToolBar leaves them alone.
    const auto navigation = [bar](QAction* a) {
        if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a))) {
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
            b->setProperty("labelled", false);
        }
    };
    QAction* first = action("BtFirst", QStringLiteral("Erste Seite"), QStyle::SP_MediaSkipBackward,
                            QKeySequence(Qt::CTRL | Qt::Key_Home), [this] { showPage(1); });
    QAction* prior = action("BtPrior", QStringLiteral("Vorige Seite"), QStyle::SP_MediaSeekBackward,
                            QKeySequence(Qt::Key_PageUp), [this] { showPage(current_ - 1); });
    pageBox_ = new QSpinBox(this);
    pageBox_->setObjectName(QStringLiteral("PageBox"));
    pageBox_->setRange(1, std::max(1, pageCount()));
    pageBox_->setPrefix(QStringLiteral("Seite "));
    bar->addWidget(pageBox_);
    pageCountLabel_ = new QLabel(this);
    bar->addWidget(pageCountLabel_);
    // The comparison keeps a value that already matches the shown page from loading that page
    // again.
    connect(pageBox_, &QSpinBox::valueChanged, this, [this](int v) {
        if (v != current_) showPage(v);
    });
    QAction* next = action("BtNext", QStringLiteral("Nächste Seite"), QStyle::SP_MediaSeekForward,
                           QKeySequence(Qt::Key_PageDown), [this] { showPage(current_ + 1); });
    QAction* last = action("BtLast", QStringLiteral("Letzte Seite"), QStyle::SP_MediaSkipForward,
                           QKeySequence(Qt::CTRL | Qt::Key_End), [this] { showPage(pageCount()); });
    for (QAction* a : {first, prior, next, last})
        navigation(a);
    bar->addSeparator();
    zoomBox_ = new QComboBox(this);
    zoomBox_->setObjectName(QStringLiteral("ZoomBox"));
    for (const char* z : {"50", "75", "100", "150", "200"})
        zoomBox_->addItem(QString::fromLatin1(z) + QStringLiteral(" %"), QString::fromLatin1(z));
    zoomBox_->addItem(QStringLiteral("Seitenbreite"), QStringLiteral("width"));
    zoomBox_->addItem(QStringLiteral("Ganze Seite"), QStringLiteral("page"));
    // The last item, "Ganze Seite", matches the initial zoom mode "page".
    zoomBox_->setCurrentIndex(zoomBox_->count() - 1);
    zoomBox_->setToolTip(QStringLiteral("Zoom"));
    bar->addWidget(zoomBox_);
    connect(zoomBox_, &QComboBox::activated, this,
            [this](int i) { setZoomMode(zoomBox_->itemData(i).toString()); });
    bar->addSeparator();
    findEdit_ = new QLineEdit(this);
    findEdit_->setObjectName(QStringLiteral("FindEdit"));
    findEdit_->setPlaceholderText(QStringLiteral("Suchen"));
    findEdit_->setMinimumWidth(110);
    findEdit_->setMaximumWidth(160);
    bar->addWidget(findEdit_);
    // Shared by Return in the field and by F3. Because find starts on the page after the current
    // one, repeated presses step through every page that holds the text. An empty field does
    // nothing.
    auto findNext = [this] {
        const QString text = findEdit_->text();
        if (text.isEmpty()) return;
        const int page = find(text);
        status_->setText(page ? QStringLiteral("\"%1\" auf Seite %2 gefunden").arg(text).arg(page)
                              : QStringLiteral("\"%1\" nicht gefunden").arg(text));
    };
    connect(findEdit_, &QLineEdit::returnPressed, this, findNext);
    action("BtFind", QStringLiteral("Weitersuchen"), QStyle::SP_FileDialogContentsView,
           QKeySequence(Qt::Key_F3), findNext);
    bar->addSeparator();
    action("BtPrint", QStringLiteral("Drucken..."), QStyle::SP_FileDialogDetailedView,
           QKeySequence::Print, [this] { print(); });
    action("BtPdf", QStringLiteral("Als PDF speichern..."), QStyle::SP_DialogSaveButton,
           QKeySequence::Save, [this] {
               const QString path = QFileDialog::getSaveFileName(
                   this, QStringLiteral("Als PDF speichern"), title_ + QStringLiteral(".pdf"),
                   QStringLiteral("PDF-Dateien (*.pdf)"));
               // A name typed without a suffix gets ".pdf" appended.
               if (!path.isEmpty())
                   saveAsPdf(QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".pdf")
                                                                : path);
           });
    action("BtExport", QStringLiteral("Exportieren..."), QStyle::SP_FileIcon, {}, [this] {
        QString filter;
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Report exportieren"), defaultPath(QString()),
            QStringLiteral("Text (*.txt);;CSV mit Semikolon (*.csv);;PNG-Bilder je Seite (*.png);;"
                           "JPEG-Bilder je Seite (*.jpg);;TIFF-Bilder je Seite (*.tif)"),
            &filter);
        if (path.isEmpty()) return;
        QString target = path;
        // Without a suffix, the extension comes from the chosen filter. For "CSV mit Semikolon
        // (*.csv)", the text after "*." is "csv)", and the part before ')' is "csv".
        if (QFileInfo(path).suffix().isEmpty())
            target += QLatin1Char('.') +
                      filter.section(QStringLiteral("*."), 1).section(QLatin1Char(')'), 0, 0);
        exportTo(target);
    });
    bar->addSeparator();
    action("BtClose", QStringLiteral("Schließen"), QStyle::SP_DialogCloseButton, {},
           [this] { accept(); });

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("PreviewScroll"));
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setBackgroundRole(QPalette::Dark);
    // The view has no parent here; setWidget makes the scroll area its owner.
    view_ = new PageView;
    scroll_->setWidget(view_);
    layout->addWidget(scroll_, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("PreviewStatus"));
    status_->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(status_);

    // Without a screen, a 1024x768 area is assumed. The dialog is at most 1020x1000 and stays 40
    // px inside the available area.
    const QRect avail = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // Sets the minimum width from the icon-only bar before the first resize. resizeEvent runs
    // fitToolBar again once the new size takes effect.
    fitToolBar();
    resize(std::min(1020, avail.width() - 40), std::min(1000, avail.height() - 40));
    // current_ starts at 0, so page 1 is loaded here. With no pages, showPage returns without
    // loading anything.
    showPage(1);
}

PreviewDialog::~PreviewDialog() = default;

// Takes the title's base name without its last suffix plus the extension: "Umsatz.rep" with ""
// gives "Umsatz", placed in the save folder when one is set.
QString PreviewDialog::defaultPath(const QString& extension) const {
    const QString name = QFileInfo(title_).completeBaseName() + extension;
    return folder_.isEmpty() ? name : QDir(folder_).filePath(name);
}

int PreviewDialog::pageCount() const {
    // A dialog without a store counts as having no pages.
    return pages_ ? pages_->count() : 0;
}

// The page is read from the store only when the number changes. Zoom and controls are refreshed on
// every call, because the "width" and "page" modes depend on the page's size.
void PreviewDialog::showPage(int n) {
    if (pageCount() == 0) return;
    n = std::clamp(n, 1, pageCount());
    if (n != current_) {
        current_ = n;
        view_->setPage(pages_->page(n));
    }
    applyZoom();
    updateControls();
}

void PreviewDialog::updateControls() {
    // Blocks valueChanged so that setting the value here does not call showPage again.
    const QSignalBlocker block(pageBox_);
    pageBox_->setRange(1, std::max(1, pageCount()));
    pageBox_->setValue(current_);
    pageCountLabel_->setText(QStringLiteral(" von %1 ").arg(pageCount()));
}

double PreviewDialog::zoom() const {
    return view_->zoom();
}

void PreviewDialog::setZoomMode(const QString& mode) {
    zoomMode_ = mode;
    // A mode that is not in the combo box leaves its selection as it is.
    const int i = zoomBox_->findData(mode);
    if (i >= 0) zoomBox_->setCurrentIndex(i);
    applyZoom();
}

// Works out a factor against real size. With a viewport 800 px wide at 96 dpi and a 210 mm page,
// the width mode gives (800 - 24) / 793.7 ≈ 0.98. The "page" mode takes the smaller of the width
// and height ratios. Any other mode is a percentage, so "150" gives 1.5.
void PreviewDialog::applyZoom() {
    const Page& p = view_->page();
    const double mmPx = view_->logicalDpiX() / 25.4;
    const QSize area = scroll_->viewport()->size() - QSize(24, 24);
    double z = 1;
    if (zoomMode_ == QLatin1String("width"))
        z = area.width() / (p.width * mmPx);
    else if (zoomMode_ == QLatin1String("page"))
        z = std::min(area.width() / (p.width * mmPx), area.height() / (p.height * mmPx));
    else
        z = zoomMode_.toDouble() / 100.0;
    // A mode that does not parse as a number gives 0, and a viewport smaller than 24 px gives a
    // negative factor; both leave the zoom unchanged.
    if (z > 0) view_->setZoom(z);
}

void PreviewDialog::fitToolBar() {
    // Captions beside the icons while the bar has room for them, else icons
    // alone (their tool tips name them): the bar never hides a command.
    if (!bar_) return;
    // Only marked buttons are switched; the navigation buttons stay icon-only.
    QList<QToolButton*> labelled;
    for (QAction* a : bar_->actions())
        if (auto* b = qobject_cast<QToolButton*>(bar_->widgetForAction(a));
            b && b->property("labelled").toBool())
            labelled << b;
    const auto show = [&](Qt::ToolButtonStyle style) {
        for (QToolButton* b : labelled)
            b->setToolButtonStyle(style);
        bar_->layout()->invalidate(); // the size hint below is the new one
    };
    // The dialog is never narrower than the bar with icons alone.
    ensurePolished();
    // Measures the bar with icons only to set the dialog's minimum width, then tries captions and
    // falls back to icons if the captioned bar is wider than the dialog.
    show(Qt::ToolButtonIconOnly);
    setMinimumWidth(bar_->sizeHint().width());
    show(Qt::ToolButtonTextBesideIcon);
    if (bar_->sizeHint().width() > width()) show(Qt::ToolButtonIconOnly);
}

void PreviewDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Decides again whether the captions fit the new width.
    fitToolBar();
    // The scroll area takes its new size after this event: zoom afterwards.
    QTimer::singleShot(0, this, [this] { applyZoom(); });
}

void PreviewDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_PageDown:
        showPage(current_ + 1);
        return;
    case Qt::Key_PageUp:
        showPage(current_ - 1);
        return;
    case Qt::Key_Plus:
        // Zooms by a factor of 1.25 and stores the resulting percentage as the mode, so later
        // calls to applyZoom keep it instead of going back to a fit mode. From 100 % this gives
        // "125". Because zoom() is read after the clamp, + at 800 % stays "800".
        view_->setZoom(zoom() * 1.25), zoomMode_ = QString::number(zoom() * 100);
        return;
    case Qt::Key_Minus:
        view_->setZoom(zoom() / 1.25), zoomMode_ = QString::number(zoom() * 100);
        return;
    default:
        break;
    }
    // The standard Find key (Ctrl+F on most platforms) moves focus to the search field and selects
    // its text.
    if (event->matches(QKeySequence::Find)) {
        findEdit_->setFocus();
        findEdit_->selectAll();
        return;
    }
    // Other keys go to QDialog, where for example Escape closes the dialog.
    QDialog::keyPressEvent(event);
}

int PreviewDialog::find(const QString& text) {
    const int n = pageCount();
    for (int step = 1; step <= n; ++step) {
        // Wraps around so that the current page is tried last. With 5 pages and the current page
        // 4, the order is 5, 1, 2, 3, 4.
        const int candidate = (current_ - 1 + step) % n + 1;
        const Page page = pages_->page(candidate);
        // Only text items are searched, without regard to case. Each candidate page is read from
        // the store.
        for (const PageItem& item : page.items)
            if (item.object.type == ObjectType::Text &&
                QString::fromStdString(item.object.text).contains(text, Qt::CaseInsensitive)) {
                showPage(candidate);
                return candidate;
            }
    }
    return 0;
}

bool PreviewDialog::saveAsPdf(const QString& path) {
    PdfOutput out(path, title_);
    // Shows the wait cursor while the whole store is written. The output's error() text is shown
    // if it fails.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = pages_->copyTo(out);
    QApplication::restoreOverrideCursor();
    if (!ok)
        QMessageBox::critical(this, QStringLiteral("Fehler"), out.error());
    else
        status_->setText(QStringLiteral("Gespeichert: ") + path);
    return ok;
}

bool PreviewDialog::exportTo(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    std::unique_ptr<PageOutput> out;
    // The extension is lower-cased first. Anything other than txt, csv or pdf goes to ImageOutput,
    // which takes the picture format from the extension.
    if (ext == QLatin1String("txt"))
        out = std::make_unique<TextOutput>(path, TextOutput::Kind::Text);
    else if (ext == QLatin1String("csv"))
        out = std::make_unique<TextOutput>(path, TextOutput::Kind::Csv);
    else if (ext == QLatin1String("pdf"))
        return saveAsPdf(path);
    else
        out = std::make_unique<ImageOutput>(path);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = pages_->copyTo(*out);
    QApplication::restoreOverrideCursor();
    if (!ok)
        QMessageBox::critical(this, QStringLiteral("Fehler"), out->error());
    else
        status_->setText(QStringLiteral("Exportiert: ") + path);
    return ok;
}

void PreviewDialog::print() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title_);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Drucken"));
    // Limits the dialog's page range to the stored pages. PrinterOutput then skips pages outside
    // the range the user picked.
    dialog.setMinMax(1, std::max(1, pageCount()));
    // Closing the print dialog without accepting prints nothing.
    if (dialog.exec() != QDialog::Accepted) return;
    PrinterOutput out(printer);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = pages_->copyTo(out);
    QApplication::restoreOverrideCursor();
    if (!ok) QMessageBox::critical(this, QStringLiteral("Fehler"), out.error());
}

// ------------------------------------------------------------------ running

std::unique_ptr<PageStore> renderWithProgress(Renderer& renderer, QWidget* parent) {
    auto store = std::make_unique<PageStore>();
    // The bar runs from 0 to 100 percent. It is window-modal and appears only when a run takes
    // longer than 400 ms.
    QProgressDialog progress(QStringLiteral("Report wird erstellt ..."),
                             QStringLiteral("Abbrechen"), 0, 100, parent);
    progress.setWindowTitle(QStringLiteral("Report"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400);
    int lastPercent = -1;
    long calls = 0;
    bool storeFailed = false;
    const bool done = renderer.run(
        [&](const Page& page) {
            if (!store->add(page)) storeFailed = true;
            return !storeFailed;
        },
        [&](int page, long doneRecords, long total) {
            // Only every 64th call updates the window and handles events. The other calls only
            // check for cancel.
            if (++calls % 64 != 0) return !progress.wasCanceled();
            const int percent =
                total > 0 ? static_cast<int>(std::min<long>(100, doneRecords * 100 / total)) : 0;
            if (percent != lastPercent) {
                lastPercent = percent;
                progress.setValue(percent);
                progress.setLabelText(
                    QStringLiteral("Report wird erstellt ... Seite %1").arg(page));
            }
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        });
    progress.reset();
    // A store failure also ends the run with false, so it is checked first and raised as an error
    // rather than treated as a cancel.
    if (storeFailed)
        throw ExprError(
            "Die Vorschau kann ihre Seiten nicht zwischenspeichern (temporärer Ordner).");
    if (!done) return nullptr;
    return store;
}

// A null store means the run was cancelled, and then no dialog is shown. Otherwise the dialog
// takes the store and runs modally.
bool showPreview(Renderer& renderer, const QString& title, QWidget* parent, const QString& folder) {
    auto store = renderWithProgress(renderer, parent);
    if (!store) return false;
    PreviewDialog dialog(std::move(store), title, parent);
    dialog.setSaveFolder(folder);
    dialog.exec();
    return true;
}

} // namespace tabulon::report
