// The demo product: a small window that stays open until the user closes it. Without a display
// it waits until it is asked to end, so the running check still has a process to find.
#include <gtk/gtk.h>

#include <csignal>
#include <unistd.h>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    signal(SIGTERM, [](int) { _exit(0); });
    for (;;) pause();
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "TUMBLOX Vexil Terminal");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 240);
  GtkWidget* label = gtk_label_new(
      "TUMBLOX Vexil Terminal\n\nThe demo product is running.\nClose this window to end it.");
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
