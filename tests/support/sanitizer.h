// Whether this build runs under AddressSanitizer. Its shadow memory needs an
// address space of terabytes, and it keeps freed blocks in a quarantine, so
// an address-space limit would stop it and a resident size says nothing of
// the program's own memory there: such checks are for the normal build.
#pragma once

namespace test_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace test_support
