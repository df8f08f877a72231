#pragma once
#include "json/json.hpp"

namespace qv::json {

// Zeroes the whole buffer of every string value in `value` (at any depth) and
// empties it; for values that carried a secret, before they are dropped.
void wipe_strings(Json& value);

}  // namespace qv::json
