#include "commands/progress.hpp"

#include "base/json.hpp"
#include "commands/install_record.hpp"

namespace zorla::commands {

base::Json progress_object(const ProgressPayload& payload) {
  base::Json object = base::Json::object();
  object["id"] = payload.id;
  object["stage"] = payload.stage;
  object["done"] = payload.done;
  object["total"] = payload.total;
  return object;
}

std::string progress_json(const ProgressPayload& payload) {
  return base::to_json_text(progress_object(payload));
}

void emit_progress(shell::AppHandle& app, std::string_view id, std::string_view stage,
                   uint64_t done, uint64_t total) noexcept {
  try {
    const ProgressPayload payload{std::string(id), std::string(stage), done, total};
    // Kept first, so a page that loads afresh finds what the event would have told it.
    note_progress(payload);
    // A page that can't be reached changes nothing about the install, so the outcome is
    // dropped.
    (void)app.emit("progress", progress_json(payload));
  } catch (...) {
  }
}

}  // namespace zorla::commands
