/*
 * Builds the search-and-replace dialog and runs its replacement over the open table.
 * MenFileReplaceClick keeps a single dialog in a static QPointer and calls Open, which lists the
 * character and memo fields and shows the window. "Ok" runs BtOkClick through RunCommand. It walks
 * the engine table record by record inside BulkBegin/BulkEnd, replaces the first occurrence in the
 * chosen field and posts each change. While it runs it processes events, so reject or closeEvent
 * can clear running_ and end the loop.
 */
#include "app/search/Replace.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/data/Data.h"
#include "app/index/IndexNames.h"
#include "app/main/LibraryBinding.h"
#include "app/main/Messages.h"
#include "app/search/QueryCore.h"
#include "controls/xEdit.h"
#include "engine/Table.h"

namespace tabulon::app {

TFrmRepl::TFrmRepl(TData& data, QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      data_(data), main_(mainWindow) {
    setObjectName(QStringLiteral("FrmRepl"));
    setModal(false);
    setWindowTitle(QStringLiteral("Tabulon - Suchen und Ersetzen"));
    const char* labels[] = {"Feldname:", "Suchen nach:", "Ersetzen durch:"};
    QWidget* fields[3];
    ComboBox1 = new controls::TxComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    Edit1 = new controls::TxEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit2 = new controls::TxEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    fields[0] = ComboBox1;
    fields[1] = Edit1;
    fields[2] = Edit2;
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromUtf8(labels[i]), this);
        // Rows are 34 pixels apart, so the label and field tops fall at 12, 46 and 80.
        label->setGeometry(10, 12 + i * 34, 110, 26);
        label->setBuddy(fields[i]);
        fields[i]->setGeometry(124, 12 + i * 34, 250, 26);
    }
    ChBxCurrRec = new QCheckBox(QStringLiteral("nur ab aktuellem Datensatz"), this);
    ChBxCurrRec->setObjectName(QStringLiteral("ChBxCurrRec"));
    ChBxCurrRec->setGeometry(124, 114, 250, 24);
    ChBxCurrRec->setChecked(true);
    BtOk = new QPushButton(QStringLiteral("Ok"), this);
    BtOk->setObjectName(QStringLiteral("BtOk"));
    BtOk->setDefault(true);
    BtOk->setGeometry(110, 150, 84, 30);
    BtCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    BtCancel->setObjectName(QStringLiteral("BtCancel"));
    BtCancel->setGeometry(202, 150, 84, 30);
    connect(BtOk, &QPushButton::clicked, this, [this] { RunCommand([this] { BtOkClick(); }); });
    connect(BtCancel, &QPushButton::clicked, this, &TFrmRepl::reject);
    setFixedSize(386, 190);
}

void TFrmRepl::Open() {
    ComboBox1->clear();
    db::Dataset& t = data_.Table1;
    if (t.active()) {
        for (const auto& f : t.fields())
            if (f->typeLetter() == 'C' || f->typeLetter() == 'M')
                ComboBox1->addItem(f->fieldName());
        ComboBox1->setEditText(t.fieldCount() > 0 ? t.field(0).fieldName() : QString());
    }
    for (QWidget* w : {static_cast<QWidget*>(ComboBox1), static_cast<QWidget*>(Edit1),
                       static_cast<QWidget*>(Edit2)})
        SetEditBackground(w);
    PlaceOver(this, main_);
    // Lets other code close this dialog; closeEvent clears it again.
    data_.CloseReplace = [this] { close(); };
    show();
    activateWindow();
    ComboBox1->setFocus();
}

long TFrmRepl::BtOkClick() {
    db::Dataset& t = data_.Table1;
    // Events processed during a run can deliver a second "Ok"; that click returns 0 and does not
    // start a nested run.
    if (!t.active() || running_) return 0;
    // When unchecked the walk starts at the first record; otherwise it starts at the current one
    // and still stops at eof.
    if (!ChBxCurrRec->isChecked()) t.first();
    const QString search = Edit1->text();
    const QString replacement = Edit2->text();
    const QString name = ComboBox1->currentText();
    data_.BulkBegin();
    running_ = true;
    long count = 0;
    bool gauge = false;
    // BulkEnd and the gauge close run exactly once, whether the run ends normally or an exception
    // passes through the catch below.
    auto finish = [&] {
        running_ = false;
        if (gauge) zeb::GaugeClose();
        data_.BulkEnd();
    };
    try {
        const uint32_t total = t.recordCount();
        // The progress gauge appears only for tables with 5000 or more records.
        gauge = total >= 5000;
        const QString caption = QStringLiteral("Suchen und Ersetzen");
        if (gauge) zeb::GaugeCreate(caption, QString(), Wert.TablePath, QString());
        int shownPercent = 0;
        QElapsedTimer events;
        events.start();
        db::Field& field = t.fieldByName(name);
        const int number = t.table()->fieldNumber(ToAnsi(field.fieldName()).toStdString());
        const bool memo = field.typeLetter() == 'M';
        const std::string searchBytes = ToAnsi(search).toStdString();
        for (uint32_t i = 0; i < total; ++i) {
            engine::Table& table = *t.table();
            // The stored bytes decide cheaply whether a record can hold the text;
            // only those records go through the field as the form sees it.
            const std::string stored = memo ? table.getMemo(number) : table.getString(number);
            // An empty search text never matches, so no record is changed.
            if (!searchBytes.empty() && stored.find(searchBytes) != std::string::npos) {
                t.goTo(table.recno());
                // Only the first occurrence is replaced, and count counts changed records, not
                // occurrences. A record whose stored bytes match but whose field text yields no
                // replacement is left as it is.
                if (auto changed =
                        search::ReplaceFirst(field.asString().toStdString(), search.toStdString(),
                                             replacement.toStdString())) {
                    t.edit();
                    field.setAsString(QString::fromStdString(*changed));
                    t.post();
                    ++count;
                }
            }
            // Progress is checked every 100 records. With 1500 of 6000 done, percent is 25. The
            // 64-bit product keeps (i+1)*100 from overflowing.
            if ((i + 1) % 100 == 0) {
                const int percent = int(uint64_t(i + 1) * 100 / total);
                // The gauge moves only when percent crosses into a new group of three. From 24 to
                // 25 both give 8, so nothing happens; at 27 the group becomes 9 and the gauge
                // steps.
                if (gauge && percent / 3 != shownPercent / 3) {
                    shownPercent = percent;
                    zeb::GaugeStep(caption, QString(), Wert.TablePath, QString(), percent);
                }
                // Events are handled at most about every 20 ms, and only at these 100-record
                // points.
                if (events.elapsed() >= 20) {
                    // Lets "Abbrechen" and closing the window stop the run.
                    QCoreApplication::processEvents();
                    events.restart();
                    if (!running_ || !t.active()) break;
                }
            }
            // The engine advances itself, so the dataset is repositioned only for records that
            // matched and once more after the loop.
            table.skip();
            if (table.eof()) break;
        }
        // The dataset follows the engine's walk: on the record where it ended,
        // the last one when it ran to the end.
        if (t.active()) {
            if (t.table()->eof())
                t.last();
            else
                t.goTo(t.table()->recno());
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    ShowMessage(QString::number(count) + QStringLiteral(" Ersetzungen durchgeführt."),
                MsgKind::Information, MsgButtons::Ok);
    return count;
}

void TFrmRepl::reject() {
    // During a run "Abbrechen" stops it; the records changed so far stay changed.
    if (running_) {
        running_ = false;
        return;
    }
    close();
}

void TFrmRepl::closeEvent(QCloseEvent* event) {
    running_ = false;
    data_.CloseReplace = nullptr;
    QWidget::closeEvent(event); // QDialog's would run reject()
}

namespace {

// The QPointer becomes null when the dialog is deleted, so the next menu command builds a new one.
QPointer<TFrmRepl>& ReplaceSlot() {
    static QPointer<TFrmRepl> slot;
    return slot;
}

} // namespace

TFrmRepl& MenFileReplaceClick(TData& data, QWidget* mainWindow) {
    QPointer<TFrmRepl>& slot = ReplaceSlot();
    // A dialog left over from different data or a different main window is deleted and rebuilt
    // rather than reused.
    if (slot && (&slot->Data() != &data || slot->parentWidget() != mainWindow)) delete slot.data();
    if (!slot) slot = new TFrmRepl(data, mainWindow);
    slot->Open();
    return *slot;
}

} // namespace tabulon::app
