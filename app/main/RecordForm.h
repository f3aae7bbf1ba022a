#pragma once
// The plain form the main window shows until the automatic and designed forms
// exist: one label and one editor per field of Table1, bound through DataSource1.
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace tabulon::db {
class DataSource;
}

namespace tabulon::app {

class FieldEditor;

class RecordForm : public QWidget {
    Q_OBJECT
public:
    explicit RecordForm(db::DataSource& source, QWidget* parent = nullptr);
    ~RecordForm() override;

    void Build();          // one row per field of the open table
    void Clear();          // no rows
    void SetReadOnly(bool on);
    int FormHeight() const;
    int EditorCount() const { return int(editors_.size()); }

    // Page Up / Page Down move the table, past the last record the window decides.
    std::function<void(int step)> OnPage;
    std::function<void(const QString& message)> OnError;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    db::DataSource& source_;
    std::vector<std::unique_ptr<FieldEditor>> editors_;
    bool readOnly_ = false;
};

} // namespace tabulon::app
