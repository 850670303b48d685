#include "shell/scripts.hpp"

#include "base/json.hpp"

namespace zorla::shell {

namespace {

// Everything the bridge uses is captured while it runs, before any page script, so that a page
// that replaces JSON, Map or the channel object later cannot see a message.
constexpr std::string_view BRIDGE_TEMPLATE = R"js((function () {
  "use strict";
  if (window.__SHELL_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  if (!channel) return;
  var KEY = @KEY@;
  var LABEL = @LABEL@;
  var PAGE_URL = String(window.location.href);
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var listeners = new Map();
  var nextId = 1;
  function call(cmd, args) {
    var message = stringify({key: KEY, url: PAGE_URL, cmd: String(cmd),
                             args: args === undefined ? null : args});
    return post(message).then(function (reply) {
      var value = parse(reply.slice(1));
      if (reply.charAt(0) === "o") return value;
      throw value;
    });
  }
  function listen(event, handler) {
    var id = nextId++;
    var map = listeners.get(event);
    if (!map) { map = new Map(); listeners.set(event, map); }
    map.set(id, handler);
    return call("plugin:event|listen", {event: event, handler: id}).then(function () {
      return id;
    }, function (error) { map.delete(id); throw error; });
  }
  function unlisten(event, id) {
    var map = listeners.get(event);
    if (map) map.delete(id);
    return call("plugin:event|unlisten", {event: event, handler: id});
  }
  function deliver(event, ids, payload) {
    var map = listeners.get(event);
    if (!map) return;
    ids.forEach(function (id) {
      var handler = map.get(id);
      if (!handler) return;
      try { handler({event: event, id: id, payload: payload}); }
      catch (error) { setTimeout(function () { throw error; }); }
    });
  }
  Object.defineProperty(window, "__SHELL_IPC__", {value: Object.freeze({
    label: LABEL, call: call, listen: listen, unlisten: unlisten, deliver: deliver})});
})();
)js";

constexpr std::string_view INTERFACE_SCRIPT = R"js((function () {
  "use strict";
  var ipc = window.__SHELL_IPC__;
  if (!ipc || window.__SHELL__) return;
  function op(name) {
    return function () { return ipc.call("plugin:window|" + name, {label: ipc.label}); };
  }
  var current = Object.freeze({label: ipc.label, minimize: op("minimize"),
                               toggleMaximize: op("toggle_maximize"), close: op("close")});
  Object.defineProperty(window, "__SHELL__", {value: Object.freeze({
    invoke: function (cmd, args) { return ipc.call(cmd, args); },
    listen: ipc.listen,
    unlisten: ipc.unlisten,
    currentWindow: function () { return current; }
  })});

  // Drag regions: only a left press directly on an element marked with an empty
  // data-drag-region counts, never one on an unmarked child or button. The move starts on the
  // first motion rather than on the press, so the second press of a double click still reaches
  // the page and toggles maximise.
  var armed = false;
  document.addEventListener("mousedown", function (e) {
    armed = false;
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (e.target.getAttribute("data-drag-region") !== "") return;
    if (e.detail === 2) {
      ipc.call("plugin:window|internal_toggle_maximize", {label: ipc.label}).catch(function () {});
    } else {
      armed = true;
    }
  }, true);
  document.addEventListener("mousemove", function (e) {
    if (!armed) return;
    armed = false;
    if (e.buttons & 1) {
      ipc.call("plugin:window|start_dragging", {label: ipc.label}).catch(function () {});
    }
  }, true);
  document.addEventListener("mouseup", function () { armed = false; }, true);
})();
)js";

// The self-update facility's page interface. The launcher's page reaches self-update only through
// its own commands, and its permissions refuse these operations.
constexpr std::string_view UPDATER_SCRIPT = R"js((function () {
  "use strict";
  var ipc = window.__SHELL_IPC__;
  if (!ipc || window.__SHELL_UPDATER__) return;
  function op(name) {
    return function (args) { return ipc.call("plugin:updater|" + name, args); };
  }
  Object.defineProperty(window, "__SHELL_UPDATER__", {value: Object.freeze({
    check: op("check"), download: op("download"), install: op("install"),
    downloadAndInstall: op("download_and_install")})});
})();
)js";

void replace(std::string& text, std::string_view placeholder, const std::string& value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view command_key, std::string_view window_label) {
  std::string out(BRIDGE_TEMPLATE);
  replace(out, "@CHANNEL@", base::json_string(BRIDGE_CHANNEL));
  replace(out, "@KEY@", base::json_string(command_key));
  replace(out, "@LABEL@", base::json_string(window_label));
  return out;
}

std::string_view shell_interface_script() {
  return INTERFACE_SCRIPT;
}

std::string_view updater_interface_script() {
  return UPDATER_SCRIPT;
}

}  // namespace zorla::shell
