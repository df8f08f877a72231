#pragma once
// The tray icon: a StatusNotifierItem with a dbusmenu, through
// libayatana-appindicator3 (or libappindicator3), opened at run time so that
// the program still starts where neither is installed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "shell/tray/native_menu.hpp"

namespace qv::shell {

enum class TrayIconError { LibraryMissing, BadImage, IconFile, Indicator };

struct TrayIconFailure {
  TrayIconError kind;
  std::string detail;
  std::string text() const;
};

class TrayIcon {
 public:
  // main thread. `indicator_id` names the item to the tray host; `png` is the
  // icon, written into the first of `icon_dirs` that takes it (made private
  // when missing) because the indicator takes icons by name from a directory.
  static std::expected<std::shared_ptr<TrayIcon>, TrayIconFailure> create(
      std::string_view indicator_id, std::span<const std::uint8_t> png,
      std::span<const std::filesystem::path> icon_dirs, std::shared_ptr<NativeMenu> menu);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // main thread; the indicator's title, which tray hosts show as its tooltip
  void set_tooltip(const std::string& text);

  struct Parts;
  explicit TrayIcon(std::unique_ptr<Parts> parts);

 private:
  std::unique_ptr<Parts> parts_;
};

// The application's tray icons by id, kept as a managed state.
class TrayIcons {
 public:
  // any thread; false when the id is taken (the first stays)
  bool add(std::string id, std::shared_ptr<TrayIcon> icon) {
    std::lock_guard lock(mutex_);
    return icons_.try_emplace(std::move(id), std::move(icon)).second;
  }
  // any thread; null when there is none
  std::shared_ptr<TrayIcon> find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> icons_;
};

// The decoded size of a PNG image (width, height); none when it does not decode.
// main thread or any thread after GTK is initialised
std::expected<std::pair<int, int>, std::string> decode_png_size(std::span<const std::uint8_t> png);

}  // namespace qv::shell
