/*
 * Edits a report layout in a modal Qt dialog: bands are drawn one below the other on a graphics
 * scene at kScale scene units per millimetre, each with its objects as movable, sizable items, and
 * a stacked property panel shows the report, the selected band or the selected object. Every edit
 * copies report_, changes the copy and pushes a ReportUndo holding the whole report before and
 * after. QUndoStack::push runs redo() at once, so setReport() is where each change takes effect:
 * it stores the report, rebuilds the scene and refills the panel. band_ and object_ hold the
 * selection (-1 for none), and updating_ keeps the panel's own signals from feeding back while it
 * is filled. designReport() loads or starts a report, runs the dialog and tells whether it was
 * saved.
 */
#include "report/Designer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoCommand>
#include <QVBoxLayout>
#include <cmath>

#include "report/Render.h"
#include "report/ReportFile.h"

namespace tabulon::report {

namespace {

// Takes the string's length explicitly, so the whole UTF-8 text is converted and not only up to a
// first zero byte.
QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
double snap(double mm) {
    return std::round(mm);
}

// German captions used for tool tips, the shape menu and undo texts such as "Linie einfügen"; a
// value not listed gives an empty string.
QString objectCaption(ObjectType t) {
    switch (t) {
    case ObjectType::Text:
        return QStringLiteral("Text");
    case ObjectType::Picture:
        return QStringLiteral("Bild");
    case ObjectType::Line:
        return QStringLiteral("Linie");
    case ObjectType::Rectangle:
        return QStringLiteral("Rechteck");
    case ObjectType::RoundRect:
        return QStringLiteral("Abgerundetes Rechteck");
    case ObjectType::Ellipse:
        return QStringLiteral("Ellipse");
    case ObjectType::CheckBox:
        return QStringLiteral("Ankreuzfeld");
    }
    return {};
}

} // namespace

// One undo step: the whole report before and after (reports are small).
class ReportUndo : public QUndoCommand {
public:
    // Holds full copies of both reports; pushing the command onto the stack runs redo() once,
    // which is what applies the change.
    ReportUndo(ReportDesigner* d, Report before, Report after, const QString& text)
        : QUndoCommand(text), d_(d), before_(std::move(before)), after_(std::move(after)) {}
    void undo() override { d_->setReport(before_); }
    void redo() override { d_->setReport(after_); }

private:
    // Not owned; the command sits on the designer's own undo stack and so never outlives it.
    ReportDesigner* d_;
    Report before_, after_;
};

// An object on the design surface: moved with the mouse on the grid, sized at
// its lower right corner.
class DesignItem : public QGraphicsRectItem {
public:
    // The item's origin is the object's top left in scene units: (kGutter + x) * kScale across and
    // (band area top + y) * kScale down. The box uses the absolute width and height and is at
    // least 1 unit wide and 3 tall, so a line with height 0 still has a box that can be clicked.
    DesignItem(ReportDesigner* d, int band, int index, const ReportObject& o, double top)
        : d_(d), band_(band), index_(index), object_(o) {
        const double k = ReportDesigner::kScale;
        setPos((ReportDesigner::kGutter + o.x) * k, (top + o.y) * k);
        setRect(0, 0, std::max(1.0, std::fabs(o.width) * k),
                std::max(3.0, std::fabs(o.height) * k));
        setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges | ItemIsFocusable);
        setAcceptHoverEvents(true);
        setToolTip(objectCaption(o.type) +
                   (o.text.empty() ? QString() : QStringLiteral(": ") + q(o.text)));
    }
    // Band and object indices as they stood when rebuild() made this item; every change rebuilds
    // all items, so they stay in step with report_.
    int band() const { return band_; }
    int index() const { return index_; }

    // Draws the object as the renderer would, by placing it alone at the origin of a one-item page
    // and calling paintPage() at the designer's scale; a picture also gets a caption with the
    // first line of its text, and the frame shows the selection.
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
        const double k = ReportDesigner::kScale;
        Page page;
        PageItem item;
        item.object = object_;
        item.rect = QRectF(0, 0, object_.width, object_.height);
        if (object_.type == ObjectType::Line)
            item.rect = QRectF(0, 0, object_.width, object_.height);
        item.checked = true;
        page.items.push_back(item);
        paintPage(*p, page, k);
        if (object_.type == ObjectType::Picture) {
            p->setPen(QPen(Qt::darkGray, 1, Qt::DotLine));
            p->drawText(rect(), Qt::AlignCenter,
                        QStringLiteral("Bild\n") + q(object_.text).section('\n', 0, 0));
        }
        // Selected items get a solid blue frame and a filled resize handle, the others a thin grey
        // dotted frame.
        p->setPen(QPen(isSelected() ? QColor(0, 90, 200) : QColor(150, 150, 150),
                       isSelected() ? 1.5 : 0.8, isSelected() ? Qt::SolidLine : Qt::DotLine));
        p->setBrush(Qt::NoBrush);
        p->drawRect(rect());
        if (isSelected()) p->fillRect(handle(), QColor(0, 90, 200));
    }

protected:
    // A 6 by 6 unit square inside the lower right corner; the hit tests widen it by 3 on each
    // side, so the grab area is 12 by 12 units.
    QRectF handle() const { return QRectF(rect().bottomRight() - QPointF(6, 6), QSizeF(6, 6)); }

    // Snaps every position Qt is about to set to a multiple of kScale, that is to whole
    // millimetres of scene position; with a scale of 4, x 42 becomes 10.5 mm, rounds to 11 and
    // lands at 44.
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override {
        if (change == ItemPositionChange) {
            const double k = ReportDesigner::kScale;
            QPointF p = value.toPointF();
            return QPointF(std::round(p.x() / k) * k, std::round(p.y() / k) * k);
        }
        return QGraphicsRectItem::itemChange(change, value);
    }
    // Remembers where the press began so the release can tell a drag from a plain click. A press
    // on the handle of an already selected item starts sizing; that press is accepted without the
    // base handler, so Qt does not also start moving the item.
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override {
        start_ = pos();
        resizing_ = isSelected() && handle().adjusted(-3, -3, 3, 3).contains(e->pos());
        d_->select(band_, index_);
        if (resizing_) {
            e->accept();
            return;
        }
        QGraphicsRectItem::mousePressEvent(e);
    }
    // While sizing, the mouse position in item coordinates gives the new size, rounded to whole
    // millimetres and at least 1 mm each way. A line with height 0 keeps height 0, so it stays
    // horizontal. Only the item's copy changes here; report_ changes on release.
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override {
        if (resizing_) {
            const double k = ReportDesigner::kScale;
            const double w = std::max(1.0, std::round(e->pos().x() / k)) * k;
            const double h = std::max(1.0, std::round(e->pos().y() / k)) * k;
            prepareGeometryChange();
            setRect(0, 0, w, h);
            object_.width = w / k;
            object_.height = object_.type == ObjectType::Line && object_.height == 0 ? 0 : h / k;
            return;
        }
        QGraphicsRectItem::mouseMoveEvent(e);
    }
    // Ends a sizing or a move by handing the result to the designer, which pushes an undo step and
    // rebuilds the scene; the item does nothing further after these calls.
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override {
        const double k = ReportDesigner::kScale;
        if (resizing_) {
            resizing_ = false;
            d_->resizeObject(band_, index_, object_.width, object_.height);
            return;
        }
        QGraphicsRectItem::mouseReleaseEvent(e);
        // A press and release at the same place is only a selection and must not create a
        // "Verschieben" step.
        if (pos() != start_) {
            // Turns the scene position back into millimetres relative to the left of the content
            // and to the top of the band's area, and rounds both once more.
            const double x = pos().x() / k - ReportDesigner::kGutter;
            const double y = pos().y() / k - d_->bandTop(band_);
            d_->moveObject(band_, index_, snap(x), snap(y));
        }
    }
    // Shows the diagonal sizing cursor over the widened handle of a selected item and the move
    // cursor elsewhere on the item.
    void hoverMoveEvent(QGraphicsSceneHoverEvent* e) override {
        setCursor(isSelected() && handle().adjusted(-3, -3, 3, 3).contains(e->pos())
                      ? Qt::SizeFDiagCursor
                      : Qt::SizeAllCursor);
    }

private:
    ReportDesigner* d_;
    int band_, index_;
    // A copy of the object from the last rebuild; only sizing with the mouse changes it.
    ReportObject object_;
    // Scene position at the last mouse press.
    QPointF start_;
    bool resizing_ = false;
};

// The band's caption strip and area; a click selects the band.
class BandItem : public QGraphicsRectItem {
public:
    // Used both for a band's caption strip and for its white area, so a click on either selects
    // the band with no object.
    BandItem(ReportDesigner* d, int band, const QRectF& r)
        : QGraphicsRectItem(r), d_(d), band_(band) {}

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override {
        d_->select(band_, -1);
        // Accepting stops the press here, so the scene does not go on to handle it as a click on
        // empty space.
        e->accept();
    }

private:
    ReportDesigner* d_;
    int band_;
};

// ------------------------------------------------------------------ dialog

ReportDesigner::ReportDesigner(Report report, QString path, DesignerContext context,
                               QWidget* parent)
    : QDialog(parent), report_(std::move(report)), path_(std::move(path)),
      context_(std::move(context)) {
    setObjectName(QStringLiteral("ReportDesigner"));
    setWindowTitle(QStringLiteral("Reportdesigner - ") + QFileInfo(path_).fileName());
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("DesignerBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(bar);
    // Adds a toolbar button with an object name, an optional shortcut and a tool tip that shows
    // the shortcut in the platform's notation, and connects it to f.
    auto action = [&](const char* name, const QString& text, const QKeySequence& key,
                      std::function<void()> f) {
        QAction* a = bar->addAction(text);
        a->setObjectName(QLatin1String(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setToolTip(text + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) +
                          QLatin1Char(')'));
        }
        connect(a, &QAction::triggered, this, f);
        return a;
    };
    action("BtSave", QStringLiteral("Speichern"), QKeySequence::Save, [this] { save(); });
    // Offered only when the context brings a preview callback; it gets report_ as it stands,
    // unsaved edits included.
    if (context_.preview)
        action("BtPreview", QStringLiteral("Vorschau"), QKeySequence(Qt::Key_F5),
               [this] { context_.preview(report_, this); });
    bar->addSeparator();
    // Fixed captions: the toolbar must not shift while the user clicks along it.
    QAction* undo = action("BtUndo", QStringLiteral("Rückgängig"), QKeySequence::Undo,
                           [this] { undo_.undo(); });
    QAction* redo = action("BtRedo", QStringLiteral("Wiederholen"), QKeySequence::Redo,
                           [this] { undo_.redo(); });
    // Both start disabled because the stack is empty; the stack's signals then keep them and their
    // tool tips in step.
    undo->setEnabled(false);
    redo->setEnabled(false);
    connect(&undo_, &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
    connect(&undo_, &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);
    connect(&undo_, &QUndoStack::undoTextChanged, undo,
            [undo](const QString& t) { undo->setToolTip(QStringLiteral("Rückgängig: ") + t); });
    connect(&undo_, &QUndoStack::redoTextChanged, redo,
            [redo](const QString& t) { redo->setToolTip(QStringLiteral("Wiederholen: ") + t); });
    bar->addSeparator();
    auto* bandButton = new QToolButton(this);
    bandButton->setObjectName(QStringLiteral("BtBand"));
    bandButton->setText(QStringLiteral("Band einfügen"));
    bandButton->setPopupMode(QToolButton::InstantPopup);
    auto* bandMenu = new QMenu(bandButton);
    // One menu entry for each band type in kAllBandTypes.
    for (BandType t : kAllBandTypes)
        bandMenu->addAction(q(std::string(bandTypeCaption(t))), this, [this, t] { addBand(t); });
    bandButton->setMenu(bandMenu);
    bar->addWidget(bandButton);
    // Does nothing unless a band is selected.
    action("BtBandDel", QStringLiteral("Band löschen"), {}, [this] {
        if (band_ >= 0) removeBand(band_);
    });
    bar->addSeparator();
    action("BtText", QStringLiteral("Text"), {},
           [this] { addObject(ObjectType::Text, QStringLiteral("Text")); });
    // An empty result means the chooser was cancelled or a row without an insert text was taken,
    // and then no object is added.
    action("BtField", QStringLiteral("Feld..."), QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        const QString e = chooseExpression();
        if (!e.isEmpty()) addObject(ObjectType::Text, e);
    });
    auto* shapes = new QToolButton(this);
    shapes->setObjectName(QStringLiteral("BtShape"));
    shapes->setText(QStringLiteral("Objekt"));
    shapes->setPopupMode(QToolButton::InstantPopup);
    auto* shapeMenu = new QMenu(shapes);
    // Each shape gets its default size from addObject().
    for (ObjectType t : {ObjectType::Line, ObjectType::Rectangle, ObjectType::RoundRect,
                         ObjectType::Ellipse, ObjectType::Picture, ObjectType::CheckBox})
        shapeMenu->addAction(objectCaption(t), this, [this, t] { addObject(t); });
    shapes->setMenu(shapeMenu);
    bar->addWidget(shapes);
    action("BtDelete", QStringLiteral("Löschen"), QKeySequence::Delete,
           [this] { removeSelected(); });
    bar->addSeparator();
    action("BtClose", QStringLiteral("Schließen"), {}, [this] { close(); });

    // The design view takes the extra width; the property stack keeps at least 290 pixels on the
    // right.
    auto* split = new QSplitter(this);
    layout->addWidget(split, 1);
    scene_ = new QGraphicsScene(this);
    view_ = new QGraphicsView(scene_, split);
    view_->setObjectName(QStringLiteral("DesignView"));
    view_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view_->setBackgroundBrush(QColor(200, 200, 200));
    view_->setRenderHint(QPainter::Antialiasing);
    split->addWidget(view_);

    // ---- properties ----
    pages_ = new QStackedWidget(split);
    pages_->setObjectName(QStringLiteral("Properties"));
    pages_->setMinimumWidth(290);
    split->addWidget(pages_);
    split->setStretchFactor(0, 1);

    // The three pages are added as report (0), band (1) and object (2); showProperties() and
    // confirmClose() rely on these indices.
    auto* reportPage = new QWidget;
    auto* rf = new QFormLayout(reportPage);
    title_ = new QLineEdit;
    title_->setObjectName(QStringLiteral("ReportTitle"));
    rf->addRow(QStringLiteral("Titel:"), title_);
    // Page size and margins in millimetres.
    const char* pageNames[] = {"PageWidth", "PageHeight",  "MarginLeft",
                               "MarginTop", "MarginRight", "MarginBottom"};
    const char* pageLabels[] = {
        "Seitenbreite:", "Seitenhöhe:", "Rand links:", "Rand oben:", "Rand rechts:", "Rand unten:"};
    // The first two boxes are page width and height (20 to 2000 mm), the other four the margins (0
    // to 200 mm).
    for (int i = 0; i < 6; ++i) {
        auto* box = new QDoubleSpinBox;
        box->setObjectName(QLatin1String(pageNames[i]));
        box->setRange(i < 2 ? 20 : 0, i < 2 ? 2000 : 200);
        box->setDecimals(1);
        box->setSuffix(QStringLiteral(" mm"));
        page_[i] = box;
        rf->addRow(QString::fromUtf8(pageLabels[i]), box);
        // All six boxes are read into a copy at once. Margins that leave no width or height are
        // refused by refilling the boxes from report_: width 210 with left 110 and right 100 gives
        // 210 >= 210 and is not taken.
        connect(box, &QDoubleSpinBox::editingFinished, this, [this] {
            if (updating_) return;
            Report r = report_;
            PageSetup& p = r.page;
            double* values[] = {&p.width, &p.height, &p.left, &p.top, &p.right, &p.bottom};
            for (int k = 0; k < 6; ++k)
                *values[k] = page_[k]->value();
            if (p.left + p.right >= p.width || p.top + p.bottom >= p.height) {
                showProperties(); // no room left for the content: not taken
                return;
            }
            apply(r, QStringLiteral("Seite einrichten"));
        });
    }
    rf->addRow(new QLabel(QStringLiteral("Ein Band oder Objekt anklicken, um es zu bearbeiten.\n"
                                         "Bänder über \"Band einfügen\" anlegen.")));
    pages_->addWidget(reportPage);
    // Only a title that differs from the stored one makes an undo step.
    connect(title_, &QLineEdit::editingFinished, this, [this] {
        if (updating_ || q(report_.title) == title_->text()) return;
        Report r = report_;
        r.title = title_->text().toStdString();
        apply(r, QStringLiteral("Titel"));
    });

    auto* bandPage = new QWidget;
    auto* bf = new QFormLayout(bandPage);
    bandLabel_ = new QLabel;
    bf->addRow(bandLabel_);
    bandHeight_ = new QDoubleSpinBox;
    bandHeight_->setObjectName(QStringLiteral("BandHeight"));
    bandHeight_->setRange(0, 280);
    bandHeight_->setSuffix(QStringLiteral(" mm"));
    bandHeight_->setDecimals(1);
    bf->addRow(QStringLiteral("Höhe:"), bandHeight_);
    dataSet_ = new QComboBox;
    dataSet_->setObjectName(QStringLiteral("DataSet"));
    for (const char* n : kDataSetNames)
        dataSet_->addItem(QString::fromLatin1(n));
    bf->addRow(QStringLiteral("Datenmenge:"), dataSet_);
    condition_ = new QLineEdit;
    condition_->setObjectName(QStringLiteral("Condition"));
    bf->addRow(QStringLiteral("Gruppe nach:"), condition_);
    newPage_ = new QCheckBox(QStringLiteral("Auf neuer Seite beginnen"));
    bf->addRow(newPage_);
    pages_->addWidget(bandPage);
    // Collects all band fields from the widgets; the data set is taken only for master and detail
    // data bands, since the box is disabled for others. A band equal to the stored one makes no
    // undo step.
    auto bandEdited = [this] {
        if (updating_ || band_ < 0) return;
        Band b = report_.bands[static_cast<size_t>(band_)];
        b.height = bandHeight_->value();
        if (b.type == BandType::MasterData || b.type == BandType::DetailData)
            b.dataSet = dataSet_->currentText().toStdString();
        b.condition = condition_->text().toStdString();
        b.newPage = newPage_->isChecked();
        if (b == report_.bands[static_cast<size_t>(band_)]) return;
        changeBand(band_, b, QStringLiteral("Band ändern"));
    };
    connect(bandHeight_, &QDoubleSpinBox::editingFinished, this, bandEdited);
    // activated fires only for a choice the user makes, not when showProperties() sets the text.
    connect(dataSet_, &QComboBox::activated, this, bandEdited);
    connect(condition_, &QLineEdit::editingFinished, this, bandEdited);
    // toggled also fires when showProperties() sets the box; updating_ makes bandEdited ignore
    // that.
    connect(newPage_, &QCheckBox::toggled, this, bandEdited);

    auto* objPage = new QWidget;
    auto* of = new QVBoxLayout(objPage);
    auto* textBox = new QGroupBox(QStringLiteral("Text und Ausdrücke"));
    auto* tl = new QVBoxLayout(textBox);
    text_ = new QPlainTextEdit;
    text_->setObjectName(QStringLiteral("ObjectText"));
    // Tab leaves the editor instead of typing a tab, and the focus-out then commits the text.
    text_->setTabChangesFocus(true);
    text_->setMaximumHeight(90);
    tl->addWidget(text_);
    auto* insert = new QPushButton(QStringLiteral("Feld oder Variable einfügen..."));
    insert->setObjectName(QStringLiteral("BtInsert"));
    tl->addWidget(insert);
    // Inserts at the cursor and commits at once, so the inserted expression is not lost if the
    // dialog closes next.
    connect(insert, &QPushButton::clicked, this, [this] {
        const QString e = chooseExpression();
        if (e.isEmpty()) return;
        text_->insertPlainText(e);
        propertyEdited();
    });
    of->addWidget(textBox);
    auto* geo = new QGroupBox(QStringLiteral("Lage und Größe (mm)"));
    auto* gl = new QFormLayout(geo);
    // Geometry boxes allow negative values as well as positive ones.
    auto mm = [](const char* name) {
        auto* s = new QDoubleSpinBox;
        s->setObjectName(QLatin1String(name));
        s->setRange(-500, 500);
        s->setDecimals(1);
        s->setSingleStep(1);
        return s;
    };
    x_ = mm("ObjX"), y_ = mm("ObjY"), w_ = mm("ObjW"), h_ = mm("ObjH");
    auto* xy = new QHBoxLayout;
    xy->addWidget(x_);
    xy->addWidget(y_);
    gl->addRow(QStringLiteral("Links / Oben:"), xy);
    auto* wh = new QHBoxLayout;
    wh->addWidget(w_);
    wh->addWidget(h_);
    gl->addRow(QStringLiteral("Breite / Höhe:"), wh);
    of->addWidget(geo);
    auto* fontBox = new QGroupBox(QStringLiteral("Schrift und Ausrichtung"));
    auto* fl = new QFormLayout(fontBox);
    family_ = new QComboBox;
    family_->setObjectName(QStringLiteral("FontFamily"));
    family_->addItems(QFontDatabase::families());
    fl->addRow(QStringLiteral("Schrift:"), family_);
    size_ = new QDoubleSpinBox;
    size_->setObjectName(QStringLiteral("FontSize"));
    size_->setRange(4, 200);
    size_->setDecimals(1);
    size_->setSuffix(QStringLiteral(" pt"));
    fl->addRow(QStringLiteral("Größe:"), size_);
    auto* styles = new QHBoxLayout;
    bold_ = new QCheckBox(QStringLiteral("Fett"));
    italic_ = new QCheckBox(QStringLiteral("Kursiv"));
    underline_ = new QCheckBox(QStringLiteral("Unterstr."));
    bold_->setObjectName(QStringLiteral("Bold"));
    for (auto* c : {bold_, italic_, underline_})
        styles->addWidget(c);
    fl->addRow(styles);
    align_ = new QComboBox;
    align_->setObjectName(QStringLiteral("Align"));
    align_->addItems(
        {QStringLiteral("links"), QStringLiteral("zentriert"), QStringLiteral("rechts")});
    fl->addRow(QStringLiteral("Waagerecht:"), align_);
    valign_ = new QComboBox;
    valign_->addItems({QStringLiteral("oben"), QStringLiteral("mittig"), QStringLiteral("unten")});
    fl->addRow(QStringLiteral("Senkrecht:"), valign_);
    wrap_ = new QCheckBox(QStringLiteral("Zeilenumbruch"));
    stretch_ = new QCheckBox(QStringLiteral("Band dehnen"));
    auto* ws = new QHBoxLayout;
    ws->addWidget(wrap_);
    ws->addWidget(stretch_);
    fl->addRow(ws);
    format_ = new QLineEdit;
    format_->setObjectName(QStringLiteral("Format"));
    format_->setPlaceholderText(QStringLiteral("#,##0.00  oder  dd.MM.yyyy"));
    fl->addRow(QStringLiteral("Format:"), format_);
    of->addWidget(fontBox);
    auto* frameBox = new QGroupBox(QStringLiteral("Rahmen und Linien"));
    auto* frl = new QFormLayout(frameBox);
    auto* sides = new QHBoxLayout;
    frameLeft_ = new QCheckBox(QStringLiteral("links"));
    frameTop_ = new QCheckBox(QStringLiteral("oben"));
    frameRight_ = new QCheckBox(QStringLiteral("rechts"));
    frameBottom_ = new QCheckBox(QStringLiteral("unten"));
    frameBottom_->setObjectName(QStringLiteral("FrameBottom"));
    for (auto* c : {frameLeft_, frameTop_, frameRight_, frameBottom_})
        sides->addWidget(c);
    frl->addRow(sides);
    lineWidth_ = new QDoubleSpinBox;
    lineWidth_->setRange(0, 5);
    lineWidth_->setDecimals(2);
    lineWidth_->setSingleStep(0.1);
    lineWidth_->setSuffix(QStringLiteral(" mm"));
    frl->addRow(QStringLiteral("Linienstärke:"), lineWidth_);
    of->addWidget(frameBox);
    of->addStretch(1);
    pages_->addWidget(objPage);

    // The event filter commits the text when the editor loses the focus.
    text_->installEventFilter(this);
    // Every other property widget commits on its own signal; each goes through propertyEdited(),
    // which rebuilds the whole object.
    for (QDoubleSpinBox* s : {x_, y_, w_, h_, size_, lineWidth_})
        connect(s, &QDoubleSpinBox::editingFinished, this, [this] { propertyEdited(); });
    for (QComboBox* c : {family_, align_, valign_})
        connect(c, &QComboBox::activated, this, [this] { propertyEdited(); });
    for (QCheckBox* c : {bold_, italic_, underline_, wrap_, stretch_, frameLeft_, frameTop_,
                         frameRight_, frameBottom_})
        connect(c, &QCheckBox::toggled, this, [this] { propertyEdited(); });
    connect(format_, &QLineEdit::editingFinished, this, [this] { propertyEdited(); });
    // Text edits are taken when the editor loses the focus or on Ctrl+Enter.
    auto* take = new QAction(text_);
    take->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    // WidgetShortcut limits Ctrl+Enter to the text editor.
    take->setShortcutContext(Qt::WidgetShortcut);
    text_->addAction(take);
    connect(take, &QAction::triggered, this, [this] { propertyEdited(); });

    // The window title gets " *" whenever the undo stack is away from its last saved state.
    connect(&undo_, &QUndoStack::cleanChanged, this, [this](bool clean) {
        setWindowTitle(QStringLiteral("Reportdesigner - ") + QFileInfo(path_).fileName() +
                       (clean ? QString() : QStringLiteral(" *")));
    });
    resize(1150, 780);
    // Fills the scene and the property panel for the initial report.
    setReport(report_);
}

ReportDesigner::~ReportDesigner() = default;

// Follows the same steps as rebuild(): from the top margin, each earlier band adds its caption
// strip and height, and the band's own caption is added last. With a top margin of 10 and bands of
// 15 and 6 mm, band 2's area starts at 10 + 3 * kCaption + 21 mm.
double ReportDesigner::bandTop(int band) const {
    double y = report_.page.top;
    // Stops at the number of bands, so an index past the end gives the top of a band after the
    // last one.
    for (int i = 0; i < band && i < static_cast<int>(report_.bands.size()); ++i)
        y += kCaption + report_.bands[static_cast<size_t>(i)].height;
    return y + kCaption;
}

// Runs for every undo and redo. A selected band past the end moves to the last band (or to -1 when
// none are left) with no object, and an object index past its band's end is dropped, so the panel
// never shows a missing element.
void ReportDesigner::setReport(const Report& r) {
    report_ = r;
    if (band_ >= static_cast<int>(report_.bands.size()))
        band_ = static_cast<int>(report_.bands.size()) - 1, object_ = -1;
    if (band_ >= 0 &&
        object_ >= static_cast<int>(report_.bands[static_cast<size_t>(band_)].objects.size()))
        object_ = -1;
    rebuild();
    showProperties();
}

// Deletes every item and lays the bands out again top to bottom from the top margin; the drawn
// width is the page width minus both margins, e.g. 210 - 20 - 20 = 170 mm.
void ReportDesigner::rebuild() {
    scene_->clear();
    const double k = kScale;
    const double width = report_.page.width - report_.page.left - report_.page.right;
    double y = report_.page.top;
    QFont captionFont = font();
    captionFont.setPointSizeF(8);
    for (int b = 0; b < static_cast<int>(report_.bands.size()); ++b) {
        const Band& band = report_.bands[static_cast<size_t>(b)];
        // A band is highlighted only when it is selected with no object, matching the band page of
        // the panel.
        const bool selected = b == band_ && object_ < 0;
        auto* strip = new BandItem(this, b, QRectF(0, y * k, (kGutter + width) * k, kCaption * k));
        strip->setBrush(selected ? QColor(120, 160, 220) : QColor(225, 225, 225));
        strip->setPen(QPen(QColor(160, 160, 160)));
        scene_->addItem(strip);
        QString caption = q(std::string(bandTypeCaption(band.type)));
        if (band.type == BandType::MasterData || band.type == BandType::DetailData)
            caption += QStringLiteral(": ") +
                       (band.dataSet.empty() ? QStringLiteral("DATENBANK") : q(band.dataSet));
        if (band.type == BandType::GroupHeader && !band.condition.empty())
            caption += QStringLiteral(": ") + q(band.condition);
        auto* label = scene_->addSimpleText(caption, captionFont);
        label->setPos(2, y * k + 1);
        y += kCaption;
        auto* area = new BandItem(
            this, b, QRectF(kGutter * k, y * k, width * k, std::max(0.5, band.height) * k));
        area->setBrush(Qt::white);
        area->setPen(QPen(selected ? QColor(0, 90, 200) : QColor(170, 170, 170)));
        scene_->addItem(area);
        // Millimetre grid, drawn every 5 mm.
        for (double gx = 5; gx < width; gx += 5)
            scene_->addLine((kGutter + gx) * k, y * k, (kGutter + gx) * k, (y + band.height) * k,
                            QPen(QColor(238, 238, 238)));
        for (double gy = 5; gy < band.height; gy += 5)
            scene_->addLine(kGutter * k, (y + gy) * k, (kGutter + width) * k, (y + gy) * k,
                            QPen(QColor(238, 238, 238)));
        for (int i = 0; i < static_cast<int>(band.objects.size()); ++i) {
            auto* item = new DesignItem(this, b, i, band.objects[static_cast<size_t>(i)], y);
            scene_->addItem(item);
            if (b == band_ && i == object_) item->setSelected(true);
        }
        y += band.height;
    }
    // Leaves 5 mm of room at the right and 20 mm below the last band.
    scene_->setSceneRect(0, 0, (kGutter + width + 5) * k, (y + 20) * k);
}

// Called from the items' press handlers; the property panel follows at once, the scene's selection
// in a queued call.
void ReportDesigner::select(int band, int index) {
    if (band == band_ && index == object_) return;
    band_ = band;
    object_ = index;
    // Selection changes the captions' colours: repaint later, not while an
    // item handles its own mouse press.
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (QGraphicsItem* i : scene_->items())
                if (auto* d = dynamic_cast<DesignItem*>(i)) {
                    // Blocks the scene's signals while each item's selection is set, so the
                    // changes send no selection notices.
                    const QSignalBlocker b(scene_);
                    d->setSelected(d->band() == band_ && d->index() == object_);
                }
            scene_->update();
        },
        Qt::QueuedConnection);
    showProperties();
}

// updating_ is set for the whole fill because setting a check box emits toggled and would
// otherwise start an edit of the element being shown.
void ReportDesigner::showProperties() {
    updating_ = true;
    title_->setText(q(report_.title));
    const double pageValues[] = {report_.page.width, report_.page.height, report_.page.left,
                                 report_.page.top,   report_.page.right,  report_.page.bottom};
    for (int i = 0; i < 6; ++i)
        page_[i]->setValue(pageValues[i]);
    // No band selected shows the report page, a band without object the band page, and an object
    // the object page.
    if (band_ < 0) {
        pages_->setCurrentIndex(0);
    } else if (object_ < 0) {
        const Band& b = report_.bands[static_cast<size_t>(band_)];
        pages_->setCurrentIndex(1);
        bandLabel_->setText(QStringLiteral("<b>") + q(std::string(bandTypeCaption(b.type))) +
                            QStringLiteral("</b>"));
        bandHeight_->setValue(b.height);
        const bool data = b.type == BandType::MasterData || b.type == BandType::DetailData;
        dataSet_->setEnabled(data);
        dataSet_->setCurrentText(b.dataSet.empty() ? QStringLiteral("DATENBANK") : q(b.dataSet));
        condition_->setEnabled(b.type == BandType::GroupHeader);
        condition_->setText(q(b.condition));
        newPage_->setChecked(b.newPage);
    } else {
        const ReportObject& o =
            report_.bands[static_cast<size_t>(band_)].objects[static_cast<size_t>(object_)];
        pages_->setCurrentIndex(2);
        text_->setPlainText(q(o.text));
        x_->setValue(o.x);
        y_->setValue(o.y);
        w_->setValue(o.width);
        h_->setValue(o.height);
        family_->setCurrentText(q(o.font.family));
        size_->setValue(o.font.size);
        bold_->setChecked(o.font.bold);
        italic_->setChecked(o.font.italic);
        underline_->setChecked(o.font.underline);
        // The combo entries (links, zentriert, rechts and oben, mittig, unten) are used as enum
        // values by index here and in propertyEdited(), so their order must match HAlign and
        // VAlign.
        align_->setCurrentIndex(static_cast<int>(o.align));
        valign_->setCurrentIndex(static_cast<int>(o.valign));
        wrap_->setChecked(o.wordWrap);
        stretch_->setChecked(o.stretch);
        format_->setText(q(o.format));
        frameLeft_->setChecked(o.frame.left);
        frameTop_->setChecked(o.frame.top);
        frameRight_->setChecked(o.frame.right);
        frameBottom_->setChecked(o.frame.bottom);
        lineWidth_->setValue(o.lineWidth);
        // Font, alignment, wrap, stretch and format apply only to text objects; they are filled
        // for every object but enabled only for text.
        const bool isText = o.type == ObjectType::Text;
        for (QWidget* w :
             std::initializer_list<QWidget*>{family_, size_, bold_, italic_, underline_, align_,
                                             valign_, wrap_, stretch_, format_})
            w->setEnabled(isText);
    }
    updating_ = false;
}

// Builds a new object from every widget of the object page; for non-text objects the font,
// alignment and format keep their stored values. An object equal to the stored one is dropped by
// apply(), so a focus-out without a change makes no undo step.
void ReportDesigner::propertyEdited() {
    if (updating_ || band_ < 0 || object_ < 0) return;
    ReportObject o =
        report_.bands[static_cast<size_t>(band_)].objects[static_cast<size_t>(object_)];
    o.text = text_->toPlainText().toStdString();
    o.x = x_->value();
    o.y = y_->value();
    o.width = w_->value();
    o.height = h_->value();
    if (o.type == ObjectType::Text) {
        o.font.family = family_->currentText().toStdString();
        o.font.size = size_->value();
        o.font.bold = bold_->isChecked();
        o.font.italic = italic_->isChecked();
        o.font.underline = underline_->isChecked();
        o.align = static_cast<HAlign>(align_->currentIndex());
        o.valign = static_cast<VAlign>(valign_->currentIndex());
        o.wordWrap = wrap_->isChecked();
        o.stretch = stretch_->isChecked();
        o.format = format_->text().toStdString();
    }
    o.frame.left = frameLeft_->isChecked();
    o.frame.top = frameTop_->isChecked();
    o.frame.right = frameRight_->isChecked();
    o.frame.bottom = frameBottom_->isChecked();
    o.lineWidth = lineWidth_->value();
    changeObject(band_, object_, o, QStringLiteral("Objekt ändern"));
}

// Passes every event on after committing, so the editor still handles its focus-out.
bool ReportDesigner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ && event->type() == QEvent::FocusOut) propertyEdited();
    return QDialog::eventFilter(watched, event);
}

// A report equal to the current one makes no step; otherwise the push runs redo(), which calls
// setReport(after), and what becomes the undo text.
void ReportDesigner::apply(Report after, const QString& what) {
    if (after == report_) return;
    undo_.push(new ReportUndo(this, report_, std::move(after), what));
}

// New bands are 15 mm for a report title, 6 mm for data bands and 10 mm for the rest, and data
// bands get the default data set names.
void ReportDesigner::addBand(BandType type) {
    Report r = report_;
    Band b;
    b.type = type;
    b.height = type == BandType::ReportTitle                                  ? 15
               : type == BandType::MasterData || type == BandType::DetailData ? 6
                                                                              : 10;
    if (type == BandType::MasterData) b.dataSet = "DATENBANK";
    if (type == BandType::DetailData) b.dataSet = "DATENBANK2";
    r.bands.push_back(b);
    sortBands(r);
    // sortBands() may move the new band, so the selection is the last band of that type in the
    // sorted list; it is set before apply() so setReport() shows the new band.
    int index = 0;
    for (int i = 0; i < static_cast<int>(r.bands.size()); ++i)
        if (r.bands[static_cast<size_t>(i)].type == type) index = i;
    band_ = index;
    object_ = -1;
    apply(r, QStringLiteral("Band einfügen"));
}

// An index out of range is ignored; the selection is cleared because the indices after the removed
// band shift.
void ReportDesigner::removeBand(int band) {
    if (band < 0 || band >= static_cast<int>(report_.bands.size())) return;
    Report r = report_;
    r.bands.erase(r.bands.begin() + band);
    band_ = -1;
    object_ = -1;
    apply(r, QStringLiteral("Band löschen"));
}

// Puts a new object at the top of the selected band, or, with none selected, of the last master
// data band, or of the first band when there is none.
void ReportDesigner::addObject(ObjectType type, const QString& text) {
    if (report_.bands.empty()) {
        QMessageBox::information(this, QStringLiteral("Reportdesigner"),
                                 QStringLiteral("Bitte zuerst ein Band einfügen."));
        return;
    }
    int band = band_;
    if (band < 0) {
        band = 0;
        for (int i = 0; i < static_cast<int>(report_.bands.size()); ++i)
            if (report_.bands[static_cast<size_t>(i)].type == BandType::MasterData) band = i;
    }
    Report r = report_;
    Band& b = r.bands[static_cast<size_t>(band)];
    ReportObject o;
    o.type = type;
    o.text = text.toStdString();
    // Right of the last object, so new objects do not cover each other.
    double x = 0;
    for (const ReportObject& other : b.objects)
        if (std::fabs(other.y) < 3) x = std::max(x, other.x + std::fabs(other.width) + 2);
    const double room = r.page.width - r.page.left - r.page.right;
    o.x = x + 20 > room ? 0 : x;
    o.y = 0;
    // Default height: the band's height kept between 1 and 5 mm.
    o.height = std::min(5.0, std::max(1.0, b.height));
    switch (type) {
    case ObjectType::Line:
        o.width = 40, o.height = 0;
        break;
    case ObjectType::Picture:
        o.width = 30, o.height = std::max(5.0, b.height);
        o.text = "[BILD]";
        break;
    case ObjectType::CheckBox:
        o.width = o.height = 4;
        o.text = "[AKTIV]";
        break;
    case ObjectType::Text:
        // A text starting with '[' (an expression) is at least 40 mm wide, other texts 20 mm, and
        // longer texts get 2.2 mm per UTF-16 unit: 25 characters give 55 mm.
        o.width = std::max(text.startsWith(QLatin1Char('[')) ? 40.0 : 20.0, 2.2 * text.size());
        break;
    default:
        o.width = 30;
        break;
    }
    // No object starts wider than the page's content width.
    o.width = std::min(o.width, room);
    b.objects.push_back(o);
    band_ = band;
    object_ = static_cast<int>(b.objects.size()) - 1;
    apply(r, objectCaption(type) + QStringLiteral(" einfügen"));
}

// With a band selected and no object, Delete removes the whole band.
void ReportDesigner::removeSelected() {
    if (band_ < 0) return;
    if (object_ < 0) {
        removeBand(band_);
        return;
    }
    Report r = report_;
    auto& objects = r.bands[static_cast<size_t>(band_)].objects;
    objects.erase(objects.begin() + object_);
    object_ = -1;
    apply(r, QStringLiteral("Objekt löschen"));
}

// y is kept at 0 or below the band's top; x is not limited.
void ReportDesigner::moveObject(int band, int index, double x, double y) {
    Report r = report_;
    ReportObject& o = r.bands[static_cast<size_t>(band)].objects[static_cast<size_t>(index)];
    o.x = x;
    o.y = std::max(0.0, y);
    apply(r, QStringLiteral("Verschieben"));
    rebuild(); // also when nothing changed: the item goes back to its place
}

// A line keeps its stored height, so a horizontal line stays at 0; other objects are at least 1 mm
// high.
void ReportDesigner::resizeObject(int band, int index, double width, double height) {
    Report r = report_;
    ReportObject& o = r.bands[static_cast<size_t>(band)].objects[static_cast<size_t>(index)];
    o.width = snap(width);
    o.height = o.type == ObjectType::Line ? o.height : std::max(1.0, snap(height));
    apply(r, QStringLiteral("Größe ändern"));
    rebuild();
}

// Replaces one object in a copy of the report and applies it as one undo step.
void ReportDesigner::changeObject(int band, int index, const ReportObject& object,
                                  const QString& what) {
    Report r = report_;
    r.bands[static_cast<size_t>(band)].objects[static_cast<size_t>(index)] = object;
    apply(r, what);
}

// Replaces one band in a copy of the report and applies it as one undo step.
void ReportDesigner::changeBand(int band, const Band& value, const QString& what) {
    Report r = report_;
    r.bands[static_cast<size_t>(band)] = value;
    apply(r, what);
}

// Arrow keys act only while the design view has the focus and an object is selected, so they still
// move the cursor in the property widgets.
void ReportDesigner::keyPressEvent(QKeyEvent* e) {
    if (band_ >= 0 && object_ >= 0 && view_->hasFocus()) {
        const ReportObject& o =
            report_.bands[static_cast<size_t>(band_)].objects[static_cast<size_t>(object_)];
        // Left and Up give -1, Right and Down +1, any other key 0.
        const double dx = e->key() == Qt::Key_Left ? -1 : e->key() == Qt::Key_Right ? 1 : 0;
        const double dy = e->key() == Qt::Key_Up ? -1 : e->key() == Qt::Key_Down ? 1 : 0;
        if (dx != 0 || dy != 0) {
            // Arrows move by a millimetre, with Shift they size.
            if (e->modifiers() & Qt::ShiftModifier)
                resizeObject(band_, object_, o.width + dx, o.height + dy);
            else
                moveObject(band_, object_, o.x + dx, o.y + dy);
            return;
        }
    }
    // Escape goes through close() and so through closeEvent() and its question about unsaved
    // changes.
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Writes report_ to path_. A failure is shown with carriage returns turned into line breaks and
// leaves the stack unclean. Success marks the stack clean, which drops the title's star, and sets
// saved_, which designReport() returns.
bool ReportDesigner::save() {
    try {
        writeReportFile(path_.toStdString(), report_);
    } catch (const ReportFileError& err) {
        QMessageBox::critical(this, QStringLiteral("Fehler"),
                              QString::fromUtf8(err.what()).replace('\r', '\n'));
        return false;
    }
    undo_.setClean();
    saved_ = true;
    return true;
}

// True means the dialog may close: there is nothing unsaved, the user declined to save, or saving
// worked; Cancel or a failed save keeps it open.
bool ReportDesigner::confirmClose() {
    // A text being typed counts as edited.
    if (pages_->currentIndex() == 2 && text_->hasFocus()) propertyEdited();
    if (undo_.isClean()) return true;
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Reportdesigner"), QStringLiteral("Änderungen am Report speichern?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return false;
    if (answer == QMessageBox::Yes) return save();
    return true;
}

// The result is Accepted when the report was saved or left unchanged and Rejected when changes
// were discarded.
void ReportDesigner::closeEvent(QCloseEvent* event) {
    if (confirmClose()) {
        event->accept();
        QDialog::done(undo_.isClean() ? Accepted : Rejected);
    } else {
        event->ignore();
    }
}

// Builds a tree of everything that can go into a text: data set fields, program variables, the
// report's variables, system variables, aggregates and functions. Each choosable row keeps its
// insert text in Qt::UserRole; heading rows have none. Returns that text, or an empty string when
// cancelled.
QString ReportDesigner::chooseExpression() {
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("ExpressionChooser"));
    dlg.setWindowTitle(QStringLiteral("Feld oder Variable einfügen"));
    auto* layout = new QVBoxLayout(&dlg);
    auto* tree = new QTreeWidget(&dlg);
    tree->setObjectName(QStringLiteral("ChooserTree"));
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Beschreibung")});
    tree->setColumnWidth(0, 220);
    layout->addWidget(tree);
    auto* hint = new QLabel(&dlg);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto add = [](QTreeWidgetItem* parent, const QString& name, const QString& insert,
                  const QString& desc = {}) {
        auto* i = new QTreeWidgetItem(parent, {name, desc});
        i->setData(0, Qt::UserRole, insert);
        return i;
    };
    for (auto it = context_.fields.begin(); it != context_.fields.end(); ++it) {
        auto* ds = new QTreeWidgetItem(tree, {it.key(), QStringLiteral("Datenmenge")});
        // Fields of the data set named DATENBANK are inserted as [FIELD], fields of any other data
        // set as [SET.FIELD]; only DATENBANK is expanded.
        for (const QString& f : it.value())
            add(ds, f,
                it.key() == QLatin1String("DATENBANK")
                    ? QStringLiteral("[%1]").arg(f)
                    : QStringLiteral("[%1.%2]").arg(it.key(), f));
        ds->setExpanded(it.key() == QLatin1String("DATENBANK"));
    }
    QTreeWidgetItem* category = nullptr;
    for (const Variable& v : context_.programVariables) {
        // A name starting with a blank opens a heading; the variables after it go under it until
        // the next heading, and those before any heading go to the top level.
        if (!v.name.empty() && v.name[0] == ' ') {
            category =
                new QTreeWidgetItem(tree, {q(v.name), QStringLiteral("Variablen des Programms")});
            category->setExpanded(true);
            continue;
        }
        add(category ? category : tree->invisibleRootItem(), q(v.name),
            QStringLiteral("[%1]").arg(q(v.name)),
            v.expression.empty() ? QStringLiteral("vom Programm") : q(v.expression));
    }
    for (const Variable& v : report_.variables)
        add(tree->invisibleRootItem(), q(v.name), QStringLiteral("[%1]").arg(q(v.name)),
            q(v.expression));
    auto* sys = new QTreeWidgetItem(tree, {QStringLiteral("Systemvariablen")});
    add(sys, QStringLiteral("SEITE"), QStringLiteral("[SEITE]"), QStringLiteral("Seitennummer"));
    add(sys, QStringLiteral("SEITEN"), QStringLiteral("[SEITEN]"), QStringLiteral("Seitenzahl"));
    add(sys, QStringLiteral("DATUM"), QStringLiteral("[DATUM]"), QStringLiteral("heutiges Datum"));
    add(sys, QStringLiteral("ZEIT"), QStringLiteral("[ZEIT]"), QStringLiteral("Uhrzeit"));
    add(sys, QStringLiteral("ZEILE"), QStringLiteral("[ZEILE]"),
        QStringLiteral("Zeilennummer der Daten"));
    auto* agg = new QTreeWidgetItem(tree, {QStringLiteral("Summen")});
    add(agg, QStringLiteral("SUM"), QStringLiteral("[SUM([])]"),
        QStringLiteral("Summe eines Felds"));
    add(agg, QStringLiteral("COUNT"), QStringLiteral("[COUNT()]"),
        QStringLiteral("Anzahl der Datensätze"));
    add(agg, QStringLiteral("AVG"), QStringLiteral("[AVG([])]"), QStringLiteral("Durchschnitt"));
    add(agg, QStringLiteral("MIN"), QStringLiteral("[MIN([])]"), QStringLiteral("kleinster Wert"));
    add(agg, QStringLiteral("MAX"), QStringLiteral("[MAX([])]"), QStringLiteral("größter Wert"));
    // One heading per function category, made when its first function turns up.
    QMap<QString, QTreeWidgetItem*> categories;
    for (const auto& f : context_.functions) {
        QTreeWidgetItem*& c = categories[f.category];
        if (!c) c = new QTreeWidgetItem(tree, {f.category, QStringLiteral("Funktionen")});
        add(c, f.name, QStringLiteral("[%1()]").arg(f.name), f.description);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Einfügen"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // A double click on a heading only expands it; it does not close the dialog, since a heading
    // has no insert text.
    connect(tree, &QTreeWidget::itemDoubleClicked, &dlg, [&](QTreeWidgetItem* i) {
        if (!i->data(0, Qt::UserRole).toString().isEmpty()) dlg.accept();
    });
    connect(tree, &QTreeWidget::currentItemChanged, &dlg, [&](QTreeWidgetItem* i) {
        hint->setText(i ? i->data(0, Qt::UserRole).toString() : QString());
    });
    // The first field of the first group is preselected so Enter inserts something at once.
    if (tree->topLevelItemCount() > 0 && tree->topLevelItem(0)->childCount() > 0)
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    dlg.resize(520, 480);
    // OK on a heading also returns its empty insert text, which the callers treat as cancelled.
    if (dlg.exec() != QDialog::Accepted || !tree->currentItem()) return {};
    return tree->currentItem()->data(0, Qt::UserRole).toString();
}

// Reads an existing file; a read error is shown and the designer does not open. A missing file
// starts an empty report titled with the file's complete base name, so "a.b.rep" gives "a.b".
bool designReport(const QString& path, const DesignerContext& context, QWidget* parent) {
    Report report;
    if (QFileInfo(path).isFile()) {
        try {
            report = readReportFile(path.toStdString());
        } catch (const ReportFileError& e) {
            QMessageBox::critical(parent, QStringLiteral("Fehler"),
                                  QString::fromUtf8(e.what()).replace('\r', '\n'));
            return false;
        }
    } else {
        report.title = QFileInfo(path).completeBaseName().toStdString();
    }
    ReportDesigner designer(std::move(report), path, context, parent);
    designer.exec();
    // True when any save succeeded during the session, even if later changes were discarded on
    // closing.
    return designer.saved();
}

} // namespace tabulon::report
