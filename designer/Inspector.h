#pragma once
// The property inspector "Objektinspektor": the properties of the first
// selected control in German rows; a change applies to every selected control.
// Some rows carry a "..." button whose press is handed to the program.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "designer/FormIO.h"

class QTableWidget;

namespace tabulon::designer {

class DsnInspector : public QWidget {
    Q_OBJECT
public:
    explicit DsnInspector(FormContext ctx, QWidget* parent = nullptr);

    void setControls(const QList<QWidget*>& controls);
    void refresh();
    QTableWidget* grid() const { return grid_; }
    // Row index of a property, -1 when not shown.
    int rowOf(const QString& property) const;
    // Enters a value into a row as the user would type it.
    bool enter(const QString& property, const QString& text);
    // Presses the "..." button of a row.
    void pressButton(const QString& property);

    // A "..." press: the selected controls, the row's value (in/out), the property.
    std::function<void(const QList<QWidget*>&, QString&, const QString&)> btnClick;
    // After a value was applied.
    std::function<void()> onChanged;

private:
    QString text(const QString& property) const;
    bool apply(const QString& property, const QString& text);

    FormContext ctx_;
    QTableWidget* grid_;
    QList<QPointer<QWidget>> controls_;
    QStringList rows_; // property names, in row order
    bool filling_ = false;
};

} // namespace tabulon::designer
