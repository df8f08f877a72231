#pragma once
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "release_channel/bytes.hpp"
#include "release_channel/update_error.hpp"

namespace qv {

// How long each part of a transfer may take; tests shorten them.
struct TransferSettings {
  std::chrono::milliseconds pause{2000};  // after each failed attempt but the last
  std::chrono::milliseconds resolve_timeout{10000};
  std::chrono::milliseconds connect_timeout{15000};  // TCP, proxy and TLS handshake
  std::chrono::milliseconds head_timeout{30000};     // status line and headers
  std::chrono::milliseconds body_timeout{600000};    // with no body byte arriving
};

inline constexpr std::size_t kMaxBody = 67108864;
inline constexpr int kAttempts = 4;
inline constexpr int kMaxRedirects = 10;

// GET of an "https://" address on the update site: up to 4 attempts, a broken
// body continued with Range (and If-Range naming the file it came from; an
// answer that does not continue it exactly starts the body over; so does a
// site that names neither an ETag nor a Last-Modified), redirects
// followed, proxies from the environment, certificates checked against the
// built-in roots. Blocks; run it on the pool.
// Every failure is UpdateError::Unreachable.
std::expected<Bytes, UpdateError> https_get(std::string_view url, const TransferSettings& settings = {});

}  // namespace qv
