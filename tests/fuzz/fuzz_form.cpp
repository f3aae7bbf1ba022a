// Fuzz target: one input is a form file. It is read, put through the loading
// rules, written back, turned into its text form and compiled again; the input
// is also parsed as text. Reported damage is fine; a crash, a hang or a
// written file that does not read back is a finding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "designer/FormModel.h"
#include "designer/FormStream.h"

using namespace tabulon::designer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ReadResult r = ReadForm(bytes);
    ApplyLoadingRules(r, {});
    const std::string written = WriteForm(r.records);
    const ReadResult again = ReadForm(written);
    if (!r.records.empty() && (!again.ok || again.records.size() != r.records.size())) std::abort();
    // Names read from bytes need not be identifiers, so the text may not compile.
    TextToForm(FormToText(r.records));
    TextToForm(bytes);
    return 0;
}
