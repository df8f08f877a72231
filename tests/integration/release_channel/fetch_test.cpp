/*
 * Tests the release channel against a local test site: signature checks on the agent manifest,
 * strict reading of it, digest-checked binary downloads, and the on-disk agent cache. Fetch
 * publishes a manifest and its signature at fixed site paths and fetches them back. AgentCache
 * adds a per-test data directory and counts binary downloads from the site's request log. Site
 * content persists within a test, so each publish overwrites the previous one, and the counts
 * depend on when clear_log was last called.
 */
#include <gtest/gtest.h>

#include "base/atomic_write.hpp"
#include "commands/command_errors.hpp"
#include "installer/agent_cache.hpp"
#include "integration/release_channel/site_fixture.hpp"
#include "release_channel/release_channel.hpp"
#include "state/file_helpers.hpp"
#include "support/test_release_key.hpp"

namespace qv::test {
namespace {

using nlohmann::json;

class Fetch : public SiteTest {
 protected:
  std::string manifest_url() const { return site().url("/updates/agent.json"); }
  std::expected<UpdateManifest, UpdateError> fetch() const { return fetch_signed_manifest(manifest_url(), quick()); }
  // Both files are rewritten on every call, so a test can pair any manifest with any signature.
  void publish(std::string_view manifest, std::string_view sig) const {
    site().put("/updates/agent.json", manifest);
    site().put("/updates/agent.json.sig", sig);
  }
};

TEST_F(Fetch, AcceptsOnlyManifestsSignedByTheReleaseKey) {
  site().put("/bin/agent-x86_64", "agent bytes");
  const std::string manifest = site().agent_manifest("1.2.3", {{"x86_64", "/bin/agent-x86_64"}});
  const std::string sig = sign_base64(manifest);

  publish(manifest, sig);
  auto good = fetch();
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->version, "1.2.3");

  std::string wrapped;
  // The signature is split into 20-character CRLF lines. The fetch still succeeding shows line
  // breaks in the base64 text are ignored.
  for (std::size_t i = 0; i < sig.size(); i += 20) wrapped += sig.substr(i, 20) + "\r\n";
  publish(manifest, wrapped);
  EXPECT_TRUE(fetch());

  // One byte changed after signing, into something that is not even JSON: the
  // signature fails first, so the reader never sees it.
  std::string changed = manifest;
  // The signature still belongs to the original text, so verification rejects the manifest before
  // the non-JSON first byte could reach the reader.
  changed[0] = '<';
  publish(changed, sig);
  EXPECT_EQ(fetch().error().message(), "подпись обновления не подходит: манифест не подписан этим ключом");

  publish(manifest, sign_base64(manifest, kOtherSeed));
  EXPECT_EQ(fetch().error().message(), "подпись обновления не подходит: манифест не подписан этим ключом");

  auto raw = sign_raw(manifest, kTestReleaseSeed);
  // A genuine signature cut to 63 bytes fails the length check, a different message from a wrong
  // key.
  publish(manifest, to_base64(raw.data(), 63));
  EXPECT_EQ(fetch().error().message(), "подпись обновления не подходит: подпись не 64 байта");

  site().put("/updates/agent.json", manifest);
  // The manifest is present but its signature answers 404. That is reported as unreachable with
  // the HTTP status, not as a signature failure.
  site().set_rules({{"/updates/agent.json.sig", {{"status", 404}}}});
  EXPECT_EQ(fetch().error(), UpdateError::unreachable("http status: 404"));
}

TEST_F(Fetch, ReadsASignedManifestStrictly) {
  struct Case {
    std::string manifest;
    std::string error;  // empty: reads
  };
  // Missing and duplicate fields fail with the reader's position text. A positional array form is
  // accepted, and so are an optional notesUrl and an unknown "extra" key.
  const Case cases[] = {
      {R"({"version": "1.0.0"})", "манифест обновлений повреждён: missing field `binaries` at line 1 column 20"},
      {R"({"version": "1", "binaries": {}, "binaries": {}})",
       "манифест обновлений повреждён: duplicate field `binaries` at line 1 column 43"},
      {R"(["1.0.0", null, {"x86_64": ["https://s/a", "00"]}])", ""},
      {R"({"version": "1.0.0", "notesUrl": "https://notes", "binaries": {}, "extra": 1})", ""},
  };
  for (const auto& c : cases) {
    publish(c.manifest, sign_base64(c.manifest));
    auto m = fetch();
    // When a case expected to fail reads anyway, "read" stands in for the message, so the mismatch
    // stays visible.
    if (c.error.empty()) EXPECT_TRUE(m) << c.manifest << ": " << m.error().message();
    else EXPECT_EQ(m ? "read" : m.error().message(), c.error) << c.manifest;
  }
}

TEST_F(Fetch, DownloadsOnlyABinaryWithTheManifestsDigest) {
  const std::string bytes = pattern(300000);
  site().put("/bin/a", bytes);
  // Built directly in memory, so no signature is involved: only the digest guards the download.
  UpdateManifest m{"1.0.0", std::nullopt, {{"x86_64", {site().url("/bin/a"), sha256_hex(bytes)}}}};

  auto ok = download_binary(m, "x86_64", quick());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(str(ok->bytes), bytes);
  EXPECT_EQ(ok->sha256, sha256_hex(bytes));

  std::string upper = sha256_hex(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An upper-case digest with a trailing newline still matches, so the comparison ignores case and
  // surrounding whitespace.
  m.binaries["x86_64"].sha256 = upper + "\n";
  EXPECT_TRUE(download_binary(m, "x86_64", quick()));

  m.binaries["x86_64"].sha256 = sha256_hex(bytes + "x");
  EXPECT_EQ(download_binary(m, "x86_64", quick()).error().message(), "файл обновления не совпал с контрольной суммой");
  // A digest one character short is reported as the same checksum mismatch as a wrong one.
  m.binaries["x86_64"].sha256 = sha256_hex(bytes).substr(1);
  EXPECT_EQ(download_binary(m, "x86_64", quick()).error(), UpdateError::checksum_mismatch());

  site().clear_log();
  EXPECT_EQ(download_binary(m, "aarch64", quick()).error().message(), "для архитектуры aarch64 обновления нет");
  // An architecture missing from the manifest fails before any request; the cleared log proves
  // nothing was fetched.
  EXPECT_TRUE(site().requests().empty());
}

class AgentCache : public Fetch {
 protected:
  void SetUp() override {
    Fetch::SetUp();
    // One directory per test name, emptied first so a cache left by an earlier run cannot turn a
    // download into a hit.
    data_ =
        fs::path(std::getenv("QV_TEST_TMP")) / "data" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(data_);
  }
  void publish_agent(std::string_view version, const std::string& bytes) const {
    site().put("/bin/agent-x86_64", bytes);
    std::string m = site().agent_manifest(version, {{"x86_64", "/bin/agent-x86_64"}});
    publish(m, sign_base64(m));
  }
  std::size_t binary_downloads() const { return site().requests_for("/bin/agent-x86_64").size(); }

  fs::path data_;
};

TEST_F(AgentCache, ReusesAMatchingFileAndReplacesATamperedOne) {
  const std::string agent = pattern(200000);
  publish_agent("1.2.3", agent);

  // The first fetch downloads the binary and writes it to agent/quorvel-agent-<arch>-<version>
  // under the data directory.
  auto first = fetch_agent_binary(data_, ServerArch::X86_64, quick());
  ASSERT_TRUE(first) << first->version;
  EXPECT_EQ(str(first->bytes), agent);
  EXPECT_EQ(first->sha256, sha256_hex(agent));
  fs::path cached = data_ / "agent" / "quorvel-agent-x86_64-1.2.3";
  EXPECT_EQ(read_file(cached), agent);
  EXPECT_EQ(binary_downloads(), 1u);

  auto second = fetch_agent_binary(data_, ServerArch::X86_64, quick());
  ASSERT_TRUE(second);
  EXPECT_EQ(str(second->bytes), agent);
  EXPECT_EQ(binary_downloads(), 1u) << "a cache hit downloads nothing";
  EXPECT_EQ(site().requests_for("/updates/agent.json").size(), 2u) << "the manifest is fetched every time";

  // The cached file no longer matches the manifest's digest, so the next fetch downloads again and
  // overwrites it.
  ASSERT_TRUE(write_atomic(cached, "tampered"));
  auto third = fetch_agent_binary(data_, ServerArch::X86_64, quick());
  ASSERT_TRUE(third);
  EXPECT_EQ(str(third->bytes), agent);
  EXPECT_EQ(binary_downloads(), 2u);
  EXPECT_EQ(read_file(cached), agent);
}

TEST_F(AgentCache, CachesOnlyPlainVersionsAndOnlyWhereItCan) {
  const std::string agent = pattern(1000);
  // Versions with '+', spaces or slashes are not cached. Both fetches download, giving 2 per
  // version after each clear_log, and no agent directory appears.
  for (const char* version : {"1.2.3+build", " 1.2 3", "../../x"}) {
    site().clear_log();
    publish_agent(version, agent);
    for (int i = 0; i < 2; ++i) {
      auto r = fetch_agent_binary(data_, ServerArch::X86_64, quick());
      ASSERT_TRUE(r);
      EXPECT_EQ(r->version, version) << "the manifest's text, untrimmed";
    }
    EXPECT_EQ(binary_downloads(), 2u) << version;
    EXPECT_FALSE(fs::exists(data_ / "agent")) << version;
  }

  // Surrounding whitespace is trimmed for the file name, while r->version above keeps the
  // manifest's text as is.
  publish_agent(" 2.0.0\n", agent);
  ASSERT_TRUE(fetch_agent_binary(data_, ServerArch::X86_64, quick()));
  EXPECT_TRUE(fs::exists(data_ / "agent" / "quorvel-agent-x86_64-2.0.0")) << "the trimmed text names the file";

  // No data directory, or one that cannot hold the cache: downloaded every time.
  site().clear_log();
  ASSERT_TRUE(fetch_agent_binary(std::nullopt, ServerArch::X86_64, quick()));
  fs::path blocked = data_.parent_path() / "blocked";
  // A regular file where the data directory should be makes the cache unwritable. The fetch still
  // returns the bytes, so the count is 2: this one and the nullopt fetch.
  ASSERT_TRUE(write_atomic(blocked, "a file where the directory should be"));
  auto r = fetch_agent_binary(blocked, ServerArch::X86_64, quick());
  ASSERT_TRUE(r);
  EXPECT_EQ(str(r->bytes), agent);
  EXPECT_EQ(binary_downloads(), 2u);

  // ".." is accepted because it only ends the file name. A slash or an empty version gives no
  // path.
  EXPECT_EQ(agent_cache_path(data_, ServerArch::Aarch64, "..").value(), data_ / "agent" / "quorvel-agent-aarch64-..");
  EXPECT_FALSE(agent_cache_path(data_, ServerArch::X86_64, "1/2"));
  EXPECT_FALSE(agent_cache_path(data_, ServerArch::X86_64, ""));
}

TEST_F(AgentCache, ReportsFailuresAsAgentDownloadErrors) {
  publish_agent("1.0.0", "x");
  auto none = fetch_agent_binary(data_, ServerArch::Aarch64, quick());
  ASSERT_FALSE(none);
  EXPECT_EQ(to_command_error(none.error()),
            (CommandError{"INSTALL_AGENT_DOWNLOAD_FAILED",
                          "не удалось получить агента с сайта: для архитектуры aarch64 обновления нет"}));

  // The binary changed after the manifest was signed, so the digest fails and nothing is cached
  // under 1.0.0.
  site().put("/bin/agent-x86_64", "not the signed bytes");
  auto mismatch = fetch_agent_binary(data_, ServerArch::X86_64, quick());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().text(),
            "не удалось получить агента с сайта: файл обновления не совпал с контрольной суммой");
  EXPECT_FALSE(fs::exists(data_ / "agent" / "quorvel-agent-x86_64-1.0.0"));

  // A valid signature, but over other text, so the manifest fails verification and the error
  // carries the download prefix.
  site().put("/updates/agent.json.sig", sign_base64("something else"));
  EXPECT_EQ(fetch_agent_binary(data_, ServerArch::X86_64, quick()).error().text(),
            "не удалось получить агента с сайта: подпись обновления не подходит: манифест не подписан этим ключом");
}

}  // namespace
}  // namespace qv::test
