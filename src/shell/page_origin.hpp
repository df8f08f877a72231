#pragma once
// Where the shell serves the embedded pages: its own scheme with the host
// "localhost" (quorvel://localhost/…), and http or https with its local host
// name (http://quorvel.localhost/…).
#include <string_view>

namespace qv::shell {

inline constexpr std::string_view kPageScheme = "quorvel";
inline constexpr std::string_view kPageSchemeHost = "localhost";
inline constexpr std::string_view kPageLocalHostName = "quorvel.localhost";

}  // namespace qv::shell
