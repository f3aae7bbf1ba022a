// A tools library of version 1.2 for the binding's version check: it has the
// dialogs without a version requirement and an old version number.
#include <cstdint>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int32_t setupCalls = 0;
int32_t tipsCalls = 0;
} // namespace

FAKE_EXPORT int32_t ZebVersion() { return (1 << 16) | 2; }
FAKE_EXPORT uint8_t ZebSetup(int32_t, int32_t, const char*, int32_t*, int32_t*, int32_t*, int32_t*,
                             int32_t*, char**, char**, char**, char**, const char*, char**, void*) {
    ++setupCalls;
    return 1;
}
FAKE_EXPORT void ZebTips(int32_t, int32_t, const char*, const char*, int32_t flag, void*) {
    tipsCalls += flag + 1;
}
FAKE_EXPORT int32_t FakeSetupCalls() { return setupCalls; }
FAKE_EXPORT int32_t FakeTipsCalls() { return tipsCalls; }
