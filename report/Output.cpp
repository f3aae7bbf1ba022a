/*
 * Sends rendered pages to one of four sinks: a PDF file, a printer, one picture file per page, or
 * a text or CSV file. The caller calls add() once per page and then finish() once. The PDF and
 * text outputs write to path + ".tmp" and rename that file over the target only when finish
 * succeeds; their destructors remove an unfinished temporary file. PageStore appends serialized
 * pages to a temporary file, remembers where each page starts, and can read any page back or
 * replay a range into another output. renderTo streams a renderer's pages straight into an output.
 */
#include "report/Output.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <cmath>

namespace tabulon::report {

namespace {

// Passes the explicit size, so the whole UTF-8 byte string is converted, not just the part up to a
// NUL.
QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// ExactMatch keeps the page's own size in millimetres instead of snapping it to a nearby standard
// paper size.
QPageSize pageSize(const Page& page) {
    return QPageSize(QSizeF(page.width, page.height), QPageSize::Millimeter, QString(),
                     QPageSize::ExactMatch);
}

} // namespace

// ------------------------------------------------------------------ PDF

PdfOutput::PdfOutput(const QString& path, const QString& title) : path_(path), title_(title) {}

// This only runs with an open painter if finish() never completed. The partial temporary file is
// deleted and the target stays as it was.
PdfOutput::~PdfOutput() {
    if (painter_) {
        painter_->end();
        painter_.reset();
        writer_.reset();
        QFile::remove(temp_);
    }
}

// The first call creates the writer with the first page's size. Later calls set the size before
// newPage, so every page can have its own size.
bool PdfOutput::add(const Page& page) {
    if (!error_.isEmpty()) return false;
    if (!writer_) {
        // Written beside the target and renamed at the end: a failed run keeps
        // what was there.
        temp_ = path_ + QStringLiteral(".tmp");
        writer_ = std::make_unique<QPdfWriter>(temp_);
        writer_->setResolution(600);
        writer_->setTitle(title_);
        writer_->setCreator(QStringLiteral("Tabulon"));
        writer_->setPageSize(pageSize(page));
        // Zero margins make page coordinates start at the paper edge.
        writer_->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        painter_ = std::make_unique<QPainter>();
        // On failure the error is recorded, so every later add and finish returns false at once.
        if (!painter_->begin(writer_.get())) {
            error_ = QStringLiteral("Die PDF-Datei kann nicht geschrieben werden:\r") + path_;
            painter_.reset();
            writer_.reset();
            QFile::remove(temp_);
            return false;
        }
    } else {
        writer_->setPageSize(pageSize(page));
        writer_->newPage();
    }
    // The scale is device dots per millimetre, here 600 / 25.4 ≈ 23.6.
    paintPage(*painter_, page, writer_->resolution() / 25.4);
    return true;
}

bool PdfOutput::finish() {
    if (!error_.isEmpty()) return false;
    if (!writer_) { // a report without pages still gives a valid file
        Page empty;
        if (!add(empty)) return false;
    }
    // Ending the painter completes the PDF file before the rename.
    painter_->end();
    painter_.reset();
    writer_.reset();
    // QFile::rename does not overwrite an existing file, so the old target is removed first.
    QFile::remove(path_);
    if (!QFile::rename(temp_, path_)) {
        QFile::remove(temp_);
        error_ = QStringLiteral("Die PDF-Datei kann nicht geschrieben werden:\r") + path_;
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ printer

PrinterOutput::PrinterOutput(QPrinter& printer) : printer_(printer) {}

PrinterOutput::~PrinterOutput() {
    if (painter_) painter_->end();
}

bool PrinterOutput::add(const Page& page) {
    // A fromPage of 0 means all pages, and a toPage of 0 means no upper limit. With a range of 2
    // to 3, pages 1 and 4 are skipped but still count as success.
    if (printer_.fromPage() > 0 && (page.number < printer_.fromPage() ||
                                    (printer_.toPage() > 0 && page.number > printer_.toPage())))
        return true;
    if (!painter_) {
        // The paper size comes from the first printed page only, because later pages just call
        // newPage.
        printer_.setFullPage(true);
        printer_.setPageSize(pageSize(page));
        painter_ = std::make_unique<QPainter>();
        if (!painter_->begin(&printer_)) {
            error_ = QStringLiteral("Der Drucker kann nicht angesprochen werden.");
            painter_.reset();
            return false;
        }
    } else if (!printer_.newPage()) {
        error_ = QStringLiteral("Der Drucker hat die Seite nicht angenommen.");
        return false;
    }
    paintPage(*painter_, page, printer_.resolution() / 25.4);
    return true;
}

// Returns false if any add recorded an error, even though the painter is still ended.
bool PrinterOutput::finish() {
    if (painter_) {
        painter_->end();
        painter_.reset();
    }
    return error_.isEmpty();
}

// ------------------------------------------------------------------ pictures

ImageOutput::ImageOutput(const QString& path, int dpi) : path_(path), dpi_(dpi) {}

// Page 1 keeps the path as given. Page 3 of "out/a.b.png" becomes "out/a.b-3.png", since
// completeBaseName keeps everything but the last suffix, and a path without a suffix gets no dot.
QString ImageOutput::pagePath(const QString& path, int page) {
    if (page <= 1) return path;
    const QFileInfo fi(path);
    const QString name = fi.completeBaseName() + QLatin1Char('-') + QString::number(page) +
                         (fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix());
    return fi.dir().filePath(name);
}

bool ImageOutput::add(const Page& page) {
    // Pixels per millimetre. At 300 dpi an A4 width of 210 mm gives lround(2480.3) = 2480 pixels.
    const double k = dpi_ / 25.4;
    QImage image(static_cast<int>(std::lround(page.width * k)),
                 static_cast<int>(std::lround(page.height * k)), QImage::Format_RGB32);
    // Dots per metre is dpi / 0.0254, so 300 dpi gives 11811.
    image.setDotsPerMeterX(static_cast<int>(std::lround(dpi_ / 0.0254)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(dpi_ / 0.0254)));
    // The image's pixels are not set by its constructor, so it is filled white before painting.
    image.fill(Qt::white);
    {
        // The scope ends the painter before the image is written, so all drawing is finished.
        QPainter p(&image);
        paintPage(p, page, k);
    }
    const QString file = pagePath(path_, page.number);
    // QImageWriter picks the picture format from the file suffix.
    QImageWriter writer(file);
    if (!writer.write(image)) {
        error_ = QStringLiteral("Die Bilddatei kann nicht geschrieben werden:\r") + file +
                 QLatin1Char('\r') + writer.errorString();
        return false;
    }
    files_ << file;
    return true;
}

// ------------------------------------------------------------------ text, CSV

TextOutput::TextOutput(const QString& path, Kind kind)
    : path_(path), kind_(kind), file_(path + QStringLiteral(".tmp")) {}

// An open file here means finish() never ran, so the partial temporary file is deleted.
TextOutput::~TextOutput() {
    if (file_.isOpen()) {
        file_.close();
        file_.remove();
    }
}

QString TextOutput::rowText(const TextRow& row) {
    // 2.5 mm to a character: the texts keep their places in the line.
    QString line;
    // Cells are placed in the order given. A cell at x = 10 starts at column 4. If the line is
    // already longer than that, the cell follows after one space instead.
    for (const auto& [x, text] : row.cells) {
        QString t = text;
        t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // A negative x is placed at column 0.
        const qsizetype column = std::max<qsizetype>(0, std::lround(x / 2.5));
        if (line.size() < column)
            line += QString(column - line.size(), QLatin1Char(' '));
        else if (!line.isEmpty())
            line += QLatin1Char(' ');
        line += t;
    }
    // Trailing spaces left by cells that were empty or held only spaces are trimmed.
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line;
}

// Cells are separated by semicolons, and x is ignored. A cell containing a semicolon, a quote or a
// line break is quoted with its quotes doubled, so a"b becomes "a""b".
QString TextOutput::rowCsv(const TextRow& row) {
    QStringList cells;
    for (const auto& [x, text] : row.cells) {
        Q_UNUSED(x);
        QString t = text;
        if (t.contains(QLatin1Char(';')) || t.contains(QLatin1Char('"')) ||
            t.contains(QLatin1Char('\n')) || t.contains(QLatin1Char('\r')))
            t = QLatin1Char('"') + t.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                QLatin1Char('"');
        cells << t;
    }
    return cells.join(QLatin1Char(';'));
}

bool TextOutput::add(const Page& page) {
    // The temporary file is opened on the first page, and a leftover file from an earlier run is
    // truncated.
    if (!file_.isOpen() && !file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error_ = QStringLiteral("Die Datei kann nicht geschrieben werden:\r") + path_;
        return false;
    }
    QByteArray out;
    // In text mode a form feed separates pages and none goes before the first. CSV rows simply run
    // on from page to page.
    if (!first_ && kind_ == Kind::Text) out += '\f';
    first_ = false;
    for (const TextRow& row : page.rows)
        out += (kind_ == Kind::Text ? rowText(row) : rowCsv(row)).toUtf8() + "\r\n";
    // A short write counts as a failure.
    if (file_.write(out) != out.size()) {
        error_ = QStringLiteral("Die Datei kann nicht geschrieben werden:\r") + path_;
        return false;
    }
    return true;
}

bool TextOutput::finish() {
    if (!error_.isEmpty()) return false;
    // A run without pages still produces an empty file, which then replaces the target.
    if (!file_.isOpen() && !file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error_ = QStringLiteral("Die Datei kann nicht geschrieben werden:\r") + path_;
        return false;
    }
    const bool ok = file_.flush();
    file_.close();
    // The target is removed first because rename does not overwrite an existing file.
    QFile::remove(path_);
    if (!ok || !file_.rename(path_)) {
        file_.remove();
        error_ = QStringLiteral("Die Datei kann nicht geschrieben werden:\r") + path_;
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ page store

namespace {

// The field order must match readObject exactly, because the stream carries no field names.
void writeObject(QDataStream& s, const ReportObject& o) {
    s << qint32(static_cast<int>(o.type)) << o.x << o.y << o.width << o.height << q(o.text)
      << q(o.font.family) << o.font.size << o.font.bold << o.font.italic << o.font.underline
      << qint32(static_cast<int>(o.align)) << qint32(static_cast<int>(o.valign)) << o.wordWrap
      << o.stretch << o.frame.left << o.frame.top << o.frame.right << o.frame.bottom
      << o.frame.width << q(o.frame.color) << q(o.color) << q(o.fill) << o.lineWidth << o.radius
      << o.keepAspect;
}

void readObject(QDataStream& s, ReportObject& o) {
    qint32 type = 0, align = 0, valign = 0;
    QString text, family, frameColour, colour, fill;
    s >> type >> o.x >> o.y >> o.width >> o.height >> text >> family >> o.font.size >>
        o.font.bold >> o.font.italic >> o.font.underline >> align >> valign >> o.wordWrap >>
        o.stretch >> o.frame.left >> o.frame.top >> o.frame.right >> o.frame.bottom >>
        o.frame.width >> frameColour >> colour >> fill >> o.lineWidth >> o.radius >> o.keepAspect;
    // Out-of-range values from the file are clamped into each enum's range, so a type of 9 becomes
    // 6 (CheckBox).
    o.type = static_cast<ObjectType>(std::clamp<qint32>(type, 0, 6));
    o.align = static_cast<HAlign>(std::clamp<qint32>(align, 0, 2));
    o.valign = static_cast<VAlign>(std::clamp<qint32>(valign, 0, 2));
    o.text = text.toStdString();
    o.font.family = family.toStdString();
    o.frame.color = frameColour.toStdString();
    o.color = colour.toStdString();
    o.fill = fill.toStdString();
}

} // namespace

PageStore::PageStore() {
    // QTemporaryFile replaces the XXXXXX with a unique name. A failed open is not reported here;
    // add then returns false.
    file_.setFileTemplate(QDir::tempPath() + QStringLiteral("/tabulon-vorschau-XXXXXX"));
    (void)file_.open();
}

PageStore::~PageStore() = default;

bool PageStore::add(const Page& page) {
    if (!file_.isOpen()) return false;
    // Pages are always appended at the end. Page n's start offset goes into offsets_[n - 1], so
    // page(n) can seek straight to it.
    file_.seek(file_.size());
    offsets_.push_back(file_.pos());
    QDataStream s(&file_);
    // Both writing and reading use this same stream version, so doubles and images are encoded
    // identically.
    s.setVersion(QDataStream::Qt_6_0);
    s << qint32(page.number) << page.width << page.height << quint32(page.items.size());
    for (const PageItem& item : page.items) {
        writeObject(s, item.object);
        // A flag comes before the image, so null images take no space and reading knows whether an
        // image follows.
        s << item.rect << item.checked << !item.image.isNull();
        if (!item.image.isNull()) s << item.image;
    }
    s << quint32(page.rows.size());
    for (const TextRow& row : page.rows) {
        s << quint32(row.cells.size());
        for (const auto& [x, text] : row.cells)
            s << x << text;
    }
    return s.status() == QDataStream::Ok;
}

Page PageStore::page(int n) const {
    Page page;
    // A page number outside 1..count() or a failed seek yields a default, empty Page.
    if (n < 1 || n > count() || !file_.seek(offsets_[static_cast<size_t>(n - 1)])) return page;
    QDataStream s(&file_);
    s.setVersion(QDataStream::Qt_6_0);
    quint32 items = 0, rows = 0;
    qint32 number = 0;
    s >> number >> page.width >> page.height >> items;
    page.number = number;
    // Every loop stops once the stream fails, so damaged data gives a shorter page instead of
    // running through a garbage count.
    for (quint32 i = 0; i < items && s.status() == QDataStream::Ok; ++i) {
        PageItem item;
        readObject(s, item.object);
        bool hasImage = false;
        s >> item.rect >> item.checked >> hasImage;
        if (hasImage) s >> item.image;
        page.items.push_back(std::move(item));
    }
    s >> rows;
    for (quint32 r = 0; r < rows && s.status() == QDataStream::Ok; ++r) {
        TextRow row;
        quint32 cells = 0;
        s >> cells;
        for (quint32 c = 0; c < cells && s.status() == QDataStream::Ok; ++c) {
            double x = 0;
            QString text;
            s >> x >> text;
            row.cells.emplace_back(x, text);
        }
        page.rows.push_back(std::move(row));
    }
    return page;
}

bool PageStore::copyTo(PageOutput& out, int from, int to) const {
    // A to below 0 or above count() means the last page, and a from below 1 means page 1. So
    // copyTo(out, 0, -1) copies every page.
    if (to < 0 || to > count()) to = count();
    for (int n = std::max(1, from); n <= to; ++n)
        if (!out.add(page(n))) return false;
    return out.finish();
}

// The callback returns false after a failed add, which tells the renderer to stop. finish runs
// only when rendering completed and every add succeeded.
bool renderTo(Renderer& renderer, PageOutput& out, const Renderer::Progress& progress) {
    bool failed = false;
    const bool done = renderer.run(
        [&](const Page& page) {
            if (!out.add(page)) failed = true;
            return !failed;
        },
        progress);
    if (failed || !done) return false;
    return out.finish();
}

} // namespace tabulon::report
