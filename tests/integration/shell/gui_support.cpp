/*
 * Test helpers that drive a live GTK/WebKit shell: an in-memory asset source, waits that turn the
 * default GLib main context, JavaScript run in a window's page with its result read back as JSON,
 * and stderr redirected to a file. run_js hands a heap JsResult to WebKit and pumps through
 * pump_until until js_finished marks it done. wait_for_page and page_invoke are built on run_js.
 */
#include "integration/shell/gui_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "json/strict_reader.hpp"
#include "support/page_script.hpp"

namespace qv::test {

shell::AssetSource pages(std::map<std::string, Page> files) {
  return [files = std::move(files)](std::string_view path) -> std::expected<context::ServedAsset, std::string> {
    std::string p(path);
    // Paths are normalized to start with '/', so "about" and "/about" both look up "/about".
    if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
    auto it = files.find(p);
    // Lookup falls back from the exact path to path + ".html", then to "/index.html"; e.g.
    // "/settings" serves "/settings.html" if present, else the index page. Only a map without
    // "/index.html" reaches the error.
    if (it == files.end()) it = files.find(p + ".html");
    if (it == files.end()) it = files.find("/index.html");
    if (it == files.end()) return std::unexpected("asset not found: " + std::string(path));
    return context::ServedAsset{it->first, it->second.type, it->second.body};
  };
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, so the deadline is rechecked often; when nothing was
    // dispatched it sleeps 1 ms instead of spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  // The outer limit is one second longer than the wait, so the deadline predicate ends the loop
  // rather than the time-out.
  pump_until([&] { return std::chrono::steady_clock::now() > deadline; }, time + std::chrono::seconds(1));
}

namespace {
struct JsResult {
  bool done = false;
  bool abandoned = false;  // run_js gave up waiting: the late answer frees it
  // Stays a time-out error unless the callback overwrites it.
  std::expected<Json, std::string> value = std::unexpected(std::string("time-out"));
};

void js_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<JsResult*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // Once run_js has given up, no one else reads r, so the callback owns it and must free it.
  if (r->abandoned) {
    if (error) g_error_free(error);
    if (v) g_object_unref(v);
    delete r;
    return;
  }
  if (!v) {
    r->value = std::unexpected(std::string(error ? error->message : "unknown error"));
    if (error) g_error_free(error);
  } else {
    // undefined has no JSON form, so a function that returns nothing yields null.
    if (jsc_value_is_undefined(v)) {
      r->value = Json(nullptr);
    } else {
      char* text = jsc_value_to_json(v, 0);
      // A null text from jsc_value_to_json is read as JSON null.
      auto parsed = json::parse_strict(text ? text : "null");
      r->value = parsed ? std::expected<Json, std::string>(*parsed) : std::unexpected(parsed.error().text());
      g_free(text);
    }
    g_object_unref(v);
  }
  r->done = true;
}
}  // namespace

std::expected<Json, std::string> run_js(shell::App& app, const std::string& label, const std::string& body,
                                        std::chrono::milliseconds timeout) {
  auto* view = WEBKIT_WEB_VIEW(app.webview(label));
  if (!view) return std::unexpected(std::string("no such window"));
  auto* r = new JsResult;  // a late callback after a time-out still finds it, and frees it
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 js_finished, r);
  // On time-out r is deliberately not freed here: the pending callback still holds the pointer and
  // frees it later.
  if (!pump_until([&] { return r->done; }, timeout)) {
    r->abandoned = true;
    return std::unexpected(std::string("time-out"));
  }
  auto out = r->value;
  delete r;
  return out;
}

bool wait_for_page(shell::App& app, const std::string& label) {
  return pump_until([&] {
    // Each poll runs its own script with a 5 s limit; a failed or non-true answer pauses 20 ms,
    // and the outer wait uses pump_until's default 20 s.
    auto r = run_js(app, label, kPageReadyScript, std::chrono::seconds(5));
    if (r && *r == Json(true)) return true;
    pump_for(std::chrono::milliseconds(20));
    return false;
  });
}

Json page_invoke(shell::App& app, const std::string& label, const std::string& cmd, const std::string& args_json) {
  auto r = run_js(app, label, invoke_script(cmd, args_json));
  // Script failures are folded into the same {"ok":false,"error":…} shape the page itself returns.
  if (!r) return Json{{"ok", false}, {"error", "script failed: " + r.error()}};
  return *r;
}

StderrCapture::StderrCapture() {
  const char* tmp = std::getenv("QV_TEST_TMP");
  // Pid plus object address keeps the files of captures alive at the same time apart.
  path_ = std::string(tmp ? tmp : "/tmp") + "/stderr-" + std::to_string(getpid()) + "-" +
          std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt";
  // Flushing first sends output buffered before the capture to the old stderr.
  std::fflush(stderr);
  saved_ = dup(2);
  int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // fd 2 now refers to the file; the temporary descriptor can close because the duplicate keeps
  // the file open.
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  // Puts the original stderr back before the file is deleted.
  dup2(saved_, 2);
  close(saved_);
  unlink(path_.c_str());
}

std::string StderrCapture::text() {
  // Flushing pushes stdio-buffered writes into the file; the whole file is reread, so each call
  // returns everything since construction.
  std::fflush(stderr);
  std::ifstream in(path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qv::test
