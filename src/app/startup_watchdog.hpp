#pragma once
// Shows "main" when the page has not done so in time, unless the page asked to
// stay hidden at start.
#include <chrono>
#include <memory>

#include "command/registry.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"

namespace qv::app {

inline constexpr std::chrono::milliseconds kStartupWatchdogDelay{5000};

// The process-wide start-hidden flag. any thread
bool start_hidden();
void set_start_hidden(bool hidden);

// A worker thread: sleeps `delay`, then at most one show of "main".
void startup_watchdog(shell::AppHandle& app, std::chrono::milliseconds delay);

// any thread: runs the watchdog as a detached task. It ends early when the
// application is gone.
void spawn_startup_watchdog(Runtime& runtime, std::weak_ptr<shell::AppHandle> app,
                            std::chrono::milliseconds delay = kStartupWatchdogDelay);

// app_start_hidden
void register_start_hidden_command(CommandRegistry& registry);

}  // namespace qv::app
