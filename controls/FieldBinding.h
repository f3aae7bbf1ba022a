#pragma once
// What every data-aware control shares: the binding to a data source and a
// field, the record keys (Page Up / Page Down), focus colours, and the hooks
// for beeps and error messages.
#include <QColor>
#include <QKeyEvent>
#include <QPointer>
#include <QString>
#include <functional>

#include "db/DataSource.h"
#include "db/Dataset.h"
#include "db/ErrorText.h"
#include "db/Field.h"

class QWidget;

namespace tabulon::controls {

using Notify = std::function<void(QObject* sender)>;

// Beeps go through here so tests can count them; the default is QApplication::beep.
void Beep();
void SetBeepHook(std::function<void()> hook);
// Errors of the data layer while a control writes or moves the table.
void ReportError(const QString& text);
void SetErrorHook(std::function<void(const QString&)> hook);

// The platform's virtual-key code of a key event, as far as the controls'
// rules compare codes (printable characters count as codes above 40).
int VirtualKey(const QKeyEvent* event);

// Focus colours: saved on entry, put back on exit.
class FocusColors {
public:
    void enter(QWidget* w, const QColor& background, const QColor& text);
    void leave(QWidget* w);
    bool saved() const { return saved_; }

private:
    QColor background_, text_;
    bool saved_ = false;
};

// Background (Base) and text colour of an input control.
void SetControlColor(QWidget* w, const QColor& c);
QColor ControlColor(const QWidget* w);
void SetFontColor(QWidget* w, const QColor& c);
QColor FontColor(const QWidget* w);

class FieldBinding : public db::DataLink {
public:
    FieldBinding() = default;
    ~FieldBinding() override;

    void setDataSource(db::DataSource* source);
    db::DataSource* dataSource() const { return source_.data(); }
    void setDataField(const QString& name);
    const QString& dataField() const { return dataField_; }
    void setReadOnly(bool on) { readOnly_ = on; }
    bool readOnly() const { return readOnly_; }

    db::Dataset* dataset() const;
    bool active() const; // source with an open dataset
    db::Field* field() const; // nullptr when unbound or unknown
    // May the user change the field: open, writable table, writable field.
    bool canModify() const;
    // Puts the table into edit state; false when that is refused.
    bool edit();
    // For typing: a control without binding edits freely, a bound one only in edit state.
    bool allowEdit() { return !source_ || dataField_.isEmpty() || edit(); }
    bool inEditRequest() const { return inEdit_; }

    std::function<void(db::Field*)> onRecordChanged;
    std::function<void(bool)> onActiveChanged;
    std::function<void()> onUpdateData;

    void recordChanged(db::Field* field) override;
    void activeChanged(bool active) override;
    void updateData() override;

private:
    QPointer<db::DataSource> source_;
    QString dataField_;
    bool readOnly_ = false;
    bool inEdit_ = false;
};

// Page Up / Page Down: move the bound table and tell the form. Returns true when
// the key was one of them (and is consumed).
bool HandleRecordKeys(QKeyEvent* event, db::Dataset* dataset, QObject* sender,
                      const Notify& onEndOfFile, const Notify& onPrevNavigate);

// Keys of the program's menu that the edit fields must not take for their own
// (Ctrl+D deletes a character in Qt's edits on X11; here it sets the delete mark).
bool IsProgramShortcut(const QKeyEvent* event);

// Asks the window to move the focus on in its tab order (wrapping).
void MoveFocus(QWidget* from, bool next);

} // namespace tabulon::controls
