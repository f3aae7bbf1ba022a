// Typed input as a German user types it, and the German texts of engine errors.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "db/Dataset.h"
#include "db/ErrorText.h"
#include "engine/Settings.h"
#include "tests/db/TestTable.h"

using namespace tabulon;
using namespace tabulon::db;

namespace {

// One row per typed text. All rows run against the same record, each inside its own edit that is
// cancelled afterwards.
struct InputCase {
    const char* field;
    const char* typed;
    const char* stored;  // asString() after the write; nullptr = refused
    const char* message; // the refusal's text
};

// NAME C10, BETRAG N8.2, DATUM D, AKTIV L, NOTIZ M, ANZ N4 (epoch 1900: 90 is 1990)
const InputCase kCases[] = {
    {"DATUM", "1.2.1990", "01.02.1990", nullptr},
    {"DATUM", "01.02.90", "01.02.1990", nullptr},
    {"DATUM", "01021990", "01.02.1990", nullptr},
    {"DATUM", "010290", "01.02.1990", nullptr},
    {"DATUM", " 29.2.2024 ", "29.02.2024", nullptr},
    {"DATUM", "1-2-1990", "01.02.1990", nullptr},
    {"DATUM", "", "", nullptr},
    {"DATUM", "  .  .    ", "", nullptr},
    {"DATUM", "31.02.2024", nullptr, "'31.02.2024' ist kein gültiges Datum."},
    {"DATUM", "0102199", nullptr, "'0102199' ist kein gültiges Datum."},
    {"DATUM", "1.2.199", nullptr, "'1.2.199' ist kein gültiges Datum."},
    {"DATUM", "13131990", nullptr, "'13131990' ist kein gültiges Datum."},
    {"DATUM", "gestern", nullptr, "'gestern' ist kein gültiges Datum."},
    {"BETRAG", "1234,5", "1234.50", nullptr},
    {"BETRAG", "1.234,56", "1234.56", nullptr},
    {"BETRAG", "-0,5", "-0.50", nullptr},
    {"BETRAG", "12.5", "12.50", nullptr},
    {"BETRAG", "", "", nullptr},
    {"BETRAG", "12a", nullptr, "'12a' ist keine gültige Zahl."},
    {"BETRAG", "zwölf", nullptr, "'zwölf' ist keine gültige Zahl."},
    {"BETRAG", "1,2,3", nullptr, "'1,2,3' ist keine gültige Zahl."},
    {"BETRAG", "123456,78", nullptr,
     "'123456,78' passt nicht in das Feld BETRAG (8 Stellen, davon 2 nach dem Komma)."},
    {"ANZ", "12", "12", nullptr},
    {"ANZ", "12,5", nullptr,
     "'12,5' ist keine ganze Zahl. Das Feld ANZ hat keine Nachkommastellen."},
    {"ANZ", "12345", nullptr,
     "'12345' passt nicht in das Feld ANZ (4 Stellen, davon 0 nach dem Komma)."},
    {"AKTIV", "ja", "T", nullptr},
    {"AKTIV", "N", "F", nullptr},
    {"AKTIV", "vielleicht", nullptr,
     "'vielleicht' ist kein gültiger Wahrheitswert (Ja oder Nein)."},
    {"NAME", "Müller", "Müller", nullptr},
    {"NAME", "Zu langer Name", nullptr, "Der Text ist länger als das Feld NAME (10 Zeichen)."},
    {"NAME", "\xe4\xb8\xad", nullptr,
     "Das Zeichen '\xe4\xb8\xad' kann in dieser Tabelle nicht gespeichert werden."},
};

} // namespace

// Each row is checked twice: checkText must agree with setAsString on taking the text, and a
// refusal must carry the German message as the error's own text and through ErrorText, together
// with the field's name.
TEST(Input, TypedTextIsTakenOrRefusedWithItsGermanMessage) {
    // Two-digit years depend on this global setting, so it is fixed here; with 1900, "90" in the
    // rows reads as 1990.
    engine::settings().epoch = 1900;
    test::TestTable t(1);
    Dataset ds;
    ds.setTableName(t.path);
    ds.open();
    for (const InputCase& c : kCases) {
        // Names the row in every failure message, because all rows share one test.
        SCOPED_TRACE(std::string(c.field) + " <- '" + c.typed + "'");
        // The field names are plain ASCII, so Latin-1 conversion gives the right QString.
        Field& f = ds.fieldByName(QString::fromLatin1(c.field));
        const QString typed = QString::fromUtf8(c.typed);
        ds.edit();
        // A copy of the record's raw bytes before the attempt, compared with the record after a
        // refusal.
        const std::string before(ds.table()->rawRecord());
        if (c.stored) {
            EXPECT_NO_THROW(f.checkText(typed));
            // Taken text is then written, and asString shows its normal form: "1.2.1990" comes
            // back as "01.02.1990" and "1.234,56" as "1234.56".
            f.setAsString(typed);
            EXPECT_EQ(f.asString(), QString::fromUtf8(c.stored));
        } else {
            try {
                // A refused text must throw InputError from checkText; reaching the next line
                // means the text was taken.
                f.checkText(typed);
                ADD_FAILURE() << "accepted";
            } catch (const InputError& e) {
                EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
                EXPECT_EQ(ErrorText(e), QString::fromUtf8(c.message));
                EXPECT_EQ(e.fieldName(), QString::fromLatin1(c.field));
            }
            // Checking a refused text must leave the record's bytes exactly as they were.
            EXPECT_EQ(std::string(ds.table()->rawRecord()), before)
                << "a refused text changed the record";
        }
        // Discards the row's write, so the next row starts from the record as loaded.
        ds.cancel();
    }
}

// With epoch E, a two-digit year yy becomes the year from E to E+99 that ends in yy: at 1950, 49
// gives 2049 and 50 gives 1950; at 1900, 49 gives 1949.
TEST(Input, TwoDigitYearsFollowTheCenturySetting) {
    test::TestTable t(1);
    Dataset ds;
    ds.setTableName(t.path);
    ds.open();
    Field& f = ds.fieldByName("DATUM");
    ds.edit();
    engine::settings().epoch = 1950;
    f.setAsString("010249");
    EXPECT_EQ(f.asString(), QString("01.02.2049"));
    f.setAsString("01.02.50");
    EXPECT_EQ(f.asString(), QString("01.02.1950"));
    // The same six digits now read a century earlier.
    engine::settings().epoch = 1900;
    f.setAsString("010249");
    EXPECT_EQ(f.asString(), QString("01.02.1949"));
    ds.cancel();
}

// The engine's messages as it words them, with their details.
TEST(ErrorTexts, EveryEngineMessageReadsGermanAndKeepsItsDetails) {
    using engine::ErrorCode;
    // Each case pairs the engine's English message and error code with the German text that
    // ErrorText must produce.
    const struct {
        const char* english;
        ErrorCode code;
        const char* german;
    } cases[] = {
        {"Unable to open table.\rFile: /daten/KUNDEN.DBF", ErrorCode::OpenFailed,
         "Die Tabelle kann nicht geöffnet werden.\rDatei: /daten/KUNDEN.DBF"},
        {"Memo file missing\rFile: /daten/KUNDEN.DBF", ErrorCode::MemoMissing,
         "Die Memodatei fehlt.\rDatei: /daten/KUNDEN.DBF"},
        {"Table damaged: header truncated\rFile: /d/A.DBF", ErrorCode::Corrupt,
         "Die Tabelle ist beschädigt (der Dateikopf ist unvollständig).\rDatei: /d/A.DBF"},
        {"Table damaged: field lengths (12) do not match the record length (14)\rFile: /d/A.DBF",
         ErrorCode::Corrupt,
         "Die Tabelle ist beschädigt (die Feldlängen passen nicht zur Datensatzlänge).\rDatei: "
         "/d/A.DBF"},
        {"Table damaged: record 7 truncated\rFile: /d/A.DBF", ErrorCode::Corrupt,
         "Die Tabelle ist beschädigt: Datensatz 7 ist unvollständig.\rDatei: /d/A.DBF"},
        {"Not a table (empty file)\rFile: /d/LEER.DBF", ErrorCode::NotATable,
         "Die Datei ist keine Tabelle (sie ist leer).\rDatei: /d/LEER.DBF"},
        {"Memo file damaged: block 12 runs past the end of the file\rFile: /d/A.FPT",
         ErrorCode::MemoCorrupt,
         "Die Memodatei ist beschädigt (Block 12 reicht über das Dateiende).\rDatei: /d/A.FPT"},
        {"Index damaged: tag NAME: page offset 1536 past the end of the file\rFile: /d/A.CDX",
         ErrorCode::Index,
         "Die Indexdatei ist beschädigt und muss neu erstellt werden.\rDatei: /d/A.CDX"},
        {"Value 123456.78 does not fit field BETRAG (8,2)", ErrorCode::InvalidArgument,
         "Der Wert 123456.78 passt nicht in das Feld BETRAG (Länge 8, davon 2 Dezimalstellen)."},
        {"Record 3 is locked by another user\rFile: /d/A.DBF", ErrorCode::Locked,
         "Datensatz 3 ist von einem anderen Benutzer gesperrt.\rDatei: /d/A.DBF"},
        {"Write error: disk full\rFile: /d/A.DBF", ErrorCode::Io,
         "Schreibfehler: der Datenträger ist voll.\rDatei: /d/A.DBF"},
        {"Cannot modify a read-only dataset.\rFile: /d/A.DBF", ErrorCode::ReadOnly,
         "Die Tabelle ist schreibgeschützt und kann nicht geändert werden.\rDatei: /d/A.DBF"},
        {"Field 'Name' must have a value", ErrorCode::InvalidArgument,
         "Das Feld 'Name' muss einen Wert haben."},
        // A message no rule knows: the kind of error in German, and the file.
        {"Some new engine message", ErrorCode::Locked,
         "Die Datei ist von einem anderen Benutzer gesperrt.\rDatei: /d/B.DBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        // The file is the part of the expected German text after "Datei: ", or empty where the
        // text names none. It goes into the error apart from the message, which is why the last
        // case still ends with /d/B.DBF although its English text names no file.
        const std::string file = QString::fromUtf8(c.german).section("Datei: ", 1).toStdString();
        // Details such as record 3, record 7 or block 12 carry over into the German text. The
        // index case and the field-length case drop the details of the English text.
        EXPECT_EQ(ErrorText(engine::EngineError(c.code, c.english, file)),
                  QString::fromUtf8(c.german));
    }
}

TEST(ErrorTexts, DamagedFilesOpenWithGermanMessagesNamingTheFile) {
    QTemporaryDir dir;
    // Opens the path in a fresh Dataset and returns the German text of whatever it throws, or an
    // empty string if the open succeeds.
    const auto openError = [](const QString& path) -> QString {
        try {
            Dataset ds;
            ds.setTableName(path);
            ds.open();
        } catch (const std::exception& e) {
            return ErrorText(e);
        }
        return QString();
    };
    const QString empty = dir.filePath("LEER.DBF");
    // Opening for writing creates the file with zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_EQ(openError(empty), "Die Datei ist keine Tabelle (sie ist leer).\rDatei: " + empty);

    const QString shortFile = dir.filePath("KURZ.DBF");
    {
        QFile f(shortFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Only three bytes, which the expected message calls too short for a table.
        f.write("\x30\x01\x02", 3);
    }
    EXPECT_EQ(openError(shortFile),
              "Die Datei ist keine Tabelle (sie ist zu kurz).\rDatei: " + shortFile);

    test::TestTable t(1); // with a memo field
    // The table has the memo field NOTIZ, so removing its memo file must make the open fail.
    QFile::remove(t.dir.filePath("KUNDEN.FPT"));
    const QString missingMemo = openError(t.path);
    // Only the start is compared, because the rest names the temporary path.
    EXPECT_TRUE(missingMemo.startsWith("Die Memodatei fehlt.")) << missingMemo.toStdString();

    const QString nowhere = dir.filePath("FEHLT.DBF");
    // This file is never created.
    const QString missing = openError(nowhere);
    EXPECT_TRUE(missing.startsWith("Die Tabelle kann nicht geöffnet werden.\rDatei: "))
        << missing.toStdString();
    // The message must still end with the name of the missing file.
    EXPECT_TRUE(missing.endsWith("FEHLT.DBF"));
}
