// The global operator new and delete of a test binary routed through the
// allocation seam (engine/FaultInjection.h), so that the N-th allocation the
// seam is told to fail fails here too, as bad_alloc or as a null pointer.
// Include it in exactly one source file of the binary: it defines the
// replacement operators, which a program may have only once.
#ifndef KORVAN_TEST_FAULT_FAILING_OPERATOR_NEW_H
#define KORVAN_TEST_FAULT_FAILING_OPERATOR_NEW_H

#include <cstdlib>
#include <new>

#include "engine/FaultInjection.h"

void* operator new(std::size_t size) {
    if (korvan::engine::fault::AllocationFails()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return korvan::engine::fault::AllocationFails() ? nullptr : std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// GCC takes these for a free() of memory that operator new gave, which is
// what they are for: the operator new above hands out malloc()'s memory.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
