/*
 * Forwards each conversion to tabulon::db unchanged, first turning a null C string into an empty
 * text.
 */
#include "tools/Ansi.h"

#include "db/Ansi.h"

namespace zebtools {

QString fromAnsi(const QByteArray& bytes) { return tabulon::db::fromAnsi(bytes); }

QString fromAnsi(const char* text) {
    if (!text) return {};
    return tabulon::db::fromAnsi(std::string_view(text));
}

QByteArray toAnsi(const QString& text) { return tabulon::db::toAnsi(text); }

} // namespace zebtools
