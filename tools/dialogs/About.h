#pragma once
// "TAboutBox": program icon, version and date of a file, an info text and a
// link to the maker's pages.
#include <QDialog>
#include <QLabel>
#include <QString>

#include "tools/Export.h"

namespace zebtools {

// The file version of fileName. Executables carry no version resource here:
// the running program's own file answers with the application version it set,
// any other file (or a program without one) with the notice "< No Version Info >".
QString fileVersionText(const QString& fileName);
// The date of fileName as dd.MM.yy, empty when it does not exist.
QString fileDateText(const QString& fileName);

QString aboutOwnerLine();
QString aboutLinkAddress();

// A link in blue underlined type with the hand cursor; a click opens the address.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    TLinkLabel(const QString& address, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString address_;
};

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    TAboutBox(const QString& title, const QString& fileName, const QString& info,
              QWidget* parent = nullptr);
};

void runAbout(int top, int left, const QString& title, const QString& fileName, const QString& info,
              QWidget* appWindow);

} // namespace zebtools

ZEB_EXPORT void ZebAbout(int32_t top, int32_t left, const char* title, const char* fileName,
                         const char* info, void* appWindow);
