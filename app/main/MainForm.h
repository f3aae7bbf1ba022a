#pragma once
// TMainForm: menus, tool bar, form area and status bar of the program, and the
// commands that act on the open table.
#include <QAction>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/data/Data.h"
#include "app/data/DataHost.h"
#include "app/main/IdleTimer.h"
#include "app/main/RecentFiles.h"

class QLabel;
class QMenu;
class QScrollArea;
class QToolBar;
class QVBoxLayout;

namespace tabulon::app {

class RecordForm;

// A form area other than the plain record form: its widget and what the window
// asks of it. Given by the program's entry when the form library is built in.
struct FormAreaHooks {
    QWidget* widget = nullptr;
    std::function<void()> clear;         // remove every control
    std::function<void()> buildAuto;     // the automatic form of the open table
    std::function<void(int)> showMaske;  // colours and read-only state, mode 0 / 1 / 2
    std::function<void(const QString&)> load; // a form file; empty = automatic form
};

class TMainForm : public QMainWindow, public TDataHost {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Created after the window, as the program starts.
    void CreateData();
    TData* Data() const { return data_.get(); }

    // The command line after the program name.
    void SetArguments(const QStringList& args) { args_ = args; }
    // With no table on the command line, this one opens (the sample table).
    void SetDefaultTable(const QString& path) { defaultTable_ = path; }

    QAction* Item(const QString& name) const { return items_.value(name); }
    QLabel* Panel(int i) const { return panels_[i]; }
    RecordForm* Form() const { return form_; }
    // Replaces the plain record form by another form area.
    void SetFormArea(FormAreaHooks hooks);
    // Registers a command made by a part built in later (found by Item()).
    void AddItem(QAction* action) { items_.insert(action->objectName(), action); }
    // Gives a menu item or tool button the handler of a library built in later.
    void SetCommand(const QString& name, std::function<void()> handler);
    // A command without a handler is disabled and says so in its tooltip;
    // handlers set with SetCommand (or connected to the action) enable it.
    static bool Backed(const QAction* action);
    void ApplyAvailability(QAction* action);
    void ApplyAvailability();
    TVIdleTimer& Timer1() { return timer_; }
    const RecentFiles& Recent() const { return recent_; }

    // ---- TDataHost ----
    void SetStatus(int panel, const QString& text) override;
    QString Status(int panel) const override;
    void SetTitles(const QString& caption, const QString& applicationTitle) override;
    void SetMenuState(int editPermission, bool tableOpen) override;
    void SetPictureCommands(bool on) override;
    void SetAutoFormEnabled(bool on) override;
    void ClearForm() override;
    void LoadForm(const QString& formPath) override;
    void BuildAutoForm() override;
    void ShowBasMaske(int mode) override;
    void RecentRemove(const QString& path) override;
    void RecentAdd(const QString& path) override;
    void StartIdleTimer() override;
    WindowPlacement Placement() const override;
    void SetPlacement(const WindowPlacement& placement) override;
    void ProcessEvents() override;
    // The red band over the form while the record carries the delete mark
    // (switchable in the options menu, remembered for the user).
    void SetDeleteBannerShown(bool on);
    bool DeleteBannerShown() const { return showDeleteBanner_; }
    QLabel* DeleteBanner() const { return deleteBanner_; }
    // The size a first start opens with.
    QSize StartSize() const;

    // ---- commands ----
    void FormActivate();
    void SetHints();
    void OpenFile(const QString& path); // close the open table, open this one
    void MenFileNewClick();
    void MenFileOpenClick();
    void MenFileSaveClick();
    void MenFileSaveAsClick();
    void MenFileCloseClick();
    void MenFileStructurClick();
    void MenEditAppendClick();
    void MenEditDeleteClick();
    void MenEditCopyAllClick();
    void MenEditPasteAllClick();
    void MenEditFocusCommand(const char* slot);
    void MenOptSetupClick();
    void MenOptPrgTitleClick();
    void MenOptFotoClick();
    void MenHelpTipsClick();
    // The libraries' "Hilfe" buttons ask the application window for a topic.
    Q_INVOKABLE void ShowHelpTopic(const QString& keyword);
    void MenHelpAboutClick();
    void BtFirstClick();
    void BtPriorClick();
    void BtNextClick();
    void BtLastClick();
    // The idle save; due when idle minutes >= the configured minutes.
    void Timer1Timer();
    bool IdleSaveDue(const QDateTime& now) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QAction* MakeItem(QMenu* menu, const QString& name, const QString& caption,
                      const QString& hint, std::function<void()> handler,
                      const QKeySequence& shortcut = {});
    QAction* MakeButton(const QString& name, const QString& text, int icon,
                        std::function<void()> handler);
    void BuildMenus();
    void BuildToolBar();
    void RebuildRecentMenu();
    void SizePanels();
    void UpdateDeleteBanner();
    // Runs a command; engine errors become the program's error box.
    void Guard(const std::function<void()>& command);
    void ReopenTable(bool restoreOrder); // plain close and open of Table1

    std::unique_ptr<TData> data_;
    QHash<QString, QAction*> items_;
    QLabel* panels_[3] = {};
    QMenu* fileMenu_ = nullptr;
    QAction* recentSeparator_ = nullptr;
    QList<QAction*> recentItems_;
    QToolBar* toolBar_ = nullptr;
    QScrollArea* scrollBox_ = nullptr;
    RecordForm* form_ = nullptr;
    FormAreaHooks area_;
    TVIdleTimer timer_;
    RecentFiles recent_;
    QStringList args_;
    QString defaultTable_;
    bool activated_ = false;
    QVBoxLayout* centralLayout_ = nullptr;
    QLabel* deleteBanner_ = nullptr;
    bool showDeleteBanner_ = true;
    bool startSized_ = false;
    bool tableOpen_ = false;
    int editPermission_ = 0;
    bool designerOn_ = false;
    int formHeight_ = 0;
};

} // namespace tabulon::app
