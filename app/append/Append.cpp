/*
 * Brings records and field values of a second table into Table1 of TData in two ways. AppendTable
 * opens the chosen file as a read-only source dataset and pairs its fields with Table1's by name.
 * For each source record it appends one record, converting text between the two code pages through
 * appendValue and counting values refused or cut. MergeTables walks Table1 and Table3 side by side
 * and overwrites one or two chosen fields. Both runs sit between BulkBegin and BulkEnd, let events
 * through via Progress, and check on each pass that their tables are still the ones they started
 * with.
 */
#include "app/append/Append.h"

#include <QApplication>
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/main/LibraryBinding.h"
#include "app/main/Messages.h"
#include "db/Ansi.h"
#include "db/ErrorText.h"
#include "engine/CodePage.h"

namespace tabulon::app {

namespace {

// Maps the kind number from DetectTableKind to the engine's table type: 1 and 9 give Ntx, 3 gives
// Nsx, and any other number gives Fox.
engine::TableType typeForKind(int kind) {
    switch (kind) {
    case 1:
        return engine::TableType::Ntx;
    case 3:
        return engine::TableType::Nsx;
    case 9:
        return engine::TableType::Ntx; // dBase IV and 7: DBT memos, no compound index
    default:
        return engine::TableType::Fox;
    }
}

// Faults of the file itself end a run; everything else is a value the field refuses.
bool isFatal(const engine::EngineError& e) {
    // The append loop rethrows these three codes and ends the run; any other engine error costs
    // only that one value.
    return e.code() == engine::ErrorCode::Io || e.code() == engine::ErrorCode::Locked ||
           e.code() == engine::ErrorCode::ReadOnly;
}

// Memo or blob on both sides copies raw bytes. A logical target takes the logical value only when
// logicalByValue is set, as CopyFieldValue does; otherwise, as in the merge, it takes the text
// form like every other pair.
void copyValue(const db::Field& from, db::Field& to, bool logicalByValue) {
    const bool bytes = (from.isMemo() || from.isBlob()) && (to.isMemo() || to.isBlob());
    if (bytes)
        to.setAsBytes(from.asBytes());
    else if (logicalByValue && to.kind() == db::FieldKind::Boolean)
        to.setAsBoolean(from.asBoolean());
    else
        to.setAsString(from.asString());
}

// Code page of a table's text: its mark, else Windows-1252, the code page in which
// the program shows and writes every table it opens (and marks them so).
const char* textCodePage(const engine::Table& table) {
    const char* cp = engine::codePageOfMark(table.codePageMark());
    return cp ? cp : "CP1252";
}

// One value of the append: text between the two tables' code pages, and
// whether the target took it whole. Returns false when the value was refused
// or cut (the caller counts it); throws what ends the run.
bool appendValue(const db::Field& from, db::Field& to, const char* fromCp, const char* toCp) {
    const bool text = from.kind() == db::FieldKind::String || from.isMemo();
    if (!text || std::strcmp(fromCp, toCp) == 0) {
        // A non-text source, or text between equal code pages, is not converted; non-string
        // targets then copy through CopyFieldValue and always count as taken.
        if (to.kind() != db::FieldKind::String) {
            CopyFieldValue(from, to);
            return true;
        }
        const QString value = from.asString();
        to.setAsString(value);
        // This compares characters, not bytes: a 12-character text in a width-10 field returns
        // false and is noted as lost.
        return value.size() <= to.size();
    }
    std::string bytes = engine::convertCodePage(from.asBytes(), fromCp, toCp);
    // Trailing blanks of a string source are dropped before the width check, so "Bach" followed by
    // 16 blanks counts as 4 bytes.
    if (from.kind() == db::FieldKind::String)
        while (!bytes.empty() && bytes.back() == ' ')
            bytes.pop_back();
    switch (to.kind()) {
    case db::FieldKind::Memo:
    case db::FieldKind::Blob:
        to.setAsBytes(bytes);
        return true;
    case db::FieldKind::String:
        to.setAsBytes(bytes);
        return bytes.size() <= size_t(to.size());
    default:
        to.setAsString(db::fromAnsi(bytes)); // numbers, dates and logicals from text
        return true;
    }
}

// A source value as the user reads it, for the report of values not taken.
QString shownValue(const db::Field& from, const char* fromCp) {
    // Non-text values show their text form. Text is brought into Windows-1252 for the message and
    // trimmed, whatever the source code page.
    if (from.kind() != db::FieldKind::String && !from.isMemo()) return from.asString();
    return db::fromAnsi(engine::convertCodePage(from.asBytes(), fromCp, "CP1252")).trimmed();
}

// Shows the progress only when the percentage reaches a new multiple of 3.
class Progress {
public:
    // The gauge opens here and closes in the destructor, so every exit from a run removes it,
    // including an exception.
    Progress(QString c1, QString c2, QString f1, QString f2, TData& data)
        : c1_(std::move(c1)), c2_(std::move(c2)), f1_(std::move(f1)), f2_(std::move(f2)),
          data_(data) {
        zeb::GaugeCreate(c1_, c2_, f1_, f2_);
        data_.host()->ProcessEvents();
    }
    ~Progress() { zeb::GaugeClose(); }
    void step(uint64_t done, uint64_t total) {
        if (total == 0) return;
        // Example: with total 200, done 6 gives 3 and is shown. Done 7 still gives 3 and is
        // skipped as already shown. Done 8 gives 4, which is not a multiple of 3, and is skipped.
        const int percent = int(std::min<uint64_t>(100, done * 100 / total));
        if (percent % 3 != 0 || percent == shown_) return;
        shown_ = percent;
        zeb::GaugeStep(c1_, c2_, f1_, f2_, percent);
        data_.host()->ProcessEvents();
    }

private:
    QString c1_, c2_, f1_, f2_;
    TData& data_;
    int shown_ = -1;
};

QString reason(const std::exception& e) {
    return db::ErrorText(e);
}

} // namespace

void CopyFieldValue(const db::Field& from, db::Field& to) {
    copyValue(from, to, true);
}

// Returns 0 at once when Table1 is not open; otherwise it returns the count kept in appended, one
// for each record posted.
uint32_t AppendTable(TData& data, const QString& path, int kind) {
    db::Dataset& t1 = data.Table1;
    if (!t1.active()) return 0;
    data.PostPending();

    // The new records must neither ask, nor clear the filter, nor take over values
    // of the last record: the record-copy mode of the data module, without values.
    const uint8_t copyMode = data.RecordCopyMode;
    const QString carried = data.CarriedValues;
    const QString filter = Wert.FilterExpression;
    // This lambda runs on every path once the source has opened. AppendPermission is set to 0
    // rather than to its former value.
    auto restore = [&] {
        data.RecordCopyMode = copyMode;
        data.CarriedValues = carried;
        Wert.FilterExpression = filter;
        Wert.AppendPermission = 0; // the question comes again for the user's next record
    };

    db::Dataset source;
    source.setTableType(typeForKind(kind));
    source.setTableName(path);
    source.setReadOnly(true);
    source.disableControls();

    uint32_t appended = 0;
    // From here every exit must reach BulkEnd: the open's catch calls it itself, and all later
    // paths call it at the end.
    data.BulkBegin();
    try {
        source.open();
        source.setTurboRead(true);
        // The source is read in physical record order; order 0 is set only when another order is
        // active.
        if (source.order() != 0) source.setOrder(0);
    } catch (...) {
        // The chosen table cannot be opened: the engine's own message.
        data.BulkEnd();
        throw;
    }
    // These are set only after the source opened, so an open failure leaves them untouched and
    // needs no restore.
    data.RecordCopyMode = 1;
    data.CarriedValues.clear();
    Wert.AppendPermission = 1;

    QString failure;
    // Values the open table could not take, or only cut: counted, the first few named.
    uint32_t lost = 0;
    QStringList lostNames;
    try {
        // Both code pages are fixed for the whole run; a text field is converted only when they
        // differ.
        const char* const fromCp = textCodePage(*source.table());
        const char* const toCp = textCodePage(*t1.table());
        auto noteLost = [&](const db::Field& from) {
            ++lost;
            // Only the first five lost values are named, each with the source record number and at
            // most 40 characters of its value; the rest are only counted.
            if (lostNames.size() < 5)
                lostNames << QStringLiteral("Datensatz %1, Feld %2: %3")
                                 .arg(source.recNo())
                                 .arg(from.fieldName(), shownValue(from, fromCp).left(40));
        };
        // Partners by name, in the open table's field order.
        std::vector<std::pair<int, int>> pairs;
        // A Table1 field without a same-named source field gets no pair and stays as the new
        // record leaves it; source fields without a partner are ignored.
        for (const auto& f : t1.fields())
            if (const db::Field* from = source.findField(f->fieldName()))
                pairs.emplace_back(f->index(), from->index());
        // Events run between records; the loop stops when the open table went away.
        const engine::Table* const target = t1.table();

        Progress progress(QStringLiteral("Anfügen"), QString(), path, QString(), data);
        const uint32_t n = source.recordCount();
        if (n > 0) source.first();
        for (uint32_t i = 0; i < n; ++i) {
            // Progress lets events run, so Table1 may be closed, or reopened on another table,
            // between records; comparing the table pointer catches both cases.
            if (!t1.active() || t1.table() != target) {
                failure =
                    QStringLiteral("Die Datenbank wurde während des Anfügens geschlossen.\r") +
                    QString::number(appended) + QStringLiteral(" Datensätze wurden angefügt.");
                break;
            }
            // The record count is taken before the append so that the cleanup below can tell
            // whether this pass already added a record to the file.
            const uint32_t before = t1.table()->recordCount();
            try {
                t1.append();
                for (auto [toIndex, fromIndex] : pairs) {
                    db::Field* to = &t1.field(toIndex);
                    // Read-only target fields keep what the append gave them and are not counted
                    // as lost.
                    if (to->readOnly()) continue;
                    const db::Field& from = source.field(fromIndex);
                    try {
                        if (!appendValue(from, *to, fromCp, toCp)) noteLost(from);
                    } catch (const engine::EngineError& e) {
                        // A value the field refuses is noted and the field cleared. A clear that
                        // fails in a non-fatal way is ignored, so the record can still be posted.
                        if (isFatal(e)) throw;
                        noteLost(from);
                        try {
                            to->clear();
                        } catch (const engine::EngineError& again) {
                            if (isFatal(again)) throw;
                        }
                    }
                }
                t1.post();
            } catch (const std::exception& e) {
                // The started record goes back to blank and carries a delete mark,
                // so no half-filled record is left behind.
                failure = QStringLiteral("Fehler beim Anfügen von Datensatz ") +
                          QString::number(source.recNo()) + QStringLiteral(" aus ") + path +
                          QStringLiteral(":\r") + reason(e) + QStringLiteral("\r") +
                          QString::number(appended) +
                          QStringLiteral(" Datensätze wurden angefügt.");
                try {
                    // A closed or switched table skips the cleanup through the catch-all below;
                    // the message already set still reports the failure.
                    if (t1.table() != target) throw std::runtime_error("closed");
                    if (t1.editing()) t1.cancel();
                    const uint32_t started = t1.table()->recordCount();
                    // A record that never reached the file leaves nothing to mark; one that did is
                    // the last record, at position started.
                    if (started > before) {
                        t1.goTo(started);
                        t1.markDeleted();
                        Wert.PackPending = 1;
                        Wert.SettingsDirty = 1;
                        failure += QStringLiteral("\rDer angefangene Datensatz ") +
                                   QString::number(started) +
                                   QStringLiteral(" ist leer und löschmarkiert.");
                    }
                } catch (...) {
                }
                break;
            }
            ++appended;
            // next is not called after the last record. The progress counts the record just
            // appended.
            if (i + 1 < n) source.next();
            progress.step(uint64_t(i + 1), n);
        }
    } catch (const std::exception& e) {
        failure =
            QStringLiteral("Fehler beim Anfügen aus ") + path + QStringLiteral(":\r") + reason(e);
    } catch (...) {
        // A handler abandoned the new record; what was appended stays.
        failure = QStringLiteral("Anfügen abgebrochen: ") + QString::number(appended) +
                  QStringLiteral(" Datensätze wurden angefügt.");
    }
    // This runs after either catch. Errors from closing the source are swallowed so that BulkEnd
    // and the report are always reached.
    restore();
    try {
        source.close();
    } catch (...) {
    }
    data.BulkEnd();
    QString lostText;
    if (lost > 0) {
        lostText = QString::number(lost) +
                   QStringLiteral(" Werte konnten nicht oder nur gekürzt übernommen werden:\r") +
                   lostNames.join(QStringLiteral("\r"));
        // An ellipsis shows that more values were lost than the five named.
        if (lost > uint32_t(lostNames.size())) lostText += QStringLiteral("\r…");
    }
    // A failure message carries the lost-value list too; lost values alone give only a warning.
    if (!failure.isEmpty()) {
        QApplication::beep();
        if (!lostText.isEmpty()) failure += QStringLiteral("\r\r") + lostText;
        ShowMessage(failure, MsgKind::Error, MsgButtons::Ok);
    } else if (!lostText.isEmpty()) {
        ShowMessage(lostText, MsgKind::Warning, MsgButtons::Ok);
    }
    return appended;
}

// Returns with ran false and nothing changed when either table is closed or a chosen field index
// is out of range.
MergeResult MergeTables(TData& data, const MergeSettings& s, bool* running) {
    MergeResult r;
    db::Dataset& main = data.Table1;
    db::Dataset& insert = data.Table3;
    if (!main.active() || !insert.active()) return r;
    // Example: Table1 with 120 records and Table3 with 100 gives 100 passes; records 101 to 120 of
    // Table1 are not touched.
    r.count = std::min(main.recordCount(), insert.recordCount());

    auto valid = [](int index, const db::Dataset& t) {
        return index >= 0 && index < t.fieldCount();
    };
    if (!valid(s.source, insert) || !valid(s.target, main)) {
        QApplication::beep();
        ShowMessage(QStringLiteral("Datenbankfeld nicht angewählt!"), MsgKind::Error,
                    MsgButtons::Yes);
        return r;
    }
    if (s.byContent && (!valid(s.compareInsert, insert) || !valid(s.compareMain, main))) {
        QApplication::beep();
        ShowMessage(QStringLiteral("Vergleichsfeld nicht angewählt!"), MsgKind::Error,
                    MsgButtons::Yes);
        return r;
    }
    // The second pair takes part only when both of its indexes are valid; otherwise it is skipped
    // without a message.
    const bool second = valid(s.source2, insert) && valid(s.target2, main);

    // Sets *running for the run and clears it on every exit, exceptions included. A null pointer
    // is allowed.
    struct Running {
        bool* flag;
        explicit Running(bool* f) : flag(f) {
            if (flag) *flag = true;
        }
        ~Running() {
            if (flag) *flag = false;
        }
    } run(running);

    data.PostPending();
    // Clearing index and query puts Table1 in record order without a filter, so goTo(k) and next
    // follow physical positions.
    data.SetIndex(QString());
    data.SetQuery(QString());
    data.BulkBegin();
    insert.disableControls();
    insert.setTurboRead(true);
    r.ran = true;
    uint32_t k = 0;
    QString failure;
    try {
        main.first();
        insert.first();
        Progress progress(QStringLiteral("Einfügen in:"), QStringLiteral("Einfügen von:"),
                          main.filePath(), insert.filePath(), data);
        auto transfer = [&] {
            main.edit();
            copyValue(insert.field(s.source), main.field(s.target), false);
            if (second) copyValue(insert.field(s.source2), main.field(s.target2), false);
            main.post();
            ++r.transferred;
        };
        const engine::Table* const mainTable = main.table();
        const engine::Table* const insertTable = insert.table();
        // k is 1-based and still names the record being worked on when the catch below builds its
        // message.
        for (k = 1; k <= r.count; ++k) {
            // Events run between records; a table closed meanwhile ends the run.
            if (main.table() != mainTable || insert.table() != insertTable)
                throw std::runtime_error(QStringLiteral("Eine der Datenbanken wurde geschlossen.")
                                             .toLocal8Bit()
                                             .toStdString());
            // By number, both tables jump to record k. By content, each only advances one step per
            // pass, so record k of one always meets record k of the other; a mismatch is skipped,
            // not searched for.
            if (!s.byContent) {
                main.goTo(k);
                insert.goTo(k);
                transfer();
            } else {
                // Compare texts must match exactly; "Meier" and "MEIER" differ.
                if (main.field(s.compareMain).asString() ==
                    insert.field(s.compareInsert).asString())
                    transfer();
                else
                    ++r.skipped;
                main.next();
                insert.next();
            }
            progress.step(k, r.count);
        }
    } catch (const std::exception& e) {
        // A refused value: the record keeps what it had before this pair.
        try {
            // Cancelling drops only the pair in edit; pairs already posted stay changed.
            if (main.editing()) main.cancel();
        } catch (...) {
        }
        r.failed = true;
        failure = QStringLiteral("Fehler beim Einfügen in Datensatz ") + QString::number(k) +
                  QStringLiteral(":\r") + reason(e) + QStringLiteral("\r") +
                  QString::number(r.transferred) + QStringLiteral(" Datensätze wurden geändert.");
    } catch (...) {
        try {
            if (main.editing()) main.cancel();
        } catch (...) {
        }
        r.failed = true;
        failure = QStringLiteral("Einfügen abgebrochen: ") + QString::number(r.transferred) +
                  QStringLiteral(" Datensätze wurden geändert.");
    }
    insert.setTurboRead(false);
    insert.enableControls();
    data.BulkEnd();
    if (r.failed) {
        QApplication::beep();
        ShowMessage(failure, MsgKind::Error, MsgButtons::Ok);
    } else if (r.skipped > 0) {
        ShowMessage(QString::number(r.skipped) + QStringLiteral(" Datensätze von ") +
                        QString::number(r.count) + QStringLiteral(" wurden übergangen!"),
                    MsgKind::Error, MsgButtons::Yes);
    }
    return r;
}

} // namespace tabulon::app
