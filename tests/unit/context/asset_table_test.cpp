/*
 * Checks the embedded asset table against the built UI in QV_UI_DIST. Each built file must be
 * stored once, with the expected brotli window, a content type by extension, and bytes that
 * inflate to the source. script_hashes must hold the CSP hash of every script. The page documents
 * must load only external code with the boot script first. Every path that documents, modules and
 * style sheets name must be an entry.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "context/asset_table.hpp"

namespace qv::context {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = QV_UI_DIST;
// The page documents whose markup rules are checked below.
const char* const kDocuments[] = {"/index.html", "/tray-panel.html", "/notification-cards.html"};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The entry itself, not a fallback.
std::string entry_bytes(std::string_view key) {
  // serve_asset falls back without failing, so comparing the served path with the key is what
  // tells a real entry from a fallback. A failure yields empty bytes.
  auto a = serve_asset(key);
  EXPECT_TRUE(a) << key;
  if (!a) return {};
  EXPECT_EQ(a->path, key);
  return a->bytes;
}

// Formats a CSP source hash as padded standard base64 of the SHA-256 digest, quoted as
// 'sha256-...'. The 32-byte digest gives 44 characters, and the buffer size also counts the
// terminating NUL.
std::string csp_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

TEST(AssetTable, HoldsEveryBuiltFileAsItsSourceBytes) {
  ASSERT_TRUE(fs::is_directory(kDist)) << kDist;
  std::set<std::string> built;
  // Keys are relative paths with forward slashes under a leading slash; for example,
  // licenses/nunito.txt becomes /licenses/nunito.txt.
  for (const auto& e : fs::recursive_directory_iterator(kDist))
    if (e.is_regular_file()) built.insert("/" + e.path().lexically_relative(kDist).generic_string());

  const std::map<std::string, std::string> types = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".txt", "text/plain"},     {".svg", "image/svg+xml"},
  };
  std::set<std::string> stored;
  std::size_t stored_bytes = 0, source_bytes = 0;
  for (const auto& a : embedded_assets()) {
    const std::string key(a.path);
    // insert reports false for a key already seen, which catches a path stored twice.
    EXPECT_TRUE(stored.insert(key).second) << "twice: " << key;
    // the stream header's window bits: WBITS 22
    ASSERT_FALSE(a.brotli.empty()) << key;
    EXPECT_EQ(a.brotli[0] & 0x0f, 0x0b) << key;
    const auto type = types.find(fs::path(key).extension().string());
    // An extension missing from the map stops this test, so a new file type needs a content type
    // here first.
    ASSERT_NE(type, types.end()) << key;
    EXPECT_EQ(a.content_type, type->second) << key;
    // The leading slash is dropped because joining an absolute path would replace kDist rather
    // than append to it.
    const std::string source = read_file(kDist / key.substr(1));
    EXPECT_EQ(entry_bytes(key), source) << key;
    stored_bytes += a.brotli.size();
    source_bytes += source.size();
  }
  EXPECT_EQ(stored, built);
  for (const char* doc : kDocuments) EXPECT_TRUE(stored.contains(doc)) << doc;
  for (const char* fixed : {"/vek-boot.js", "/favicon.svg", "/licenses/nunito.txt", "/licenses/ibm-plex-mono.txt"})
    EXPECT_TRUE(stored.contains(fixed)) << fixed;
  EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const std::string& k) { return k.ends_with(".woff2"); }),
            10);
  std::cout << stored.size() << " files, " << stored_bytes << " bytes stored for " << source_bytes << " bytes\n";
}

TEST(AssetTable, HasOneOrderedHashPerScript) {
  ASSERT_GE(sodium_init(), 0);
  std::set<std::string> expected;
  for (const auto& a : embedded_assets())
    if (a.path.ends_with(".js")) expected.insert(csp_hash(entry_bytes(a.path)));
  const auto hashes = script_hashes();
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), expected);
  // The set comparison alone would hide a repeated hash, so the sizes are compared too.
  EXPECT_EQ(hashes.size(), expected.size());
}

// One tag found by tags(). at is its offset in the document and is used to check the order of
// tags.
struct Tag {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string body;  // scripts only
  std::size_t at;
};

// This is a regex scan, not an HTML parser. Tag names are lowercased, attribute names are kept as
// written, a bare attribute gets an empty value, and tags inside comments are matched too. A
// script's body runs up to the next </script>.
std::vector<Tag> tags(const std::string& html) {
  static const std::regex tag_re(
      R"re(<([a-zA-Z][a-zA-Z0-9-]*)((?:\s+[^\s=>]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*/?>)re");
  static const std::regex attr_re(R"re(([^\s=>]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?)re");
  std::vector<Tag> out;
  for (std::sregex_iterator it(html.begin(), html.end(), tag_re), end; it != end; ++it) {
    Tag t{(*it)[1].str(), {}, {}, static_cast<std::size_t>(it->position())};
    std::transform(t.name.begin(), t.name.end(), t.name.begin(), ::tolower);
    const std::string attrs = (*it)[2].str();
    // Only one of the three value groups can match, so concatenating them yields the quoted or
    // unquoted value.
    for (std::sregex_iterator a(attrs.begin(), attrs.end(), attr_re); a != end; ++a)
      t.attrs[(*a)[1].str()] = (*a)[2].str() + (*a)[3].str() + (*a)[4].str();
    if (t.name == "script") {
      const auto close = html.find("</script>", it->position() + it->length());
      t.body = html.substr(it->position() + it->length(), close - (it->position() + it->length()));
    }
    out.push_back(std::move(t));
  }
  return out;
}

TEST(PageDocuments, CarryNoInlineCodeAndLoadTheBootScriptFirst) {
  for (const char* doc : kDocuments) {
    SCOPED_TRACE(doc);
    const std::string html = entry_bytes(doc);
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(html.find("<title>Quorvel</title>"), std::string::npos);
    EXPECT_EQ(html.find("<style"), std::string::npos);

    const auto all = tags(html);
    std::vector<const Tag*> scripts, modules, sheets, preloads;
    for (const auto& t : all) {
      for (const auto& [name, value] : t.attrs) {
        EXPECT_NE(name, "style") << "style attribute on <" << t.name << ">";
        EXPECT_FALSE(name.starts_with("on")) << "handler " << name << " on <" << t.name << ">";
      }
      if (t.name == "html") {
        EXPECT_EQ(t.attrs.at("lang"), "ru");
      }
      if (t.name == "script") {
        scripts.push_back(&t);
        EXPECT_TRUE(t.attrs.contains("src")) << "inline script";
        // A script with src may still carry a body, and only whitespace is allowed there.
        EXPECT_TRUE(t.body.find_first_not_of(" \t\r\n") == std::string::npos) << "script body: " << t.body;
        // Any type attribute counts as a module here; the checks below then require exactly one,
        // with the value module.
        if (t.attrs.contains("type")) modules.push_back(&t);
      }
      if (t.name == "link") {
        const auto rel = t.attrs.find("rel");
        if (rel != t.attrs.end() && rel->second == "stylesheet") sheets.push_back(&t);
        if (rel != t.attrs.end() && rel->second == "modulepreload") preloads.push_back(&t);
      }
    }
    ASSERT_FALSE(scripts.empty());
    const Tag& boot = *scripts.front();
    EXPECT_EQ(boot.attrs.at("src"), "/vek-boot.js");
    EXPECT_FALSE(boot.attrs.contains("type")) << "the boot script is a classic script";
    EXPECT_EQ(boot.attrs.at("data-storage-prefix"), "qvr");
    EXPECT_FALSE(boot.attrs.contains("data-url-appearance"));

    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0]->attrs.at("type"), "module");
    ASSERT_FALSE(sheets.empty());
    // By offset, style sheets come after the module script, and module preloads sit between the
    // module and the first sheet.
    for (const Tag* t : sheets) EXPECT_GT(t->at, modules[0]->at);
    for (const Tag* t : preloads) {
      EXPECT_GT(t->at, modules[0]->at);
      EXPECT_LT(t->at, sheets.front()->at);
    }
    for (const auto* group : {&modules, &sheets, &preloads})
      for (const Tag* t : *group) EXPECT_TRUE(t->attrs.contains("crossorigin")) << t->name;
  }
}

// Documents, style sheets and modules name each other; every name must be an
// entry of its own, or the page would quietly get the main page instead.
TEST(PageDocuments, EverythingTheyReferToIsInTheTable) {
  std::set<std::string> keys;
  for (const auto& a : embedded_assets()) keys.insert(std::string(a.path));
  // Collects static and dynamic imports of ./ paths only, and resolves them against the module's
  // directory; for example, ./b.js in /assets/a.js becomes /assets/b.js.
  static const std::regex js_import(R"re((?:import|from)\s*\(?\s*["'](\./[^"']+)["'])re");
  static const std::regex css_url(R"re(url\(\s*["']?([^"')]+)["']?\s*\))re");
  std::size_t seen = 0;
  for (const auto& a : embedded_assets()) {
    const std::string key(a.path);
    const std::string bytes = entry_bytes(key);
    std::vector<std::string> refs;
    if (key.ends_with(".html")) {
      for (const auto& t : tags(bytes))
        for (const char* attr : {"src", "href"})
          if (t.attrs.contains(attr)) refs.push_back(t.attrs.at(attr));
    } else if (key.ends_with(".js") && key != "/vek-boot.js") {
      for (std::sregex_iterator it(bytes.begin(), bytes.end(), js_import), end; it != end; ++it)
        refs.push_back(fs::path(key).parent_path().generic_string() + "/" + (*it)[1].str().substr(2));
    } else if (key.ends_with(".css")) {
      for (std::sregex_iterator it(bytes.begin(), bytes.end(), css_url), end; it != end; ++it)
        refs.push_back((*it)[1].str());
    }
    for (const auto& ref : refs) {
      ++seen;
      // A relative reference stops the test, since only slash-rooted names can be compared with
      // keys.
      ASSERT_TRUE(ref.starts_with("/")) << key << " refers to " << ref;
      EXPECT_TRUE(keys.contains(ref)) << key << " refers to " << ref;
    }
  }
  // A floor on the count keeps the test from passing when the patterns match nothing.
  EXPECT_GE(seen, 20u);
}

}  // namespace
}  // namespace qv::context
