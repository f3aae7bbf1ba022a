#pragma once
// A dataset over one engine table: the states inactive / browse / edit / insert,
// the events the program's handlers hang on, navigation, editing, fields, orders,
// filters and queries. The program never talks to the engine table directly
// except through table() for operations this layer does not wrap.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/Field.h"
#include "engine/Table.h"

namespace tabulon::db {

class DataSource;

enum class DataSetState { Inactive, Browse, Edit, Insert };

// Thrown by a Before… handler to abandon the operation silently; callers of
// open/append/edit/post let it travel to the top, where it is ignored.
struct Abort {};

class Dataset : public QObject {
    Q_OBJECT
public:
    explicit Dataset(QObject* parent = nullptr);
    ~Dataset() override;

    // ---- set-up (before open) ----
    void setTableType(engine::TableType type) { tableType_ = type; }
    engine::TableType tableType() const { return tableType_; }
    void setDatabaseName(const QString& folder) { databaseName_ = folder; }
    const QString& databaseName() const { return databaseName_; }
    // Table path; a relative name is taken inside databaseName().
    void setTableName(const QString& name) { tableName_ = name; }
    const QString& tableName() const { return tableName_; }
    QString filePath() const;
    void setExclusive(bool on) { exclusive_ = on; }
    bool exclusive() const { return exclusive_; }
    void setReadOnly(bool on) { readOnly_ = on; }
    bool readOnly() const { return readOnly_; }

    // ---- life ----
    void open();  // BeforeOpen, engine open, fields, AfterOpen
    void close(); // BeforeClose (pending edit posted first), engine close, AfterClose
    bool active() const { return table_ != nullptr; }
    DataSetState state() const { return state_; }
    bool editing() const { return state_ == DataSetState::Edit || state_ == DataSetState::Insert; }
    engine::Table* table() const { return table_.get(); }

    // ---- events, named after the program's handlers ----
    using Event = std::function<void(Dataset&)>;
    Event BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    Event BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    Event BeforePost, AfterPost, AfterCancel, BeforeScroll, AfterScroll;

    // ---- navigation (each posts a pending edit first, then BeforeScroll) ----
    void first();
    void last();
    void next();
    void prior();
    void moveBy(long count);
    void goTo(uint32_t recno); // physical record number
    uint32_t recNo() const;
    uint32_t recordCount() const;
    bool eof() const;
    bool bof() const;
    bool isEmpty() const { return recordCount() == 0; }

    // ---- editing ----
    // Asked when a record, append or file lock could not be had within the lock
    // wait (another user holds it): true waits again, false abandons the
    // operation with Abort, the record and the values typed so far kept as they
    // were. Without a handler the lock error travels to the caller.
    using LockWaitHandler = std::function<bool(const Dataset&, const engine::EngineError&)>;
    static void setLockWaitHandler(LockWaitHandler handler);

    void append(); // BeforeInsert, blank record, state insert, AfterInsert
    void edit();   // on an empty table this appends
    void post();   // asks the bound controls for pending values, checks required fields
    void cancel();
    void markDeleted(); // delete mark; the record stays visible
    void recall();
    bool isDeleted() const;
    // Re-reads the current record and tells the controls.
    void refresh();

    // ---- fields ----
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    Field& field(int index) const; // zero-based; throws on a bad index
    Field* findField(const QString& name) const; // case-insensitive; nullptr = none
    Field& fieldByName(const QString& name) const; // throws when missing
    const std::vector<std::unique_ptr<Field>>& fields() const { return fields_; }

    // ---- bulk mode ----
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return disableCount_ > 0; }
    void setTurboRead(bool on);

    // Grids map scroll positions to record numbers only when the dataset is
    // sequenced: no order, filter or query in force and the flag on.
    void setSequenced(bool on) { sequenced_ = on; }
    bool sequenced() const { return sequenced_; }
    bool isSequenced() const;

    // ---- orders ----
    // Tag (or index-file) name of the active order; empty = record order.
    QString indexName() const;
    void setIndexName(const QString& name);
    int order() const;
    void setOrder(int order);           // 0 = record order
    int openIndex(const QString& path); // opens an index file; returns its order, now active
    void closeIndexes();
    QString tagName(int order) const;
    int orderOfTag(const QString& tag) const; // 0 = none
    QString indexKey() const;           // key of the active order
    int orderCount() const;
    // Extra index files the program lists (NTX tables); kept as given.
    void setExtraIndexes(const QStringList& files) { extraIndexes_ = files; }
    const QStringList& extraIndexes() const { return extraIndexes_; }
    void setSoftSeek(bool on);
    bool softSeek() const { return softSeek_; }
    bool seek(const QString& key);
    void setScope(const QString& low, const QString& high);
    void clearScope();

    // ---- filters and queries (empty clears) ----
    void setFilter(const QString& expression);
    QString filter() const { return filter_; }
    void setQuery(const QString& expression);
    QString query() const { return query_; }
    bool hasRecordFilter() const { return !filter_.isEmpty(); }
    uint32_t queryRecordCount();

    // ---- data sources (registered by DataSource::setDataSet) ----
    void attach(DataSource* source);
    void detach(DataSource* source);
    // Tells the bound controls that a field changed (fields call it).
    void fieldChanged(Field* field);

signals:
    void stateChanged(tabulon::db::DataSetState state);

private:
    void setState(DataSetState state);
    void requireActive(const char* what) const;
    void checkBrowseMode(); // posts a pending edit before a move
    template <class Move> void scroll(Move move);
    void recordMoved();
    void notifyData(Field* field);
    void buildFields();
    void checkRequired();
    void releaseLock();
    void reposition();
    template <class Step> void retryWhileLocked(Step step);

    engine::TableType tableType_ = engine::TableType::Fox;
    QString databaseName_, tableName_;
    bool exclusive_ = false, readOnly_ = false, sequenced_ = true, softSeek_ = false;
    std::unique_ptr<engine::Table> table_;
    DataSetState state_ = DataSetState::Inactive;
    std::vector<std::unique_ptr<Field>> fields_;
    std::vector<DataSource*> sources_;
    int disableCount_ = 0;
    bool changedWhileDisabled_ = false;
    std::string savedRecord_; // record as it was when editing began
    uint32_t lockedRecord_ = 0;
    bool eofHit_ = false;
    QStringList extraIndexes_;
    QString filter_, query_;
};

} // namespace tabulon::db
