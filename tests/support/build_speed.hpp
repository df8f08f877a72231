#pragma once
// Instrumented builds run the same code several times slower: a test's time
// limit for the work it measures is its plain-build limit times this factor.
namespace qv::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowdown = 3;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

}  // namespace qv::test
