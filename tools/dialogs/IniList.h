#pragma once
// The settings writer: the whole file is held as lines, keys are changed or
// inserted and the lines are saved again, so comments and foreign keys survive.
#include <QString>
#include <QStringList>

namespace zebtools {

class TIniList {
public:
    // Reads the file (Windows-1252, CR LF or LF). A file that does not exist starts
    // with the line "; NoTitle". Returns false when the file exists but cannot be
    // read; such a file is never saved.
    bool load(const QString& path);
    // Changes the key inside its section or inserts it. A key is looked for only
    // between its section header and the next empty line or section header; a
    // missing key goes directly below the header, a missing section at the end
    // after an empty line. Names compare without regard to case.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    // Writes the lines with CR LF in Windows-1252, replacing the file in one step.
    bool save() const;

    const QStringList& lines() const { return lines_; }

private:
    QString path_;
    QStringList lines_;
    bool loaded_ = false;
};

} // namespace zebtools
