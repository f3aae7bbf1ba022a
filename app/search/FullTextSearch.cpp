/*
 * Runs a non-modal, stay-on-top full-text search dialog over the open table, driven by the
 * full-text handle Fts1. SetWords hands the typed words to the index. Stepping then pulls
 * candidate record numbers from FtsNextRec, checks each record's text with FtsVerify, and
 * remembers hits in FoundList, with ListPosition marking where Prev and Next stand. The filter
 * pass instead marks every verified hit in the table's bitmap and activates it, which BitmapFilter
 * records. Both loops yield to the event loop every 50 candidates and stop when Searching is
 * cleared, which Cancel and close do; one dialog is kept in a static guarded pointer.
 */
#include "app/search/FullTextSearch.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include "app/data/Data.h"
#include "app/data/Settings.h"
#include "app/index/IndexNames.h"
#include "app/main/LibraryBinding.h"
#include "app/main/Messages.h"
#include "controls/xEdit.h"
#include "fulltext/FtsApi.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/RecordText.h"

namespace tabulon::app {

namespace {

constexpr int kHeightSmall = 76;  // without the filter row
constexpr int kHeightLarge = 112; // with it

// "short hint|long hint": the first part as tool tip, the second in the status line.
void SetHint(QWidget* w, const QString& hint) {
    // Without a bar, both tips get the whole text. With "Filter aus|Auswahl aufheben", the tool
    // tip is "Filter aus" and the status line shows "Auswahl aufheben".
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    w->setToolTip(bar < 0 ? hint : hint.left(bar));
    w->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

// The record text the index holds, for the record the engine stands on.
std::string CurrentText(TData& data) {
    return fulltext::recordIndexText(*data.Table1.table());
}

} // namespace

TFormFTS::TFormFTS(TData& data, QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                              Qt::WindowStaysOnTopHint),
      data_(data), main_(mainWindow) {
    setObjectName(QStringLiteral("FormFTS"));
    setModal(false);
    setWindowTitle(QStringLiteral("Tabulon - Volltextsuche"));
    setProperty("helpContext", 111);

    edSearch = new controls::TxEdit(this);
    edSearch->setObjectName(QStringLiteral("edSearch"));
    edSearch->setToolTip(QStringLiteral("gesuchtes Wort - oder\nmehrere Wörter als UND verknüpft"));
    edSearch->setGeometry(8, 8, 240, 28);
    // Buttons are never auto-default, so Enter in the search field is handled only by the
    // returnPressed handler below.
    auto button = [this](const QString& caption, const char* name, const QString& hint, QRect g) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        SetHint(b, hint);
        b->setGeometry(g);
        b->setAutoDefault(false);
        return b;
    };
    BtFTSOk = button(QStringLiteral("Suchen"), "BtFTSOk",
                     QStringLiteral("gehe zur ersten Entsprechnung"), QRect(256, 7, 84, 30));
    BtFTSPrev = button(QString(), "BtFTSPrev", QStringLiteral("gehe zur vorherigen Entsprechnung"),
                       QRect(256, 7, 40, 30));
    BtFTSPrev->setIcon(style()->standardIcon(QStyle::SP_ArrowLeft));
    BtFTSNext = button(QString(), "BtFTSNext", QStringLiteral("gehe zur nächsten Entsprechnung"),
                       QRect(300, 7, 40, 30));
    BtFTSNext->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    BtFTSCancel = button(QStringLiteral("Abbrechen"), "BtFTSCancel",
                         QStringLiteral("Dialog beenden"), QRect(348, 7, 96, 30));
    // "Suchen" lies over the two step buttons; it is hidden while stepping.
    BtFTSOk->raise();
    cbFilter = new QCheckBox(QStringLiteral("&Filterfunktion"), this);
    cbFilter->setObjectName(QStringLiteral("cbFilter"));
    cbFilter->setGeometry(8, 44, 200, 24);

    FilterRow = new QWidget(this);
    FilterRow->setGeometry(0, 72, 452, 36);
    auto* total = new QLabel(QStringLiteral("Insgesamt gefunden:"), FilterRow);
    total->setGeometry(8, 6, 140, 24);
    Label2 = new QLabel(QStringLiteral("-"), FilterRow);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setToolTip(QStringLiteral("Datensatzanzahl"));
    Label2->setGeometry(150, 6, 70, 24);
    auto rowButton = [this](const QString& caption, const char* name, const QString& hint,
                            QRect g) {
        auto* b = new QPushButton(caption, FilterRow);
        b->setObjectName(QString::fromLatin1(name));
        SetHint(b, hint);
        b->setGeometry(g);
        b->setAutoDefault(false);
        return b;
    };
    BtFTSFilterOn = rowButton(QStringLiteral("Filter an"), "BtFTSFilterOn",
                              QStringLiteral("Filter einschalten|Anwahl alle Übereinstimmungen"),
                              QRect(224, 3, 72, 30));
    BtFTSFilterOff = rowButton(QStringLiteral("Filter aus"), "BtFTSFilterOff",
                               QStringLiteral("Filter aus|Auswahl der Übereinstimmungen aufheben"),
                               QRect(300, 3, 72, 30));
    BtFTSList = rowButton(QStringLiteral("Liste"), "BtFTSList",
                          QStringLiteral("Filtermenge auflisten|Auflisten aller Übereinstimmungen"),
                          QRect(376, 3, 68, 30));
    // The dialog starts small with the filter row hidden; cbFilterClick switches between the two
    // heights.
    FilterRow->hide();
    setFixedSize(452, kHeightSmall);

    // Wraps a member handler so that each click runs it through RunCommand.
    auto run = [this](void (TFormFTS::*handler)()) {
        return [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); };
    };
    connect(BtFTSOk, &QPushButton::clicked, this, run(&TFormFTS::FindText));
    connect(BtFTSNext, &QPushButton::clicked, this, run(&TFormFTS::BtFTSNextClick));
    connect(BtFTSPrev, &QPushButton::clicked, this, run(&TFormFTS::BtFTSPrevClick));
    connect(BtFTSFilterOn, &QPushButton::clicked, this, run(&TFormFTS::BtFTSFilterOnClick));
    connect(BtFTSFilterOff, &QPushButton::clicked, this, run(&TFormFTS::BtFTSFilterOffClick));
    connect(BtFTSList, &QPushButton::clicked, this, run(&TFormFTS::BtFTSListClick));
    connect(BtFTSCancel, &QPushButton::clicked, this, run(&TFormFTS::BtFTSCancelClick));
    connect(cbFilter, &QCheckBox::toggled, this,
            [this](bool on) { RunCommand([this, on] { cbFilterClick(on); }); });
    // Any change to the words drops the found list and any bitmap filter, so hits for the old
    // words never mix with new ones.
    connect(edSearch, &QLineEdit::textChanged, this, [this] {
        RunCommand([this] {
            data_.PostPending();
            BtFTSFilterOffClick();
        });
    });
    connect(edSearch, &QLineEdit::returnPressed, this, [this] {
        // Enter clicks the first of these buttons that is default, visible and enabled. SetDefault
        // keeps at most one of them default.
        for (QPushButton* b : {BtFTSOk, BtFTSNext, BtFTSFilterOff})
            if (b->isDefault() && b->isVisible() && b->isEnabled()) {
                b->click();
                return;
            }
    });
}

void TFormFTS::SetDefault(QPushButton* button) {
    // Exactly one of the three becomes default when button is one of them, and none otherwise.
    for (QPushButton* b : {BtFTSOk, BtFTSFilterOff, BtFTSNext})
        b->setDefault(b == button);
}

void TFormFTS::Open() {
    PlaceOver(this, main_);
    // The record at opening is kept so that Cancel can return to it.
    StartRecord = data_.Table1.active() ? int(data_.Table1.recNo()) : 0;
    FoundList.clear();
    // The query is set empty and any full-text filter is dropped before the dialog shows.
    data_.SetQuery(QString());
    BtFTSFilterOffClick();
    SetEditBackground(edSearch);
    show();
    activateWindow();
    edSearch->setFocus();
    Searching = false;
    // -1 means stepping has reached no hit yet; Cancel relies on this.
    ListPosition = -1;
    Label2->setText(QStringLiteral("-"));
    // This lets the data side close the dialog; closeEvent clears it again.
    data_.CloseFts = [this] { close(); };
}

void TFormFTS::BtFTSFilterOffClick() {
    Wert.FilterExpression.clear();
    data_.host()->SetStatus(2, QString());
    FoundList.clear();
    // The bitmap is only touched when a filter was built, between BulkBegin and BulkEnd.
    if (BitmapFilter != 0) {
        data_.BulkBegin();
        if (data_.Table1.active()) {
            data_.Table1.table()->bitmapDestroy();
            data_.Table1.refresh();
        }
        data_.BulkEnd();
        BitmapFilter = 0;
    }
    // The buttons return to the starting state: only Suchen and Filter an work, and Suchen is the
    // default.
    BtFTSList->setEnabled(false);
    BtFTSFilterOff->setEnabled(false);
    BtFTSPrev->setEnabled(false);
    BtFTSNext->setEnabled(false);
    BtFTSOk->show();
    BtFTSOk->setEnabled(true);
    SetDefault(BtFTSOk);
    BtFTSFilterOn->setEnabled(true);
    SetHint(BtFTSCancel, QStringLiteral("Dialog beenden"));
    Label2->setText(QStringLiteral("-"));
}

bool TFormFTS::SetWords() {
    // The converted words stay in SearchWords for the FtsVerify calls of both loops.
    SearchWords = ToAnsi(edSearch->text());
    const int32_t r = fulltext::FtsSet(data_.Fts1, SearchWords.constData());
    // FtsSet answers 1 on success. kDamaged offers a rebuild and one retry; any other code is
    // reported as an error.
    if (r == 1) return true;
    if (r == fulltext::FullTextIndex::kDamaged) {
        ShowMessage(QStringLiteral("FTS-Indexdatei ist fehlerhaft!"), MsgKind::Error,
                    MsgButtons::Ok);
        // A damaged file is only rebuilt: nothing of it is worth keeping.
        if (!data_.Table1.active() ||
            ShowMessage(QStringLiteral("Volltextindex jetzt neu erstellen?"), MsgKind::Confirmation,
                        MsgButtons::YesNo) != MsgAnswer::Yes)
            return false;
        // The rebuild needs an open table, which the check above ensures. Afterwards the words are
        // set once more and that answer decides.
        data_.BuildFtsIndex(CompanionPath(Wert.TablePath, QStringLiteral(".IA")));
        return fulltext::FtsSet(data_.Fts1, SearchWords.constData()) == 1;
    } else
        ShowMessage(QStringLiteral("Unerwartete FTS-Antwort: ") + QString::number(r),
                    MsgKind::Error, MsgButtons::Ok);
    return false;
}

void TFormFTS::FindText() {
    if (!data_.Table1.active() || edSearch->text().isEmpty()) return;
    // A new search first clears the found list and any filter.
    BtFTSFilterOffClick();
    if (SetWords()) BtFTSNextClick();
}

void TFormFTS::BtFTSNextClick() {
    db::Dataset& t = data_.Table1;
    if (!t.active()) return;
    // c is the record the user stands on, and where a scan without a hit returns.
    uint32_t c = t.recNo();
    t.goTo(c);
    uint32_t h = c;
    // indexOf gives -1 when the current record is not one of the hits.
    ListPosition = int(FoundList.indexOf(c));
    if (FoundList.size() > 1) BtFTSPrev->setEnabled(true);
    // While hits lie ahead in FoundList, Next only steps: on 9 of {5, 9, 14} it goes to 14, and
    // from a record outside the list it goes to the first hit. It scans only past the last hit or
    // with an empty list.
    if (ListPosition < FoundList.size() - 1) {
        ++ListPosition;
        t.goTo(FoundList[ListPosition]);
        if (ListPosition > 0) BtFTSNext->setEnabled(true);
        return;
    }
    engine::Table& table = *t.table();
    data_.BulkBegin();
    bool hit = false;
    try {
        t.setSequenced(false);
        Searching = true;
        int k = 1;
        const uint32_t count = table.recordCount();
        // At most recordCount candidates are read. The loop ends early on a hit, when FtsNextRec
        // answers below 1, or when Searching is cleared.
        for (uint32_t i = 0; i < count && Searching; ++i) {
            const int32_t d = fulltext::FtsNextRec(data_.Fts1);
            if (d < 1) {
                Searching = false;
                break;
            }
            // Every 50 candidates the event loop runs, so Cancel can clear Searching; the table
            // may also have closed in the meantime.
            if (k > 50) {
                k = 1;
                QCoreApplication::processEvents();
                if (!Searching || !t.active()) break;
            }
            ++k;
            // Candidate numbers beyond the table's record count are skipped.
            if (uint32_t(d) > count) continue;
            table.go(uint32_t(d));
            // Only a candidate whose record text passes FtsVerify counts as a hit.
            if (fulltext::FtsVerify(data_.Fts1, CurrentText(data_).c_str(), SearchWords.constData(),
                                    3) == 1) {
                hit = true;
                Searching = false;
                h = uint32_t(d);
                FoundList.append(h);
                ListPosition = int(FoundList.indexOf(h));
                if (ListPosition > 0) BtFTSPrev->setEnabled(true);
                BtFTSOk->hide();
                BtFTSNext->setEnabled(true);
                SetDefault(BtFTSNext);
                BtFTSNext->setFocus();
            }
        }
    } catch (...) {
        Searching = false;
        data_.BulkEnd();
        throw;
    }
    data_.BulkEnd();
    Searching = false;
    // If the table closed during processEvents, nothing is moved.
    if (!t.active()) return;
    if (hit) {
        t.goTo(h);
        return;
    }
    BtFTSNext->setEnabled(false);
    // With no hit at all, the record returns to c and a not-found message appears. Otherwise the
    // scan ran past the last hit: with one hit Suchen comes back as default, with more Prev gets
    // the focus.
    if (FoundList.isEmpty()) {
        t.goTo(c);
        ShowMessage(QStringLiteral("Gesuchter Text nicht gefunden!"), MsgKind::Information,
                    MsgButtons::Ok);
    } else {
        if (FoundList.size() == 1) {
            BtFTSOk->show();
            SetDefault(BtFTSOk);
        } else {
            BtFTSPrev->setFocus();
        }
        t.goTo(c);
        ShowMessage(QStringLiteral("Keine weiteren Treffer gefunden!"), MsgKind::Information,
                    MsgButtons::Ok);
        if (FoundList.size() == 1) edSearch->setFocus();
    }
}

void TFormFTS::BtFTSPrevClick() {
    // Prev only walks FoundList and never scans; it stops at the first hit.
    if (!data_.Table1.active() || ListPosition <= 0) return;
    BtFTSNext->setEnabled(true);
    --ListPosition;
    data_.Table1.goTo(FoundList[ListPosition]);
    if (ListPosition == 0) {
        BtFTSPrev->setEnabled(false);
        BtFTSNext->setFocus();
    }
}

void TFormFTS::BtFTSFilterOnClick() {
    db::Dataset& t = data_.Table1;
    if (edSearch->text().isEmpty() || !t.active()) return;
    // The starting record is restored when no hit is found.
    const uint32_t c = t.recNo();
    data_.SetQuery(QString());
    if (!SetWords()) return;
    Wert.FilterExpression = edSearch->text();
    engine::Table& table = *t.table();
    // The bitmap exists and BitmapFilter is set before the pass, so the failure path through
    // BtFTSFilterOffClick destroys it again.
    table.bitmapCreate();
    BitmapFilter = 1;
    data_.BulkBegin();
    long n = 0;
    bool gauge = false;
    try {
        t.setSequenced(false);
        BtFTSNext->setEnabled(false);
        BtFTSPrev->setEnabled(false);
        const int previous = table.activeOrder();
        // The pass runs in order 0. The previous order is restored afterwards if the table is
        // still open.
        table.setOrder(0);
        table.goTop();
        const uint32_t count = table.recordCount();
        fulltext::FullTextIndex* index = fulltext::FtsIndex(data_.Fts1);
        // Without an index the candidate count is 0, so no gauge appears and the percentage stays
        // 0.
        const size_t candidates = index ? index->candidates().size() : 0;
        // Many candidates to read: the progress window shows how far the pass is.
        gauge = candidates > 5000;
        if (gauge)
            zeb::GaugeCreate(QStringLiteral("Volltextfilter"), QString(), Wert.TablePath,
                             QString());
        Searching = true;
        int shownPercent = 0;
        size_t done = 0;
        for (uint32_t i = 0; i < count && Searching; ++i) {
            const int32_t d = fulltext::FtsNextRec(data_.Fts1);
            if (d < 1) break;
            if (++done % 50 == 0) {
                const int percent = candidates ? int(done * 100 / candidates) : 0;
                // The gauge moves only when the percentage crosses a multiple of 3. With 10000
                // candidates, the check at 300 done gives 3 percent; 3/3 differs from 0/3, so the
                // gauge steps.
                if (gauge && percent / 3 != shownPercent / 3) {
                    shownPercent = percent;
                    zeb::GaugeStep(QStringLiteral("Volltextfilter"), QString(), Wert.TablePath,
                                   QString(), percent);
                }
                QCoreApplication::processEvents();
                if (!t.active()) break;
            }
            if (uint32_t(d) > count) continue;
            table.go(uint32_t(d));
            if (fulltext::FtsVerify(data_.Fts1, CurrentText(data_).c_str(), SearchWords.constData(),
                                    3) == 1) {
                table.bitmapSetBit(table.recno(), true);
                ++n;
            }
        }
        // Only a cleared Searching counts as stopped. Running out of candidates or a closed table
        // leaves it set.
        const bool stopped = !Searching;
        Searching = false;
        if (t.active()) table.setOrder(previous);
        if (stopped) n = 0; // a cancelled pass leaves no half filter behind
    } catch (...) {
        Searching = false;
        if (gauge) zeb::GaugeClose();
        data_.BulkEnd();
        BtFTSFilterOffClick();
        throw;
    }
    if (gauge) zeb::GaugeClose();
    if (!t.active()) {
        data_.BulkEnd();
        return;
    }
    // With hits, the bitmap is activated and bulk mode ended before first() moves to the first
    // filtered record.
    if (n > 0) {
        BtFTSList->setEnabled(true);
        BtFTSOk->setEnabled(false);
        BtFTSFilterOff->setEnabled(true);
        table.bitmapActivate();
        data_.BulkEnd();
        t.first();
        Label2->setText(QString::number(n));
        BtFTSFilterOn->setEnabled(false);
        SetDefault(BtFTSFilterOff);
        BtFTSFilterOff->setFocus();
        data_.host()->SetStatus(2,
                                QStringLiteral("Filter: \"") + edSearch->text() + QLatin1Char('"'));
        SetHint(BtFTSCancel, QStringLiteral("Dialog ausblenden\rAuswahl bleibt bestehen"));
    } else {
        // No hit: no filter stays behind (the empty bitmap would hide every record).
        table.bitmapDestroy();
        BitmapFilter = 0;
        Wert.FilterExpression.clear();
        data_.BulkEnd();
        // After the bitmap is gone, the record from before the pass is restored.
        t.goTo(c);
        ShowMessage(QStringLiteral("Gesuchter Text nicht gefunden!"), MsgKind::Information,
                    MsgButtons::Ok);
    }
}

void TFormFTS::BtFTSListClick() {
    // setWindowFlag hides a visible window, so show must follow. Without stay-on-top, the list
    // report's preview can come in front of the dialog.
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    show();
    repaint();
    // The list report starts through the main window's action named MenFilePrintListe. Without
    // that action nothing is printed.
    if (main_)
        if (auto* list = main_->findChild<QAction*>(QStringLiteral("MenFilePrintListe")))
            list->trigger();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
}

void TFormFTS::cbFilterClick(bool on) {
    FilterRow->setVisible(on);
    setFixedSize(width(), on ? kHeightLarge : kHeightSmall);
    // Unchecking the box while a filter is in force also drops the filter.
    if (!on && BitmapFilter != 0) BtFTSFilterOffClick();
}

void TFormFTS::BtFTSCancelClick() {
    // While a loop runs, Cancel only stops it; the loop sees the cleared flag at its next check.
    if (Searching) {
        Searching = false;
        return;
    }
    close();
    // The dialog returns to the opening record only if no filter was built and stepping never
    // reached a hit.
    if (BitmapFilter == 0 && ListPosition < 0 && data_.Table1.active() && StartRecord > 0)
        data_.Table1.goTo(uint32_t(StartRecord));
    FoundList.clear();
}

void TFormFTS::reject() {
    // Escape goes through the same Cancel logic.
    RunCommand([this] { BtFTSCancelClick(); });
}

void TFormFTS::closeEvent(QCloseEvent* event) {
    // A loop still running stops at its next check.
    Searching = false;
    data_.CloseFts = nullptr;
    QWidget::closeEvent(event); // QDialog's would run reject()
}

namespace {

QPointer<TFormFTS>& FtsSlot() {
    // The guarded pointer becomes null when the dialog is deleted, so a deleted dialog is simply
    // rebuilt.
    static QPointer<TFormFTS> slot;
    return slot;
}

} // namespace

TFormFTS& MenSeekFullClick(TData& data, QWidget* mainWindow) {
    QPointer<TFormFTS>& slot = FtsSlot();
    // A dialog bound to other data or to another main window is deleted and built anew.
    if (slot && (&slot->Data() != &data || slot->parentWidget() != mainWindow)) delete slot.data();
    if (!slot) slot = new TFormFTS(data, mainWindow);
    slot->Open();
    return *slot;
}

} // namespace tabulon::app
