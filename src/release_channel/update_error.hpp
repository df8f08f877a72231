#pragma once
#include <string>

namespace qv {

// The release channel's failures, in their fixed order.
struct UpdateError {
  enum class Kind { Unreachable, Corrupted, NoBuild, ChecksumMismatch, BadSignature };
  Kind kind;
  std::string detail;  // the text, or the target key of NoBuild

  static UpdateError unreachable(std::string why) { return {Kind::Unreachable, std::move(why)}; }
  static UpdateError corrupted(std::string why) { return {Kind::Corrupted, std::move(why)}; }
  static UpdateError no_build(std::string target) { return {Kind::NoBuild, std::move(target)}; }
  static UpdateError checksum_mismatch() { return {Kind::ChecksumMismatch, {}}; }
  static UpdateError bad_signature(std::string why) { return {Kind::BadSignature, std::move(why)}; }

  std::string message() const;
  bool operator==(const UpdateError&) const = default;
};

}  // namespace qv
