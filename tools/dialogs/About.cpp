/*
 * Builds and shows the about dialog that the exported ZebAbout opens. fileVersionText and
 * fileDateText turn the given file name into the version and date lines, and TLinkLabel shows the
 * configured address as a clickable link. TAboutBox lays these out with the owner line and the
 * info text above a centred OK button. runAbout places the box at the caller's coordinates and
 * runs it modally, and ZebAbout only converts the caller's ANSI strings and window pointer for it.
 */
#include "tools/dialogs/About.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "tools/Ansi.h"

namespace zebtools {

QString fileVersionText(const QString& fileName) {
    const QFileInfo file(fileName);
    const QFileInfo self(QCoreApplication::applicationFilePath());
    const QString version = QCoreApplication::applicationVersion();
    // Paths are compared in canonical form, so a relative name or a link to the running executable
    // still counts as the program itself; the existence check comes first because a missing file
    // has no canonical path.
    if (file.exists() && !version.isEmpty() && file.canonicalFilePath() == self.canonicalFilePath())
        return version;
    return QStringLiteral("< No Version Info >");
}

QString fileDateText(const QString& fileName) {
    const QFileInfo file(fileName);
    if (fileName.isEmpty() || !file.exists()) return {};
    // Day, month and two-digit year, each two digits and separated by dots, taken from the
    // last-modification time.
    return file.lastModified().toString(QStringLiteral("dd.MM.yy"));
}

// Both come from the build configuration.
QString aboutOwnerLine() { return QStringLiteral(TABULON_OWNER_LINE); }
QString aboutLinkAddress() { return QStringLiteral(TABULON_HOMEPAGE); }

TLinkLabel::TLinkLabel(const QString& address, QWidget* parent)
    : QLabel(address, parent), address_(address) {
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    setPalette(p);
    setCursor(Qt::PointingHandCursor);
}

// The address opens only when the left button is released inside the label, so pressing and then
// dragging off the label opens nothing; the base handler runs first in every case.
void TLinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        QDesktopServices::openUrl(QUrl(address_));
}

TAboutBox::TAboutBox(const QString& title, const QString& fileName, const QString& info,
                     QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    resize(354, 263);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("ProgramIcon"));
    QIcon programIcon = QApplication::windowIcon();
    // Without an application window icon the style's standard computer icon is shown, so the icon
    // cell is never empty.
    if (programIcon.isNull()) programIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
    icon->setPixmap(programIcon.pixmap(32, 32));

    auto* product = new QLabel(QStringLiteral("Datenbanksystem"), this);
    product->setObjectName(QStringLiteral("ProductName"));
    auto* version = new QLabel(QStringLiteral("Version: ") + fileVersionText(fileName), this);
    version->setObjectName(QStringLiteral("Version"));
    auto* date = new QLabel(QStringLiteral("vom: ") + fileDateText(fileName), this);
    date->setObjectName(QStringLiteral("FileDate"));

    QString infoText = info;
    // CR LF is replaced before lone CR, so a pair becomes one line break rather than two.
    infoText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    infoText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    auto* comments = new QLabel(aboutOwnerLine() + QStringLiteral("\n\n") + infoText, this);
    comments->setObjectName(QStringLiteral("Comments"));
    comments->setWordWrap(true);
    // Plain text format shows markup-like characters in the caller's info exactly as typed.
    comments->setTextFormat(Qt::PlainText);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    auto* more = new QLabel(QStringLiteral("Weitere Informationen unter:"), this);
    auto* link = new TLinkLabel(aboutLinkAddress(), this);
    link->setObjectName(QStringLiteral("Link"));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("BtOk"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* head = new QGridLayout;
    // The icon spans the three text rows in column 0, and column 1 takes all spare width.
    head->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    head->addWidget(product, 0, 1);
    head->addWidget(version, 1, 1);
    head->addWidget(date, 2, 1);
    head->setColumnStretch(1, 1);
    auto* okRow = new QHBoxLayout;
    // Equal stretches on both sides centre the OK button.
    okRow->addStretch(1);
    okRow->addWidget(ok);
    okRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(comments, 1);
    layout->addWidget(separator);
    layout->addWidget(more);
    layout->addWidget(link);
    layout->addLayout(okRow);
}

void runAbout(int top, int left, const QString& title, const QString& fileName, const QString& info,
              QWidget* appWindow) {
    TAboutBox box(title, fileName, info, appWindow);
    // The arguments arrive as top, left, but move takes x before y.
    box.move(left, top);
    box.exec(); // Escape closes like OK
}

} // namespace zebtools

ZEB_EXPORT void ZebAbout(int32_t top, int32_t left, const char* title, const char* fileName,
                         const char* info, void* appWindow) {
    // Each C string is converted from the ANSI code page, and appWindow becomes the dialog's
    // parent.
    zebtools::runAbout(top, left, zebtools::fromAnsi(title), zebtools::fromAnsi(fileName),
                       zebtools::fromAnsi(info), static_cast<QWidget*>(appWindow));
}
