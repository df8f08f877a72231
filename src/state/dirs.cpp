/*
 * Finds the per-user base directories from the XDG variables, falling back to HOME, and appends
 * the application identifier to each.
 */
#include "state/dirs.hpp"

#include <cstdlib>

namespace qv {

namespace {

// Example: with XDG_CONFIG_HOME unset and HOME=/home/a, the result is /home/a/.config followed by
// the identifier.
std::expected<std::filesystem::path, std::string> base(const char* variable, const char* fallback) {
  // A relative value is invalid by the XDG rules and ignored.
  if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v) / kAppIdentifier;
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("не удалось найти домашний каталог"));
  return *home / fallback / kAppIdentifier;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  // A relative HOME gives no home directory, and base() then returns its error text.
  if (!home || *home != '/') return std::nullopt;
  return std::filesystem::path(home);
}

std::expected<std::filesystem::path, std::string> app_config_dir() { return base("XDG_CONFIG_HOME", ".config"); }
std::expected<std::filesystem::path, std::string> app_data_dir() { return base("XDG_DATA_HOME", ".local/share"); }
std::expected<std::filesystem::path, std::string> app_cache_dir() { return base("XDG_CACHE_HOME", ".cache"); }

}  // namespace qv
