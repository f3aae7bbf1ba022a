#pragma once
// State of the filter, query and bitmap filter of a table.
#include "engine/Table.h"

namespace tabulon::engine {

struct Table::FilterState {
};

} // namespace tabulon::engine
