#pragma once
// "Tip of the day": one tip per line of a tips file, shown at random, stepped
// with "&Next >"; a check box keeps the start-up switch ShowTips.
#include <QDialog>
#include <QString>
#include <QStringList>

#include "tools/Export.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace zebtools {

// The tip shown when the tips file is missing, empty or unreadable.
QString placeholderTip();

// Tips of a tips file: one per line (CR LF, lone CR or lone LF ends a line),
// blank lines included. Never empty: a missing or empty file gives the placeholder.
QStringList readTips(const QString& path);
QStringList splitTips(const QByteArray& bytes);

// The start-up switch under Fundus/<title>, value ShowTips (0/1); absent means true.
bool tipsEnabled(const QString& title);
void setTipsEnabled(const QString& title, bool on);

class TFormTips : public QDialog {
    Q_OBJECT
public:
    TFormTips(const QString& title, QWidget* parent = nullptr);

    // Loads the tips (placeholder when none) and shows a random one.
    void loadTips(const QString& path);
    void showTip(qsizetype index);
    void nextTip(); // the following tip, after the last one the first

    const QStringList& tips() const { return tips_; }
    qsizetype currentIndex() const { return current_; }

private:
    void showTipsToggled(bool on);

    QString title_;
    QStringList tips_;
    qsizetype current_ = 0;
    QLabel* header_ = nullptr;
    QLabel* tipText_ = nullptr;
    QCheckBox* showAtStart_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* close_ = nullptr;
};

// The body of ZebTips; force above 0 switches the tips on before asking.
void runTips(int top, int left, const QString& title, const QString& tipsFile, int force,
             QWidget* appWindow);

} // namespace zebtools

ZEB_EXPORT void ZebTips(int32_t top, int32_t left, const char* title, const char* tipsFile,
                        int32_t force, void* appWindow);
