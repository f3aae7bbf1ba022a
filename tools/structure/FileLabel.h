#pragma once
// A label that shows a path within its width, leaving out folders in the middle.
#include <functional>

#include <QLabel>

namespace zebtools {

class TFileLabel : public QLabel {
    Q_OBJECT
public:
    // NearFile keeps the folders next to the file name (drive\...\DATEN\KUNDEN.DBF);
    // NearRoot keeps the leading folders (C:\DATEN\...\KUNDEN.DBF).
    enum class Direction { NearFile, NearRoot };

    explicit TFileLabel(QWidget* parent = nullptr);

    void setPath(const QString& path);
    QString path() const { return path_; }
    void setSeparator(QChar separator);
    QChar separator() const { return separator_; }
    void setDirection(Direction direction);

    // The shortened form of path for a test of whether a text fits.
    static QString shorten(const QString& path, QChar separator, Direction direction,
                           const std::function<bool(const QString&)>& fits);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    QString path_;
    QChar separator_ = QLatin1Char('/');
    Direction direction_ = Direction::NearFile;
};

} // namespace zebtools
