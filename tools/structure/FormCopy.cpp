/*
 * Shows copy progress in a small always-on-top dialog: a bar on top, with two rows of caption and
 * shortened path below it. setProgress clamps the count to 0..maximum and maps it onto the bar's
 * fixed step range, while the bar's text shows whole percent from percent(). relayout sizes the
 * rows and the caption column from the current font. It runs after construction, after setTexts
 * and on every font change, so longer captions or a bigger font widen the dialog instead of
 * cutting text.
 */
#include "tools/structure/FormCopy.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>

#include "tools/structure/FileLabel.h"

namespace zebtools {
namespace {
// A fine range keeps the bar smooth for large byte counts; e.g. 1 of 3 bytes gives 3333 steps
// while the text shows 33%.
constexpr int kGaugeSteps = 10000; // the bar's own range; byte counts are scaled onto it
}

TFormCopy::TFormCopy(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("FormCopy"));
    setWindowTitle(QStringLiteral("Information"));
    setFixedSize(318, 70);

    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(4, 4, 309, 21);
    Gauge1->setRange(0, kGaugeSteps);
    Gauge1->setValue(0);
    Gauge1->setFormat(QStringLiteral("0%"));
    Gauge1->setAlignment(Qt::AlignCenter);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(4, 30, 74, 16);
    FileLabel1 = new TFileLabel(this);
    FileLabel1->setObjectName(QStringLiteral("FileLabel1"));
    FileLabel1->setGeometry(80, 30, 234, 16);

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(4, 50, 74, 16);
    FileLabel2 = new TFileLabel(this);
    FileLabel2->setObjectName(QStringLiteral("FileLabel2"));
    FileLabel2->setGeometry(80, 50, 234, 16);
    relayout();
}

void TFormCopy::setTexts(const QString& caption1, const QString& caption2, const QString& file1,
                         const QString& file2) {
    Label1->setText(caption1);
    Label2->setText(caption2);
    FileLabel1->setPath(file1);
    FileLabel2->setPath(file2);
    relayout();
}

void TFormCopy::relayout() {
    // The designed sizes are the smallest; captions and lines grow with the font
    // so that no caption is cut or runs into its path.
    const QFontMetrics fm(font());
    const int line = std::max(16, fm.height() + 2);
    const int gauge = std::max(21, fm.height() + 8);
    // The widest caption plus 4 px sets the caption column; both labels share it, so the two paths
    // start at the same x.
    const int caption = std::max(
        {74, fm.horizontalAdvance(Label1->text()) + 4, fm.horizontalAdvance(Label2->text()) + 4});
    const int paths = std::max(234, fm.averageCharWidth() * 40);
    // Margins of 4, 2 and 4 px around the caption and path columns; e.g. caption 74 and paths 234
    // give exactly the designed 318.
    const int width = std::max(318, 4 + caption + 2 + paths + 4);
    Gauge1->setGeometry(4, 4, width - 9, gauge);
    const int top1 = 4 + gauge + 5, top2 = top1 + line + 4;
    Label1->setGeometry(4, top1, caption, line);
    // The path label starts 2 px after the caption and ends 4 px before the right edge: width - (4
    // + caption + 2) - 4.
    FileLabel1->setGeometry(4 + caption + 2, top1, width - caption - 10, line);
    Label2->setGeometry(4, top2, caption, line);
    FileLabel2->setGeometry(4 + caption + 2, top2, width - caption - 10, line);
    setFixedSize(width, std::max(70, top2 + line + 4));
}

void TFormCopy::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange) relayout();
}

void TFormCopy::setMaximum(qint64 maximum) {
    // A negative or zero maximum is stored as 0, which keeps bar and percent at 0; calling
    // setProgress again rescales the kept count to the new maximum.
    maximum_ = maximum > 0 ? maximum : 0;
    setProgress(progress_);
}

int TFormCopy::percent() const {
    if (maximum_ <= 0) return 0;
    // Integer division rounds down, so 99.9% shows as 99 until progress reaches the maximum.
    return int(progress_ * 100 / maximum_);
}

void TFormCopy::setProgress(qint64 progress) {
    progress_ = progress < 0 ? 0 : progress;
    // With no maximum the count is only kept non-negative, not capped.
    if (maximum_ > 0 && progress_ > maximum_) progress_ = maximum_;
    // Computed in double so the product with the step count never has to fit in an integer.
    const int steps = maximum_ > 0 ? int(double(progress_) * kGaugeSteps / double(maximum_)) : 0;
    Gauge1->setValue(steps);
    Gauge1->setFormat(QString::number(percent()) + QLatin1Char('%'));
}

} // namespace zebtools
