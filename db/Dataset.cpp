/*
 * Wraps one engine table as a dataset with Browse, Edit and Insert states, and notifies its
 * attached DataSources after moves and changes. Moves go through scroll, which posts a pending
 * edit first, runs the Before and After handlers and announces the whole record. edit locks the
 * current record in shared mode and reads it again, post collects the controls' pending values,
 * checks required fields and commits, and cancel reverts or commits the saved record. A refused
 * lock is retried through one process-wide lock-wait handler, and disableControls and
 * enableControls hold notifications back and replay one whole-record change at the end.
 */
#include "db/Dataset.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "db/Ansi.h"
#include "db/DataSource.h"
#include "db/EngineBridge.h"

namespace tabulon::db {

using engine::EngineError;
using engine::ErrorCode;

Dataset::Dataset(QObject* parent) : QObject(parent) {}

Dataset::~Dataset() {
    // Pending edits are not written by a destructor; the owner closes first.
    if (table_) {
        try {
            if (editing()) cancel();
            table_->close();
        } catch (...) {
        }
    }
    // Each source forgets this dataset now, so none calls detach on it later.
    for (DataSource* source : sources_) source->dataset_ = nullptr;
}

QString Dataset::filePath() const {
    // A relative table name with a database folder gets the folder in front: "cust.dbf" in "/data"
    // gives "/data/cust.dbf".
    if (tableName_.isEmpty() || QDir::isAbsolutePath(tableName_) || databaseName_.isEmpty())
        return tableName_;
    return QDir(databaseName_).filePath(tableName_);
}

void Dataset::requireActive(const char* what) const {
    if (!table_)
        throw EngineError(ErrorCode::InvalidArgument,
                          std::string("Cannot ") + what + " a closed dataset");
}

// ---- life ----

void Dataset::open() {
    // Opening an open dataset does nothing; BeforeOpen is not called either.
    if (table_) return;
    if (BeforeOpen) BeforeOpen(*this);
    const QString path = filePath();
    // readOnly_ wins over exclusive_; with neither set, the table opens shared.
    const engine::ShareMode mode = readOnly_    ? engine::ShareMode::ReadOnly
                                   : exclusive_ ? engine::ShareMode::Exclusive
                                                : engine::ShareMode::Shared;
    table_ = engine::Table::open(QFile::encodeName(path).toStdString(), mode, tableType_);
    // If building fields or the first move fails, the table is dropped, so the dataset stays
    // closed and open can be called again.
    try {
        buildFields();
        table_->goTop();
    } catch (...) {
        fields_.clear();
        table_.reset();
        throw;
    }
    filter_.clear();
    query_.clear();
    eofHit_ = false;
    setState(DataSetState::Browse);
    // Sources are told active directly, even while controls are disabled, and then the first
    // record is announced.
    for (DataSource* source : sources_) source->notifyActive(true);
    notifyData(nullptr);
    if (AfterOpen) AfterOpen(*this);
}

void Dataset::close() {
    if (!table_) return;
    if (BeforeClose) BeforeClose(*this);
    if (!table_) return; // a handler closed it already
    if (editing()) cancel();
    releaseLock();
    // table_ is emptied before any notification, so handlers and a throwing close both find the
    // dataset closed.
    std::unique_ptr<engine::Table> closing = std::move(table_);
    fields_.clear();
    filter_.clear();
    query_.clear();
    setState(DataSetState::Inactive);
    for (DataSource* source : sources_) source->notifyActive(false);
    closing->close(); // may throw on a failed write; the dataset is closed either way
    closing.reset();
    if (AfterClose) AfterClose(*this);
}

void Dataset::buildFields() {
    fields_.clear();
    // One Field per engine column; position i in fields_ is engine field i.
    for (int i = 0; i < table_->fieldCount(); ++i)
        fields_.push_back(std::make_unique<Field>(*this, i));
}

// ---- state and notifications ----

void Dataset::setState(DataSetState state) {
    if (state_ == state) return;
    state_ = state;
    // The Qt signal fires even while controls are disabled; only the source notifications wait.
    emit stateChanged(state);
    if (disableCount_ > 0) {
        changedWhileDisabled_ = true;
        return;
    }
    for (DataSource* source : sources_) source->notifyState();
}

void Dataset::notifyData(Field* field) {
    if (disableCount_ > 0) {
        changedWhileDisabled_ = true;
        return;
    }
    // A copy, since a source may detach while it is being told.
    const std::vector<DataSource*> sources = sources_;
    for (DataSource* source : sources) source->notifyData(field);
}

void Dataset::fieldChanged(Field* field) { notifyData(field); }

void Dataset::attach(DataSource* source) {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
        sources_.push_back(source);
}

void Dataset::detach(DataSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void Dataset::disableControls() { ++disableCount_; }

void Dataset::enableControls() {
    if (disableCount_ == 0) return;
    // Two disables need two enables: the replay happens only on the last one, and only if
    // something changed in between.
    if (--disableCount_ > 0 || !changedWhileDisabled_) return;
    changedWhileDisabled_ = false;
    for (DataSource* source : sources_) source->notifyState();
    notifyData(nullptr);
}

void Dataset::setTurboRead(bool on) {
    if (table_) table_->setFastRead(on);
}

bool Dataset::isSequenced() const {
    if (!sequenced_ || !table_) return false;
    // Sequenced only in natural order, that is, with no filter, no query and order 0.
    return filter_.isEmpty() && query_.isEmpty() && order() == 0;
}

// ---- navigation ----

void Dataset::checkBrowseMode() {
    if (editing()) post();
}

// Every move first posts a pending edit, so a move can throw what post throws before the cursor
// changes.
template <class Move> void Dataset::scroll(Move move) {
    requireActive("move in");
    checkBrowseMode();
    if (BeforeScroll) BeforeScroll(*this);
    // The end-of-file mark is cleared before each move; only moveBy sets it again.
    eofHit_ = false;
    move();
    notifyData(nullptr);
    if (AfterScroll) AfterScroll(*this);
}

void Dataset::first() {
    scroll([this] { table_->goTop(); });
}

void Dataset::last() {
    scroll([this] { table_->goBottom(); });
}

void Dataset::next() { moveBy(1); }
void Dataset::prior() { moveBy(-1); }

void Dataset::moveBy(long count) {
    scroll([this, count] {
        // A count of 0 does not move but still announces the record and runs the scroll handlers.
        if (count != 0) table_->skip(count);
        // Moving forward past the last record reports end of file but keeps
        // the last record current, so the controls never show an empty record.
        if (count > 0 && table_->eof()) {
            table_->goBottom();
            // If goBottom reaches a record, end of file is still reported through eofHit_; on an
            // empty table goBottom leaves table_->eof() set, which already reports it.
            eofHit_ = !table_->eof();
        }
    });
}

void Dataset::goTo(uint32_t recno) {
    scroll([this, recno] { table_->go(recno); });
}

uint32_t Dataset::recNo() const { return table_ ? table_->recno() : 0; }
uint32_t Dataset::recordCount() const { return table_ ? table_->recordCount() : 0; }
// A closed dataset reports both eof and bof.
bool Dataset::eof() const { return !table_ || eofHit_ || table_->eof(); }
bool Dataset::bof() const { return !table_ || table_->bof(); }

// ---- editing ----

namespace {
Dataset::LockWaitHandler& lockWaitHandler() {
    // A single handler for all datasets; while it is empty, a lock refusal is thrown as it is.
    static Dataset::LockWaitHandler handler;
    return handler;
}
} // namespace

void Dataset::setLockWaitHandler(LockWaitHandler handler) {
    lockWaitHandler() = std::move(handler);
}

// A lock refused after the engine's wait: the step left the files and the
// record buffer as they were, so it can simply run again.
template <class Step> void Dataset::retryWhileLocked(Step step) {
    // The loop ends only by success, by a non-lock error, or by the handler giving up.
    for (;;) {
        try {
            step();
            return;
        } catch (const EngineError& e) {
            // Only lock refusals are retried, and only when a handler is set.
            if (e.code() != ErrorCode::Locked || !lockWaitHandler()) throw;
            // When the handler returns false, the caller receives Abort instead of the engine's
            // lock error.
            if (!lockWaitHandler()(*this, e)) throw Abort{};
        }
    }
}

void Dataset::append() {
    requireActive("append to");
    if (readOnly_ || table_->readOnly())
        throw EngineError(ErrorCode::ReadOnly, "Cannot modify a read-only dataset.\rFile: " +
                                                   table_->path(), table_->path());
    checkBrowseMode();
    if (BeforeInsert) BeforeInsert(*this);
    if (BeforeScroll) BeforeScroll(*this);
    eofHit_ = false;
    table_->appendBlank();
    // The blank record is kept so cancel can put it back after fields were changed.
    savedRecord_.assign(table_->rawRecord());
    setState(DataSetState::Insert);
    notifyData(nullptr);
    if (AfterInsert) AfterInsert(*this);
    if (AfterScroll) AfterScroll(*this);
}

void Dataset::edit() {
    if (editing()) return;
    requireActive("edit");
    // An empty table has no record to edit, so edit becomes append and the state Insert.
    if (table_->recordCount() == 0) {
        append();
        return;
    }
    if (readOnly_ || table_->readOnly())
        throw EngineError(ErrorCode::ReadOnly, "Cannot modify a read-only dataset.\rFile: " +
                                                   table_->path(), table_->path());
    if (table_->eof())
        throw EngineError(ErrorCode::InvalidArgument, "No current record.\rFile: " +
                                                          table_->path(), table_->path());
    if (BeforeEdit) BeforeEdit(*this);
    // Only a shared open locks the record; read-only was refused above, and exclusive holds the
    // file alone.
    if (table_->mode() == engine::ShareMode::Shared) {
        retryWhileLocked([this] {
            if (!table_->lockRecord(table_->recno()))
                throw EngineError(ErrorCode::Locked,
                                  "Record " + std::to_string(table_->recno()) +
                                      " is locked by another user\rFile: " + table_->path(),
                                  table_->path());
        });
        // Kept for releaseLock, which unlocks exactly this record number.
        lockedRecord_ = table_->recno();
        // Read again under the lock: another user may have changed the record
        // since it was shown, and the whole record is written back.
        const bool fast = table_->fastRead();
        // The reload runs with fast read off, and fast read is switched back on only if it was on
        // before.
        if (fast) table_->setFastRead(false);
        table_->loadRecord(table_->recno());
        if (fast) table_->setFastRead(true);
    }
    // Taken after the reload, so cancel compares against the record as stored under the lock.
    savedRecord_.assign(table_->rawRecord());
    setState(DataSetState::Edit);
    notifyData(nullptr);
    if (AfterEdit) AfterEdit(*this);
}

void Dataset::checkRequired() {
    for (const auto& field : fields_) {
        // Read-only fields are never checked, and a value of only spaces counts as empty.
        if (!field->required() || field->readOnly()) continue;
        if (field->isNull() || field->asString().trimmed().isEmpty())
            throw EngineError(ErrorCode::InvalidArgument,
                              "Field '" + toAnsiString(field->displayLabel()) +
                                  "' must have a value",
                              table_->path());
    }
}

void Dataset::post() {
    if (!table_ || !editing()) return;
    const std::vector<DataSource*> sources = sources_;
    // Controls hand over pending text first, so BeforePost and the required check see it; a
    // control that throws here stops the post with the dataset still editing.
    for (DataSource* source : sources) source->collectPending();
    if (BeforePost) BeforePost(*this);
    checkRequired();
    retryWhileLocked([this] { table_->commit(); });
    table_->flush(); // what the user saved is in the file, not held back
    // The lock is released only after the commit and the flush have succeeded.
    releaseLock();
    savedRecord_.clear();
    setState(DataSetState::Browse);
    notifyData(nullptr);
    if (AfterPost) AfterPost(*this);
}

void Dataset::cancel() {
    if (!table_ || !editing()) return;
    // An appended record is already in the file (as with every xBase append); a
    // cancelled insert leaves it blank and commits it so the indexes carry it too.
    if (state_ == DataSetState::Edit) {
        // An edit leaves nothing written, so no commit or flush follows.
        table_->revert(); // the record as stored; nothing to write, no lock to wait for
    } else {
        // The saved blank is put back only when fields changed; the commit runs either way.
        if (!savedRecord_.empty() && table_->rawRecord() != savedRecord_)
            table_->putRawRecord(savedRecord_);
        retryWhileLocked([this] { table_->commit(); });
        table_->flush();
    }
    releaseLock();
    savedRecord_.clear();
    setState(DataSetState::Browse);
    notifyData(nullptr);
    if (AfterCancel) AfterCancel(*this);
}

void Dataset::releaseLock() {
    // A value of 0 means no lock is held.
    if (lockedRecord_ && table_) table_->unlockRecord(lockedRecord_);
    lockedRecord_ = 0;
}

void Dataset::markDeleted() {
    requireActive("delete in");
    checkBrowseMode();
    // At end of file there is no record: nothing is marked and nothing is announced.
    if (table_->eof()) return;
    try {
        retryWhileLocked([this] {
            table_->deleteRecord();
            // The commit runs only if the engine reports the record buffer as changed.
            if (table_->dirty()) table_->commit();
        });
        table_->flush(); // the mark is in the file, not held back
    } catch (const Abort&) {
        table_->revert(); // the mark stays as it is in the file
        throw;
    }
    notifyData(nullptr);
}

void Dataset::recall() {
    requireActive("recall in");
    checkBrowseMode();
    if (table_->eof()) return;
    try {
        retryWhileLocked([this] {
            table_->recall();
            if (table_->dirty()) table_->commit();
        });
        table_->flush(); // the mark is in the file, not held back
    } catch (const Abort&) {
        table_->revert(); // the mark stays as it is in the file
        throw;
    }
    notifyData(nullptr);
}

bool Dataset::isDeleted() const { return table_ && !table_->eof() && table_->deleted(); }

void Dataset::refresh() {
    requireActive("refresh");
    checkBrowseMode();
    const uint32_t recno = table_->recno();
    // Going to the same record number reads it again from the file; at end of file nothing is
    // read.
    if (!table_->eof()) table_->go(recno);
    notifyData(nullptr);
}

void Dataset::reposition() {
    // Used after a scope, filter or query change; unlike scroll, it runs no handlers and does not
    // reset eofHit_.
    table_->goTop();
    notifyData(nullptr);
}

// ---- fields ----

Field& Dataset::field(int index) const {
    // Negative numbers and numbers from fieldCount on are refused with an engine error.
    if (index < 0 || index >= fieldCount())
        throw EngineError(ErrorCode::InvalidArgument,
                          "Field index out of range: " + std::to_string(index));
    return *fields_[static_cast<size_t>(index)];
}

Field* Dataset::findField(const QString& name) const {
    // The name is trimmed and compared without case, so " name " finds NAME.
    const QString wanted = name.trimmed();
    for (const auto& field : fields_)
        if (field->fieldName().compare(wanted, Qt::CaseInsensitive) == 0) return field.get();
    return nullptr;
}

Field& Dataset::fieldByName(const QString& name) const {
    Field* field = findField(name);
    if (!field)
        throw EngineError(ErrorCode::InvalidArgument,
                          "Field '" + toAnsiString(name) + "' not found",
                          table_ ? table_->path() : std::string());
    return *field;
}

// ---- orders ----

QString Dataset::indexName() const {
    if (!table_) return {};
    const int current = bridge::order(*table_);
    // Order 0 is natural order and has no tag name.
    return current > 0 ? fromAnsi(bridge::tagName(*table_, current)) : QString();
}

void Dataset::setIndexName(const QString& name) {
    requireActive("set the order of");
    checkBrowseMode();
    // A tag, or an index file's name; an NTX table opens a file of its folder.
    bridge::setOrderByName(*table_, toAnsiString(name.trimmed()));
    // The whole record is announced because the new order may have moved the cursor.
    notifyData(nullptr);
}

int Dataset::order() const { return table_ ? bridge::order(*table_) : 0; }

void Dataset::setOrder(int order) {
    requireActive("set the order of");
    checkBrowseMode();
    bridge::setOrder(*table_, order);
    notifyData(nullptr);
}

int Dataset::openIndex(const QString& path) {
    requireActive("open an index of");
    checkBrowseMode();
    const int opened = bridge::openIndex(*table_, QFile::encodeName(path).toStdString());
    notifyData(nullptr);
    return opened;
}

void Dataset::closeIndexes() {
    if (!table_) return;
    bridge::closeIndexes(*table_);
}

QString Dataset::tagName(int order) const {
    return table_ && order > 0 ? fromAnsi(bridge::tagName(*table_, order)) : QString();
}

int Dataset::orderOfTag(const QString& tag) const {
    return table_ ? bridge::orderOfTag(*table_, toAnsiString(tag.trimmed())) : 0;
}

QString Dataset::indexKey() const { return table_ ? fromAnsi(bridge::indexKey(*table_)) : QString(); }

int Dataset::orderCount() const { return table_ ? bridge::orderCount(*table_) : 0; }

void Dataset::setSoftSeek(bool on) { softSeek_ = on; }

bool Dataset::seek(const QString& key) {
    requireActive("seek in");
    checkBrowseMode();
    if (BeforeScroll) BeforeScroll(*this);
    // Whether the key was found is returned; the record is announced and AfterScroll runs either
    // way.
    const bool found = bridge::seek(*table_, toAnsiString(key), softSeek_);
    notifyData(nullptr);
    if (AfterScroll) AfterScroll(*this);
    return found;
}

void Dataset::setScope(const QString& low, const QString& high) {
    requireActive("scope");
    checkBrowseMode();
    bridge::setScope(*table_, toAnsiString(low), toAnsiString(high));
    reposition();
}

void Dataset::clearScope() {
    if (!table_) return;
    bridge::clearScope(*table_);
    // The scope is cleared and the record announced, but the cursor does not go back to the top.
    notifyData(nullptr);
}

// ---- filters and queries ----

void Dataset::setFilter(const QString& expression) {
    requireActive("filter");
    checkBrowseMode();
    const QString text = expression.trimmed();
    bridge::setFilter(*table_, toAnsiString(text));
    // Stored trimmed, which is what isSequenced tests for emptiness.
    filter_ = text;
    reposition();
}

void Dataset::setQuery(const QString& expression) {
    requireActive("query");
    checkBrowseMode();
    const QString text = expression.trimmed();
    bridge::setQuery(*table_, toAnsiString(text));
    query_ = text;
    reposition();
}

uint32_t Dataset::queryRecordCount() {
    requireActive("count");
    // The count is taken without posting a pending edit.
    return bridge::queryRecordCount(*table_);
}

} // namespace tabulon::db
