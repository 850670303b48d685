#include "commands/install_record.hpp"

#include <mutex>

namespace zorla::commands {

namespace {

struct Record {
  std::mutex mutex;
  std::optional<ProgressPayload> running;
  // Only the last failure is kept: the ids come from the page, and a record that kept one per
  // id could be made to grow without end.
  std::optional<std::string> failed_id;
  std::string failure;
};

Record& record() {
  static Record instance;
  return instance;
}

}  // namespace

RunningInstall::RunningInstall(std::string id) {
  auto& r = record();
  std::lock_guard lock(r.mutex);
  r.failed_id.reset();
  r.failure.clear();
  r.running = ProgressPayload{.id = std::move(id), .stage = "start"};
}

RunningInstall::~RunningInstall() {
  auto& r = record();
  std::lock_guard lock(r.mutex);
  r.running.reset();
}

void RunningInstall::finish(const std::expected<void, std::string>& outcome) {
  auto& r = record();
  std::lock_guard lock(r.mutex);
  if (!r.running) return;
  if (!outcome) {
    r.failed_id = r.running->id;
    r.failure = outcome.error();
  }
  // Ended here, so a page that sees no running install finds the outcome already in place.
  r.running.reset();
}

void note_progress(const ProgressPayload& payload) {
  auto& r = record();
  std::lock_guard lock(r.mutex);
  if (r.running && r.running->id == payload.id) *r.running = payload;
}

InstallSighting install_sighting(std::string_view id) {
  auto& r = record();
  std::lock_guard lock(r.mutex);
  InstallSighting seen;
  if (r.running && r.running->id == id) seen.running = r.running;
  if (r.failed_id && *r.failed_id == id) seen.failure = r.failure;
  return seen;
}

}  // namespace zorla::commands
