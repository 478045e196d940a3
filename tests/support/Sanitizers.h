// Whether this test binary runs under AddressSanitizer, which reserves vast
// address space of its own, so address-space caps must be left off there.
#ifndef KORVAN_TESTS_SUPPORT_SANITIZERS_H
#define KORVAN_TESTS_SUPPORT_SANITIZERS_H

namespace korvan_test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace korvan_test

#endif
