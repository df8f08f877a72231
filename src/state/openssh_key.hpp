#pragma once
// The OpenSSH private-key text ("openssh-key-v1", unencrypted, one key):
// written here for Ed25519 because libssh writes neither the comment nor the
// usual 70-column armour; read here only as far as checking its layout and
// taking out the comment and public key, before libssh imports the key.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "state/secret.hpp"

namespace qv::openssh {

inline constexpr std::string_view kBeginLine = "-----BEGIN OPENSSH PRIVATE KEY-----";
inline constexpr std::string_view kEndLine = "-----END OPENSSH PRIVATE KEY-----";

// The stored form of the Ed25519 key derived from `seed` (RFC 8032): begin line,
// Base64 in lines of 70 characters, end line, each ended by a line feed.
// `check` is the private section's check value, written twice.
std::expected<SecretString, std::string> write_ed25519(const std::array<unsigned char, 32>& seed, std::uint32_t check,
                                                       std::string_view comment);

struct KeyLayout {
  std::string key_type;     // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", …
  std::string public_blob;  // the public key in SSH wire form
  std::string comment;
  SecretString canonical_text;  // the same key re-armoured: line feeds, 70 columns
};

// Checks the armour (the OpenSSH private-key label; line feeds or carriage
// return and line feed) and the binary layout (unencrypted, one key, equal check
// values, the private key fields of its type, the comment, padding 1, 2, 3 …,
// nothing left over). The error is a short description of the first fault.
std::expected<KeyLayout, std::string> read_layout(std::string_view text);

}  // namespace qv::openssh
