#pragma once
// What the data module needs of the main window. The window implements it;
// tests put a recorder in its place.
#include <QString>

#include "app/data/Settings.h"

namespace tabulon::app {

class TDataHost {
public:
    virtual ~TDataHost() = default;
    virtual void SetStatus(int panel, const QString& text) = 0;
    virtual QString Status(int panel) const = 0;
    // Caption of the main window and the application title.
    virtual void SetTitles(const QString& caption, const QString& applicationTitle) = 0;
    virtual void SetMenuState(int editPermission, bool tableOpen) = 0;
    virtual void SetPictureCommands(bool on) = 0;
    virtual void SetAutoFormEnabled(bool on) = 0;
    // Form area: clear it, load a form file, or build the automatic form.
    virtual void ClearForm() = 0;
    virtual void LoadForm(const QString& formPath) = 0;
    virtual void BuildAutoForm() = 0;
    // Colours and read-only state of the form's controls (0, 1, 2 as the caller says).
    virtual void ShowBasMaske(int mode) = 0;
    virtual void RecentRemove(const QString& path) = 0;
    virtual void RecentAdd(const QString& path) = 0;
    virtual void StartIdleTimer() = 0;
    virtual WindowPlacement Placement() const = 0;
    virtual void SetPlacement(const WindowPlacement& placement) = 0;
    virtual void ProcessEvents() = 0;
};

} // namespace tabulon::app
