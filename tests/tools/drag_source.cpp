// qv-drag-source URI LOG: a small window titled "qv-drag-source" from which a
// pointer drag with button 1 offers URI as "text/uri-list", the way a file
// manager offers a file (file://…) or a browser a link. Tests drive the
// pointer with xdotool. Each step of a drag is appended to LOG as one line:
//   begin           the drag started
//   data            a drop target took the file's address
//   end             the drag is over (after a drop or a cancel)
//   failed N        the drag failed, N the GtkDragResult
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct Source {
  std::string uri;
  std::unique_ptr<FILE, decltype(&fclose)> log{nullptr, &fclose};

  void note(const std::string& line) {
    std::fputs((line + "\n").c_str(), log.get());
    std::fflush(log.get());
  }
};

void on_begin(GtkWidget*, GdkDragContext*, gpointer data) { static_cast<Source*>(data)->note("begin"); }

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* source = static_cast<Source*>(data);
  gchar* uris[] = {source->uri.data(), nullptr};
  gtk_selection_data_set_uris(selection, uris);
  source->note("data");
}

void on_end(GtkWidget*, GdkDragContext*, gpointer data) { static_cast<Source*>(data)->note("end"); }

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer data) {
  static_cast<Source*>(data)->note("failed " + std::to_string(static_cast<int>(result)));
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fputs("usage: qv-drag-source URI LOG\n", stderr);
    return 2;
  }
  Source source;
  source.uri = argv[1];
  source.log.reset(std::fopen(argv[2], "a"));
  if (!source.log) return 1;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "qv-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // An event box: a plain label has no window of its own to take the button press.
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), &source);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &source);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), &source);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), &source);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
