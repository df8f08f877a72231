#pragma once
// The JSON value used everywhere: member order is kept as inserted, so every
// writer emits keys in the order the code builds them.
#include <nlohmann/json.hpp>

namespace qv {
using Json = nlohmann::ordered_json;
}
