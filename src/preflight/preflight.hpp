#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "preflight/checks.hpp"
#include "ssh/session.hpp"

namespace qv {

// Begins the line printed after each command of the combined script.
inline constexpr std::string_view kPreflightMarker = "@@quorvel-check:";

// Each remote run of the preflight is bounded by this.
inline constexpr std::chrono::seconds kPreflightRunLimit{120};

struct PreflightSection {
  std::string text;
  std::optional<std::uint32_t> status;  // absent when the marker carried no number
  bool operator==(const PreflightSection&) const = default;
};

struct PreflightReport {
  std::vector<CheckResult> checks;
  bool can_install = false;
};

// Every command followed by a line that prints a line feed, the marker and the
// command's exit status.
std::string combined_preflight_script(const std::vector<PreflightCheck>& checks);

// Cuts the combined output at its marker lines; text after the last marker is dropped.
std::vector<PreflightSection> split_preflight_output(std::string_view output);

// {"checks":[{"id","status","messageKey","params"}…],"canInstall"}
Json preflight_report_json(const PreflightReport& report);

// Runs the checks on the session: one combined run, or one run per check when
// that run fails or its output does not cut into one section per check. Never
// fails: a run that fails becomes that check's "commandFailed" result.
// any thread (blocks; the runs follow one another)
PreflightReport run_preflight(SshSession& session, std::chrono::milliseconds run_limit = kPreflightRunLimit);

}  // namespace qv
