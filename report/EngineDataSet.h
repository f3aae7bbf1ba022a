#pragma once
// A report data set over an open engine table: all records in the table's
// order and filter, or only the record that was current. Delete-marked records
// are left out. Field texts are converted to UTF-8.
#include <map>
#include <memory>

#include "report/DataSet.h"

namespace tabulon::engine {
class Table;
class Expression;
} // namespace tabulon::engine

namespace tabulon::report {

class EngineDataSet : public DataSet {
public:
    enum class Range { All, Current };
    // codePage: iconv name of the table's text ("CP1252" for the program's tables).
    EngineDataSet(engine::Table& table, Range range = Range::All, std::string codePage = "CP1252");
    ~EngineDataSet() override;
    void setRange(Range range) { range_ = range; }
    // The record the Current range prints (default: the current one when made).
    void setCurrentRecord(uint32_t recno) { current_ = recno; }
    engine::Table& table() { return table_; }

    bool first() override;
    bool next() override;
    long count() override;
    long position() override;
    std::vector<std::string> fieldNames() override;
    std::optional<Value> field(const std::string& name) override;
    std::optional<Value> evaluate(const std::string& expression) override;

private:
    bool skipDeleted();
    std::string utf8(const std::string& bytes) const;
    engine::Table& table_;
    Range range_;
    std::string codePage_;
    uint32_t current_;
    bool done_ = false;
    long position_ = 0;
    std::map<std::string, int> numbers_; // upper-case name -> field number
    std::map<std::string, std::unique_ptr<engine::Expression>> compiled_;
};

} // namespace tabulon::report
