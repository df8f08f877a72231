#include <gtest/gtest.h>

#include "context/asset_table.hpp"

namespace qv::context {
namespace {

TEST(AssetLookup, FallsBackToTheMainPage) {
  for (const char* path : {"/index.html", "/index", "/", "/nowhere/at/all", "/%2e%2e/etc/passwd", "/../x"}) {
    auto a = serve_asset(path);
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->path, "/index.html") << path;
    EXPECT_EQ(a->content_type, "text/html");
    EXPECT_NE(a->bytes.find("<!doctype html>"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::context
