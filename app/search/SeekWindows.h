#pragma once
// The two jump windows of the "Suchen" menu: go to a record by its number and
// seek a key in a chosen index. Both are modeless, stay on top of the main
// window, exist once and are re-initialised at every opening.
#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

namespace tabulon::controls {
class TxComboBox;
class TxEdit;
} // namespace tabulon::controls

namespace tabulon::app {

class TData;
class TMainForm;

class TFormGoRec : public QDialog {
    Q_OBJECT
public:
    TFormGoRec(TData& data, QWidget* mainWindow);
    TData& Data() const { return data_; }

    // Clears filter and order, shows the record range and focuses the number.
    void Open();
    // "Ok": goes to the record typed (the last one from the count on) and closes.
    void BtGoRecOkClick();
    // Whether the number field takes this character.
    static bool AcceptsChar(QChar c);
    // Sizes label, field, box and window by the font and the texts shown.
    void FitToFont();

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    controls::TxEdit* EditN1 = nullptr;
    QPushButton* BtGoRecOk = nullptr;
    QPushButton* BtGoRecClose = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TData& data_;
    QWidget* main_;
};

class TFormMultiSeek : public QDialog {
    Q_OBJECT
public:
    TFormMultiSeek(TData& data, QWidget* mainWindow);
    TData& Data() const { return data_; }

    // Clears filter and order and offers the table's indexes.
    void Open();
    // "Ok": activates the chosen index, seeks the text as typed and closes.
    void BtGoRecOkClick();

    QGroupBox* GroupBox1 = nullptr;
    controls::TxComboBox* ComboBox2 = nullptr;
    controls::TxEdit* Edit1 = nullptr;
    QPushButton* BtGoRecOk = nullptr;
    QPushButton* BtGoRecClose = nullptr;

private:
    TData& data_;
    QWidget* main_;
};

// The menu commands: create the window on first use, then open it.
TFormGoRec& MenSeekRecClick(TData& data, QWidget* mainWindow);
TFormMultiSeek& MenSeekIndexClick(TData& data, QWidget* mainWindow);

// Gives the main window's search commands their handlers: record, index seek,
// query designer, protocol, query batch, full-text search, search and replace.
void RegisterSearchCommands(TMainForm& main);

} // namespace tabulon::app
