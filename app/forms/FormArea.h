#pragma once
// The form area of the main window: ScrollBox1 with the stage DsnStage1 on
// which the data-entry form's controls live. It builds the automatic form,
// clears the form, applies the colour and read-only settings to the controls
// (ShowBasMaske) and answers their record-navigation events.
#include <QLabel>
#include <QList>
#include <QScrollArea>

#include "controls/FieldBinding.h"
#include "designer/FormIO.h"

namespace tabulon::app {

class TData;

// The stage: a plain surface in the form colour.
class TFormStage : public QWidget {
    Q_OBJECT
public:
    explicit TFormStage(QWidget* parent = nullptr);
};

class TFormArea : public QScrollArea {
    Q_OBJECT
public:
    explicit TFormArea(TData& data, QWidget* parent = nullptr);
    ~TFormArea() override;

    TFormStage* Stage() const { return stage_; }
    // The stage's controls in their list order (creation order).
    QList<QWidget*> Controls() const;
    QWidget* FindControl(const QString& name) const;

    // Builds one labelled control per field of the open table.
    void BtFormAutoNewClick();
    // Loads a form file onto the stage (the loading rules, messages, the
    // field check); false when the file cannot be read (the stage is kept).
    bool OpenFormular(const QString& file);
    // Writes the stage's controls as a form file (aside, then renamed into
    // place); false with an error box when that fails.
    bool SaveForm(const QString& file);
    // Data sources and event handlers as form files name them.
    designer::FormContext Context();
    // Binds one event of a control to a handler of the form by name; an
    // unknown name leaves the event unassigned.
    void BindEvent(QWidget* control, const QString& event, const QString& handler);
    // Destroys every control, from the last to the first; the stage fills the box again.
    void BtFormDelClick();
    // 0: read-only state untouched, focus colours; 1: read-only by the edit
    // permission; 2: also the colours of the settings.
    void ShowBasMaske(int mode);
    // Controls bound to a field that none of the three tables has lose the
    // field and turn red.
    void CheckDbFldName();
    // The height the stage needs for all its controls, then the resize rule.
    int NeededStageHeight() const;
    void AdjustStage();

    // Record-navigation events of the controls.
    void EndOfFile(QObject* sender);
    void PrevNavigate(QObject* sender);

    // Binds the two navigation events of a control to this form (controls of
    // other classes are left alone).
    void BindEvents(QWidget* control);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    TData& data_;
    TFormStage* stage_;
    int neededHeight_ = 0;
};

// The data binding of any data-aware control, nullptr for others.
controls::FieldBinding* BindingOf(QWidget* control);
// Sets the normal colour of a control that has one; false when it has none.
bool SetColorOf(QWidget* control, const QColor& color);

} // namespace tabulon::app
