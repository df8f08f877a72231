#pragma once
#include <string>
#include <string_view>

namespace qv {

// The SSH layer's error; variants in their fixed order.
struct SshError {
  enum class Kind {
    InvalidTarget,
    Unreachable,
    Timeout,
    HostNotTrusted,
    HostKeyMismatch,
    AuthFailed,
    KeyFile,
    SessionNotFound,
    Protocol
  };
  Kind kind;
  std::string detail;    // field name, reason or failure text, where the variant has one
  std::string expected;  // HostKeyMismatch only: the stored fingerprint
  std::string actual;    // HostKeyMismatch only: the presented one

  static SshError invalid_target(std::string_view field) { return {Kind::InvalidTarget, std::string(field), {}, {}}; }
  static SshError unreachable(std::string why) { return {Kind::Unreachable, std::move(why), {}, {}}; }
  static SshError timeout() { return {Kind::Timeout, {}, {}, {}}; }
  static SshError host_not_trusted() { return {Kind::HostNotTrusted, {}, {}, {}}; }
  static SshError host_key_mismatch(std::string expected, std::string actual) {
    return {Kind::HostKeyMismatch, {}, std::move(expected), std::move(actual)};
  }
  static SshError auth_failed() { return {Kind::AuthFailed, {}, {}, {}}; }
  static SshError key_file(std::string why) { return {Kind::KeyFile, std::move(why), {}, {}}; }
  static SshError session_not_found() { return {Kind::SessionNotFound, {}, {}, {}}; }
  static SshError protocol(std::string what) { return {Kind::Protocol, std::move(what), {}, {}}; }

  std::string text() const;   // the Russian display text
  std::string debug() const;  // variant name and payload
  bool operator==(const SshError&) const = default;
};

}  // namespace qv
