#pragma once
// Table text is Windows-1252 bytes; the user interface works in QString.
#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace tabulon::db {

// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the same code points so every
// byte survives a round trip; characters outside the code page become '?'.
QString fromAnsi(std::string_view bytes);
inline QString fromAnsi(const QByteArray& bytes) {
    return fromAnsi(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}
std::string toAnsiString(const QString& text);
inline QByteArray toAnsi(const QString& text) {
    const std::string s = toAnsiString(text);
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace tabulon::db
