#pragma once
// The preview: pages of a finished run, one shown at a time at any zoom, with
// page navigation, find, print, save as PDF and the exports.
#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>

#include "report/Output.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSpinBox;
class QToolBar;

namespace tabulon::report {

class PageView : public QWidget {
    Q_OBJECT
public:
    explicit PageView(QWidget* parent = nullptr);
    void setPage(Page page);
    void setZoom(double zoom); // 1.0 = real size on screen
    double zoom() const { return zoom_; }
    const Page& page() const { return page_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double pxPerMm() const;
    Page page_;
    double zoom_ = 1.0;
};

class PreviewDialog : public QDialog {
    Q_OBJECT
public:
    PreviewDialog(std::unique_ptr<PageStore> pages, const QString& title,
                  QWidget* parent = nullptr);
    ~PreviewDialog() override;

    int pageCount() const;
    int currentPage() const { return current_; }
    void showPage(int n);
    // "50", "100", ... or "width" / "page".
    void setZoomMode(const QString& mode);
    double zoom() const;
    // Finds the text from the page after the current one on (wrapping);
    // returns the page or 0.
    int find(const QString& text);
    bool saveAsPdf(const QString& path);
    bool exportTo(const QString& path); // by extension: txt, csv, png, jpg, tif
    void print();
    PageView* view() const { return view_; }
    // Where the save and export dialogs start (the report's folder).
    void setSaveFolder(const QString& folder) { folder_ = folder; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateControls();
    void applyZoom();
    void fitToolBar();
    QString defaultPath(const QString& extension) const;
    QString folder_;
    std::unique_ptr<PageStore> pages_;
    QString title_;
    int current_ = 0;
    QString zoomMode_ = QStringLiteral("page");
    PageView* view_ = nullptr;
    QToolBar* bar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QSpinBox* pageBox_ = nullptr;
    QLabel* pageCountLabel_ = nullptr;
    QComboBox* zoomBox_ = nullptr;
    QLineEdit* findEdit_ = nullptr;
    QLabel* status_ = nullptr;
};

// Runs the report into a page store with a progress window that can cancel.
// Returns null when cancelled. Throws ExprError.
std::unique_ptr<PageStore> renderWithProgress(Renderer& renderer, QWidget* parent);

// Renders and shows the preview (modal). false when the run was cancelled.
bool showPreview(Renderer& renderer, const QString& title, QWidget* parent,
                 const QString& folder = {});

} // namespace tabulon::report
