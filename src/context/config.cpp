/*
 * Fills the application's fixed description in one call with no inputs, and derives a page's
 * policy by splicing script hashes into its script-src directive.
 */
#include "context/config.hpp"

namespace qv::context {

AppContext build_app_context() {
  AppContext c;
  c.product_name = "Quorvel";
  c.version = "0.4.3";
  c.identifier = "com.tolvanu.quorvel";
  c.package = PackageInfo{"Quorvel", c.version};

  WindowConfig main;
  main.page = "index.html";
  main.window.label = "main";
  main.window.title = "Quorvel";
  main.window.width = 1100;
  main.window.height = 760;
  main.window.min_width = 360;
  main.window.min_height = 560;
  main.window.centered = true;
  main.window.visible = false;  // the page shows it after its first render
  main.window.decorations = false;
  main.window.background = "#FBF6F0";
  c.windows.push_back(std::move(main));

  // The policy stored here is the base one; policy_with_script_hashes extends its script-src for
  // HTML pages.
  c.csp =
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
      "connect-src 'self' ipc: http://ipc.localhost; frame-src http://127.0.0.1:* http://localhost:*";
  c.inject_page_api = true;
  c.permissions = build_permission_table();
  c.assets = embedded_assets();
  return c;
}

std::string policy_with_script_hashes(std::string_view csp, std::span<const std::string_view> hashes) {
  std::string out(csp);
  constexpr std::string_view directive = "script-src 'self'";
  auto at = out.find(directive);
  // Without the exact directive text, the policy comes back unchanged; an empty hash list also
  // leaves it as it was.
  if (at == std::string::npos) return out;
  std::string extra;
  for (auto h : hashes) {
    extra += ' ';
    extra += h;
  }
  // The hashes go right after 'self': e.g. one hash 'sha256-A' yields "script-src 'self'
  // 'sha256-A'; style-src ...".
  out.insert(at + directive.size(), extra);
  return out;
}

}  // namespace qv::context
