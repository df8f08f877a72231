/*
 * Fetches and checks what the update site publishes. fetch_signed_manifest downloads the manifest
 * and its ".sig", checks the signature over the raw bytes and only then parses them.
 * download_binary fetches the binary a manifest names for a target and compares its digest.
 * Transfer and signature errors pass through unchanged, and a parse failure becomes Corrupted.
 */
#include "release_channel/release_channel.hpp"

#include "base/utf8.hpp"
#include "release_channel/signature.hpp"
#include "release_channel/trust_anchors.hpp"
#include "state/file_helpers.hpp"

namespace qv {

std::string agent_manifest_url() { return trust::update_site() + "/updates/agent.json"; }

std::expected<UpdateManifest, UpdateError> fetch_signed_manifest(std::string_view url,
                                                                 const TransferSettings& settings) {
  auto manifest = https_get(url, settings);
  if (!manifest) return std::unexpected(manifest.error());
  auto signature = https_get(std::string(url) + ".sig", settings);
  if (!signature) return std::unexpected(signature.error());
  if (auto v = verify_manifest_signature(*manifest, *signature, trust::release_public_key()); !v)
    return std::unexpected(v.error());
  auto parsed = parse_manifest(*manifest);
  if (!parsed) return std::unexpected(UpdateError::corrupted(parsed.error()));
  return std::move(*parsed);
}

// Only the manifest's side is trimmed, then both sides are compared with ASCII letters folded. "
// ABC\n" against "abc" matches, while digests of different length never do.
bool sha256_matches(std::string_view manifest_digest, std::string_view computed) {
  std::string_view expected = trim_unicode_space(manifest_digest);
  if (expected.size() != computed.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    char a = expected[i], b = computed[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::expected<DownloadedBinary, UpdateError> download_binary(const UpdateManifest& manifest, std::string_view target,
                                                             const TransferSettings& settings) {
  auto entry = manifest.binaries.find(std::string(target));
  // An unlisted target is NoBuild carrying the target key, returned before any download.
  if (entry == manifest.binaries.end()) return std::unexpected(UpdateError::no_build(std::string(target)));
  auto body = https_get(entry->second.url, settings);
  if (!body) return std::unexpected(body.error());
  std::string digest = sha256_hex(*body);
  if (!sha256_matches(entry->second.sha256, digest)) return std::unexpected(UpdateError::checksum_mismatch());
  return DownloadedBinary{std::move(*body), std::move(digest)};
}

}  // namespace qv
