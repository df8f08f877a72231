#pragma once
#include <memory>

#include "command/registry.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace qv::app {

// The invoke handler: inline commands answer on the main thread before it
// returns, the others run as tasks on the run time; unknown names are declined.
shell::InvokeHandler make_dispatcher(std::shared_ptr<const CommandRegistry> registry, std::shared_ptr<Runtime> runtime);

}  // namespace qv::app
