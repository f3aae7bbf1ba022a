#pragma once
// The design state of a form stage: a surface laid over the stage that takes
// the mouse and keyboard while designing. Controls are selected (click, Shift +
// click, rubber band), moved and resized in steps of 4 x 4 with the mouse and
// the keyboard, deleted, copied and pasted, and created from the prototypes of
// the tool panel. The controls themselves do not react as input fields then.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "designer/FormIO.h"

namespace tabulon::designer {

class DesignStage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStep = 4; // move and resize steps

    // `controls` lists the stage's controls in their list order.
    DesignStage(QWidget* stage, std::function<QList<QWidget*>()> controls, FormContext ctx);

    void setActive(bool on);
    bool active() const { return active_; }

    QList<QWidget*> selection() const;
    void select(const QList<QWidget*>& controls);
    void clearSelection() { select({}); }

    // The class the next click creates, empty for selecting.
    void setTool(const QString& className);
    QString tool() const { return tool_; }

    // Every selected control by dx, dy (the arrow buttons; no change is reported).
    void moveSelection(int dx, int dy);
    // Deletes the selected controls (each after the delete query).
    void deleteSelection();
    // The control clipboard.
    bool copySelection();
    bool cutSelection();
    bool paste();

    // A new control from the prototype of the class at the point (stage coordinates).
    QWidget* createFromPrototype(const QString& className, const QRect& rect);

    // Asked before a control is deleted or moved; may refuse.
    std::function<bool(QWidget*)> deleteQuery, moveQuery;

signals:
    void controlCreated(QWidget* control); // after a new control from a prototype
    void controlsPasted(const QList<QWidget*>& controls);
    void selectionChanged();
    void toolDone(); // the tool went back to selecting

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Drag { None, Move, Resize, Band, Create };
    QWidget* controlAt(const QPoint& p) const;
    int handleAt(const QPoint& p, QWidget** control) const; // -1 none, 0..7 clockwise from top-left
    QList<QRect> handles(const QRect& r) const;
    void syncGeometry();
    void setControlsDesigning(bool on);
    bool moveAllowed(QWidget* w) const { return !moveQuery || moveQuery(w); }

    QWidget* stage_;
    std::function<QList<QWidget*>()> controls_;
    FormContext ctx_;
    bool active_ = false;
    QList<QPointer<QWidget>> selection_;
    QString tool_;
    Drag drag_ = Drag::None;
    QPoint pressPos_, lastPos_;
    QRect band_;
    int handle_ = -1;
    QPointer<QWidget> resized_;
    QRect resizeStart_;
    QList<QRect> moveStart_;
    bool moved_ = false;
    QHash<QWidget*, Qt::FocusPolicy> savedFocus_;
};

} // namespace tabulon::designer
