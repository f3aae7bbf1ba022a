#include "engine/OrderState.h"

namespace tabulon::engine {

bool Table::hasActiveOrder() const { return false; }
uint32_t Table::orderStep(OrderStep) { return 0; }
void Table::ordersBeforeWrite(uint32_t, std::string_view) {}
void Table::ordersAfterWrite(uint32_t, std::string_view, bool) {}
void Table::ordersAfterPack() {}
void Table::ordersClose() {}

} // namespace tabulon::engine
