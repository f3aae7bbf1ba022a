// Fuzz target: one input is a report file. It is read strictly; what is read
// is written and read back (must give the same report), and every text and
// condition is split into its expressions. Refusals are ReportFileError and
// ExprError; anything else (crash, hang, other exception) is a finding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "report/Expr.h"
#include "report/ReportFile.h"

using namespace tabulon::report;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Report r;
    try {
        r = parseReport(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const ReportFileError&) {
        return 0;
    }
    if (!(parseReport(serializeReport(r)) == r)) std::abort();
    for (const Band& b : r.bands) {
        try {
            Template::parse(b.condition);
        } catch (const ExprError&) {
        }
        for (const ReportObject& o : b.objects) {
            try {
                Template::parse(o.text);
            } catch (const ExprError&) {
            }
        }
    }
    return 0;
}
