#pragma once
// What the common layout check leaves out: group box titles, tab titles, tool
// bars, the text line of inputs and the texts in the cells of a table.
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QStringList>
#include <QTabBar>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>

#include "tests/layout/LayoutCheck.h"

namespace tabulon::test {

// Group box titles, tab titles, tool bars and the text line of inputs.
inline QStringList ClippedFrames(QWidget* window) {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        const QFontMetrics fm = w->fontMetrics();
        if (auto* box = qobject_cast<QGroupBox*>(w)) {
            if (box->title().isEmpty()) continue;
            const int need = fm.size(Qt::TextShowMnemonic, box->title()).width() + 8 +
                             (box->isCheckable() ? 20 : 0);
            if (need > box->width() || fm.height() > box->contentsRect().top() + 2)
                out << QStringLiteral("group \"%1\" needs %2, has %3")
                           .arg(plain(box->title()))
                           .arg(need)
                           .arg(box->width());
        } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
            // Scroll buttons show only when the tabs do not all fit.
            for (QToolButton* scroll : bar->findChildren<QToolButton*>())
                if (scroll->isVisibleTo(bar)) {
                    out << QStringLiteral("%1: not all tabs fit").arg(describe(bar));
                    break;
                }
            const int space = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
            for (int i = 0; i < bar->count(); ++i) {
                const int need = fm.size(Qt::TextShowMnemonic, bar->tabText(i)).width() + space;
                if (need > bar->tabRect(i).width())
                    out << QStringLiteral("tab \"%1\" needs %2, has %3")
                               .arg(plain(bar->tabText(i)))
                               .arg(need)
                               .arg(bar->tabRect(i).width());
            }
        } else if (auto* tools = qobject_cast<QToolBar*>(w)) {
            // The extension button shows only when the bar cannot show all its items.
            auto* more = tools->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
            if (more && more->isVisibleTo(tools))
                out << QStringLiteral("tool bar %1 cannot show all its items").arg(describe(tools));
        } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) {
            if (qobject_cast<QComboBox*>(w->parentWidget())) continue; // the combo's own line
            if (fm.height() > w->height())
                out << QStringLiteral("%1: a line %2 high in %3")
                           .arg(describe(w))
                           .arg(fm.height())
                           .arg(w->height());
        }
    }
    return out;
}

// Every text of a table's first `columns` columns shows whole in its cell.
inline QStringList ClippedCells(QTableWidget* grid, int columns) {
    QStringList out;
    const QFontMetrics fm(grid->font());
    for (int row = 0; row < grid->rowCount(); ++row)
        for (int column = 0; column < columns; ++column) {
            const QTableWidgetItem* item = grid->item(row, column);
            if (!item) continue;
            const int need = fm.horizontalAdvance(item->text()) + 6;
            if (need > grid->columnWidth(column) || fm.height() > grid->rowHeight(row))
                out << QStringLiteral("cell \"%1\" needs %2x%3, has %4x%5")
                           .arg(item->text())
                           .arg(need)
                           .arg(fm.height())
                           .arg(grid->columnWidth(column))
                           .arg(grid->rowHeight(row));
        }
    return out;
}

} // namespace tabulon::test
