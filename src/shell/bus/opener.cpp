/*
 * Opens web and mail links, and existing absolute file paths, with the desktop's default handler
 * for the page commands open_url and open_path. Each check and launch runs as a runtime task.
 */
#include "shell/bus/opener.hpp"

#include <filesystem>

#include "shell/bus/session_bus.hpp"

namespace qv::shell::bus {

namespace {

Answer launch(const std::string& uri) {
  GError* raw = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  if (!ok) return reject_text(error ? error->message : "no handler");
  // Success answers null.
  return Json(nullptr);
}

}  // namespace

bool openable_url(std::string_view url) {
  std::string text(url);
  GCharPtr scheme(g_uri_parse_scheme(text.c_str()));
  std::string s = scheme ? scheme.get() : "";
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == "http" || s == "https" || s == "mailto";
}

bool OpenerPlugin::dispatch(const Call& call, std::function<void(Answer)> respond) {
  const auto& command = call.command();
  if (command != "open_url" && command != "open_path") return false;
  runtime_->spawn([call, respond = std::move(respond)] {
    if (call.command() == "open_url") {
      auto url = call.arg<std::string>("url");
      if (!url) return respond(std::unexpected(url.error()));
      if (!openable_url(*url)) return respond(reject_text("not allowed to open url " + *url));
      return respond(launch(*url));
    }
    auto path = call.arg<std::string>("path");
    if (!path) return respond(std::unexpected(path.error()));
    std::filesystem::path p(*path);
    std::error_code ec;
    // Relative or missing paths are refused, and a stat error counts as missing.
    if (!p.is_absolute() || !std::filesystem::exists(p, ec))
      return respond(reject_text("not allowed to open path " + *path));
    // The path becomes a file URI so it goes through the same launch as links.
    GObjectPtr<GFile> file(g_file_new_for_path(p.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    std::string text(uri.get());
    respond(launch(text));
  });
  return true;
}

}  // namespace qv::shell::bus
