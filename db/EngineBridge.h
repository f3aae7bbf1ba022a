#pragma once
// The engine calls of the dataset for orders, filters, queries and scopes, kept
// in one place so the dataset follows the engine's order and filter interface.
#include <cstdint>
#include <cctype>
#include <string>

#include "engine/Table.h"

namespace tabulon::db::bridge {

int openIndex(engine::Table& table, const std::string& path); // order of the opened index
void closeIndexes(engine::Table& table);
int order(engine::Table& table);
void setOrder(engine::Table& table, int order);
void setOrderByName(engine::Table& table, const std::string& name); // empty = record order
int orderCount(engine::Table& table);
std::string tagName(engine::Table& table, int order);
int orderOfTag(engine::Table& table, const std::string& tag); // 0 = none
std::string indexKey(engine::Table& table);
bool seek(engine::Table& table, const std::string& key, bool soft);
void setScope(engine::Table& table, const std::string& low, const std::string& high);
void clearScope(engine::Table& table);
void setFilter(engine::Table& table, const std::string& expression); // empty clears
void setQuery(engine::Table& table, const std::string& expression);  // empty clears
uint32_t queryRecordCount(engine::Table& table);

} // namespace tabulon::db::bridge
