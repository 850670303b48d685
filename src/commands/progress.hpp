// The "progress" event an install sends the page while it downloads, verifies and runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shell/call.hpp"

namespace zorla::commands {

struct ProgressPayload {
  std::string id;
  std::string stage;   // "download", "verify", "install" or "done"
  uint64_t done = 0;   // bytes received so far; 0 outside the download
  uint64_t total = 0;  // the announced length; 0 when not announced or outside the download
};

// The payload as a JSON object, and as compact JSON text, with the members in declaration order.
base::Json progress_object(const ProgressPayload& payload);
std::string progress_json(const ProgressPayload& payload);

// Hands the event to every page. Never fails the caller and never waits for a page.
void emit_progress(shell::AppHandle& app, std::string_view id, std::string_view stage,
                   uint64_t done, uint64_t total) noexcept;

}  // namespace zorla::commands
