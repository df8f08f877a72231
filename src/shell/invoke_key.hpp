#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace qv::shell {

// Z85 text of 4-byte groups: 5 characters per group.
std::string z85_encode(const std::uint8_t* data, std::size_t size);

// The per-process key every page call must carry: 16 random bytes, 20 Z85 characters.
std::string make_invoke_key();

}  // namespace qv::shell
