#pragma once
// The focus-colour input controls of the dialogs: the field that holds the
// focus switches to its focus colours and back when the focus leaves; a thin
// flat border replaces the raised look. TxEdit also turns Up and Down into
// focus movement and offers three record-navigation callbacks.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include "controls/FieldBinding.h"

namespace tabulon::controls {

class TxEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TxEdit(QWidget* parent = nullptr);

    QColor ColorOnFocus;
    QColor FontColorOnFocus;
    bool Ctl3D = true;
    Notify OnDBNext, OnDBPrev, OnDBEnter;

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    FocusColors saved_;
};

class TxMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TxMemo(QWidget* parent = nullptr);

    QColor ColorOnFocus;
    QColor FontColorOnFocus;
    bool Ctl3D = true;

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    FocusColors saved_;
};

class TxListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TxListBox(QWidget* parent = nullptr);
    bool Ctl3D = true;

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    FocusColors saved_;
};

class TxComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TxComboBox(QWidget* parent = nullptr);
    bool Ctl3D = true;

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    FocusColors saved_;
};

// The flat one-pixel look: a thin sunken line with a button-face gap inside.
void PaintFlatBorder(QWidget* w);
// Plain frame styles for the four families.
void ApplyFlatLook(QWidget* w, bool on);

} // namespace tabulon::controls
