/*
 * Adapts an open engine table to the report's DataSet interface. first() must be called before
 * next(): it positions the table either on the remembered record or on the first record that is
 * not delete-marked, and the done_ flag then makes every later next() fail. field() resolves names
 * to cached field numbers and turns the raw field by its type into a report Value. evaluate()
 * compiles each expression once in the table's code page and caches it.
 */
#include "report/EngineDataSet.h"

#include "engine/CodePage.h"
#include "engine/Error.h"
#include "engine/Expression.h"
#include "engine/Table.h"

namespace tabulon::report {

// current_ takes the table's record number at construction, so the Current range prints the record
// that was current then unless setCurrentRecord changes it.
EngineDataSet::EngineDataSet(engine::Table& table, Range range, std::string codePage)
    : table_(table), range_(range), codePage_(std::move(codePage)), current_(table.recno()) {}

EngineDataSet::~EngineDataSet() = default;

std::string EngineDataSet::utf8(const std::string& bytes) const {
    // Only texts with a byte of 0x80 or above are passed to the converter; pure ASCII bytes come
    // back unchanged.
    for (unsigned char c : bytes)
        if (c >= 0x80) return engine::convertCodePage(bytes, codePage_.c_str(), "UTF-8");
    return bytes;
}

// Steps forward past delete-marked records; true when it stops on a record, false at end of file.
bool EngineDataSet::skipDeleted() {
    while (!table_.eof() && table_.deleted())
        table_.skip(1);
    return !table_.eof();
}

bool EngineDataSet::first() {
    position_ = 0;
    done_ = false;
    if (range_ == Range::Current) {
        // Record number 0, or one beyond the record count, leaves nothing to print; done_ keeps
        // next() false as well.
        if (current_ == 0 || current_ > table_.recordCount()) {
            done_ = true;
            return false;
        }
        table_.go(current_);
        position_ = 1;
        return !table_.eof();
    }
    table_.goTop();
    if (!skipDeleted()) {
        done_ = true;
        return false;
    }
    position_ = 1;
    return true;
}

bool EngineDataSet::next() {
    // The Current range holds at most one record, so next() always ends it.
    if (done_ || range_ == Range::Current) {
        done_ = true;
        return false;
    }
    table_.skip(1);
    if (!skipDeleted()) {
        done_ = true;
        return false;
    }
    ++position_;
    return true;
}

long EngineDataSet::count() {
    if (range_ == Range::Current) return 1;
    const long q = table_.queryRecordCount();
    // The query's count is used only when a query expression is set and the count is not negative;
    // otherwise the table's record count is returned.
    return q >= 0 && !table_.queryExpression().empty() ? q
                                                       : static_cast<long>(table_.recordCount());
}

long EngineDataSet::position() {
    return position_;
}

std::vector<std::string> EngineDataSet::fieldNames() {
    std::vector<std::string> names;
    for (const auto& f : table_.fields())
        names.push_back(f.name);
    return names;
}

std::optional<Value> EngineDataSet::field(const std::string& name) {
    // The cache is searched by the name as given but filled under its upper-case form; a field
    // number of 0 or less means no such field, and nullopt lets the caller look elsewhere.
    auto it = numbers_.find(name);
    if (it == numbers_.end())
        it = numbers_.emplace(upperAscii(name), table_.fieldNumber(name)).first;
    const int n = it->second;
    if (n <= 0) return std::nullopt;
    const engine::FieldInfo& f = table_.fields()[static_cast<size_t>(n - 1)];
    // A known field at end of file yields a Null value rather than nullopt.
    if (table_.eof()) return Value{};
    switch (f.type) {
    case 'N':
    case 'F':
    case 'I':
    case 'Y':
    case 'B': {
        // A 'B' field that is a memo takes the text path below. 'I' fields always get 0 decimals,
        // the other numeric types keep their declared decimals.
        if (f.type == 'B' && f.isMemo()) break;
        const auto d = table_.getNumber(n);
        if (!d) return Value{};
        return Value::ofNumber(*d, f.type == 'I' ? 0 : static_cast<int>(f.decimals));
    }
    case 'D':
        return Value::ofDate(table_.getDate(n));
    case 'L': {
        const auto b = table_.getLogical(n);
        if (!b) return Value{};
        return Value::ofLogical(*b);
    }
    default:
        break;
    }
    std::string s = f.isMemo() ? table_.getMemo(n) : table_.getString(n);
    // Fixed-width character fields lose their trailing blanks; memos keep them, and binary fields
    // keep their raw bytes without conversion.
    if (!f.isMemo())
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
    return Value::ofText(f.binary() ? s : utf8(s));
}

std::optional<Value> EngineDataSet::evaluate(const std::string& expression) {
    try {
        // The cache key is the UTF-8 text, but the engine compiles the text after it is converted
        // to the table's code page; engine errors are rethrown as ExprError so callers see a
        // single error type.
        auto it = compiled_.find(expression);
        if (it == compiled_.end()) {
            const std::string bytes =
                engine::convertCodePage(expression, "UTF-8", codePage_.c_str());
            it = compiled_.emplace(expression, engine::Expression::compile(bytes, &table_)).first;
        }
        const engine::Value v = it->second->evaluate();
        switch (v.type) {
        case engine::ExprType::Character:
            return Value::ofText(utf8(v.text));
        case engine::ExprType::Numeric:
            return Value::ofNumber(v.number);
        case engine::ExprType::Logical:
            return Value::ofLogical(v.logical);
        case engine::ExprType::Date:
            return Value::ofDate(v.date);
        case engine::ExprType::Invalid:
            return Value{};
        }
    } catch (const engine::EngineError& e) {
        throw ExprError(e.what());
    }
    return Value{};
}

} // namespace tabulon::report
