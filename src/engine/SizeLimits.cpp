/*
 * Backs the two size limits with variables that setters change at run time; without
 * KORVAN_FAULT_INJECTION the header's constexpr functions serve instead.
 */
#include "engine/SizeLimits.h"

#ifdef KORVAN_FAULT_INJECTION
namespace korvan::engine {
namespace {
// Both start at the ordinary limits, so nothing differs until a setter is called.
size_t g_maxMarkupBytes = kMaxDocumentBytes;
size_t g_maxSubsetReadAhead = kMaxSubsetReadAhead;
}  // namespace
size_t MaxMarkupBytes() { return g_maxMarkupBytes; }
void SetMaxMarkupBytes(size_t bytes) { g_maxMarkupBytes = bytes ? bytes : kMaxDocumentBytes; }
size_t MaxSubsetReadAhead() { return g_maxSubsetReadAhead; }
void SetMaxSubsetReadAhead(size_t bytes) { g_maxSubsetReadAhead = bytes ? bytes : kMaxSubsetReadAhead; }
}  // namespace korvan::engine
#endif
