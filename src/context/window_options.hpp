#pragma once
// What a window is made from; plain data, so the fixed configuration holds it too.
#include <functional>
#include <string>
#include <string_view>

namespace qv::context {

// A window the shell makes: a configured one when its loop first runs, others at run time.
struct WindowOptions {
  std::string label;
  // An embedded page ("quorvel://localhost/<path>") or a remote address. The
  // window's top frame may only navigate within this address's origin.
  std::string url;
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  bool centered = true;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool focus = true;
  std::string background;  // "#RRGGBB"; empty: the desktop's default
  // main thread; when set, it alone decides every navigation of the view (any
  // frame, redirects included), and a refused one leaves the page where it was
  std::function<bool(std::string_view url)> allow_navigation;
  // main thread; the page of the top frame has finished loading
  std::function<void()> on_page_loaded;
  // main thread; the window is gone
  std::function<void()> on_destroyed;
};

}  // namespace qv::context
