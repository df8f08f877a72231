#pragma once
// Instrumented builds run the same code several times slower: a test's time
// limit for the work it measures is its plain-build limit times this factor.
namespace qv::test {

// ThreadSanitizer runs only the SSH tests, which wait on sockets more than they
// compute: there it measured no slower than AddressSanitizer.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowdown = 3;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

}  // namespace qv::test
