#pragma once
// Drives a real application under Xvfb: pages of the test's own, scripts run
// in a window's page, and the main loop turned until something happens.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <string>

#include "app/run.hpp"
#include "json/json.hpp"

namespace qv::test {

struct Page {
  std::string type;
  std::string body;
};

// An asset source over a fixed map; "/index.html" answers unknown paths, as
// the embedded table does.
shell::AssetSource pages(std::map<std::string, Page> files);

// Turns the main loop until `done` or the time is up; false on time-out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
void pump_for(std::chrono::milliseconds time);

// Runs `body` as an async function in the window's top frame; its awaited
// result as JSON, or the exception's text.
std::expected<Json, std::string> run_js(shell::App& app, const std::string& label, const std::string& body,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits until the window's page has loaded and the page API is in place.
bool wait_for_page(shell::App& app, const std::string& label);

// invoke(cmd, args) from the window's page: {"ok":true,"value":…} or {"ok":false,"error":…}
Json page_invoke(shell::App& app, const std::string& label, const std::string& cmd, const std::string& args_json);

// Captures what the process writes to standard error while alive.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text();

 private:
  int saved_ = -1;
  std::string path_;
};

}  // namespace qv::test
