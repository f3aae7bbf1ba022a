/*
 * Keeps the two-way registration between a DataSource and its DataLinks, and between a DataSource
 * and its Dataset, and passes the dataset's notifications on to each link. A link belongs to at
 * most one source. Destructors on either side clear the other's pointer, so neither calls an
 * object that is already gone.
 */
#include "db/DataSource.h"

#include <algorithm>

#include "db/Dataset.h"

namespace tabulon::db {

DataLink::~DataLink() {
    if (source_) source_->removeLink(this);
}

DataSource::DataSource(QObject* parent) : QObject(parent) {}

DataSource::~DataSource() {
    // Links may outlive the source: their back-pointers are cleared so their destructors do not
    // call removeLink on it.
    for (DataLink* link : links_) link->source_ = nullptr;
    if (dataset_) dataset_->detach(this);
}

void DataSource::setDataSet(Dataset* dataset) {
    if (dataset_ == dataset) return;
    if (dataset_) dataset_->detach(this);
    dataset_ = dataset;
    if (dataset_) dataset_->attach(this);
    // The links are told even when the new dataset is nullptr, so they then see the source as
    // inactive.
    notifyActive(dataset_ && dataset_->active());
}

void DataSource::setEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    // Controls catch up with whatever happened while the source was off.
    notifyActive(dataset_ && dataset_->active());
    // nullptr makes every control reload its whole record.
    if (dataset_ && dataset_->active()) notifyData(nullptr);
}

void DataSource::addLink(DataLink* link) {
    // A null link or one already registered is ignored.
    if (!link || std::find(links_.begin(), links_.end(), link) != links_.end()) return;
    // A link taken from another source is first removed there, so each link keeps a single source.
    if (link->source_) link->source_->removeLink(link);
    links_.push_back(link);
    link->source_ = this;
}

void DataSource::removeLink(DataLink* link) {
    const auto it = std::find(links_.begin(), links_.end(), link);
    if (it == links_.end()) return;
    links_.erase(it);
    link->source_ = nullptr;
}

void DataSource::notifyData(Field* field) {
    if (!enabled_) return;
    // Copies: a control may unbind itself while it is told.
    const std::vector<DataLink*> links = links_;
    // A link removed by an earlier link's handler is skipped by the membership check.
    for (DataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end())
            link->recordChanged(field);
    if (OnDataChange) OnDataChange(*this, field);
    emit dataChanged(field);
}

void DataSource::notifyState() {
    if (!enabled_) return;
    const std::vector<DataLink*> links = links_;
    for (DataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->stateChanged();
    if (OnStateChange) OnStateChange(*this);
    emit stateChanged();
}

void DataSource::notifyActive(bool active) {
    if (!enabled_) return;
    const std::vector<DataLink*> links = links_;
    for (DataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end())
            link->activeChanged(active);
}

void DataSource::collectPending() {
    // A disabled source still hands over pending values: they belong to the record.
    const std::vector<DataLink*> links = links_;
    // Same copy-and-check loop as the notifications, without the enabled_ test.
    for (DataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->updateData();
}

} // namespace tabulon::db
