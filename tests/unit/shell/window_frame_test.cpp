/*
 * Checks kept_menu_items, which returns the indices of the engine's context menu entries to keep.
 * It keeps copy actions and the inspector entry when asked for, and separators only where they sit
 * between kept entries.
 */
#include "shell/gtk/window_frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zorla::shell::gtk {
namespace {

// The menus the engine builds, as the items it offers (a separator is no action), and what
// stays of each without and with the inspector.
struct MenuCase {
  const char* where;
  std::vector<std::optional<WebKitContextMenuAction>> items;
  // Indices into items, ascending, for the call without and with the inspector.
  std::vector<size_t> kept, kept_with_inspector;
};

// In the third case the separators at 0 and 8 sit at the ends and are dropped. Of the run 2, 3 and
// 5 between copy at 1 and copy image at 7, only 5 stays. Copy image URL at 3 in the picture case
// is not kept.
TEST(ContextMenu, KeepsCopyingAndTheInspectorWithSeparatorsOnlyBetweenThem) {
  constexpr std::nullopt_t SEPARATOR = std::nullopt;
  const MenuCase cases[] = {
      {"page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {},
       {5}},
      {"picture",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {2},
       {2, 4, 5}},
      {"separators at the ends and in a row",
       {SEPARATOR, WEBKIT_CONTEXT_MENU_ACTION_COPY, SEPARATOR, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEPARATOR, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, SEPARATOR,
        WEBKIT_CONTEXT_MENU_ACTION_CUSTOM},
       {1, 5, 7},
       {1, 5, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept_menu_items(c.items, false), c.kept) << c.where;
    EXPECT_EQ(kept_menu_items(c.items, true), c.kept_with_inspector) << c.where;
  }
}

}  // namespace
}  // namespace zorla::shell::gtk
