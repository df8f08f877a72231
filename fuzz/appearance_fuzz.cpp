// "appearance.json" on any bytes: the snapshot reader, the previous version's
// reader, and the window look read from the file as the program does at start.
#include <stdlib.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "state/appearance_file.hpp"
#include "state/appearance_values.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path dir = [] {
    std::string name = (fs::temp_directory_path() / "qv-appearance.XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    return fs::path(name);
  }();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qv::parse_appearance_snapshot(bytes);
  (void)qv::parse_previous_appearance(bytes);
  std::ofstream(dir / qv::kAppearanceFileName, std::ios::binary | std::ios::trunc) << bytes;
  for (auto theme : {qv::DesktopTheme::Unknown, qv::DesktopTheme::Dark})
    (void)qv::window_appearance(dir, {theme, "ru_RU.UTF-8"});
  return 0;
}
