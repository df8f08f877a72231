/*
 * Error types for the secret store and the device key, each with a kind, a detail text and a
 * message.
 */
#pragma once
#include <string>

namespace qv {

struct SecretError {
  enum class Kind { Unavailable, Access };
  Kind kind;
  std::string detail;
  std::string text() const;
  bool operator==(const SecretError&) const = default;
};

struct DeviceKeyError {
  enum class Kind { Unavailable, Access, Broken, Random };
  Kind kind;
  std::string detail;
  // Every kind other than Unavailable becomes Access; Broken and Random never come from here.
  static DeviceKeyError from(const SecretError& e) {
    return {e.kind == SecretError::Kind::Unavailable ? Kind::Unavailable : Kind::Access, e.detail};
  }
  std::string text() const;
  bool operator==(const DeviceKeyError&) const = default;
};

}  // namespace qv
