/*
 * Edits the index definitions of the open table in a dialog of stacked TZebIndexPanel rows, and
 * rebuilds all indexes from them on save. Fill creates one row per order, or one row per index
 * file for NTX tables. Each row is named "IndTag<n>" after its position and is found again by that
 * name, while current_ holds the name of the selected row. Saving checks every row, reopens the
 * table exclusively, and builds each definition through engine::IndexRebuild while a gauge shows
 * progress and lets the user cancel. It then reopens the table as it was, on the same record.
 */
#include "app/index/EditIndex.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <memory>

#include "app/data/Data.h"
#include "app/data/Wert.h"
#include "app/index/IndexNames.h"
#include "app/index/ZebIndexPanel.h"
#include "app/main/LibraryBinding.h"
#include "app/main/Messages.h"
#include "controls/FontScale.h"
#include "controls/xEdit.h"
#include "db/Ansi.h"
#include "engine/IndexRebuild.h"

namespace tabulon::app {

namespace {

// Both widths grow by however much TZebIndexPanel::kWidth exceeds 461, so the buttons stay to the
// right of the scroll area.
constexpr int kScrollWidth = 482 + (TZebIndexPanel::kWidth - 461);
constexpr int kClientWidth = 571 + (TZebIndexPanel::kWidth - 461);
constexpr int kClientHeight = 155;

// Thrown from the progress hook when the user cancels.
struct Cancelled {};

// Paths go to the engine in the file-system encoding; the open-before list and the old NTX list
// use the same conversion, so their std::string comparisons match.
std::string fileName(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

TIndForm::TIndForm(TData& data, QWidget* mainWindow) : QDialog(mainWindow), data_(data) {
    setObjectName(QStringLiteral("IndForm"));
    setWindowTitle(QStringLiteral("Tabulon - Index bearbeiten"));
    setModal(true);
    // Drawn for the default font, grown with a larger one.
    const double g = controls::FontGrowth(font());
    using controls::Grown;
    // The row pitch follows the dialog font, and each row sits at y = position * rowHeight_.
    rowHeight_ = TZebIndexPanel::Height(font());
    setFixedSize(Grown(kClientWidth, g), Grown(kClientHeight, g));

    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox->setGeometry(Grown(QRect(0, 1, kScrollWidth, 153), g));
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget;
    // The content width is fixed; its height grows and shrinks with the rows in IntAppendIndexTag
    // and butDeleteClick.
    content_->resize(Grown(TZebIndexPanel::kWidth + 2, g), 0);
    ScrollBox->setWidget(content_);

    auto button = [&](const char* name, const QString& caption, const QString& hint, int top) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(hint);
        b->setGeometry(
            Grown(QRect(kScrollWidth + 6, top, kClientWidth - kScrollWidth - 12, 28), g));
        b->setAutoDefault(false);
        return b;
    };
    // The captions keep their trailing blanks.
    butAppend = button("butAppend", QStringLiteral("Index &neu "),
                       QStringLiteral("Leeren Eintrag an das Ende einfügen"), 4);
    butAppend->setStatusTip(QStringLiteral("Eintrag anfügen"));
    butDelete = button("butDelete", QStringLiteral("&Löschen   "),
                       QStringLiteral("aktuellen Index löschen"), 40);
    butSave =
        button("butSave", QStringLiteral("&Speichern "), QStringLiteral("Index speichern"), 76);
    butExit = button("butExit", QStringLiteral("Exit"), QString(), 120);
    connect(butAppend, &QPushButton::clicked, this, [this] { butAppendClick(); });
    connect(butDelete, &QPushButton::clicked, this, [this] { butDeleteClick(); });
    // Save runs through RunCommand, so the exceptions butSaveClick rethrows are passed to
    // RunCommand.
    connect(butSave, &QPushButton::clicked, this,
            [this] { RunCommand([this] { butSaveClick(); }); });
    connect(butExit, &QPushButton::clicked, this, &TIndForm::reject);

    // The key-expression dialog is a replaceable function whose default is the external sort
    // dialog.
    KeyDialog = SortKeyDialog;
    if (mainWindow) PlaceOver(this, mainWindow);
}

TIndForm::~TIndForm() = default;

QList<TZebIndexPanel*> TIndForm::Rows() const {
    QList<TZebIndexPanel*> rows;
    // Walks positions 0 to highest_ and skips any position without a row, so the list follows
    // screen order.
    for (int i = 0; i <= highest_; ++i)
        if (TZebIndexPanel* r = Row(i)) rows << r;
    return rows;
}

TZebIndexPanel* TIndForm::Row(int index) const {
    // Only direct children are searched, so a control nested inside a row cannot match the name.
    return content_->findChild<TZebIndexPanel*>(QStringLiteral("IndTag%1").arg(index),
                                                Qt::FindDirectChildrenOnly);
}

void TIndForm::Place(TZebIndexPanel* row, int index) {
    row->setObjectName(QStringLiteral("IndTag%1").arg(index));
    // The tag property keeps the position, and butDeleteClick reads it back when the row is
    // deleted.
    row->setProperty("tag", index);
    row->move(1, index * rowHeight_);
}

TZebIndexPanel* TIndForm::IntAppendIndexTag(const QString& name, const QString& expression,
                                            bool descending, int option, const QString& forExpr) {
    ++highest_;
    auto* row = new TZebIndexPanel(content_);
    content_->resize(content_->width(), (highest_ + 1) * rowHeight_);
    // The new row takes the position after the last one, and content_ has already been grown to
    // hold it.
    Place(row, highest_);
    row->SetInTagname(name);
    row->SetInExpression(expression);
    row->SetInOption(option);
    row->SetInDescend(descending);
    row->SetInFor(forExpr);
    row->OnButton = [this](TZebIndexPanel* r) { ZebIndexPanelButton(r); };
    row->OnSelect = [this](TZebIndexPanel* r, const QString& n) { ZebIndexPanelSelect(r, n); };
    row->show();
    // A new row becomes the current row, so Delete right after Append removes it.
    current_ = row->objectName();
    return row;
}

void TIndForm::Fill() {
    db::Dataset& t = data_.Table1;
    engine::Table* table = t.table();
    if (!table) return;
    // For other table kinds there is one row per order the table reports; a unique order gets
    // option 1, otherwise 0, which is the value butSaveClick maps back to d.unique.
    if (data_.TableKind != 1) {
        for (const auto& o : table->orderList())
            IntAppendIndexTag(db::fromAnsi(o.name), db::fromAnsi(o.key), o.descending,
                              o.unique ? 1 : 0, db::fromAnsi(o.forExpr));
        return;
    }
    // NTX: one row per file of the index list, named by its file. A file that
    // is not open yet is opened to read its key and closed again, so that an
    // index of another table in the folder is never kept current from this one.
    std::vector<std::string> openBefore;
    std::string activeBag;
    for (const auto& o : table->orderList()) {
        openBefore.push_back(o.bag);
        // activeBag stays empty when no order is active.
        if (o.number == table->activeOrder()) activeBag = o.bag;
    }
    // Controls bound to the table are disabled while index files are opened and closed, so they do
    // not follow these order changes.
    t.disableControls();
    for (const QString& file : t.extraIndexes()) {
        const std::string path = fileName(file);
        QString key, forExpr;
        bool descending = false;
        int option = 0;
        try {
            const int n = table->openIndex(path);
            const auto orders = table->orderList();
            // n is taken as a 1-based position in orderList; any other value leaves the key and
            // FOR expression empty.
            if (n >= 1 && n <= int(orders.size())) {
                const auto& o = orders[size_t(n - 1)];
                key = db::fromAnsi(o.key);
                forExpr = db::fromAnsi(o.forExpr);
                descending = o.descending;
                // The option comes from the table's index type minus one.
                option = table->indexType() - 1;
            }
            if (std::find(openBefore.begin(), openBefore.end(), path) == openBefore.end())
                table->closeIndex(path);
        } catch (const std::exception&) {
            // An unreadable file still gets its row: the user may delete it.
        }
        IntAppendIndexTag(QFileInfo(file).fileName(), key, descending, option, forExpr);
    }
    try {
        // Restores the earlier order: order 0 when none was active, otherwise the active bag is
        // opened again. Errors are ignored, so Fill always ends with the controls enabled again.
        if (activeBag.empty())
            table->setOrder(0);
        else
            table->openIndex(activeBag);
    } catch (const std::exception&) {
    }
    t.enableControls();
}

void TIndForm::butAppendClick() {
    IntAppendIndexTag(QString(), QString(), false, 0);
    // Scrolls to the bottom of the new row and puts the cursor in its name field.
    ScrollBox->ensureVisible(0, (highest_ + 1) * rowHeight_);
    Row(highest_)->EdName->setFocus();
}

void TIndForm::butDeleteClick() {
    TZebIndexPanel* victim =
        content_->findChild<TZebIndexPanel*>(current_, Qt::FindDirectChildrenOnly);
    // current_ may be empty or name a row that no longer exists; then nothing happens.
    if (!victim) return;
    const QList<TZebIndexPanel*> before = Rows();
    victim->hide();
    // Detached at once, so findChild no longer sees it and its name can go to another row;
    // deleteLater keeps the object alive, so its tag can still be read below.
    victim->setParent(nullptr);
    victim->deleteLater();
    int next = 0;
    for (TZebIndexPanel* row : before)
        if (row != victim) Place(row, next++);
    highest_ = next - 1;
    content_->resize(content_->width(), next * rowHeight_);
    current_ = highest_ >= 0
                   ? QStringLiteral("IndTag%1").arg(qMin(victim->property("tag").toInt(), highest_))
                   : QString();
}

void TIndForm::ZebIndexPanelSelect(TZebIndexPanel*, const QString& name) {
    current_ = name;
}

void TIndForm::ZebIndexPanelButton(TZebIndexPanel* row) {
    if (!row) return;
    current_ = row->objectName();
    QStringList names, types;
    for (int i = 0; i < data_.Table1.fieldCount(); ++i) {
        const db::Field& f = data_.Table1.field(i);
        const QChar type = QChar::fromLatin1(f.typeLetter());
        // Fields with type letter B or M are not offered to the key dialog.
        if (type == QLatin1Char('B') || type == QLatin1Char('M')) continue;
        names << f.fieldName();
        types << QString(type);
    }
    QString expression = row->InExpression();
    // The row keeps its expression unless the dialog reports success; without a KeyDialog the
    // button only selects the row.
    if (KeyDialog &&
        KeyDialog(expression, names.join(QLatin1Char(',')), types.join(QLatin1Char(','))))
        row->SetInExpression(expression);
}

void TIndForm::Warn(const QString& text) {
    QApplication::beep();
    ShowMessage(text, MsgKind::Warning, MsgButtons::Ok);
}

void TIndForm::SetSaving(bool on) {
    saving_ = on;
    butAppend->setEnabled(!on);
    butDelete->setEnabled(!on);
    butSave->setEnabled(!on);
    content_->setEnabled(!on);
    // While saving, the rows and every button except Exit are disabled, and Exit becomes the
    // cancel button.
    butExit->setText(on ? QStringLiteral("Abbrechen") : QStringLiteral("Exit"));
}

void TIndForm::reject() {
    // During a rebuild, Exit, Escape and closing the window only ask for cancellation; the rebuild
    // notices it at its next progress call or before its next row.
    if (saving_) {
        cancel_ = true;
        return;
    }
    QDialog::reject();
}

bool TIndForm::butSaveClick() {
    if (saving_) return false;
    db::Dataset& t = data_.Table1;
    if (!t.active()) return false;
    const QList<TZebIndexPanel*> rows = Rows();
    // Nothing is touched before every row passed its checks.
    for (TZebIndexPanel* row : rows) {
        if (row->InTagname().trimmed().isEmpty()) {
            Warn(QStringLiteral("Indexname fehlt!"));
            return false;
        }
        if (row->InExpression().trimmed().isEmpty()) {
            Warn(QStringLiteral("Feldname/Funktion fehlt!"));
            return false;
        }
        // The key must not evaluate to 0, and a non-empty FOR expression must evaluate to 3;
        // either failure stops the save before anything is changed.
        if (t.table()->evalTest(db::toAnsiString(row->InExpression())) == 0 ||
            (!row->InFor().trimmed().isEmpty() &&
             t.table()->evalTest(db::toAnsiString(row->InFor())) != 3)) {
            Warn(QStringLiteral("Indexsyntax nicht korrekt!"));
            return false;
        }
    }
    // Pending edits are posted before the table is closed.
    data_.PostPending();
    const uint32_t recno = t.recNo();
    const bool wasExclusive = t.exclusive();
    std::vector<std::string> oldNtx;
    for (const QString& f : t.extraIndexes())
        oldNtx.push_back(fileName(f));

    // Reopens the table as it was before, on the same record.
    auto reopen = [&] {
        if (t.active()) t.close();
        t.setExclusive(wasExclusive);
        if (data_.TableKind == 1) data_.CollectNtxFiles(Wert.TablePath);
        t.open();
        // Runs on both the success and the failure paths, so the order is reset and the record
        // restored either way.
        data_.SetIndex(QString());
        t.goTo(recno);
    };

    t.close();
    // Index files are rewritten with exclusive access; if that open fails, the table is reopened
    // in its earlier mode and the error is rethrown.
    t.setExclusive(true);
    try {
        t.open();
    } catch (...) {
        reopen();
        throw;
    }

    // From here on, every path pairs BulkBegin with BulkEnd, including the case where reopen
    // itself throws.
    data_.BulkBegin();
    SetSaving(true);
    cancel_ = false;
    std::unique_ptr<engine::IndexRebuild> rebuild;
    QString compound;
    try {
        rebuild = std::make_unique<engine::IndexRebuild>(*t.table(), oldNtx);
        compound = QFile::decodeName(rebuild->compoundPath().c_str());
        zeb::GaugeCreate(QStringLiteral("Erstelle Index:"), QString(), compound, QString());
        int lastShown = -1;
        t.table()->setIndexProgress([&](int percent) {
            // Updates are limited to changes of percent/3: lastShown starts at -1, which divides
            // to 0, so 0 to 2 are not shown; 3 is shown, then 4 and 5 are skipped until 6.
            if (percent / 3 != lastShown / 3) {
                lastShown = percent;
                zeb::GaugeStep(QString(), QString(), QString(), QString(), percent);
                if (OnProgress) OnProgress(percent);
            }
            // Events are processed on every call so a cancel click reaches reject; throwing
            // Cancelled unwinds out of the engine's build into the catch below.
            QCoreApplication::processEvents();
            if (cancel_) throw Cancelled{};
        });
        for (TZebIndexPanel* row : rows) {
            engine::IndexDefinition d;
            d.name = db::toAnsiString(row->InTagname());
            d.key = db::toAnsiString(row->InExpression());
            d.forExpr = db::toAnsiString(row->InFor().trimmed());
            d.unique = row->InOption() == 1;
            d.descending = row->InDescend();
            if (data_.TableKind == 1)
                zeb::GaugeStep(QStringLiteral("Erstelle Index:"), QString(),
                               QFile::decodeName(rebuild->ntxPath(d.name).c_str()), QString(), 0);
            else
                zeb::GaugeStep(QStringLiteral("Erstelle Index:"), QStringLiteral("Indexname:"),
                               compound, row->InTagname(), 0);
            QCoreApplication::processEvents();
            // Cancellation is also checked between rows, before each build starts.
            if (cancel_) throw Cancelled{};
            rebuild->build(d);
        }
        t.table()->setIndexProgress({});
        zeb::GaugeClose();
        // On success the order is: gauge closed, rebuild released, table closed, rebuild
        // committed, and only then the table is reopened.
        rebuild->release();
        t.close();
        rebuild->commit();
    } catch (...) {
        // On cancel the user gets a message and the method returns false; any other error is
        // rethrown after the table has been reopened.
        const bool cancelled = cancel_;
        if (t.active()) {
            t.table()->setIndexProgress({});
            // The partial rebuild is discarded only while the table is still open.
            if (rebuild) rebuild->discard();
        }
        if (zeb::GaugeOpen()) zeb::GaugeClose();
        rebuild.reset();
        SetSaving(false);
        try {
            reopen();
        } catch (...) {
            data_.BulkEnd();
            throw;
        }
        data_.BulkEnd();
        if (cancelled) {
            ShowMessage(
                QStringLiteral("Indexaufbau abgebrochen.\rDie bisherigen Indexe bleiben erhalten."),
                MsgKind::Information, MsgButtons::Ok);
            return false;
        }
        throw;
    }
    rebuild.reset();
    SetSaving(false);
    try {
        reopen();
    } catch (...) {
        data_.BulkEnd();
        throw;
    }
    data_.BulkEnd();
    accept();
    return true;
}

bool SortKeyDialog(QString& expression, const QString& names, const QString& types) {
    // When CheckLibraryVersion rejects Zebtools 1, 4, or ZebSortDlg cannot be resolved, the method
    // returns false and the expression stays unchanged.
    if (!CheckLibraryVersion(QStringLiteral("Zebtools"), 1, 4)) return false;
    TLibrary lib(QStringLiteral("Zebtools"));
    auto* fn =
        lib.resolve<bool(int32_t, int32_t, char*, const char*, const char*, void*)>("ZebSortDlg");
    if (!fn) return false;
    QByteArray buffer(256, '\0');
    const QByteArray current = ToAnsi(expression).left(255);
    // At most 255 bytes go into the zeroed 256-byte buffer, so it is null-terminated on entry; the
    // last byte is set to zero again after the library has written to it.
    memcpy(buffer.data(), current.constData(), size_t(current.size()));
    const QPoint at = DialogPosition(430, 284);
    // The y position is passed before x.
    if (!fn(at.y(), at.x(), buffer.data(), ToAnsi(names).constData(), ToAnsi(types).constData(),
            ApplicationHandle()))
        return false;
    buffer[255] = '\0';
    expression = FromAnsi(buffer.constData());
    return true;
}

void MenDataEditIndClick(TData& data, QWidget* mainWindow) {
    // Does nothing without an open table; the rows are filled before the dialog runs modally.
    if (!data.Table1.active()) return;
    TIndForm dialog(data, mainWindow);
    dialog.Fill();
    dialog.exec();
}

} // namespace tabulon::app
