// Tabulon: the program's entry.
#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "app/main/MainForm.h"
#include "app/main/Translation.h"
#ifdef TABULON_WITH_FORMS
#include "app/forms/FormArea.h"
#include "app/forms/FormDesigner.h"
#include "app/forms/RecordCommands.h"
#endif
#ifdef TABULON_WITH_TABLEVIEW
#include "app/table/FormTable.h"
#endif
#ifdef TABULON_WITH_EXCHANGE
#include "app/exchange/Export.h"
#endif
#ifdef TABULON_WITH_APPEND
#include "app/append/AppendCommands.h"
#endif
#ifdef TABULON_WITH_SEARCH
#include "app/search/SeekWindows.h"
#endif
#ifdef TABULON_WITH_INDEXUI
#include "app/index/SortDialog.h"
#endif
#ifdef TABULON_WITH_REPORTS
#include "app/reports/ReportCommands.h"
#endif
#ifdef TABULON_WITH_HELP
#include "app/help/HelpWindow.h"
#endif

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // This is a dynamic property on the application object, so any code that holds the application
    // can read it back by this name.
    app.setProperty("applicationTitle", QStringLiteral("Datenbank"));
    QCoreApplication::setOrganizationName(QStringLiteral("Fundus"));
    QCoreApplication::setApplicationName(QStringLiteral("Tabulon"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TABULON_VERSION)); // shown in the about box
    // The result is ignored. Without the German files, Qt's dialogs keep their built-in texts and
    // the program still starts.
    tabulon::app::InstallQtGerman(app);

    // The main form lives on main's stack until app.exec returns. Every command lambda below
    // captures it or its data by reference, and those references are valid only for that span.
    tabulon::app::TMainForm main;
    // CreateData must run first, because every registration below dereferences main.Data().
    main.CreateData();
#ifdef TABULON_WITH_FORMS
    // The form library's area with the automatic form replaces the plain form.
    auto* area = new tabulon::app::TFormArea(*main.Data(), &main);
    main.SetFormArea({area, [area] { area->BtFormDelClick(); },
                      [area] { area->BtFormAutoNewClick(); },
                      [area](int mode) { area->ShowBasMaske(mode); },
                      [area](const QString& file) { area->OpenFormular(file); }});
    {
        using namespace tabulon::app;
        TData& data = *main.Data();
        // Each pair registers one handler under a menu name and a button name, so both run the
        // same command.
        for (const char* name : {"MenEditAppend", "BtAppnd"})
            main.SetCommand(name, [&data, area] { MenEditAppendClick(data, area); });
        for (const char* name : {"MenEditDelete", "BtDelRec"})
            main.SetCommand(name, [&data] { MenEditDeleteClick(data); });
        main.SetCommand("MenEditRecCopy", [&data] { MenEditRecCopyClick(data); });
        main.SetCommand("MenEditDeleteAll", [&data, &main] { MenEditDeleteAllClick(data, &main); });
        main.SetCommand("MenKonvDOS2Win", [&data] { MenKonvDOS2WinClick(data); });
        main.SetCommand("MenKonvWin2DOS", [&data] { MenKonvWin2DOSClick(data); });
        RegisterDesignerCommands(main, area);
    }
#endif
#ifdef TABULON_WITH_TABLEVIEW
    // The table view also answers both its menu entry and its button, and reads Data() at each
    // click.
    for (const char* name : {"MenEditTable", "BtTabVw"})
        main.SetCommand(name, [&main] { tabulon::app::ShowTableView(*main.Data(), &main); });
#endif
#ifdef TABULON_WITH_EXCHANGE
    tabulon::app::RegisterExportCommands(main);
#endif
#ifdef TABULON_WITH_APPEND
    tabulon::app::RegisterAppendCommands(main);
#endif
#ifdef TABULON_WITH_SEARCH
    tabulon::app::RegisterSearchCommands(main);
#endif
#ifdef TABULON_WITH_INDEXUI
    tabulon::app::RegisterSortCommands(main);
#endif
#ifdef TABULON_WITH_REPORTS
    tabulon::app::RegisterReportCommands(main);
#endif
#ifdef TABULON_WITH_HELP
    tabulon::app::RegisterHelpWindow(&main);
#endif
    // mid(1) drops the program's own path, leaving only the user's arguments.
    QStringList args = app.arguments().mid(1);
    // A table named relative to the working folder: the program works with full paths.
    if (!args.isEmpty() && QFileInfo(args.front()).isRelative() && QFileInfo::exists(args.front()))
        args.front() = QDir::cleanPath(QFileInfo(args.front()).absoluteFilePath());
    main.SetArguments(args);
    main.show();
    return app.exec();
}
