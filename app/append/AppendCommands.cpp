/*
 * Wires the two File menu commands to their work. The append asks for confirmation and a file,
 * then hands the path and its detected kind to AppendTable. The merge shows the single TFrmZusFueg
 * kept as a direct child of the main form.
 */
#include "app/append/AppendCommands.h"

#include <QApplication>
#include <QFileInfo>

#include "app/append/Append.h"
#include "app/append/ZusFueg.h"
#include "app/main/MainForm.h"
#include "app/main/Messages.h"

namespace tabulon::app {

void MenFileAppendClick(TData& data, QWidget* anchor) {
    if (!data.Table1.active()) return;
    QApplication::beep();
    if (ShowMessage(QStringLiteral(
                        "Soll eine fremde Datenbank an die vorhandene Datenbank angefügt werden?"),
                    MsgKind::Warning, MsgButtons::YesNo, 430) == MsgAnswer::No)
        return;
    const QString path = ChooseTableFile(anchor, QStringLiteral("Datenbank anfügen"),
                                         QFileInfo(Wert.TablePath).path());
    if (path.isEmpty()) return;
    AppendTable(data, path, TData::DetectTableKind(path).kind);
}

TFrmZusFueg* MenFileFieldAppendClick(TMainForm& main) {
    if (!main.Data()) return nullptr;
    // The lookup uses the object name the dialog's constructor sets, so later calls reuse the same
    // dialog and its chosen insert table.
    auto* dialog =
        main.findChild<TFrmZusFueg*>(QStringLiteral("FrmZusFueg"), Qt::FindDirectChildrenOnly);
    if (!dialog) dialog = new TFrmZusFueg(*main.Data(), &main);
    dialog->Prepare();
    dialog->show();
    dialog->raise();
    return dialog;
}

void RegisterAppendCommands(TMainForm& main) {
    main.SetCommand(QStringLiteral("MenFileAppend"), [&main] {
        if (main.Data()) MenFileAppendClick(*main.Data(), &main);
    });
    main.SetCommand(QStringLiteral("MenFileFieldAppend"),
                    [&main] { MenFileFieldAppendClick(main); });
}

} // namespace tabulon::app
