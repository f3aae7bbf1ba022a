/*
 * Builds the two modeless jump windows of the search menu and the commands that open them. Each
 * window places its widgets at a designed geometry in its constructor and then grows them with the
 * font. FirstRow puts the first row below the group box title. FitWindow sizes the window around
 * the group box and moves the Ok/Abbrechen pair made by AddButtons to its lower right. Open clears
 * query and index on the shared TData, refills the fields and shows the window, and Ok acts on
 * Table1 and closes. One instance of each window lives in a static QPointer slot and is rebuilt
 * when the data or the main window changes.
 */
#include "app/search/SeekWindows.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/data/Data.h"
#include "app/index/IndexNames.h"
#include "app/main/MainForm.h"
#include "app/main/Messages.h"
#include "app/search/FullTextSearch.h"
#include "app/search/QueryBatch.h"
#include "app/search/QueryDesigner.h"
#include "app/search/Replace.h"
#include "controls/xEdit.h"

namespace tabulon::app {

namespace {

// activateWindow only works on a visible window, so show comes first. The focus is set last, to
// the given field of the window that is now active.
void ShowWindow(QDialog* window, QWidget* focus) {
    window->show();
    window->activateWindow();
    focus->setFocus();
}

// Shared by both dialogs: they have a title and a close button only, and they stay above other
// windows so they remain visible over the main form while modeless.
Qt::WindowFlags ToolFlags() {
    return Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint;
}

// The "Ok" (default) and "Abbrechen" buttons of both windows, side by side.
template <class Window> void AddButtons(Window* w, int x, int y) {
    w->BtGoRecOk = new QPushButton(QStringLiteral("Ok"), w);
    w->BtGoRecOk->setObjectName(QStringLiteral("BtGoRecOk"));
    w->BtGoRecOk->setDefault(true);
    w->BtGoRecOk->setGeometry(x, y, 80, 28);
    w->BtGoRecClose = new QPushButton(QStringLiteral("Abbrechen"), w);
    w->BtGoRecClose->setObjectName(QStringLiteral("BtGoRecClose"));
    w->BtGoRecClose->setGeometry(x + 88, y, 80, 28);
    // Ok runs the window's own click handler through RunCommand. Abbrechen only rejects, which
    // hides the dialog.
    QObject::connect(w->BtGoRecOk, &QPushButton::clicked, w, [w] { RunCommand([w] { w->BtGoRecOkClick(); }); });
    QObject::connect(w->BtGoRecClose, &QPushButton::clicked, w, &QDialog::reject);
}

// The window's size by its font: the group box above, the buttons below it at
// the right, never smaller than the designed size.
template <class Window> void FitWindow(Window* w, QSize designed) {
    // Each button is as wide as its text needs, and never smaller than the designed 80×28. Example
    // at the designed GoRec size: the group box at (8,4) with 234×80 has right 241 and bottom 83.
    // That gives width = max(250, 250, 186) = 250 and y = 92, so Abbrechen goes to x 160 and Ok to
    // x 72, where AddButtons placed them.
    const int bw =
        std::max({80, w->BtGoRecOk->sizeHint().width(), w->BtGoRecClose->sizeHint().width()});
    const int bh = std::max(28, w->BtGoRecOk->sizeHint().height());
    const QRect group = w->GroupBox1->geometry();
    const int width = std::max({designed.width(), group.right() + 9, 2 * bw + 26});
    const int y = group.bottom() + 9;
    w->BtGoRecClose->setGeometry(width - 10 - bw, y, bw, bh);
    w->BtGoRecOk->setGeometry(width - 18 - 2 * bw, y, bw, bh);
    // The dialog cannot be resized. In the example its height is max(128, 92 + 28 + 8) = 128, the
    // designed height.
    w->setFixedSize(width, std::max(designed.height(), y + bh + 8));
}

// Where the rows of a group box begin: below its title at this font.
int FirstRow(QGroupBox* box, int designed) {
    // Polishing first gives the box the font its style assigns, so the metrics match what is
    // drawn. With a 16 px font line the rows start at 24 instead of the designed 22.
    box->ensurePolished();
    const QFontMetrics fm(box->font());
    return std::max(designed, fm.height() + 8);
}

} // namespace

// ---------------------------------------------------------------- go to record

TFormGoRec::TFormGoRec(TData& data, QWidget* mainWindow)
    : QDialog(mainWindow, ToolFlags()), data_(data), main_(mainWindow) {
    setObjectName(QStringLiteral("FormGoRec"));
    setModal(false);
    GroupBox1 = new QGroupBox(QStringLiteral("Datensatz eingeben:"), this);
    GroupBox1->setGeometry(8, 4, 234, 80);
    Label1 = new QLabel(GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(10, 22, 214, 20);
    EditN1 = new controls::TxEdit(GroupBox1);
    EditN1->setObjectName(QStringLiteral("EditN1"));
    EditN1->setGeometry(10, 46, 120, 24);
    EditN1->installEventFilter(this);

    AddButtons(this, 72, 92);
    FitToFont();
}

void TFormGoRec::FitToFont() {
    // The designed geometry is the smallest; label, field and box grow with the
    // font and with the record count shown.
    const QFontMetrics fm(font());
    const int top = FirstRow(GroupBox1, 22);
    const int labelHeight = std::max(20, Label1->sizeHint().height() + 2);
    const int labelWidth =
        std::max({214, Label1->sizeHint().width(), fm.horizontalAdvance(GroupBox1->title()) + 10});
    const int editHeight = std::max(24, EditN1->sizeHint().height());
    // Leaves room for twelve digits. With an 8 px zero this gives 8·12 + 12 = 108, so the designed
    // 120 stays.
    const int editWidth = std::max(120, fm.horizontalAdvance(QStringLiteral("0")) * 12 + 12);
    Label1->setGeometry(10, top, labelWidth, labelHeight);
    EditN1->setGeometry(10, top + labelHeight + 4, editWidth, editHeight);
    // The box encloses label and field plus a 10 px margin on each side and below.
    GroupBox1->setGeometry(8, 4, labelWidth + 20,
                           std::max(80, top + labelHeight + 4 + editHeight + 10));
    FitWindow(this, QSize(250, 128));
}

void TFormGoRec::Open() {
    setWindowTitle(QStringLiteral("Tabulon - Suche Datensatz"));
    // The record count changes with the table, so the label text, and after it the layout, are
    // redone at each opening.
    Label1->setText(QStringLiteral("Datensatz von: 1 bis: ") + QString::number(data_.Table1.recordCount()));
    FitToFont();
    PlaceOver(this, main_);
    EditN1->clear();
    SetEditBackground(EditN1);
    // With query and index empty, no filter or order from earlier stays in force while the number
    // is typed.
    data_.SetQuery(QString());
    data_.SetIndex(QString());
    ShowWindow(this, EditN1);
}

// 8 is Backspace and 13 is Return, so editing and confirming still get through. Every other
// character must be a digit or one of the listed signs.
bool TFormGoRec::AcceptsChar(QChar c) {
    const char16_t u = c.unicode();
    return u == 8 || u == 13 || (u >= u'0' && u <= u'9') || u == u'-' || u == u'#' || u == u'$' ||
           u == u'%' || u == u'\'';
}

bool TFormGoRec::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EditN1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Tab, Escape and Delete move the focus, close the window or edit the
        // text; they are no input characters.
        const bool input = !text.isEmpty() && text[0] != u'\t' && text[0] != QChar(27) && text[0] != QChar(127);
        if (input) {
            for (QChar c : text) {
                // One rejected character rejects the whole key press. The event is consumed (true)
                // with a beep and never reaches the field.
                if (!AcceptsChar(c)) {
                    QApplication::beep();
                    return true;
                }
            }
        }
    }
    // Other events, and events for other watched objects, go on to the normal handling.
    return QDialog::eventFilter(watched, event);
}

void TFormGoRec::BtGoRecOkClick() {
    if (!data_.Table1.active()) return;
    const QString text = EditN1->text();
    if (text.isEmpty()) return;
    bool ok = false;
    // Parses in base 10 only. Text such as a lone '-' fails here.
    const int n = text.toInt(&ok, 10);
    // On a parse error the window stays open with the text still in it, so it can be corrected.
    if (!ok) {
        ShowError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
        return;
    }
    const uint32_t count = data_.Table1.recordCount();
    if (n < 1) {
        // No record has a number below 1: the first one is the nearest.
        data_.Table1.first();
    } else if (static_cast<uint32_t>(n) < count) {
        // Numbers from 1 to count-1 go straight to that record.
        data_.Table1.goTo(static_cast<uint32_t>(n));
    } else {
        // The count itself and anything larger take last(). For example, 5000 typed in a
        // 1200-record table lands on record 1200.
        data_.Table1.last();
    }
    close();
}

// ---------------------------------------------------------------- index seek

TFormMultiSeek::TFormMultiSeek(TData& data, QWidget* mainWindow)
    : QDialog(mainWindow, ToolFlags()), data_(data), main_(mainWindow) {
    setObjectName(QStringLiteral("FormMultiSeek"));
    setModal(false);
    GroupBox1 = new QGroupBox(QStringLiteral("Indexsuch in:"), this);
    GroupBox1->setGeometry(8, 4, 284, 90);
    auto* nameLabel = new QLabel(QStringLiteral("Indexname:"), GroupBox1);
    nameLabel->setGeometry(10, 24, 80, 22);
    ComboBox2 = new controls::TxComboBox(GroupBox1);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    ComboBox2->setGeometry(94, 22, 180, 24);
    nameLabel->setBuddy(ComboBox2);
    auto* textLabel = new QLabel(QStringLiteral("Suchtext:"), GroupBox1);
    textLabel->setGeometry(10, 56, 80, 22);
    Edit1 = new controls::TxEdit(GroupBox1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(94, 54, 180, 24);
    textLabel->setBuddy(Edit1);

    AddButtons(this, 122, 102);

    // Labels and fields grow with the font from the designed geometry.
    const QFontMetrics fm(font());
    const int labelWidth =
        std::max({80, nameLabel->sizeHint().width(), textLabel->sizeHint().width()});
    // Fields get room for about 24 average characters and are never narrower than 180.
    const int fieldWidth = std::max(180, fm.averageCharWidth() * 24);
    const int rowHeight = std::max({24, ComboBox2->sizeHint().height(), Edit1->sizeHint().height(),
                                    nameLabel->sizeHint().height() + 2});
    const int top = FirstRow(GroupBox1, 22);
    // The second row sits 8 px below the first and never above the designed 54.
    const int second = std::max(54, top + rowHeight + 8);
    nameLabel->setGeometry(10, top, labelWidth, rowHeight);
    ComboBox2->setGeometry(14 + labelWidth, top, fieldWidth, rowHeight);
    textLabel->setGeometry(10, second, labelWidth, rowHeight);
    Edit1->setGeometry(14 + labelWidth, second, fieldWidth, rowHeight);
    // Width is the two columns plus margins; height ends 12 px below the second row.
    GroupBox1->setGeometry(8, 4, std::max(284, 24 + labelWidth + fieldWidth),
                           std::max(90, second + rowHeight + 12));
    FitWindow(this, QSize(300, 138));
}

void TFormMultiSeek::Open() {
    setWindowTitle(QStringLiteral("Tabulon - Suche im Index"));
    PlaceOver(this, main_);
    SetEditBackground(Edit1);
    SetEditBackground(ComboBox2);
    QString name = data_.SortName;
    Edit1->clear();
    // The list is cleared before refilling, so each index name appears once per opening.
    ComboBox2->clear();
    ComboBox2->addItems(IndexNames(data_));
    // When no sort order is in force, the table's first tag is offered.
    if (name.isEmpty()) name = data_.Table1.tagName(1);
    // The text is set after the list is filled because clearing empties the edit text too.
    // NoInsert keeps a typed name out of the list.
    ComboBox2->setEditText(name);
    data_.SetQuery(QString());
    data_.SetIndex(QString());
    ShowWindow(this, Edit1);
}

void TFormMultiSeek::BtGoRecOkClick() {
    if (!data_.Table1.active()) return;
    const QString key = Edit1->text();
    const QString name = ComboBox2->currentText();
    // Both a key and an index name are needed. Otherwise nothing happens and the window stays
    // open.
    if (key.isEmpty() || name.isEmpty()) return;
    // The chosen index is activated first, so the seek looks the key up in it.
    data_.SetIndex(name);
    // The seek result is not reported: the table stands where the seek left it.
    data_.Table1.seek(key);
    close();
}

// ---------------------------------------------------------------- commands

namespace {

template <class Window> Window& Instance(QPointer<Window>& slot, TData& data, QWidget* mainWindow) {
    // A window built for other data or for another main window is deleted. QPointer then reads
    // null and a new window is built. Otherwise the same window is reused and only reopened.
    if (slot && (&slot->Data() != &data || slot->parentWidget() != mainWindow)) delete slot.data();
    if (!slot) slot = new Window(data, mainWindow);
    return *slot;
}

QPointer<TFormGoRec>& GoRecSlot() {
    // The slot starts empty and lasts for the whole run. QPointer clears itself if Qt deletes the
    // window, for example together with its parent.
    static QPointer<TFormGoRec> slot;
    return slot;
}

QPointer<TFormMultiSeek>& MultiSeekSlot() {
    static QPointer<TFormMultiSeek> slot;
    return slot;
}

} // namespace

TFormGoRec& MenSeekRecClick(TData& data, QWidget* mainWindow) {
    TFormGoRec& window = Instance(GoRecSlot(), data, mainWindow);
    window.Open();
    return window;
}

TFormMultiSeek& MenSeekIndexClick(TData& data, QWidget* mainWindow) {
    TFormMultiSeek& window = Instance(MultiSeekSlot(), data, mainWindow);
    window.Open();
    return window;
}

void RegisterSearchCommands(TMainForm& main) {
    // Each handler looks up the data when it runs, so these commands do nothing while no data is
    // open. main is captured by reference and must outlive its commands.
    main.SetCommand(QStringLiteral("MenSeekRec"), [&main] {
        if (TData* data = main.Data()) MenSeekRecClick(*data, &main);
    });
    main.SetCommand(QStringLiteral("MenSeekIndex"), [&main] {
        if (TData* data = main.Data()) MenSeekIndexClick(*data, &main);
    });
    main.SetCommand(QStringLiteral("MenSeekAbfr"), [&main] {
        if (TData* data = main.Data()) MenSeekAbfrClick(*data, &main);
    });
    // The protocol command is the only one here that needs no data.
    main.SetCommand(QStringLiteral("MenSeekProtokoll"), [] { MenSeekProtokollClick(); });
    main.SetCommand(QStringLiteral("MenSeekBatchFile"), [&main] {
        if (TData* data = main.Data()) MenSeekBatchFileClick(*data, &main);
    });
    // The menu entry and the toolbar button share the same full-text handler.
    for (const char* name : {"MenSeekFull", "BtFTS"})
        main.SetCommand(QString::fromLatin1(name), [&main] {
            if (TData* data = main.Data()) MenSeekFullClick(*data, &main);
        });
    main.SetCommand(QStringLiteral("MenFileReplace"), [&main] {
        if (TData* data = main.Data()) MenFileReplaceClick(*data, &main);
    });
}

} // namespace tabulon::app
