#pragma once
// TData: the open table (Table1), its two slave tables, their data sources, and
// everything that happens around opening, editing and closing a table.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "app/data/DataHost.h"
#include "app/data/Wert.h"
#include "db/DataSource.h"
#include "db/Dataset.h"

namespace tabulon::app {

struct TableKindInfo {
    int kind = 2;
    QString name;
};

class TData : public QObject {
    Q_OBJECT
public:
    explicit TData(TDataHost* host, QObject* parent = nullptr);
    ~TData() override;

    db::DataSource DataSource1;
    int32_t Fts1 = 0; // full-text index handle of Table1, 0 = none open
    db::DataSource DataSource2;
    db::DataSource DataSource3;
    db::Dataset Table1;
    db::Dataset Table2;
    db::Dataset Table3;

    // ---- state, in the module's order ----
    bool SlaveLinked = false;
    bool ReopenInProgress = false;
    bool HasRequiredField = false;
    std::string RecordText;
    std::vector<int> MemoFields; // zero-based, at most 99
    int TableKind = 2;
    QString SortName;
    std::function<void()> CloseFts, CloseQuery, CloseReplace; // SetAllClose, in this order
    QString FieldNames1, FieldNames2, FieldNames3;
    QString CopyFields;
    QString CopyFlags;
    int LastEditField = -1;
    uint8_t RecordCopyMode = 0;
    QString CarriedValues;

    // ---- operations ----
    void BulkBegin();
    void BulkEnd();
    void PostPending();
    void SetQuery(const QString& expression);
    void SetIndex(const QString& name);
    static TableKindInfo DetectTableKind(const QString& path);
    void OpenTable(const QString& path);
    void CloseTable(bool full);
    void CollectNtxFiles(const QString& path);
    void BuildFtsIndex(const QString& iaPath);
    void RunOpenCommand(const QString& command);
    void SetAllClose();
    // Returns the repaired count, 0 when nothing changed, -1 when the file was refused.
    long CheckRecordCount(const QString& path);
    void UpdateFromMaster(const QString& tablePath, const QString& extension);
    void BackupFile(const QString& tablePath, const QString& extension);
    static int FileDateNumber(const QString& path); // yyyymmdd, 0 when missing
    static QString ShortPath(const QString& path);
    QString MemoExtension() const;
    void AppendRecord(); // BtNext at the end, new-record command

    // ---- table events ----
    void Table1BeforeOpen(db::Dataset&);
    void Table1AfterOpen(db::Dataset&);
    void Table1BeforeClose(db::Dataset&);
    void Table1BeforeInsert(db::Dataset&);
    void Table1AfterInsert(db::Dataset&);
    void Table1AfterEdit(db::Dataset&);
    void Table1BeforePost(db::Dataset&);
    void Table1AfterPost(db::Dataset&);
    void Table1BeforeScroll(db::Dataset&);
    void DataSource1DataChange(db::DataSource&, db::Field*);
    void Table2BeforeOpen(db::Dataset&);
    void Table2AfterOpen(db::Dataset&);
    void Table2AfterClose(db::Dataset&);
    void Table3BeforeOpen(db::Dataset&);
    void Table3AfterOpen(db::Dataset&);
    void Table3AfterClose(db::Dataset&);

    TDataHost* host() const { return host_; }

private:
    // What status panel 1 last showed for: "neue Daten" stays until another
    // record is current or the delete mark changes.
    long statusRecNo_ = -1;
    bool statusDeleted_ = false;

    void SlaveBeforeOpen(db::Dataset& table);
    static engine::TableType TypeForKind(int kind, engine::TableType current);
    TDataHost* host_;
    int bulkDepth_ = 0;
    int32_t ftsBatch_ = 0; // Fts1 as it was when the outermost BulkBegin opened its batch
};

} // namespace tabulon::app
