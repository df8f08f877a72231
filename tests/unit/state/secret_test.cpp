#include "state/secret.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(SecretString, CopiesMovesAndWipes) {
  std::string plain = "hunter2-passphrase";
  SecretString s = SecretString::adopt(plain);
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(s.view(), "hunter2-passphrase");
  SecretString copy = s;
  SecretString moved = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(moved.view(), copy.view());
  moved.append(std::string(100, 'x'));
  EXPECT_EQ(moved.size(), 118u);
  moved.wipe();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace qv
