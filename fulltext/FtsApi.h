#pragma once
// Handle-style calls over FullTextIndex, in the shape the program's data module
// uses: texts are zero-terminated Windows-1252 strings, handles are positive,
// negative results are errors (FullTextIndex::k*).
#include <cstdint>

namespace tabulon::fulltext {

// The numeric arguments of create and open other than the mode are accepted
// and ignored; mode 2 opens read-only, any other mode read-write. A damaged or
// foreign file still gets a handle from FtsOpen: FtsNumRecs and FtsSet then
// answer -13 and nothing is written to it. FtsNextRec answers 0 when no
// candidate is left; FtsVerify 1 when the text holds all words, else 0.
int32_t FtsCreate(const char* path, int32_t a = 20, int32_t b = 2, int32_t c = 1, int32_t d = 1);
int32_t FtsOpen(const char* path, int32_t a, int32_t mode);
void FtsClose(int32_t handle);
int32_t FtsAdd(int32_t handle, const char* text);
int32_t FtsReplace(int32_t handle, const char* text, int32_t recno);
int32_t FtsDelete(int32_t handle, int32_t recno);
int32_t FtsUnDelete(int32_t handle, int32_t recno);
int32_t FtsNumRecs(int32_t handle);
// One transaction for the writes in between (FullTextIndex::beginBatch); FtsClose
// commits an open batch.
int32_t FtsBeginBatch(int32_t handle);
int32_t FtsCommitBatch(int32_t handle);
int32_t FtsSet(int32_t handle, const char* words);
int32_t FtsNextRec(int32_t handle);
int32_t FtsVerify(int32_t handle, const char* text, const char* words, int32_t mode = 3);
const char* FtsVersion();

class FullTextIndex;
// The index behind a handle, nullptr for an unknown one.
FullTextIndex* FtsIndex(int32_t handle);

} // namespace tabulon::fulltext
