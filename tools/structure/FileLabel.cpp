#include "tools/structure/FileLabel.h"

#include <QFontMetrics>

namespace zebtools {

TFileLabel::TFileLabel(QWidget* parent) : QLabel(parent) {
    // The shortened text decides the width, not the full path.
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TFileLabel::setPath(const QString& path) {
    path_ = path;
    relayout();
}

void TFileLabel::setSeparator(QChar separator) {
    separator_ = separator;
    relayout();
}

void TFileLabel::setDirection(Direction direction) {
    direction_ = direction;
    relayout();
}

void TFileLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void TFileLabel::relayout() {
    const QFontMetrics metrics(font());
    const int room = contentsRect().width();
    QString shown = shorten(path_, separator_, direction_, [&](const QString& text) {
        return metrics.horizontalAdvance(text) <= room;
    });
    // A file name too long on its own loses characters in its middle.
    if (room > 0 && metrics.horizontalAdvance(shown) > room)
        shown = metrics.elidedText(shown, Qt::ElideMiddle, room);
    setText(shown);
    setToolTip(shown == path_ ? QString() : path_);
}

QString TFileLabel::shorten(const QString& path, QChar separator, Direction direction,
                            const std::function<bool(const QString&)>& fits) {
    if (path.isEmpty() || fits(path)) return path;
    QStringList parts = path.split(separator);
    if (parts.size() < 3) return path; // nothing between head and file name to leave out

    // A drive ("C:") or the root of an absolute path stays in front.
    QString head;
    const QString& first = parts.front();
    const bool drive = first.size() > 1 && first.endsWith(QLatin1Char(':'));
    if (drive || first.isEmpty()) {
        head = first + separator;
        parts.pop_front();
    }
    const QString fileName = parts.takeLast();
    const QString dots = QStringLiteral("...");

    if (direction == Direction::NearFile) {
        // head + "..." + sep + [folders nearest the file] + file
        QString tail = fileName;
        for (int i = parts.size() - 1; i >= 0; --i) {
            const QString candidate = parts[i] + separator + tail;
            if (!fits(head + dots + separator + candidate)) break;
            tail = candidate;
        }
        return head + dots + separator + tail;
    }
    // head + [folders from the start] + "..." + sep + file
    QString front = head;
    for (int i = 0; i < parts.size(); ++i) {
        const QString candidate = front + parts[i] + separator;
        if (!fits(candidate + dots + separator + fileName)) break;
        front = candidate;
    }
    return front + dots + separator + fileName;
}

} // namespace zebtools
