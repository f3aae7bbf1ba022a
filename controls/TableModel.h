#pragma once
// The grid's model of a dataset: one row per record, one column per field. It
// reads only the rows the view asks for, through the engine's record-number
// access, and keeps a bounded cache of them, so a table of millions of records
// opens and scrolls at once.
#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <QVector>
#include <utility>
#include <vector>

#include "db/DataSource.h"
#include "db/Dataset.h"

namespace tabulon::controls {

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TableModel(QObject* parent = nullptr);
    ~TableModel() override;

    void setDataSource(db::DataSource* source);
    db::DataSource* dataSource() const { return source_; }
    db::Dataset* dataset() const;
    void setEditable(bool on) { editable_ = on; }
    bool editable() const { return editable_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Record number shown in a row (0 = none); row of a record (-1 = not known).
    uint32_t recordAt(int row) const;
    int rowOf(uint32_t recno);
    // Row of the dataset's current record.
    int currentRow();
    // Makes the row's record the current one of the dataset.
    bool moveTo(int row);
    db::Field* fieldAt(int column) const;
    // Whether the last setData was given up (the record locked by another user
    // and the wait abandoned); the editor then keeps its text. Clears the flag.
    bool takeAbandoned() { return std::exchange(abandoned_, false); }

    // Rows read from the table so far (each read of one record counts once).
    long rowsRead() const { return rowsRead_; }
    void resetCounters() { rowsRead_ = 0; }
    // Drops the cache and re-reads the shape (record moved, table reopened).
    void reload();

    static constexpr int kRawRole = Qt::UserRole + 1;     // bool / text / bytes by kind
    static constexpr int kKindRole = Qt::UserRole + 2;    // db::FieldKind as int
    static constexpr int kDeletedRole = Qt::UserRole + 3; // delete mark of the row

private:
    struct Row {
        QVector<QVariant> display; // text per column
        QVector<QVariant> raw;     // typed value per column
        bool deleted = false;
    };
    const Row* row(int r) const;
    bool readRecord(uint32_t recno, Row& out) const;
    void fillRow(Row& out) const;
    void sourceDataChanged(db::Field* field);
    void stateChanged();
    QString shapeKey() const;

    QPointer<db::DataSource> source_;
    bool abandoned_ = false;
    QMetaObject::Connection dataConn_, stateConn_;
    bool editable_ = false;
    bool sequenced_ = true;
    int columns_ = 0;
    uint32_t count_ = 0;                   // sequenced: the table's record count
    std::vector<uint32_t> walked_;         // otherwise: record numbers walked so far
    bool walkedAll_ = false;
    QString shape_;                        // filter, query and order the rows were walked in
    mutable QHash<uint32_t, Row> cache_;   // by record number
    mutable long rowsRead_ = 0;
};

} // namespace tabulon::controls
