#include "db/EngineBridge.h"

#include <filesystem>

namespace tabulon::db::bridge {

using engine::EngineError;
using engine::ErrorCode;

// Until the engine's order and filter interface is in place the dataset works in
// record order only; every request for more says so instead of pretending.
namespace {
[[noreturn]] void unavailable(engine::Table& table, const std::string& what) {
    throw EngineError(ErrorCode::Unsupported, what + " is not available.\rFile: " + table.path(),
                      table.path());
}
} // namespace

int openIndex(engine::Table& table, const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw EngineError(ErrorCode::OpenFailed, "Index file does not exist.\rFile: " + path, path);
    unavailable(table, "Opening an index");
}
void closeIndexes(engine::Table&) {}
int order(engine::Table&) { return 0; }
void setOrder(engine::Table& table, int order) {
    if (order != 0) unavailable(table, "Index order " + std::to_string(order));
}
int orderCount(engine::Table&) { return 0; }
std::string tagName(engine::Table&, int) { return {}; }
int orderOfTag(engine::Table&, const std::string&) { return 0; }
std::string indexKey(engine::Table&) { return {}; }
bool seek(engine::Table& table, const std::string&, bool) { unavailable(table, "Seek"); }
void setScope(engine::Table& table, const std::string&, const std::string&) {
    unavailable(table, "Scope");
}
void clearScope(engine::Table&) {}
void setFilter(engine::Table& table, const std::string& expression) {
    if (!expression.empty()) unavailable(table, "Filter");
}
void setQuery(engine::Table& table, const std::string& expression) {
    if (!expression.empty()) unavailable(table, "Query");
}
uint32_t queryRecordCount(engine::Table& table) { return table.recordCount(); }

} // namespace tabulon::db::bridge
