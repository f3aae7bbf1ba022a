#pragma once
// Texts cross the library boundary as zero-terminated Windows-1252 strings.
#include <QByteArray>
#include <QString>

namespace zebtools {

QString fromAnsi(const char* text); // nullptr gives an empty text
QString fromAnsi(const QByteArray& bytes);
QByteArray toAnsi(const QString& text); // characters outside the code page become '?'

} // namespace zebtools
