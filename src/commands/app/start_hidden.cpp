/*
 * Keeps one process-wide start-hidden flag that the app_start_hidden command can only set to true.
 * Loads and stores are relaxed, so the flag orders no other memory.
 */
#include "commands/app/start_hidden.hpp"

#include <atomic>

namespace qv::app {

namespace {
std::atomic<bool> g_start_hidden{false};
}  // namespace

bool start_hidden() { return g_start_hidden.load(std::memory_order_relaxed); }
void set_start_hidden(bool hidden) { g_start_hidden.store(hidden, std::memory_order_relaxed); }

void register_start_hidden_command(CommandRegistry& registry) {
  registry.add("app_start_hidden", CommandMode::Inline, [](const Call&) -> Answer {
    set_start_hidden(true);
    return Json(nullptr);
  });
}

}  // namespace qv::app
