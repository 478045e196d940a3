// How large a document's text may be. libxml2 reads at most an int's worth
// of input, and a host string's length is an int, so markup of 2 GiB or
// more can neither be handed to the host nor read back from a file.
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

}  // namespace korvan::engine

#endif
