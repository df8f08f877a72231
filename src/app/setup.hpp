#pragma once
#include <chrono>
#include <expected>
#include <string>

#include "app/startup_watchdog.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"

namespace qv::app {

// main thread, once, when the loop first runs: the exit gate, the
// configuration directory, the start-up watchdog and the command states.
std::expected<void, std::string> setup(shell::AppHandle& app, Runtime& runtime,
                                       std::chrono::milliseconds watchdog_delay = kStartupWatchdogDelay);

}  // namespace qv::app
