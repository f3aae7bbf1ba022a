/*
 * Wires the three print commands to the report engine. Each command checks the open table,
 * remembers its record through Busy, and then either previews an existing report file beside the
 * table or opens the designer on that path. A preview builds a ReportData, whose data sets on up
 * to three tables and whose environment feed a Renderer handed to the preview hook. The designer
 * gets a DesignerContext with the field names of the active tables, the program variables, the
 * three program functions and a preview callback. Preview and designer both go through
 * ReportUiHooks, so replacing its members redirects every command.
 */
#include "app/reports/ReportCommands.h"

#include <QFileInfo>
#include <memory>

#include "app/data/Data.h"
#include "app/main/MainForm.h"
#include "app/reports/ReportHost.h"
#include "report/EngineDataSet.h"
#include "report/Preview.h"
#include "report/ReportFile.h"

namespace tabulon::app {

using namespace tabulon::app::reports;

// A function-local static is built on the first call and shared by all later calls, so assigning
// to its members replaces the preview or designer for every command.
ReportUi& ReportUiHooks() {
    static ReportUi ui{[](report::Renderer& r, const QString& title, const QString& folder,
                          QWidget* parent) { report::showPreview(r, title, parent, folder); },
                       [](const QString& path, const report::DesignerContext& c, QWidget* parent) {
                           return report::designReport(path, c, parent);
                       }};
    return ui;
}

namespace {

// The settings are copied from Wert on each call, so every run sees the values current at that
// moment.
ReportSettings settingsOfTable() {
    ReportSettings s;
    s.extension = Wert.PictureExtension;
    s.pictures = Wert.PictureFolder;
    s.institute = Wert.Institute;
    s.viewer = Wert.PictureProgram;
    return s;
}

QStringList fieldNames(const db::Dataset& t) {
    QStringList names;
    // An inactive table yields an empty list instead of reading its fields.
    if (!t.active()) return names;
    for (const auto& f : t.fields())
        names << f->fieldName();
    return names;
}

// DATENBANK2 follows the open table's record as the form does: restricted to
// the control field's value when the slave is linked.
class SlaveDataSet : public report::EngineDataSet {
public:
    explicit SlaveDataSet(TData& data) : EngineDataSet(*data.Table2.table()), data_(data) {}
    // This runs each time the report rewinds DATENBANK2, so the scope follows whatever record
    // Table1 stands on at that moment. The field index is checked against Table1's field count; if
    // the check fails, the scope is left as it was.
    bool first() override {
        if (Wert.ControlField != -1 && data_.SlaveLinked &&
            Wert.ControlField < data_.Table1.fieldCount()) {
            const QString value = data_.Table1.field(Wert.ControlField).asString();
            data_.Table2.setScope(value, value);
        }
        return EngineDataSet::first();
    }

private:
    TData& data_;
};

// The data of one report run: DATENBANK on the open table over the chosen
// range, DATENBANK2 and DATENBANK3 on the companion tables.
struct ReportData {
    // These own the data sets, while env.dataSets holds raw pointers to them. A ReportData must
    // therefore outlive any Renderer built on its env.
    std::unique_ptr<report::EngineDataSet> main, second, third;
    report::Environment env;

    ReportData(TData& data, report::EngineDataSet::Range range) {
        engine::Table* t = data.Table1.table();
        // The RECNO callback reads the record number when an expression is evaluated, and gives 0
        // when Table1 has no engine table.
        env = MakeEnvironment(settingsOfTable(), [t] { return t ? t->recno() : 0u; },
                              {[&data](const QString& n) { data.SetIndex(n); },
                               [&data](const QString& e) { data.SetQuery(e); }});
        // Each data set is registered only when its table exists or is active. A report naming a
        // missing one finds no entry under that name.
        if (t) {
            main = std::make_unique<report::EngineDataSet>(*t, range);
            env.dataSets["DATENBANK"] = main.get();
        }
        if (data.Table2.active()) {
            second = std::make_unique<SlaveDataSet>(data);
            env.dataSets["DATENBANK2"] = second.get();
        }
        if (data.Table3.active()) {
            third = std::make_unique<report::EngineDataSet>(*data.Table3.table());
            env.dataSets["DATENBANK3"] = third.get();
        }
    }
};

report::DesignerContext designerContext(TData& data, report::EngineDataSet::Range range) {
    report::DesignerContext c;
    c.fields.insert(QStringLiteral("DATENBANK"), fieldNames(data.Table1));
    if (data.Table2.active())
        c.fields.insert(QStringLiteral("DATENBANK2"), fieldNames(data.Table2));
    if (data.Table3.active())
        c.fields.insert(QStringLiteral("DATENBANK3"), fieldNames(data.Table3));
    c.programVariables = ProgramVariables(settingsOfTable());
    c.functions = {{QStringLiteral("ZAHL2TEXT"), QString::fromUtf8(kZahl2TextCategory),
                    QString::fromUtf8(kZahl2TextDescription)},
                   {QStringLiteral("SETINDEX"), QStringLiteral("Programmintern"),
                    QStringLiteral("SETINDEX( <NAME> )/Sortierung der Datenbank setzen")},
                   {QStringLiteral("SETQUERY"), QStringLiteral("Programmintern"),
                    QStringLiteral("SETQUERY( <AUSDRUCK> )/Filter der Datenbank setzen")}};
    // The lambda captures data by reference and range by value. Each preview from the designer
    // builds a new ReportData, so it reads the tables as they stand at that click.
    c.preview = [&data, range](const report::Report& rep, QWidget* parent) {
        ReportData run(data, range);
        report::Renderer renderer(rep, run.env);
        ReportUiHooks().preview(renderer, QString::fromStdString(rep.title),
                                QFileInfo(Wert.TablePath).path(), parent);
    };
    return c;
}

// Busy state and the way back to the remembered record, also on failure.
class Busy {
public:
    // A record number of 0 stands for an inactive table, and the destructor then does not move.
    explicit Busy(TData& data)
        : data_(data), recno_(data.Table1.active() ? data.Table1.recNo() : 0) {
        data_.BulkBegin();
    }
    ~Busy() {
        // BulkEnd runs before the jump back. Exceptions from the jump are swallowed, because an
        // exception leaving a destructor during unwinding would end the program.
        data_.BulkEnd();
        try {
            if (recno_ > 0 && data_.Table1.active()) data_.Table1.goTo(recno_);
        } catch (...) {
        }
    }

private:
    TData& data_;
    uint32_t recno_;
};

void preview(TData& data, const QString& path, report::EngineDataSet::Range range,
             QWidget* parent) {
    // run is declared before renderer, so the renderer is destroyed first while the data sets it
    // points to still exist.
    const report::Report rep = report::readReportFile(path.toStdString());
    ReportData run(data, range);
    // Relative names in the report resolve against the folder of the report file.
    run.env.baseFolder = QFileInfo(path).path();
    report::Renderer renderer(rep, run.env);
    ReportUiHooks().preview(renderer, QFileInfo(path).fileName(), QFileInfo(path).path(), parent);
}

} // namespace

void MenFilePrnDesignerClick(TData& data, QWidget* parent) {
    // Without a table path there is no place to derive the report file from.
    if (Wert.TablePath.isEmpty()) return;
    Busy busy(data);
    ReportUiHooks().designer(RecordReportPath(Wert.TablePath),
                             designerContext(data, report::EngineDataSet::Range::All), parent);
}

void MenFilePrintListeClick(TData& data, QWidget* parent) {
    if (!data.Table1.active()) return;
    // PostPending runs before Busy remembers the record number and enters bulk mode.
    data.PostPending();
    QString path = ListReportPath(Wert.TablePath);
    // The list report falls back to the record report. With neither file present, the designer
    // opens on the list report's path.
    if (!QFileInfo(path).isFile()) path = RecordReportPath(Wert.TablePath);
    Busy busy(data);
    if (QFileInfo(path).isFile())
        preview(data, path, report::EngineDataSet::Range::All, parent);
    else
        ReportUiHooks().designer(ListReportPath(Wert.TablePath),
                                 designerContext(data, report::EngineDataSet::Range::All), parent);
}

void MenFilePrnRecClick(TData& data, QWidget* parent) {
    // An empty table has no current record to print.
    if (!data.Table1.active() || data.Table1.isEmpty()) return;
    data.PostPending();
    const QString path = RecordReportPath(Wert.TablePath);
    Busy busy(data);
    if (QFileInfo(path).isFile())
        preview(data, path, report::EngineDataSet::Range::Current, parent);
    else
        ReportUiHooks().designer(path, designerContext(data, report::EngineDataSet::Range::Current),
                                 parent);
}

void RegisterReportCommands(TMainForm& main) {
    TData& data = *main.Data();
    // The lambdas hold data and main by reference, so main must outlive the registered commands.
    main.SetCommand(QStringLiteral("MenFilePrnDesigner"),
                    [&data, &main] { MenFilePrnDesignerClick(data, &main); });
    main.SetCommand(QStringLiteral("MenFilePrintListe"),
                    [&data, &main] { MenFilePrintListeClick(data, &main); });
    // Printing a record answers both the menu entry and the print button.
    for (const char* name : {"MenFilePrnRec", "BtPrint"})
        main.SetCommand(QString::fromLatin1(name),
                        [&data, &main] { MenFilePrnRecClick(data, &main); });
}

} // namespace tabulon::app
