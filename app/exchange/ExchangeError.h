#pragma once
// A failed export: the German text for the user (UTF-8).
#include <QString>
#include <stdexcept>

namespace tabulon::app {

class ExchangeError : public std::runtime_error {
public:
    explicit ExchangeError(const QString& text)
        : std::runtime_error(text.toUtf8().toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

} // namespace tabulon::app
