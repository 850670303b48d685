#include "shell/scripts.hpp"

#include "base/json.hpp"
#include "shell/bridge.hpp"

namespace zorla::shell {

namespace {

// Calls and answers cross between the two worlds as DOM events on the window whose detail is a
// string: the call's number, a space, and the call as JSON ({cmd, args}) or the answer ("o" or
// "e" and a JSON value). Strings are the same in both worlds; objects are not. The bridge's world
// cancels each call event it takes, so that the page's half knows the call has gone over.
//
// At document start the engine runs the scripts of the two worlds in no fixed order, so a page
// script may call before the bridge's world is listening. The page's half then holds the call
// until the bridge's world says, with the ready event, that it listens now.
constexpr std::string_view CALL_EVENT = "zorla-bridge-call";
constexpr std::string_view ANSWER_EVENT = "zorla-bridge-answer";
constexpr std::string_view READY_EVENT = "zorla-bridge-ready";

// Runs in the bridge's world, where page scripts reach none of its objects or built-ins.
constexpr std::string_view WORLD_TEMPLATE = R"js((function () {
  "use strict";
  if (location.protocol + "//" + location.host + "/" !== @ORIGIN@) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  if (!channel) return;
  var KEY = @KEY@;
  var MAX_BYTES = @MAX_BYTES@;
  var TOO_LARGE = @TOO_LARGE@;
  var MAX_WAITING = @MAX_WAITING@;
  var TOO_MANY = @TOO_MANY@;
  // The calls posted to the shell whose answers have not come back; a page load starts at none.
  var waiting = 0;
  function answer(id, reply) {
    window.dispatchEvent(new CustomEvent(@ANSWER@, {detail: id + " " + reply}));
  }
  function failed(id, error) {
    answer(id, "e" + JSON.stringify(String(error)));
  }
  // A message past the bound is refused here, before any of it reaches the shell's process.
  // Its size is its length in UTF-8, as the shell counts it.
  function tooLarge(text) {
    if (text.length > MAX_BYTES) return true;
    if (text.length * 3 <= MAX_BYTES) return false;
    var bytes = 0;
    for (var i = 0; i < text.length && bytes <= MAX_BYTES; ++i) {
      var c = text.charCodeAt(i);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length) {
        var next = text.charCodeAt(i + 1);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          bytes += 4;
          ++i;
          continue;
        }
      }
      bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    return bytes > MAX_BYTES;
  }
  window.addEventListener(@CALL@, function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    event.preventDefault();
    var space = text.indexOf(" ");
    var id = text.slice(0, space);
    // A call past the bound is refused here, so that a flood of calls never reaches the shell's
    // process, whose event loop each message holds up for a moment.
    if (waiting >= MAX_WAITING) return failed(id, TOO_MANY);
    // The call as the page sent it is refused first, so that a huge one is not even parsed.
    if (tooLarge(text)) return failed(id, TOO_LARGE);
    var request;
    try {
      request = JSON.parse(text.slice(space + 1));
    } catch (error) {
      return failed(id, error);
    }
    if (request === null || typeof request !== "object") return failed(id, "not a call");
    try {
      var message = JSON.stringify({key: KEY, cmd: request.cmd, args: request.args});
      if (tooLarge(message)) return failed(id, TOO_LARGE);
      var sent = channel.postMessage(message);
      ++waiting;
      sent.then(function (reply) {
        --waiting;
        answer(id, String(reply));
      }, function (error) {
        --waiting;
        failed(id, error);
      });
    } catch (error) {
      // Nesting near the engine's limits can make either throw; the call still gets its answer.
      failed(id, error);
    }
  });
  // The page's half holds the calls made before this ran; they come now.
  window.dispatchEvent(new Event(@READY@));
})();
)js";

// Runs in the page's world before any page script. What it uses is captured here, so that a
// page that replaces JSON, Map or CustomEvent later still has working calls; it holds nothing
// secret.
constexpr std::string_view PAGE_TEMPLATE = R"js((function () {
  "use strict";
  if (window.__SHELL_IPC__) return;
  var LABEL = @LABEL@;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var Event = CustomEvent;
  var dispatch = window.dispatchEvent.bind(window);
  var waiting = new Map();
  var listeners = new Map();
  var nextCall = 1;
  var nextId = 1;
  // Calls not yet taken by the bridge's world, in the order they were made, from `first` on. A
  // page listener may call again while a call event is out; that call waits its turn, so that
  // no call goes over twice.
  var held = [];
  var first = 0;
  var flushing = false;
  function flush() {
    if (flushing) return;
    flushing = true;
    try {
      while (first < held.length) {
        if (dispatch(new Event(@CALL@, {detail: held[first], cancelable: true}))) break;
        held[first++] = undefined;
      }
    } finally {
      flushing = false;
    }
    if (first === held.length) {
      held = [];
      first = 0;
    }
  }
  window.addEventListener(@READY@, flush);
  window.addEventListener(@ANSWER@, function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    var space = text.indexOf(" ");
    var id = Number(text.slice(0, space));
    var entry = waiting.get(id);
    if (!entry) return;
    waiting.delete(id);
    var reply = text.slice(space + 1);
    var value;
    try {
      value = parse(reply.slice(1));
    } catch (error) {
      return entry.reject(error);
    }
    if (reply.charAt(0) === "o") entry.resolve(value); else entry.reject(value);
  });
  function call(cmd, args) {
    var id = nextCall++;
    var detail;
    // Joining the text may fail too, for a call past the engine's longest string; it is then
    // refused before anything waits for an answer that can't come.
    try {
      detail = id + " " + stringify({cmd: String(cmd), args: args === undefined ? null : args});
    } catch (error) {
      return Promise.reject(error);
    }
    return new Promise(function (resolve, reject) {
      waiting.set(id, {resolve: resolve, reject: reject});
      held[held.length] = detail;
      flush();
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

// Every occurrence; the search goes on after the inserted value, which may hold an '@'.
void replace(std::string& text, std::string_view placeholder, const std::string& value) {
  for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size()) {
    text.replace(at, placeholder.size(), value);
  }
}

std::string with_events(std::string_view script) {
  std::string out(script);
  replace(out, "@CALL@", base::json_string(CALL_EVENT));
  replace(out, "@ANSWER@", base::json_string(ANSWER_EVENT));
  replace(out, "@READY@", base::json_string(READY_EVENT));
  return out;
}

}  // namespace

std::string bridge_world_script(std::string_view command_key) {
  std::string out = with_events(WORLD_TEMPLATE);
  replace(out, "@ORIGIN@", base::json_string(ASSET_ORIGIN));
  replace(out, "@CHANNEL@", base::json_string(BRIDGE_CHANNEL));
  replace(out, "@MAX_BYTES@", std::to_string(MAX_MESSAGE_BYTES));
  replace(out, "@TOO_LARGE@", base::json_string(TOO_LARGE_REFUSAL));
  replace(out, "@MAX_WAITING@", std::to_string(MAX_WAITING_CALLS));
  replace(out, "@TOO_MANY@", base::json_string(TOO_MANY_REFUSAL));
  replace(out, "@KEY@", base::json_string(command_key));
  return out;
}

std::string bridge_page_script(std::string_view window_label) {
  std::string out = with_events(PAGE_TEMPLATE);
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
