#pragma once
#include <string>
#include <string_view>

namespace qv::shell {

// The page API injected at document start into the top frame of every page.
// The invoke key stays inside the script's closure: frames cannot read it.
std::string bridge_script(std::string_view invoke_key, std::string_view window_label);

}  // namespace qv::shell
