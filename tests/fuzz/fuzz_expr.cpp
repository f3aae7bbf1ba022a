// Fuzz target: one input is an expression text. It is parsed against a small
// table with fields of every type, evaluated on its records and on the blank
// record, type-tested and tried as filter and query. Expression faults are
// engine errors; anything else (crash, hang, other exception) is a finding.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/Date.h"
#include "engine/Expression.h"
#include "engine/Settings.h"
#include "engine/Table.h"

using namespace tabulon::engine;

namespace {

Table& fixture() {
    static std::unique_ptr<Table> t = [] {
        std::string dir = "/tmp/tabulon-fuzz-expr-" + std::to_string(::getpid());
        ::mkdir(dir.c_str(), 0700);
        std::atexit([] {
            std::filesystem::remove_all("/tmp/tabulon-fuzz-expr-" + std::to_string(::getpid()));
        });
        auto table = Table::create(dir + "/KUNDEN.DBF", CreateLevel::DBase3,
                                   {{"NAME", 'C', 10, 0},
                                    {"BETRAG", 'N', 8, 2},
                                    {"GEBDAT", 'D', 8, 0},
                                    {"AKTIV", 'L', 1, 0},
                                    {"NOTIZ", 'M', 10, 0}});
        const char* names[] = {"Meier", "", "M\xFCller"};
        for (int i = 0; i < 3; ++i) {
            table->appendBlank();
            table->putString(1, names[i]);
            table->putNumber(2, i * 12.5 - 10);
            if (i != 1) table->putDate(3, julianFromYmd(1970 + i, 3, 25));
            table->putLogical(4, i == 0);
            if (i == 2) table->putMemo(5, "Rom");
            table->commit();
        }
        table->go(2);
        table->deleteRecord();
        table->commit();
        return table;
    }();
    return *t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    Table& t = fixture();
    settings().errorLevel = 1;
    try {
        auto e = Expression::compile(text, &t);
        (void)e->type();
        (void)e->width();
        try {
            (void)e->evaluateBlank();
        } catch (const EngineError&) {
        }
        for (t.goTop(); !t.eof(); t.skip()) {
            try {
                (void)e->evaluate();
                (void)e->evalString();
            } catch (const EngineError&) {
            }
        }
    } catch (const EngineError&) {
    }
    (void)t.evalTest(text);
    (void)expressionTypeLetter(text, &t);
    settings().errorLevel = 0;
    (void)t.setFilter(text);
    (void)t.setQuery(text);
    t.goTop();
    t.skip(-1);
    (void)t.setFilter("");
    (void)t.setQuery("");
    settings().errorLevel = 1;
    return 0;
}
