/*
 * Reads and stores the page's appearance choice under the configuration directory. get_appearance
 * first tries the current snapshot file, answering only the fields it lists as chosen. It then
 * falls back to a previous-format file, and answers null when neither yields anything.
 * save_appearance writes the snapshot, then removes the previous-format file so that later reads
 * stop falling back to it. prepare_main_appearance migrates that previous file before computing
 * the main window's look.
 */
#include "commands/appearance/appearance_commands.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdio>

#include "command/opening.hpp"
#include "commands/command_errors.hpp"
#include "json/strict_reader.hpp"
#include "state/file_helpers.hpp"

namespace qv::app {

namespace {

namespace fs = std::filesystem;

// The fields a current snapshot names in its "chosen" list (style is never
// answered this way); none when the list is missing or names none of them.
std::optional<StoredAppearance> chosen_fields(const Json& document, const StoredAppearance& complete) {
  auto it = document.find("chosen");
  if (it == document.end() || !it->is_array()) return std::nullopt;
  auto names = [&](std::string_view field) {
    for (const auto& e : *it)
      if (e.is_string() && e.get_ref<const std::string&>() == field) return true;
    return false;
  };
  StoredAppearance answered;
  if (names("brand")) answered.brand = complete.brand;
  if (names("theme")) answered.theme = complete.theme;
  if (names("motion")) answered.motion = complete.motion;
  if (names("language")) answered.language = complete.language;
  // If the list names none of brand, theme, motion or language, the result equals an empty
  // StoredAppearance. That case is reported as nothing chosen rather than as an empty answer.
  if (answered == StoredAppearance{}) return std::nullopt;
  return answered;
}

std::optional<StoredAppearance> from_snapshot_file(const fs::path& config_dir) {
  auto bytes = read_appearance_file(config_dir / kAppearanceFileName);
  if (!bytes) return std::nullopt;
  auto document = json::parse_strict(*bytes, json::ReadOptions{json::Duplicates::LastWins});
  if (!document) return std::nullopt;
  auto read = parse_appearance_argument(*document);
  if (!read) return std::nullopt;
  StoredAppearance complete = appearance_with_defaults(*read);
  // A snapshot object without "version" is answered whole, with defaults filled in, instead of
  // being filtered by "chosen".
  if (document->is_object() && !document->contains("version")) return complete;  // the previous version's format
  if (!document->is_object()) return std::nullopt;
  return chosen_fields(*document, complete);
}

}  // namespace

WindowAppearance prepare_main_appearance(const fs::path& config_dir, DesktopTheme main_theme) {
  migrate_previous_appearance(config_dir, main_theme);
  return window_appearance(config_dir, AppearanceHint{main_theme, std::nullopt});
}

Answer get_appearance(const Call& call) {
  auto file = call.state<AppearanceFile>("file");
  if (!file) return std::unexpected(file.error());
  const fs::path& dir = (*file)->config_dir;
  // Any failure to read, parse or filter the snapshot falls through to the previous-format file,
  // so get_appearance never rejects once the state is present.
  if (auto answered = from_snapshot_file(dir)) return appearance_to_json(*answered);
  auto previous = read_appearance_file(dir / kAppearancePreviousName);
  if (!previous) return Json(nullptr);
  auto read = parse_previous_appearance(*previous);
  if (!read) return Json(nullptr);
  return appearance_to_json(*read);
}

Answer save_appearance(const Call& call) {
  auto opening = open_main_command<AppearanceFile, std::string>(call, "file", "json");
  if (!opening) return std::unexpected(opening.error());
  auto& [file, text] = *opening;

  const fs::path& dir = file->config_dir;
  // The previous-format file is removed only after the snapshot has saved. A failed save rejects
  // and leaves that file in place.
  if (auto saved = save_appearance_file(dir, text); !saved) return reject(to_command_error(saved.error()));
  // unlink, not std::filesystem::remove: a directory under that name must not vanish.
  if (::unlink((dir / kAppearancePreviousName).c_str()) != 0 && errno != ENOENT) {
    // A failed removal, other than a missing file, is only logged to stderr. The call still
    // succeeds because the snapshot is already saved.
    std::error_code ec(errno, std::system_category());
    std::fputs(fmt::format("прежняя запись внешнего вида не убрана: {}\n", io_error_text(ec)).c_str(), stderr);
  }
  return Json(nullptr);
}

void register_appearance_commands(CommandRegistry& registry) {
  registry.add("get_appearance", CommandMode::Inline, get_appearance);
  registry.add("save_appearance", CommandMode::Inline, save_appearance);
}

}  // namespace qv::app
