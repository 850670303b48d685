/*
 * Checks event names, keeps each window's listener ids by event behind one mutex, and builds the
 * script that delivers an event. targets copies the matching ids out under the lock, so callers
 * build scripts without holding it.
 */
#include "shell/events.hpp"

#include "base/json.hpp"

namespace zorla::shell {

std::expected<void, std::string> check_event_name(std::string_view name) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  };
  bool ok = !name.empty();
  // Once a character fails, ok stays false; an empty name fails before the loop.
  for (char c : name) ok = ok && allowed(c);
  if (ok) return {};
  return std::unexpected("the event name " + base::json_string(name) +
                         " is not valid: use letters, digits, '-', '/', ':' and '_' only");
}

void EventListeners::listen(const std::string& window, const std::string& event, uint64_t id) {
  std::lock_guard lock(mutex_);
  by_window_[window][event].insert(id);
}

void EventListeners::unlisten(const std::string& window, const std::string& event, uint64_t id) {
  std::lock_guard lock(mutex_);
  auto w = by_window_.find(window);
  if (w == by_window_.end()) return;
  auto e = w->second.find(event);
  if (e == w->second.end()) return;
  e->second.erase(id);
  // An event left with no ids is removed so targets skips it; the window's entry stays until
  // forget.
  if (e->second.empty()) w->second.erase(e);
}

void EventListeners::forget(const std::string& window) {
  std::lock_guard lock(mutex_);
  by_window_.erase(window);
}

std::vector<EventListeners::Target> EventListeners::targets(
    std::string_view event, const std::optional<std::string>& window) const {
  std::lock_guard lock(mutex_);
  std::vector<Target> out;
  for (const auto& [label, events] : by_window_) {
    if (window && *window != label) continue;
    auto e = events.find(event);
    if (e == events.end()) continue;
    // Ids come out in ascending order, and windows in label order.
    out.push_back({label, std::vector<uint64_t>(e->second.begin(), e->second.end())});
  }
  return out;
}

std::string delivery_script(std::string_view event, const std::vector<uint64_t>& ids,
                            std::string_view payload_json) {
  // The guard makes the script do nothing where the page lacks the bridge object. Event a, ids 3
  // and 7 and payload {} end in deliver("a",[3,7],{});
  std::string out = "window.__SHELL_IPC__&&window.__SHELL_IPC__.deliver(";
  out += base::json_string(event);
  out += ",[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  out += "],";
  out += payload_json;
  out += ");";
  return out;
}

}  // namespace zorla::shell
