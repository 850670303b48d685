// What the shell keeps the web engine from doing on its own: writing downloads anywhere and
// reaching the command endpoint's http origin; and the native error that ends the launcher when
// its window can't be kept working.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"

namespace zorla::shell::gtk {

// The host of the command endpoint's http origin. Nothing on this platform serves it, and the
// name resolves to the loopback, where any local server could answer in its name.
inline constexpr std::string_view COMMAND_ENDPOINT_HTTP_HOST = "zorla-ipc.localhost";

// Cancels every download the engine starts before it has a destination, so the engine never
// creates, replaces or removes a file. The launcher's own downloads don't go through the engine.
void refuse_downloads(WebKitWebContext* context);

using RequestFilter = std::shared_ptr<WebKitUserContentFilter>;

// True when `url` names the command endpoint's http host, under any scheme, port, user part,
// case or trailing dot.
bool names_command_endpoint_host(std::string_view url);

// `policy` without the sources that name the command endpoint's http origin: on this platform
// calls go over the script-message channel and nothing serves that origin, so the page is
// allowed no request to it.
std::vector<PolicyDirective> without_command_endpoint_http(std::vector<PolicyDirective> policy);

// Compiles the content filter that blocks every request to the command endpoint's http origin
// (documents, frames, fetches, sub-resources) and every http(s) request of the top frame's
// document, and hands it to `done` on the main loop's thread. Each of `folders` is tried in turn
// until one takes it; a filter already stored anywhere is never taken, and neither the filter's
// file nor the engine's compiling files are left behind. When no folder takes it, `done` gets
// the reasons.
void make_request_filter(
    std::vector<std::string> folders,
    std::function<void(const std::expected<RequestFilter, std::string>&)> done);

// Shows the error dialog with `text` and, once the user closes it, ends the process as a fatal
// error with `message`. Returns at once; the event loop keeps running meanwhile.
void show_fatal_error(const std::string& text, std::string message);

// The error dialog of a start that failed, which says why in `message`; it ends the process as
// show_fatal_error does.
void show_start_failure(const std::string& message);

}  // namespace zorla::shell::gtk
