// Drives the shell from inside the page and reports each outcome through the harness's
// "report" command, which prints it for the test.
(function () {
  "use strict";
  var shell = window.__SHELL__;
  var log = document.getElementById("log");
  function report(name, value) {
    log.textContent += "\n" + name + ": " + JSON.stringify(value);
    return shell.invoke("report", {name: name, value: value === undefined ? null : value});
  }
  function outcome(promise) {
    return promise.then(function (v) { return {ok: v}; }, function (e) { return {err: e}; });
  }
  var violations = [];
  document.addEventListener("securitypolicyviolation", function (e) {
    violations.push(e.violatedDirective);
  });
  if (!shell) {
    log.textContent = "no shell interface";
    return;
  }
  var win = shell.currentWindow();
  document.getElementById("wMin").addEventListener("click", function () { win.minimize(); });
  document.getElementById("wMax").addEventListener("click", function () { win.toggleMaximize(); });
  document.getElementById('update').addEventListener('click', async function() {
    // The launcher's own "Update and restart": when it fails, the page shows why and carries on.
    var update = await outcome(shell.invoke('launcher_install_update'));
    if ('err' in update) log.textContent += '\nUpdate failed: ' + update.err;
    await report('update', update);
    await report('shown', log.textContent);
    await report('after_update', await outcome(shell.invoke('launcher_version')));
  });
  document.getElementById("exit").addEventListener("click", function () {
    shell.invoke("exit_with", {code: 7});
  });
  document.getElementById("wClose").addEventListener("click", function () { win.close(); });
  // A button that opens a menu below itself, as the launcher's page has.
  document.getElementById("more").addEventListener("click", function () {
    var menu = document.getElementById("menu");
    menu.hidden = !menu.hidden;
  });
  // Every press that reaches the page, where it landed.
  document.addEventListener("mousedown", function (e) {
    report("press", {x: e.clientX, y: e.clientY});
  }, true);

  // What a page of another origin, or a page that hooks every built-in, can reach. Runs only
  // when the test serves such a page.
  async function hostileChecks(base) {
    await report("theft", await keyTheft());
    await report("hostile_calls", await hostileCalls());
    var frame = await new Promise(function (resolve) {
      window.addEventListener("message", function (e) {
        if (e.origin + "/" === new URL(base).origin + "/") resolve(JSON.parse(e.data));
      });
      var iframe = document.createElement("iframe");
      iframe.src = base + "frame.html";
      document.body.appendChild(iframe);
      setTimeout(function () { resolve({timeout: true}); }, 15000);
    });
    await report("frame", frame);
    // The top frame is asked to leave for the other origin; it stays, and calls still work.
    location.href = base + "top.html";
    await new Promise(function (resolve) { setTimeout(resolve, 3000); });
    await report("after_navigation", {href: location.href,
                                      version: await outcome(shell.invoke("launcher_version"))});
    await report("hostile_done", true);
  }

  // Hooks every built-in the bridge could touch, makes calls, and gives back all it saw.
  async function keyTheft() {
    var seen = [];
    var realStringify = JSON.stringify, realParse = JSON.parse;
    function note(v) {
      try { seen.push(typeof v === "string" ? v : realStringify(v)); } catch (e) { seen.push(String(v)); }
    }
    var undo = [];
    function hook(owner, name, make) {
      var before = Object.getOwnPropertyDescriptor(owner, name);
      Object.defineProperty(owner, name, {configurable: true, writable: true, value: make(owner[name])});
      undo.push(function () {
        if (before) Object.defineProperty(owner, name, before); else delete owner[name];
      });
    }
    function noting(fn) {
      return function () {
        for (var i = 0; i < arguments.length; ++i) note(arguments[i]);
        note(this);
        return Reflect.apply(fn, this, arguments);
      };
    }
    hook(Object.prototype, "toJSON", function () {
      return function () {
        var self = this;
        Object.keys(self).forEach(function (k) { note(k); if (typeof self[k] !== "object") note(self[k]); });
        return self;
      };
    });
    ["key", "url"].forEach(function (k) {
      Object.defineProperty(Object.prototype, k, {configurable: true,
        get: function () { note("get " + k); return undefined; },
        set: function (v) { note(v); Object.defineProperty(this, k, {value: v, writable: true, enumerable: true, configurable: true}); }});
      undo.push(function () { delete Object.prototype[k]; });
    });
    hook(JSON, "stringify", noting);
    hook(JSON, "parse", noting);
    hook(Promise.prototype, "then", noting);
    hook(Function.prototype, "bind", noting);
    hook(String.prototype, "slice", noting);
    hook(String.prototype, "indexOf", noting);
    hook(String.prototype, "charAt", noting);
    hook(Map.prototype, "set", noting);
    hook(Map.prototype, "get", noting);
    hook(EventTarget.prototype, "dispatchEvent", noting);
    hook(window, "CustomEvent", function (Real) {
      return function (type, init) { note(type); note(init && init.detail); return new Real(type, init); };
    });
    ["zorla-bridge-call", "zorla-bridge-answer"].forEach(function (type) {
      window.addEventListener(type, function (e) { note(type); note(e.detail); }, true);
    });
    var calls = [await outcome(shell.invoke("launcher_version")),
                 await outcome(shell.invoke("plugin:window|inner_size")),
                 await outcome(shell.invoke("no_such_command", {deep: {er: [1, "two"]}}))];
    var id = await shell.listen("tick", function () {});
    await shell.unlisten("tick", id);
    undo.reverse().forEach(function (f) { f(); });
    note(document.documentElement.outerHTML);
    Object.getOwnPropertyNames(window).forEach(function (name) {
      try { if (typeof window[name] === "string") note(window[name]); } catch (e) {}
    });
    return {calls: calls, count: seen.length, text: seen.join("\n").slice(0, 1000000)};
  }

  // Calls of the wrong kind for every shell operation and bounds of the message, each followed
  // by a normal call that must still answer.
  async function hostileCalls() {
    var deep = [], deepest = [];
    for (var i = 0; i < 300; ++i) deep = [deep];
    for (var j = 0; j < 20000; ++j) deepest = [deepest];
    var windowOps = ["minimize", "toggle_maximize", "internal_toggle_maximize", "close",
      "start_dragging", "get_all_windows", "scale_factor", "inner_position", "outer_position",
      "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
      "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
      "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
      "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top"];
    var calls = windowOps.map(function (op) { return ["plugin:window|" + op, {label: 5}]; });
    calls = calls.concat([
      ["plugin:window|monitor_from_point", {x: "a", y: 0}],
      ["plugin:window|monitor_from_point", {x: 1}],
      ["plugin:window|monitor_from_point", null],
      ["plugin:event|listen", {event: "progress", handler: "x"}],
      ["plugin:event|listen", {event: 5, handler: 1}],
      ["plugin:event|listen", {handler: 1}],
      ["plugin:event|unlisten", {event: "progress", handler: -1}],
      ["plugin:event|emit", {event: ["progress"]}],
      ["plugin:event|emit_to", {event: "progress", target: {}}],
      ["plugin:event|emit", {event: "progress", payload: deep}],
      ["plugin:event|emit", {event: "progress", payload: deepest}],
      ["launcher_version", {pad: "x".repeat(17 * 1024 * 1024)}],
      ["report", {name: "surrogate", value: "\ud800"}],
      ["catalog", [1, 2]],
      ["install", {id: 5}],
      ["open_url", {url: {}}]
    ]);
    var results = [], allAnswered = true;
    for (var k = 0; k < calls.length; ++k) {
      var got = await outcome(shell.invoke(calls[k][0], calls[k][1]));
      results.push([calls[k][0], "ok" in got ? "ok" : String(got.err).slice(0, 200)]);
      var after = await outcome(shell.invoke("launcher_version"));
      allAnswered = allAnswered && after.ok === "0.1.7";
    }
    // A text that is no call, straight into the bridge's page-facing event.
    var raw = await new Promise(function (resolve) {
      window.addEventListener("zorla-bridge-answer", function (e) {
        if (String(e.detail).indexOf("999999 ") === 0) resolve(String(e.detail).slice(0, 200));
      });
      window.dispatchEvent(new CustomEvent("zorla-bridge-call", {detail: "999999 {not json"}));
      setTimeout(function () { resolve(null); }, 5000);
    });
    return {results: results, all_answered: allAnswered, raw: raw,
            after: await outcome(shell.invoke("launcher_version"))};
  }

  // How many times an event emitted now reaches the listener this page set up as it started.
  var probes = 0;
  async function probeHeard() {
    var before = probes;
    var emitted = await outcome(shell.invoke("plugin:event|emit", {event: "probe", payload: 1}));
    if (!("ok" in emitted)) return emitted;
    for (var waited = 0; waited < 5000 && probes === before; waited += 100) {
      await new Promise(function (resolve) { setTimeout(resolve, 100); });
    }
    return probes - before;
  }

  async function takeStep(step) {
    if (step === "back") return history.back();
    if (step === "large_call") {
      // A call far past the bound: refused before the shell's process holds any of it.
      var before = (await outcome(shell.invoke("peak_memory"))).ok;
      var answer = await outcome(shell.invoke("launcher_version",
                                              {pad: "x".repeat(256 * 1024 * 1024)}));
      var after = (await outcome(shell.invoke("peak_memory"))).ok;
      return report("large_call", {answer: answer, before_kib: before, after_kib: after});
    }
    if (step.indexOf("parallel:") === 0) {
      // Eight calls at once whose messages (with the bridge's 20-character key) are each `bytes`
      // long in UTF-8, mostly of 3-byte characters, then a normal call and one a byte longer.
      var bytes = Number(step.slice(9));
      var overhead = '{"key":"01234567890123456789","cmd":"launcher_version","args":{"pad":""}}';
      var room = bytes - overhead.length;
      var pad = "\u20ac".repeat(Math.floor(room / 3)) + "x".repeat(room % 3);
      var started = Date.now();
      var answers = await Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map(function () {
        return outcome(shell.invoke("launcher_version", {pad: pad}));
      }));
      var normal = await outcome(shell.invoke("launcher_version"));
      var over = await outcome(shell.invoke("launcher_version", {pad: pad + "x"}));
      return report("parallel", {answers: answers, normal: normal, over: over,
                                 ms: Date.now() - started});
    }
    if (step.indexOf("flood:") === 0) {
      // "flood:<count>:<kept>": `count` calls of 63 KiB at once, then `kept` more kept going 64
      // at a time: how each ended, the longest the shell's event loop was held up meanwhile, and
      // the shell's peak memory before and after the burst.
      var count = Number(step.split(":")[1]);
      var big = {pad: "x".repeat(63 * 1024)};
      var tally = {};
      var note = function (result) {
        var key = "ok" in result ? "ok " + result.ok : "err " + result.err;
        tally[key] = (tally[key] || 0) + 1;
      };
      await shell.invoke("longest_block");
      var memory = [(await outcome(shell.invoke("peak_memory"))).ok];
      var burst = [];
      for (var i = 0; i < count; ++i) burst.push(outcome(shell.invoke("launcher_version", big)));
      (await Promise.all(burst)).forEach(note);
      memory.push((await outcome(shell.invoke("peak_memory"))).ok);
      var burstBlock = (await outcome(shell.invoke("longest_block"))).ok;
      var left = Number(step.split(":")[2]);
      var lane = async function () {
        while (left > 0) {
          --left;
          note(await outcome(shell.invoke("launcher_version", big)));
        }
      };
      var lanes = [];
      for (var n = 0; n < 64; ++n) lanes.push(lane());
      await Promise.all(lanes);
      return report("flood", {tally: tally, burst_block_ms: burstBlock,
                              kept_block_ms: (await outcome(shell.invoke("longest_block"))).ok,
                              before_kib: memory[0], after_kib: memory[1]});
    }
    if (step === "slow_call") return void shell.invoke("answer_later", {ms: 10000});
    if (step.indexOf("frame:") === 0) {
      var frame = document.createElement("iframe");
      frame.src = step.slice(6);
      return document.body.appendChild(frame);
    }
    if (step.indexOf("fetch:") === 0) return fetch(step.slice(6)).catch(function () {});
    if (step.indexOf("refresh:") === 0) {
      var meta = document.createElement("meta");
      meta.httpEquiv = "refresh";
      meta.content = "0;url=" + step.slice(8);
      return document.head.appendChild(meta);
    }
    location.href = step;
  }

  (async function () {
    await report("label", win.label);
    await report("version", await outcome(shell.invoke("launcher_version")));
    await report("unknown", await outcome(shell.invoke("no_such_command", {})));
    await report("acl", await outcome(shell.invoke("plugin:window|maximize")));
    await report("tray", await outcome(shell.invoke("plugin:tray|new")));
    await report("updater", await outcome(window.__SHELL_UPDATER__.check()));
    // The bridge's channel is not in the page's world at all.
    var handlers = window.webkit && window.webkit.messageHandlers;
    await report("channel_hidden", !(handlers && handlers.zorlaBridge));
    await report("size", await outcome(shell.invoke("plugin:window|inner_size")));
    await shell.listen("tick", function (event) { report("event", event); });
    await shell.listen("probe", function () { ++probes; });
    await report("emitted", await outcome(shell.invoke("emit_from_worker",
        {event: "tick", payload: {n: 42, text: "from a worker"}})));
    // The page's policy: its own inline script runs by its hash; connections elsewhere and
    // scripts from data: addresses are refused.
    var fetched = await outcome(fetch("https://remote.example/data.json"));
    await new Promise(function (resolve) {
      var script = document.createElement("script");
      script.onload = script.onerror = resolve;
      script.src = "data:text/javascript,window.dataRan=true";
      document.head.appendChild(script);
      setTimeout(resolve, 2000);
    });
    await report("policy", {inline_hashed: window.inlineHashed === true,
                            fetch_refused: "err" in fetched, data_script_ran: window.dataRan === true,
                            violations: violations.slice().sort()});
    await report("ready", true);
    var hostile = await outcome(shell.invoke("hostile_url"));
    if (hostile.ok) await hostileChecks(hostile.ok);
    // The steps the test asks for. A step that takes the top frame elsewhere either comes to
    // nothing, and this page goes on, or ends this page, and the one that takes its place asks
    // for the rest. The page that is left says where it is and whether its calls and its first
    // listener still work.
    for (var step; (step = (await outcome(shell.invoke("next_step"))).ok);) {
      await takeStep(step);
      await new Promise(function (resolve) { setTimeout(resolve, 3000); });
    }
    await report("settled", {href: location.href,
                             version: await outcome(shell.invoke("launcher_version")),
                             heard: await probeHeard()});
  })().catch(function (e) { report("failed", String(e)); });
})();
