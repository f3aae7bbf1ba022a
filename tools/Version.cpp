// How the program learns which version of this library it loaded: the export
// ZebVersion returns major << 16 | minor (the high and low word of the version).
#include "tools/Export.h"

ZEB_EXPORT int32_t ZebVersion() {
    return (int32_t(ZEBTOOLS_VERSION_MAJOR) << 16) | int32_t(ZEBTOOLS_VERSION_MINOR);
}
