#include "tools/structure/FormCopy.h"

#include <QLabel>
#include <QProgressBar>

#include "tools/structure/FileLabel.h"

namespace zebtools {
namespace {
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
}

void TFormCopy::setTexts(const QString& caption1, const QString& caption2, const QString& file1,
                         const QString& file2) {
    Label1->setText(caption1);
    Label2->setText(caption2);
    FileLabel1->setPath(file1);
    FileLabel2->setPath(file2);
}

void TFormCopy::setMaximum(qint64 maximum) {
    maximum_ = maximum > 0 ? maximum : 0;
    setProgress(progress_);
}

int TFormCopy::percent() const {
    if (maximum_ <= 0) return 0;
    return int(progress_ * 100 / maximum_);
}

void TFormCopy::setProgress(qint64 progress) {
    progress_ = progress < 0 ? 0 : progress;
    if (maximum_ > 0 && progress_ > maximum_) progress_ = maximum_;
    const int steps = maximum_ > 0 ? int(double(progress_) * kGaugeSteps / double(maximum_)) : 0;
    Gauge1->setValue(steps);
    Gauge1->setFormat(QString::number(percent()) + QLatin1Char('%'));
}

} // namespace zebtools
