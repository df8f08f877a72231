#pragma once
// The application's fixed configuration: identity, the window the shell creates
// itself, the content security policy, the page API switch and the permissions.
#include <span>
#include <string>
#include <vector>

#include "context/asset_table.hpp"
#include "context/permissions.hpp"

namespace qv::context {

struct WindowConfig {
  std::string label;
  std::string page;  // an embedded page, e.g. "index.html"
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  bool centered = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool focus = true;
  bool native_file_drop = true;
  bool zoom_keys = false;
  bool private_browsing = false;
  std::string background;  // "#RRGGBB", fully opaque
};

struct PackageInfo {
  std::string name, version, authors, description, package_name;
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
