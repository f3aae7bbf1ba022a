#pragma once
// The progress window: a gauge over two lines of caption and path.
#include <QDialog>

class QLabel;
class QProgressBar;

namespace zebtools {

class TFileLabel;

class TFormCopy : public QDialog {
    Q_OBJECT
public:
    explicit TFormCopy(QWidget* parent = nullptr);

    void setTexts(const QString& caption1, const QString& caption2, const QString& file1,
                  const QString& file2);
    // The gauge runs from 0 to maximum (100 unless a caller sets it).
    void setMaximum(qint64 maximum);
    void setProgress(qint64 progress);
    qint64 progress() const { return progress_; }
    qint64 maximum() const { return maximum_; }
    int percent() const;

    QLabel* Label1;
    QLabel* Label2;
    TFileLabel* FileLabel1;
    TFileLabel* FileLabel2;
    QProgressBar* Gauge1;

protected:
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    qint64 maximum_ = 100;
    qint64 progress_ = 0;
};

} // namespace zebtools
