/*
 * Builds GTK menus whose items carry a string id as object data and report activation through one
 * handler. A submenu gets its own NativeMenu over the same Shared, so a whole tree shares the
 * handler and the quiet flag. Each NativeMenu holds one reference on its GtkMenu and drops it in
 * its destructor. The activate signal of every non-separator item carries a heap Activation that
 * keeps Shared alive; free_activation frees it along with the signal handler.
 */
#include "shell/tray/native_menu.hpp"

#include <gtk/gtk.h>

namespace qv::shell {

namespace {

constexpr const char* kIdKey = "qv-native-id";

// Returns null for separators, which append never tags.
const char* id_of(GtkWidget* w) { return static_cast<const char*>(g_object_get_data(G_OBJECT(w), kIdKey)); }

}  // namespace

struct NativeMenu::Shared {
  ActivateHandler on_activate;
  // Set while the program itself changes a check mark: GTK reports that as an
  // activation, which must not look like the user's click.
  bool quiet = false;
};

namespace {

struct Activation {
  std::shared_ptr<NativeMenu::Shared> shared;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  if (a->shared->quiet || !a->shared->on_activate) return;
  // A submenu's own entry only opens it.
  if (gtk_menu_item_get_submenu(item)) return;
  const char* id = id_of(GTK_WIDGET(item));
  auto handler = a->shared->on_activate;  // the handler may rebuild this menu
  // The handler takes a const std::string&, so the id is copied into a temporary before the call.
  // That copy stays valid even if the handler destroys this item.
  handler(id ? id : "");
}

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

// Walks the direct children and recurses into each item's submenu, so every check item with a
// matching id changes, at any depth.
void set_checked_in(GtkWidget* menu, std::string_view id, bool checked) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (GTK_IS_CHECK_MENU_ITEM(w)) {
      const char* wid = id_of(w);
      if (wid && id == wid) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
    }
    if (GTK_IS_MENU_ITEM(w))
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) set_checked_in(sub, id, checked);
  }
  g_list_free(children);
}

}  // namespace

NativeMenu::NativeMenu(void* menu, std::shared_ptr<Shared> shared) : menu_(menu), shared_(std::move(shared)) {}

NativeMenu::~NativeMenu() { g_object_unref(menu_); }

std::shared_ptr<NativeMenu> NativeMenu::create(ActivateHandler on_activate) {
  auto shared = std::make_shared<Shared>();
  shared->on_activate = std::move(on_activate);
  GtkWidget* menu = gtk_menu_new();
  // Sinks the floating reference, so the NativeMenu owns the single reference that its destructor
  // drops.
  g_object_ref_sink(menu);
  return std::make_shared<NativeMenu>(menu, std::move(shared));
}

// Counts direct children only, separators included.
std::size_t NativeMenu::size() const {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  std::size_t n = g_list_length(children);
  g_list_free(children);
  return n;
}

bool NativeMenu::remove_first() {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  if (!children) return false;
  // Destroying the widget also takes it out of the menu. The list is a fresh copy and is freed
  // afterwards.
  gtk_widget_destroy(GTK_WIDGET(children->data));
  g_list_free(children);
  return true;
}

std::shared_ptr<NativeMenu> NativeMenu::append(const Entry& entry) {
  GtkWidget* item = nullptr;
  switch (entry.kind) {
    case Kind::Separator: item = gtk_separator_menu_item_new(); break;
    case Kind::Check:
      // with_label: the text is literal, "_" is no mnemonic marker
      item = gtk_check_menu_item_new_with_label(entry.text.c_str());
      // The mark is set before the activate handler is connected below, so the initial state
      // reaches no handler.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
      break;
    case Kind::Plain:
    case Kind::Submenu: item = gtk_menu_item_new_with_label(entry.text.c_str()); break;
  }
  if (entry.kind != Kind::Separator) {
    g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
    gtk_widget_set_sensitive(item, entry.enabled);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new Activation{shared_}, free_activation,
                          GConnectFlags(0));
  }
  std::shared_ptr<NativeMenu> sub;
  if (entry.kind == Kind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    // This extra reference belongs to the new NativeMenu, which drops it in its destructor while
    // the parent item keeps the submenu attached.
    g_object_ref(submenu);
    sub = std::make_shared<NativeMenu>(submenu, shared_);
  }
  gtk_widget_show(item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  return sub;
}

// The flag is shared by every menu of the tree, so items reached through submenus are silenced
// too.
void NativeMenu::set_checked(std::string_view id, bool checked) {
  shared_->quiet = true;
  set_checked_in(GTK_WIDGET(menu_), id, checked);
  shared_->quiet = false;
}

std::vector<NativeMenu::Entry> NativeMenu::entries() const {
  std::vector<Entry> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* l = children; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    Entry e;
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      e.kind = Kind::Separator;
    } else {
      auto* item = GTK_MENU_ITEM(w);
      // A check item is reported as Check even if it has a submenu, which append never gives it.
      e.kind = GTK_IS_CHECK_MENU_ITEM(w) ? Kind::Check : gtk_menu_item_get_submenu(item) ? Kind::Submenu : Kind::Plain;
      if (const char* id = id_of(w)) e.id = id;
      if (const char* label = gtk_menu_item_get_label(item)) e.text = label;
      e.enabled = gtk_widget_get_sensitive(w);
      if (e.kind == Kind::Check) e.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
    }
    out.push_back(std::move(e));
  }
  g_list_free(children);
  return out;
}

// No reference is added: the pointer stays valid only while this NativeMenu or the GTK tree holds
// the menu.
void* NativeMenu::gtk_menu() const { return menu_; }

}  // namespace qv::shell
