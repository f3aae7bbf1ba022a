/*
 * Registers the program as the user's handler of the DBF MIME type on a freedesktop desktop.
 * RegisterFileType writes a desktop entry into the user's applications folder and sets that entry
 * as the default in mimeapps.list. Each file is written only when its new bytes differ from what
 * is on disk. Writes go through QSaveFile, which replaces the target only on a successful commit.
 */
#include "app/main/FileType.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace tabulon::app {

namespace {

const QString kMime = QStringLiteral("application/x-dbf");
const QString kEntry = QStringLiteral("tabulon.desktop");

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A missing or unreadable file reads as empty. That never equals the non-empty entry, and it
    // counts as a list with no lines.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    // The folder is created first because the applications or config folder may not exist yet.
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(bytes);
    return f.commit();
}

// Quotes an Exec argument as the desktop entry format wants it.
QString execQuoted(const QString& path) {
    QString q = path;
    // The backslash is escaped first so the backslashes added for the other characters are not
    // doubled again; for example, a$b becomes "a\$b".
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    q.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    q.replace(QLatin1Char('`'), QStringLiteral("\\`"));
    q.replace(QLatin1Char('$'), QStringLiteral("\\$"));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Sets key=value in [section] of a mimeapps.list, keeping every other line.
QByteArray withDefault(const QByteArray& old, const QByteArray& section, const QByteArray& key,
                       const QByteArray& value) {
    QList<QByteArray> lines = old.split('\n');
    // split leaves an empty last element after the final newline; dropping it stops join from
    // adding a blank line on each run.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    int header = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].trimmed() == '[' + section + ']') {
            header = i;
            break;
        }
    if (header < 0) {
        // With no such section yet, the header and the key are appended at the end.
        lines << '[' + section + ']' << key + '=' + value;
    } else {
        int i = header + 1;
        bool done = false;
        // The scan stops at the next section header, so the same key in a later section is not
        // touched.
        for (; i < lines.size() && !lines[i].trimmed().startsWith('['); ++i) {
            const int eq = lines[i].indexOf('=');
            // eq > 0 skips lines without '=' and lines starting with it. The key is compared
            // trimmed, so "application/x-dbf = other.desktop" is replaced too.
            if (eq > 0 && lines[i].left(eq).trimmed() == key) {
                lines[i] = key + '=' + value;
                done = true;
                break;
            }
        }
        // A missing key goes right after the header.
        if (!done) lines.insert(header + 1, key + '=' + value);
    }
    return lines.join('\n') + '\n';
}

} // namespace

bool RegisterFileType(const QString& programPath) {
    const QString apps =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications/";
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // An applications path that is not absolute, or no config location, returns false without
    // writing anything.
    if (apps.startsWith(QLatin1Char('/')) == false || config.isEmpty()) return false;

    const QByteArray entry = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Tabulon\n"
                                            "Comment=Datenbanktabellen bearbeiten\n"
                                            "Exec=%1 %f\n"
                                            "MimeType=%2;\n"
                                            "Terminal=false\n"
                                            "Categories=Office;Database;\n")
                                 .arg(execQuoted(programPath), kMime)
                                 .toUtf8();
    bool wrote = false;
    // Comparing the full bytes makes a later start with the same program path write nothing.
    if (readAll(apps + kEntry) != entry) {
        if (!writeAll(apps + kEntry, entry)) return false;
        wrote = true;
    }
    const QString list = config + QStringLiteral("/mimeapps.list");
    const QByteArray old = readAll(list);
    const QByteArray updated =
        withDefault(old, "Default Applications", kMime.toUtf8(), kEntry.toUtf8());
    // The list is rewritten only when the default changed, for example when another program held
    // the association.
    if (updated != old) {
        writeAll(list, updated);
        wrote = true;
    }
    return wrote;
}

} // namespace tabulon::app
