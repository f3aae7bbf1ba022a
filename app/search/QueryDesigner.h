#pragma once
// The query designer: an xBase condition is written or built, run over the open
// table, its hits counted, listed into a text file and logged, and finally kept
// as the table's filter. Modeless, stays on top, exists once per run.
#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace tabulon::controls {
class TxComboBox;
class TxEdit;
class TxMemo;
} // namespace tabulon::controls

namespace tabulon::app {

class TData;

// Where the listing and protocol files go: the temporary folder and the
// program's folder unless set otherwise (tests).
QString ListingFilePath();
QString ProtocolFilePath();
void SetListingFilePath(const QString& path); // empty restores the default
void SetProtocolFilePath(const QString& path);

// Appends a Windows-1252 line with CR LF; reports "Fehler bei Zugriff auf
// Datei: " and the name when it cannot. Returns whether it was written.
bool AppendProtocolLine(const QString& path, const QString& line);

// Opens a text file with the desktop's default viewer; a German error when none can.
void ShowTextFile(const QString& path);

// Says the number of hits through the voice library (a beep without it).
// Returns what was done: "IntToWave(n)", "NichtGefunden" or "beep".
QString SpeakHits(long count);

class TFormEigenrp : public QDialog {
    Q_OBJECT
public:
    TFormEigenrp(TData& data, QWidget* mainWindow);
    TData& Data() const { return data_; }

    void Open(); // every time the menu command runs

    // Building the query line.
    void BtUebernClick();
    void BtUndClick();
    void BtOderClick();
    void BtJaClick();
    void BtNeinClick();
    void ConditionBuilder();                  // the page "Abfragedesigner" was selected
    static QString DatesAsCtod(QString text); // {d} -> CTOD("d")

    void BtOkClick();
    void BtAbbruchClick();
    void BtAuflistenClick();
    void BtFilterClick();
    void BtHelpClick();
    void BtLoadClick();
    void BtSaveClick();
    // The macro commands after their file dialog.
    void LoadMacro(const QString& path);
    void SaveMacro(const QString& path);

    QString QueryLine() const;
    QString ListExpression() const;

    QTabWidget* PageControl = nullptr;
    QWidget* PageQuery = nullptr;
    QWidget* PageFields = nullptr;
    QWidget* PageBuilder = nullptr;
    controls::TxComboBox* ComboBox1 = nullptr;
    controls::TxComboBox* ComboBox2 = nullptr;
    QPushButton* BtUebern = nullptr;
    QPushButton* BtJa = nullptr;
    QPushButton* BtNein = nullptr;
    QPushButton* BtUnd = nullptr;
    QPushButton* BtOder = nullptr;
    controls::TxMemo* EditN1 = nullptr;
    QToolButton* BtLoad = nullptr;
    QToolButton* BtSave = nullptr;
    controls::TxEdit* EditN2 = nullptr;
    QCheckBox* ChBxNotList = nullptr;
    QPushButton* BtOk = nullptr;
    QPushButton* BtAbbruch = nullptr;
    QPushButton* BtAuflisten = nullptr;
    QPushButton* BtFilter = nullptr;
    QPushButton* BtHelp = nullptr;
    QLabel* Labl_gefund = nullptr;
    QCheckBox* ChBxProtokoll = nullptr;

    int StartRecord = 0;
    int Running = 0;
    int FirstFound = 0;
    QString LastSpeech; // what the last run said (see SpeakHits)

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Append(const QString& text, int caretFromEnd);
    void CaretToEnd();
    void ApplyQuery();
    void LeaveBulk();
    long RunOk();

    TData& data_;
    QWidget* main_;
    bool bulk_ = false;
};

// The menu commands of the query designer and its protocol.
TFormEigenrp& MenSeekAbfrClick(TData& data, QWidget* mainWindow);
void MenSeekProtokollClick();

} // namespace tabulon::app
