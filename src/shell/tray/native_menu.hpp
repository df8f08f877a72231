#pragma once
// A native (GTK) menu that the tray icon shows and the desktop's tray host
// reads over D-Bus. Texts are shown as given: no mnemonics, no markup.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

class NativeMenu {
 public:
  enum class Kind { Plain, Check, Submenu, Separator };
  struct Entry {
    Kind kind = Kind::Plain;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
  };
  // main thread; the id of the entry the user chose
  using ActivateHandler = std::function<void(const std::string& id)>;

  // main thread only, like every member below
  static std::shared_ptr<NativeMenu> create(ActivateHandler on_activate);
  ~NativeMenu();
  NativeMenu(const NativeMenu&) = delete;
  NativeMenu& operator=(const NativeMenu&) = delete;

  std::size_t size() const;
  // Removes the entry at position 0; false when the menu is empty.
  bool remove_first();
  // Appends at the end. For a submenu the returned menu takes its children.
  std::shared_ptr<NativeMenu> append(const Entry& entry);
  // Sets the mark of every check entry with this id, submenus included,
  // without running the activate handler.
  void set_checked(std::string_view id, bool checked);
  // The entries as they stand (submenu children not included).
  std::vector<Entry> entries() const;
  // The GtkMenu behind it.
  void* gtk_menu() const;

  struct Shared;
  NativeMenu(void* menu, std::shared_ptr<Shared> shared);

 private:
  void* menu_;  // GtkMenu, one reference held
  std::shared_ptr<Shared> shared_;
};

}  // namespace qv::shell
