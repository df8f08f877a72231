/*
 * Manages a desktop autostart entry that starts this program with its launch arguments. The entry
 * sits in an "autostart" directory beside the application's config directory, and the plug-in
 * handles enable, disable and is_enabled, returning false for any other command so the caller
 * reports it as not found.
 */
#include "shell/bus/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/atomic_write.hpp"
#include "state/dirs.hpp"
#include "state/file_helpers.hpp"

namespace qv::shell::bus {

namespace {

// An argument of an Exec key: quoted when it holds a reserved character,
// then escaped once more as a string value of the key file.
std::string exec_argument(const std::string& arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (arg.empty() || arg.find_first_of(kReserved) != std::string::npos) {
    quoted += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = arg;
  }
  std::string out;
  for (char c : quoted) {
    if (c == '%') out += "%%";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::expected<std::string, std::string> own_program() {
  std::error_code ec;
  // The running executable's path is read from the /proc/self/exe link.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(io_error_text(ec));
  return p.string();
}

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_entry_path() {
  auto config = app_config_dir();
  if (!config) return std::unexpected(config.error());
  // The entry is named after kProductName with a .desktop suffix, in the config directory's
  // parent.
  return config->parent_path() / "autostart" / (std::string(kProductName) + ".desktop");
}

std::string autostart_entry(const std::string& program, const std::vector<std::string>& args) {
  std::string exec = exec_argument(program);
  for (const auto& a : args) exec += " " + exec_argument(a);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         std::string(kProductName) +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "StartupNotify=false\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartPlugin::dispatch(const Call& call, std::function<void(Answer)> respond) {
  const auto& command = call.command();
  if (command != "enable" && command != "disable" && command != "is_enabled") return false;
  auto path = autostart_entry_path();
  if (!path) {
    respond(reject_text(path.error()));
    return true;
  }
  if (command == "is_enabled") {
    std::error_code ec;
    // Enabled means a regular file exists at the path; an error reading it counts as not enabled.
    respond(Json(std::filesystem::is_regular_file(*path, ec)));
  } else if (command == "disable") {
    // A missing entry already counts as disabled, so ENOENT still answers null.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
      respond(reject_text(io_error_text(std::error_code(errno, std::system_category()))));
    else respond(Json(nullptr));
  } else {
    auto program = own_program();
    std::error_code ec;
    // The directory is created only once the program path is known; the entry is then written
    // atomically.
    if (program) std::filesystem::create_directories(path->parent_path(), ec);
    if (!program) {
      respond(reject_text(program.error()));
    } else if (ec) {
      respond(reject_text(io_error_text(ec)));
    } else if (auto written = write_atomic(*path, autostart_entry(*program, launch_args_)); !written) {
      respond(reject_text(io_error_text(written.error())));
    } else {
      respond(Json(nullptr));
    }
  }
  return true;
}

}  // namespace qv::shell::bus
