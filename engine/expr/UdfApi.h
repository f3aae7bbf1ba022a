#pragma once
// The small C interface between the engine and libraries of user-defined
// functions. The engine hands a library its memo reader right after loading it
// when the library exports ExfuncBindEngine.
#ifdef __cplusplus
extern "C" {
#endif

// Memo text of the named field in the record being evaluated; "" when the field
// is no memo, the memo is empty or no record is current. The text stays valid
// until the next call.
typedef const char* (*TabulonGetMemoFn)(const char* fieldName);

__attribute__((visibility("default"))) const char* TabulonGetMemo(const char* fieldName);

// Exported by a function library that wants the memo reader (optional).
typedef void (*ExfuncBindEngineFn)(TabulonGetMemoFn getMemo);

#ifdef __cplusplus
}
#endif
