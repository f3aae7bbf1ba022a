/*
 * Shows one line of a tips file at a time and keeps a start-up switch for each program title. The
 * switch is stored in QSettings under the organisation "Fundus", with the title as the application
 * name. runTips is the path through the code. When force is above 0 it first stores the switch as
 * on. If the switch is off it shows nothing. Otherwise it builds TFormTips, places it, loads the
 * tips and runs it modally. The check box writes the switch only when clicked, and the next start
 * reads it.
 */
#include "tools/dialogs/Tips.h"

#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QVBoxLayout>

#include "tools/Ansi.h"

namespace zebtools {
namespace {

// A tips file is a short text; anything beyond this is not read.
constexpr qint64 kMaxTipsFileSize = 4 * 1024 * 1024;

const char* const kShowTips = "ShowTips";

// The tooltip states what the check box's current state will do at the next start.
QString hintFor(bool on) {
    return on ? QStringLiteral("das Tips Fenster wird beim nächsten Programmstart eingeblendet")
              : QStringLiteral(
                    "das Tips Fenster wird beim nächsten Programmstart nicht eingeblendet");
}

} // namespace

QString placeholderTip() {
    return QStringLiteral("Keine Tips verfügbar!");
}

// Example: "a\r\nb\n\nc\n" gives "a", "b", "" and "c"; a line end at the very end adds no empty
// tip, and input without any text gives only the placeholder.
QStringList splitTips(const QByteArray& bytes) {
    QStringList tips;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        tips << fromAnsi(bytes.mid(start, i - start));
        // CR LF counts as one line end, so a file with Windows line ends gets no empty tip between
        // lines.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // The last line counts even when no line end follows it.
    if (start < bytes.size()) tips << fromAnsi(bytes.mid(start));
    if (tips.isEmpty()) tips << placeholderTip();
    return tips;
}

QStringList readTips(const QString& path) {
    QFile file(path);
    // An empty path or a file that cannot be opened gives the placeholder alone; of a larger file
    // only the first 4 MiB are split.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return {placeholderTip()};
    return splitTips(file.read(kMaxTipsFileSize));
}

bool tipsEnabled(const QString& title) {
    const QSettings settings(QStringLiteral("Fundus"), title);
    const QVariant v = settings.value(kShowTips);
    if (!v.isValid()) return true;
    bool ok = false;
    const int n = v.toInt(&ok);
    // Only a stored number 0 turns the tips off; a value that is not a number counts as on.
    return !ok || n != 0;
}

void setTipsEnabled(const QString& title, bool on) {
    QSettings settings(QStringLiteral("Fundus"), title);
    settings.setValue(kShowTips, on ? 1 : 0); // failures of the store are not reported
}

TFormTips::TFormTips(const QString& title, QWidget* parent) : QDialog(parent), title_(title) {
    setWindowTitle(title);
    resize(441, 262);

    header_ = new QLabel(QStringLiteral("Informationen zu ") + title, this);
    header_->setObjectName(QStringLiteral("LblHeader"));
    QFont big = header_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.6);
    header_->setFont(big);

    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    box->setStyleSheet(QStringLiteral("QFrame { background: #FFFFE1; }"));
    auto* intro = new QLabel(QStringLiteral("Wußten Sie schon ...\n"), box);
    intro->setObjectName(QStringLiteral("LblIntro"));
    QFont bold = intro->font();
    bold.setBold(true);
    intro->setFont(bold);
    tipText_ = new QLabel(box);
    tipText_->setObjectName(QStringLiteral("LblTip"));
    tipText_->setWordWrap(true);
    tipText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(intro);
    boxLayout->addWidget(tipText_, 1);

    showAtStart_ = new QCheckBox(QStringLiteral("&Beim nächsten Programmstart anzeigen"), this);
    showAtStart_->setObjectName(QStringLiteral("CbShowTips"));
    // Starts checked because runTips opens the dialog only when the switch is on.
    showAtStart_->setChecked(true);
    showAtStart_->setToolTip(hintFor(true));
    // Only a click writes the switch, not the start state.
    connect(showAtStart_, &QCheckBox::clicked, this, &TFormTips::showTipsToggled);

    next_ = new QPushButton(QStringLiteral("&Next >"), this);
    next_->setObjectName(QStringLiteral("BtNext"));
    next_->setToolTip(QStringLiteral("zum nächsten Tip"));
    connect(next_, &QPushButton::clicked, this, &TFormTips::nextTip);
    close_ = new QPushButton(QStringLiteral("&Close"), this);
    close_->setObjectName(QStringLiteral("BtClose"));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(showAtStart_);
    buttons->addStretch(1);
    buttons->addWidget(next_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header_);
    layout->addWidget(box, 1);
    layout->addLayout(buttons);
}

void TFormTips::loadTips(const QString& path) {
    tips_ = readTips(path);
    // With one tip, the placeholder included, Next stays disabled.
    next_->setEnabled(tips_.size() > 1);
    // Picks an index from 0 to size - 1.
    showTip(tips_.size() > 1 ? qsizetype(QRandomGenerator::global()->bounded(int(tips_.size())))
                             : 0);
}

void TFormTips::showTip(qsizetype index) {
    // Keeps tips_ non-empty so at() always has an entry, even when showTip runs before loadTips.
    if (tips_.isEmpty()) tips_ << placeholderTip();
    // An index out of range shows the first tip.
    current_ = (index >= 0 && index < tips_.size()) ? index : 0;
    tipText_->setText(tips_.at(current_));
}

void TFormTips::nextTip() {
    // Example: with 3 tips, current 2 goes to 0; qMax keeps the divisor at least 1.
    showTip((current_ + 1) % qMax<qsizetype>(tips_.size(), 1));
}

void TFormTips::showTipsToggled(bool on) {
    setTipsEnabled(title_, on);
    showAtStart_->setToolTip(hintFor(on));
}

void runTips(int top, int left, const QString& title, const QString& tipsFile, int force,
             QWidget* appWindow) {
    // The forced switch is stored, so it also holds at the next start unless the user unticks the
    // box.
    if (force > 0) setTipsEnabled(title, true);
    if (!tipsEnabled(title)) return;
    TFormTips dialog(title, appWindow);
    dialog.move(left, top);
    dialog.loadTips(tipsFile);
    dialog.exec();
}

} // namespace zebtools

ZEB_EXPORT void ZebTips(int32_t top, int32_t left, const char* title, const char* tipsFile,
                        int32_t force, void* appWindow) {
    zebtools::runTips(top, left, zebtools::fromAnsi(title), zebtools::fromAnsi(tipsFile), force,
                      static_cast<QWidget*>(appWindow));
}
