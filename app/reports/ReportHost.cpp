/*
 * Supplies what belongs to the program rather than to one report: the report paths derived from
 * the table path, the program's dictionary variables and their values at run time, the functions
 * ZAHL2TEXT, SETINDEX and SETQUERY, and the rule that turns a picture's text into a file under
 * BILDER. MakeEnvironment gathers all of these into one report::Environment. It captures a copy of
 * the settings, so later changes do not reach an environment already made.
 */
#include "app/reports/ReportHost.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

#include "app/reports/NumberWords.h"

namespace tabulon::app::reports {

const char* const kZahl2TextCategory = "Mathematisch";
const char* const kZahl2TextDescription = "ZAHL2TEXT( <NUMBER> )/ZAHL in Zahlwort konvertieren";

namespace {
QString withoutExtension(const QString& tablePath) {
    const QFileInfo fi(tablePath);
    // completeBaseName drops only the last suffix: "/t/Kunden.DBF" gives "/t/Kunden", and from
    // that "/t/Kunden.frf" and "/t/Kundenlst.frf".
    return fi.dir().filePath(fi.completeBaseName());
}
std::string quoted(const QString& s) {
    return "'" + s.toStdString() + "'";
}
} // namespace

QString RecordReportPath(const QString& tablePath) {
    return withoutExtension(tablePath) + QStringLiteral(".frf");
}
QString ListReportPath(const QString& tablePath) {
    return withoutExtension(tablePath) + QStringLiteral("lst.frf");
}

std::vector<report::Variable> ProgramVariables(const ReportSettings& s) {
    const std::string cat = " Programmintern";
    // The first entry, named by the category itself with an empty value, heads the category; its
    // leading space is part of the name. RECNO is listed empty because its value only exists
    // during a run.
    return {{cat, "", cat},
            {"ENDUNG", quoted(s.extension.left(10)), cat},
            {"BILDER", quoted(s.pictures), cat},
            {"INSTITUT", quoted(s.institute), cat},
            {"BILDPRG", quoted(s.viewer), cat},
            {"RECNO", "", cat}};
}

std::optional<report::Value> ProgramValue(const std::string& name, const ReportSettings& s,
                                          uint32_t recno) {
    // Names match in any case. RECNO comes from the recno argument, the others from the settings,
    // and an unknown name gives nullopt.
    const std::string n = report::upperAscii(name);
    if (n == "RECNO") return report::Value::ofNumber(recno, 0);
    // ENDUNG is cut to its first 10 characters here, in ProgramVariables and in PicturePath, so
    // all three agree.
    if (n == "ENDUNG") return report::Value::ofText(s.extension.left(10).toStdString());
    if (n == "BILDER") return report::Value::ofText(s.pictures.toStdString());
    if (n == "INSTITUT") return report::Value::ofText(s.institute.toStdString());
    if (n == "BILDPRG") return report::Value::ofText(s.viewer.toStdString());
    return std::nullopt;
}

report::Value Zahl2Text(const report::Value& argument) {
    const double d = argument.toNumber();
    // -2.7 truncates to -2 and gives "minus zwei". 3e9 lies outside 32 bits, so the word is empty
    // and the result is the number 0.
    const std::string word = tabulon::reports::NumberWordOfValue(std::trunc(d));
    // Outside 32 bits the number stays a number.
    if (word.empty()) return report::Value::ofNumber(0, 0);
    return report::Value::ofText(word);
}

QString PicturePath(const ReportSettings& s, const QString& v) {
    // A value holding the character 0xFF yields an empty path, which leaves the picture untouched.
    if (v.contains(QChar(0xFF))) return {};
    QString path = s.pictures + QLatin1Char('/') + v;
    // The extension is appended as it is. BILDER "/p", value "123" and ENDUNG ".JPG" give
    // "/p/123.JPG", while "123.png" stays unchanged.
    if (!v.contains(QLatin1Char('.'))) path += s.extension.left(10);
    return path;
}

report::Environment MakeEnvironment(const ReportSettings& settings, std::function<uint32_t()> recno,
                                    OrderAndFilter functions) {
    report::Environment env;
    env.variables = ProgramVariables(settings);
    // An empty recno function makes RECNO 0.
    env.getValue = [settings, recno](const std::string& name) {
        return ProgramValue(name, settings, recno ? recno() : 0);
    };
    env.userFunction =
        [functions](const std::string& name,
                    const std::vector<report::Value>& args) -> std::optional<report::Value> {
        if (name == "ZAHL2TEXT") {
            // Any argument count other than one is an expression error.
            if (args.size() != 1) throw report::ExprError("ZAHL2TEXT braucht ein Argument");
            return Zahl2Text(args[0]);
        }
        if (name == "SETINDEX" || name == "SETQUERY") {
            // A missing argument passes an empty text, and an unset callback makes the call do
            // nothing. Both functions return empty text, so they print nothing.
            const QString text =
                args.empty() ? QString() : QString::fromStdString(args[0].toText());
            const auto& f = name == "SETINDEX" ? functions.setIndex : functions.setQuery;
            if (f) f(text);
            return report::Value::ofText(std::string());
        }
        return std::nullopt;
    };
    env.beforePrintPicture = [settings](const std::string& firstLine, const std::string& value,
                                        QImage& image) {
        // A first line holding "[" contains an expression, so its evaluated value names the
        // picture; otherwise the trimmed line itself is the file name.
        const bool hasExpr = firstLine.find('[') != std::string::npos;
        const QString path =
            PicturePath(settings, QString::fromStdString(hasExpr ? value : firstLine).trimmed());
        if (path.isEmpty()) return true;
        // A missing file clears the image rather than keeping the previous one. The handler
        // returns true on every path.
        if (QFileInfo(path).isFile())
            image.load(path);
        else
            image = QImage();
        return true;
    };
    return env;
}

} // namespace tabulon::app::reports
