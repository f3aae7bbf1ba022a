#pragma once
#include <memory>
#include <string>

#include "engine/expr/Node.h"

namespace tabulon::engine::expr {

// Parses an expression text into a tree; throws ExpressionError.
class Parser {
public:
    Parser(const std::string& source, Table* table);
    ~Parser();
    NodePtr parse();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tabulon::engine::expr
