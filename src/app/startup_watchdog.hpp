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

// any thread: the start-up watchdog as a detached task: sleeps `delay`, then
// shows "main" at most once. It ends early when the run time stops or the
// application is gone.
void spawn_startup_watchdog(Runtime& runtime, std::weak_ptr<shell::AppHandle> app,
                            std::chrono::milliseconds delay = kStartupWatchdogDelay);

// app_start_hidden
void register_start_hidden_command(CommandRegistry& registry);

}  // namespace qv::app
