#include "app/forms/FormArea.h"

#include <QApplication>
#include <QResizeEvent>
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

namespace tabulon::app {

using namespace tabulon::controls;

namespace {

constexpr int kRowPitch = 24;
constexpr int kLabelLeft = 4;
constexpr int kControlLeft = 92;

bool isEntry(const QString& list, const QString& name) {
    for (const QString& entry : list.split(QLatin1Char(',')))
        if (!entry.isEmpty() && entry.trimmed().compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

TFormStage::TFormStage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DsnStage1"));
    setAutoFillBackground(true);
    setFocusPolicy(Qt::ClickFocus);
}

controls::FieldBinding* BindingOf(QWidget* w) {
    if (auto* c = qobject_cast<TZebEdit*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebMemo*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebCheckBox*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebComboBox*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebImage*>(w)) return &c->binding();
    if (auto* c = qobject_cast<TZebLookupComboBox*>(w)) return &c->binding();
    return nullptr;
}

bool SetColorOf(QWidget* w, const QColor& color) {
    if (auto* c = qobject_cast<TZebEdit*>(w)) c->setColor(color);
    else if (auto* c = qobject_cast<TZebMemo*>(w)) c->setColor(color);
    else if (auto* c = qobject_cast<TZebCheckBox*>(w)) c->setColor(color);
    else if (auto* c = qobject_cast<TZebComboBox*>(w)) c->setColor(color);
    else if (auto* c = qobject_cast<TZebImage*>(w)) c->setColor(color);
    else if (auto* c = qobject_cast<TZebLookupComboBox*>(w)) c->setColor(color);
    else return false;
    return true;
}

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

QList<QWidget*> TFormArea::Controls() const {
    return stage_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

QWidget* TFormArea::FindControl(const QString& name) const {
    return stage_->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

void TFormArea::BindEvents(QWidget* w) {
    const Notify eof = [this](QObject* s) { EndOfFile(s); };
    const Notify prev = [this](QObject* s) { PrevNavigate(s); };
    if (auto* c = qobject_cast<TZebEdit*>(w)) c->OnEndOfFile = eof, c->OnPrevNavigate = prev;
    else if (auto* c = qobject_cast<TZebMemo*>(w)) c->OnEndOfFile = eof, c->OnPrevNavigate = prev;
    else if (auto* c = qobject_cast<TZebCheckBox*>(w)) c->OnEndOfFile = eof, c->OnPrevNavigate = prev;
    else if (auto* c = qobject_cast<TZebComboBox*>(w)) c->OnEndOfFile = eof, c->OnPrevNavigate = prev;
    else if (auto* c = qobject_cast<TZebLookupComboBox*>(w))
        c->OnEndOfFile = eof, c->OnPrevNavigate = prev;
}

void TFormArea::BtFormDelClick() {
    const QList<QWidget*> list = Controls();
    for (qsizetype i = list.size() - 1; i >= 0; --i) delete list[i];
    neededHeight_ = 0;
    setWidgetResizable(true);
}

void TFormArea::BtFormAutoNewClick() {
    if (!Controls().isEmpty()) BtFormDelClick();
    db::Dataset& table = data_.Table1;
    if (!table.active()) return;
    int r = 0;
    int labels = 1, edits = 1, checks = 1, memos = 1, pictures = 1;
    for (int i = 0; i < table.fieldCount(); ++i) {
        db::Field& f = table.field(i);
        const int top = r * kRowPitch + 4;
        auto* label = new QLabel(f.displayLabel() + QLatin1Char(':'), stage_);
        label->setObjectName(QStringLiteral("Label%1").arg(labels++));
        label->setGeometry(kLabelLeft, top, kControlLeft - kLabelLeft - 2, 19);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QWidget* control = nullptr;
        switch (f.kind()) {
        case db::FieldKind::String:
        case db::FieldKind::SmallInt:
        case db::FieldKind::Integer:
        case db::FieldKind::Float:
        case db::FieldKind::Date: {
            auto* edit = new TZebEdit(stage_);
            edit->setObjectName(QStringLiteral("ZebEdit%1").arg(edits++));
            const int width = f.kind() == db::FieldKind::Date ? 90 : std::min(9 * f.size() + 8, 300);
            edit->setGeometry(kControlLeft, top, width, 19);
            edit->setDataSource(&data_.DataSource1);
            edit->setDataField(f.fieldName());
            control = edit;
            break;
        }
        case db::FieldKind::Boolean: {
            auto* box = new TZebCheckBox(stage_);
            box->setObjectName(QStringLiteral("ZebCheckBox%1").arg(checks++));
            box->setText(f.fieldName());
            box->setGeometry(kControlLeft, top, 100, 19);
            box->setDataSource(&data_.DataSource1);
            box->setDataField(f.fieldName());
            control = box;
            break;
        }
        case db::FieldKind::Blob: {
            auto* image = new TZebImage(stage_);
            image->setObjectName(QStringLiteral("ZebImage%1").arg(pictures++));
            image->setGeometry(kControlLeft + 1, top, 100, 89);
            image->setDataSource(&data_.DataSource1);
            image->setDataField(f.fieldName());
            control = image;
            r += 3;
            break;
        }
        case db::FieldKind::Memo: {
            auto* memo = new TZebMemo(stage_);
            memo->setObjectName(QStringLiteral("ZebMemo%1").arg(memos++));
            memo->setGeometry(kControlLeft, top, 300, 65);
            memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            memo->setDataSource(&data_.DataSource1);
            memo->setDataField(f.fieldName());
            control = memo;
            r += 2;
            break;
        }
        default: // the label alone
            break;
        }
        if (control) {
            BindEvents(control);
            control->show();
        }
        label->show();
        ++r;
    }
    AdjustStage();
}

int TFormArea::NeededStageHeight() const {
    int needed = stage_->height();
    for (QWidget* w : Controls()) needed = std::max(needed, w->y() + w->height() + 4);
    return needed;
}

void TFormArea::AdjustStage() {
    // The stage starts from the box's own height so that a short form fills it.
    int needed = viewport()->height();
    for (QWidget* w : Controls()) needed = std::max(needed, w->y() + w->height() + 4);
    neededHeight_ = needed;
    if (viewport()->height() >= needed) {
        setWidgetResizable(true);
    } else {
        setWidgetResizable(false);
        stage_->move(0, 0);
        stage_->resize(std::max(0, width() - 17), needed + 2);
    }
}

void TFormArea::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    if (!Controls().isEmpty()) AdjustStage();
}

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
    for (QWidget* w : list) {
        if (qobject_cast<QLabel*>(w)) continue; // labels are no windowed controls
        if (w->focusPolicy() != Qt::NoFocus && w->isEnabled()) {
            w->setFocus();
            break;
        }
    }
}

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

void TFormArea::EndOfFile(QObject*) {
    if (Wert.EditPermission <= 0) return;
    try {
        data_.AppendRecord(); // asks "Neue Datensätze anfügen?" before the first append
    } catch (const db::Abort&) {
    } catch (const engine::EngineError& e) {
        ShowMessage(db::fromAnsi(std::string_view(e.what())), MsgKind::Error, MsgButtons::Ok);
    }
}

void TFormArea::PrevNavigate(QObject*) { Wert.AppendPermission = 0; }

} // namespace tabulon::app
