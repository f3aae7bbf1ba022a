/*
 * Implements TIniList. load reads the whole file into lines, writeString and writeInteger edit
 * those lines in place, and save writes them back. A successful load must come first, since only
 * load sets path_ and loaded_, which save checks.
 */
#include "tools/dialogs/IniList.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "tools/Ansi.h"

namespace zebtools {
namespace {

// Larger files make load fail, which leaves the list unloaded.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024; // a settings file is never this large

// "[Name]" gives "Name"; anything else an empty text.
QString sectionOf(const QString& line) {
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('['))) return {};
    const int end = t.indexOf(QLatin1Char(']'));
    if (end < 0) return {};
    // The text between '[' and the first ']', trimmed: "[ Main ] ; x" gives "Main".
    return t.mid(1, end - 1).trimmed();
}

bool isSectionLine(const QString& line) {
    const QString t = line.trimmed();
    return t.startsWith(QLatin1Char('[')) && t.contains(QLatin1Char(']'));
}

} // namespace

bool TIniList::load(const QString& path) {
    path_ = path;
    lines_.clear();
    // The state is cleared before any check, so a failed load leaves nothing that save would
    // write.
    loaded_ = false;
    QFileInfo info(path);
    if (!info.exists()) {
        lines_ << QStringLiteral("; NoTitle");
        loaded_ = true;
        return true;
    }
    if (!info.isFile() || info.size() > kMaxFileSize) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return false;
    QString text = fromAnsi(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    lines_ = text.split(QLatin1Char('\n'));
    // Without this, a file ending in a line break would keep an empty last line, and every load
    // and save cycle would add one more blank line.
    if (!lines_.isEmpty() && lines_.last().isEmpty()) lines_.removeLast(); // final line end
    loaded_ = true;
    return true;
}

void TIniList::writeString(const QString& section, const QString& key, const QString& value) {
    const QString entry = key + QLatin1Char('=') + value;
    int header = -1;
    for (int i = 0; i < lines_.size(); ++i) {
        if (isSectionLine(lines_[i]) &&
            sectionOf(lines_[i]).compare(section, Qt::CaseInsensitive) == 0) {
            header = i;
            break;
        }
    }
    if (header < 0) {
        // The empty line keeps the new section apart from the previous one.
        lines_ << QString() << QLatin1Char('[') + section + QLatin1Char(']') << entry;
        return;
    }
    for (int i = header + 1; i < lines_.size(); ++i) {
        const QString& line = lines_[i];
        if (line.trimmed().isEmpty() || isSectionLine(line)) break;
        // Comment lines and lines without '=' are passed over; only an empty line or the next
        // header ends the search.
        if (line.trimmed().startsWith(QLatin1Char(';'))) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            // The whole line is replaced, so the key takes the spelling passed in, and any spacing
            // around '=' is lost.
            lines_[i] = entry;
            return;
        }
    }
    lines_.insert(header + 1, entry);
}

void TIniList::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

bool TIniList::save() const {
    if (!loaded_ || path_.isEmpty()) return false;
    QByteArray bytes;
    for (const QString& line : lines_) {
        bytes += toAnsi(line);
        bytes += "\r\n";
    }
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes) != bytes.size()) {
        // On a short write the temporary file is discarded and the old file stays as it was;
        // commit replaces the file only after everything was written.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace zebtools
