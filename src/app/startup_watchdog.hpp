#pragma once
// Shows "main" when the page has not done so in time, unless the page asked to
// stay hidden at start.
#include <chrono>
#include <memory>

#include "commands/app/start_hidden.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"

namespace qv::app {

inline constexpr std::chrono::milliseconds kStartupWatchdogDelay{5000};

// any thread: the start-up watchdog as a detached task: sleeps `delay`, then
// shows "main" at most once. It ends early when the run time stops or the
// application is gone.
void spawn_startup_watchdog(Runtime& runtime, std::weak_ptr<shell::AppHandle> app,
                            std::chrono::milliseconds delay = kStartupWatchdogDelay);

}  // namespace qv::app
