#pragma once
// Windows initialization files as the program and the tools library share them:
// Windows-1252 text with CR LF, "[Section]" headers, "Key=Value" entries, ";"
// comments. Section and key names compare without regard to case.
#include <QByteArray>
#include <QList>
#include <QString>

#include "db/Ansi.h"

namespace tabulon::appdata {

// Windows-1252 <-> QString (lossless for every byte).
using db::fromAnsi;
using db::toAnsi;

class IniFile {
public:
    explicit IniFile(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    // Reads like the platform's profile reader: the first section of that name,
    // inside it the first entry of that key (up to the next section header; empty
    // lines do not end a section). Blanks around the value are removed, and one
    // pair of enclosing quotes. A missing file, section or key gives the default.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = {}) const;
    // Decimal with optional sign, or hexadecimal after "0x" / "$"; anything else,
    // and an empty value, gives the default.
    int readInt(const QString& section, const QString& key, int defaultValue) const;
    // true when the section has the key (value may be empty).
    bool hasKey(const QString& section, const QString& key) const;

    // Writes one key like the platform's profile writer: replaces the first entry
    // of the key in the first section of that name, else appends the entry after
    // the section's last non-empty line, else appends the section at the end of
    // the file. Every other line stays as it was. Returns false when the file
    // cannot be written (it is then unchanged).
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInt(const QString& section, const QString& key, int value);

    // Whole-file line access for writers that keep the file's lines themselves.
    // Lines come without their end (CR LF, LF or CR); a missing file gives an
    // empty list and exists = false.
    static QList<QByteArray> readLines(const QString& path, bool* exists = nullptr);
    // Writes the lines with CR LF through a temporary file renamed into place.
    static bool writeLines(const QString& path, const QList<QByteArray>& lines);

    // Line classification shared with the line-preserving writer.
    // Section name of a "[Name]" line (blanks around allowed), null when not one.
    static QString sectionOf(const QByteArray& line);
    // Key of a "Key=Value" entry (trimmed), null for comments, headers and others.
    static QString keyOf(const QByteArray& line);

private:
    QString path_;
};

} // namespace tabulon::appdata
