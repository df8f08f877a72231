#pragma once
// Which of WebKitGTK's renderers the program's windows use. By default WebKit
// paints into DMA-BUF buffers; on a machine without a GPU render node (virtual
// machines, remote desktops, Xvfb) a software GL draws them, and a window that
// was just shown stays empty for seconds (measured under Xvfb at a load average
// near 30: 4-11 s before the main page appeared, 1-2 s with WebKit's
// shared-memory renderer). There the shared-memory renderer is chosen instead,
// unless the user already chose. Header-only, so the start benchmark's minimal
// program makes the same choice.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::shell {

inline constexpr const char* kDmabufRendererSwitch = "WEBKIT_DISABLE_DMABUF_RENDERER";

// True when `dri` holds a GPU render node ("renderD128" and so on); any thread.
inline bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
  return false;
}

// The value to give WebKit's switch, or none to leave it as it is; any thread.
inline std::optional<std::string> dmabuf_switch_value(bool render_node, const char* current) {
  if (render_node || current != nullptr) return std::nullopt;
  return "1";
}

// Main thread only, before any other thread starts and before WebKit is used.
inline void choose_webkit_renderer(const std::filesystem::path& dri = "/dev/dri") {
  if (auto value = dmabuf_switch_value(has_render_node(dri), std::getenv(kDmabufRendererSwitch)))
    ::setenv(kDmabufRendererSwitch, value->c_str(), 0);
}

}  // namespace qv::shell
