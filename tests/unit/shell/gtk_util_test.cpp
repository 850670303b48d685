#include <gtest/gtest.h>

#include <thread>

#include "shell/gtk/gtk_util.hpp"

namespace zorla::shell::gtk {
namespace {

// Records the thread it is deleted on and ends the loop.
struct Tracked {
  std::thread::id* deleted_on;
  GMainLoop* loop;
  ~Tracked() {
    *deleted_on = std::this_thread::get_id();
    g_main_loop_quit(loop);
  }
};

TEST(ReleasedOnMain, TheLastReleaseOnAWorkerDeletesOnTheMainLoop) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread::id deleted_on;
  std::thread worker;
  post_to_main([&] {
    auto shared = released_on_main(std::unique_ptr<Tracked>(new Tracked{&deleted_on, loop}));
    // The worker holds the last copy and lets it go once the loop has turned on.
    worker = std::thread([copy = std::move(shared)]() mutable { copy.reset(); });
  });
  const guint limit = g_timeout_add_seconds(
      10, [](gpointer l) { return g_main_loop_quit(static_cast<GMainLoop*>(l)), FALSE; }, loop);
  g_main_loop_run(loop);
  worker.join();
  g_source_remove(limit);
  g_main_loop_unref(loop);
  EXPECT_EQ(deleted_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace zorla::shell::gtk
