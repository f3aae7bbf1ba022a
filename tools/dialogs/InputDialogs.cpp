/*
 * Provides the one-line input dialog behind ZebDialog and ZebDialogPass. FocusEdit swaps its
 * palette when the focus changes. TDlg01 places it in a titled group box with OK and cancel
 * buttons and takes caption, value and mask through its setters. runInputDialog reads the caller's
 * buffer, runs the dialog at the given position and, on OK, copies the input back into the same
 * buffer, cut to the length passed in.
 */
#include "tools/dialogs/InputDialogs.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "tools/Ansi.h"

namespace zebtools {
namespace {

// The dialogs' input look: button face with bold text while idle, the window
// colours while the field holds the focus, so the active field stands out.
class FocusEdit : public QLineEdit {
public:
    explicit FocusEdit(QWidget* parent) : QLineEdit(parent) {
        QFont f = font();
        f.setBold(true);
        setFont(f);
        // The idle colours are set at once, before any focus event arrives.
        colour(false);
    }

protected:
    void focusInEvent(QFocusEvent* e) override {
        colour(true);
        QLineEdit::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        colour(false);
        QLineEdit::focusOutEvent(e);
    }

private:
    void colour(bool focused) {
        // The colours are read from the application palette on each call, so they follow the
        // current system colours.
        const QPalette app = QApplication::palette();
        QPalette p = palette();
        p.setColor(QPalette::Base,
                   focused ? app.color(QPalette::Base) : app.color(QPalette::Button));
        p.setColor(QPalette::Text,
                   focused ? app.color(QPalette::Text) : app.color(QPalette::ButtonText));
        setPalette(p);
    }
};

} // namespace

TDlg01::TDlg01(QWidget* parent) : QDialog(parent) {
    resize(290, 123);
    frame_ = new QGroupBox(this);
    edit_ = new FocusEdit(frame_);
    edit_->setObjectName(QStringLiteral("Edit1"));
    auto* frameLayout = new QVBoxLayout(frame_);
    frameLayout->addWidget(edit_);

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("BtOk"));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_->setObjectName(QStringLiteral("BtCancel"));
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject); // Escape too

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame_);
    layout->addLayout(buttons);
}

void TDlg01::setTexts(const QString& caption, const QString& label, const QString& hint) {
    setWindowTitle(caption);
    frame_->setTitle(label);
    edit_->setToolTip(hint);
}

void TDlg01::setValue(const QString& value) {
    // The field's own ceiling is 32767 characters, so longer texts are capped there.
    edit_->setMaxLength(int(qMin<qsizetype>(value.size(), 32767)));
    // "abc   " gives a maximum length of 6 and shows "abc", which leaves room to type six
    // characters.
    edit_->setText(value.trimmed());
    if (value.isEmpty()) edit_->setReadOnly(true); // no room in the buffer: nothing to type
}

void TDlg01::setMaskChar(char mask) {
    if (mask == 0) {
        edit_->setEchoMode(QLineEdit::Normal);
        // This removes a mask character set by an earlier call.
        edit_->setStyleSheet({});
        return;
    }
    // The byte is read in the ANSI code page, and its Unicode code point goes into the style
    // sheet: '*' gives 42.
    const QChar shown = fromAnsi(QByteArray(1, mask)).at(0);
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setStyleSheet(
        QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(shown.unicode()));
}

QString TDlg01::value() const {
    return edit_->text();
}

int32_t runInputDialog(int top, int left, const char* caption, const char* label, const char* hint,
                       char** value, int32_t passwordChar, QWidget* appWindow) {
    char* buffer = value ? *value : nullptr;
    // The text is copied before the dialog runs, because its length bounds the result and the same
    // buffer is overwritten afterwards.
    const QByteArray passed = buffer ? QByteArray(buffer) : QByteArray();

    TDlg01 dialog(appWindow);
    dialog.setTexts(fromAnsi(caption), fromAnsi(label), fromAnsi(hint));
    dialog.setValue(fromAnsi(passed));
    // Only the low byte of passwordChar is used, so 0x12A masks with '*' just as 0x2A does.
    dialog.setMaskChar(char(passwordChar & 0xFF));
    dialog.move(left, top);
    // Cancel or Escape returns 0 before the buffer is touched.
    if (dialog.exec() != QDialog::Accepted) return 0;

    // A null pointer or null buffer still lets the dialog run and return 1 on OK, with nothing
    // written.
    if (buffer) {
        // The caller's buffer holds at least the text passed and its NUL.
        const QByteArray typed = toAnsi(dialog.value()).left(passed.size());
        // The cut is made in bytes after conversion: with "abc   " passed (6 bytes), a typed
        // ten-character text yields 6 bytes, and the NUL lands at index 6, inside the original 7
        // bytes.
        std::memcpy(buffer, typed.constData(), size_t(typed.size()));
        buffer[typed.size()] = '\0';
    }
    return 1;
}

} // namespace zebtools

ZEB_EXPORT int32_t ZebDialogPass(int32_t top, int32_t left, const char* caption, const char* label,
                                 const char* hint, char** value, int32_t passwordChar,
                                 void* appWindow) {
    return zebtools::runInputDialog(top, left, caption, label, hint, value, passwordChar,
                                    static_cast<QWidget*>(appWindow));
}

ZEB_EXPORT int32_t ZebDialog(int32_t top, int32_t left, const char* caption, const char* label,
                             const char* hint, char** value, void* appWindow) {
    // The plain variant passes 0, so its input is never masked.
    return zebtools::runInputDialog(top, left, caption, label, hint, value, 0,
                                    static_cast<QWidget*>(appWindow));
}
