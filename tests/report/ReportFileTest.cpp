// The report file: round trip, strict reading of damaged and foreign files.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "report/ReportFile.h"

using namespace tabulon::report;

// Each example report shipped in the source tree is read from disk, written to text and parsed
// again. The parsed copy must compare equal to what was read. The non-empty band list stops a
// report that read as nothing from passing that comparison.
TEST(ReportFile, SampleReportsRoundTrip) {
    for (const char* name : {"KUNDENlst.frf", "KUNDEN.frf"}) {
        const Report r = readReportFile(std::string(TABULON_SOURCE_DIR "/examples/") + name);
        ASSERT_FALSE(r.bands.empty()) << name;
        EXPECT_EQ(parseReport(serializeReport(r)), r) << name;
    }
}

TEST(ReportFile, EveryFieldSurvivesWriteAndRead) {
    Report r;
    r.title = "Über";
    r.page = {148, 210, 5, 6, 7, 8};
    r.variables = {{"FIRMA", "'Fundus'", "Kopf"}};
    Band b;
    b.type = BandType::GroupHeader;
    b.height = 12.5;
    b.condition = "[ORT]";
    b.newPage = true;
    // One object of each of the seven object types goes into a single group-header band. One round
    // trip then covers every object kind together with the report title, page, variables and band
    // settings.
    for (ObjectType t :
         {ObjectType::Text, ObjectType::Picture, ObjectType::Line, ObjectType::Rectangle,
          ObjectType::RoundRect, ObjectType::Ellipse, ObjectType::CheckBox}) {
        ReportObject o;
        o.type = t;
        o.x = 1.5;
        o.text = "[NAME] ä";
        o.font = {"DejaVu Serif", 12, true, true, true};
        o.align = HAlign::Right;
        o.valign = VAlign::Bottom;
        // Word wrap, stretch and the number format are set only on the text object, and only the
        // rounded rectangle gets radius 3. The objects therefore differ from one another, and
        // swapping fields between them on reading would break the equality.
        o.wordWrap = o.stretch = t == ObjectType::Text;
        o.frame = {true, false, true, false, 0.5, "#ff0000"};
        o.fill = "#00ff00";
        o.format = t == ObjectType::Text ? "#,##0.00" : "";
        o.radius = t == ObjectType::RoundRect ? 3 : 2;
        o.keepAspect = t != ObjectType::Picture;
        // Non-text objects carry the default font and left/top alignment, so only the text object
        // is expected to bring back a set font and alignment.
        if (t != ObjectType::Text) o.font = Font();
        if (t != ObjectType::Text) o.align = HAlign::Left, o.valign = VAlign::Top;
        b.objects.push_back(o);
    }
    r.bands.push_back(b);
    EXPECT_EQ(parseReport(serializeReport(r)), r);
}

TEST(ReportFile, DamagedAndForeignFilesAreRefusedWithAGermanMessage) {
    // A valid header up to the opening of the band list; each band case appends one band object
    // and then the closing "]}".
    const std::string ok = R"({"format":"tabulon-report","version":1,"bands":[)";
    // Each case pairs an input with a fragment of the message it must be refused with. Only the
    // fragment is searched for, not the whole message text.
    const struct {
        std::string text;
        const char* expect;
    } cases[] = {
        {"", "kein gültiger Reporttext"},
        {"\x00\x01\x02", "kein gültiger Reporttext"},
        {"<report/>", "kein gültiger Reporttext"},
        {R"({"format":"tabulon-report","version":1)", "kein gültiger Reporttext"},
        {"[]", "ein Objekt"},
        {R"({"version":1})", "keine Reportdatei"},
        {R"({"format":"other","version":1})", "keine Reportdatei"},
        {R"({"format":"tabulon-report"})", "Versionsnummer fehlt"},
        {R"({"format":"tabulon-report","version":"1"})", "Versionsnummer fehlt"},
        {R"({"format":"tabulon-report","version":7})", "neueren Programmversion"},
        {R"({"format":"tabulon-report","version":1,"extra":1})", "unbekannter Eintrag \"extra\""},
        {ok + R"({"type":"masterData","height":"5"}]})", "\"height\" muss eine Zahl sein"},
        {ok + R"({"type":"masterData","height":-1}]})", "\"height\" muss zwischen"},
        {ok + R"({"type":"masterData","height":1e308}]})", "\"height\" muss zwischen"},
        {ok + R"({"type":"sideBand"}]})", "unbekannte Bandart"},
        {ok + R"({"height":5}]})", "Bandart (\"type\") fehlt"},
        {ok + R"({"type":"masterData","dataSet":"KUNDEN"}]})", "unbekannte Datenmenge"},
        {ok + R"({"type":"masterData","objects":[{"type":"chart"}]}]})", "unbekannte Objektart"},
        {ok + R"({"type":"masterData","objects":[{"color":"red"}]}]})", "keine Farbe"},
        {ok + R"({"type":"masterData","objects":[{"align":"middle"}]}]})", "kein gültiger Wert"},
        {ok + R"({"type":"masterData","objects":[{"font":{"size":0}}]}]})",
         "\"size\" muss zwischen"},
        {ok + R"({"type":"masterData","objects":{}}]})", "muss eine Liste sein"},
        {R"({"format":"tabulon-report","version":1,"page":{"left":150,"right":100}})", "Ränder"},
        {R"({"format":"tabulon-report","version":1,"title":"\xff\xfe"})",
         "kein gültiger Reporttext"},
    };
    // A case passes only if parseReport throws ReportFileError with a message containing the
    // fragment. Returning normally is recorded as a failure, and any other exception type leaves
    // the loop and fails the whole test.
    for (const auto& c : cases) {
        try {
            parseReport(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ReportFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos)
                << c.text << " -> " << e.what();
        }
    }
}

TEST(ReportFile, ReadingNamesTheFileAndSavingKeepsTheOldFileOnFailure) {
    QTemporaryDir dir;
    // The name inside a fresh temporary directory does not exist yet, so the first read must fail,
    // and its message must contain the full path.
    const std::string path = dir.filePath("T.frf").toStdString();
    try {
        readReportFile(path);
        ADD_FAILURE();
    } catch (const ReportFileError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
    Report r;
    r.title = "alt";
    // The first save has no earlier file to replace and must succeed; reading it back gives the
    // title "alt".
    writeReportFile(path, r);
    EXPECT_EQ(readReportFile(path).title, "alt");
    // A folder in the way of the temporary file: the write fails, the file stays.
    QDir(dir.path()).mkdir(QString::fromStdString(path + ".tmp") + QString::number(::getpid()));
    r.title = "neu";
    // With a folder already standing at the name the writer uses for its temporary file, the save
    // throws. The read after it shows the earlier file still in place with its old title.
    EXPECT_THROW(writeReportFile(path, r), ReportFileError);
    EXPECT_EQ(readReportFile(path).title, "alt");
}
