// The condition builder: rows of conditions under nested group headers, turned
// into one xBase condition on "Erstellen" or "Ok".
#include "tools/builders/ZebExtQuery.h"

#include <algorithm>

#include <QCursor>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tools/Ansi.h"

namespace zebtools {

// Builds the scrolling row area, the hidden memo, the three buttons and the row menu, then creates
// the top group header as the first entry of rows_. Every later row is inserted after this header,
// and the header is never removed.
TFrmQuery::TFrmQuery(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Abfagedesigner"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(440, 380);

    scroll_ = new QScrollArea(this);
    scroll_->setToolTip(QStringLiteral("Zum Anfügen \nWort BEDINGUNG oder  \nblaues Kreuz anklicken"));
    // The row area keeps the size that placeRow and eventFilter give it, so wide or many rows make
    // the area scroll instead of being squeezed.
    scroll_->setWidgetResizable(false);
    rowArea_ = new QWidget;
    rowArea_->resize(TZebFrPanel::kWidth + 20, TZebFrPanel::rowHeight(font()));
    // Mouse releases on the empty area reach eventFilter, which can open the menu for the top
    // header.
    rowArea_->installEventFilter(this);
    scroll_->setWidget(rowArea_);

    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("Memo1"));
    memo_->setToolTip(QStringLiteral("erstellte Abfrage"));
    memo_->setMaximumHeight(80);
    // The memo stays hidden until BtErstellenClick fills it; accept uses the hidden state to
    // decide whether the query still has to be built.
    memo_->hide();

    btErstellen_ = new QPushButton(QStringLiteral("Erstellen"), this);
    btErstellen_->setToolTip(QStringLiteral("Abfrage erstellen"));
    // Enabled in onBedingung, the first time a row menu is requested.
    btErstellen_->setEnabled(false);
    auto* btOk = new QPushButton(QStringLiteral("Ok"), this);
    btOk->setToolTip(QStringLiteral("Abfrage übernehmen"));
    auto* btCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    btCancel->setToolTip(QStringLiteral("Erstellung abbrechen"));
    connect(btErstellen_, &QPushButton::clicked, this, &TFrmQuery::BtErstellenClick);
    connect(btOk, &QPushButton::clicked, this, &TFrmQuery::accept);
    connect(btCancel, &QPushButton::clicked, this, &TFrmQuery::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btErstellen_);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll_, 1);
    layout->addWidget(memo_);
    layout->addLayout(buttons);

    rowMenu_ = new QMenu(this);
    connect(rowMenu_->addAction(QStringLiteral("&Bedingung anfügen")), &QAction::triggered, this,
            &TFrmQuery::MenBedingungAnfuegenClick);
    connect(rowMenu_->addAction(QStringLiteral("&lösche Bedingung")), &QAction::triggered, this,
            &TFrmQuery::MenLoescheBedingungClick);
    QAction* group = rowMenu_->addAction(QStringLiteral("&neue Bedingungsgruppe"));
    group->setToolTip(QStringLiteral("Obergruppe für Bedingungen"));
    connect(group, &QAction::triggered, this, &TFrmQuery::MenNeueGruppeClick);

    // The top group header exists from the start.
    TZebFrPanel* top = newRow(true);
    // Group 0 at level 0; the scan in moveOldEntrys stops at index 0, so this header is the
    // fallback place after which new rows go.
    top->setGroupNr(0);
    top->setLevelNr(0);
    top->move(1, 0);
    rows_.push_back(top);
    placeRow(top, 0);
    // Wide enough for the header's words at this font (the designed size at least).
    const int frame = 2 * scroll_->frameWidth() + layout->contentsMargins().left() +
                      layout->contentsMargins().right();
    // The dialog only ever grows here, to fit the row area plus the scroll frame and the layout
    // margins.
    resize(std::max(width(), rowArea_->width() + frame), height());
}

// Example: `A, "B C",D` gives A, B C and D, because the quotes keep the blank inside the item.
// Runs of separators produce no empty items, since flush drops empty text. A quote inside a word
// switches to quoted mode without ending the item, so `ab"c d"` gives `abc d`.
QStringList TFrmQuery::splitFieldNames(const QString& text) {
    QStringList items;
    QString item;
    bool quoted = false;
    auto flush = [&] {
        if (!item.isEmpty()) items << item;
        item.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Inside quotes, a doubled quote adds one literal quote: `"x""y"` gives x"y. A single
        // quote ends quoted mode.
        if (quoted) {
            if (c != QLatin1Char('"')) item += c;
            else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) item += text.at(++i);
            else quoted = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',') || c.isSpace()) {
            flush();
        } else {
            item += c;
        }
    }
    // Adds the last item, which has no separator after it; an unclosed quote simply runs to the
    // end of the text.
    flush();
    return items;
}

// Only rows created after this call receive these lists, because newRow copies them when it builds
// a row.
void TFrmQuery::setFields(const QStringList& names, const QString& types) {
    fieldNames_ = names;
    fieldTypes_ = types;
}

TZebFrPanel* TFrmQuery::newRow(bool header) {
    auto* row = new TZebFrPanel(rowArea_);
    row->setHeader(header);
    if (!header) {
        // Types are set before names: setFieldNameItems picks the first field right away and needs
        // the type letters to offer the right comparisons.
        row->setFieldTypeItems(fieldTypes_);
        row->setFieldNameItems(fieldNames_);
    }
    // Every row's menu request goes to onBedingung, which makes that row the current one.
    connect(row, &TZebFrPanel::bedingung, this, &TFrmQuery::onBedingung);
    row->installEventFilter(this); // a row that grows widens the area
    row->show();
    return row;
}

// The name "Bed"+index is what selectRow records and what MenLoescheBedingungClick searches for,
// so a row must be placed again whenever its index changes. Example: index 3 at height 22 gives y
// 66. The area's height uses highest_, so highest_ must already be updated.
void TFrmQuery::placeRow(TZebFrPanel* row, int index) {
    row->setObjectName(QStringLiteral("Bed") + QString::number(index));
    row->move(row->x(), index * row->height());
    // Rows that the font made wider widen the area (it scrolls sideways).
    rowArea_->resize(std::max(rowArea_->width(), row->geometry().right() + 5),
                     (highest_ + 1) * row->height());
}

void TFrmQuery::selectRow(TZebFrPanel* row) {
    currentLevel_ = row->levelNr();
    currentGroup_ = row->groupNr();
    currentRow_ = row->objectName();
}

// The group, name and level arguments are ignored; selectRow reads them from the sender itself.
void TFrmQuery::onBedingung(TZebFrPanel* sender, int, const QString&, int) {
    selectRow(sender);
    btErstellen_->setEnabled(true);
    // Non-modal popup: the chosen menu action then works on the row that selectRow recorded.
    rowMenu_->popup(QCursor::pos());
}

bool TFrmQuery::eventFilter(QObject* watched, QEvent* event) {
    // A click on the free area stands for the top header until a group exists.
    if (watched == rowArea_ && event->type() == QEvent::MouseButtonRelease) {
        // Once a group exists, a click on the empty area is swallowed with no effect.
        if (groupCounter_ == 0) onBedingung(rows_.front(), 0, rows_.front()->objectName(), 0);
        return true;
    }
    // Rows are children of rowArea_ and have this filter installed (newRow), so a row that grows
    // widens the area with the same 5 px margin as placeRow.
    if (event->type() == QEvent::Resize && watched->parent() == rowArea_) {
        const auto* row = static_cast<QWidget*>(watched);
        if (row->geometry().right() + 5 > rowArea_->width())
            rowArea_->resize(row->geometry().right() + 5, rowArea_->height());
    }
    return QDialog::eventFilter(watched, event);
}

// Makes room for a new row right after the last row of the current group; the
// rows below move one place down. Returns the new row's index.
int TFrmQuery::moveOldEntrys() {
    // Scans upward from the last row. Example: rows [H0, c g0, H1 g1, c g1] with currentGroup_ 0
    // stop at index 1 and give index 2, so the new row goes in just before H1. With group 1, the
    // scan gives 4, the end. If no row of the group is found, the scan stops at 0 and the result
    // is 1.
    int i = highest_;
    // Raised before any placeRow call, so the area is sized for the extra row.
    ++highest_;
    while (i >= 1 && rows_[static_cast<size_t>(i)]->groupNr() != currentGroup_) --i;
    const int index = i + 1;
    // The empty slot is filled by the caller before it places the new row; the rows after it are
    // shifted down and renamed.
    rows_.insert(rows_.begin() + index, nullptr);
    for (int j = index + 1; j <= highest_; ++j) placeRow(rows_[static_cast<size_t>(j)], j);
    return index;
}

void TFrmQuery::MenBedingungAnfuegenClick() {
    const int index = moveOldEntrys();
    TZebFrPanel* row = newRow(false);
    row->setGroupNr(currentGroup_);
    row->setLevelNr(currentLevel_);
    // Indented 10 px per level and 10 px past its own header: level 2 gives 31, while the header
    // sits at 21.
    row->move(currentLevel_ * 10 + 11, 0);
    rows_[static_cast<size_t>(index)] = row;
    placeRow(row, index);
}

void TFrmQuery::MenNeueGruppeClick() {
    const int index = moveOldEntrys();
    // The new header is one level deeper than the current row and takes the next group number. It
    // is inserted after the current group's last row.
    ++currentLevel_;
    ++groupCounter_;
    TZebFrPanel* row = newRow(true);
    row->setGroupNr(groupCounter_);
    row->setLevelNr(currentLevel_);
    row->move(currentLevel_ * 10 + 1, 0);
    rows_[static_cast<size_t>(index)] = row;
    placeRow(row, index);
}

void TFrmQuery::MenLoescheBedingungClick() {
    // Finds the current row by the name stored in selectRow. The name is cleared at the end, so a
    // second delete without a new selection does nothing.
    auto current = std::find_if(rows_.begin(), rows_.end(),
                                [this](TZebFrPanel* r) { return r->objectName() == currentRow_; });
    if (current == rows_.end()) return;
    const bool header = (*current)->header();
    std::vector<TZebFrPanel*> kept{rows_.front()}; // the top header always stays
    for (size_t i = 1; i < rows_.size(); ++i) {
        TZebFrPanel* r = rows_[i];
        // Deleting a header removes every row that carries its group number, the header included.
        // Deleting a condition removes only that row. The top header at index 0 is never examined.
        const bool gone = header ? r->groupNr() == currentGroup_ : r == *current;
        if (!gone) {
            kept.push_back(r);
            continue;
        }
        r->hide();
        // hide removes the row from view at once; deleteLater leaves the actual deletion to the
        // event loop.
        r->deleteLater();
    }
    rows_ = kept;
    // Renumbers the rows that are kept, so names and positions close the gap.
    highest_ = static_cast<int>(rows_.size()) - 1;
    for (int i = 1; i <= highest_; ++i) placeRow(rows_[static_cast<size_t>(i)], i);
    currentRow_.clear();
}

// Collects the rows in display order, headers included, and buildQuery turns that sequence into
// the text.
void TFrmQuery::BtErstellenClick() {
    std::vector<QueryRow> rows;
    rows.reserve(rows_.size());
    for (const TZebFrPanel* r : rows_) rows.push_back(r->row());
    memo_->setPlainText(buildQuery(rows));
    memo_->show();
}

void TFrmQuery::accept() {
    // Ok without a prior Erstellen builds the query first; after Erstellen, any edits the user
    // made in the memo are taken as they are.
    if (memo_->isHidden()) BtErstellenClick();
    result_ = memo_->toPlainText();
    QDialog::accept();
}

} // namespace zebtools

ZEB_EXPORT const char* ZebQuery(int32_t top, int32_t left, const char* fieldNames, const char* fieldTypes,
                                void* appWindow) {
    // Static storage handed to the caller; it is cleared on each call, so a cancelled dialog
    // returns an empty string.
    static QByteArray result; // valid until the next call
    result.clear();
    zebtools::TFrmQuery dialog(static_cast<QWidget*>(appWindow));
    dialog.move(left, top);
    // Names go through splitFieldNames, while the types stay one string with one letter per name.
    dialog.setFields(zebtools::TFrmQuery::splitFieldNames(zebtools::fromAnsi(fieldNames)),
                     zebtools::fromAnsi(fieldTypes));
    if (dialog.exec() == QDialog::Accepted) result = zebtools::toAnsi(dialog.queryText());
    return result.constData();
}
