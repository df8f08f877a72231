#pragma once
// The plug-in "opener": links and files opened with the desktop's default
// handler.
#include <memory>

#include "runtime/runtime.hpp"
#include "shell/plugin.hpp"

namespace qv::shell::bus {

// Only web and mail links are handed to the desktop.
bool openable_url(std::string_view url);

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  std::string_view name() const override { return "opener"; }
  // any thread; the hand-over to the desktop runs as a task
  bool dispatch(const Call& call, std::function<void(Answer)> respond) override;

 private:
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace qv::shell::bus
