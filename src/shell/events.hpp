// Page events: the event-name rule, which page listens to what, and the script that hands an
// event to a page's listeners.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorla::shell {

// Letters, digits, "-", "/", ":" and "_"; not empty.
std::expected<void, std::string> check_event_name(std::string_view name);

// The listeners each page registered, by window label. Read from any thread.
class EventListeners {
 public:
  struct Target {
    std::string window;
    std::vector<uint64_t> ids;
  };

  void listen(const std::string& window, const std::string& event, uint64_t id);
  void unlisten(const std::string& window, const std::string& event, uint64_t id);
  // A new document in the window: its earlier listeners are gone.
  void forget(const std::string& window);
  // Pages with listeners for `event`, limited to `window` when given.
  std::vector<Target> targets(std::string_view event,
                              const std::optional<std::string>& window) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::set<uint64_t>, std::less<>>> by_window_;
};

// The script that runs one event's listeners in a page; `payload_json` must be valid JSON.
std::string delivery_script(std::string_view event, const std::vector<uint64_t>& ids,
                            std::string_view payload_json);

}  // namespace zorla::shell
