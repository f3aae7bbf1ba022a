/*
 * Holds the rules for table field lists and the routine that writes a table with a new structure.
 * Small helpers translate between type words and the engine's type letters, normalise names and
 * fix per-type lengths, and validateRows checks a whole list before any file is touched.
 * loadStructure reads the fields of an existing table into StructRows. writeStructure creates the
 * new table under a temporary name, copies records field by field by name through carryField and
 * rebuilds production index tags. It then moves the files into place with renames that are undone
 * in reverse order if one fails, keeping the old table as a ~ backup when source and target are
 * the same file.
 */
#include "tools/structure/ModiStru.h"

#include <memory>
#include <algorithm>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "db/ErrorText.h"
#include "engine/Error.h"
#include "engine/Table.h"

namespace zebtools {

namespace eng = tabulon::engine;

namespace {

// Paths go to the engine in the local 8-bit file name encoding and come back decoded the same way.
std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString qtPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

bool sameTableFile(const QString& a, const QString& b) {
    const QFileInfo fa(a), fb(b);
    // Existing files compare after links and relative parts are resolved; otherwise the cleaned
    // absolute paths are compared as text.
    if (fa.exists() && fb.exists()) return fa.canonicalFilePath() == fb.canonicalFilePath();
    return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

// Kind 1 is dBase III, 3 the Six level, and any other value FoxPro, matching filterForKind and
// memoExtensionForKind.
eng::CreateLevel levelForKind(int kind) {
    switch (kind) {
    case 1: return eng::CreateLevel::DBase3;
    case 3: return eng::CreateLevel::Six;
    default: return eng::CreateLevel::FoxPro;
    }
}

// Same folder and base name, another extension (with its dot).
QString withExtension(const QString& path, const QString& extension) {
    const QFileInfo fi(path);
    // completeBaseName drops only the last suffix, so a.b.DBF with .FPT gives a.b.FPT in the same
    // folder.
    return fi.dir().filePath(fi.completeBaseName() + extension);
}

void putLe16(QByteArray& b, int at, quint16 v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void putLe32(QByteArray& b, int at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

bool isTextSource(char type) { return type == 'C'; }

// Carries one field of the current source record into the target field by
// its text form (logical fields by value, blobs and memos by their bytes).
// A value the target refuses leaves the target field empty.
void carryField(eng::Table& source, int s, eng::Table& target, int t) {
    const eng::FieldInfo& sf = source.field(s);
    const eng::FieldInfo& tf = target.field(t);
    try {
        // A logical target takes a logical source by value and any other source by its trimmed
        // upper-case text; empty text leaves the field blank.
        if (tf.type == 'L') {
            if (sf.type == 'L') {
                target.putLogical(t, source.getLogical(s));
                return;
            }
            const QString text = QString::fromStdString(source.getString(s)).trimmed().toUpper();
            if (text.isEmpty()) return;
            target.putString(t, text.toStdString());
            return;
        }
        if (tf.isMemo()) {
            // A memo source is copied as its bytes, a field source with its trailing blanks
            // removed; nothing is written when nothing is left.
            const std::string bytes = sf.isMemo() ? source.getMemo(s) : source.getString(s);
            std::string value = bytes;
            if (!sf.isMemo()) {
                while (!value.empty() && value.back() == ' ') value.pop_back();
            }
            if (!value.empty()) target.putMemo(t, value);
            return;
        }
        std::string text = sf.isMemo() ? source.getMemo(s) : source.getString(s);
        // Text as a dataset shows it: character values without trailing blanks,
        // numbers and dates without the padding of the record.
        size_t end = text.find_last_not_of(' ');
        // Trailing blanks are dropped for every source and leading blanks only for non-character
        // sources: a numeric "   12.50" becomes "12.50", a character "  AB  " becomes "  AB".
        text = end == std::string::npos ? std::string() : text.substr(0, end + 1);
        if (!isTextSource(sf.type)) {
            const size_t begin = text.find_first_not_of(' ');
            text = begin == std::string::npos ? std::string() : text.substr(begin);
        }
        if (text.empty()) return;
        // A non-character target also loses leading blanks kept from a character source, e.g. "
        // 42" into a numeric field becomes "42".
        if (tf.type != 'C') { // a number or date read from a character field
            const size_t begin = text.find_first_not_of(' ');
            text = text.substr(begin);
        }
        target.putString(t, text);
    } catch (const eng::EngineError&) {
        // the field stays empty; the copy goes on
    }
}

} // namespace

// The words offered in the type list; Float can be read from a table but is not offered.
const QStringList& typeWords() {
    static const QStringList words{QStringLiteral("Character"), QStringLiteral("Datum"),
                                   QStringLiteral("Logic"),     QStringLiteral("Numeric"),
                                   QStringLiteral("Memo"),      QStringLiteral("Blob")};
    return words;
}

// Letters not listed, including lower-case forms after toUpper fails to match, read as Character.
QString typeWordForLetter(QChar letter) {
    switch (letter.toUpper().toLatin1()) {
    case 'B': return QStringLiteral("Blob");
    case 'D': return QStringLiteral("Datum");
    case 'F': return QStringLiteral("Float");
    case 'L': return QStringLiteral("Logic");
    case 'M': return QStringLiteral("Memo");
    case 'N': return QStringLiteral("Numeric");
    default: return QStringLiteral("Character");
    }
}

char letterForTypeWord(const QString& word) {
    // Blob is stored as a memo field (M) and an empty word counts as Character; any other word
    // gives its upper-case first letter, e.g. Datum gives D and Float gives F.
    if (isBlobWord(word) || word.isEmpty()) return word.isEmpty() ? 'C' : 'M';
    return word.at(0).toUpper().toLatin1();
}

bool isBlobWord(const QString& word) { return word == QLatin1String("Blob"); }

CellLocks applyTypeRules(StructRow& row) {
    CellLocks locks;
    const bool numeric = row.type == QLatin1String("Numeric");
    const bool floating = row.type == QLatin1String("Float");
    // A Float field loaded from a table keeps its decimals.
    if (!numeric && !floating) row.decimals = 0;
    locks.decimalsEditable = numeric || floating;
    const QChar first = row.type.isEmpty() ? QChar('C') : row.type.at(0);
    // The first letter picks the fixed width: 10 for blob and memo, 8 for date, 1 for logical;
    // Character, Numeric and Float keep the length as typed.
    switch (first.toLatin1()) {
    case 'B': row.length = 10; locks.lengthEditable = false; break;
    case 'D': row.length = 8; locks.lengthEditable = false; break;
    case 'L': row.length = 1; locks.lengthEditable = false; break;
    case 'M': row.length = 10; locks.lengthEditable = false; break;
    default: break;
    }
    return locks;
}

void fixDecimals(StructRow& row) {
    // Decimals must stay below the length; e.g. length 3 with decimals 3 goes to 0.
    if (row.decimals >= row.length) row.decimals = 0;
}

QChar nameCharacter(QChar typed) {
    const QChar c = typed.toUpper();
    const ushort u = c.unicode();
    // Control codes 1 to 19 pass unchanged, as do digits, A to Z and the underscore; anything
    // else, including spaces and umlauts, becomes an underscore.
    if ((u >= 1 && u <= 19) || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || u == '_')
        return c;
    return QLatin1Char('_');
}

QString normaliseName(const QString& typed) {
    QString out;
    for (QChar c : typed) out += nameCharacter(c);
    return out;
}

QString validateRows(const std::vector<StructRow>& rows) {
    if (rows.empty()) return QStringLiteral("Die Tabelle braucht mindestens ein Feld!");
    std::set<QString> names;
    for (const StructRow& r : rows) {
        const QString name = r.name.trimmed();
        if (name.isEmpty()) return QStringLiteral("Ein Feldname fehlt!\rBitte korrigieren!");
        if (name.at(0).isDigit())
            return QStringLiteral(
                "1. Zeichen im Feldnamen darf keine Zahl sein!\rA bis Z und _ sind erlaubt.");
        // The trimmed name may have at most 10 characters, all of them allowed ones; e.g.
        // "Kunde-Nr" fails because the hyphen would become an underscore.
        if (name.size() > 10 || normaliseName(name) != name.toUpper())
            return QStringLiteral("Ungültiger Feldname: ") + name +
                   QStringLiteral("\rErlaubt sind bis zu 10 Zeichen A bis Z, 0 bis 9 und _.");
        // An underscore or control code as first character is refused here; digits were caught
        // above.
        if (!(name.at(0).toUpper() >= QLatin1Char('A') && name.at(0).toUpper() <= QLatin1Char('Z')))
            return QStringLiteral("Ungültiger Feldname: ") + name +
                   QStringLiteral("\rFeldnamen müssen mit einem Buchstaben beginnen.");
        if (!names.insert(name.toUpper()).second)
            return QStringLiteral("Ein Feldname wurde doppelt vergeben!\rBitte korrigieren!");
        // Float passes although it is not in the list, since it can come from a loaded table.
        if (r.type != QLatin1String("Float") && !typeWords().contains(r.type))
            return QStringLiteral("Unbekannter Feldtyp bei ") + name + QStringLiteral(": ") + r.type;
        // The general ranges come first, then tighter limits per type below.
        if (r.length < 1 || r.length > 256)
            return QStringLiteral("Feldlänge von ") + name +
                   QStringLiteral(" außerhalb des Bereichs 1 bis 256!");
        if (r.decimals < 0 || r.decimals > 12)
            return QStringLiteral("Nachkommastellen von ") + name +
                   QStringLiteral(" außerhalb des Bereichs 0 bis 12!");
        const char letter = letterForTypeWord(r.type);
        if (letter == 'C' && r.length > 254)
            return QStringLiteral("Zeichenfeld ") + name +
                   QStringLiteral(" darf höchstens 254 Zeichen lang sein!");
        if ((letter == 'N' || letter == 'F') && r.length > 20)
            return QStringLiteral("Zahlenfeld ") + name +
                   QStringLiteral(" darf höchstens 20 Stellen lang sein!");
        // A number needs room for the point: length 5 allows at most 3 decimals, since 4 >= 5 - 1
        // fails.
        if ((letter == 'N' || letter == 'F') && r.decimals > 0 && r.decimals >= r.length - 1)
            return QStringLiteral("Nachkommastellen von ") + name +
                   QStringLiteral(" passen nicht in die Feldlänge!");
    }
    return {};
}

std::vector<StructRow> loadStructure(const QString& path, QString* error) {
    std::vector<StructRow> rows;
    try {
        // Opened read-only; goTop places the first record for the memo test below.
        auto table = eng::Table::open(localPath(QFileInfo(path).absoluteFilePath()),
                                      eng::ShareMode::ReadOnly);
        table->goTop();
        for (const eng::FieldInfo& f : table->fields()) {
            StructRow row;
            row.name = QString::fromStdString(f.name);
            row.type = typeWordForLetter(QChar(f.type));
            row.length = int(f.width);
            row.decimals = int(f.decimals);
            // Binary types of newer dialects are offered as the text they read as, wide
            // enough for every value, so a restructure does not cut their values off.
            switch (f.type) {
            case 'I': case '+':
                row.type = QStringLiteral("Numeric"), row.length = 11, row.decimals = 0;
                break;
            case 'Y':
                row.type = QStringLiteral("Numeric"), row.length = 20, row.decimals = 4;
                break;
            case 'B': case 'O':
                // A B or O field the engine reports as memo keeps the type word it got from
                // typeWordForLetter.
                if (!f.isMemo()) row.type = QStringLiteral("Numeric"), row.length = 20, row.decimals = 6;
                break;
            case 'T': case '@':
                row.type = QStringLiteral("Character"), row.length = 19, row.decimals = 0;
                break;
            case 'G': case 'P': case 'W':
                row.type = QStringLiteral("Blob");
                break;
            default: break;
            }
            // Only the first record is looked at: a memo whose value there holds a zero byte is
            // offered as Blob, while an empty table or a read error leaves it Memo.
            if (f.type == 'M' && !table->eof()) {
                try {
                    const std::string value = table->getMemo(table->fieldNumber(f.name));
                    if (value.find('\0') != std::string::npos) row.type = QStringLiteral("Blob");
                } catch (const eng::EngineError&) {
                }
            }
            // Memo-style fields always show width 10 and no decimals, matching applyTypeRules.
            if (row.type == QLatin1String("Blob") || row.type == QLatin1String("Memo"))
                row.length = 10, row.decimals = 0;
            rows.push_back(row);
        }
        table->close();
    } catch (const std::exception& e) {
        // Any exception, from the engine or not, ends the load with no rows and a message.
        if (error)
            *error =
                QStringLiteral("Tabelle kann nicht geöffnet werden:\r") + tabulon::db::ErrorText(e);
        return {};
    }
    // An empty error means success; openTable relies on this.
    if (error) error->clear();
    return rows;
}

SaveFormat saveFormatForCode(int code) {
    // Codes of 100 and more count as code - 100, as in TFormMSt::setCode.
    if (code >= 100) code -= 100;
    SaveFormat f;
    // Up to 10 there is no dialog and the code fixes the kind: 1 and 4 give 1, 3 gives 3, any
    // other 2.
    if (code <= 10) {
        f.dialog = false;
        f.kind = code == 1 || code == 4 ? 1 : code == 3 ? 3 : 2;
        return f;
    }
    f.dialog = true;
    // Codes 11 to 20 offer one kind, 21 to 30 two, and higher codes all three; the code picks the
    // preselected one, e.g. 12 gives 2 and 33 gives 3.
    if (code <= 20) {
        f.kinds = {code == 12 ? 2 : code == 13 ? 3 : 1};
        f.kind = f.kinds.front();
    } else if (code <= 30) {
        f.kinds = {1, 2};
        f.kind = code == 22 ? 2 : 1;
    } else {
        f.kinds = {1, 2, 3};
        f.kind = code == 32 ? 2 : (code == 33 || code == 34) ? 3 : 1;
    }
    return f;
}

QString filterForKind(int kind) {
    switch (kind) {
    case 1: return QStringLiteral("Datenbank dBase III (*.DBF *.dbf)");
    case 3: return QStringLiteral("Datenbank HiPer-Six (*.DBF *.dbf)");
    default: return QStringLiteral("Datenbank FoxPro (*.DBF *.dbf)");
    }
}

QString memoExtensionForKind(int kind) {
    switch (kind) {
    case 1: return QStringLiteral(".DBT");
    case 3: return QStringLiteral(".SMT");
    default: return QStringLiteral(".FPT");
    }
}

QString backupName(const QString& path, const QString& extension) {
    const QFileInfo fi(path);
    return fi.dir().filePath(fi.completeBaseName() + QLatin1Char('~') + extension);
}

QByteArray blobSeedImage() {
    // A 58-byte BMP of one 32-bit pixel: the 14-byte file header, the 40-byte info header, then
    // four 0xFF bytes; integers are little endian.
    QByteArray b(58, '\0');
    b[0] = 'B';
    b[1] = 'M';
    putLe32(b, 2, 58);   // file size
    putLe32(b, 10, 54);  // pixel data offset
    putLe32(b, 14, 40);  // info header size
    putLe32(b, 18, 1);   // width
    putLe32(b, 22, 1);   // height
    putLe16(b, 26, 1);   // planes
    putLe16(b, 28, 32);  // bits per pixel
    putLe32(b, 34, 4);   // image size
    for (int i = 54; i < 58; ++i) b[i] = char(0xFF);
    return b;
}

WriteResult writeStructure(const WriteRequest& request) {
    WriteResult result;
    // Checked again so no file is created for an invalid list.
    const QString message = validateRows(request.rows);
    if (!message.isEmpty()) {
        result.message = message;
        return result;
    }
    const QString target = QFileInfo(request.target).absoluteFilePath();
    const QString source =
        request.source.isEmpty() ? QString() : QFileInfo(request.source).absoluteFilePath();
    // sameName decides whether the old table is kept as a ~ backup before the new one takes its
    // name.
    const bool sameName = !source.isEmpty() && sameTableFile(source, target);

    std::vector<eng::FieldSpec> specs;
    std::vector<bool> blob;
    for (const StructRow& r : request.rows) {
        eng::FieldSpec s;
        s.name = r.name.trimmed().toUpper().toStdString();
        s.type = letterForTypeWord(r.type);
        // Blob fields are written as memo fields of width 10.
        s.width = isBlobWord(r.type) ? 10u : uint32_t(r.length);
        s.decimals = (s.type == 'N' || s.type == 'F') ? uint32_t(r.decimals) : 0u;
        specs.push_back(s);
        blob.push_back(isBlobWord(r.type));
    }

    // The new table is written beside the target under a name no file has yet.
    const QFileInfo ti(target);
    const QString suffix = ti.suffix().isEmpty() ? QStringLiteral("DBF") : ti.suffix();
    QString temp;
    // Tries stems such as KUNDEN_ZEBNEU, KUNDEN_ZEBNEU1 and so on, until no table, memo or index
    // file with that stem exists under either case of its extension.
    for (int n = 0; temp.isEmpty(); ++n) {
        const QString stem = ti.completeBaseName() + QStringLiteral("_ZEBNEU") +
                             (n ? QString::number(n) : QString());
        bool taken = false;
        for (const QString& ext :
             {suffix, QStringLiteral("DBT"), QStringLiteral("FPT"), QStringLiteral("SMT"),
              QStringLiteral("CDX"), QStringLiteral("NSX")})
            taken = taken || QFileInfo::exists(ti.dir().filePath(stem + QLatin1Char('.') + ext)) ||
                    QFileInfo::exists(ti.dir().filePath(stem + QLatin1Char('.') + ext.toLower()));
        if (!taken) temp = ti.dir().filePath(stem + QLatin1Char('.') + suffix);
    }
    QString tempMemo, tempIndex;
    // Removes the temporary files made so far; the memo and index names are known only once those
    // files exist.
    auto dropTemp = [&] {
        QFile::remove(temp);
        if (!tempMemo.isEmpty()) QFile::remove(tempMemo);
        if (!tempIndex.isEmpty()) QFile::remove(tempIndex);
    };
    QString sourceMemo, sourceIndex;
    std::vector<eng::Table::OrderInfo> productionTags;
    QStringList notes;
    try {
        std::unique_ptr<eng::Table> in;
        if (!source.isEmpty()) {
            in = eng::Table::open(localPath(source), eng::ShareMode::ReadOnly);
            sourceMemo = qtPath(in->memoPath());
            // With flag bit 0x01 set, the source's production tags are collected to be rebuilt on
            // the new table; if none are listed, a note says the index was not rebuilt.
            if (in->tableFlags() & 0x01) {
                for (const auto& o : in->orderList())
                    if (o.production) productionTags.push_back(o);
                if (!productionTags.empty())
                    sourceIndex = qtPath(productionTags.front().bag);
                else
                    notes << QStringLiteral("Der Produktionsindex der Tabelle konnte nicht "
                                            "gelesen werden und wurde nicht neu aufgebaut.");
            }
        }
        std::unique_ptr<eng::Table> out;
        try {
            // Values pass as bytes, so the new table keeps the old one's code page mark.
            out = eng::Table::create(localPath(temp), levelForKind(request.kind), specs,
                                     in ? in->codePageMark() : uint8_t(0));
        } catch (const eng::EngineError& e) {
            dropTemp();
            result.message =
                QStringLiteral("Erstellung nicht möglich\r") + tabulon::db::ErrorText(e);
            return result;
        }
        // The memo name comes from the engine; when it is empty no memo file is moved later.
        tempMemo = qtPath(out->memoPath());
        if (in) {
            // Target field number -> source field number (0 = none of that name).
            std::vector<int> from;
            // Fields are matched by name, so a renamed field starts empty and a removed one is
            // dropped.
            for (const eng::FieldInfo& f : out->fields()) from.push_back(in->fieldNumber(f.name));
            const uint32_t n = in->recordCount();
            in->setFastRead(true);
            in->goTop();
            int percent = 0;
            // Stops at the record count read before the loop or at end of file, whichever comes
            // first.
            for (uint32_t i = 0; i < n && !in->eof(); ++i) {
                out->appendBlank();
                for (int t = 1; t <= out->fieldCount(); ++t) {
                    const int s = from[size_t(t - 1)];
                    if (s > 0) carryField(*in, s, *out, t);
                }
                // A record the user deleted stays deleted.
                if (in->deleted()) out->deleteRecord();
                out->commit();
                const uint32_t at = in->recno();
                in->skip(1);
                // Percent comes from the record number before the skip; e.g. record 60 of 200
                // gives 30, which is reported since only multiples of 3 are, and the last value is
                // sent once more after the loop.
                percent = int(uint64_t(at) * 100 / n);
                if (request.progress && percent % 3 == 0) request.progress(percent);
            }
            if (request.progress) request.progress(percent);
            in->close();
            if (!productionTags.empty()) {
                if (request.kind == 1) {
                    notes << QStringLiteral("Eine dBase-III-Tabelle hat keinen Produktionsindex: "
                                            "die Index-Tags wurden nicht übernommen.");
                } else {
                    QStringList dropped;
                    for (const auto& o : productionTags) {
                        eng::Table::IndexOptions options;
                        options.unique = o.unique;
                        options.descending = o.descending;
                        options.forExpr = o.forExpr;
                        try {
                            // Each tag is rebuilt from its old key and options; a key that no
                            // longer fits the fields throws, and the tag is listed as dropped.
                            out->createTag(std::string(), o.name, o.key, options);
                        } catch (const std::exception&) {
                            dropped << QString::fromStdString(o.name) + QStringLiteral(" (") +
                                           QString::fromLocal8Bit(o.key.c_str()) + QLatin1Char(')');
                        }
                        // The new production index file is looked up after each tag until one is
                        // found, so a failed first tag does not hide it.
                        if (tempIndex.isEmpty())
                            for (const auto& now : out->orderList())
                                if (now.production) tempIndex = qtPath(now.bag);
                    }
                    if (!dropped.isEmpty())
                        notes << QStringLiteral(
                                     "Diese Index-Tags wurden entfernt, weil ihr "
                                     "Schlüssel nicht mehr zur neuen Struktur passt:\r") +
                                     dropped.join(QStringLiteral("\r"));
                }
            }
        } else if (std::find(blob.begin(), blob.end(), true) != blob.end()) {
            // A first record with an image lets the field be recognised as Blob again.
            out->appendBlank();
            // The same image goes into every blob field of the one seeded record.
            const QByteArray image = blobSeedImage();
            for (size_t i = 0; i < blob.size(); ++i)
                if (blob[i])
                    out->putMemo(int(i + 1), std::string_view(image.constData(), size_t(image.size())));
            out->commit();
        }
        out->close();
    } catch (const std::exception& e) {
        dropTemp();
        result.message = QStringLiteral("Fehler beim Schreiben der neuen Tabelle!\r") +
                         tabulon::db::ErrorText(e);
        return result;
    }

    // Memo and index files take the target's base name with the temporary file's own extension.
    const QString memoExt = tempMemo.isEmpty() ? QString()
                                               : QLatin1Char('.') + QFileInfo(tempMemo).suffix();
    const QString targetMemo = memoExt.isEmpty() ? QString() : withExtension(target, memoExt);
    const QString targetIndex =
        tempIndex.isEmpty()
            ? QString()
            : withExtension(target, QLatin1Char('.') + QFileInfo(tempIndex).suffix());

    // Moves made so far, undone in reverse order when a later one fails.
    std::vector<std::pair<QString, QString>> moves;
    // Each successful rename is recorded so undo can reverse it.
    auto move = [&](const QString& from, const QString& to) {
        if (!QFile::rename(from, to)) return false;
        moves.emplace_back(from, to);
        return true;
    };
    auto undo = [&] {
        // Renames back in reverse order; a failure while undoing is not reported.
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) QFile::rename(it->second, it->first);
        moves.clear();
    };

    if (sameName) {
        // Old backups under the same ~ names are deleted first, since QFile::rename does not
        // replace an existing file.
        const QString tableBackup = backupName(target, QLatin1Char('.') + ti.suffix());
        QFile::remove(tableBackup);
        if (!memoExt.isEmpty()) QFile::remove(backupName(target, memoExt));
        const QString sourceMemoBackup =
            sourceMemo.isEmpty()
                ? QString()
                : backupName(target, QLatin1Char('.') + QFileInfo(sourceMemo).suffix());
        if (!sourceMemoBackup.isEmpty()) QFile::remove(sourceMemoBackup);
        // E.g. KUNDEN.DBF becomes KUNDEN~.DBF; if that fails, nothing else has been moved yet.
        if (!move(target, tableBackup)) {
            dropTemp();
            result.message = QStringLiteral(
                "Fehler beim Umbenennen der Datenbank!\rEventuell noch von einem anderen "
                "Programm geöffnet?");
            return result;
        }
        if (!sourceMemo.isEmpty() && QFileInfo::exists(sourceMemo) &&
            !move(sourceMemo, sourceMemoBackup)) {
            undo();
            dropTemp();
            result.message = QStringLiteral("Fehler beim Umbenennen der Memodatei!\r") + sourceMemo;
            return result;
        }
        // The old production index fits only the old records: it is kept as a backup.
        if (!sourceIndex.isEmpty() && QFileInfo::exists(sourceIndex)) {
            const QString indexBackup =
                backupName(target, QLatin1Char('.') + QFileInfo(sourceIndex).suffix());
            QFile::remove(indexBackup);
            if (!move(sourceIndex, indexBackup)) {
                undo();
                dropTemp();
                result.message =
                    QStringLiteral("Fehler beim Umbenennen der Indexdatei!\r") + sourceIndex;
                return result;
            }
        }
    }
    {
        // What still lies at the target's names is replaced, kept aside until the end.
        for (const QString& old : {target, targetMemo, targetIndex}) {
            // In the same-name case the files just backed up no longer exist at these names and
            // are skipped.
            if (old.isEmpty() || !QFileInfo::exists(old)) continue;
            // A leftover .zebalt file is removed first, for the same reason as the backups.
            const QString aside = old + QStringLiteral(".zebalt");
            QFile::remove(aside);
            if (!move(old, aside)) {
                undo();
                dropTemp();
                result.message = QStringLiteral("Fehler beim Umbenennen der Datenbank!\r"
                                                "Eventuell noch von einem anderen Programm geöffnet?");
                return result;
            }
        }
    }
    // The table moves first, then memo and index; any failure renames every earlier move back, so
    // the old files return to their names.
    if (!move(temp, target) || (!tempMemo.isEmpty() && !move(tempMemo, targetMemo)) ||
        (!tempIndex.isEmpty() && !move(tempIndex, targetIndex))) {
        undo();
        dropTemp();
        result.message = QStringLiteral("Die neue Tabelle konnte nicht an ihren Platz gebracht "
                                        "werden!\rDie alte Tabelle ist unverändert.");
        return result;
    }
    // Only after all moves succeed are the set-aside .zebalt files deleted; the ~ backups stay.
    for (const auto& m : moves)
            if (m.second.endsWith(QLatin1String(".zebalt"))) QFile::remove(m.second);
    result.ok = true;
    result.path = target;
    // Notes about index tags go back as one text, shown by the dialog as an information box.
    result.notice = notes.join(QStringLiteral("\r"));
    return result;
}

} // namespace zebtools
