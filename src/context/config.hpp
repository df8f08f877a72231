#pragma once
// The application's fixed configuration: identity, the window the shell creates
// itself, the content security policy, the page API switch and the permissions.
#include <span>
#include <string>
#include <vector>

#include "context/asset_table.hpp"
#include "context/permissions.hpp"
#include "context/window_options.hpp"

namespace qv::context {

// A window the shell makes itself; its address is the embedded page's.
struct WindowConfig {
  std::string page;  // an embedded page, e.g. "index.html"
  WindowOptions window;
};

struct PackageInfo {
  std::string name, version;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;  // created by the shell when its loop first runs
  std::string csp;                    // before the script hashes are added
  bool inject_page_api = true;
  PermissionTable permissions;
  std::span<const EmbeddedAsset> assets;
};

// any thread; fixed data, cannot fail
AppContext build_app_context();

// The policy sent with an HTML page: the script hashes join "script-src".
std::string policy_with_script_hashes(std::string_view csp, std::span<const std::string_view> hashes);

}  // namespace qv::context
