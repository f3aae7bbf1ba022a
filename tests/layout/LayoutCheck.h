#pragma once
// Whether a window's own texts fit: every label, button, check box, header
// section, status panel and menu title is as large as its text needs, and no
// two texts lie over each other. Used at the default font, at 1.5 times the
// font and (by the test's second run) at 150 % scaling.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QToolButton>
#include <QWidget>

namespace tabulon::test {

inline QString describe(const QWidget* w) {
    QString name = w->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
    return name;
}

inline QString plain(QString text) {
    text.remove(QLatin1Char('&'));
    return text;
}

// Every text of the window that does not fit, one line each; empty when all fit.
inline QStringList ClippedTexts(QWidget* window) {
    QStringList out;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    QList<QWidget*> shown;
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(window) || w->width() <= 0) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
            if (label->inherits("QMessageBoxDetailsText")) continue;
            shown << w;
            const QRect room = label->contentsRect();
            if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height())
                    out << describe(label) + QStringLiteral(" \"") + label->text() +
                               QStringLiteral("\" wraps past its height");
                continue;
            }
            const QSize need = label->minimumSizeHint();
            if (need.width() > label->width() || label->fontMetrics().height() > room.height())
                out << QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6")
                           .arg(describe(label), label->text())
                           .arg(need.width())
                           .arg(label->fontMetrics().height())
                           .arg(label->width())
                           .arg(room.height());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            if (auto* tool = qobject_cast<QToolButton*>(button);
                tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
                continue;
            shown << w;
            const QFontMetrics fm = button->fontMetrics();
            // The text inside the button's frame, with a pixel of air on each side.
            int need = fm.size(Qt::TextShowMnemonic, button->text()).width() +
                       2 * (button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 1) +
                       (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
            if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
                need = button->sizeHint().width();
            if (need > button->width() || fm.height() > button->height())
                out << QStringLiteral("%1 \"%2\" needs %3, has %4x%5")
                           .arg(describe(button), plain(button->text()))
                           .arg(need)
                           .arg(button->width())
                           .arg(button->height());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->title().isEmpty()) continue;
            shown << w;
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.textAlignment = group->alignment();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            option.features = group->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
            option.lineWidth = 1;
            const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                               QStyle::SC_GroupBoxLabel, group);
            // The style sizes the title by the text's bounding box; a title wider
            // than its box is cut by the box's edge.
            const int need = group->fontMetrics().boundingRect(plain(group->title())).width();
            if (title.width() < need || !group->rect().contains(title))
                out << QStringLiteral("%1 title \"%2\" needs %3, has %4")
                           .arg(describe(group), plain(group->title()))
                           .arg(need)
                           .arg(group->rect().intersected(title).width());
            // Nothing inside lies over the title.
            for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (child->isVisibleTo(group) && child->geometry().intersects(title))
                    out << QStringLiteral("%1 lies over the title of %2")
                               .arg(describe(child), describe(group));
        } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
            if (header->orientation() != Qt::Horizontal || !header->model()) continue;
            const QFontMetrics fm(header->font());
            const int margin =
                header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            for (int i = 0; i < header->count(); ++i) {
                if (header->isSectionHidden(i)) continue;
                const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
                const int need = fm.horizontalAdvance(text) + 2 * margin;
                if (need > header->sectionSize(i))
                    out << QStringLiteral("%1 column \"%2\" needs %3, has %4")
                               .arg(describe(header), text)
                               .arg(need)
                               .arg(header->sectionSize(i));
            }
        } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            for (QAction* a : bar->actions()) {
                if (!a->isVisible()) continue;
                const QRect r = bar->actionGeometry(a);
                if (r.isEmpty() || r.right() >= bar->width())
                    out << QStringLiteral("menu \"%1\" outside the menu bar").arg(plain(a->text()));
            }
        }
    }
    // Texts cut by the edge of the widget they lie in.
    for (QWidget* w : shown)
        if (QWidget* parent = w->parentWidget();
            parent && w != window && !parent->rect().contains(w->geometry()))
            out << QStringLiteral("%1 reaches past the edge of %2 (%3,%4 %5x%6 in %7x%8)")
                       .arg(describe(w), describe(parent))
                       .arg(w->x())
                       .arg(w->y())
                       .arg(w->width())
                       .arg(w->height())
                       .arg(parent->width())
                       .arg(parent->height());
    // Texts lying over each other (siblings only: a child lies in its parent).
    for (int i = 0; i < shown.size(); ++i)
        for (int j = i + 1; j < shown.size(); ++j) {
            QWidget* a = shown[i];
            QWidget* b = shown[j];
            if (a->parentWidget() != b->parentWidget()) continue;
            if (a->geometry().intersects(b->geometry()))
                out << QStringLiteral("%1 overlaps %2").arg(describe(a), describe(b));
        }
    return out;
}

// Menus of a window: each item's text and shortcut fit the opened menu.
inline QStringList ClippedMenuTexts(QMenuBar* bar) {
    QStringList out;
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        menu->ensurePolished();
        const QSize size = menu->sizeHint();
        const QFontMetrics fm = menu->fontMetrics();
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible()) continue;
            const int need = fm.horizontalAdvance(plain(a->text())) +
                             fm.horizontalAdvance(a->shortcut().toString(QKeySequence::NativeText));
            if (need > size.width())
                out << QStringLiteral("menu item \"%1\" wider than its menu").arg(plain(a->text()));
        }
    }
    return out;
}

// The variant in file names: font size and scaling.
inline QString LayoutVariant(double fontFactor) {
    QString v = fontFactor > 1.01 ? QStringLiteral("font150") : QStringLiteral("font100");
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    if (!scale.isEmpty() && scale != "1")
        v += QStringLiteral("-scale") + QString::number(qRound(scale.toDouble() * 100));
    return v;
}

#ifdef TABULON_SCREENS
// Saves a screenshot of w as screens/<name>-<variant>.png in the build folder.
inline bool SaveScreen(QWidget* w, const QString& name, double factor) {
    QDir().mkpath(QStringLiteral(TABULON_SCREENS));
    return w->grab().save(
        QStringLiteral(TABULON_SCREENS "/%1-%2.png").arg(name, LayoutVariant(factor)));
}

// Shows the window, saves its screenshot and returns the texts that do not fit.
inline QStringList ShowAndCheck(QWidget* window, const QString& name, double factor) {
    window->show();
    QCoreApplication::processEvents();
    SaveScreen(window, name, factor);
    return ClippedTexts(window);
}
#endif

// Runs body at the default font and at 1.5 times its size.
template <class Body> void ForEachFontSize(Body body) {
    const QFont normal = QApplication::font();
    for (double factor : {1.0, 1.5}) {
        QFont f = normal;
        if (f.pointSizeF() > 0)
            f.setPointSizeF(normal.pointSizeF() * factor);
        else
            f.setPixelSize(qRound(normal.pixelSize() * factor));
        QApplication::setFont(f);
        body(factor);
    }
    QApplication::setFont(normal);
}

} // namespace tabulon::test
