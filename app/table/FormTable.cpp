#include "app/table/FormTable.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include "app/data/Data.h"
#include "app/data/IniFile.h"
#include "app/data/Settings.h"
#include "app/data/Wert.h"
#include "controls/FontScale.h"

namespace tabulon::app {

namespace {

const QString kSection = QStringLiteral("Einstellung");

QPointer<TFormTable1>& window() {
    static QPointer<TFormTable1> w;
    return w;
}

QString columnKey(int n) { return QStringLiteral("TableColumn") + QString::number(n); }

// Column titles: 8 pt at the platform's default font, larger with a larger
// font the user runs with.
constexpr double kTitlePoints = 8;

} // namespace

TFormTable1::TFormTable1(TData& data, QWidget* owner) : QWidget(owner, Qt::Window), data_(data) {
    setObjectName(QStringLiteral("FormTable1"));
    setWindowTitle(Caption());
    resize(523, 359);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ZebGrid1 = new controls::TZebGrid(this);
    ZebGrid1->setObjectName(QStringLiteral("ZebGrid1"));
    ApplyTitleFont();
    ZebGrid1->MemoEditable = true;
    ZebGrid1->setDataSource(&data_.DataSource1);
    layout->addWidget(ZebGrid1);
}

TFormTable1::~TFormTable1() = default;

void TFormTable1::LoadLayout() {
    const appdata::IniFile ini(SettingsPathFor(Wert.TablePath));
    const QString font = ini.readString(kSection, QStringLiteral("TableFontname"));
    if (!font.isEmpty()) {
        QFont f = ZebGrid1->font();
        f.setFamily(font);
        ZebGrid1->setFont(f);
    }
    for (int n = 0; n < ZebGrid1->model()->columnCount(); ++n) {
        const int width = ini.readInt(kSection, columnKey(n), -1);
        if (width >= 0) ZebGrid1->setColumnWidth(n, width);
    }
}

void TFormTable1::ApplyOptions() {
    // Titles, row indicator, resizable columns and lines are the grid's own look.
    ZebGrid1->horizontalHeader()->setVisible(true);
    ZebGrid1->verticalHeader()->setVisible(true);
    ZebGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ZebGrid1->setShowGrid(true);
    ZebGrid1->setTabKeyNavigation(true);
    const bool editable = Wert.EditPermission > 0;
    ZebGrid1->setReadOnly(!editable);
    ZebGrid1->setEditingOption(editable);
}

void TFormTable1::FormClose() {
    if (Wert.EditPermission <= 0 || Wert.LogEnabled <= 0 || Wert.TablePath.isEmpty()) return;
    appdata::IniFile ini(SettingsPathFor(Wert.TablePath));
    ini.writeString(kSection, QStringLiteral("TableFontname"), ZebGrid1->font().family());
    for (int n = 0; n < ZebGrid1->model()->columnCount(); ++n) {
        const int stored = ini.readInt(kSection, columnKey(n), -1);
        const int current = ZebGrid1->columnWidth(n);
        if (stored != current) ini.writeInt(kSection, columnKey(n), current);
    }
}

void TFormTable1::FormActivate() { ZebGrid1->setFocus(); }

void TFormTable1::ApplyTitleFont() {
    const QFont title = controls::FollowingFont(font(), kTitlePoints);
    ZebGrid1->setTitleFont(title);
    // A title that grew widens its column; wider columns stay as they are.
    const QFontMetrics fm(title);
    const int margin = ZebGrid1->horizontalHeader()->style()->pixelMetric(
        QStyle::PM_HeaderMargin, nullptr, ZebGrid1->horizontalHeader());
    QAbstractItemModel* model = ZebGrid1->model();
    for (int n = 0; n < model->columnCount(); ++n) {
        const int need =
            fm.horizontalAdvance(model->headerData(n, Qt::Horizontal).toString()) + 2 * margin + 4;
        if (ZebGrid1->columnWidth(n) < need) ZebGrid1->setColumnWidth(n, need);
    }
}

void TFormTable1::closeEvent(QCloseEvent* e) {
    FormClose();
    e->ignore();
    hide(); // closing only hides; the next command shows the window again
}

void TFormTable1::keyPressEvent(QKeyEvent* e) {
    // Escape closes the window like the other tool windows; an open cell editor
    // takes its Escape first (it cancels the cell's edit).
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TFormTable1::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // Rows as high as the grid's new font needs (as when it was made).
        ZebGrid1->verticalHeader()->setDefaultSectionSize(ZebGrid1->fontMetrics().height() + 6);
        ApplyTitleFont();
    }
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

TFormTable1* TableViewWindow() { return window().data(); }

TFormTable1* ShowTableView(TData& data, QWidget* owner) {
    TFormTable1* w = window();
    const bool existed = w != nullptr;
    if (!w) {
        w = new TFormTable1(data, owner);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->setWindowTitle(TFormTable1::Caption());
        w->LoadLayout();
        window() = w;
    }
    w->ApplyOptions();
    w->show();
    if (existed) {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->raise();
        w->activateWindow();
    }
    return w;
}

} // namespace tabulon::app
