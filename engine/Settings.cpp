#include "engine/Settings.h"

namespace tabulon::engine {

EngineSettings& settings() {
    static EngineSettings s;
    return s;
}

} // namespace tabulon::engine
