// Small helpers for the GTK backend: owning GObject references and posting to the main loop.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <functional>
#include <memory>

namespace zorla::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Runs `fn` on the main loop's thread on a later turn; callable from any thread.
void post_to_main(std::function<void()> fn);

// True on the thread that runs the main loop.
bool on_main_thread();

// Shares `object` so that its last release, wherever it happens, deletes it on the main loop's
// thread: WebKit and JavaScriptCore objects must not be let go from a worker.
template <typename T>
std::shared_ptr<T> released_on_main(std::unique_ptr<T> object) {
  return std::shared_ptr<T>(object.release(), [](T* raw) {
    if (on_main_thread()) {
      delete raw;
    } else {
      post_to_main([raw] { delete raw; });
    }
  });
}

}  // namespace zorla::shell::gtk
