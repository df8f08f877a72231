#pragma once
#include <optional>
#include <string>

#include "command/registry.hpp"

namespace qv {

// The version text of the current agent manifest, none on any failure. Blocking.
std::optional<std::string> fetch_agent_version();

// agent_latest_version {}: the version as a JSON string, or null; never rejects.
// Which windows may call it is the permission table's business.
Answer agent_latest_version(const Call& call);

}  // namespace qv
