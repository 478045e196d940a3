// How large a document's text may be. libxml2 reads at most an int's worth
// of input, and a host string's length is an int, so markup of 2 GiB or
// more can neither be handed to the host nor read back from a file. And how
// much of a decoded internal subset is read ahead of the parser.
#ifndef KORVAN_ENGINE_SIZE_LIMITS_H
#define KORVAN_ENGINE_SIZE_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace korvan::engine {

constexpr size_t kMaxDocumentBytes = INT32_MAX;

#ifdef KORVAN_FAULT_INJECTION
// The fault-injection build lets a test lower the limit, so that what
// happens at it can be seen without building gigabytes.
size_t MaxMarkupBytes();
void SetMaxMarkupBytes(size_t bytes);  // 0 restores kMaxDocumentBytes
#else
constexpr size_t MaxMarkupBytes() { return kMaxDocumentBytes; }
#endif

// How much of an internal subset the parser decodes is read ahead of it to
// be kept as read (see parse/ParseWatch.cpp); of a longer one, only what
// the parser's buffer still holds, and where that is not all of it, the
// declarations are written one by one.
constexpr size_t kMaxSubsetReadAhead = size_t{64} << 20;

#ifdef KORVAN_FAULT_INJECTION
size_t MaxSubsetReadAhead();
void SetMaxSubsetReadAhead(size_t bytes);  // 0 restores kMaxSubsetReadAhead
#else
constexpr size_t MaxSubsetReadAhead() { return kMaxSubsetReadAhead; }
#endif

}  // namespace korvan::engine

#endif
