#pragma once
#include <expected>
#include <string_view>

#include "release_channel/update_error.hpp"

namespace qv {

// Checks a detached Ed25519 signature (Base64 text, white space ignored) over the
// manifest's bytes exactly as received, with the release key (Base64, 32 bytes).
// Only canonical signatures pass: S below the group order, no small-order R or key.
std::expected<void, UpdateError> verify_manifest_signature(std::string_view manifest, std::string_view signature_text,
                                                           std::string_view release_key_base64);

}  // namespace qv
