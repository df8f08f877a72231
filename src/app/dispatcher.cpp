/*
 * Turns the command registry into the shell's invoke handler: each call's name is looked up,
 * inline entries answer before returning, others answer later from a run-time task.
 */
#include "app/dispatcher.hpp"

namespace qv::app {

shell::InvokeHandler make_dispatcher(std::shared_ptr<const CommandRegistry> registry,
                                     std::shared_ptr<Runtime> runtime) {
  return [registry = std::move(registry), runtime = std::move(runtime)](Call call, shell::Responder respond) {
    const CommandRegistry::Entry* entry = registry->find(call.command());
    if (!entry) return false;
    if (entry->mode == CommandMode::Inline) {
      respond(entry->handler(call));
      return true;
    }
    // Holding registry keeps entry alive for the task.
    runtime->spawn(
        [registry, entry, call = std::move(call), respond = std::move(respond)] { respond(entry->handler(call)); });
    return true;
  };
}

}  // namespace qv::app
