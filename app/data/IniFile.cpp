/*
 * Reads and writes single values in an INI-style text file, rereading the whole file on every
 * call, so nothing is cached between calls. Lines are split at CR, LF or CRLF. locate finds the
 * first section whose header matches case-insensitively and the first matching key within it.
 * Reads return the unquoted value or a default; writes change the line list in memory and replace
 * the file through QSaveFile, ending every line with CRLF. Text passes through fromAnsi and toAnsi
 * at each boundary.
 */
#include "app/data/IniFile.h"

#include <QFile>
#include <QSaveFile>

namespace tabulon::appdata {

namespace {

QByteArray trimmedBytes(const QByteArray& line) { return line.trimmed(); }

struct Located {
    int section = -1; // index of the header line, -1 = none
    int entry = -1;   // index of the entry line, -1 = none
    // Inserted keys go after this line, so blank lines at the end of a section stay after the new
    // entry.
    int lastOfSection = -1; // last non-empty line of the section (header when empty)
};

// Only the first section with a matching name counts; any later duplicate header is never reached.
// Within that section the first matching key wins, while the scan goes on to the next header to
// find lastOfSection.
Located locate(const QList<QByteArray>& lines, const QString& section, const QString& key) {
    Located at;
    for (int i = 0; i < lines.size(); ++i) {
        const QString name = IniFile::sectionOf(lines[i]);
        if (name.isNull()) continue;
        if (at.section >= 0) break; // next section ends ours
        if (name.compare(section, Qt::CaseInsensitive) == 0) {
            at.section = i;
            at.lastOfSection = i;
        }
        if (at.section < 0) continue;
        for (int j = i + 1; j < lines.size(); ++j) {
            if (!IniFile::sectionOf(lines[j]).isNull()) break;
            if (!trimmedBytes(lines[j]).isEmpty()) at.lastOfSection = j;
            if (at.entry < 0) {
                const QString k = IniFile::keyOf(lines[j]);
                if (!k.isNull() && k.compare(key, Qt::CaseInsensitive) == 0) at.entry = j;
            }
        }
        break;
    }
    return at;
}

QString valueOf(const QByteArray& line) {
    const int eq = line.indexOf('=');
    QByteArray v = line.mid(eq + 1).trimmed();
    // Matching quotes around a value are removed: "abc" and 'abc' give abc, while "abc' stays as
    // written.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return fromAnsi(v);
}

} // namespace

QString IniFile::sectionOf(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    // A null QString, not an empty one, means the line is no header, and callers test isNull. Text
    // after ']' is ignored: "[ Main ] ;x" gives Main.
    if (t.size() < 2 || t.front() != '[') return {};
    const int close = t.indexOf(']');
    if (close < 0) return {};
    return fromAnsi(t.mid(1, close - 1).trimmed());
}

QString IniFile::keyOf(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    // Comment lines starting with ';', headers, and lines whose '=' is missing or comes first have
    // no key.
    if (t.isEmpty() || t.front() == ';' || t.front() == '[') return {};
    const int eq = t.indexOf('=');
    if (eq <= 0) return {};
    const QString key = fromAnsi(t.left(eq).trimmed());
    return key.isEmpty() ? QString() : key;
}

QList<QByteArray> IniFile::readLines(const QString& path, bool* exists) {
    QList<QByteArray> lines;
    QFile file(path);
    // A file that cannot be opened reads as no lines, with *exists set to false when asked.
    if (!file.open(QIODevice::ReadOnly)) {
        if (exists) *exists = false;
        return lines;
    }
    if (exists) *exists = true;
    const QByteArray all = file.readAll();
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] != '\r' && all[i] != '\n') continue;
        lines.append(all.mid(start, i - start));
        // CR followed by LF counts as one break, so "a\r\nb\nc" gives a, b and c; a last line
        // without a break is kept.
        if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < all.size()) lines.append(all.mid(start));
    return lines;
}

bool IniFile::writeLines(const QString& path, const QList<QByteArray>& lines) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    for (const QByteArray& line : lines) {
        file.write(line);
        file.write("\r\n", 2);
    }
    return file.commit();
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
    const QList<QByteArray> lines = readLines(path_);
    const Located at = locate(lines, section, key);
    if (at.entry < 0) return defaultValue;
    return valueOf(lines[at.entry]);
}

int IniFile::readInt(const QString& section, const QString& key, int defaultValue) const {
    QString text = readString(section, key).trimmed();
    if (text.isEmpty()) return defaultValue;
    bool ok = false;
    int value = 0;
    // "$1F" and "0x1F" both read as hexadecimal 31, and "12" reads as decimal; empty or unparsable
    // text gives the default.
    if (text.startsWith(QLatin1Char('$')))
        value = text.mid(1).toInt(&ok, 16);
    else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool IniFile::hasKey(const QString& section, const QString& key) const {
    return locate(readLines(path_), section, key).entry >= 0;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    QList<QByteArray> lines = readLines(path_);
    const Located at = locate(lines, section, key);
    const QByteArray entry = toAnsi(key) + '=' + toAnsi(value);
    if (at.entry >= 0) {
        lines[at.entry] = entry;
    } else if (at.section >= 0) {
        // A missing key is inserted after the section's last non-empty line. A missing section is
        // appended, after a blank line when the file does not already end with one.
        lines.insert(at.lastOfSection + 1, entry);
    } else {
        if (!lines.isEmpty() && !lines.back().trimmed().isEmpty()) lines.append(QByteArray());
        lines.append('[' + toAnsi(section) + ']');
        lines.append(entry);
    }
    return writeLines(path_, lines);
}

bool IniFile::writeInt(const QString& section, const QString& key, int value) {
    return writeString(section, key, QString::number(value));
}

} // namespace tabulon::appdata
