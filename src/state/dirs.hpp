#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qv {

inline constexpr const char* kAppIdentifier = "com.tolvanu.quorvel";
inline constexpr const char* kProductName = "Quorvel";
inline constexpr const char* kAppVersion = "0.4.3";

// The user's home directory: HOME when it names an absolute path.
std::optional<std::filesystem::path> home_dir();

// The user's base directories (XDG_CONFIG_HOME, else ~/.config; XDG_DATA_HOME,
// else ~/.local/share; XDG_CACHE_HOME, else ~/.cache) joined with the identifier.
// An error text when neither the variable nor HOME gives an absolute path.
std::expected<std::filesystem::path, std::string> app_config_dir();
std::expected<std::filesystem::path, std::string> app_data_dir();
std::expected<std::filesystem::path, std::string> app_cache_dir();

}  // namespace qv
