#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace qv {

// "<strerror text> (os error N)": how an operating-system error reads in messages.
std::string io_error_text(const std::error_code& ec);

// Renames an unparsable file to "<path>.broken.<unix seconds>", or, when an
// earlier copy already has that name, "<path>.broken.<unix seconds>.<n>" with
// the first free n from 1; none when it can't.
// any thread
std::optional<std::filesystem::path> move_damaged_aside(const std::filesystem::path& path);

// 64 lower-case hexadecimal digits of the SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

// The text in double quotes with backslash escapes, as debug forms show text.
std::string debug_quoted(std::string_view text);

// "Some(\"path\")" or "None": how the moved-aside path is reported.
std::string debug_moved_path(const std::optional<std::filesystem::path>& moved);

// Reads a regular file of at most `cap` bytes. A larger file gives EFBIG, a
// directory EISDIR, a missing file ENOENT. Never reads more than cap + 1 bytes.
std::expected<std::string, std::error_code> read_file_capped(const std::filesystem::path& path, std::size_t cap);

}  // namespace qv
