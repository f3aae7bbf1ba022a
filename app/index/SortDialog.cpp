/*
 * The modal sort dialog: one editable combo box listing "ohne" followed by the table's index
 * names, plus OK and Abbrechen. The constructor places the controls at their designed minimum
 * geometry, widens them for the font, centres the dialog over the main window and fills the list.
 * MenDataIndClick calls Apply only when exec returns Accepted. RegisterSortCommands binds both
 * menu commands to the main window's current data.
 */
#include "app/index/SortDialog.h"

#include <algorithm>

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "app/data/Data.h"
#include "app/index/EditIndex.h"
#include "app/index/IndexNames.h"
#include "app/main/MainForm.h"
#include "controls/xEdit.h"

namespace tabulon::app {

namespace {
// The first list entry, meaning no index; Apply maps it to an empty name and FillList shows it for
// an empty SortName.
const QString kNone = QStringLiteral("ohne");
constexpr int kWidth = 270;
constexpr int kHeight = 122;
} // namespace

TIndexDlg::TIndexDlg(TData& data, QWidget* mainWindow) : QDialog(mainWindow), data_(data) {
    setObjectName(QStringLiteral("IndexDlg"));
    setWindowTitle(QStringLiteral("Tabulon - Sortieren"));
    setModal(true);

    GroupBox1 = new QGroupBox(QStringLiteral("Datenbank sortieren:"), this);
    GroupBox1->setGeometry(8, 4, kWidth - 16, 70);
    Label1 = new QLabel(QStringLiteral("sortieren nach:"), GroupBox1);
    Label1->setGeometry(10, 30, 90, 22);
    ComboBox2 = new controls::TxComboBox(GroupBox1);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setEditable(true);
    // Typed text is not added to the list, but Apply still reads it as it stands through
    // currentText.
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    ComboBox2->setGeometry(104, 28, kWidth - 16 - 114, 24);
    Label1->setBuddy(ComboBox2);

    BtOk = new QPushButton(QStringLiteral("OK"), this);
    BtOk->setObjectName(QStringLiteral("BtOk"));
    BtOk->setDefault(true);
    BtOk->setGeometry(kWidth - 180, 84, 80, 28);
    BtCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    BtCancel->setObjectName(QStringLiteral("BtCancel"));
    BtCancel->setGeometry(kWidth - 90, 84, 80, 28);
    connect(BtOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The designed geometry is the smallest; label, list, box and buttons grow
    // with the font.
    const QFontMetrics fm(font());
    // Each measure takes the larger of the designed value and what the font needs. For example, a
    // label hint of 110 puts the box at x 14+110 = 124 and makes the group at least
    // 24+110+listWidth wide.
    const int labelWidth = std::max(90, Label1->sizeHint().width());
    const int rowHeight =
        std::max({24, ComboBox2->sizeHint().height(), Label1->sizeHint().height() + 2});
    const int listWidth = std::max(kWidth - 16 - 114, fm.averageCharWidth() * 18);
    const int top = std::max(28, fm.height() + 10);
    Label1->setGeometry(10, top, labelWidth, rowHeight);
    ComboBox2->setGeometry(14 + labelWidth, top, listWidth, rowHeight);
    const int groupWidth = std::max(
        {kWidth - 16, 24 + labelWidth + listWidth, fm.horizontalAdvance(GroupBox1->title()) + 20});
    const int groupHeight = std::max(70, top + rowHeight + 14);
    GroupBox1->setGeometry(8, 4, groupWidth, groupHeight);
    const int bw = std::max({80, BtOk->sizeHint().width(), BtCancel->sizeHint().width()});
    const int bh = std::max(28, BtOk->sizeHint().height());
    // The width fits the group with 8 pixels either side and both buttons with their gaps; the
    // buttons are then right-aligned from this width.
    const int width = std::max({kWidth, groupWidth + 16, 2 * bw + 30});
    const int y = 4 + groupHeight + 10;
    BtCancel->setGeometry(width - 10 - bw, y, bw, bh);
    BtOk->setGeometry(width - 20 - 2 * bw, y, bw, bh);
    setFixedSize(width, std::max(kHeight, y + bh + 10));
    PlaceOver(this, mainWindow);
    SetEditBackground(ComboBox2);
    FillList();
}

void TIndexDlg::FillList() {
    ComboBox2->clear();
    ComboBox2->addItem(kNone);
    ComboBox2->addItems(IndexNames(data_));
    // The current order shows as edit text, so it appears even if the name is missing from the
    // list.
    ComboBox2->setEditText(data_.SortName.isEmpty() ? kNone : data_.SortName);
}

void TIndexDlg::Apply() {
    const QString chosen = ComboBox2->currentText();
    // Anything other than "ohne" is handed to SetIndex as typed, including a hand-typed name.
    data_.SetIndex(chosen == kNone ? QString() : chosen);
    // Only an active table is moved to its first record.
    if (data_.Table1.active()) data_.Table1.first();
}

void MenDataIndClick(TData& data, QWidget* mainWindow) {
    // The dialog lives on the stack; on cancel Apply is never called, so the order stays
    // unchanged.
    TIndexDlg dialog(data, mainWindow);
    if (dialog.exec() != QDialog::Accepted) return;
    dialog.Apply();
}

void RegisterSortCommands(TMainForm& main) {
    // The lambdas capture the main window and call Data() each time, so they act on whatever table
    // is open then and do nothing when Data() is null.
    main.SetCommand(QStringLiteral("MenDataInd"), [&main] {
        if (TData* data = main.Data()) MenDataIndClick(*data, &main);
    });
    main.SetCommand(QStringLiteral("MenDataEditInd"), [&main] {
        if (TData* data = main.Data()) MenDataEditIndClick(*data, &main);
    });
}

} // namespace tabulon::app
