/*
 * Creates a tray indicator through a library loaded by name at run time. create first checks that
 * the PNG decodes, then loads the library once per process. It writes the picture into the first
 * icon directory that takes it and makes the indicator with that directory as its theme path.
 * Finally it marks the indicator active and attaches the NativeMenu's GtkMenu. Parts keeps the
 * indicator reference and the menu alive for the TrayIcon's life, and each failure returns a
 * TrayIconFailure whose kind names the step.
 */
#include "shell/tray/tray_icon.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/glib_handles.hpp"
#include "base/gobject_ptr.hpp"
#include "state/file_helpers.hpp"

namespace qv::shell {

namespace {

// The few entry points used, declared here because the library is opened at run time.
struct IndicatorLibrary {
  using NewWithPath = GObject* (*)(const char* id, const char* icon_name, int category, const char* theme_path);
  using SetStatus = void (*)(GObject*, int);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetText = void (*)(GObject*, const char*);

  NewWithPath new_with_path = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetText set_title = nullptr;
  // Holds the last failure text. When neither name opens, it holds the second one's error, because
  // each try overwrites it.
  std::string error;
};

// The library's enumerations: category "application status", status "active".
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
constexpr const char* kIconName = "quorvel-tray";

const IndicatorLibrary& indicator_library() {
  // A function-local static, so the search and lookups run once; later calls from any thread get
  // the same result.
  static const IndicatorLibrary lib = [] {
    IndicatorLibrary l;
    void* handle = nullptr;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (handle) break;
      const char* e = dlerror();
      l.error = e ? e : name;
    }
    if (!handle) return l;
    l.new_with_path = reinterpret_cast<IndicatorLibrary::NewWithPath>(dlsym(handle, "app_indicator_new_with_path"));
    l.set_status = reinterpret_cast<IndicatorLibrary::SetStatus>(dlsym(handle, "app_indicator_set_status"));
    l.set_menu = reinterpret_cast<IndicatorLibrary::SetMenu>(dlsym(handle, "app_indicator_set_menu"));
    l.set_title = reinterpret_cast<IndicatorLibrary::SetText>(dlsym(handle, "app_indicator_set_title"));
    // create checks only new_with_path, so clearing it marks the whole library as unusable.
    if (!l.new_with_path || !l.set_status || !l.set_menu || !l.set_title) {
      l.new_with_path = nullptr;
      l.error = "the indicator library lacks an entry point";
    }
    // The library stays loaded for the life of the process.
    return l;
  }();
  return lib;
}

// The picture in `dir`, which is made (private) when it is missing.
std::expected<void, std::error_code> write_icon(const std::filesystem::path& dir, std::string_view bytes) {
  std::error_code ec;
  // Parent directories get default permissions. Only the last directory is made 0700, and an
  // existing one keeps its mode because EEXIST is accepted.
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(std::error_code(errno, std::system_category()));
  // For directory d the file is d plus kIconName plus ".png", the name the indicator is given to
  // look up.
  return write_atomic(dir / (std::string(kIconName) + ".png"), bytes);
}

}  // namespace

std::string TrayIconFailure::text() const {
  switch (kind) {
    case TrayIconError::LibraryMissing: return fmt::format("библиотека значка в трее не загружена: {}", detail);
    case TrayIconError::BadImage: return fmt::format("картинка значка не читается: {}", detail);
    case TrayIconError::IconFile: return fmt::format("картинка значка не записана: {}", detail);
    case TrayIconError::Indicator: return fmt::format("значок в трее не создан: {}", detail);
  }
  return detail;
}

struct TrayIcon::Parts {
  GObjectPtr<GObject> indicator;
  std::shared_ptr<NativeMenu> menu;
};

TrayIcon::TrayIcon(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here, where Parts is complete, so unique_ptr<Parts> can delete it.
TrayIcon::~TrayIcon() = default;

std::expected<std::pair<int, int>, std::string> decode_png_size(std::span<const std::uint8_t> png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::unexpected(std::string("no PNG loader"));
  GError* raw = nullptr;
  // If the write fails, close is skipped. GObjectPtr unreferences the loader either way, and
  // GErrorPtr frees the raw error.
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw) ||
      !gdk_pixbuf_loader_close(loader.get(), &raw)) {
    GErrorPtr error(raw);
    return std::unexpected(std::string(error ? error->message : "invalid image"));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return std::unexpected(std::string("invalid image"));
  return std::pair{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
}

std::expected<std::shared_ptr<TrayIcon>, TrayIconFailure> TrayIcon::create(
    std::string_view indicator_id, std::span<const std::uint8_t> png, std::span<const std::filesystem::path> icon_dirs,
    std::shared_ptr<NativeMenu> menu) {
  // The image is checked first, so a bad picture is reported before the library is loaded or any
  // file is written.
  if (auto size = decode_png_size(png); !size)
    return std::unexpected(TrayIconFailure{TrayIconError::BadImage, size.error()});
  const auto& lib = indicator_library();
  if (!lib.new_with_path) return std::unexpected(TrayIconFailure{TrayIconError::LibraryMissing, lib.error});

  std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  const std::filesystem::path* icon_dir = nullptr;
  std::string failures;
  for (const auto& dir : icon_dirs) {
    auto written = write_icon(dir, bytes);
    if (written) {
      icon_dir = &dir;
      break;
    }
    // With two failing directories, the detail reads "a: first error; b: second error".
    failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", dir.string(), io_error_text(written.error()));
  }
  if (!icon_dir) return std::unexpected(TrayIconFailure{TrayIconError::IconFile, failures});

  // The std::string temporary lives to the end of the full expression, so its c_str stays valid
  // for the call.
  GObject* indicator =
      lib.new_with_path(std::string(indicator_id).c_str(), kIconName, kCategoryApplicationStatus, icon_dir->c_str());
  if (!indicator) return std::unexpected(TrayIconFailure{TrayIconError::Indicator, std::string(indicator_id)});
  auto parts = std::make_unique<Parts>();
  // From here GObjectPtr owns the indicator and unreferences it when the TrayIcon goes.
  parts->indicator.reset(indicator);
  parts->menu = std::move(menu);
  lib.set_status(indicator, kStatusActive);
  lib.set_menu(indicator, GTK_MENU(parts->menu->gtk_menu()));
  return std::make_shared<TrayIcon>(std::move(parts));
}

void TrayIcon::set_tooltip(const std::string& text) {
  // A create that succeeded found all four entry points, so set_title is set here.
  indicator_library().set_title(parts_->indicator.get(), text.c_str());
}

}  // namespace qv::shell
