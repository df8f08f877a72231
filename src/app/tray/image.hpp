#pragma once
#include <cstdint>
#include <span>

namespace qv::app {

// The tray icon's image: 32x32, RGBA PNG, compiled in.
inline constexpr std::uint32_t kTrayImageSize = 32;
std::span<const std::uint8_t> tray_image();

}  // namespace qv::app
