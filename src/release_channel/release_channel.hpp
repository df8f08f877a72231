#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "release_channel/https_get.hpp"
#include "release_channel/manifest.hpp"
#include "release_channel/update_error.hpp"

namespace qv {

// The signed agent manifest on the update site.
std::string agent_manifest_url();

// Fetches the manifest and its ".sig", checks the signature over the raw bytes
// with the release key, and only then reads the manifest. Blocking.
std::expected<UpdateManifest, UpdateError> fetch_signed_manifest(std::string_view url,
                                                                 const TransferSettings& settings = {});

struct DownloadedBinary {
  Bytes bytes;
  std::string sha256;  // of `bytes`, 64 lower-case hexadecimal digits
};

// The binary for `target` whose SHA-256 matches the manifest. Blocking.
std::expected<DownloadedBinary, UpdateError> download_binary(const UpdateManifest& manifest, std::string_view target,
                                                             const TransferSettings& settings = {});

// The manifest's digest (white space around it ignored, letters in any case) against ours.
bool sha256_matches(std::string_view manifest_digest, std::string_view computed);

}  // namespace qv
