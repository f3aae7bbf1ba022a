#pragma once
// "TDlg01": a one-line input in a titled frame, optionally masked. The text
// passed in sets the longest input (its full length, blanks included) and,
// trimmed, the starting value.
#include <QDialog>
#include <QString>

#include "tools/Export.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace zebtools {

class TDlg01 : public QDialog {
    Q_OBJECT
public:
    explicit TDlg01(QWidget* parent = nullptr);

    void setTexts(const QString& caption, const QString& label, const QString& hint);
    // maxLength = value.size(); the field shows value without surrounding blanks.
    void setValue(const QString& value);
    void setMaskChar(char mask); // 0: plain input
    QString value() const;
    QLineEdit* edit() const { return edit_; }

private:
    QGroupBox* frame_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The body of ZebDialogPass: 1 on OK with the input copied into *value (never
// longer than the text passed), 0 otherwise with the buffer untouched.
int32_t runInputDialog(int top, int left, const char* caption, const char* label, const char* hint,
                       char** value, int32_t passwordChar, QWidget* appWindow);

} // namespace zebtools

ZEB_EXPORT int32_t ZebDialog(int32_t top, int32_t left, const char* caption, const char* label,
                             const char* hint, char** value, void* appWindow);
ZEB_EXPORT int32_t ZebDialogPass(int32_t top, int32_t left, const char* caption, const char* label,
                                 const char* hint, char** value, int32_t passwordChar,
                                 void* appWindow);
