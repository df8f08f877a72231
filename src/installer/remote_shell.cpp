/*
 * Builds and runs root shell commands on the server over the session. shell_quote turns any text
 * into one POSIX shell word. run_remote_shell wraps a command in sh -c or sudo and maps the
 * outcome to InstallError kinds. remote_write_file produces a command, run through
 * run_remote_shell, that installs content at a path through a base64 temporary file.
 * last_code_points trims a failed command's stderr to its tail.
 */
#include "installer/remote_shell.hpp"

#include <sodium.h>

#include <cstring>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace qv {

// Example: it's becomes 'it'\''s', and the empty string becomes '', so an empty argument still
// counts as one word.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Walks back from the end one code point per pass: each pass steps back one byte, then over up to
// three more continuation bytes (10xxxxxx). Example: "aé" (61 C3 A9) with count 1 stops at C3 and
// returns "é". A count of zero returns an empty string; a count larger than the text returns all
// of it.
std::string last_code_points(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0 && seen < count; ++seen) {
    --start;
    // Step back over continuation bytes, at most three, to the lead byte.
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++k) --start;
  }
  return std::string(text.substr(start));
}

std::expected<CommandOutput, InstallError> run_remote_shell(const PrivilegedShell& shell, std::string_view command) {
  const std::string q = shell_quote(command);
  std::string text;
  std::optional<std::string> input;
  if (shell.root) {
    text = fmt::format("sh -c {}", q);
  } else {
    // -S reads the password from standard input, -p '' keeps the prompt out of stderr, and --
    // stops sudo from reading the quoted command as its own options.
    text = fmt::format("sudo -S -p '' -- sh -c {}", q);
    // An empty input still sends end-of-file, which a sudo after a key login needs.
    input = std::string();
    if (shell.login_password) {
      input->reserve(shell.login_password->view().size() + 1);
      input->append(shell.login_password->view());
      input->push_back('\n');
    }
  }
  auto out = run_command(kPrivilegedLimit, *shell.session, text, input);
  // Zeroes the full capacity, not just the size, so no password bytes stay in the buffer; this
  // runs before any of the returns below.
  if (input) sodium_memzero(input->data(), input->capacity());
  if (!out) return std::unexpected(InstallError{InstallError::Kind::Ssh, {}, out.error()});
  // Applies only to a non-root login without a password: sudo wanted one and got end-of-file, so
  // the caller gets SudoPasswordRequired instead of a generic failure.
  if (!shell.root && !shell.login_password && out->stderr_text.find("password is required") != std::string::npos)
    return std::unexpected(InstallError{InstallError::Kind::SudoPasswordRequired, {}, {}});
  // A missing exit status counts as failure, like a nonzero one.
  if (out->exit_status && *out->exit_status == 0) return std::move(*out);
  // The detail keeps the last 400 code points of the trimmed stderr; an empty stderr gives an
  // empty detail, which UploadStep reads as a checksum mismatch.
  return std::unexpected(
      InstallError{InstallError::Kind::CommandFailed, last_code_points(trim_unicode_space(out->stderr_text), 400), {}});
}

std::string remote_write_file(std::string_view path, std::string_view content, std::string_view owner,
                              std::string_view mode) {
  // The encoded length counts the terminating NUL, so the buffer is one byte too long until the
  // resize below cuts it at the first NUL.
  std::string b64(sodium_base64_encoded_len(content.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  // The content travels as one quoted base64 argument to printf, so any bytes survive the shell.
  // install sets owner and group (both `owner`) and the mode on the target, and the temporary file
  // is removed only if every earlier step succeeded. owner and mode go in unquoted, so they must
  // be plain words.
  return fmt::format(
      "tmp=$(mktemp) && printf %s {} | base64 -d > \"$tmp\" && install -o {} -g {} -m {} \"$tmp\" {} && rm -f \"$tmp\"",
      shell_quote(b64), owner, owner, mode, shell_quote(path));
}

}  // namespace qv
