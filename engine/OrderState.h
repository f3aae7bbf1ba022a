#pragma once
// The orders (index files and tags) attached to a table.
#include "engine/Table.h"

namespace tabulon::engine {

struct Table::OrderState {
};

} // namespace tabulon::engine
