#pragma once
// What the user reads of an error: the engine's messages are mapped to German
// by one table, keeping their details (file, field, record number). Errors of
// typed input are German already and pass unchanged.
#include <QString>
#include <exception>
#include <string>

#include "engine/Error.h"

namespace tabulon::db {

// Typed text that a field refuses; the message is the one the user sees.
class InputError : public engine::EngineError {
public:
    InputError(const QString& message, const QString& field);
    const QString& message() const { return message_; }
    const QString& fieldName() const { return field_; }

private:
    QString message_, field_;
};

// The German text for any exception the program catches.
QString ErrorText(const std::exception& e);
// The German text for an engine message (as the engine wrote it, bytes in the
// locale's or the table's code page); code and file help when no rule matches.
QString ErrorText(const std::string& message, engine::ErrorCode code, const std::string& file = {});

} // namespace tabulon::db
