/*
 * Passes the dataset's order, seek, scope, filter and query calls on to engine::Table. Most
 * functions forward their arguments unchanged. Two do more: orderOfTag looks up an order by tag
 * name without regard to letter case, and queryRecordCount changes a negative engine count into
 * the table's record count.
 */
#include "db/EngineBridge.h"

namespace tabulon::db::bridge {

int openIndex(engine::Table& table, const std::string& path) { return table.openIndex(path); }
void closeIndexes(engine::Table& table) { table.closeIndexes(); }
int order(engine::Table& table) { return table.activeOrder(); }
void setOrder(engine::Table& table, int order) { table.setOrder(order); }
void setOrderByName(engine::Table& table, const std::string& name) { table.setOrder(name); }
int orderCount(engine::Table& table) { return table.orderCount(); }
std::string tagName(engine::Table& table, int order) { return table.tagName(order); }

// Walks the table's order list and returns the number of the first entry whose name equals the tag
// when compared case-insensitively, so "custno" finds an order named "CUSTNO"; 0 when nothing
// matches.
int orderOfTag(engine::Table& table, const std::string& tag) {
    for (const auto& info : table.orderList()) {
        // Names of a different length can never be equal, so the per-character compare is skipped
        // for them.
        if (info.name.size() != tag.size()) continue;
        bool same = true;
        for (size_t i = 0; i < tag.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(info.name[i])) ==
                   std::toupper(static_cast<unsigned char>(tag[i]));
        if (same) return info.number;
    }
    return 0;
}

std::string indexKey(engine::Table& table) { return table.indexKey(); }
bool seek(engine::Table& table, const std::string& key, bool soft) { return table.seek(key, soft); }
void setScope(engine::Table& table, const std::string& low, const std::string& high) {
    table.setScope(low, high);
}
void clearScope(engine::Table& table) { table.clearScope(); }
void setFilter(engine::Table& table, const std::string& expression) { table.setFilter(expression); }
void setQuery(engine::Table& table, const std::string& expression) { table.setQuery(expression); }

// The engine reports the number of query hits; a negative result is replaced by the table's full
// record count, so the caller always gets an unsigned count.
uint32_t queryRecordCount(engine::Table& table) {
    const long hits = table.queryRecordCount();
    return hits < 0 ? table.recordCount() : static_cast<uint32_t>(hits);
}

} // namespace tabulon::db::bridge
