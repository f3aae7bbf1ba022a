#pragma once
// Where finished pages go: PDF, printer, picture files, text, CSV, and the
// page store behind the preview (pages on disk, one in memory at a time).
#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <vector>

#include "report/Render.h"

class QPagedPaintDevice;
class QPainter;
class QPdfWriter;
class QPrinter;
class QTextStream;

namespace tabulon::report {

// Common shape: add() takes each page; finish() closes the output. Both return
// false on a failure, with error() saying what (German).
class PageOutput {
public:
    virtual ~PageOutput() = default;
    virtual bool add(const Page& page) = 0;
    virtual bool finish() = 0;
    const QString& error() const { return error_; }

protected:
    QString error_;
};

class PdfOutput : public PageOutput {
public:
    PdfOutput(const QString& path, const QString& title);
    ~PdfOutput() override;
    bool add(const Page& page) override;
    bool finish() override;

private:
    QString path_, temp_, title_;
    std::unique_ptr<QPdfWriter> writer_;
    std::unique_ptr<QPainter> painter_;
};

// Prints on a printer the caller set up (QPrintDialog); pages outside the
// printer's from/to range are skipped.
class PrinterOutput : public PageOutput {
public:
    explicit PrinterOutput(QPrinter& printer);
    ~PrinterOutput() override;
    bool add(const Page& page) override;
    bool finish() override;

private:
    QPrinter& printer_;
    std::unique_ptr<QPainter> painter_;
    bool first_ = true;
};

// One picture file per page: the path for page 1, "name-2.png" and on for
// the others. The format follows the extension (png, jpg, tif, bmp).
class ImageOutput : public PageOutput {
public:
    ImageOutput(const QString& path, int dpi = 150);
    bool add(const Page& page) override;
    bool finish() override { return error_.isEmpty(); }
    static QString pagePath(const QString& path, int page);
    const QStringList& files() const { return files_; }

private:
    QString path_;
    int dpi_;
    QStringList files_;
};

// Text: each printed band one line, its texts at their horizontal places;
// pages separated by a form feed. CSV: each band one row, cells separated by
// ";", quoted where needed. Both UTF-8 with CR LF.
class TextOutput : public PageOutput {
public:
    enum class Kind { Text, Csv };
    TextOutput(const QString& path, Kind kind);
    ~TextOutput() override;
    bool add(const Page& page) override;
    bool finish() override;
    static QString rowText(const TextRow& row);
    static QString rowCsv(const TextRow& row);

private:
    QString path_;
    Kind kind_;
    QFile file_;
    bool first_ = true;
};

// The preview's pages: written once to a temporary file, read back one by one.
class PageStore {
public:
    PageStore();
    ~PageStore();
    bool add(const Page& page);
    int count() const { return static_cast<int>(offsets_.size()); }
    // Page n (1-based); an empty page when it cannot be read.
    Page page(int n) const;
    // Sends pages from..to (1-based, inclusive) to an output.
    bool copyTo(PageOutput& out, int from = 1, int to = -1) const;

private:
    mutable QTemporaryFile file_;
    std::vector<qint64> offsets_;
};

// Runs a report into one output; false when cancelled or the output failed.
bool renderTo(Renderer& renderer, PageOutput& out, const Renderer::Progress& progress = {});

} // namespace tabulon::report
