#include <gtest/gtest.h>

#include <set>

#include "shell/invoke_key.hpp"

namespace qv::shell {
namespace {

TEST(InvokeKey, Z85OfTheReferenceVector) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello, sizeof hello), "HelloWorld");
}

TEST(InvokeKey, TwentyCharactersFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto k = make_invoke_key();
    EXPECT_EQ(k.size(), 20u);
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace qv::shell
