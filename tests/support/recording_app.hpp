/*
 * Stands in for the shell's application handle in plug-in tests. Window queries answer from a set
 * of labels and a label-to-URL map, which set_page and remove_window change together. Window
 * actions, events and exit requests are only appended to lists for the test to read. One mutex
 * guards every list and map, and each accessor returns a copy taken under it, so a test can read
 * while other threads keep calling in. Channel sends are dropped.
 */
#pragma once
// An application handle for plug-in tests: it keeps managed states, records
// window requests, events and exit requests, and answers webview URLs from a
// table the test fills.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace qv::test {

struct RecordedEvent {
  std::string event;
  std::optional<std::string> target;  // none: to every webview
  Json payload;
};

class RecordingApp final : public shell::AppHandle {
 public:
  // Every new handle starts with one window, "main", so code that looks up the main webview finds
  // a page without any set-up.
  RecordingApp() { set_page("main", "quorvel://localhost/index.html"); }

  // A window with a webview of the same label showing `url`.
  void set_page(const std::string& label, const std::string& url) {
    std::lock_guard lock(mutex_);
    windows_.insert(label);
    urls_[label] = url;
  }
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    urls_.erase(label);
  }
  // Returns a copy in which record has formatted each entry as the action, a space, then the
  // label, for example "focus main".
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<RecordedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Called with each window request as it is made, on the caller's thread.
  std::function<void(const std::string&)> on_request;

  std::vector<std::optional<int>> exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }

  // Returns states_ without taking mutex_, so the lock covers only the window, event and exit
  // records.
  ManagedState& states() override { return states_; }
  bool window_exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard lock(mutex_);
    return {windows_.begin(), windows_.end()};
  }
  void window_show(std::string_view label) override { record("show", label); }
  void window_hide(std::string_view label) override { record("hide", label); }
  void window_unminimize(std::string_view label) override { record("unminimize", label); }
  void window_focus(std::string_view label) override { record("focus", label); }
  void window_close(std::string_view label) override { record("close", label); }
  void request_exit(std::optional<int> code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  // A label that was never given to set_page, or was removed since, yields no URL rather than an
  // empty string.
  std::optional<std::string> webview_url(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = urls_.find(std::string(label));
    if (it == urls_.end()) return std::nullopt;
    return it->second;
  }
  void send_on_channel(std::uint64_t, const std::string&, const Json&) override {}
  // Broadcasts are recorded with no target, which RecordedEvent reads as every webview; emit_to
  // records the window label instead.
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::nullopt, payload});
  }
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::string(window), payload});
  }

 private:
  void record(const char* what, std::string_view label) {
    const std::string request = std::string(what) + " " + std::string(label);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // The callback runs after the lock is released, so it may call requests() or other locking
    // members without deadlocking on mutex_.
    if (on_request) on_request(request);
  }

  std::mutex mutex_;
  ManagedState states_;
  std::set<std::string> windows_;
  std::map<std::string, std::string> urls_;
  std::vector<std::string> requests_;
  std::vector<RecordedEvent> events_;
  std::vector<std::optional<int>> exits_;
};

}  // namespace qv::test
