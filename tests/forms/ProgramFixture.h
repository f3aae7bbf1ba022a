/*
 * Builds the program's main window around a TFormArea on a copy of the sample KUNDEN table in a
 * temporary folder, wiring in the form hooks and record commands the tests use. open must run
 * first; it returns false when the sample is missing or the table did not open. data, edit, choose
 * and field dereference main, so they need open to have built it. The destructor answers any
 * question with No while it closes the table, then removes the hook.
 */
#pragma once
// The main window with the form area and the record commands, as the program
// puts them together, on a copy of the sample table.
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "app/forms/FormArea.h"
#include "app/forms/RecordCommands.h"
#include "app/main/MainForm.h"
#include "controls/ZebEdit.h"
#include "tests/app/AppTestSupport.h"

namespace tabulon::app::test {

struct Program {
    QTemporaryDir dir;
    QString table;
    std::unique_ptr<TMainForm> main;
    TFormArea* area = nullptr;

    bool open() {
        // QStringLiteral needs a literal, so TABULON_EXAMPLES must expand to a string literal.
        const QString source = QStringLiteral(TABULON_EXAMPLES);
        if (!QFile::exists(source + QStringLiteral("/KUNDEN.DBF"))) return false;
        // The memo file is copied along with the table.
        for (const char* name : {"KUNDEN.DBF", "KUNDEN.FPT"})
            QFile::copy(source + QLatin1Char('/') + QLatin1String(name),
                        dir.filePath(QLatin1String(name)));
        table = dir.filePath(QStringLiteral("KUNDEN.DBF"));
        resetWert();
        // Saved MainForm settings are removed, so the window starts without stored settings.
        QSettings(QStringLiteral("Fundus"), QStringLiteral("Tabulon"))
            .remove(QStringLiteral("MainForm"));
        main = std::make_unique<TMainForm>();
        main->CreateData();
        TData& data = *main->Data();
        // The area is a child of main and is deleted with it.
        area = new TFormArea(data, main.get());
        // The lambdas capture this pointer rather than this Program, so they do not depend on the
        // Program object.
        TFormArea* a = area;
        // The last hook takes a string but ignores it and always builds the automatic form.
        main->SetFormArea({a, [a] { a->BtFormDelClick(); }, [a] { a->BtFormAutoNewClick(); },
                           [a](int mode) { a->ShowBasMaske(mode); },
                           [a](const QString&) { a->BtFormAutoNewClick(); }});
        // The menu item and its toolbar button run the same command.
        for (const char* name : {"MenEditAppend", "BtAppnd"})
            main->SetCommand(name, [&data, a] { MenEditAppendClick(data, a); });
        for (const char* name : {"MenEditDelete", "BtDelRec"})
            main->SetCommand(name, [&data] { MenEditDeleteClick(data); });
        main->SetCommand("MenEditRecCopy", [&data] { MenEditRecCopyClick(data); });
        main->show();
        QApplication::setActiveWindow(main.get());
        main->OpenFile(table);
        QApplication::processEvents();
        QApplication::setActiveWindow(main.get()); // no window manager here to activate it
        QApplication::processEvents();
        // The result is whether OpenFile left the table active.
        return data.Table1.active();
    }
    ~Program() {
        SetMessageHook([](const MessageRequest&) { return MsgAnswer::No; }); // no pack question
        // The table is closed before main is reset, because main owns the data.
        if (main) main->Data()->CloseTable(false);
        main.reset();
        // The hook is removed only after main is gone, so its teardown is still answered.
        SetMessageHook({});
    }
    TData& data() { return *main->Data(); }
    controls::TZebEdit* edit(const char* field) {
        // Returns the first TZebEdit among the area's controls bound to the field, or nullptr if
        // none is.
        for (QWidget* w : area->Controls())
            if (auto* e = qobject_cast<controls::TZebEdit*>(w);
                e && e->DataField() == QLatin1String(field))
                return e;
        return nullptr;
    }
    // A command chosen in its menu: the menu opens over the focused field and
    // closes again before the command runs, as with the mouse.
    void choose(const char* item) {
        QAction* action = main->Item(QLatin1String(item));
        ASSERT_TRUE(action) << item;
        // Every menu that holds the action is opened and closed before the command is triggered.
        for (QMenu* menu : main->menuBar()->findChildren<QMenu*>())
            if (menu->actions().contains(action)) {
                menu->popup(main->mapToGlobal(QPoint(20, 20)));
                QApplication::processEvents();
                menu->hide();
                QApplication::processEvents();
            }
        action->trigger();
        QApplication::processEvents();
    }
    QString field(const char* name) {
        // Reads the field of the table's current record as text.
        return data().Table1.fieldByName(QLatin1String(name)).asString();
    }
};
} // namespace tabulon::app::test
