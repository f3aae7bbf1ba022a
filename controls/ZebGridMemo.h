#pragma once
// TFormMemo: the memo window of the grids, a tool window that shows the memo
// or picture of the clicked cell.
#include <QDialog>
#include <QPointer>

namespace tabulon::controls {

class TZebMemo;
class TZebImage;

class TFormMemo : public QDialog {
    Q_OBJECT
public:
    explicit TFormMemo(QWidget* owner);

    TZebMemo* DBMemo1 = nullptr;
    TZebImage* DBImage1 = nullptr;

    // The window most recently created by a grid.
    static TFormMemo* Current();

private:
    static QPointer<TFormMemo>& current();
};

} // namespace tabulon::controls
