/*
 * Checks and normalises an SshTarget. validate_target names the first bad field. known_host_key
 * builds the lower-cased server id under which trusted keys are stored. dial_host strips brackets
 * for connecting. All three trim ASCII whitespace from the host first, so a host typed with stray
 * spaces validates and maps to the same id.
 */
#include "ssh/target.hpp"

#include <fmt/format.h>

#include <string_view>

namespace qv {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::expected<void, SshError> validate_target(const SshTarget& target) {
  std::string_view host = trim(target.host);
  // The 253-byte limit applies to the trimmed host. Only letters, digits, '-', '.', ':' and
  // brackets pass, so " Example.COM " is accepted and "a_b" is not.
  bool host_ok = !host.empty() && host.size() <= 253;
  for (char c : host) host_ok = host_ok && (is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']');
  if (!host_ok) return std::unexpected(SshError::invalid_target("host"));
  if (target.port == 0) return std::unexpected(SshError::invalid_target("port"));
  const std::string& user = target.user;
  // The user is not trimmed, so a leading space fails. 1 to 32 letters, digits, '-', '.' or '_'
  // pass.
  bool user_ok = !user.empty() && user.size() <= 32;
  for (char c : user) user_ok = user_ok && (is_alnum(c) || c == '-' || c == '.' || c == '_');
  if (!user_ok) return std::unexpected(SshError::invalid_target("user"));
  return {};
}

std::string known_host_key(const SshTarget& target) {
  std::string host(trim(target.host));
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return fmt::format("{}:{}", host, target.port);
}

std::string dial_host(const SshTarget& target) {
  std::string_view host = trim(target.host);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

}  // namespace qv
