#pragma once
// The plug-in "os": facts about the operating system for the pages.
#include "shell/plugin.hpp"

namespace qv::shell::bus {

// "ru-RU" from the first of LANGUAGE, LC_ALL, LC_MESSAGES, LANG that names one; none for "C"/"POSIX".
std::optional<std::string> system_locale();

class OsInfoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  // any thread; answered at once
  bool dispatch(const Call& call, std::function<void(Answer)> respond) override;
};

}  // namespace qv::shell::bus
