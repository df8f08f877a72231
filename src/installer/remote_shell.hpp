#pragma once
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "installer/install_frame.hpp"
#include "ssh/client.hpp"

namespace qv {

// Limit of a privileged command; the plain commands of the steps get 120 s.
inline constexpr std::chrono::seconds kPrivilegedLimit{600};
inline constexpr std::chrono::seconds kPlainLimit{120};

// Between single quotes for a POSIX shell, each ' written as '\''.
std::string shell_quote(std::string_view text);

// Runs `command` as root: "sh -c" for root, otherwise through "sudo -S" with
// the login password (if any) on standard input, always followed by end-of-file
// so a sudo that wants a password fails at once.
// any thread (blocks)
std::expected<CommandOutput, InstallError> run_remote_shell(const PrivilegedShell& shell, std::string_view command);

// The command that writes `content` to `path` in one step with owner and group
// `owner` and the octal `mode`; run it with run_remote_shell.
std::string remote_write_file(std::string_view path, std::string_view content, std::string_view owner,
                              std::string_view mode);

// The last `count` code points of valid UTF-8 text (invalid bytes count as one each).
std::string last_code_points(std::string_view text, std::size_t count);

}  // namespace qv
