/*
 * Holds a call's single answer and reads its arguments. Copies of a Responder share one State: the
 * first answer marks it and goes to the sink, and any later answer trips the assertion in debug
 * builds or is dropped otherwise. read_string_arg returns the key's string, or a failure text
 * naming the key and the command.
 */
#include "shell/call.hpp"

#include <cassert>

namespace zorla::shell {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void Responder::deliver(bool ok, std::string json) {
  // The exchange tests and sets in one step, so when two threads answer through copies at once,
  // exactly one reaches the sink.
  const bool already = state_->answered.exchange(true);
  assert(!already && "a call was answered twice");
  if (already) return;
  if (state_->sink) state_->sink(ok, std::move(json));
}

void Responder::answer_text(std::string_view text) { deliver(true, base::json_string(text)); }
void Responder::answer_null() { deliver(true, "null"); }
void Responder::answer_json(std::string json_text) { deliver(true, std::move(json_text)); }
void Responder::fail(std::string_view message) { deliver(false, base::json_string(message)); }
bool Responder::answered() const { return state_->answered.load(); }

std::expected<std::string, std::string> read_string_arg(const Call& call, std::string_view key) {
  auto failure = [&](std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += call.name;
    text += "`: ";
    text += reason;
    return std::unexpected(std::move(text));
  };
  const base::Json* value = nullptr;
  // Args that are null or not an object fall through to the missing-key failure.
  if (call.args.is_object()) {
    if (auto it = call.args.find(key); it != call.args.end()) value = &*it;
  }
  if (!value) {
    return failure("command " + call.name + " missing required key " + std::string(key));
  }
  if (!value->is_string()) {
    // The reader's own type-mismatch wording.
    return failure(std::string("invalid type: ") + value->type_name() + ", expected a string");
  }
  return value->get<std::string>();
}

}  // namespace zorla::shell
