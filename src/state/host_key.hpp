#pragma once
#include <string>

namespace qv {

// A server host key as the user sees it: the SSH algorithm name and
// "SHA256:<unpadded Base64 of the SHA-256 of the key blob>".
struct HostKey {
  std::string algorithm;
  std::string fingerprint;
  bool operator==(const HostKey&) const = default;
};

}  // namespace qv
