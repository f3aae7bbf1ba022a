/*
 * Carries out the edit-menu record commands on Table1 of the data module. Each command returns
 * early when the table is inactive and posts pending edits through PostPending before it reads or
 * changes records. The two commands that walk all records start from the first one and bracket the
 * walk with BulkBegin and BulkEnd, calling BulkEnd both on success and before rethrowing an
 * exception. Marking and unmarking go through toggleMark, which keeps an open full-text index in
 * step. Wert.PackPending and Wert.SettingsDirty record whether marked records are waiting to be
 * removed.
 */
#include "app/forms/RecordCommands.h"

#include <QWidget>
#include <vector>

#include "app/data/CopyAll.h"
#include "app/data/Data.h"
#include "app/data/Wert.h"
#include "app/forms/FormArea.h"
#include "app/forms/WarnTotal.h"
#include "app/main/Messages.h"
#include "controls/FieldBinding.h"
#include "fulltext/FtsApi.h"

namespace tabulon::app {

namespace {

// Tells the full-text index that a record was marked or is valid again.
void tellFullText(TData& data, bool marked, uint32_t recno) {
    // A handle of zero or below means no full-text index is open, so there is nothing to report.
    if (data.Fts1 <= 0) return;
    if (marked) fulltext::FtsDelete(data.Fts1, int32_t(recno));
    else fulltext::FtsUnDelete(data.Fts1, int32_t(recno));
}

// Marks the current record (set true) or recalls it (set false), then reports it to the full-text
// index. At end of table it does nothing. The record number is read before the change, so the
// index is told about the record that was toggled.
void toggleMark(TData& data, bool set) {
    db::Dataset& t = data.Table1;
    if (t.table()->eof()) return;
    const uint32_t recno = t.recNo();
    if (set) t.markDeleted();
    else t.recall();
    tellFullText(data, set, recno);
}

// Records the current query or filter shows: the engine's count for a query,
// a walk for a record filter (the engine counts the whole table there).
uint32_t shownRecords(db::Dataset& t) {
    // The engine count is used when a query is set or when there is no record filter. Only a
    // record filter without a query is counted by walking: a filter that shows 3 of 10 records
    // walks to 3.
    if (!t.hasRecordFilter() || !t.query().isEmpty()) return t.queryRecordCount();
    engine::Table* e = t.table();
    // The engine position is saved here and restored with go afterwards, so counting leaves the
    // current record where it was.
    const uint32_t saved = e->recno();
    uint32_t n = 0;
    for (e->goTop(); !e->eof(); e->skip(1)) ++n;
    e->go(saved);
    return n;
}

} // namespace

void MenEditAppendClick(TData& data, TFormArea* area) {
    if (!data.Table1.active()) return;
    Wert.AppendPermission = 1; // no question for the command itself
    try {
        // An abort from AppendRecord ends the append quietly, and the focus step below still runs.
        data.AppendRecord();
    } catch (const db::Abort&) {
    }
    if (area) {
        // Focus goes to the first control in the area's order that accepts focus and is enabled
        // and visible. If there is none, the focus stays where it was.
        for (QWidget* w : area->Controls())
            if (w->focusPolicy() != Qt::NoFocus && w->isEnabled() && w->isVisible()) {
                w->setFocus();
                break;
            }
    }
}

void MenEditRecCopyClick(TData& data) {
    db::Dataset& t = data.Table1;
    if (!t.active() || t.table()->eof()) return;
    // Edits are posted first so that BuildCopyAllText reads the stored values of the current
    // record.
    data.PostPending();
    data.CarriedValues = BuildCopyAllText(t);
    // The text form flattens memo lines; the memos themselves are copied as they are.
    std::vector<std::pair<db::Field*, std::string>> memos;
    for (const auto& f : t.fields())
        if (f->isMemo() && !f->readOnly()) memos.emplace_back(f.get(), f->asBytes());
    // RecordCopyMode is 1 only while AppendRecord runs. It is reset on both the normal and the
    // exception path, and the exception is rethrown.
    data.RecordCopyMode = 1;
    try {
        data.AppendRecord();
    } catch (...) {
        data.RecordCopyMode = 0;
        throw;
    }
    data.RecordCopyMode = 0;
    // Memos are written only if the new record is still in edit state, and only where the value
    // differs.
    if (!t.editing()) return;
    for (auto& [field, bytes] : memos)
        if (field->asBytes() != bytes) field->setAsBytes(bytes);
}

void MenEditDeleteClick(TData& data) {
    db::Dataset& t = data.Table1;
    if (!t.active()) return;
    // Only the first mark sets PackPending and SettingsDirty. A positive PackPending is left as it
    // is.
    if (Wert.PackPending <= 0) {
        Wert.PackPending = 1;
        Wert.SettingsDirty = 1; // the close offers to remove marked records
    }
    data.PostPending();
    if (t.table()->eof()) return;
    // Toggles the mark: a marked record is recalled and an unmarked one is marked.
    toggleMark(data, !t.isDeleted());
    controls::Beep();
}

bool MenEditDeleteAllClick(TData& data, QWidget* anchor) {
    db::Dataset& t = data.Table1;
    if (!t.active() || t.table()->eof()) return false;
    data.PostPending();
    // n is counted once here. It appears in both questions and caps the loop below.
    const uint32_t n = shownRecords(t);
    controls::Beep();
    // The mark of the current record decides the direction. If it is marked, every shown record is
    // recalled; otherwise every shown record is marked.
    const bool remove = t.isDeleted();
    const QString count = QString::number(n);
    const QString warning = remove
        ? QStringLiteral("Sollen bei ") + count + QStringLiteral(" Datensätze Löschmarkierungen entfernt werden?")
        : QStringLiteral("Sollen ") + count + QStringLiteral(" Datensätze gelöscht werden?");
    // Two confirmations are needed: the TWarnTotal window, then the yes/no question. Declining
    // either one returns false with nothing changed.
    if (!TWarnTotal::Ask(warning, anchor)) return false;
    if (!AskYesNo(QStringLiteral("Sollen wirklich ") + count + QStringLiteral(" Datensätze auf einmal") +
                      QStringLiteral("\r") + QStringLiteral("bearbeitet werden?"),
                  265))
        return false;
    data.BulkBegin();
    try {
        t.first();
        // The loop stops after n records, at eof, or when next leaves the record number unchanged.
        // The last check keeps it from spinning on one record.
        for (uint32_t i = 0; i < n && !t.table()->eof(); ++i) {
            toggleMark(data, !remove);
            const uint32_t before = t.recNo();
            t.next();
            if (t.eof() || t.recNo() == before) break;
        }
        // After recalling, nothing waits for removal, so PackPending is cleared. After marking,
        // the flags are set the same way as in MenEditDeleteClick.
        if (remove) {
            Wert.PackPending = 0;
        } else if (Wert.PackPending < 1) {
            Wert.PackPending = 1;
            Wert.SettingsDirty = 1;
        }
        t.first();
    } catch (...) {
        data.BulkEnd();
        throw;
    }
    data.BulkEnd();
    controls::Beep();
    return true;
}

// Asks once, then rewrites the selected character fields of each record through the engine's
// translation setting. It returns false if the table is inactive or the question is declined.
bool ConvertCodePage(TData& data, bool dosToWindows) {
    db::Dataset& t = data.Table1;
    if (!t.active()) return false;
    controls::Beep();
    const QString question = dosToWindows
        ? QStringLiteral("Soll der DOS-Zeichensatz der aktuellen Datenbank in einen Windows-Zeichensatz "
                         "konvertiert werden?\rAchtung! Dieser Schritt ist nicht umkehrbar und sollte nur "
                         "einmal ausgeführt werden!")
        : QStringLiteral("Soll der Windows-Zeichensatz der aktuellen Datenbank in einen DOS-Zeichensatz "
                         "konvertiert werden?\rAchtung! Dieser Schritt ist nicht umkehrbar und sollte nur "
                         "einmal ausgeführt werden!");
    if (!AskYesNo(question, 565, 150)) return false;
    data.PostPending();
    engine::Table* e = t.table();
    // Character fields only; memo contents stay as they are.
    std::vector<db::Field*> fields;
    // Only type 'C' fields that are writable and not binary in the engine are converted.
    for (const auto& f : t.fields())
        if (f->typeLetter() == 'C' && !f->readOnly() && !e->field(f->number()).binary())
            fields.push_back(f.get());
    // The engine's translation setting is saved here and restored on both the normal and the
    // exception path.
    const bool translated = e->translate();
    data.BulkBegin();
    try {
        t.first();
        // The record count is taken once at the start. The loop also stops at eof or when next
        // does not advance the record number.
        const uint32_t count = t.recordCount();
        for (uint32_t i = 0; i < count && !e->eof(); ++i) {
            // All values of a record are read under the read setting before edit starts. For DOS
            // to Windows that means reading with translation on and writing with it off; Windows
            // to DOS is the reverse.
            std::vector<std::string> values;
            e->setTranslate(dosToWindows); // DOS to Windows: read through the translation
            for (db::Field* f : fields) values.push_back(f->asBytes());
            e->setTranslate(!dosToWindows); // Windows to DOS: write through it
            t.edit();
            for (size_t k = 0; k < fields.size(); ++k) fields[k]->setAsBytes(values[k]);
            e->setTranslate(false);
            t.post();
            const uint32_t before = t.recNo();
            t.next();
            if (t.eof() || t.recNo() == before) break;
        }
        e->setTranslate(translated);
        t.first();
    } catch (...) {
        e->setTranslate(translated);
        data.BulkEnd();
        throw;
    }
    data.BulkEnd();
    controls::Beep();
    return true;
}

} // namespace tabulon::app
