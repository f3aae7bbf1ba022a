#pragma once
// TFormTable1: the table view, one row per record of the open table in a
// window of its own. It edits the same table as the form (DataSource1) and
// remembers its font and column widths in the table's settings file.
#include <QWidget>

#include "controls/ZebGrid.h"

namespace tabulon::app {

class TData;

class TFormTable1 : public QWidget {
    Q_OBJECT
public:
    explicit TFormTable1(TData& data, QWidget* owner = nullptr);
    ~TFormTable1() override;

    controls::TZebGrid* ZebGrid1 = nullptr;

    // Reads TableFontname and TableColumn<n> from the settings file.
    void LoadLayout();
    // Writes the font name and the changed column widths (edit permission and
    // protocol setting on).
    void FormClose();
    void FormActivate();
    // The grid options of the table view; editing only with edit permission.
    void ApplyOptions();

    static QString Caption() { return QStringLiteral("Tabulon - Tabellenansicht"); }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void ApplyTitleFont();
    TData& data_;
};

// The table-view command: creates the one window on first use, shows it,
// brings it to the top and restores it when minimised.
TFormTable1* ShowTableView(TData& data, QWidget* owner);
// The window of this run, nullptr before the first use.
TFormTable1* TableViewWindow();

} // namespace tabulon::app
