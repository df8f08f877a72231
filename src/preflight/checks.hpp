#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/client.hpp"

namespace qv {

// The internet check dials this host on port 443: Ubuntu's package archive for
// personal archives, served only over HTTPS.
inline constexpr std::string_view kInternetProbeHost = "ppa.launchpadcontent.net";

enum class CheckStatus { Pass, Warn, Fail };

std::string_view check_status_text(CheckStatus s);

struct CheckResult {
  std::string_view id;
  CheckStatus status = CheckStatus::Pass;
  std::string_view message_key;
  std::map<std::string, std::string> params;  // ascending byte order
  bool operator==(const CheckResult&) const = default;
};

// One read-only check run on the server as the login user. Evaluations read
// only the standard output.
struct PreflightCheck {
  std::string_view id;
  std::string_view command;
  CheckResult (*evaluate)(const CommandOutput& output);
};

// The ten checks in report order: os, arch, privileges, disk, memory, systemd,
// internet, time, storage, existingAgent.
std::vector<PreflightCheck> preflight_checks();

}  // namespace qv
