#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "shell/bus/dialog.hpp"
#include "support/history_fixtures.hpp"
#include "support/recording_app.hpp"

namespace qv::test {
namespace {

GtkWidget* find_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = windows; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(windows);
  return found;
}

template <class Pred>
bool spin_until(Pred pred, int rounds = 500) {
  for (int i = 0; i < rounds && !pred(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10'000);
  }
  return pred();
}

TEST(Dialog, OpenAnswersThePathOrNull) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto dir = std::filesystem::path(std::getenv("QV_TEST_TMP")) / "keys";
  std::filesystem::create_directories(dir);
  write_all(dir / "id_ed25519", "key");

  shell::bus::DialogPlugin plugin;
  auto app = std::make_shared<RecordingApp>();
  auto open = [&](std::optional<Answer>& out) {
    Call c("open", "main", Json{{"options", {{"multiple", false}, {"directory", false}}}},
           std::shared_ptr<ManagedState>(app, &app->states()), app);
    EXPECT_TRUE(plugin.dispatch(c, [&](Answer a) { out = std::move(a); }));
  };

  std::optional<Answer> chosen;
  open(chosen);
  ASSERT_TRUE(spin_until([] { return find_chooser() != nullptr; }));
  GtkWidget* dialog = find_chooser();
  ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), (dir / "id_ed25519").c_str()));
  spin_until([&] { return false; }, 30);  // let the chooser settle on the file
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return chosen.has_value(); }));
  ASSERT_TRUE(*chosen);
  EXPECT_EQ(**chosen, Json((dir / "id_ed25519").string()));

  std::optional<Answer> cancelled;
  open(cancelled);
  ASSERT_TRUE(spin_until([] { return find_chooser() != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(find_chooser()), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return cancelled.has_value(); }));
  EXPECT_EQ(cancelled->value(), Json(nullptr));
}

}  // namespace
}  // namespace qv::test
