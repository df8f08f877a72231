#pragma once
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qv {

// Replaces the file with exactly `data`: "<name>.<pid>-<n>.tmp" beside it, written
// whole, flushed, renamed over the target, then the directory flushed as well.
// A failed call leaves the target as it was and no temporary file behind.
// any thread
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& path, std::string_view data);

// The same through a temporary file of a fixed name in the target's directory,
// created with `mode` (before the umask). A file left under that name by a save
// that was cut off is removed first; anything else there (a directory) fails.
// Creates no directories. One writer per temporary name at a time.
// any thread
std::expected<void, std::error_code> write_atomic_via(const std::filesystem::path& path,
                                                      const std::filesystem::path& temp, std::string_view data,
                                                      unsigned mode);

}  // namespace qv
