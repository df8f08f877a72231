/*
 * Reads proxy settings from the environment. parse_proxy_address checks and normalises a proxy
 * address, and the NO_PROXY list becomes lower-case entries that proxy_for matches against a
 * request's host. Variables that are not valid UTF-8 count as unset.
 */
#include "release_channel/proxy.hpp"

#include <cctype>
#include <cstdlib>

#include "base/utf8.hpp"

namespace qv {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string_view> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string_view(v);
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%';
}

// An empty port passes as 0, so "host:" is accepted. The five-digit cap keeps the sum far from
// overflow before the range check refuses, say, 99999.
bool valid_port(std::string_view p) {
  if (p.size() > 5) return false;
  unsigned v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535;
}

// A bracketed host may hold only hex digits, colons and dots, and "[]" is refused. Otherwise the
// last colon splits off the port: "proxy:8080" gives host "proxy" and port "8080", while "a:b:80"
// fails on the colon left in the host.
bool valid_host_port(std::string_view hp) {
  std::string_view host = hp, port;
  if (hp.starts_with('[')) {
    auto close = hp.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = hp.substr(1, close - 1);
    for (char c : host)
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    std::string_view rest = hp.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
    return valid_port(port);
  }
  if (auto colon = hp.rfind(':'); colon != std::string_view::npos) {
    host = hp.substr(0, colon);
    port = hp.substr(colon + 1);
  }
  if (host.empty()) return false;
  for (char c : host)
    if (!host_char(c)) return false;
  return valid_port(port);
}

bool valid_userinfo(std::string_view u) {
  for (char c : u)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#') return false;
  return true;
}

}  // namespace

std::optional<std::string> parse_proxy_address(std::string_view text) {
  std::string scheme = "http";
  std::string_view rest = text;
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    scheme = ascii_lower(text.substr(0, sep));
    rest = text.substr(sep + 3);
    static constexpr std::string_view known[] = {"http", "https", "socks4", "socks4a", "socks", "socks5", "socks5h"};
    bool ok = false;
    for (auto k : known) ok = ok || scheme == k;
    if (!ok) return std::nullopt;
    if (scheme == "socks") scheme = "socks5";
  }
  // A path after the authority means nothing to a proxy.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host_port = authority;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (!valid_userinfo(authority.substr(0, at))) return std::nullopt;
    host_port = authority.substr(at + 1);
  }
  if (!valid_host_port(host_port)) return std::nullopt;
  return scheme + "://" + std::string(authority);
}

ProxySettings ProxySettings::from_environment() {
  ProxySettings s;
  // ALL_PROXY comes first, then HTTPS and HTTP, upper case before lower. The first value that
  // parses wins, and a malformed one is passed over.
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto v = env_utf8(name);
    if (!v) continue;
    if (auto p = parse_proxy_address(*v)) {
      s.proxy = std::move(p);
      break;
    }
  }
  // The lower-case name is read only when the upper-case one is unset or not UTF-8. Entries are
  // not trimmed, so a space after a comma stays in the next entry.
  auto list = env_utf8("NO_PROXY");
  if (!list) list = env_utf8("no_proxy");
  if (list) {
    std::string_view rest = *list;
    while (true) {
      auto comma = rest.find(',');
      std::string entry = ascii_lower(rest.substr(0, comma));
      if (entry == "*") s.bypass_all = true;
      s.no_proxy.push_back(std::move(entry));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return s;
}

std::optional<std::string> ProxySettings::proxy_for(std::string_view host_text) const {
  // Either way the answer here is a direct connection: with no proxy the empty proxy comes back,
  // and with bypass_all none does.
  if (!proxy || bypass_all) return bypass_all ? std::nullopt : proxy;
  std::string host = ascii_lower(host_text);
  for (const std::string& e : no_proxy) {
    // A leading '.' or '*' asks for a suffix match, so ".example.org" and "*.example.org" both
    // catch "a.example.org". A trailing '*' or '.' asks for a prefix match. Anything else must
    // equal the host, and empty entries match nothing.
    if (e.starts_with('.') || e.starts_with('*')) {
      std::string_view suffix = e;
      if (suffix.starts_with('*')) suffix.remove_prefix(1);
      if (host.ends_with(suffix)) return std::nullopt;
    } else if (e.ends_with('*') || e.ends_with('.')) {
      std::string_view prefix = e;
      if (prefix.ends_with('*')) prefix.remove_suffix(1);
      if (host.starts_with(prefix)) return std::nullopt;
    } else if (!e.empty() && host == e) {
      return std::nullopt;
    }
  }
  return proxy;
}

}  // namespace qv
