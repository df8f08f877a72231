#pragma once
// The plug-in "dialog": the native file-open dialog for the pages.
#include "shell/plugin.hpp"

namespace qv::shell::bus {

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  // any thread; the dialog runs on the main thread and answers when closed:
  // the chosen path (a list when "multiple"), or null when cancelled
  bool dispatch(const Call& call, std::function<void(Answer)> respond) override;
};

}  // namespace qv::shell::bus
