/*
 * Presents a data source's dataset as a flat QAbstractTableModel with one column per field. For a
 * sequenced dataset, row r is record r + 1. Otherwise the rows are record numbers collected in
 * walked_ by walking the table from the top, one kFetchChunk at a time, through fetchMore. row()
 * supplies the cell contents: it reads a record by moving the table away and back, and keeps the
 * result in cache_ keyed by record number. The source's signals either reload everything or insert
 * or refresh single rows, and setData writes through the dataset's edit state.
 */
#include "controls/TableModel.h"

#include <QColor>

#include "controls/FieldBinding.h"
#include "db/Ansi.h"
#include "engine/Table.h"

namespace tabulon::controls {

namespace {
// When the cache holds this many rows, it is emptied as a whole before the next insert.
constexpr int kCacheLimit = 4000;
constexpr int kFetchChunk = 256;
// 8 << 20 bytes is 8 MiB; a larger blob leaves its raw cell value empty.
constexpr size_t kBlobLimit = 8u << 20; // pictures larger than this are not shown in cells
} // namespace

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Filter, query and order joined by QChar(1). A change in any of them changes the key, which
// reload keeps in shape_ for comparison. The key is empty while no dataset is open.
QString TableModel::shapeKey() const {
    db::Dataset* d = dataset();
    if (!d || !d->active()) return {};
    return d->filter() + QChar(1) + d->query() + QChar(1) + QString::number(d->order());
}

TableModel::~TableModel() {
    if (source_) {
        disconnect(dataConn_);
        disconnect(stateConn_);
    }
}

db::Dataset* TableModel::dataset() const { return source_ ? source_->dataSet() : nullptr; }

void TableModel::setDataSource(db::DataSource* source) {
    if (source_ == source) return;
    if (source_) {
        disconnect(dataConn_);
        disconnect(stateConn_);
    }
    source_ = source;
    if (source_) {
        dataConn_ = connect(source_, &db::DataSource::dataChanged, this,
                            [this](db::Field* f) { sourceDataChanged(f); });
        stateConn_ = connect(source_, &db::DataSource::stateChanged, this, [this] { stateChanged(); });
    }
    reload();
}

// Everything derived from the dataset is dropped inside one model reset; the field and record
// counts are taken only while the dataset is open.
void TableModel::reload() {
    beginResetModel();
    cache_.clear();
    walked_.clear();
    walkedAll_ = false;
    columns_ = 0;
    count_ = 0;
    db::Dataset* d = dataset();
    if (d && d->active()) {
        columns_ = d->fieldCount();
        sequenced_ = d->isSequenced();
        if (sequenced_) count_ = d->recordCount();
    }
    shape_ = shapeKey();
    endResetModel();
}

void TableModel::stateChanged() {
    db::Dataset* d = dataset();
    const bool active = d && d->active();
    // Reloads only when the dataset closes while columns are shown, or when it is open with a
    // different field count. Other changes are left to sourceDataChanged.
    if (!active && columns_ > 0) reload();
    else if (active && columns_ != d->fieldCount()) reload();
}

void TableModel::sourceDataChanged(db::Field* field) {
    db::Dataset* d = dataset();
    if (!d || !d->active()) {
        if (columns_ > 0) reload();
        return;
    }
    if (columns_ != d->fieldCount() || d->isSequenced() != sequenced_) {
        reload();
        return;
    }
    // A null field means a record-level change. Sequenced: a larger count inserts rows at the end
    // (10 to 12 inserts rows 10 and 11), and a smaller count reloads. Walked: a new shape reloads.
    // Once the table is fully walked, a current record missing from walked_ must be new, so that
    // reloads too.
    if (field == nullptr) {
        if (sequenced_) {
            const uint32_t now = d->recordCount();
            if (now > count_) {
                beginInsertRows({}, int(count_), int(now) - 1);
                count_ = now;
                endInsertRows();
            } else if (now < count_) {
                reload();
                return;
            }
        } else if (shapeKey() != shape_) {
            reload(); // a new filter, query or order shows other rows
            return;
        } else if (walkedAll_ && !d->table()->eof() && !d->table()->dirty() &&
                   rowOf(d->recNo()) < 0) {
            reload(); // appended behind the rows walked so far
            return;
        }
    } else if (shapeKey() != shape_) {
        reload();
        return;
    }
    // The current record may have changed: read it again.
    engine::Table* t = d->table();
    if (t->eof()) return;
    // The cached copy of the current record is dropped, and its row, if known, is announced as
    // changed so views read it again. In walked mode the row is found by scanning walked_ without
    // fetching.
    cache_.remove(t->recno());
    const int r = sequenced_ ? int(t->recno()) - 1 : -1;
    if (r >= 0 && r < rowCount())
        emit QAbstractTableModel::dataChanged(index(r, 0), index(r, columns_ - 1));
    else if (!sequenced_) {
        for (size_t i = 0; i < walked_.size(); ++i)
            if (walked_[i] == t->recno()) {
                emit QAbstractTableModel::dataChanged(index(int(i), 0), index(int(i), columns_ - 1));
                break;
            }
    }
}

int TableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // Row counts are ints, so a record count above 0x7FFFFFFF is clamped.
    return sequenced_ ? int(std::min<uint32_t>(count_, 0x7FFFFFFF)) : int(walked_.size());
}

int TableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

uint32_t TableModel::recordAt(int row) const {
    if (row < 0) return 0;
    // Record numbers start at 1, so 0 means no record. Row 0 is record 1 when sequenced, otherwise
    // walked_[0].
    if (sequenced_) return uint32_t(row) < count_ ? uint32_t(row) + 1 : 0;
    return size_t(row) < walked_.size() ? walked_[size_t(row)] : 0;
}

db::Field* TableModel::fieldAt(int column) const {
    db::Dataset* d = dataset();
    if (!d || !d->active() || column < 0 || column >= d->fieldCount()) return nullptr;
    return &d->field(column);
}

bool TableModel::canFetchMore(const QModelIndex& parent) const {
    if (parent.isValid() || sequenced_ || walkedAll_) return false;
    db::Dataset* d = dataset();
    return d && d->active();
}

void TableModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    db::Dataset* d = dataset();
    engine::Table* t = d->table();
    // With an edit in progress nothing is fetched and walkedAll_ stays false, so a later call can
    // try again.
    if (t->dirty()) return; // an edit in progress keeps the record buffer
    const uint32_t saved = t->recno();
    std::vector<uint32_t> more;
    try {
        if (walked_.empty()) {
            t->goTop();
        } else {
            t->go(walked_.back());
            t->skip(1);
        }
        while (!t->eof() && more.size() < size_t(kFetchChunk)) {
            more.push_back(t->recno());
            t->skip(1);
        }
        if (t->eof()) walkedAll_ = true;
        // The table goes back to the saved record, so the user's position is unchanged. An engine
        // error ends walking for good, but the rows found so far are still added.
        t->go(saved);
    } catch (const engine::EngineError&) {
        walkedAll_ = true;
        try {
            t->go(saved);
        } catch (...) {
        }
    }
    if (more.empty()) return;
    beginInsertRows({}, int(walked_.size()), int(walked_.size() + more.size()) - 1);
    walked_.insert(walked_.end(), more.begin(), more.end());
    endInsertRows();
}

int TableModel::rowOf(uint32_t recno) {
    if (recno == 0) return -1;
    if (sequenced_) return recno <= count_ ? int(recno) - 1 : -1;
    // The record may lie beyond what has been walked. Up to 41 further chunks, about 10,500 rows,
    // are fetched before giving up, and a fetch that adds nothing also ends the search.
    for (int rounds = 0;; ++rounds) {
        for (size_t i = 0; i < walked_.size(); ++i)
            if (walked_[i] == recno) return int(i);
        if (!canFetchMore({}) || rounds > 40) return -1;
        const size_t before = walked_.size();
        fetchMore({});
        if (walked_.size() == before) return -1;
    }
}

int TableModel::currentRow() {
    db::Dataset* d = dataset();
    if (!d || !d->active() || d->table()->eof()) return -1;
    return rowOf(d->recNo());
}

bool TableModel::moveTo(int row) {
    const uint32_t recno = recordAt(row);
    db::Dataset* d = dataset();
    if (!recno || !d || !d->active()) return false;
    // Already on that record, so the table is not moved.
    if (d->recNo() == recno && !d->table()->eof()) return true;
    try {
        d->goTo(recno);
    } catch (const db::Abort&) {
        return false;
    } catch (const engine::EngineError& e) {
        ReportError(db::ErrorText(e));
        return false;
    }
    // The move may end elsewhere, so success is checked against the record actually reached.
    return d->recNo() == recno;
}

// Reads whatever record the table holds at the moment, so callers position the table first.
void TableModel::fillRow(Row& out) const {
    db::Dataset* d = dataset();
    out.display.resize(columns_);
    out.raw.resize(columns_);
    for (int c = 0; c < columns_; ++c) {
        const db::Field& f = d->field(c);
        switch (f.kind()) {
        case db::FieldKind::Boolean:
            out.display[c] = f.displayText();
            out.raw[c] = f.isNull() ? QVariant() : QVariant(f.asBoolean());
            break;
        case db::FieldKind::Memo:
            out.display[c] = f.asString();
            out.raw[c] = out.display[c];
            break;
        case db::FieldKind::Blob: {
            out.display[c] = QString();
            // Only a field with a stored block is read, and its bytes are kept only up to
            // kBlobLimit.
            if (d->table()->memoBlock(f.number()) != 0) {
                const std::string bytes = f.asBytes();
                if (bytes.size() <= kBlobLimit)
                    out.raw[c] = QByteArray(bytes.data(), qsizetype(bytes.size()));
            }
            break;
        }
        default: {
            out.display[c] = f.displayText();
            QString edit = f.asString();
            // Numbers get a decimal comma for editing ("12.50" becomes "12,50"); the display text
            // keeps the field's own form.
            if (f.isNumeric()) edit.replace(QLatin1Char('.'), QLatin1Char(','));
            out.raw[c] = edit;
            break;
        }
        }
    }
    out.deleted = d->table()->deleted();
}

// Declared const, but it moves the table. The current record is read as it stands, unsaved edit
// included. Otherwise nothing is read while the table is dirty, and afterwards the table returns
// to the saved record, through go() from end of file or loadRecord() elsewhere.
bool TableModel::readRecord(uint32_t recno, Row& out) const {
    db::Dataset* d = dataset();
    if (!d || !d->active()) return false;
    engine::Table* t = d->table();
    ++rowsRead_;
    try {
        if (recno == t->recno() && !t->eof()) {
            fillRow(out); // the current record, with any edit in progress
            return true;
        }
        if (t->dirty()) return false; // never disturb an edit in progress
        const uint32_t saved = t->recno();
        if (t->eof()) {
            t->go(recno);
            if (!t->eof()) fillRow(out);
            const bool ok = !t->eof();
            t->go(saved);
            return ok;
        }
        if (!t->loadRecord(recno)) return false;
        fillRow(out);
        t->loadRecord(saved);
        return true;
    } catch (const engine::EngineError&) {
        try {
            t->go(d->recNo());
        } catch (...) {
        }
        return false;
    }
}

const TableModel::Row* TableModel::row(int r) const {
    const uint32_t recno = recordAt(r);
    if (!recno) return nullptr;
    auto it = cache_.find(recno);
    if (it != cache_.end()) return &it.value();
    Row fresh;
    // A failed read caches nothing, so the row is tried again on the next request.
    if (!readRecord(recno, fresh)) return nullptr;
    if (cache_.size() >= kCacheLimit) cache_.clear();
    return &cache_.insert(recno, std::move(fresh)).value();
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= columns_) return {};
    const Row* r = row(index.row());
    if (!r) return {};
    const int c = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return r->display.value(c);
    case Qt::EditRole:
        return r->raw.value(c);
    case kRawRole:
        return r->raw.value(c);
    case kKindRole:
        return int(dataset()->field(c).kind());
    case kDeletedRole:
        return r->deleted;
    case Qt::TextAlignmentRole:
        if (dataset()->field(c).isNumeric()) return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        if (r->deleted) return QColor(Qt::gray);
        return {};
    default:
        return {};
    }
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid()) return false;
    db::Field* f = fieldAt(index.column());
    if (!f || f->readOnly() || !moveTo(index.row())) return false;
    db::Dataset* d = dataset();
    try {
        // A Boolean field takes a real bool directly; everything else goes in as text. checkText
        // runs before the dataset enters edit state, and an Abort only sets abandoned_.
        const bool logical =
            f->kind() == db::FieldKind::Boolean && value.typeId() == QMetaType::Bool;
        if (!logical) f->checkText(value.toString()); // nothing is changed for refused text
        if (!d->editing()) d->edit();
        if (logical)
            f->setAsBoolean(value.toBool());
        else
            f->setAsString(value.toString());
    } catch (const db::Abort&) {
        abandoned_ = true;
        return false;
    } catch (const engine::EngineError& e) {
        ReportError(db::ErrorText(e));
        return false;
    }
    return true;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        db::Field* f = fieldAt(section);
        return f ? f->displayLabel() : QVariant();
    }
    // Row headers show the record number, not the row index.
    const uint32_t recno = recordAt(section);
    return recno ? QVariant(qulonglong(recno)) : QVariant();
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    db::Field* f = fieldAt(index.column());
    // A cell is editable only when the model allows it, the field is writable and typed as text,
    // and neither the dataset nor its table is read-only.
    if (editable_ && f && !f->readOnly() && f->kind() != db::FieldKind::Memo &&
        f->kind() != db::FieldKind::Blob && f->kind() != db::FieldKind::Boolean &&
        f->kind() != db::FieldKind::DateTime) { // the time of day cannot be typed here
        db::Dataset* d = dataset();
        if (!d->readOnly() && !d->table()->readOnly()) flags |= Qt::ItemIsEditable;
    }
    return flags;
}

} // namespace tabulon::controls
