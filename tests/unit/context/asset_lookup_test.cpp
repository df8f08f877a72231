/*
 * Tests serve_asset, which maps a request path to an entry of a table of brotli-compressed files
 * and decompresses it. It falls back to /index.html when nothing usable matches. The first test
 * uses the built table; the others use a small table made here whose entries decompress to their
 * own names, so the bytes served show which entry answered.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/asset_table.hpp"

namespace qv::context {
namespace {

// Request paths against the real table: every miss ends at the main page.
TEST(AssetLookup, ServesThePathOrFallsBack) {
  struct Case {
    const char* request;
    const char* served;
  };
  // The lookup decodes percent escapes written in either case, drops a trailing slash and tries an
  // added .html. Matching is exact and case-sensitive, so .. or //, a decoded NUL, a bad escape or
  // other capitals all end at the main page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/tray-panel", "/tray-panel.html"},
      {"/tray-panel/", "/tray-panel.html"},
      {"/tray-panel.html", "/tray-panel.html"},
      {"/tray-panel.html/", "/tray-panel.html"},
      {"/notification-cards", "/notification-cards.html"},
      {"/vek-boot.js", "/vek-boot.js"},
      {"/licenses/nunito.txt", "/licenses/nunito.txt"},
      // percent-encoding is decoded before the lookup
      {"/tray%2Dpanel", "/tray-panel.html"},
      {"/vek%2dboot.js", "/vek-boot.js"},
      {"/licenses%2Fibm-plex-mono.txt", "/licenses/ibm-plex-mono.txt"},
      // names outside the table, however spelt, serve the main page
      {"/nowhere/at/all", "/index.html"},
      {"/%2e%2e/etc/passwd", "/index.html"},
      {"/../x", "/index.html"},
      {"/../vek-boot.js", "/index.html"},
      {"/assets/../vek-boot.js", "/index.html"},
      {"/..%2Fvek-boot.js", "/index.html"},
      {"//vek-boot.js", "/index.html"},
      {"/vek-boot.js%00", "/index.html"},
      {"/%", "/index.html"},
      {"/%zz", "/index.html"},
      {"/vek-boot.js%", "/index.html"},
      {"/VEK-BOOT.JS", "/index.html"},
  };
  for (const auto& c : cases) {
    auto a = serve_asset(c.request);
    ASSERT_TRUE(a) << c.request << ": " << a.error();
    EXPECT_EQ(a->path, c.served) << c.request;
  }
  auto main = serve_asset("/");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->content_type, "text/html");
  EXPECT_TRUE(main->bytes.starts_with("<!DOCTYPE html>"));
}

// Compresses with window bits 22 in text mode into a buffer of the largest possible size, then
// shrinks it to the size BrotliEncoderCompress reports.
std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table made here shows the order of the fallbacks and what a damaged entry does.
class MadeTable : public ::testing::Test {
 protected:
  std::vector<unsigned char> docs_html = brotli("docs.html"), docs_index = brotli("docs/index.html"),
                             guide_index = brotli("guide/index.html"), index = brotli("index.html"),
                             page = brotli("page"), page_html = brotli("page.html"),
                             big = brotli(std::string(300000, 'q')), broken_index = brotli("broken/index.html");
  // garbage is not a brotli stream, cut is the first half of big's stream, and the empty entry has
  // no bytes; each of them is unusable.
  std::vector<unsigned char> garbage{0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
  std::vector<unsigned char> cut = {big.begin(), big.begin() + static_cast<long>(big.size() / 2)};

  std::vector<EmbeddedAsset> table() const {
    return {
        {"/docs.html", "text/html", docs_html},
        {"/docs/index.html", "text/html", docs_index},
        {"/guide/index.html", "text/html", guide_index},
        {"/page", "text/plain", page},
        {"/page.html", "text/html", page_html},
        {"/big.txt", "text/plain", big},
        {"/broken.html", "text/html", garbage},
        {"/broken/index.html", "text/html", broken_index},
        {"/cut.txt", "text/plain", cut},
        {"/empty.txt", "text/plain", {}},
        {"/index.html", "text/html", index},
    };
  }
};

TEST_F(MadeTable, TriesPathThenHtmlThenIndexThenTheMainPage) {
  const auto t = table();
  struct Case {
    const char* request;
    const char* bytes;
  };
  // The fallback order is path, then path.html, then path/index.html, then /index.html. /docs
  // finds docs.html before docs/index.html, and /broken skips the undecodable broken.html and
  // serves broken/index.html. /broken.html, the cut entry and the empty entry end at the main
  // page.
  const Case cases[] = {
      {"/page", "page"},          {"/page.html", "page.html"},      {"/docs", "docs.html"},
      {"/docs/", "docs.html"},    {"/guide", "guide/index.html"},   {"/guide/", "guide/index.html"},
      {"/guide/x", "index.html"}, {"/broken", "broken/index.html"}, {"/broken.html", "index.html"},
      {"/cut.txt", "index.html"}, {"/empty.txt", "index.html"},
  };
  for (const auto& c : cases) {
    auto a = serve_asset(t, c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->bytes, c.bytes) << c.request;
  }
  // 300000 bytes inflate whole, and the content type comes from the entry.
  auto big = serve_asset(t, "/big.txt");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->bytes, std::string(300000, 'q'));
  EXPECT_EQ(big->content_type, "text/plain");
}

TEST_F(MadeTable, WithoutAMainPageAMissIsAnError) {
  auto t = table();
  std::erase_if(t, [](const EmbeddedAsset& a) { return a.path == "/index.html"; });
  struct Case {
    const char* request;
    const char* error;
  };
  // Without a main page, the error names the decoded path without its leading slash: / reports
  // index.html and /%2e%2e/x reports ../x. An undecodable entry is reported as not found too.
  const Case cases[] = {
      {"/nowhere", "asset not found: nowhere"},
      {"/", "asset not found: index.html"},
      {"/%2e%2e/x", "asset not found: ../x"},
      {"/broken.html", "asset not found: broken.html"},
  };
  for (const auto& c : cases) {
    auto a = serve_asset(t, c.request);
    ASSERT_FALSE(a) << c.request;
    EXPECT_EQ(a.error(), c.error);
  }
  // An empty table fails the same way.
  auto empty = serve_asset(std::span<const EmbeddedAsset>{}, "/index.html");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "asset not found: index.html");
}

}  // namespace
}  // namespace qv::context
