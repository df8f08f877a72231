#pragma once
// The plug-in "single-instance": one running program per session bus. The
// first launch owns a well-known name; a later launch hands its arguments
// and working directory to it and ends with status 0 before any later
// plug-in is set up.
#include <functional>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace qv::shell::bus {

// "com.tolvanu.quorvel.SingleInstance" for the application identifier.
std::string single_instance_name();
std::string single_instance_path();

// Called in the running program, on the session-bus thread, once per later launch.
using SecondLaunchHandler = std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;

class SingleInstancePlugin final : public Plugin {
 public:
  // `handed_over` ends a later launch; it exits with status 0 by default
  explicit SingleInstancePlugin(SecondLaunchHandler on_second_launch, std::function<void()> handed_over = {});
  std::string_view name() const override { return "single-instance"; }
  // main thread; in a later launch this does not return
  std::expected<void, std::string> setup(AppHandle& app) override;

 private:
  SecondLaunchHandler on_second_launch_;
  std::function<void()> handed_over_;
  AppHandle* app_ = nullptr;
};

}  // namespace qv::shell::bus
