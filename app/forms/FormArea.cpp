/*
 * Hosts a data-entry form as direct child widgets of a stage inside a vertically scrolling area,
 * and manages those controls: it builds an automatic form from the open table's fields, loads and
 * saves form files through the designer's readers and writers, checks field bindings, sizes the
 * stage and applies colour and read-only settings. The free helpers BindingOf and SetColorOf pick
 * the control class by qobject_cast, so only the listed Zeb controls take part. Loading clears the
 * stage, applies the loading rules, places the controls, sizes the stage, checks field names and
 * resets Wert.FormChanged, in that order. Navigation events of the controls reach EndOfFile and
 * PrevNavigate through the Notify handlers that BindEvent or BindEvents assign.
 */
#include "app/forms/FormArea.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScrollBar>

#include "app/data/Data.h"
#include "app/data/Wert.h"
#include "app/main/Messages.h"
#include "controls/Colors.h"
#include "controls/ZebCheckBox.h"
#include "controls/ZebComboBox.h"
#include "controls/ZebEdit.h"
#include "controls/ZebGrid.h"
#include "controls/ZebImage.h"
#include "controls/ZebLookupComboBox.h"
#include "controls/ZebMemo.h"
#include "db/Ansi.h"
#include "designer/FormModel.h"
#include "designer/FormStream.h"
#include "db/ErrorText.h"

namespace tabulon::app {

using namespace tabulon::controls;

namespace {

// Case-insensitive lookup of a name in a comma-separated list, comparing each trimmed entry with
// the trimmed name, so "Name, Ort" holds "ort"; entries that are empty before trimming are
// skipped.
bool isEntry(const QString& list, const QString& name) {
    for (const QString& entry : list.split(QLatin1Char(',')))
        if (!entry.isEmpty() && entry.trimmed().compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// The stage can take focus by a click but not by Tab, and it paints its palette's Window colour,
// which TFormArea sets to ButtonFace.
TFormStage::TFormStage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DsnStage1"));
    setAutoFillBackground(true);
    setFocusPolicy(Qt::ClickFocus);
}

// Any widget not of these six classes yields nullptr; CheckDbFldName relies on that to pass over
// controls that carry no field.
controls::FieldBinding* BindingOf(QWidget* w) {
    if (auto* c = qobject_cast<TZebEdit*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebMemo*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebCheckBox*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebComboBox*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebImage*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebLookupComboBox*>(w)) return &c->binding();
    return nullptr;
}

// Returns false for any other class, so the caller knows nothing was coloured.
bool SetColorOf(QWidget* w, const QColor& color) {
    if (auto* c = qobject_cast<TZebEdit*>(w))
        c->setColor(color);
    else if (auto* c = qobject_cast<TZebMemo*>(w))
        c->setColor(color);
    else if (auto* c = qobject_cast<TZebCheckBox*>(w))
        c->setColor(color);
    else if (auto* c = qobject_cast<TZebComboBox*>(w))
        c->setColor(color);
    else if (auto* c = qobject_cast<TZebImage*>(w))
        c->setColor(color);
    else if (auto* c = qobject_cast<TZebLookupComboBox*>(w))
        c->setColor(color);
    else
        return false;
    return true;
}

// While widgetResizable is true the stage follows the viewport's size; AdjustStage switches it off
// only when the controls need a taller stage than the viewport.
TFormArea::TFormArea(TData& data, QWidget* parent) : QScrollArea(parent), data_(data) {
    setObjectName(QStringLiteral("ScrollBox1"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stage_ = new TFormStage;
    QPalette p = stage_->palette();
    p.setColor(QPalette::Window, ButtonFace());
    stage_->setPalette(p);
    setWidget(stage_);
    setWidgetResizable(true);
    // Errors of the data layer while a control writes reach the user as the
    // program's error box.
    SetErrorHook([](const QString& text) { ShowMessage(text, MsgKind::Error, MsgButtons::Ok); });
}

TFormArea::~TFormArea() = default;

// Only direct children of the stage count, so widgets nested inside a control are not listed.
QList<QWidget*> TFormArea::Controls() const {
    QList<QWidget*> list = stage_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // The designer's own surface on the stage is no control of the form.
    list.removeIf([](QWidget* w) { return w->property("tabulonDesignSurface").toBool(); });
    return list;
}

// Lookup by object name among direct children; unlike Controls it does not leave out the design
// surface.
QWidget* TFormArea::FindControl(const QString& name) const {
    return stage_->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

// Both handlers capture this; the controls live on the stage that the area holds. Controls of
// other classes, images among them, get no navigation events.
void TFormArea::BindEvents(QWidget* w) {
    const Notify eof = [this](QObject* s) { EndOfFile(s); };
    const Notify prev = [this](QObject* s) { PrevNavigate(s); };
    if (auto* c = qobject_cast<TZebEdit*>(w))
        c->OnEndOfFile = eof, c->OnPrevNavigate = prev;
    else if (auto* c = qobject_cast<TZebMemo*>(w))
        c->OnEndOfFile = eof, c->OnPrevNavigate = prev;
    else if (auto* c = qobject_cast<TZebCheckBox*>(w))
        c->OnEndOfFile = eof, c->OnPrevNavigate = prev;
    else if (auto* c = qobject_cast<TZebComboBox*>(w))
        c->OnEndOfFile = eof, c->OnPrevNavigate = prev;
    else if (auto* c = qobject_cast<TZebLookupComboBox*>(w))
        c->OnEndOfFile = eof, c->OnPrevNavigate = prev;
}

// Deleting a child widget takes it off the stage; afterwards the empty stage is made to follow the
// viewport's size again.
void TFormArea::BtFormDelClick() {
    const QList<QWidget*> list = Controls();
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        delete list[i];
    neededHeight_ = 0;
    setWidgetResizable(true);
}

// The handler name is compared case-insensitively; an unknown name leaves n empty, and that empty
// Notify still replaces the event when the event name matches. Event names other than these two,
// and controls of other classes, change nothing.
void TFormArea::BindEvent(QWidget* w, const QString& event, const QString& handler) {
    Notify n;
    if (handler.compare(QLatin1String("EndOfFile"), Qt::CaseInsensitive) == 0)
        n = [this](QObject* s) { EndOfFile(s); };
    else if (handler.compare(QLatin1String("PrevNavigate"), Qt::CaseInsensitive) == 0)
        n = [this](QObject* s) { PrevNavigate(s); };
    Notify* eof = nullptr;
    Notify* prev = nullptr;
    if (auto* c = qobject_cast<TZebEdit*>(w))
        eof = &c->OnEndOfFile, prev = &c->OnPrevNavigate;
    else if (auto* c = qobject_cast<TZebMemo*>(w))
        eof = &c->OnEndOfFile, prev = &c->OnPrevNavigate;
    else if (auto* c = qobject_cast<TZebCheckBox*>(w))
        eof = &c->OnEndOfFile, prev = &c->OnPrevNavigate;
    else if (auto* c = qobject_cast<TZebComboBox*>(w))
        eof = &c->OnEndOfFile, prev = &c->OnPrevNavigate;
    else if (auto* c = qobject_cast<TZebLookupComboBox*>(w))
        eof = &c->OnEndOfFile, prev = &c->OnPrevNavigate;
    if (event.compare(QLatin1String("OnEndOfFile"), Qt::CaseInsensitive) == 0 && eof)
        *eof = n;
    else if (event.compare(QLatin1String("OnPrevNavigate"), Qt::CaseInsensitive) == 0 && prev)
        *prev = n;
}

// Form files name sources as "Data.DataSource1" to "Data.DataSource3"; ref is compared
// case-insensitively, so "data.datasource2" gives DataSource2, and an unknown name gives nullptr
// or an empty string. The lambdas copy the pointer array, so the context stays usable after this
// returns for as long as data_ lives.
designer::FormContext TFormArea::Context() {
    designer::FormContext ctx;
    db::DataSource* sources[3] = {&data_.DataSource1, &data_.DataSource2, &data_.DataSource3};
    ctx.source = [sources](const QString& ref) -> db::DataSource* {
        for (int i = 0; i < 3; ++i)
            if (ref.compare(QStringLiteral("Data.DataSource%1").arg(i + 1), Qt::CaseInsensitive) ==
                0)
                return sources[i];
        return nullptr;
    };
    ctx.sourceName = [sources](db::DataSource* s) -> QString {
        for (int i = 0; i < 3; ++i)
            if (s == sources[i]) return QStringLiteral("Data.DataSource%1").arg(i + 1);
        return {};
    };
    ctx.bindEvent = [this](QWidget* w, const QString& event, const QString& handler) {
        BindEvent(w, event, handler);
    };
    return ctx;
}

// An earlier form is cleared first; when Table1 is not active the stage stays empty. Names and
// labels go to AutoForm converted from UTF-8 by Utf8ToAnsi, and the field size becomes the control
// width.
void TFormArea::BtFormAutoNewClick() {
    if (!Controls().isEmpty()) BtFormDelClick();
    db::Dataset& table = data_.Table1;
    if (!table.active()) return;
    std::vector<designer::AutoField> fields;
    for (int i = 0; i < table.fieldCount(); ++i) {
        db::Field& f = table.field(i);
        designer::AutoField a;
        a.name = designer::Utf8ToAnsi(f.fieldName().toStdString());
        a.label = designer::Utf8ToAnsi(f.displayLabel().toStdString());
        a.width = f.size();
        switch (f.kind()) {
        case db::FieldKind::String:
        case db::FieldKind::SmallInt:
        case db::FieldKind::Integer:
        case db::FieldKind::Float:
            a.kind = designer::AutoField::Text;
            break;
        case db::FieldKind::Date:
            a.kind = designer::AutoField::Date;
            break;
        case db::FieldKind::Boolean:
            a.kind = designer::AutoField::Logical;
            break;
        case db::FieldKind::Blob:
            a.kind = designer::AutoField::Picture;
            break;
        case db::FieldKind::Memo:
            a.kind = designer::AutoField::Memo;
            break;
        default:
            a.kind = designer::AutoField::Other;
            break; // the label alone
        }
        fields.push_back(std::move(a));
    }
    // The designed grid is the least; a larger font widens the label column and
    // the rows so that no label or check box text is cut.
    const QFontMetrics fm(stage_->font());
    designer::AutoLayout layout;
    for (int i = 0; i < table.fieldCount(); ++i) {
        const QString label = table.field(i).displayLabel() + QLatin1Char(':');
        // A label "Name:" 40 px wide needs 4 + 40 + 8 = 52 px before the control column; the
        // widest label of all fields wins over the layout's default. Check boxes get their field
        // name's width plus 32 px.
        layout.controlLeft = std::max(layout.controlLeft, 4 + fm.horizontalAdvance(label) + 8);
        layout.checkWidth =
            std::max(layout.checkWidth, fm.horizontalAdvance(table.field(i).fieldName()) + 32);
    }
    // With a font 16 px high the label height becomes at least 18 and the row pitch at least 23.
    layout.labelHeight = std::max(layout.labelHeight, fm.height() + 2);
    layout.rowPitch = std::max(layout.rowPitch, layout.labelHeight + 5);
    // The context resolves the form's data sources and event handlers while the controls are
    // placed; AdjustStage then fits the stage to them.
    designer::LoadControls(designer::AutoForm(fields, layout), stage_, Context());
    AdjustStage();
}

// The file is read before the stage is cleared, so a file that cannot be opened keeps the current
// form.
bool TFormArea::OpenFormular(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        ShowMessage(file + QStringLiteral(" can not be read"), MsgKind::Error, MsgButtons::Ok);
        return false;
    }
    const QByteArray bytes = in.readAll();
    BtFormDelClick();
    // The names the main window already uses go to the loading rules as taken; a message from
    // those rules is shown as a warning and the load goes on.
    std::set<std::string> taken = designer::MainWindowNames();
    const designer::LoadResult r = designer::ApplyLoadingRules(
        designer::ReadForm(std::string_view(bytes.constData(), bytes.size())), taken);
    designer::LoadControls(r.controls, stage_, Context());
    if (r.message)
        ShowMessage(QString::fromUtf8(r.message->c_str()), MsgKind::Warning, MsgButtons::Ok);
    Wert.FormPath = file;
    AdjustStage();
    // The field check runs before FormChanged is reset, so the fields it clears do not count as
    // unsaved changes.
    CheckDbFldName();
    Wert.FormChanged = 0;
    return true;
}

// QSaveFile writes aside and commit puts the file in place; a short write or a failed commit
// leaves any old file as it was and keeps Wert.FormPath unchanged.
bool TFormArea::SaveForm(const QString& file) {
    const std::string bytes = designer::WriteForm(designer::SaveControls(Controls(), Context()));
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !out.commit()) {
        ShowMessage(file + QStringLiteral(" can not be written"), MsgKind::Error, MsgButtons::Ok);
        return false;
    }
    Wert.FormPath = file;
    Wert.FormChanged = 0;
    return true;
}

// Adds a 4 px margin under the lowest control: a control at y 300 with height 19 needs 323, but
// the result never falls below the stage's current height.
int TFormArea::NeededStageHeight() const {
    int needed = stage_->height();
    for (QWidget* w : Controls())
        needed = std::max(needed, w->y() + w->height() + 4);
    return needed;
}

// With a viewport 400 high and the lowest control ending at 323 the stage just follows the
// viewport; a memo at y 500 with height 65 needs 569, so the stage is fixed at 571 px high and as
// wide as the area less 17, never below 0, and the area scrolls.
void TFormArea::AdjustStage() {
    // The stage starts from the box's own height so that a short form fills it.
    int needed = viewport()->height();
    for (QWidget* w : Controls())
        needed = std::max(needed, w->y() + w->height() + 4);
    neededHeight_ = needed;
    if (viewport()->height() >= needed) {
        setWidgetResizable(true);
    } else {
        setWidgetResizable(false);
        stage_->move(0, 0);
        stage_->resize(std::max(0, width() - 17), needed + 2);
    }
}

// The base handler runs first so the viewport already has its new size; an empty stage still
// follows the viewport and needs no adjustment.
void TFormArea::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    if (!Controls().isEmpty()) AdjustStage();
}

// Each colour falls back to its default when the setting's name gives none. Read-only follows
// Wert.EditPermission: 0 or less makes edits, memos, combo boxes and check boxes read-only in
// modes 1 and 2. Check boxes take the focus colours in every mode.
void TFormArea::ShowBasMaske(int mode) {
    const QColor fg = ColorFromName(Wert.ColourFg, QColor(0, 0, 0));
    const QColor hg = ColorFromName(Wert.ColourHg, ButtonFace());
    const QColor fo = ColorFromName(Wert.ColourFo, Teal());
    const QColor ff = ColorFromName(Wert.ColourFf, WindowColor());
    const bool editAllowed = Wert.EditPermission > 0;
    stage_->setFocus();
    const QList<QWidget*> list = Controls();
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        QWidget* w = list[i];
        if (auto* e = qobject_cast<TZebEdit*>(w)) {
            if (mode == 2) {
                e->setColor(hg);
                SetFontColor(e, fg);
                e->ColorOnFocus = fo;
                e->FontColorOnFocus = ff;
            }
            if (mode >= 1) e->setReadOnlyMode(!editAllowed);
        } else if (auto* m = qobject_cast<TZebMemo*>(w)) {
            if (mode == 2) {
                m->setColor(hg);
                SetFontColor(m, fg);
                m->ColorOnFocus = fo;
                m->FontColorOnFocus = ff;
            }
            if (mode >= 1) m->setReadOnlyMode(!editAllowed);
        } else if (auto* c = qobject_cast<TZebComboBox*>(w)) {
            c->setFocus();
            if (mode == 2) {
                c->setColor(hg);
                SetFontColor(c, fg);
            }
            if (mode >= 1) c->ReadOnly = !editAllowed;
        } else if (auto* b = qobject_cast<TZebCheckBox*>(w)) {
            b->ColorOnFocus = fo;
            b->FontColorOnFocus = ff;
            if (mode >= 1) b->setReadOnlyMode(!editAllowed);
        }
    }
    stage_->update();
    // Focus goes to the first control in list order that accepts focus and is enabled.
    for (QWidget* w : list) {
        if (qobject_cast<QLabel*>(w)) continue; // labels are no windowed controls
        if (w->focusPolicy() != Qt::NoFocus && w->isEnabled()) {
            w->setFocus();
            break;
        }
    }
}

// A field found in any of the three tables' name lists keeps its binding; an empty field name is
// found in none of them unless a list holds an entry of blanks only, so such a control is cleared
// and turned red as well.
void TFormArea::CheckDbFldName() {
    for (QWidget* w : Controls()) {
        FieldBinding* b = BindingOf(w);
        if (!b) continue; // labels, bevels, grids
        const QString name = b->dataField();
        if (isEntry(data_.FieldNames1, name) || isEntry(data_.FieldNames2, name) ||
            isEntry(data_.FieldNames3, name))
            continue;
        b->setDataField(QString());
        SetColorOf(w, QColor(255, 0, 0));
    }
}

// Without edit permission the end of the records does nothing; an Abort ends the append without a
// message, while an engine error is shown as its error text.
void TFormArea::EndOfFile(QObject*) {
    if (Wert.EditPermission <= 0) return;
    try {
        data_.AppendRecord(); // asks "Neue Datensätze anfügen?" before the first append
    } catch (const db::Abort&) {
    } catch (const engine::EngineError& e) {
        ShowMessage(db::ErrorText(e), MsgKind::Error, MsgButtons::Ok);
    }
}

// Moving back resets Wert.AppendPermission to 0, whichever control sent the event.
void TFormArea::PrevNavigate(QObject*) {
    Wert.AppendPermission = 0;
}

} // namespace tabulon::app
