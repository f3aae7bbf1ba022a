/*
 * A transparent overlay on a form's stage widget that makes its child controls editable. While
 * active it covers the stage and takes the focus from the controls. It paints a grid and selection
 * handles, and turns mouse and key input into selecting, moving, resizing and creating controls.
 * Controls come from a callback each time, and the selection is held through QPointer. Creating,
 * copying and pasting pass controls through the form stream, with a program-wide buffer mirrored
 * to the system clipboard.
 */
#include "designer/DesignStage.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>

namespace tabulon::designer {

namespace {

constexpr int kHandle = 5;
const char* const kMime = "application/x-tabulon-controls";

// Rounds to the nearest step, halves away from zero, because integer division truncates toward
// zero. With a step of 8, 11 gives 8, 12 gives 16 and -12 gives -16.
int snap(int v) {
    return (v >= 0 ? v + DesignStage::kStep / 2 : v - DesignStage::kStep / 2) / DesignStage::kStep *
           DesignStage::kStep;
}

// The control clipboard of the program (also offered to other windows of it
// through the system clipboard).
QByteArray& clipboardBytes() {
    // One buffer for the whole program, so controls copied in one form can be pasted into another.
    static QByteArray bytes;
    return bytes;
}

} // namespace

// Starts hidden as a child of the stage; with no system background, the controls beneath show
// through.
DesignStage::DesignStage(QWidget* stage, std::function<QList<QWidget*>()> controls, FormContext ctx)
    : QWidget(stage), stage_(stage), controls_(std::move(controls)), ctx_(std::move(ctx)) {
    setObjectName(QStringLiteral("DsnSurface"));
    setProperty("tabulonDesignSurface", true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    stage_->installEventFilter(this);
    hide();
}

void DesignStage::syncGeometry() {
    setGeometry(stage_->rect());
    raise();
}

// A child may not be complete when ChildAdded arrives, so taking its focus and raising the surface
// are queued. The queued call checks active_ again in case design mode ended meanwhile.
bool DesignStage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stage_ && active_) {
        if (event->type() == QEvent::Resize) syncGeometry();
        if (event->type() == QEvent::ChildAdded) {
            // New controls come on top of the surface; keep the surface above them.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (active_) {
                        setControlsDesigning(true);
                        raise();
                    }
                },
                Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A control's own policy is saved only once, so repeated calls are harmless. Restoring gives back
// only that policy; the descendants stay without focus, except a combo box's line edit.
void DesignStage::setControlsDesigning(bool on) {
    for (QWidget* w : controls_()) {
        if (on) {
            if (!savedFocus_.contains(w)) {
                savedFocus_.insert(w, w->focusPolicy());
                w->setFocusPolicy(Qt::NoFocus);
                for (QWidget* child : w->findChildren<QWidget*>())
                    child->setFocusPolicy(Qt::NoFocus);
            }
        } else if (savedFocus_.contains(w)) {
            w->setFocusPolicy(savedFocus_.value(w));
            if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->lineEdit())
                combo->lineEdit()->setFocusPolicy(Qt::StrongFocus);
        }
    }
    if (!on) savedFocus_.clear();
}

// Leaving design mode drops the selection and any chosen tool before the surface hides.
void DesignStage::setActive(bool on) {
    if (on == active_) return;
    active_ = on;
    if (on) {
        setControlsDesigning(true);
        syncGeometry();
        show();
        setFocus();
    } else {
        clearSelection();
        setControlsDesigning(false);
        tool_.clear();
        hide();
    }
}

QList<QWidget*> DesignStage::selection() const {
    QList<QWidget*> out;
    for (const QPointer<QWidget>& w : selection_)
        if (w) out << w;
    return out;
}

void DesignStage::select(const QList<QWidget*>& controls) {
    selection_.clear();
    for (QWidget* w : controls)
        selection_ << w;
    update();
    emit selectionChanged();
}

void DesignStage::setTool(const QString& className) {
    tool_ = className;
    setCursor(tool_.isEmpty() ? Qt::ArrowCursor : Qt::CrossCursor);
}

// Stage child geometries serve as surface coordinates because the surface covers the stage's rect.
// A hidden control is found only where no visible one holds the point.
QWidget* DesignStage::controlAt(const QPoint& p) const {
    const QList<QWidget*> list = controls_();
    // The topmost control: the last in the list that holds the point.
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (list[i]->isVisible() && list[i]->geometry().contains(p)) return list[i];
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (list[i]->geometry().contains(p)) return list[i];
    return nullptr;
}

// Index 0 is top-left and 3 is right-middle; mouse handling and the cursor table depend on this
// order.
QList<QRect> DesignStage::handles(const QRect& r) const {
    const int x[3] = {r.left() - kHandle / 2, r.center().x() - kHandle / 2,
                      r.right() - kHandle / 2 + 1};
    const int y[3] = {r.top() - kHandle / 2, r.center().y() - kHandle / 2,
                      r.bottom() - kHandle / 2 + 1};
    // Clockwise from the top-left corner.
    const int order[8][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    QList<QRect> out;
    for (const auto& o : order)
        out << QRect(x[o[0]], y[o[1]], kHandle, kHandle);
    return out;
}

int DesignStage::handleAt(const QPoint& p, QWidget** control) const {
    const QList<QWidget*> sel = selection();
    if (sel.size() != 1) return -1; // several selected: moved together, not resized
    const QList<QRect> hs = handles(sel.first()->geometry());
    for (int i = 0; i < hs.size(); ++i)
        if (hs[i].adjusted(-1, -1, 1, 1).contains(p)) {
            *control = sel.first();
            return i;
        }
    return -1;
}

// The handles are black for one selected control and grey for several.
void DesignStage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The design grid, between the controls.
    QRegion free(rect());
    for (QWidget* w : controls_())
        free -= w->geometry();
    p.setClipRegion(free);
    p.setPen(palette().color(QPalette::Dark));
    for (int y = 0; y < height(); y += 8)
        for (int x = 0; x < width(); x += 8)
            p.drawPoint(x, y);
    p.setClipping(false);
    const QList<QWidget*> sel = selection();
    const QColor mark = sel.size() > 1 ? QColor(128, 128, 128) : QColor(0, 0, 0);
    for (QWidget* w : sel)
        for (const QRect& h : handles(w->geometry()))
            p.fillRect(h, mark);
    if (drag_ == Drag::Band || drag_ == Drag::Create) {
        p.setPen(QPen(QColor(128, 128, 128), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(band_.normalized());
    }
}

// A chosen tool starts a snapped creation rectangle. Otherwise a handle wins over the control
// under it, then a control, then empty space. A plain click on a selected control keeps the whole
// selection, so all of it moves.
void DesignStage::mousePressEvent(QMouseEvent* e) {
    setFocus();
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = e->position().toPoint();
    pressPos_ = lastPos_ = pos;
    moved_ = false;
    if (!tool_.isEmpty()) {
        drag_ = Drag::Create;
        band_ = QRect(QPoint(snap(pos.x()), snap(pos.y())), QSize(0, 0));
        return;
    }
    QWidget* target = nullptr;
    const int h = handleAt(pos, &target);
    if (h >= 0) {
        drag_ = Drag::Resize;
        handle_ = h;
        resized_ = target;
        resizeStart_ = target->geometry();
        return;
    }
    QWidget* hit = controlAt(pos);
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    if (hit) {
        QList<QWidget*> sel = selection();
        if (shift) {
            if (sel.contains(hit))
                sel.removeAll(hit);
            else
                sel << hit;
            select(sel);
            drag_ = Drag::None;
            return;
        }
        if (!sel.contains(hit)) select({hit});
        // The start geometries are in the order of selection(), and the move step pairs them by
        // index.
        drag_ = Drag::Move;
        moveStart_.clear();
        for (QWidget* w : selection())
            moveStart_ << w->geometry();
        return;
    }
    if (!shift) clearSelection();
    drag_ = Drag::Band;
    band_ = QRect(pos, QSize(0, 0));
}

void DesignStage::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (drag_ == Drag::None) {
        QWidget* target = nullptr;
        const int h = handleAt(pos, &target);
        static const Qt::CursorShape shapes[8] = {
            Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
            Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor};
        setCursor(h >= 0 ? shapes[h] : tool_.isEmpty() ? Qt::ArrowCursor : Qt::CrossCursor);
        return;
    }
    // The offset is snapped, not the position, so a control off the grid moves in steps but stays
    // off it.
    const int dx = snap(pos.x() - pressPos_.x()), dy = snap(pos.y() - pressPos_.y());
    switch (drag_) {
    case Drag::Move: {
        const QList<QWidget*> sel = selection();
        // moveAllowed is asked at the first non-zero offset; if any control refuses, nothing moves
        // and it is asked again next time.
        if (!moved_ && (dx || dy)) {
            for (QWidget* w : sel)
                if (!moveAllowed(w)) return;
            moved_ = true;
        }
        for (qsizetype i = 0; i < sel.size() && i < moveStart_.size(); ++i)
            sel[i]->move(moveStart_[i].topLeft() + QPoint(dx, dy));
        break;
    }
    case Drag::Resize: {
        if (!resized_) break;
        if (!moved_ && (dx || dy)) {
            if (!moveAllowed(resized_)) return;
            moved_ = true;
        }
        // Works from the geometry at the press: handles 0, 6 and 7 move the left edge, 2 to 4 the
        // right, 0 to 2 the top and 4 to 6 the bottom. No edge passes the opposite one.
        QRect r = resizeStart_;
        if (handle_ == 0 || handle_ == 6 || handle_ == 7)
            r.setLeft(std::min(r.left() + dx, r.right()));
        if (handle_ == 2 || handle_ == 3 || handle_ == 4)
            r.setRight(std::max(r.right() + dx, r.left()));
        if (handle_ == 0 || handle_ == 1 || handle_ == 2)
            r.setTop(std::min(r.top() + dy, r.bottom()));
        if (handle_ == 4 || handle_ == 5 || handle_ == 6)
            r.setBottom(std::max(r.bottom() + dy, r.top()));
        resized_->setGeometry(r);
        break;
    }
    case Drag::Band:
        band_ = QRect(pressPos_, pos);
        break;
    case Drag::Create:
        band_.setBottomRight(QPoint(snap(pos.x()), snap(pos.y())));
        break;
    case Drag::None:
        break;
    }
    update();
}

void DesignStage::mouseReleaseEvent(QMouseEvent*) {
    const Drag drag = drag_;
    drag_ = Drag::None;
    // A band of at most 2 pixels both ways is a click and adds nothing. A larger band adds each
    // control it touches, even partly.
    if (drag == Drag::Band) {
        const QRect r = band_.normalized();
        QList<QWidget*> sel = selection();
        if (r.width() > 2 || r.height() > 2)
            for (QWidget* w : controls_())
                if (w->geometry().intersects(r) && !sel.contains(w)) sel << w;
        select(sel);
    } else if (drag == Drag::Create) {
        const QString cls = tool_;
        setTool(QString());
        emit toolDone();
        QRect r = band_.normalized();
        createFromPrototype(cls, r);
    } else if (drag == Drag::Move || drag == Drag::Resize) {
        emit selectionChanged(); // the inspector shows the new place
    }
    update();
}

void DesignStage::mouseDoubleClickEvent(QMouseEvent* e) {
    mousePressEvent(e);
}

// Returns null when the class has no prototype, the stream copy fails or loading makes nothing.
// Width and Height are set only from a rectangle of 2 pixels or more, so a plain click keeps the
// prototype's size.
QWidget* DesignStage::createFromPrototype(const QString& className, const QRect& rect) {
    const Object* proto = Prototype(className.toStdString());
    if (!proto) return nullptr;
    // Cloned through the stream, so the new control receives every stored property.
    const ReadResult read = ReadForm(WriteForm({*proto}));
    if (!read.ok || read.records.empty()) return nullptr;
    Object o = read.records.front();
    o.name.clear(); // controls made in the designer have no name
    const auto set = [&o](const char* n, int v) {
        if (Property* p = o.find(n)) p->value = Value::Int(v);
    };
    set("Left", rect.left());
    set("Top", rect.top());
    if (rect.width() >= 2) set("Width", rect.width());
    if (rect.height() >= 2) set("Height", rect.height());
    const QList<QWidget*> made = LoadControls({o}, stage_, ctx_);
    if (made.isEmpty()) return nullptr;
    QWidget* w = made.first();
    setControlsDesigning(true);
    raise();
    select({w});
    emit controlCreated(w);
    update();
    return w;
}

// No snapping, no moveAllowed check and no selectionChanged signal.
void DesignStage::moveSelection(int dx, int dy) {
    for (QWidget* w : selection())
        w->move(w->pos() + QPoint(dx, dy));
    update();
}

// deleteQuery, when set, may keep a control, which then stays unselected.
void DesignStage::deleteSelection() {
    const QList<QWidget*> sel = selection();
    clearSelection();
    for (QWidget* w : sel)
        if (!deleteQuery || deleteQuery(w)) delete w;
    update();
}

// The system clipboard takes ownership of the QMimeData.
bool DesignStage::copySelection() {
    const QList<QWidget*> sel = selection();
    if (sel.isEmpty()) return false;
    const std::string bytes = WriteForm(SaveControls(sel, ctx_));
    clipboardBytes() = QByteArray(bytes.data(), qsizetype(bytes.size()));
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kMime), clipboardBytes());
    QGuiApplication::clipboard()->setMimeData(mime);
    return true;
}

bool DesignStage::cutSelection() {
    if (!copySelection()) return false;
    deleteSelection();
    return true;
}

// The system clipboard wins when it holds this format. Names from the main window and the stage's
// controls go to the loading rules as taken.
bool DesignStage::paste() {
    QByteArray bytes = clipboardBytes();
    if (const QMimeData* mime = QGuiApplication::clipboard()->mimeData())
        if (mime->hasFormat(QString::fromLatin1(kMime)))
            bytes = mime->data(QString::fromLatin1(kMime));
    if (bytes.isEmpty()) return false;
    std::set<std::string> taken = MainWindowNames();
    for (const std::string& n : TakenNames(controls_()))
        taken.insert(n);
    const LoadResult r = ApplyLoadingRules(
        ReadForm(std::string_view(bytes.constData(), size_t(bytes.size()))), taken);
    const QList<QWidget*> made = LoadControls(r.controls, stage_, ctx_);
    setControlsDesigning(true);
    raise();
    select(made);
    for (QWidget* w : made)
        emit controlCreated(w);
    return !made.isEmpty();
}

// Arrows move by kStep, and with Shift they resize, keeping each side at least kStep; nothing
// changes unless every selected control allows it. Escape cancels a tool before it clears the
// selection.
void DesignStage::keyPressEvent(QKeyEvent* e) {
    const QList<QWidget*> sel = selection();
    int dx = 0, dy = 0;
    switch (e->key()) {
    case Qt::Key_Left:
        dx = -kStep;
        break;
    case Qt::Key_Right:
        dx = kStep;
        break;
    case Qt::Key_Up:
        dy = -kStep;
        break;
    case Qt::Key_Down:
        dy = kStep;
        break;
    case Qt::Key_Delete:
        deleteSelection();
        return;
    case Qt::Key_Escape:
        if (!tool_.isEmpty()) {
            setTool(QString());
            emit toolDone();
        } else {
            clearSelection();
        }
        return;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    if (sel.isEmpty()) return;
    for (QWidget* w : sel)
        if (!moveAllowed(w)) return;
    for (QWidget* w : sel) {
        if (e->modifiers() & Qt::ShiftModifier)
            w->resize(std::max(kStep, w->width() + dx), std::max(kStep, w->height() + dy));
        else
            w->move(w->pos() + QPoint(dx, dy));
    }
    emit selectionChanged(); // the inspector shows the new place
    update();
}

} // namespace tabulon::designer
