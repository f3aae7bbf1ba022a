#pragma once
// The form designer of the main window: the switch, ToolBar2 with the tool
// panel DsnPanel1 and the command buttons of Panel2, the design stage over the
// form area, the inspector and its "..." buttons, the field chooser, opening
// and saving form files, and the designer's part of cut, copy and paste.
#include <QObject>
#include <QPointer>
#include <functional>

#include "designer/DesignStage.h"
#include "designer/Inspector.h"

class QAction;
class QButtonGroup;
class QToolBar;
class QToolButton;

namespace tabulon::app {

class TFormArea;
class TMainForm;

class TFormDesigner : public QObject {
    Q_OBJECT
public:
    TFormDesigner(TMainForm& main, TFormArea& area);
    ~TFormDesigner() override;

    bool On() const;
    // Runs after the switch changed its state.
    void DsnSwitch1Click(bool on);
    void MenFormDesClick(); // presses or releases the switch
    void MenFormOpenClick();
    void MenFormSaveClick();
    void OpenFormular(const QString& file);
    void BtLeftClick() { Stage1()->moveSelection(-2, 0); }
    void BtTopClick() { Stage1()->moveSelection(0, -2); }
    void BtBottClick() { Stage1()->moveSelection(0, 2); }
    void BtRightClick() { Stage1()->moveSelection(2, 0); }
    void BtFormAutoNewClick();
    void BtFormDelClick();
    void BtFormResizeClick();
    void DsnStage1ControlCreate(QWidget* control);
    // The field chooser: the control's source and field property; `field` in/out.
    bool ChooseField(QWidget* control, QString& field, const QString& sourceProperty,
                     const QString& fieldProperty);
    void DsnInspector1BtnClick(const QList<QWidget*>& controls, QString& value,
                               const QString& property);
    // Cut, copy, paste: the designer's part (true when it took the command).
    bool Cut();
    bool Copy();
    bool Paste();

    designer::DesignStage* Stage1() const { return stage_; }
    designer::DsnInspector* Inspector() const { return inspector_; }
    QToolBar* ToolBar2() const { return toolBar2_; }
    QWidget* DsnPanel1() const { return panel1_; }
    QToolButton* ToolButton(const QString& name) const;

    // Dialogs, replaceable in tests: return the chosen file or "".
    std::function<QString(const QString& proposed)> saveDialog;
    std::function<QString(const QString& folder)> openDialog;
    // The field chooser dialog, replaceable in tests: returns OK.
    std::function<bool(class TSelField&)> runChooser;

private:
    void buildToolBar();
    void setSwitch(bool on);

    TMainForm& main_;
    TFormArea& area_;
    designer::DesignStage* stage_ = nullptr;
    designer::DsnInspector* inspector_ = nullptr;
    QToolBar* toolBar2_ = nullptr;
    QAction* band_ = nullptr;
    QWidget* panel1_ = nullptr;
    QButtonGroup* tools_ = nullptr;
    QList<QToolButton*> buttons_;
};

// Creates the designer and gives the main window's commands their handlers.
TFormDesigner* RegisterDesignerCommands(TMainForm& main, TFormArea* area);

} // namespace tabulon::app
