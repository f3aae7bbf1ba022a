/*
 * Turns exceptions from the engine and the data layer into German message-box text, with "\r"
 * between lines. ErrorText(exception) sorts by the exception's dynamic type: input errors and
 * expression errors already carry their final text, and engine errors go through the message
 * table. For that table, the decoded English message is matched whole against each kMessages
 * pattern in turn, and fill builds the first matching rule's German template from the captured
 * groups. A %Dn placeholder hands its group to damageDetail, which translates it through kDamage.
 * When nothing matches, a headline chosen by error code is used, followed by the file line.
 */
#include "db/ErrorText.h"

#include <QRegularExpression>
#include <new>

#include "db/Ansi.h"
#include "engine/Expression.h"

namespace tabulon::db {

namespace {

// One translation: an English pattern that the lookups anchor with \A(?:…)\z, so it must match the
// entire text, and the German template filled from its groups.
struct Rule {
    const char* pattern; // the whole English message; groups carry the details
    const char* german;  // %1, %2, ... take the groups
};

// Every message of the engine and the data layer that can reach the user.
// "\r" separates the lines of a message box.
const Rule kMessages[] = {
    {"Unable to open table\\.\\rFile: (.*)", "Die Tabelle kann nicht geöffnet werden.\rDatei: %1"},
    {"Unable to open index\\.\\rFile: (.*)",
     "Die Indexdatei kann nicht geöffnet werden.\rDatei: %1"},
    {"Unable to open file: is a folder\\rFile: (.*)",
     "Die Datei kann nicht geöffnet werden, der Name bezeichnet einen Ordner.\rDatei: %1"},
    {"Index file does not exist\\.\\rFile: (.*)", "Die Indexdatei ist nicht vorhanden.\rDatei: %1"},
    {"Memo file missing\\rFile: (.*)", "Die Memodatei fehlt.\rDatei: %1"},
    {"Memo file damaged: (.*)\\rFile: (.*)", "Die Memodatei ist beschädigt%D1.\rDatei: %2"},
    {"Table damaged: record (\\d+) truncated\\rFile: (.*)",
     "Die Tabelle ist beschädigt: Datensatz %1 ist unvollständig.\rDatei: %2"},
    {"Table damaged: (.*)\\rFile: (.*)", "Die Tabelle ist beschädigt%D1.\rDatei: %2"},
    {"Not a table \\(empty file\\)\\rFile: (.*)",
     "Die Datei ist keine Tabelle (sie ist leer).\rDatei: %1"},
    {"Not a table \\(file too short\\)\\rFile: (.*)",
     "Die Datei ist keine Tabelle (sie ist zu kurz).\rDatei: %1"},
    {"Not a table \\(unknown version byte\\)\\rFile: (.*)",
     "Die Datei ist keine Tabelle (unbekannte Kennung im ersten Byte).\rDatei: %1"},
    {"Not a table \\(invalid date in header\\)\\rFile: (.*)",
     "Die Datei ist keine Tabelle (ungültiges Datum im Dateikopf).\rDatei: %1"},
    {"Encrypted tables cannot be opened\\rFile: (.*)",
     "Verschlüsselte Tabellen können nicht geöffnet werden.\rDatei: %1"},
    {"Index damaged: (.*)\\rFile: (.*)",
     "Die Indexdatei ist beschädigt und muss neu erstellt werden.\rDatei: %2"},
    {"Too many tags\\rFile: (.*)", "Die Indexdatei enthält zu viele Indizes.\rDatei: %1"},
    {"Expressions too long\\rFile: (.*)", "Der Indexausdruck ist zu lang.\rDatei: %1"},
    {"Key length (\\d+) not possible\\rFile: (.*)",
     "Eine Schlüssellänge von %1 Zeichen ist nicht möglich.\rDatei: %2"},
    {"Invalid tag name: (.*)\\rFile: (.*)", "Ungültiger Indexname: %1\rDatei: %2"},
    {"Index is read-only\\rFile: (.*)", "Die Indexdatei ist schreibgeschützt.\rDatei: %1"},
    {"Index is locked by another user\\rFile: (.*)",
     "Die Indexdatei ist von einem anderen Benutzer gesperrt.\rDatei: %1"},
    {"Table is locked by another user\\rFile: (.*)",
     "Die Tabelle ist von einem anderen Benutzer gesperrt.\rDatei: %1"},
    {"Record (\\d+) is locked by another user\\rFile: (.*)",
     "Datensatz %1 ist von einem anderen Benutzer gesperrt.\rDatei: %2"},
    {"Record is locked by another user\\.\\rFile: (.*)",
     "Der Datensatz ist von einem anderen Benutzer gesperrt.\rDatei: %1"},
    {"Table is opened read-only\\rFile: (.*)",
     "Die Tabelle ist schreibgeschützt geöffnet.\rDatei: %1"},
    {"Cannot modify a read-only dataset\\.\\rFile: (.*)",
     "Die Tabelle ist schreibgeschützt und kann nicht geändert werden.\rDatei: %1"},
    {"No current record\\.\\rFile: (.*)", "Es ist kein Datensatz ausgewählt.\rDatei: %1"},
    {"No current record \\(end of file\\)", "Es ist kein Datensatz ausgewählt (Dateiende)."},
    {"Pack needs exclusive use\\rFile: (.*)", "Zum Entfernen löschmarkierter Datensätze muss die "
                                              "Tabelle exklusiv geöffnet sein.\rDatei: %1"},
    {"Zap needs exclusive use\\rFile: (.*)",
     "Zum Leeren muss die Tabelle exklusiv geöffnet sein.\rDatei: %1"},
    {"Write error: disk full\\rFile: (.*)", "Schreibfehler: der Datenträger ist voll.\rDatei: %1"},
    {"Write error: (.*)\\rFile: (.*)", "Schreibfehler (%1).\rDatei: %2"},
    {"Read error: (.*)\\rFile: (.*)", "Lesefehler (%1).\rDatei: %2"},
    {"Cannot flush file: (.*)\\rFile: (.*)",
     "Die Datei kann nicht auf den Datenträger geschrieben werden (%1).\rDatei: %2"},
    {"Cannot set file size: (.*)\\rFile: (.*)",
     "Die Dateigröße kann nicht gesetzt werden (%1).\rDatei: %2"},
    {"Cannot read file size\\rFile: (.*)", "Die Dateigröße kann nicht gelesen werden.\rDatei: %1"},
    {"Cannot rename (.*): (.*)\\rFile: (.*)",
     "Die Datei %1 kann nicht umbenannt werden (%2).\rDatei: %3"},
    {"Memo value too large\\rFile: (.*)", "Der Memotext ist zu groß.\rDatei: %1"},
    {"A table needs at least one field\\rFile: (.*)",
     "Eine Tabelle braucht mindestens ein Feld.\rDatei: %1"},
    {"Invalid field name: (.*)", "Ungültiger Feldname: %1"},
    {"Duplicate field name: (.*)", "Der Feldname %1 kommt doppelt vor."},
    {"Invalid width for field (.*)", "Ungültige Feldlänge für das Feld %1."},
    {"Record longer than 65535 bytes", "Der Datensatz wäre länger als 65535 Byte."},
    {"Too many fields", "Die Tabelle hat zu viele Felder."},
    {"Table full", "Die Tabelle ist voll."},
    {"Table is closed", "Die Tabelle ist geschlossen."},
    {"Record length mismatch", "Die Datensatzlänge stimmt nicht überein."},
    {"Field type I not available at this level",
     "Der Feldtyp I ist in diesem Tabellenformat nicht verfügbar."},
    {"Field type (.) not available at this level",
     "Der Feldtyp %1 ist in diesem Tabellenformat nicht verfügbar."},
    {"Field type (.) not available", "Der Feldtyp %1 ist nicht verfügbar."},
    {"Field type (.) cannot be created", "Ein Feld vom Typ %1 kann nicht angelegt werden."},
    {"Field (.*) of type (.) cannot be written",
     "Das Feld %1 (Typ %2) kann hier nicht geändert werden."},
    {"Field (.*) holds no number", "Das Feld %1 enthält keine Zahl."},
    {"Field (.*) holds no date", "Das Feld %1 enthält kein Datum."},
    {"Field (.*) is not logical", "Das Feld %1 ist kein logisches Feld."},
    {"Invalid number \"(.*)\" for field (.*)", "'%1' ist keine gültige Zahl (Feld %2)."},
    {"Invalid number for field (.*)", "Ungültige Zahl für das Feld %1."},
    {"Invalid number: (.*)", "'%1' ist keine gültige Zahl."},
    {"Invalid date \"(.*)\" for field (.*)", "'%1' ist kein gültiges Datum (Feld %2)."},
    {"Invalid date: (.*)", "'%1' ist kein gültiges Datum."},
    {"Invalid logical value for field (.*)", "Ungültiger Wahrheitswert für das Feld %1."},
    {"Value (.*) does not fit field (.*) \\((\\d+),(\\d+)\\)",
     "Der Wert %1 passt nicht in das Feld %2 (Länge %3, davon %4 Dezimalstellen)."},
    {"Value does not fit field (.*)", "Der Wert passt nicht in das Feld %1."},
    {"Invalid field number (\\d+)", "Ungültige Feldnummer %1."},
    {"No order (\\d+)", "Es gibt keine Sortierung Nummer %1."},
    {"Order not found: (.*)", "Die Sortierung %1 wurde nicht gefunden."},
    {"Index tag not found: (.*)", "Der Index %1 wurde nicht gefunden."},
    {"Index not open: (.*)", "Der Index %1 ist nicht geöffnet."},
    {"No active order to seek in", "Für die Suche ist keine Sortierung eingestellt."},
    {"No bitmap filter has been created", "Es wurde kein Datensatzfilter angelegt."},
    {"Invalid Query Expression", "Ungültiger Abfrageausdruck."},
    {"FOR condition is not logical: (.*)", "Die FOR-Bedingung ist kein logischer Ausdruck: %1"},
    {"Key expression has no fixed type: (.*)", "Der Schlüsselausdruck hat keinen festen Typ: %1"},
    {"Key expression gives an empty key: (.*)",
     "Der Schlüsselausdruck ergibt einen leeren Schlüssel: %1"},
    {"Key expression cannot be evaluated: (.*)",
     "Der Schlüsselausdruck kann nicht berechnet werden: %1"},
    {"Order (.*) cannot be rebuilt: (.*)", "Die Sortierung %1 kann nicht neu aufgebaut werden: %2"},
    {"Unknown code page: (.*)", "Unbekannter Zeichensatz: %1"},
    {"Cannot (\\w+) a closed dataset", "Die Tabelle ist nicht geöffnet."},
    {"Dataset not in edit or insert mode \\(field (.*)\\)",
     "Der Datensatz ist nicht in Bearbeitung (Feld %1)."},
    {"Field '(.*)' cannot be modified", "Das Feld '%1' kann nicht geändert werden."},
    {"Field '(.*)' must have a value", "Das Feld '%1' muss einen Wert haben."},
};

// The details of damaged tables and memo files.
const Rule kDamage[] = {
    {"header length too small", "der Dateikopf ist zu kurz"},
    {"header length past the end of the file", "der Dateikopf reicht über das Dateiende"},
    {"header truncated", "der Dateikopf ist unvollständig"},
    {"header shorter than 512 bytes", "der Dateikopf ist kürzer als 512 Byte"},
    {"record length 0", "die Datensatzlänge ist 0"},
    {"record count (\\d+) does not fit the file.*",
     "die Anzahl von %1 Datensätzen passt nicht zur Dateigröße"},
    {"field without a name", "ein Feld hat keinen Namen"},
    {"field (.*) has an invalid type", "das Feld %1 hat einen ungültigen Typ"},
    {"too many fields", "zu viele Felder"},
    {"field list not terminated", "die Feldliste ist nicht abgeschlossen"},
    {"no fields", "keine Felder"},
    {"field lengths .* do not match the record length.*",
     "die Feldlängen passen nicht zur Datensatzlänge"},
    {"null flags field too short", "das Feld der NULL-Kennungen ist zu kurz"},
    {"memo field (.*) has an invalid length", "das Memofeld %1 hat eine ungültige Länge"},
    {"date field (.*) has an invalid length", "das Datumsfeld %1 hat eine ungültige Länge"},
    {"invalid block size", "ungültige Blockgröße"},
    {"pointer (\\d+) inside the header", "Verweis %1 zeigt in den Dateikopf"},
    {"pointer (\\d+) past the end of the file", "Verweis %1 zeigt hinter das Dateiende"},
    {"block (\\d+) with invalid length", "Block %1 hat eine ungültige Länge"},
    {"block (\\d+) runs past the end of the file", "Block %1 reicht über das Dateiende"},
    {"value without end marker", "ein Text ohne Endekennung"},
};

// Declared ahead because fill and damageDetail call each other: fill calls damageDetail for %Dn,
// and damageDetail calls fill for its own template. No kDamage template contains %D, so the
// recursion stops after one level.
QString fill(const char* german, const QRegularExpressionMatch& m);

// Translates the detail part of a damaged-table or damaged-memo message. The result has a leading
// space and parentheses so it fits into "beschädigt%D1.". For example, "Table damaged: record
// length 0\rFile: a.dbf" skips the "record (\d+) truncated" rule and matches the general one.
// Group 1 is "record length 0", so the output is "Die Tabelle ist beschädigt (die Datensatzlänge
// ist 0).\rDatei: a.dbf".
QString damageDetail(const QString& detail) {
    for (const Rule& r : kDamage) {
        const QRegularExpression re(QLatin1String("\\A(?:") + QString::fromUtf8(r.pattern) +
                                    QLatin1String(")\\z"));
        const auto m = re.match(detail);
        // First matching kDamage rule wins; its own groups fill its template, such as the record
        // count in "die Anzahl von %1 Datensätzen".
        if (m.hasMatch()) return QStringLiteral(" (") + fill(r.german, m) + QLatin1Char(')');
    }
    // Returning an empty string leaves "beschädigt." without a parenthesis.
    return {}; // an inner detail the user cannot act on
}

// Copies the template and replaces "%n" with captured group n and "%Dn" with the translated detail
// of group n. Only one digit is read, so groups 1 to 9 are reachable. A group the pattern lacks
// gives an empty string. A "%" not followed by a digit, or "%D" not followed by a digit, is copied
// as is. Example: "Value 12,5 does not fit field PREIS (5,2)" gives groups "12,5", "PREIS", "5"
// and "2", which become "Der Wert 12,5 passt nicht in das Feld PREIS (Länge 5, davon 2
// Dezimalstellen)."
QString fill(const char* german, const QRegularExpressionMatch& m) {
    const QString text = QString::fromUtf8(german);
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 1 < text.size()) {
            const bool damage = text[i + 1] == QLatin1Char('D');
            const qsizetype at = damage ? i + 2 : i + 1;
            if (at < text.size() && text[at].isDigit()) {
                const QString group = m.captured(text[at].digitValue());
                out += damage ? damageDetail(group) : group;
                // Moves i onto the digit; together with the loop's ++i this skips the whole
                // placeholder.
                i = at;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Tries UTF-8 first. Any replacement character in the result, whether from invalid UTF-8 bytes or
// present in the text itself, switches to fromAnsi on the original bytes.
QString decode(const std::string& bytes) {
    // Paths come in the locale's encoding, field names in the table's code page.
    const QString utf8 = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return utf8.contains(QChar::ReplacementCharacter) ? fromAnsi(bytes) : utf8;
}

// Fallback first line for messages no rule knows, chosen by error code. A code outside the listed
// cases gets the plain "Fehler.".
QString headline(engine::ErrorCode code) {
    using engine::ErrorCode;
    switch (code) {
    case ErrorCode::OpenFailed:
        return QStringLiteral("Die Datei kann nicht geöffnet werden.");
    case ErrorCode::NotATable:
        return QStringLiteral("Die Datei ist keine Tabelle.");
    case ErrorCode::Corrupt:
        return QStringLiteral("Die Tabelle ist beschädigt.");
    case ErrorCode::MemoCorrupt:
        return QStringLiteral("Die Memodatei ist beschädigt.");
    case ErrorCode::MemoMissing:
        return QStringLiteral("Die Memodatei fehlt.");
    case ErrorCode::Io:
        return QStringLiteral("Die Datei kann nicht gelesen oder geschrieben werden.");
    case ErrorCode::Locked:
        return QStringLiteral("Die Datei ist von einem anderen Benutzer gesperrt.");
    case ErrorCode::ReadOnly:
        return QStringLiteral("Die Datei ist schreibgeschützt.");
    case ErrorCode::InvalidArgument:
        return QStringLiteral("Ungültige Eingabe.");
    case ErrorCode::Expression:
        return QStringLiteral("Der Ausdruck ist ungültig.");
    case ErrorCode::Index:
        return QStringLiteral("Die Indexdatei ist beschädigt oder nicht verwendbar.");
    case ErrorCode::Unsupported:
        return QStringLiteral("Dieses Tabellenformat wird nicht unterstützt.");
    }
    return QStringLiteral("Fehler.");
}

} // namespace

// The German message is kept for display, and its UTF-8 bytes become the EngineError text with
// code InvalidArgument. An InputError can therefore be caught wherever engine errors are caught.
InputError::InputError(const QString& message, const QString& field)
    : engine::EngineError(engine::ErrorCode::InvalidArgument, message.toUtf8().toStdString()),
      message_(message), field_(field) {}

QString ErrorText(const std::string& message, engine::ErrorCode code, const std::string& file) {
    const QString text = decode(message);
    // The first matching rule wins, so the more specific patterns come before the general ones.
    // "Table damaged: record 7 truncated\rFile: a.dbf" would also fit "Table damaged: (.*)", but
    // it reaches the earlier rule and becomes "Datensatz 7 ist unvollständig".
    for (const Rule& r : kMessages) {
        // DotMatchesEverythingOption lets "." in a pattern also match line-break characters, so a
        // (.*) group such as a file name is not cut at one.
        const QRegularExpression re(QLatin1String("\\A(?:") + QString::fromUtf8(r.pattern) +
                                        QLatin1String(")\\z"),
                                    QRegularExpression::DotMatchesEverythingOption);
        const auto m = re.match(text);
        if (m.hasMatch()) return fill(r.german, m);
    }
    // No rule matched: the headline for the code, then "\rDatei: " and the decoded file name when
    // one was given.
    QString out = headline(code);
    if (!file.empty()) out += QStringLiteral("\rDatei: ") + decode(file);
    return out;
}

QString ErrorText(const std::exception& e) {
    // InputError is checked before EngineError because it derives from it; otherwise its German
    // message would be sent through the English message table and lose its wording.
    if (const auto* input = dynamic_cast<const InputError*>(&e)) return input->message();
    // The expression parser words its messages in German itself.
    if (dynamic_cast<const engine::ExpressionError*>(&e)) return decode(e.what());
    if (const auto* engineError = dynamic_cast<const engine::EngineError*>(&e))
        return ErrorText(engineError->what(), engineError->code(), engineError->file());
    // Out-of-memory gets a fixed text instead of the library's what() string.
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return QStringLiteral("Nicht genügend Arbeitsspeicher für diesen Vorgang.");
    // Any other exception is matched against the table like an engine message; text that fits no
    // rule ends up under the InvalidArgument headline "Ungültige Eingabe.".
    return ErrorText(e.what(), engine::ErrorCode::InvalidArgument);
}

} // namespace tabulon::db
