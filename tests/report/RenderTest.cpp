// Reports rendered from real tables: through tabulon-cli with the PDF read
// back by pdftotext, and through the renderer for pictures and page breaks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/reports/ReportHost.h"
#include "engine/CodePage.h"
#include "engine/Table.h"
#include "report/EngineDataSet.h"
#include "report/Output.h"
#include "report/ReportFile.h"

using namespace tabulon;
using namespace tabulon::report;

namespace {

// Both paths come from build-time directory macros, so the tests call the CLI that was built and
// read the examples from the source tree.
const QString kCli = QStringLiteral(TABULON_BIN_DIR "/tabulon-cli");
const QString kExamples = QStringLiteral(TABULON_SOURCE_DIR "/examples");

// A copy of the sample table (and, when asked, its reports) in a temporary folder.
struct Sample {
    QTemporaryDir dir;
    QString table;
    explicit Sample(bool withReports = true) {
        table = dir.filePath("KUNDEN.DBF");
        QFile::copy(kExamples + "/KUNDEN.DBF", table);
        QFile::copy(kExamples + "/KUNDEN.FPT", dir.filePath("KUNDEN.FPT"));
        if (withReports) {
            QFile::copy(kExamples + "/KUNDEN.frf", dir.filePath("KUNDEN.frf"));
            QFile::copy(kExamples + "/KUNDENlst.frf", dir.filePath("KUNDENlst.frf"));
        }
        // Gives the owner read and write access to every copy, whatever the source files allowed.
        for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
            QFile(dir.filePath(f)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    QString path(const char* name) const { return dir.filePath(name); }
};

struct CliRun {
    int code = -1;
    QString out, err;
};

CliRun cli(const QStringList& args) {
    QProcess p;
    // Every call runs the report subcommand, and the wait is capped at 120 s. Both output streams
    // are read as UTF-8.
    p.start(kCli, QStringList{"report"} + args);
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

bool havePdfToText() {
    return !QStandardPaths::findExecutable("pdftotext").isEmpty();
}

QString pdfText(const QString& pdf) {
    QProcess p;
    // -layout keeps printed columns on one line, and - sends the text to standard output.
    p.start("pdftotext", {"-layout", pdf, "-"});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// NAME of every live record in record order, read with the engine.
QStringList liveNames(const QString& table, const std::function<bool(engine::Table&)>& keep = {}) {
    // Walks from the top in record order and skips deleted records and those that keep rejects.
    // Each NAME is converted from CP1252 to UTF-8 before the padding is trimmed.
    auto t = engine::Table::open(table.toStdString(), engine::ShareMode::ReadOnly);
    QStringList names;
    for (t->goTop(); !t->eof(); t->skip(1))
        if (!t->deleted() && (!keep || keep(*t)))
            names << QString::fromStdString(
                         engine::convertCodePage(t->getString(t->fieldNumber("NAME")), "CP1252",
                                                 "UTF-8"))
                         .trimmed();
    return names;
}

// The names appear in the text in this order.
bool inOrder(const QString& text, const QStringList& names, QString* missing) {
    qsizetype pos = 0;
    for (const QString& n : names) {
        // Each search starts after the end of the previous hit, so the names must occur in
        // sequence: for A, B in the text B A B, A is found at 2 and B again at 4.
        const qsizetype at = text.indexOf(n, pos);
        if (at < 0) {
            *missing = n;
            return false;
        }
        pos = at + n.size();
    }
    return true;
}

// Writes a report with one title object holding titleText and one DATENBANK data-band object
// holding dataText, both 150 wide.
void writeReport(const QString& path, const std::string& titleText, const std::string& dataText) {
    Report r;
    Band title;
    title.type = BandType::ReportTitle;
    ReportObject t;
    t.width = 150;
    t.text = titleText;
    title.objects.push_back(t);
    Band data;
    data.type = BandType::MasterData;
    data.dataSet = "DATENBANK";
    ReportObject d;
    d.width = 150;
    d.text = dataText;
    data.objects.push_back(d);
    r.bands = {title, data};
    writeReportFile(path.toStdString(), r);
}

} // namespace

// The CLI list of the full sample must have five pages, every live name in record order, the
// customer count and the last page footer.
TEST(ReportCli, ListHoldsEveryLiveNameInTableOrder) {
    if (!havePdfToText()) GTEST_SKIP() << "pdftotext is missing";
    Sample s;
    const CliRun r = cli({s.table, "--list", "--pdf", s.path("l.pdf")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Standard output reports the page count as "pages": 5.
    EXPECT_TRUE(r.out.contains("\"pages\": 5")) << r.out.toStdString();
    const QString text = pdfText(s.path("l.pdf"));
    const QStringList names = liveNames(s.table);
    ASSERT_EQ(names.size(), 197);
    QString missing;
    EXPECT_TRUE(inOrder(text, names, &missing)) << missing.toStdString();
    EXPECT_TRUE(text.contains("Anzahl Kunden: 197"));
    EXPECT_TRUE(text.contains("Seite 5 von 5"));
}

// The --filter expression limits the list; the expected count comes from the same table read with
// the engine.
TEST(ReportCli, FilterLeavesOnlyMatchingRecords) {
    if (!havePdfToText()) GTEST_SKIP() << "pdftotext is missing";
    Sample s;
    const CliRun r =
        cli({s.table, "--list", "--filter", "ORT = \"Köln\"", "--pdf", s.path("k.pdf")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString text = pdfText(s.path("k.pdf"));
    const int kfn =
        engine::Table::open(s.table.toStdString(), engine::ShareMode::ReadOnly)->fieldNumber("ORT");
    // rfind with position 0 tests for a prefix; the raw field is still in the table's code page,
    // so the prefix is written in that encoding rather than in UTF-8.
    auto inKoeln = [kfn](engine::Table& t) { return t.getString(kfn).rfind("K\xF6ln", 0) == 0; };
    const QStringList names = liveNames(s.table, inKoeln);
    ASSERT_FALSE(names.isEmpty());
    EXPECT_TRUE(text.contains(QStringLiteral("Anzahl Kunden: %1").arg(names.size())))
        << text.toStdString();
    EXPECT_FALSE(text.contains("Hamburg"));
    EXPECT_FALSE(text.contains("Berlin"));
}

TEST(ReportCli, RecordCardHoldsFieldsAndCreditInWords) {
    if (!havePdfToText()) GTEST_SKIP() << "pdftotext is missing";
    Sample s;
    auto t = engine::Table::open(s.table.toStdString(), engine::ShareMode::ReadOnly);
    // A record with a credit limit.
    uint32_t rec = 0;
    // Stops at the first record whose KREDIT is 2500, an empty value counting as 0; rec stays 0 if
    // no such record is found.
    for (t->goTop(); !t->eof() && !rec; t->skip(1))
        if (t->getNumber(t->fieldNumber("KREDIT")).value_or(0) == 2500) rec = t->recno();
    ASSERT_GT(rec, 0u);
    t->go(rec);
    const QString name =
        QString::fromStdString(
            engine::convertCodePage(t->getString(t->fieldNumber("NAME")), "CP1252", "UTF-8"))
            .trimmed();
    const QString street =
        QString::fromStdString(
            engine::convertCodePage(t->getString(t->fieldNumber("STRASSE")), "CP1252", "UTF-8"))
            .trimmed();
    // Closes the engine's handle before the separate CLI process opens the same file.
    t.reset();
    const CliRun r = cli({s.table, "--record", QString::number(rec), "--pdf", s.path("r.pdf")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString text = pdfText(s.path("r.pdf"));
    EXPECT_TRUE(text.contains(name));
    EXPECT_TRUE(text.contains(street));
    EXPECT_TRUE(text.contains(QStringLiteral("Datensatz %1").arg(rec)));
    // The credit of 2500 is spelled out in words and also appears formatted with grouping and the
    // currency sign.
    EXPECT_TRUE(text.contains(QStringLiteral("Kreditrahmen in Worten: zweitausendfünfhundert")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2.500,00 €")));
}

// Exit code 1 means there is no report to print, 2 a usage error and 3 a damaged report file.
TEST(ReportCli, FileNameRulesAndArguments) {
    Sample s(false);
    // Neither report: nothing to print.
    EXPECT_EQ(cli({s.table, "--list", "--txt", s.path("a.txt")}).code, 1);
    // Only T.frf: the list falls back to it.
    QFile::copy(kExamples + "/KUNDEN.frf", s.path("KUNDEN.frf"));
    // With only KUNDEN.frf present, the list falls back to it, names it on standard output and
    // prints its card once per live record.
    const CliRun r = cli({s.table, "--list", "--txt", s.path("a.txt")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("KUNDEN.frf"));
    QFile f(s.path("a.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).count("Kreditrahmen in Worten"), 197);
    // Bad calls are usage errors.
    for (const QStringList& bad :
         {QStringList{s.table, "--list"}, QStringList{s.table, "--pdf", "x.pdf"},
          QStringList{s.table, "--list", "--record", "1", "--pdf", "x.pdf"},
          QStringList{s.table, "--list", "--pdf", "x.pdf", "--farbe", "rot"}})
        EXPECT_EQ(cli(bad).code, 2) << bad.join(' ').toStdString();
    // A damaged report file: a German message, no crash.
    QFile bad(s.path("KUNDENlst.frf"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The JSON is cut off in the middle of the first band, so it cannot be read.
    bad.write("{\"format\":\"tabulon-report\",\"version\":1,\"bands\":[{\"type\":");
    bad.close();
    const CliRun damaged = cli({s.table, "--list", "--pdf", s.path("d.pdf")});
    EXPECT_EQ(damaged.code, 3);
    EXPECT_TRUE(damaged.err.contains("Beschädigt oder fremdes Format"))
        << damaged.err.toStdString();
    // A report that fails to load leaves no output file behind.
    EXPECT_FALSE(QFile::exists(s.path("d.pdf")));
}

TEST(ReportCli, CsvAndPicturesPerPage) {
    Sample s;
    const CliRun r = cli({s.table, "--list", "--csv", s.path("l.csv")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QFile f(s.path("l.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(f.readAll());
    // CSV cells are separated by semicolons, and rows end in CRLF.
    EXPECT_TRUE(csv.contains(QStringLiteral("1;Böhm;Lena;Bremen\r\n")))
        << csv.left(400).toStdString();
    const CliRun p = cli({s.table, "--list", "--png", s.path("l.png")});
    ASSERT_EQ(p.code, 0) << p.err.toStdString();
    // Page 1 goes to the given name and later pages get -N before the extension, so five pages
    // give l-5.png and no l-6.png.
    QImage page1(s.path("l.png")), page5(s.path("l-5.png"));
    // The A4 width of 210 mm is 8.27 inches, and 8.27 × 150 dpi gives 1240 pixels.
    EXPECT_EQ(page1.width(), 1240); // A4 at 150 dpi
    EXPECT_FALSE(page5.isNull());
    EXPECT_FALSE(QFile::exists(s.path("l-6.png")));
}

TEST(ReportCli, SetQueryAndSetIndexChangeTheOpenTable) {
    if (!havePdfToText()) GTEST_SKIP() << "pdftotext is missing";
    Sample s(false);
    {
        // The tag is created in its own scope, so the table is closed again before the CLI opens
        // it.
        auto t = engine::Table::open(s.table.toStdString(), engine::ShareMode::Exclusive);
        // Adds a tag named NAME keyed on UPPER(NAME), which SETINDEX('NAME') selects below.
        t->createTag("", "NAME", "UPPER(NAME)", {});
    }
    // SETQUERY('') in the title removes the filter given on the command line.
    writeReport(s.path("KUNDENlst.frf"), "[SETQUERY('')]Alle", "[NAME]");
    // Although the command line filters on Köln, every live name must appear, in record order.
    CliRun r = cli({s.table, "--list", "--filter", "ORT = \"Köln\"", "--pdf", s.path("q.pdf")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QString missing;
    EXPECT_TRUE(inOrder(pdfText(s.path("q.pdf")), liveNames(s.table), &missing))
        << missing.toStdString();
    // SETINDEX('NAME') switches to the tag's order; SETINDEX('') back to record order.
    writeReport(s.path("KUNDENlst.frf"), "[SETINDEX('NAME')]Sortiert", "[NAME] [KUNDENNR]");
    r = cli({s.table, "--list", "--txt", s.path("i.txt")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QFile f(s.path("i.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Form feeds between pages are dropped, and the lines are split on CRLF with empty ones
    // skipped.
    QStringList lines =
        QString::fromUtf8(f.readAll()).remove(QLatin1Char('\f')).split("\r\n", Qt::SkipEmptyParts);
    // The first line is the title text Sortiert.
    lines.removeFirst();
    ASSERT_EQ(lines.size(), 197);
    QStringList sorted = lines;
    // A stable sort on the uppercased first word leaves the lines unchanged only if the report
    // already printed them in that order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return a.section(' ', 0, 0).toUpper() < b.section(' ', 0, 0).toUpper();
    });
    QStringList names, sortedNames;
    for (const QString& l : lines)
        names << l.section(' ', 0, 0);
    for (const QString& l : sorted)
        sortedNames << l.section(' ', 0, 0);
    EXPECT_EQ(names, sortedNames);
    // An unknown --order tag ends with exit code 3.
    EXPECT_EQ(cli({s.table, "--list", "--order", "FEHLT", "--txt", s.path("x.txt")}).code, 3);
}

// Three records name a picture without an extension, one with an extension and one that does not
// exist; the data band's picture object resolves each in the pictures folder.
TEST(ReportRender, PictureByFieldValueWithAndWithoutExtension) {
    QTemporaryDir dir;
    const std::string table = dir.filePath("BILDER.DBF").toStdString();
    {
        auto t = engine::Table::create(table, engine::CreateLevel::DBase3, {{"FOTO", 'C', 20, 0}});
        for (const char* v : {"4711", "4711.BMP", "fehlt"}) {
            t->appendBlank();
            // Field numbers start at 1, and FOTO is the only field.
            t->putString(1, v);
            t->commit();
        }
    }
    QDir(dir.path()).mkdir("bilder");
    QImage red(4, 4, QImage::Format_RGB32), blue(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    ASSERT_TRUE(red.save(dir.filePath("bilder/4711.JPG"), "PNG")); // the reader goes by content
    ASSERT_TRUE(blue.save(dir.filePath("bilder/4711.BMP"), "BMP"));
    auto t = engine::Table::open(table, engine::ShareMode::Shared);
    EngineDataSet data(*t);
    app::reports::ReportSettings settings;
    settings.pictures = dir.filePath("bilder");
    Environment env = app::reports::MakeEnvironment(settings, [&] { return t->recno(); }, {});
    env.dataSets["DATENBANK"] = &data;
    Report r;
    Band b;
    b.type = BandType::MasterData;
    ReportObject pic;
    pic.type = ObjectType::Picture;
    // The picture is still found when the text holds a second line after the field.
    pic.text = "[FOTO]\nzweite Zeile";
    b.objects.push_back(pic);
    r.bands.push_back(b);
    Renderer renderer(r, env);
    std::vector<QImage> images;
    // Each record's picture object adds one page item, so three records give three images.
    ASSERT_TRUE(renderer.run([&](const Page& p) {
        for (const PageItem& i : p.items)
            images.push_back(i.image);
        return true;
    }));
    ASSERT_EQ(images.size(), 3u);
    // 4711 without an extension finds 4711.JPG, and 4711.BMP finds the blue file. fehlt finds no
    // file and gives a null image.
    EXPECT_EQ(images[0].pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(images[1].pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_TRUE(images[2].isNull());
    // PicturePath gives an empty path for this name.
    EXPECT_EQ(app::reports::PicturePath(settings, QString("a") + QChar(0xFF)), QString());
}

// Small pages force breaks. The group header goes with the KREDIT >= 5000 condition, group footers
// count their records, and each page footer shows the page, the page total and a sum.
TEST(ReportRender, PagesBreakGroupsSumAndStopOnCancel) {
    Sample s;
    auto t = engine::Table::open(s.table.toStdString(), engine::ShareMode::ReadOnly);
    EngineDataSet data(*t);
    Environment env;
    env.dataSets["DATENBANK"] = &data;
    Report r;
    r.page.height = 100; // small pages
    Band gh{BandType::GroupHeader, 6, "", "[KREDIT >= 5000]", false, {}};
    ReportObject o;
    o.text = "Gruppe [KREDIT >= 5000]";
    gh.objects.push_back(o);
    Band md{BandType::MasterData, 5, "DATENBANK", "", false, {}};
    o.text = "[ZEILE] [NAME]";
    md.objects.push_back(o);
    Band gf{BandType::GroupFooter, 6, "", "", false, {}};
    o.text = "Zahl [COUNT()]";
    gf.objects.push_back(o);
    Band pf{BandType::PageFooter, 6, "", "", false, {}};
    o.text = "Seite [SEITE]/[SEITEN] Summe [SUM(KREDIT)]";
    pf.objects.push_back(o);
    r.bands = {gh, md, gf, pf};
    Renderer renderer(r, env);
    std::vector<QStringList> pages;
    ASSERT_TRUE(renderer.run([&](const Page& p) {
        QStringList texts;
        // Only the text of the first cell of each row is kept.
        for (const TextRow& row : p.rows)
            texts << row.cells.front().second;
        pages.push_back(texts);
        return true;
    }));
    // pageCount after the run equals the number of pages handed to the callback.
    ASSERT_EQ(static_cast<int>(pages.size()), renderer.pageCount());
    int lines = 0, groups = 0;
    long footerCount = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Each footer must start with Seite i/n, with n the total; the part from Summe on is
        // compared with itself. So for page 2 of 4 the line is Seite 2/4 followed by its own sum.
        EXPECT_EQ(pages[i].last(), QStringLiteral("Seite %1/%2").arg(i + 1).arg(pages.size()) +
                                       pages[i].last().mid(pages[i].last().indexOf(" Summe")));
        // Rows that are neither a group header, a group footer nor a page footer are data lines,
        // one per record.
        for (const QString& l : pages[i]) {
            if (l.startsWith("Gruppe")) ++groups;
            if (l.startsWith("Zahl ")) footerCount += l.mid(5).toLong();
            if (!l.startsWith("Gruppe") && !l.startsWith("Zahl") && !l.startsWith("Seite")) ++lines;
        }
    }
    EXPECT_EQ(lines, 197);
    // The group counts add up to 197, so together they cover every record.
    EXPECT_EQ(footerCount, 197);
    EXPECT_GE(groups, 2);
    int seen = 0;
    // The callback stops the run by returning false: on the second page ++seen makes 2 < 2 false,
    // and run reports false.
    EXPECT_FALSE(renderer.run([&](const Page&) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);
    // A progress callback that returns false cancels too, here once done reaches 10.
    EXPECT_FALSE(renderer.run([](const Page&) { return true; },
                              [](int, long done, long) { return done < 10; }));
}
