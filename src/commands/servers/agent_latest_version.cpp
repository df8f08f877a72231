/*
 * Looks up the newest agent version in the signed agent manifest. Every failure, including a
 * thrown exception, becomes a null answer for the page.
 */
#include "commands/servers/agent_latest_version.hpp"

#include <exception>

#include "release_channel/release_channel.hpp"

namespace qv {

std::optional<std::string> fetch_agent_version() {
  auto manifest = fetch_signed_manifest(agent_manifest_url());
  if (!manifest) return std::nullopt;
  return std::move(manifest->version);
}

Answer agent_latest_version(const Call&) {
  try {
    if (auto v = fetch_agent_version()) return Json(std::move(*v));
  } catch (const std::exception&) {
    // A failed lookup answers null like any other.
  }
  return Json(nullptr);
}

}  // namespace qv
