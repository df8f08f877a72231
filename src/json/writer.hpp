#pragma once
#include <string>

#include "json/json.hpp"

namespace qv::json {

// Two-space indented, members in insertion order, no trailing newline.
std::string to_pretty(const Json& v);
// No white space at all.
std::string to_compact(const Json& v);

}  // namespace qv::json
