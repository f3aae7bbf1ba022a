#pragma once
// The full-text search window: finds the records holding all typed words,
// steps forward and back through them, or turns all of them into a record
// filter that can be browsed and listed. Modeless, stays on top, exists once.
#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tabulon::controls {
class TxEdit;
}

namespace tabulon::app {

class TData;

class TFormFTS : public QDialog {
    Q_OBJECT
public:
    TFormFTS(TData& data, QWidget* mainWindow);
    TData& Data() const { return data_; }

    void Open();
    void FindText(); // "Suchen"
    void BtFTSNextClick();
    void BtFTSPrevClick();
    void BtFTSFilterOnClick();
    void BtFTSFilterOffClick();
    void BtFTSListClick();
    void BtFTSCancelClick();
    void cbFilterClick(bool on);

    controls::TxEdit* edSearch = nullptr;
    QPushButton* BtFTSOk = nullptr;
    QPushButton* BtFTSPrev = nullptr;
    QPushButton* BtFTSNext = nullptr;
    QPushButton* BtFTSCancel = nullptr;
    QCheckBox* cbFilter = nullptr;
    QWidget* FilterRow = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* BtFTSFilterOn = nullptr;
    QPushButton* BtFTSFilterOff = nullptr;
    QPushButton* BtFTSList = nullptr;

    int StartRecord = 0;
    QList<uint32_t> FoundList;
    int ListPosition = -1;
    bool Searching = false;
    int BitmapFilter = 0; // 1 while the engine's bitmap filter exists
    QByteArray SearchWords;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // FtsSet with the typed text; false (after the error box) when it failed.
    bool SetWords();
    void SetDefault(QPushButton* button);
    TData& data_;
    QWidget* main_;
};

TFormFTS& MenSeekFullClick(TData& data, QWidget* mainWindow);

} // namespace tabulon::app
