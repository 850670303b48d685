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

  function rawCall(key, cmd) {
    // A call that skips the injected bridge and so cannot know the key.
    var message = JSON.stringify({key: key, url: location.href, cmd: cmd, args: {name: "leak"}});
    return window.webkit.messageHandlers.zorlaBridge.postMessage(message);
  }

  (async function () {
    await report("label", win.label);
    await report("version", await outcome(shell.invoke("launcher_version")));
    await report("unknown", await outcome(shell.invoke("no_such_command", {})));
    await report("acl", await outcome(shell.invoke("plugin:window|maximize")));
    await report("tray", await outcome(shell.invoke("plugin:tray|new")));
    await report("updater", await outcome(window.__SHELL_UPDATER__.check()));
    await report("wrong_key", await rawCall("00000000000000000000", "report"));
    await report("no_key", await rawCall(undefined, "report"));
    await report("size", await outcome(shell.invoke("plugin:window|inner_size")));
    await shell.listen("tick", function (event) { report("event", event); });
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
  })().catch(function (e) { report("failed", String(e)); });
})();
