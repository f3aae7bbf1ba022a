/*
 * Drives the life of one open table and its two slave tables. OpenTable detects the file kind,
 * reads the settings and opens Table1; Table1's BeforeOpen opens the slaves, and its AfterOpen
 * builds the field lists, opens or rebuilds the full-text index and loads the form. The record
 * events keep the full-text index in step with posts, stamp LAST_EDIT, carry values into new
 * records and mirror the current record into the host's status panels. CloseTable posts and
 * closes, and may then pack, back up and save settings. BulkBegin and BulkEnd bracket long runs
 * and must come in pairs, which the operations here keep even when an exception passes through.
 */
#include "app/data/Data.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QCursor>
#include <QApplication>
#include <QGuiApplication>
#include <QTime>

#include "app/data/CopyAll.h"
#include "app/data/Settings.h"
#include "app/main/LibraryBinding.h"
#include "app/main/Messages.h"
#include "db/TableFile.h"
#include "fulltext/FtsApi.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"

namespace tabulon::app {

using engine::TableType;

namespace {
// The index reads the record texts of its searches from the open table.
void AttachFtsTable(int32_t handle, db::Dataset& table) {
    // A handle with no index behind it, or a dataset with no engine table, leaves the index
    // unattached; callers pass Fts1 even when it is 0.
    fulltext::FullTextIndex* index = fulltext::FtsIndex(handle);
    if (index && table.table()) fulltext::attachTable(*index, *table.table());
}
} // namespace

// Each data source is bound to its dataset, and every table starts as the Fox type until OpenTable
// or SlaveBeforeOpen detects the real kind. The dataset events are routed to the member handlers
// below.
TData::TData(TDataHost* host, QObject* parent) : QObject(parent), host_(host) {
    DataSource1.setDataSet(&Table1);
    DataSource2.setDataSet(&Table2);
    DataSource3.setDataSet(&Table3);
    for (db::Dataset* t : {&Table1, &Table2, &Table3}) t->setTableType(TableType::Fox);

    using namespace std::placeholders;
    Table1.BeforeOpen = [this](db::Dataset& d) { Table1BeforeOpen(d); };
    Table1.AfterOpen = [this](db::Dataset& d) { Table1AfterOpen(d); };
    Table1.BeforeClose = [this](db::Dataset& d) { Table1BeforeClose(d); };
    Table1.BeforeInsert = [this](db::Dataset& d) { Table1BeforeInsert(d); };
    Table1.AfterInsert = [this](db::Dataset& d) { Table1AfterInsert(d); };
    Table1.AfterEdit = [this](db::Dataset& d) { Table1AfterEdit(d); };
    Table1.BeforePost = [this](db::Dataset& d) { Table1BeforePost(d); };
    Table1.AfterPost = [this](db::Dataset& d) { Table1AfterPost(d); };
    Table1.BeforeScroll = [this](db::Dataset& d) { Table1BeforeScroll(d); };
    DataSource1.OnDataChange = [this](db::DataSource& s, db::Field* f) { DataSource1DataChange(s, f); };
    Table2.BeforeOpen = [this](db::Dataset& d) { Table2BeforeOpen(d); };
    Table2.AfterOpen = [this](db::Dataset& d) { Table2AfterOpen(d); };
    Table2.AfterClose = [this](db::Dataset& d) { Table2AfterClose(d); };
    Table3.BeforeOpen = [this](db::Dataset& d) { Table3BeforeOpen(d); };
    Table3.AfterOpen = [this](db::Dataset& d) { Table3AfterOpen(d); };
    Table3.AfterClose = [this](db::Dataset& d) { Table3AfterClose(d); };
}

// The close handlers are unhooked first so that closing here does not reach the host or the
// full-text handle. Any engine error is swallowed because a destructor must not throw.
TData::~TData() {
    // The program closes the table before it ends; this only releases the files.
    Table1.BeforeClose = nullptr;
    Table2.AfterClose = nullptr;
    Table3.AfterClose = nullptr;
    try {
        Table1.close();
        Table2.close();
        Table3.close();
    } catch (...) {
    }
}

// ---------------------------------------------------------------- small operations

void TData::BulkBegin() {
    // Only the outermost call of a nested run opens a batch, and only when an index is open and
    // accepts one; ftsBatch_ remembers which handle the batch belongs to.
    if (bulkDepth_ == 0) {
        // The posts of a long run share one full-text transaction.
        const bool batch =
            Fts1 > 0 && fulltext::FtsBeginBatch(Fts1) == fulltext::FullTextIndex::kOk;
        ftsBatch_ = batch ? Fts1 : 0;
    }
    // The depth counts nesting. The wait cursor is pushed once, at depth 0, and only when a GUI
    // application exists, so this code also runs under a plain QCoreApplication.
    if (bulkDepth_++ == 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // Detaching the controls and turbo read are applied on every call, nested or not.
    Table1.disableControls();
    Table1.setTurboRead(true);
}

void TData::BulkEnd() {
    Table1.setTurboRead(false);
    Table1.enableControls();
    // The depth check ignores an unmatched BulkEnd instead of going below 0. The commit and the
    // cursor restore happen only when the outermost call ends.
    if (bulkDepth_ > 0 && --bulkDepth_ == 0) {
        // A handle closed meanwhile has committed on closing.
        if (ftsBatch_ > 0 && ftsBatch_ == Fts1) fulltext::FtsCommitBatch(Fts1);
        ftsBatch_ = 0;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QGuiApplication::restoreOverrideCursor();
    }
}

void TData::PostPending() {
    // Posts only when the table is open and editing; other states are left alone.
    if (Table1.active() && Table1.editing()) Table1.post();
}

void TData::SetQuery(const QString& expression) {
    // Pending edits are posted before the filter changes. The change runs inside a bulk bracket,
    // and the catch block closes that bracket before rethrowing.
    PostPending();
    BulkBegin();
    try {
        Wert.FilterExpression = expression.trimmed();
        if (!Wert.FilterExpression.isEmpty()) {
            // An expression that contains MEMO(, in any case, becomes a record filter; any other
            // expression becomes an engine query. For example, "memo(NOTES) $ 'x'" upper-cases to
            // contain MEMO( and goes to setFilter.
            if (Wert.FilterExpression.toUpper().contains(QLatin1String("MEMO(")))
                Table1.setFilter(Wert.FilterExpression);
            else
                Table1.setQuery(Wert.FilterExpression);
            host_->SetStatus(2, QStringLiteral("Filter: ") + Wert.FilterExpression);
        } else {
            // Clearing only touches an open table and resets just the mechanism that is in use;
            // the status panel is cleared either way.
            if (Table1.active()) {
                if (!Table1.query().isEmpty()) Table1.setQuery(QString());
                if (Table1.hasRecordFilter()) Table1.setFilter(QString());
            }
            host_->SetStatus(2, QString());
        }
    } catch (...) {
        BulkEnd();
        throw;
    }
    BulkEnd();
}

void TData::SetIndex(const QString& name) {
    BulkBegin();
    try {
        if (!name.isEmpty()) {
            int order = 0;
            // Kind 1 tables open a separate index file lying beside the table. The other kinds
            // look up a tag, and a tag order of 0 or less is reported as an engine error.
            if (TableKind == 1) {
                order = Table1.openIndex(QFileInfo(Wert.TablePath).path() + QLatin1Char('/') + name);
            } else {
                order = Table1.orderOfTag(name);
                if (order <= 0)
                    throw engine::EngineError(engine::ErrorCode::Index,
                                              "Index tag not found: " + name.toStdString());
            }
            host_->SetStatus(2, QStringLiteral("Sortiert nach: ") + Table1.tagName(order));
            // Soft seek is switched on only when the order actually changes; choosing the current
            // order again leaves it as it was.
            if (order != Table1.order()) {
                Table1.setSoftSeek(true);
                Table1.setOrder(order);
            }
            SortName = name;
        } else {
            // An empty name returns to record order 0 and turns soft seek off; SortName keeps its
            // last value.
            if (Table1.active()) Table1.setOrder(0);
            host_->SetStatus(2, QStringLiteral("Sortiert nach: Datensatz"));
            Table1.setSoftSeek(false);
        }
    } catch (...) {
        BulkEnd();
        throw;
    }
    BulkEnd();
}

TableKindInfo TData::DetectTableKind(const QString& path) {
    // A file that cannot be read counts as FoxPro.
    const uint8_t b = db::readVersionByte(path).value_or(0x00);
    // Kinds 1 to 3 map to an engine type in TypeForKind. Kind 9 is above 3, so OpenTable offers to
    // convert such a file, and any byte not listed also falls to kind 9.
    switch (b) {
    case 0x00:
    case 0x30:
    case 0xF5:
        return {2, QStringLiteral("FoxPro (.DBF, .FPT, .IDX, .CDX)")};
    case 0x03:
        return {2, QStringLiteral("FoxPro - ohne Memo (.DBF, .IDX, .CDX)")};
    case 0x04:
        return {1, QStringLiteral("dBase IV - ohne Memo (.DBF, .NTX)")};
    case 0x05:
        return {1, QStringLiteral("dBase V - ohne Memo (.DBF, .NTX)")};
    case 0x83:
        return {1, QStringLiteral("dBase III+ (.DBF, .DBT, .NTX)")};
    case 0x7B:
    case 0x8B:
        return {9, QStringLiteral("dBase IV (.DBF, .DBT, .NTX)")};
    case 0x8C:
        return {9, QStringLiteral("dBase 7 (.DBF, .DBT, .MDX)")};
    case 0xE5:
        return {3, QStringLiteral("HiPer-SIx (.DBF, .SMT, .NSX)")};
    default:
        return {9, QStringLiteral("nicht erkannt (.DBF, .DBT, .NTX)")};
    }
}

TableType TData::TypeForKind(int kind, TableType current) {
    switch (kind) {
    // Kind 9, and any other kind not listed, keeps the type the dataset already has.
    case 1: return TableType::Ntx;
    case 2: return TableType::Fox;
    case 3: return TableType::Nsx;
    default: return current;
    }
}

// Kinds other than 1 and 3, including 9, use .FPT.
QString TData::MemoExtension() const {
    switch (TableKind) {
    case 1: return QStringLiteral(".DBT");
    case 3: return QStringLiteral(".SMT");
    default: return QStringLiteral(".FPT");
    }
}

int TData::FileDateNumber(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return 0;
    const QDate d = info.lastModified().date();
    // Month*100+day stays below 10000, so a later day always gives a larger number. Two changes on
    // the same day compare equal because the time of day is dropped.
    return d.year() * 10000 + d.month() * 100 + d.day();
}

QString TData::ShortPath(const QString& path) {
    // Keeps the first three characters and the file name: "D:/a/b/t.dbf" becomes "D:/.../t.dbf".
    return path.left(3) + QStringLiteral(".../") + QFileInfo(path).fileName();
}

void TData::UpdateFromMaster(const QString& tablePath, const QString& extension) {
    const QString master = CompanionPath(Wert.MasterPath, extension);
    const QString mine = CompanionPath(tablePath, extension);
    // Copies only when the master's file is from a later day. A missing local file counts as 0 and
    // is copied; a missing master counts as 0 and nothing happens.
    if (FileDateNumber(mine) < FileDateNumber(master)) zeb::FileCopy(master, mine);
}

void TData::BackupFile(const QString& tablePath, const QString& extension) {
    const QString mine = CompanionPath(tablePath, extension);
    // The backup runs in the opposite direction from UpdateFromMaster and without a date check; a
    // local file that does not exist is skipped.
    if (QFileInfo::exists(mine)) zeb::FileCopy(mine, CompanionPath(Wert.MasterPath, extension));
}

long TData::CheckRecordCount(const QString& path) {
    db::TableHeader header;
    // Returns -1 when the header cannot be opened, after telling the user.
    if (!header.open(path)) {
        ShowMessage(QStringLiteral("Exklusiver Dateizugriff verweigert: ") + path, MsgKind::Error,
                    MsgButtons::Yes);
        return -1;
    }
    // A header that does not fit the file is left to the engine's checks at open.
    if (!header.read()) return 0;
    const std::optional<uint32_t> calculated = header.countByFileSize();
    if (!calculated) return 0;
    bool changed = false;
    // A differing count is repaired only when the user answers Yes.
    if (*calculated != header.recordCount()) {
        const QString text = QStringLiteral("Codeseite:  ") + QString::number(header.codePageMark()) +
                             QStringLiteral("\rFalsche Datensatzanzahl!\r") +
                             QString::number(*calculated) + QStringLiteral(" Datensätze berechnet.\r") +
                             QString::number(header.recordCount()) +
                             QStringLiteral(" Datensätze eingetragen.\r") +
                             QStringLiteral("Soll die Abweichung korrigiert werden?");
        if (ShowMessage(text, MsgKind::Confirmation, MsgButtons::YesNo) == MsgAnswer::Yes) {
            header.setRecordCount(*calculated);
            changed = true;
        }
    }
    // The code page mark is set to 3 without asking whenever it differs.
    if (header.codePageMark() != 3) {
        header.setCodePageMark(3);
        changed = true;
    }
    // The header is written only when something changed. The calculated count is then returned
    // even if the user kept the stored count and only the mark changed.
    if (!changed) return 0;
    header.write();
    return long(*calculated);
}

void TData::CollectNtxFiles(const QString& path) {
    QStringList files;
    // Only the table's own folder is listed, without subfolders, and the match on .NTX ignores
    // case. The result replaces the dataset's extra index list.
    QDirIterator it(QFileInfo(path).path(), QDir::Files);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.endsWith(QLatin1String(".NTX"), Qt::CaseInsensitive)) files << f;
    }
    Table1.setExtraIndexes(files);
}

void TData::SetAllClose() {
    // Callbacks run in the order Fts, Query, Replace; unset ones are skipped.
    for (auto* close : {&CloseFts, &CloseQuery, &CloseReplace})
        if (*close) (*close)();
}

void TData::RunOpenCommand(const QString& command) {
    // Commands shorter than two characters are ignored. LAST must match as a whole word, while the
    // others only need to match at the start; case does not matter.
    if (command.size() < 2) return;
    const QString upper = command.toUpper();
    if (upper == QLatin1String("LAST")) {
        Table1.last();
    } else if (upper.startsWith(QLatin1String("QUERY"))) {
        // Everything after the first '=' is the expression, with single quotes turned to double:
        // "QUERY=NAME='X'" gives NAME="X". If the engine rejects the expression, the query is
        // cleared instead.
        const qsizetype eq = command.indexOf(QLatin1Char('='));
        QString expression = eq < 0 ? QString() : command.mid(eq + 1);
        expression.replace(QLatin1Char('\''), QLatin1Char('"'));
        try {
            SetQuery(expression);
        } catch (const engine::EngineError&) {
            SetQuery(QString());
        }
    } else if (upper.startsWith(QLatin1String("INDEX"))) {
        const qsizetype eq = command.indexOf(QLatin1Char('='));
        // A missing '=' sets an empty index name; the table then moves to its first record.
        Table1.setIndexName(eq < 0 ? QString() : command.mid(eq + 1));
        Table1.first();
    } else if (upper.startsWith(QLatin1String("RECNO"))) {
        // All digits after the five letters are joined, so "RECNO 1 2" gives 12. With no digits,
        // nothing moves.
        QString digits;
        for (QChar c : command.mid(5))
            if (c.isDigit()) digits.append(c);
        bool ok = false;
        const uint recno = digits.toUInt(&ok);
        if (ok) Table1.goTo(recno);
    }
}

// ---------------------------------------------------------------- open and close

void TData::OpenTable(const QString& pathIn) {
    QString path = pathIn;
    // A path that is not a regular file is ignored silently.
    if (!QFileInfo(path).isFile()) return;
    TableKindInfo info = DetectTableKind(path);
    TableKind = info.kind;
    host_->SetStatus(2, QStringLiteral("Datenbank:: ") + info.name);
    // Kinds above 3 cannot be opened in place, so the user may convert the file, and after a
    // conversion the kind is detected again. If the conversion reports failure, opening goes on
    // with the old kind.
    if (TableKind > 3) {
        if (!AskYesNo(QStringLiteral("Der Datenbanktyp kann nicht direkt bearbeitet werden!\r"
                                     "Soll die Datenbank unter anderen Namen konvertiert werden?"),
                      430)) {
            host_->SetStatus(2, QString());
            return;
        }
        if (zeb::ConvertTable(path)) {
            info = DetectTableKind(path);
            TableKind = info.kind;
            host_->SetStatus(2, QStringLiteral("Datenbank:: ") + info.name);
        }
    }
    Table1.setTableType(TypeForKind(TableKind, Table1.tableType()));
    // Append permission is asked anew for every table opened; see Table1BeforeInsert.
    Wert.AppendPermission = 0;

    // Settings are read before the master copies are pulled and before the engine opens, because
    // the update mode, exclusivity and permissions used below come from them.
    host_->SetPlacement(ReadSettings(SettingsPathFor(path), Wert));
    if (Wert.UpdateMode == 1) {
        for (const QString& ext : {QStringLiteral(".DBF"), MemoExtension(), QStringLiteral(".FRM"),
                                   QStringLiteral(".FRF")})
            UpdateFromMaster(path, ext);
    }
    Table1.setExtraIndexes({});
    SortName.clear();
    host_->SetPictureCommands(Wert.PictureSystem > 0);
    // The header check runs only when exclusive access and edit rights are both configured, and
    // before the table is open.
    if (Wert.Exclusive == 1 && Wert.EditPermission > 0) CheckRecordCount(path);

    Table1.setDatabaseName(QFileInfo(path).path());
    Table1.setTableName(path);
    Wert.TablePath = path;
    if (Wert.PictureFolder.isEmpty()) Wert.PictureFolder = QFileInfo(path).path();
    // Update mode 3 or above always opens shared, whatever Exclusive says.
    Table1.setExclusive(Wert.Exclusive > 0 && Wert.UpdateMode < 3);
    // Read-only needs both no edit permission and a settings lock.
    const bool readOnly = Wert.EditPermission == 0 && Wert.SettingsLock > 0;
    Table1.setReadOnly(readOnly);
    if (readOnly) info.name += QStringLiteral(" -Schreibschutz-");

    // open() runs Table1BeforeOpen, which opens the slaves, and Table1AfterOpen, which builds the
    // field lists, the full-text index and the form.
    Table1.open();
    // NTX indexes are gathered only after the open, and only for kind 1.
    if (TableKind == 1) CollectNtxFiles(path);
    DataSource1.setEnabled(true);
    // When the settings hold a filter expression, panel 2 keeps the text set above instead of
    // showing the record count.
    if (Wert.FilterExpression.isEmpty())
        host_->SetStatus(2, QStringLiteral("Datenbank: ") + info.name + QStringLiteral("  ") +
                                QString::number(Table1.recordCount()) + QStringLiteral(" Datensätze"));
    host_->ProcessEvents();
    host_->ShowBasMaske(Wert.EditPermission < 1 ? 1 : 0);
}

void TData::Table1BeforeOpen(db::Dataset&) {
    host_->ClearForm();
    // Slaves are opened before the main table, from the paths in the settings. An empty or missing
    // path skips that slave, and each open runs SlaveBeforeOpen to set its type.
    for (auto [slavePath, table] : {std::pair{Wert.Slave1Path, &Table2}, std::pair{Wert.Slave2Path, &Table3}}) {
        if (slavePath.isEmpty() || !QFileInfo(slavePath).isFile()) continue;
        table->setDatabaseName(QFileInfo(slavePath).path());
        table->setTableName(slavePath);
        table->open();
    }
}

void TData::Table1AfterOpen(db::Dataset& t) {
    MemoFields.clear();
    QStringList names, copyable;
    LastEditField = -1;
    // Both lists keep one entry per field in field order, so the positions in CopyFields match
    // those in FieldNames1. Blob fields get a placeholder in CopyFields instead of their name, and
    // they never count as memo fields.
    for (int i = 0; i < t.fieldCount(); ++i) {
        const db::Field& f = t.field(i);
        names << f.fieldName();
        if (f.isBlob()) {
            copyable << QStringLiteral("-Blobfeld-");
        } else {
            copyable << f.fieldName();
            if (f.isMemo() && MemoFields.size() < 99) MemoFields.push_back(i);
        }
        // An index of -1 after the loop means there is no such field, and Table1BeforePost then
        // stamps nothing.
        if (f.fieldName() == QLatin1String("LAST_EDIT")) LastEditField = i;
    }
    FieldNames1 = names.join(QLatin1Char(','));
    CopyFields = copyable.join(QLatin1Char(','));
    // The record buffer gets one byte more than the record size, zero-filled.
    RecordText.assign(t.table()->recordSize() + 1, '\0');
    LoadFieldOptions(t, Wert.TablePath);
    HasRequiredField = false;
    // HasRequiredField decides, in Table1AfterInsert, whether a new record is posted at once.
    for (const auto& f : t.fields()) HasRequiredField = HasRequiredField || f->required();

    if (!Wert.ProgramTitle.trimmed().isEmpty())
        host_->SetTitles(Wert.ProgramTitle, Wert.ProgramTitle);
    else
        host_->SetTitles(QStringLiteral("Tabulon - ") + Wert.TablePath,
                         QStringLiteral("Tabulon - ") + ShortPath(Wert.TablePath));
    // During the reopen that packs the table, the copy flags, the full-text index and the form are
    // left as they are.
    if (ReopenInProgress) {
        t.enableControls();
        return;
    }
    CopyFlags = LoadCopyFlags(SettingsPathFor(Wert.TablePath), CopyFields);
    const QString ia = CompanionPath(Wert.TablePath, QStringLiteral(".IA"));
    // The .IA index is rebuilt when it is missing or older by day than the table. Otherwise it is
    // opened with a mode chosen by edit permission, and still rebuilt when that open fails or its
    // entry count differs from the record count.
    if (!QFileInfo::exists(ia) || FileDateNumber(ia) < FileDateNumber(Wert.TablePath)) {
        BuildFtsIndex(ia);
    } else {
        Fts1 = fulltext::FtsOpen(QFile::encodeName(ia).constData(), 20,
                                 Wert.EditPermission != 0 ? 0 : 2);
        if (Fts1 <= 0 || fulltext::FtsNumRecs(Fts1) != int32_t(t.recordCount())) {
            if (Fts1 > 0) fulltext::FtsClose(Fts1);
            Fts1 = 0;
            BuildFtsIndex(ia);
        }
    }
    // Attaching after either path lets searches read record texts from Table1.
    AttachFtsTable(Fts1, Table1);
    t.enableControls();
    Wert.FormPath = CompanionPath(Wert.TablePath, QStringLiteral(".FRM"));
    // The pack reopen sets SuppressFormLoad. A form file next to the table wins over the automatic
    // form.
    if (!Wert.SuppressFormLoad) {
        if (QFileInfo::exists(Wert.FormPath)) {
            host_->LoadForm(Wert.FormPath);
            host_->ShowBasMaske(2);
        } else {
            host_->BuildAutoForm();
        }
    }
    host_->RecentRemove(Wert.TablePath);
    host_->SetAutoFormEnabled(true);
    host_->SetMenuState(Wert.EditPermission, true);
    // The command from the settings runs last, once the table, index and form are in place.
    RunOpenCommand(Wert.RunAfterOpen);
}

void TData::CloseTable(bool full) {
    // Nothing happens for a closed table. The path and memo extension are taken before closing and
    // used by the pack, backup and settings steps.
    if (!Table1.active()) return;
    PostPending();
    const QString path = Wert.TablePath;
    const QString memoExt = MemoExtension();
    SetAllClose();
    Table1.close();
    // A partial close, or a table without edit permission, stops right after closing.
    if (!full || Wert.EditPermission == 0) return;

    if (Wert.PackPending > 0 && AskYesNo(QStringLiteral("entferne löschmarkierte Datensätze"), 225)) {
        // The probe opens the file exclusively and closes it at once. It repeats until it succeeds
        // or the user declines, and declining skips the backup and settings steps too.
        for (;;) {
            try {
                engine::Table::open(QFile::encodeName(path).toStdString(),
                                    engine::ShareMode::Exclusive, Table1.tableType())
                    ->close();
                break;
            } catch (const engine::EngineError&) {
                if (ShowMessage(QStringLiteral("Die Datenbank konnte nicht exklusiv geöffnet "
                                               "werden - Wieder versuchen?"),
                                MsgKind::Error, MsgButtons::YesNo, 430) != MsgAnswer::Yes)
                    return;
            }
        }
        // ReopenInProgress and SuppressFormLoad make Table1AfterOpen skip the index, form and copy
        // flags for this reopen. restore undoes them and closes the table again, on success and on
        // error alike.
        ReopenInProgress = true;
        Wert.SuppressFormLoad = 1;
        const int exclusive = Wert.Exclusive;
        Wert.Exclusive = 1;
        Table1.setExclusive(true);
        DataSource1.setEnabled(false);
        auto restore = [&] {
            Wert.Exclusive = exclusive;
            ReopenInProgress = false;
            Wert.SuppressFormLoad = 0;
            Table1.close();
            DataSource1.setEnabled(true);
        };
        try {
            Table1.open();
            zeb::GaugeCreate(QStringLiteral("entferne löschmarkierte Datensätze"),
                             QStringLiteral("Datenbank::"), QString(), path);
            try {
                // Progress reaches the gauge in per cent while the engine removes the marked
                // records; SettingsDirty makes the settings be written at the end.
                Table1.table()->pack([](int percent) {
                    zeb::GaugeStep(QStringLiteral("entferne löschmarkierte Datensätze"),
                                   QStringLiteral("Datenbank::"), QString(), Wert.TablePath, percent);
                });
                Wert.SettingsDirty = 1;
            } catch (...) {
                zeb::GaugeClose();
                throw;
            }
            zeb::GaugeClose();
            // The full-text index is rebuilt because packing removes records, and its entries are
            // addressed by record number.
            Table1.closeIndexes();
            BuildFtsIndex(CompanionPath(path, QStringLiteral(".IA")));
            // PackPending is cleared only when the pack and the rebuild both succeeded.
            Wert.PackPending = 0;
        } catch (...) {
            restore();
            throw;
        }
        restore();
    }

    // The backup needs update mode 2, a table that is not the master itself, and the user's
    // consent.
    if (Wert.UpdateMode == 2 && path != Wert.MasterPath &&
        AskYesNo(QStringLiteral("Sicherheitskopie anlegen unter:\r") + Wert.MasterPath, 230)) {
        for (const QString& ext : {QStringLiteral(".DBF"), memoExt, QStringLiteral(".FRM"),
                                   QStringLiteral(".FRF")})
            BackupFile(path, ext);
    }
    // Table1 is closed on every path that reaches this line, so active() passes false.
    if (Wert.SettingsDirty)
        WriteSettings(SettingsPathFor(path), Wert, host_->Placement(), Table1.active(), CopyFields,
                      CopyFlags);
}

void TData::Table1BeforeClose(db::Dataset& t) {
    // The after-open command is used once per open and is cleared here; the path goes back to the
    // recent list.
    Wert.RunAfterOpen.clear();
    host_->RecentAdd(Wert.TablePath);
    host_->ClearForm();
    host_->SetAutoFormEnabled(false);
    host_->SetTitles(QStringLiteral("Tabulon"), QStringLiteral("Tabulon"));
    t.disableControls();
    t.closeIndexes();
    // Closing the full-text handle here means every way of closing Table1 ends the index. The
    // slaves close after the main table's indexes.
    if (Fts1 > 0) fulltext::FtsClose(Fts1);
    Fts1 = 0;
    for (int panel = 0; panel < 3; ++panel) host_->SetStatus(panel, QString());
    host_->SetMenuState(0, false);
    host_->SetPictureCommands(false);
    FieldNames1.clear();
    RecordText.clear();
    Table2.close();
    Table3.close();
}

// ---------------------------------------------------------------- record events

void TData::AppendRecord() { Table1.append(); }

void TData::Table1BeforeInsert(db::Dataset& t) {
    // Outside copy mode the user is asked once per opened table. A No aborts the insert through
    // db::Abort, a Yes is kept in AppendPermission, and any filter is cleared before the record is
    // added.
    if (!RecordCopyMode) {
        if (!Wert.AppendPermission && AskYesNo(QStringLiteral("Neue Datensätze anfügen?"), 210))
            Wert.AppendPermission = 1;
        if (!Wert.AppendPermission) throw db::Abort{};
        SetQuery(QString());
    }
    HasRequiredField = false;
    for (const auto& f : t.fields()) HasRequiredField = HasRequiredField || f->required();
    // When any copy flag is 1, the flagged fields of the last record are captured as text for
    // Table1AfterInsert; an empty table leaves nothing to carry. In copy mode, CarriedValues keeps
    // what the caller put there.
    if (!RecordCopyMode && CopyFlags.contains(QLatin1Char('1'))) {
        // BeforeScroll runs first on last(); the dataset is in browse state here.
        t.table()->goBottom();
        CarriedValues = t.table()->eof() ? QString() : BuildCopyAllText(t, CopyFlags);
    }
}

void TData::Table1AfterInsert(db::Dataset& t) {
    // Without required fields, the new record is posted at once and then put back into edit, so it
    // already has a record number.
    if (!HasRequiredField) {
        t.post();
        t.edit();
    }
    Wert.FilterExpression.clear();
    // Carried values are pasted after that post, so they land in the edit that follows.
    if ((CopyFlags.contains(QLatin1Char('1')) || RecordCopyMode) && !CarriedValues.isEmpty())
        PasteCopyAllText(t, CarriedValues);
    // statusRecNo_ and statusDeleted_ keep "neue Daten" in panel 1 until DataSource1DataChange
    // sees a different record or delete mark.
    host_->SetStatus(1, QStringLiteral("neue Daten"));
    statusRecNo_ = t.recNo();
    statusDeleted_ = false;
}

void TData::Table1AfterEdit(db::Dataset&) {
    // An edit starts the host's idle timer only with autosave and edit permission both on.
    if (Wert.AutoSave > 0 && Wert.EditPermission > 0) host_->StartIdleTimer();
}

void TData::Table1BeforePost(db::Dataset& t) {
    if (LastEditField < 0) return;
    db::Field& f = t.field(LastEditField);
    // LAST_EDIT receives only the time of day, as HH:mm:ss (for example 14:05:09); a read-only
    // field is left as it is.
    if (!f.readOnly()) f.setAsString(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

void TData::Table1AfterPost(db::Dataset& t) {
    if (Fts1 <= 0 || !t.table()) return;
    const std::string text = fulltext::recordIndexText(*t.table());
    const int32_t recno = int32_t(t.recNo());
    // Index entries are numbered by record number. With 10 entries, posting record 11 adds an
    // entry, and posting record 4 replaces entry 4.
    if (fulltext::FtsNumRecs(Fts1) < recno)
        fulltext::FtsAdd(Fts1, text.c_str());
    else
        fulltext::FtsReplace(Fts1, text.c_str(), recno);
}

void TData::BuildFtsIndex(const QString& iaPath) {
    const QByteArray file = QFile::encodeName(iaPath);
    // Any open handle is closed first, and the new file is created in its place.
    if (Fts1 > 0) fulltext::FtsClose(Fts1);
    Fts1 = fulltext::FtsCreate(file.constData(), 20, 2, 1, 1);
    // On failure, an existing .IA file is opened as a fallback and attached; Fts1 stays 0 when
    // that fails too.
    if (Fts1 <= 0) {
        Fts1 = 0;
        QApplication::beep();
        ShowMessage(QStringLiteral("Fehler beim erstellen der Indexdatei:\r") + iaPath, MsgKind::Error,
                    MsgButtons::Ok, 240);
        if (QFileInfo::exists(iaPath)) Fts1 = std::max(0, fulltext::FtsOpen(file.constData(), 20, 0));
        AttachFtsTable(Fts1, Table1);
        return;
    }
    // The filter is cleared so that the record count and the build cover every record. An empty
    // table returns with the created handle still open.
    SetQuery(QString());
    const uint32_t count = Table1.recordCount();
    if (count == 0) return;
    zeb::GaugeCreate(QStringLiteral("Erstelle Index:"), QString(), iaPath, QString());
    BulkBegin();
    try {
        // Record order is chosen so that the build walks records by number, matching how
        // Table1AfterPost addresses entries.
        SetIndex(QString());
        // One transaction for the whole table: every record's index text in record
        // order; the progress arrives at each new multiple of 3 per cent.
        fulltext::FullTextIndex* index = fulltext::FtsIndex(Fts1);
        if (index)
            fulltext::buildIndex(*Table1.table(), *index, file.toStdString(), [this, &iaPath](int percent) {
                zeb::GaugeStep(QStringLiteral("Erstelle Index:"), QString(), iaPath, QString(), percent);
                host_->ProcessEvents();
            });
        // After the build, the creation handle is closed; the file is opened again once BulkEnd
        // has run, and then attached to Table1.
        fulltext::FtsClose(Fts1);
        Fts1 = 0;
        Table1.first();
    } catch (...) {
        // Errors close the handle, the gauge and the bulk bracket before rethrowing, leaving Fts1
        // at 0.
        if (Fts1 > 0) fulltext::FtsClose(Fts1);
        Fts1 = 0;
        zeb::GaugeClose();
        BulkEnd();
        throw;
    }
    zeb::GaugeClose();
    BulkEnd();
    Fts1 = std::max(0, fulltext::FtsOpen(file.constData(), 20, 0));
    AttachFtsTable(Fts1, Table1);
    Wert.FilterExpression.clear();
}

void TData::Table1BeforeScroll(db::Dataset& t) {
    // An edit in progress is posted before another record becomes current.
    if (t.editing()) t.post();
}

void TData::DataSource1DataChange(db::DataSource&, db::Field*) {
    // Panel 0 always shows the current record number; panel 1 changes only when the record or its
    // delete mark changes.
    if (!Table1.active()) return;
    host_->SetStatus(0, QStringLiteral("Datensatz: ") + QString::number(Table1.recNo()));
    const bool deleted = Table1.isDeleted();
    if (Table1.recNo() != statusRecNo_ || deleted != statusDeleted_) {
        host_->SetStatus(1, deleted ? QStringLiteral("löschmarkiert") : QString());
        statusRecNo_ = Table1.recNo();
        statusDeleted_ = deleted;
    }
    // The slave is narrowed to records whose key equals the control field's value, which is used
    // as both ends of the scope. This needs a valid field index, an active Table2 and a slave
    // order that was accepted.
    if (Wert.ControlField != -1 && SlaveLinked && Table2.active() &&
        Wert.ControlField < Table1.fieldCount()) {
        const QString value = Table1.field(Wert.ControlField).asString();
        Table2.setScope(value, value);
    }
}

// ---------------------------------------------------------------- slaves

void TData::SlaveBeforeOpen(db::Dataset& table) {
    // The slave's engine type follows the kind of its own file; a kind not listed keeps the
    // current type.
    table.setTableType(TypeForKind(DetectTableKind(table.filePath()).kind, table.tableType()));
}

void TData::Table2BeforeOpen(db::Dataset& t) { SlaveBeforeOpen(t); }
void TData::Table3BeforeOpen(db::Dataset& t) { SlaveBeforeOpen(t); }

void TData::Table2AfterOpen(db::Dataset& t) {
    QStringList names;
    for (const auto& f : t.fields()) names << f->fieldName();
    FieldNames2 = names.join(QLatin1Char(','));
    LoadFieldOptions(t, t.filePath());
    // SlaveLinked is true only when the configured order was accepted. With no order configured it
    // keeps its value, which Table2AfterClose resets to false.
    if (Wert.SlaveIndexOrder > 0) {
        try {
            t.setOrder(Wert.SlaveIndexOrder);
            SlaveLinked = t.order() == Wert.SlaveIndexOrder;
        } catch (const engine::EngineError&) {
            SlaveLinked = false;
        }
    }
}

// Table3 gets its names and field options but never a link order.
void TData::Table3AfterOpen(db::Dataset& t) {
    QStringList names;
    for (const auto& f : t.fields()) names << f->fieldName();
    FieldNames3 = names.join(QLatin1Char(','));
    LoadFieldOptions(t, t.filePath());
}

void TData::Table2AfterClose(db::Dataset&) {
    FieldNames2.clear();
    SlaveLinked = false;
}

void TData::Table3AfterClose(db::Dataset&) { FieldNames3.clear(); }

} // namespace tabulon::app
