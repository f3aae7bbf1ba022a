#pragma once
// Entry points of the tools library: C names, looked up by name at run time.
#include <cstdint>

#define ZEB_EXPORT extern "C" __attribute__((visibility("default")))
