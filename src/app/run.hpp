#pragma once
// The program's start: the application context on its own thread, the
// plug-ins in their order, the dispatcher, the setup hook and the exit gate.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup_watchdog.hpp"
#include "command/registry.hpp"
#include "context/config.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace qv::app {

struct RunOptions {
  std::vector<std::string> args;  // the process's, program path first
  std::chrono::milliseconds watchdog_delay = kStartupWatchdogDelay;
  // Tests only: commands beside the application's, and pages of their own.
  std::function<void(CommandRegistry&)> extra_commands;
  std::function<void(context::PermissionTable&)> extra_grants;
  std::optional<shell::AssetSource> assets;
  std::vector<std::string> script_hashes;
  // Tests that build several applications in one process leave out the
  // plug-ins that hold the session-bus name and the history lock.
  bool plugins = true;
};

// The built application with the run time its commands run on. The run time
// stops (its tasks finish) before the application goes.
class Application {
 public:
  Application(std::shared_ptr<Runtime> runtime, std::shared_ptr<shell::App> app)
      : runtime_(std::move(runtime)),
        app_(std::move(app)) {}
  Application(Application&&) = default;
  ~Application();

  shell::App& app() { return *app_; }
  Runtime& runtime() { return *runtime_; }

 private:
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<shell::App> app_;
};

// The context, built on a thread of its own with an 8 MiB stack (aborts when
// that thread cannot be made).
context::AppContext build_context_on_own_thread();

// main thread. The error is the build's text (a plug-in's set-up, no display).
std::expected<Application, std::string> build_application(RunOptions options);

// main thread: the whole program after the process is prepared; its exit code.
int run(std::vector<std::string> args);

}  // namespace qv::app
