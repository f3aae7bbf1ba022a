#pragma once
// Connects bound controls to a dataset: tells them when the record or a field
// changed and asks them for their pending values before the dataset posts.
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

namespace tabulon::db {

class Dataset;
class Field;

// A bound control. Every call is optional to override.
class DataLink {
public:
    virtual ~DataLink();
    // field == nullptr: the whole record (moved, reloaded, opened); else one field.
    virtual void recordChanged(Field* field) { (void)field; }
    virtual void stateChanged() {}
    virtual void activeChanged(bool active) { (void)active; }
    // Write the control's pending edit into its field (before a post).
    virtual void updateData() {}

private:
    friend class DataSource;
    class DataSource* source_ = nullptr;
};

class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(QObject* parent = nullptr);
    ~DataSource() override;

    void setDataSet(Dataset* dataset);
    Dataset* dataSet() const { return dataset_; }
    // A disabled source tells its links nothing (the program disables DataSource1
    // while it reopens the table to pack it).
    void setEnabled(bool on);
    bool enabled() const { return enabled_; }

    void addLink(DataLink* link);
    void removeLink(DataLink* link);
    const std::vector<DataLink*>& links() const { return links_; }

    // The program's data-change handler (record moved or a field changed).
    std::function<void(DataSource&, Field*)> OnDataChange;
    std::function<void(DataSource&)> OnStateChange;

signals:
    void dataChanged(tabulon::db::Field* field);
    void stateChanged();

private:
    friend class Dataset;
    void notifyData(Field* field);
    void notifyState();
    void notifyActive(bool active);
    void collectPending();

    QPointer<Dataset> dataset_;
    bool enabled_ = true;
    std::vector<DataLink*> links_;
};

} // namespace tabulon::db
