#pragma once
// The settings dialog (ZebSetup, TSetupDlg): working mode, colours of the input
// fields and the fields a new record takes over; and its colour buttons.
#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>
#include <QToolButton>

#include "tools/Export.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace zebtools {

// Asks the program's window (the application window or one of its parents)
// to show a help topic; false when none can.
bool requestHelp(QWidget* appWindow, const QString& keyword);

// A colour button with a drop-down palette of 20 colours (4 columns, 5 rows)
// and "Andere..." for a free choice.
class TColorSelector : public QToolButton {
    Q_OBJECT
public:
    explicit TColorSelector(QWidget* parent = nullptr);
    // The palette, as colour numbers in blue-green-red byte order.
    static const QList<unsigned>& Palette();

    QColor color() const { return color_; }
    // The colour's text as the settings store it.
    QString colorText() const { return text_; }
    // Sets colour and text; a text that does not parse gives the fallback and its text.
    void setColorText(const QString& text, const QColor& fallback, const QString& fallbackText);
    void setColor(const QColor& color); // a choice of the user

    QWidget* popup() const { return popup_; }
    void chooseOther(); // the colour dialog

signals:
    void colorChanged(const QColor& color);

private:
    void paintEvent(QPaintEvent* e) override;
    void showPopup();
    QColor color_;
    QString text_;
    QWidget* popup_ = nullptr;
};

struct SetupValues {
    int lock = 0, edit = 1, exclusive = 0, autoSave = 1, update = 0;
    QString normalText, normalBack, selectedBack, selectedText;
    QString fields, mask;
};

class TSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSetupDlg(QWidget* parent = nullptr);

    void start(const QString& base, const SetupValues& values);
    // The values after confirmation and whether any differs from the start.
    bool collect(SetupValues& values) const;

    QTabWidget* Tabs;
    QCheckBox* CheckBox2; // Verändern erlaubt
    QCheckBox* CheckBox3; // Autospeichern
    QCheckBox* CheckBox4; // exklusive Nutzung
    QRadioButton* RadioButton[4];
    TColorSelector* ColorSelector1; // normal text
    TColorSelector* ColorSelector2; // normal background
    TColorSelector* ColorSelector3; // selected text
    TColorSelector* ColorSelector4; // selected background
    QLineEdit* SampleNormal;
    QLineEdit* SampleSelected;
    QListWidget* RxCheckListBox1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QWidget* PageCopy;

private:
    void updateSamples();
    SetupValues start_;
    bool hasFields_ = false;
};

// The body of ZebSetup: 1 when confirmed and something changed, else 0.
int runSetup(int top, int left, const QString& base, SetupValues& values, QWidget* appWindow);

} // namespace zebtools

ZEB_EXPORT uint8_t ZebSetup(int32_t top, int32_t left, const char* base, int32_t* lock,
                            int32_t* edit, int32_t* exclusive, int32_t* autoSave, int32_t* update,
                            char** normalText, char** normalBack, char** selectedBack,
                            char** selectedText, const char* fields, char** mask, void* appWindow);
