#pragma once
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct BinaryRef {
  std::string url;
  std::string sha256;  // hexadecimal, any case, maybe with white space around it
  bool operator==(const BinaryRef&) const = default;
};

// A signed release manifest; kept in memory only.
struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes_url;
  std::map<std::string, BinaryRef> binaries;  // by target key ("x86_64", "aarch64")
  bool operator==(const UpdateManifest&) const = default;
};

// Strict reading of the manifest's bytes; the error is the JSON reader's text
// with its position.
std::expected<UpdateManifest, std::string> parse_manifest(std::string_view bytes);

}  // namespace qv
