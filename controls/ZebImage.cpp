/*
 * Shows and edits the picture stored in a blob field through a FieldBinding. A record change
 * clears the picture and, with AutoDisplay, decodes the field's bytes again; otherwise the field
 * label shows until LoadPicture runs on double-click or Enter. Clipboard cut and paste change only
 * picture_ and set modified_; updateRecord writes it back as BMP, or clears the field when the
 * picture is empty, on focus loss or when the binding asks for data. writing_ and the binding's
 * edit request keep the widget's own writes from reloading it.
 */
#include "controls/ZebImage.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "controls/Colors.h"
#include "db/Ansi.h"

namespace tabulon::controls {

TZebImage::TZebImage(QWidget* parent) : QWidget(parent) {
    resize(105, 105);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setColor(WindowColor());
    binding_.onRecordChanged = [this](db::Field* f) {
        // Notices arriving while the widget writes or asks for edit are ignored, as are notices
        // about other fields.
        if (writing_ || binding_.inEditRequest()) return;
        if (f && f != binding_.field()) return;
        recordChanged();
    };
    binding_.onUpdateData = [this] { updateRecord(); };
}

void TZebImage::setColor(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::Window, c);
    setPalette(p);
    update();
}

QColor TZebImage::Color() const { return palette().color(QPalette::Window); }

void TZebImage::recordChanged() {
    picture_ = QImage();
    loaded_ = false;
    modified_ = false;
    if (AutoDisplay) LoadPicture();
    update();
}

void TZebImage::LoadPicture() {
    // loaded_ stops decoding twice; recordChanged clears it.
    if (loaded_) return;
    db::Field* f = binding_.field();
    // Without a blob field loaded_ stays false, so the label keeps showing.
    if (!f || f->kind() != db::FieldKind::Blob) return;
    const std::string bytes = f->asBytes();
    QImage img;
    // Bytes that do not decode give a null picture with loaded_ set: background only, no label.
    if (!bytes.empty())
        img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()));
    picture_ = img;
    loaded_ = true;
    update();
}

void TZebImage::pictureChanged() {
    modified_ = true;
    loaded_ = true;
    update();
}

void TZebImage::updateRecord() {
    if (!modified_) return;
    // modified_ is cleared before edit is asked for, so a refused edit drops the change.
    modified_ = false;
    db::Field* f = binding_.field();
    if (!f || !binding_.edit()) return;
    writing_ = true;
    try {
        if (f->kind() == db::FieldKind::Blob && !picture_.isNull()) {
            QByteArray data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            picture_.save(&buffer, "BMP");
            f->setAsBytes(std::string_view(data.constData(), size_t(data.size())));
        } else {
            f->clear();
        }
    } catch (const engine::EngineError& e) {
        ReportError(db::ErrorText(e));
    }
    writing_ = false;
}

// Shrinks by width, then by height: 400 by 300 into 200 by 200 gives 200 by 150; 200 by 400 into
// 200 by 200 gives 100 by 200. Smaller pictures keep their size.
QSize TZebImage::FitSize(QSize picture, QSize client) {
    double w = picture.width(), h = picture.height();
    const double cw = client.width(), ch = client.height();
    if (cw < w) {
        h = std::round(cw / w * h);
        w = cw;
    }
    if (ch < h) {
        w = std::round(ch / h * w);
        h = ch;
    }
    return QSize(int(w), int(h));
}

QRect TZebImage::pictureRect() const {
    if (picture_.isNull()) return {};
    const QSize client = contentsRect().size();
    const QSize size = Stretch ? FitSize(picture_.size(), client) : picture_.size();
    QRect r(QPoint(0, 0), size);
    if (Center) r.moveTo((client.width() - size.width()) / 2, (client.height() - size.height()) / 2);
    return r.translated(contentsRect().topLeft());
}

void TZebImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor background = Color();
    const QRect client = rect();
    if (loaded_ && !picture_.isNull()) {
        const QRect r = pictureRect();
        p.drawImage(r, picture_);
        // Background around the picture only.
        QRegion rest(client);
        // Background is painted only outside the picture rectangle.
        rest -= QRegion(r);
        for (const QRect& part : rest) p.fillRect(part, background);
    } else {
        p.fillRect(client, background);
        if (!loaded_) {
            db::Field* f = binding_.field();
            const QString text = f ? QStringLiteral("(") + f->displayLabel() + QStringLiteral(")")
                                   : objectName();
            p.setPen(palette().color(QPalette::WindowText));
            const QFontMetrics fm(font());
            p.drawText((client.width() - fm.horizontalAdvance(text)) / 2,
                       (client.height() - fm.height()) / 2 + fm.ascent(), text);
        }
    }
    if (hasFocus()) {
        p.setPen(SystemColor(6));
        p.drawRect(client.adjusted(0, 0, -1, -1));
    } else if (BorderSingle) {
        p.setPen(Ctl3D ? ButtonFace() : QColor(0, 0, 0));
        p.drawRect(client.adjusted(0, 0, -1, -1));
    }
}

void TZebImage::mousePressEvent(QMouseEvent* e) {
    // A click takes the focus only when the focus policy accepts clicks.
    if (focusPolicy() & Qt::ClickFocus) setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(e);
}

void TZebImage::mouseDoubleClickEvent(QMouseEvent* e) {
    QWidget::mouseDoubleClickEvent(e);
    LoadPicture();
}

void TZebImage::CopyToClipboard() {
    if (!picture_.isNull()) QApplication::clipboard()->setImage(picture_);
}

void TZebImage::CutToClipboard() {
    // Cut and paste need the binding to enter edit; copy does not.
    if (picture_.isNull() || !binding_.edit()) return;
    CopyToClipboard();
    picture_ = QImage();
    pictureChanged();
}

void TZebImage::PasteFromClipboard() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasImage() || !binding_.edit()) return;
    const QImage img = qvariant_cast<QImage>(data->imageData());
    if (img.isNull()) return;
    picture_ = img;
    pictureChanged();
}

void TZebImage::keyPressEvent(QKeyEvent* e) {
    QWidget::keyPressEvent(e);
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        LoadPicture();
        break;
    case Qt::Key_Escape:
        // Escape drops an unsaved change by reloading from the record.
        recordChanged();
        break;
    case Qt::Key_C:
        if (ctrl) CopyToClipboard();
        break;
    case Qt::Key_Insert:
        if (ctrl) CopyToClipboard();
        else if (shift) PasteFromClipboard();
        break;
    case Qt::Key_X:
        if (ctrl) CutToClipboard();
        break;
    case Qt::Key_Delete:
        if (shift) CutToClipboard();
        break;
    case Qt::Key_V:
        if (ctrl) PasteFromClipboard();
        break;
    default:
        break;
    }
}

void TZebImage::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}

void TZebImage::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    // Leaving the widget writes a changed picture back.
    updateRecord();
    update();
}

} // namespace tabulon::controls
