#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The proxy settings read from the environment at the start of a transfer.
struct ProxySettings {
  std::optional<std::string> proxy;  // normalised for the client: "<scheme>://[user[:password]@]host[:port]"
  bool bypass_all = false;
  std::vector<std::string> no_proxy;  // entries in ASCII lower case, as written otherwise

  static ProxySettings from_environment();
  // The proxy for a request to `host`, or none for a direct connection.
  std::optional<std::string> proxy_for(std::string_view host) const;
};

// "[scheme://][user[:password]@]host[:port]"; the schemes http, https, socks4,
// socks4a, socks, socks5 and socks5h in any case, http when absent.
std::optional<std::string> parse_proxy_address(std::string_view text);

}  // namespace qv
