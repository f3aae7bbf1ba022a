#include "engine/FilterState.h"

namespace tabulon::engine {

bool Table::passesFilter() { return true; }
bool Table::hasFilter() const { return false; }

} // namespace tabulon::engine
