#pragma once
// Form records <-> the stage's controls. Loading creates a control per record,
// applies the properties of the mapping table (FormModel.h) and keeps the record
// with the control; saving writes the control's current state over the kept
// record, so properties we do not map, and values written differently by other
// writers (colour identifiers, font sizes), go back into the file as they came.
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "designer/FormModel.h"

namespace tabulon::db {
class DataSource;
}

namespace tabulon::designer {

// What the records refer to outside the stage.
struct FormContext {
    // "Data.DataSource1" -> the data source, nullptr when unknown.
    std::function<db::DataSource*(const QString& ref)> source;
    // And back; empty for a source the form cannot name.
    std::function<QString(db::DataSource*)> sourceName;
    // Binds the control's events to the handlers named in the record
    // ("OnEndOfFile" -> "EndOfFile", ...), or clears them.
    std::function<void(QWidget*, const QString& event, const QString& handler)> bindEvent;
};

// The stream class of a control ("TZebEdit", "TLabel", ...); empty for others.
std::string ClassOf(const QWidget* control);
// A new control of the class, on the parent; nullptr for a class we lack.
QWidget* CreateControl(const std::string& className, QWidget* parent);

// Applies a record to a new control and keeps it for saving.
void ApplyRecord(QWidget* control, const Object& record, const FormContext& ctx);
// Sets one property (from the inspector); false when the control has no such
// mapped property or the value does not fit.
bool SetProperty(QWidget* control, const std::string& name, const Value& value,
                 const FormContext& ctx);
// The current value of a mapped property; nullopt when it is at its default.
std::optional<Value> GetProperty(const QWidget* control, const std::string& name,
                                 const FormContext& ctx);
// The control's record for the file.
Object ControlRecord(const QWidget* control, const FormContext& ctx);

// Tab order of a windowed control as the form keeps it.
int TabOrderOf(const QWidget* control);
void SetTabOrderOf(QWidget* control, int order);

// Loads records onto the stage (after the controls already there) and returns the
// new controls. Data-source references resolve after all records are read.
QList<QWidget*> LoadControls(const std::vector<Object>& records, QWidget* stage,
                             const FormContext& ctx);
// The stage's controls as records, in the order of the file (non-windowed
// first, then by tab order; tab orders renumbered from 0).
std::vector<Object> SaveControls(const QList<QWidget*>& controls, const FormContext& ctx);

// Names taken on the stage (upper-cased), for the loading rules.
std::set<std::string> TakenNames(const QList<QWidget*>& controls);

} // namespace tabulon::designer
