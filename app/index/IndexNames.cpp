/*
 * Helpers shared by the sort and search windows. IndexNames reads the choosable names from Table1,
 * PlaceOver centres a window on the main window and keeps it on the screen, SetEditBackground
 * paints a field's base colour from the settings, and RunCommand runs a command and turns an
 * exception into the error box.
 */
#include "app/index/IndexNames.h"

#include <QFileInfo>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <exception>

#include "app/data/Data.h"
#include "app/data/Wert.h"
#include "app/main/Messages.h"
#include "controls/Colors.h"
#include "db/ErrorText.h"

namespace tabulon::app {

QStringList IndexNames(const TData& data) {
    QStringList names;
    // Kind 1 lists index files with their folder stripped; every other kind asks for tag names,
    // which are numbered from 1 through orderCount inclusive.
    if (data.TableKind == 1) {
        for (const QString& file : data.Table1.extraIndexes()) names << QFileInfo(file).fileName();
    } else {
        const int count = data.Table1.orderCount();
        for (int i = 1; i <= count; ++i) names << data.Table1.tagName(i);
    }
    return names;
}

void PlaceOver(QWidget* window, const QWidget* mainWindow) {
    if (!window || !mainWindow) return;
    const QRect main = mainWindow->frameGeometry();
    QPoint at = CentredPosition(main, window->width(), window->height());
    // A window wider than the main window stays on the screen.
    if (const QScreen* screen = mainWindow->screen()) {
        const QRect room = screen->availableGeometry();
        // The right edge is clamped first, then the left edge wins. For example, with room
        // 0..1919, a window 800 wide and a centred x of 1500, x becomes min(1500, 1120) = 1120. A
        // window wider than the screen ends up at room.left().
        at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - window->width())));
        at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - window->height())));
    }
    window->move(at);
}

void SetEditBackground(QWidget* field) {
    QPalette pal = field->palette();
    pal.setColor(QPalette::Base, controls::ColorFromName(Wert.ColourHg, controls::ButtonFace()));
    field->setPalette(pal);
}

bool RunCommand(const std::function<void()>& command) {
    try {
        command();
        return true;
    } catch (const db::Abort&) {
    } catch (const std::exception& e) {
        ShowMessage(db::ErrorText(e), MsgKind::Error, MsgButtons::Ok);
    }
    return false;
}

} // namespace tabulon::app
