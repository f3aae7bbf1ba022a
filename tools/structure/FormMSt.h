#pragma once
// "Tabellenstruktur": the modal dialog in which the field list of a table is edited.
#include <functional>
#include <vector>

#include <QDialog>
#include <QString>

#include "tools/ToolsMessage.h"
#include "tools/structure/ModiStru.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace zebtools {

class TFormMSt : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Modify, Create };

    explicit TFormMSt(QWidget* parent = nullptr);

    // Modify mode: reads the structure of path. False (message in error) when it cannot.
    bool openTable(const QString& path, QString* error);
    // Create mode with the given rows; newTable is the empty start of ZebModiStru mode 1.
    void startCreate(const std::vector<StructRow>& rows, bool newTable);
    void setCode(int code); // 100 and more count as code - 100
    // Path written by a create mode whose code shows no save dialog.
    void setTargetPath(const QString& path) { targetPath_ = path; }
    // Comma lists, each name followed by a comma ("NR,NAME,").
    void setLockLists(const QString& fixedList, const QString& lengthOnlyList);

    const std::vector<StructRow>& rows() const { return rows_; }
    int currentRow() const;
    void setCurrentRow(int row);
    // Edits of the current row as the cells would make them.
    void setName(const QString& typed);
    void setType(const QString& word);
    void setLength(int length);
    void setDecimals(int decimals);
    void leaveDecimals();

    QString chosenPath() const { return chosenPath_; }
    bool returnName() const { return returnName_; }
    QString lockText() const; // text of the panel over a locked row, empty when none

    // Save dialog stand-in for tests: gets the format and start path, returns the
    // chosen path (empty = cancelled) and the chosen kind.
    using SaveDialogHook = std::function<QString(const SaveFormat&, const QString&, int* kind)>;
    static void setSaveDialogHook(SaveDialogHook hook);
    static void setMessageHook(BoxHook hook); // sees every box of the dialog

    QTableWidget* Grid;
    QPushButton* butInsert;
    QPushButton* butDelete;
    QPushButton* butAppend;
    QPushButton* butUp;
    QPushButton* butDown;
    QPushButton* butSaveAs;
    QPushButton* butExit;
    QLabel* LockPanel;

public slots:
    void butInsertClick();
    void butDeleteClick();
    void butAppendClick();
    void butUpClick();
    void butDownClick();
    void butSaveAsClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override; // create modes: the name cell takes the focus
    void changeEvent(QEvent* event) override;

private:
    void sizeColumns();
    std::vector<StructRow> rows_;
    Mode mode_ = Mode::Modify;
    int code_ = 32;
    QString source_;
    QString fixedList_, lengthOnlyList_;
    QString chosenPath_;
    QString targetPath_;
    bool returnName_ = false;
    bool newTable_ = false;
    bool filling_ = false;

    void fillGrid();
    void fillRow(int row);
    void newRowAt(int at);
    void rowChanged();
    void updateButtons();
    void updateLock();
    void cellEdited(int row, int column);
    void message(BoxKind kind, const QString& text);
    bool chooseTarget(QString* path, int* kind);
};

} // namespace zebtools
