#pragma once
// The plug-in "autostart": start at login through an XDG autostart entry,
// with the page commands enable, disable and is_enabled.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace qv::shell::bus {

// "<XDG_CONFIG_HOME or ~/.config>/autostart/Quorvel.desktop"
std::expected<std::filesystem::path, std::string> autostart_entry_path();
// The entry's text: it starts `program` with `args`, quoted by the desktop entry rules.
std::string autostart_entry(const std::string& program, const std::vector<std::string>& args);

class AutostartPlugin final : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> launch_args) : launch_args_(std::move(launch_args)) {}
  std::string_view name() const override { return "autostart"; }
  // any thread; the entry is a small file, answered at once
  bool dispatch(const Call& call, std::function<void(Answer)> respond) override;

 private:
  std::vector<std::string> launch_args_;
};

}  // namespace qv::shell::bus
