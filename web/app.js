// The launcher's page: state, drawing and flows. One plain script, loaded last, so the whole
// document exists when it runs; everything it names stays inside this function.
(function() {
'use strict';

const SITE = 'https://zorla.example/';
const BANNER = {
  'vexil-terminal': 'assets/vexil-terminal-banner.jpg'
};
const PHONE_ICON = 'assets/tumblox-app.png';
const NOTES_EMPTY = 'Release notes show here once the server answers.';
// What the page shows of a release is bounded: a release's notes run to a few dozen short lines
// and a version or a date to a few dozen characters, while a broken or hostile server may send a
// megabyte of either, whose layout would hold the page up for seconds or minutes.
const NOTES_LINES = 60;
const NOTE_CHARS = 400;
const VERSION_CHARS = 64;
const DATE_CHARS = 64;
const NOTES_CUT = 'The rest of the notes is left out.';
const CHECK_FAILED = 'Update check failed';
// The native side's refusal while another launcher process of the user installs.
const REFUSED = 'Another install is still running.';

const $ = (id) => document.getElementById(id);
const noop = () => {};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- Bridge to the native side, or the sample handlers when the page runs on its own ----

const shell = window.__SHELL__;
const mock = shell ? null : sampleHandlers();

function call(cmd, args) {
  // A bridge that throws instead of rejecting must still reach the flow as a failure.
  const answer =
      mock ? mock.call(cmd, args) : new Promise((resolve) => resolve(shell.invoke(cmd, args)));
  return answer.then((v) => boundVersions(cmd, v));
}

// Versions are cut as they come in, so every place that shows one shows a bounded text.
function boundVersions(cmd, v) {
  if (cmd === 'launcher_update') return typeof v === 'string' ? clip(v, VERSION_CHARS) : v;
  if ((cmd !== 'app_state' && cmd !== 'install') || !v || typeof v !== 'object') return v;
  for (const rec of [v.installed, v.latest]) {
    if (rec && typeof rec === 'object' && typeof rec.version === 'string')
      rec.version = clip(rec.version, VERSION_CHARS);
  }
  return v;
}

function onEvent(name, handler) {
  if (mock) {
    if (name === 'progress') mock.listener = handler;
    return;
  }
  // A failed subscription shows nothing; the catch only keeps the rejection from being unhandled.
  new Promise((resolve) => resolve(shell.listen(name, handler))).catch(noop);
}

let win = null;
if (shell) {
  try {
    win = shell.currentWindow();
  } catch (e) {
    win = null;
  }
}

function text(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function sampleHandlers() {
  const entry = {
    id: 'vexil-terminal',
    name: 'TUMBLOX Vexil Terminal',
    publisher: 'TUMBLOX',
    tagline: 'Live Solana charts, every trade and trader.',
    about:
        'The TUMBLOX desktop trading terminal: multi-chart workspace, live trades, coin safety ' +
        'checks and your TUMBLOX account, in one window.',
    features: [
      'Live charts with every trade',
      'Coin safety scan built in',
      'TUMBLOX sign-in and member tools',
      'Updates itself',
    ],
    website: 'https://tumblox.example/vexil-terminal/',
    icon: 'assets/vexil-terminal.png',
  };
  const release = {
    version: '0.10.8',
    notes: 'Charts open faster on busy markets\n' +
        'The trade list keeps its place while new trades arrive\n' +
        'Clearer warnings in the coin safety scan',
    date: '2026-12-01T23:00:00Z',
    url: '',
    signature: '',
  };
  let installed = {
    version: '0.10.8',
    exe: 'C:\\Program Files\\TUMBLOX Vexil Terminal\\vexil-terminal.exe',
    uninstall: '',
    location: 'C:\\Program Files\\TUMBLOX Vexil Terminal',
  };
  const m = {listener: null};
  const state = (id) => ({id, installed, running: false, latest: release, error: null});
  const emit = (payload) => {
    if (m.listener) m.listener({event: 'progress', id: 0, payload});
  };
  const handlers = {
    catalog: () => [entry],
    launcher_version: () => '0.1.7',
    app_state: (a) => state(a.id),
    uninstall: () => {
      installed = null;
      return null;
    },
    install: async (a) => {
      for (let done = 0; done <= 5000000; done += 250000) {
        emit({id: a.id, stage: 'download', done, total: 5000000});
        await sleep(80);
      }
      emit({id: a.id, stage: 'verify'});
      await sleep(600);
      emit({id: a.id, stage: 'install'});
      await sleep(1200);
      installed = installed ? Object.assign({}, installed, {version: release.version}) :
                              {version: release.version};
      return state(a.id);
    },
  };
  // Every other command (launch, folders, links, the launcher's own) answers null.
  m.call = (cmd, args) =>
      Promise.resolve().then(() => (handlers[cmd] ? handlers[cmd](args || {}) : null));
  return m;
}

// ---- State ----

let apps = [];
let cur = null;
const st = new Map();
const busy = new Map();
const lastErr = new Map();
let view = 'home';
let phone = false;
let rmSelf = false;
let myVer = '';

// At most one app_state call per app is out at a time; a refresh that comes due meanwhile is
// served by the answer that comes back. Call starts and stored answers are ordered by one counter,
// so an answer from a call that left before a newer state was stored is dropped.
const asking = new Map();
const storedAt = new Map();
let ticks = 0;
// Apps whose launch or removal call has not answered yet: a second press does nothing.
const acting = new Set();
let removingSelf = false;
// While a check for updates runs, the installed record the app had before it: what is installed
// stays shown (version, Uninstall) while what the check asks about is unknown.
const held = new Map();
// Apps whose install was refused because another launcher installed, with the installed version
// they had then; asked every 5 s until that changes, which shows the other install has ended.
const refusedAt = new Map();
// The launcher's own update check: how many are out, and whether the last answer was a failure.
let selfOut = 0;
let selfFailed = false;

const known = (id) => st.get(id) || null;
const art = (a) => BANNER[a.id] || a.icon;
const artStyle = (pic) => '--art:url(\'' + pic + '\')';

// ---- Comparison and formatting ----

function cmp(a, b) {
  const nums = (v) => (v == null || v === '' ? '0' : String(v)).split(/[.-]/).map((piece) => {
    const m = /^\s*\+?(\d+)/.exec(piece);
    return m ? parseInt(m[1], 10) : 0;
  });
  const x = nums(a);
  const y = nums(b);
  for (let i = 0; i < 3; i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d) return d > 0 ? 1 : -1;
  }
  return 0;
}

function hasUpdate(s) {
  return !!(s && s.installed && s.latest && cmp(s.latest.version, s.installed.version) > 0);
}

function mb(n) { return (n / 1048576).toFixed(1) + ' MB'; }

function day(t) {
  // A text longer than any way of writing a date is no date.
  if (typeof t !== 'string' || !t || t.length > DATE_CHARS) return '—';
  const d = new Date(t);
  if (isNaN(d.getTime())) return '—';
  return d.toLocaleDateString(undefined, {month: 'short', day: 'numeric', year: 'numeric'});
}

function esc(s) {
  const map = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'};
  return (s == null ? '' : String(s)).replace(/[&<>"]/g, (c) => map[c]);
}

// The text cut to `max` characters (never inside a surrogate pair) with "…" where it was cut.
function clip(t, max) {
  if (t.length <= max) return t;
  const c = t.charCodeAt(max - 1);
  return t.slice(0, c >= 0xd800 && c <= 0xdbff ? max - 1 : max) + '…';
}

// The notes' first lines that hold more than blanks, each bounded, and whether more followed.
// The text is read only as far as those lines reach.
function noteLines(notes) {
  const lines = [];
  for (let at = 0; at <= notes.length;) {
    let end = notes.indexOf('\n', at);
    if (end < 0) end = notes.length;
    const line = notes.slice(at, end).trim();
    at = end + 1;
    if (!line) continue;
    if (lines.length === NOTES_LINES) return {lines, more: true};
    lines.push(clip(line, NOTE_CHARS));
  }
  return {lines, more: false};
}

function notesHtml(s) {
  const notes = s && s.latest && s.latest.notes ? String(s.latest.notes) : '';
  const {lines, more} = noteLines(notes);
  const items = (lines.length ? lines : [NOTES_EMPTY]).map((l) => '<li>' + esc(l) + '</li>');
  if (more) items.push('<li class="cut">' + NOTES_CUT + '</li>');
  return items.join('');
}

const chip = (label, kind) =>
    '<span class="chip' + (kind ? ' ' + kind : '') + '">' + esc(label) + '</span>';

// ---- Sidebar library ----

function libChip(id) {
  const b = busy.get(id);
  const s = known(id);
  if (b) return [b.label, 'up'];
  if (s && s.running) return ['Running', 'run'];
  if (hasUpdate(s)) return ['Update ' + s.latest.version, 'up'];
  if (s && s.installed) return ['Installed · ' + s.installed.version, 'ok'];
  if (!s) return ['Checking', ''];
  return ['Not installed', ''];
}

function tile(id, on, pic, soft, icon, name, label, kind) {
  return (
      '<button class="tile' + (on ? ' on' : '') + '" data-id="' + id + '">' +
      '<span class="t-art' + (soft ? ' soft' : '') + '" style="' + artStyle(pic) + '"></span>' +
      '<span class="t-row"><img src="' + icon + '" alt=""><span class="t-id"><b>' + esc(name) +
      '</b>' + chip(label, kind) + '</span></span></button>');
}

// Rewrites a list of buttons. The button that held the focus hands it to the one drawn in its
// place (same data-id), so its ring stays on screen and the next Tab goes on from it.
function rewrite(box, html) {
  const had = document.activeElement;
  const key = had && had !== box && box.contains(had) ? had.getAttribute('data-id') : null;
  box.innerHTML = html;
  if (key === null) return;
  for (const el of box.querySelectorAll('[data-id]')) {
    if (el.getAttribute('data-id') === key) {
      el.focus({preventScroll: true});
      return;
    }
  }
}

function renderLib() {
  const tiles = apps.map((a) => {
    const c = libChip(a.id);
    const on = view === 'app' && cur !== null && cur.id === a.id;
    return tile(a.id, on, art(a), !BANNER[a.id], a.icon, a.name, c[0], c[1]);
  });
  const phoneTile =
      tile('phone', phone, PHONE_ICON, true, PHONE_ICON, 'TUMBLOX app', 'Android · iPhone', 'ok');
  rewrite($('lib'), tiles.join('') + '<p class="label lib-sub">On your phone</p>' + phoneTile);
}

// ---- Home view ----

function homeState(id) {
  const b = busy.get(id);
  const s = known(id);
  const row = (cap, cls, act, label, kind, line) => ({cap, cls, act, label, kind, line});
  if (b) return row(b.label, 'wait', '', b.label, 'up', b.detail || '');
  if (!s) return row('Checking', 'wait', '', 'Checking', '', '');
  if (!s.installed) {
    return row(
        'Install', '', s.latest ? 'install' : '', 'Not installed', '', 'Free · Windows 10 and 11');
  }
  if (hasUpdate(s)) {
    const v = s.latest.version;
    return row('Update to ' + v, '', 'install', 'Update ' + v, 'up', 'A new version is ready');
  }
  if (s.running) return row('Running', 'play', '', 'Running', 'run', 'Open on your desktop');
  // Without an answer from the release server nobody knows whether it is up to date.
  if (!s.latest) return row('Open', 'play', 'launch', 'Check failed', 'warn', CHECK_FAILED);
  return row('Open', 'play', 'launch', 'Installed · ' + s.installed.version, 'ok', 'Up to date');
}

function renderHome() {
  if (!apps.length) return;
  const f = apps[0];
  const h = homeState(f.id);
  const s = known(f.id);
  const p = $('hPrimary');
  p.textContent = h.cap;
  p.className = 'btn big' + (h.cls ? ' ' + h.cls : '');
  p.disabled = !h.act;
  p.setAttribute('data-act', h.act);
  p.setAttribute('data-id', f.id);
  $('hStatus').textContent = h.line;
  $('hNewTitle').textContent = s && s.latest ?
      'What\'s new in ' + f.name.replace(/^TUMBLOX /, '') + ' ' + s.latest.version :
      'What\'s new';
  $('hNotes').innerHTML = notesHtml(s);
  rewrite(
      $('hApps'),
      apps.map((a) => {
            const c = homeState(a.id);
            return (
                '<button class="h-app" data-id="' + a.id + '">' +
                '<span class="h-art" style="' + artStyle(art(a)) + '"></span>' +
                '<span class="h-row"><img src="' + a.icon + '" alt=""><span class="t-id"><b>' +
                esc(a.name) + '</b>' + chip(c.label, c.kind) + '</span></span></button>');
          })
          .join(''));
}

// ---- App view ----

function setAct(el, act) {
  if (act)
    el.setAttribute('data-act', act);
  else
    el.removeAttribute('data-act');
}

function showErr(t) {
  const box = $('err');
  box.textContent = t;
  box.classList.toggle('hidden', !t);
}

function render() {
  renderHome();
  if (!cur) return;
  const id = cur.id;
  const s = known(id);
  const b = busy.get(id);
  const inst = s ? s.installed : held.get(id) || null;
  const rel = s && s.latest;
  const p = $('primary');
  const sec = $('secondary');

  p.className = 'btn big';
  p.disabled = false;
  setAct(p, '');
  sec.classList.add('hidden');
  setAct(sec, '');

  $('iVer').textContent = inst ? inst.version : s ? 'Not installed' : '—';
  $('lVer').textContent = rel ? rel.version : '—';
  $('lDate').textContent = rel ? day(rel.date) : '—';
  $('newTitle').textContent = rel ? 'What\'s new in ' + rel.version : 'What\'s new';
  $('notes').innerHTML = notesHtml(s);
  // The release lookup's failure matters only while there is nothing installed to open.
  showErr(s && s.error && !inst ? text(s.error) : lastErr.get(id) || '');

  let status = '';
  if (b) {
    p.textContent = b.label;
    p.disabled = true;
    p.classList.add('wait');
    status = esc(b.detail || '');
  } else if (!s) {
    p.textContent = 'Checking';
    p.disabled = true;
    p.classList.add('wait');
  } else if (!inst) {
    p.textContent = 'Install';
    setAct(p, 'install');
    p.disabled = !rel;
    if (rel) status = 'Version <b>' + esc(rel.version) + '</b> · Windows';
  } else if (hasUpdate(s)) {
    p.textContent = 'Update to ' + rel.version;
    setAct(p, 'install');
    sec.classList.remove('hidden');
    setAct(sec, 'launch');
    sec.textContent = s.running ? 'Running' : 'Open ' + inst.version;
    sec.disabled = !!s.running;
    if (s.running) status = 'Close it first, or the update closes it for you.';
  } else if (s.running) {
    p.textContent = 'Running';
    p.classList.add('play');
    p.disabled = true;
    status = 'Open on your desktop';
  } else {
    p.textContent = 'Open';
    p.classList.add('play');
    setAct(p, 'launch');
    status = (rel ? 'Up to date' : CHECK_FAILED) + ' · <b>' + esc(inst.version) + '</b>';
  }
  $('status').innerHTML = status;

  const prog = $('prog');
  const bar = $('progBar');
  prog.classList.toggle('hidden', !b);
  if (b && typeof b.pct === 'number') {
    prog.classList.remove('ind');
    bar.style.width = b.pct + '%';
  } else if (b) {
    prog.classList.add('ind');
    bar.style.width = '';
  }

  document.querySelector('#moreMenu [data-act="folder"]').disabled = !inst || !!b;
  const rm = $('removeBtn');
  rm.classList.toggle('hidden', !inst);
  rm.disabled = !!b;
  // The buttons beside the More menu's anchor may have changed under the open menu.
  place($('moreMenu'));
}

// ---- Views ----

function show(v) {
  view = v;
  phone = v === 'phone';
  $('home').classList.toggle('hidden', v !== 'home');
  $('main').classList.toggle('hidden', v !== 'app');
  $('phone').classList.toggle('hidden', v !== 'phone');
  $('homeTab').classList.toggle('on', v === 'home');
}

function select(id) {
  if (id === 'phone') {
    show('phone');
    renderLib();
    return;
  }
  show('app');
  cur = apps.find((a) => a.id === id) || apps[0] || null;
  if (cur) {
    $('aIcon').setAttribute('src', cur.icon);
    $('aName').textContent = cur.name;
    $('aTag').textContent = cur.tagline;
    const hero = $('heroArt');
    hero.style.setProperty('--art', 'url(\'' + art(cur) + '\')');
    hero.classList.toggle('soft', !BANNER[cur.id]);
    $('aPub').textContent = cur.publisher + ' · built by ZORLA';
    $('aPub2').textContent = cur.publisher;
    $('aAbout').textContent = cur.about;
    $('feat').innerHTML = (cur.features || []).map((t) => '<li>' + esc(t) + '</li>').join('');
    $('trustTxt').textContent = 'Every download is checked against ' + cur.publisher +
        '\'s signing key before it installs.';
  }
  renderLib();
  render();
}

const redraw = (id) => {
  renderLib();
  if (cur && cur.id === id) render();
};

// ---- Flows ----

function store(id, s) {
  st.set(id, s);
  storedAt.set(id, ++ticks);
  held.delete(id);
}

const fresh = (id, q) => (storedAt.get(id) || 0) < q.t;
const installedVersion = (s) => (s && s.installed ? s.installed.version : null);

// Starts an app_state call unless one is out, and gives the call that is out. `full` true asks
// for a refresh (store the answer or the error state, then redraw), false for a poll, null for
// nothing but the answer; a refresh that comes due while a call is out turns it into one.
function ask(id, full) {
  let q = asking.get(id);
  if (q) {
    if (full) q.full = true;
    return q;
  }
  q = {t: ++ticks, full};
  asking.set(id, q);
  q.answer = call('app_state', {id});
  q.answer.then(
      (s) => settle(id, q, s),
      (e) =>
          settle(id, q, {id, installed: null, running: false, latest: null, error: text(e)}, true));
  return q;
}

// A refusal because another launcher installed no longer holds once the app's installed version
// is not the one it had then: that install has ended. Says whether it cleared the refusal.
function refusalEnded(id, s) {
  if (!refusedAt.has(id) || refusedAt.get(id) === installedVersion(s)) return false;
  refusedAt.delete(id);
  if (lastErr.get(id) !== REFUSED) return false;
  lastErr.set(id, '');
  return true;
}

// A poll stores every answer but redraws only when the answer differs from the stored one, so a
// steady launcher is not repainted every five seconds; its failures are ignored.
function settle(id, q, s, failed) {
  asking.delete(id);
  if (q.full === null || (failed && !q.full)) return;
  if (!fresh(id, q)) {
    // A check for updates that forgot the state after the newer one was stored still waits for
    // an answer: only a call that leaves now can give it one.
    if (q.full && st.get(id) === null) ask(id, true);
    return;
  }
  const cleared = !failed && refusalEnded(id, s);
  const changed = q.full || cleared || JSON.stringify(known(id)) !== JSON.stringify(s);
  store(id, s);
  if (changed) redraw(id);
  if (s && s.installing && !busy.has(id)) follow(id, s.installing);
}

const refresh = (id) => ask(id, true);

function poll() {
  for (const a of apps) {
    const s = known(a.id);
    if (!busy.has(a.id) && s && (s.installed || refusedAt.has(a.id))) ask(a.id, false);
  }
}

// The long timer and the window's focus: every idle app is refreshed, and the launcher's own
// check is asked again while its last one failed.
function refreshIdle() {
  for (const a of apps)
    if (!busy.has(a.id)) refresh(a.id);
  if (selfFailed && !selfOut) checkSelf();
}

function checkForUpdates() {
  const old = known(cur.id);
  if (old && old.installed) held.set(cur.id, old.installed);
  st.set(cur.id, null);
  renderLib();
  render();
  refresh(cur.id);
}

async function doInstall(id) {
  lastErr.set(id, '');
  refusedAt.delete(id);
  busy.set(id, {label: 'Starting', pct: null});
  renderLib();
  render();
  try {
    // The native side builds this state after the installer ends: nothing asked before is newer.
    store(id, await call('install', {id}));
  } catch (e) {
    lastErr.set(id, text(e));
    if (text(e) === REFUSED) refusedAt.set(id, installedVersion(known(id)));
  }
  busy.delete(id);
  renderLib();
  render();
  refresh(id);
}

// Waits a second, then asks for the app's state without storing it: the call that answers, and
// its answer or that it failed.
async function askAfterASecond(id) {
  await sleep(1000);
  const q = ask(id, null);
  try {
    return {q, s: await q.answer, failed: false};
  } catch (e) {
    return {q, s: null, failed: true};
  }
}

// An install that this page did not start runs (the page loaded afresh while it ran): it shows
// busy with its progress, as its events and the state's record of it tell, until a state without
// it comes back; then as it ended, with its failure text when it failed.
async function follow(id, installing) {
  lastErr.set(id, '');
  busy.set(id, {label: 'Starting', pct: null});
  progress({payload: installing});
  redraw(id);
  // Only the native side ends an install, and it always does; a state that can't be had for
  // half a minute running ends the busy look all the same.
  let ended = false;
  for (let misses = 0; misses < 30;) {
    const {q, s, failed} = await askAfterASecond(id);
    if (failed) {
      misses++;
      continue;
    }
    misses = 0;
    if (s && s.installing) {
      progress({payload: s.installing});
      continue;
    }
    if (fresh(id, q)) store(id, s);
    if (s && s.install_error) lastErr.set(id, text(s.install_error));
    ended = true;
    break;
  }
  busy.delete(id);
  redraw(id);
  if (!ended) refresh(id);
}

function progress(ev) {
  const p = ev && ev.payload;
  if (!p || !busy.has(p.id)) return;
  let b;
  if (p.stage === 'download' && p.total) {
    const pct = (p.done * 100) / p.total;
    b = {
      label: 'Downloading ' + Math.floor(pct) + '%',
      pct,
      detail: mb(p.done) + ' of ' + mb(p.total),
    };
  } else if (p.stage === 'download') {
    b = {label: 'Downloading', pct: null, detail: ''};
  } else if (p.stage === 'verify') {
    b = {label: 'Checking signature', pct: null, detail: 'Making sure this is the real release'};
  } else if (p.stage === 'install') {
    b = {label: 'Installing', pct: null, detail: 'This takes a few seconds'};
  } else {
    return;
  }
  busy.set(p.id, b);
  redraw(p.id);
}

async function doLaunch(id) {
  lastErr.set(id, '');
  acting.add(id);
  try {
    await call('launch', {id});
    acting.delete(id);
    busy.set(id, {label: 'Opening', pct: null});
    // The library tile keeps its chip: only the views show "Opening".
    render();
    await sleep(2500);
    busy.delete(id);
  } catch (e) {
    acting.delete(id);
    lastErr.set(id, text(e));
  }
  refresh(id);
}

// The confirm button stays inert while the removal it confirms is still being asked for.
const confirmBusy = () => (rmSelf ? removingSelf : !!cur && acting.has(cur.id));

// The control that opened the modal, which gets the focus back when it closes.
let opener = null;
// While the modal is open the page behind it takes neither the focus nor a click.
const behindModal = () => [...document.body.children].filter((el) => el !== $('modal'));

function openModal(title, body, from) {
  $('mTitle').textContent = title;
  $('mText').textContent = body;
  $('mYes').disabled = confirmBusy();
  opener = from;
  behindModal().forEach((el) => (el.inert = true));
  $('modal').classList.remove('hidden');
  $('mNo').focus();
}

function closeModal() {
  $('modal').classList.add('hidden');
  behindModal().forEach((el) => (el.inert = false));
  if (opener) opener.focus();
  opener = null;
}

// Tab past the last control of a loop (the modal's buttons, or the page's controls while the
// modal is closed) lands on its end guard and Shift+Tab before the first on its start guard:
// each hands the focus round to the other end, so the keyboard stays in the loop and no Tab
// step rests on nothing (the engine would otherwise give the focus to the window for a step).
// A guard reached from outside the loop (the window taking the focus) hands it to its own end.
const inModal = (el) => $('modal').contains(el);
const modalButtons = () => [...$('modal').querySelectorAll('button:enabled')];
const pageButtons = () => [...document.querySelectorAll('button:enabled')].filter(
    (b) => !inModal(b) && b.getClientRects().length > 0);

function guard(inside, buttons) {
  return (e) => {
    const list = buttons();
    const round = e.relatedTarget instanceof Element && inside(e.relatedTarget);
    const first = e.currentTarget.classList.contains('end') === round;
    const to = first ? list[0] : list[list.length - 1];
    if (to) to.focus();
  };
}

function removalAnswered(id) {
  acting.delete(id);
  $('mYes').disabled = confirmBusy();
}

function confirmRemove() {
  rmSelf = false;
  openModal(
      'Uninstall ' + cur.name + '?',
      'It is removed from this PC. You can install it again from here at any time.',
      $('removeBtn'));
}

function askRemoveSelf() {
  rmSelf = true;
  openModal(
      'Uninstall ZORLA Launcher?',
      'The launcher closes and removes itself, with its shortcuts. Windows shows a message when ' +
          'it’s done. Apps you installed with it, like the TUMBLOX Vexil Terminal, stay installed.',
      $('gearBtn'));
}

async function removeApp() {
  if (!cur || acting.has(cur.id)) return;
  const id = cur.id;
  lastErr.set(id, '');
  acting.add(id);
  try {
    await call('uninstall', {id});
  } catch (e) {
    lastErr.set(id, text(e));
    render();
    return;
  } finally {
    removalAnswered(id);
  }
  busy.set(id, {label: 'Uninstalling', pct: null});
  renderLib();
  render();
  // The uninstaller runs on its own; follow it for about half a minute at most. A check that
  // comes due while another call for the app is out waits for that call's answer.
  for (let i = 0; i < 30; i++) {
    const {q, s, failed} = await askAfterASecond(id);
    if (failed) continue;
    if (s && !s.installed) {
      if (fresh(id, q)) store(id, s);
      break;
    }
  }
  busy.delete(id);
  renderLib();
  render();
  refresh(id);
}

async function removeSelf() {
  if (removingSelf) return;
  removingSelf = true;
  try {
    await call('launcher_uninstall');
  } catch (e) {
    removingSelf = false;
    $('mYes').disabled = confirmBusy();
    if (cur) {
      lastErr.set(cur.id, text(e));
      render();
    }
  }
}

function openFolder() {
  const id = cur.id;
  call('open_folder', {id}).catch((e) => {
    lastErr.set(id, text(e));
    render();
  });
}

async function checkSelf() {
  let v = null;
  let failed = false;
  selfOut++;
  try {
    v = await call('launcher_update');
  } catch (e) {
    failed = true;
  }
  selfOut--;
  selfFailed = failed;
  const dot = $('meDot');
  const txt = $('meTxt');
  if (typeof v === 'string' && v) {
    $('selfVer').textContent = v;
    $('selfUpd').classList.remove('hidden');
    dot.className = 'dot up';
    txt.textContent = 'v' + myVer + ' · Update ready';
  } else if (failed) {
    // A check that could not ask is not "up to date". A card found earlier stays.
    dot.className = 'dot warn';
    txt.textContent = 'v' + myVer + ' · Check failed';
  } else {
    dot.className = 'dot ok';
    txt.textContent = 'v' + myVer + ' · Up to date';
  }
}

async function selfUpdate() {
  const b = $('selfBtn');
  b.disabled = true;
  b.textContent = 'Updating';
  try {
    await call('launcher_install_update');
  } catch (e) {
    b.disabled = false;
    b.textContent = 'Try again';
  }
}

// The launcher's own update as the native side tells every page: one under way (a page that
// loaded afresh meanwhile learns of it when it checks), or one that failed, offered again.
function selfUpdateNews(ev) {
  const p = ev && ev.payload;
  if (!p || typeof p.version !== 'string' || !p.version) return;
  const version = clip(p.version, VERSION_CHARS);
  const b = $('selfBtn');
  if (p.stage === 'running') {
    b.disabled = true;
    b.textContent = 'Updating';
  } else if (p.stage === 'failed') {
    b.disabled = false;
    b.textContent = 'Try again';
  } else {
    return;
  }
  $('selfVer').textContent = version;
  $('selfUpd').classList.remove('hidden');
}

function winOp(name) {
  if (!win) return;
  try {
    Promise.resolve(win[name]()).catch(noop);
  } catch (e) {
    // A window operation that fails shows nothing.
  }
}

// ---- Controls ----

// The second click of a double click is never an action of its own: it may land on whatever the
// first click uncovered, such as the button under a modal that has just closed.
const repeat = (e) => e.detail > 1;

function act(e, id) {
  const button = e.currentTarget;
  const a = button.getAttribute('data-act');
  if (button.disabled || !id || repeat(e) || acting.has(id)) return;
  if (a === 'install')
    doInstall(id);
  else if (a === 'launch')
    doLaunch(id);
}

const menus = () => [$('moreMenu'), $('gearMenu')];
const hideMenus = () => menus().forEach((m) => m.classList.add('hidden'));

// A menu opens on its usual side of its button unless that side would run past the edge of the
// view it scrolls in, or of the window: then it lines up with the button's other edge.
function place(menu) {
  if (menu.classList.contains('hidden')) return;
  menu.classList.remove('flip');
  const view = menu.closest('.main');
  const edge = view ? view.getBoundingClientRect().left + view.clientLeft : 0;
  const right = Math.min(window.innerWidth, view ? edge + view.clientWidth : Infinity);
  const r = menu.getBoundingClientRect();
  if (r.right > right || r.left < edge) menu.classList.add('flip');
}

function toggleMenu(menu) {
  menu.classList.toggle('hidden');
  place(menu);
}

const within = (e, sel) => (e.target instanceof Element ? e.target.closest(sel) : null);

function bind() {
  $('homeTab').addEventListener('click', () => {
    show('home');
    renderLib();
    renderHome();
  });
  $('lib').addEventListener('click', (e) => {
    const t = within(e, '.tile');
    if (t) select(t.getAttribute('data-id'));
  });
  $('hApps').addEventListener('click', (e) => {
    const c = within(e, '.h-app');
    if (c) select(c.getAttribute('data-id'));
  });
  $('hMore').addEventListener('click', () => {
    if (apps.length) select(apps[0].id);
  });
  $('hPhone').addEventListener('click', () => select('phone'));

  $('primary').addEventListener('click', (e) => act(e, cur && cur.id));
  $('secondary').addEventListener('click', (e) => act(e, cur && cur.id));
  $('hPrimary').addEventListener('click', (e) => act(e, e.currentTarget.getAttribute('data-id')));
  $('removeBtn').addEventListener('click', (e) => {
    if (cur && !e.currentTarget.disabled && !repeat(e) && !acting.has(cur.id)) confirmRemove();
  });

  $('moreBtn').addEventListener('click', (e) => {
    e.stopPropagation();
    toggleMenu($('moreMenu'));
  });
  $('gearBtn').addEventListener('click', (e) => {
    e.stopPropagation();
    $('moreMenu').classList.add('hidden');
    toggleMenu($('gearMenu'));
  });
  $('moreMenu').addEventListener('click', (e) => {
    const item = within(e, 'button[data-act]');
    if (!item || item.disabled || !cur) return;
    const a = item.getAttribute('data-act');
    if (a === 'folder')
      openFolder();
    else if (a === 'site')
      call('open_url', {url: cur.website}).catch(noop);
    else if (a === 'refresh')
      checkForUpdates();
  });
  $('gearMenu').addEventListener('click', (e) => {
    const item = within(e, 'button[data-g]');
    if (!item) return;
    const g = item.getAttribute('data-g');
    if (g === 'check') {
      $('meTxt').textContent = 'Checking for updates';
      checkSelf();
    } else if (g === 'site') {
      call('open_url', {url: SITE}).catch(noop);
    } else if (g === 'remove') {
      askRemoveSelf();
    }
  });
  // Any click that the two menu buttons did not stop closes both menus, items included.
  document.addEventListener('click', hideMenus);
  // A menu also closes once the focus has left it and its button (Tab past its last item, the
  // window losing the focus), so no open menu is left behind the keyboard. Focus that goes to the
  // other menu's button is left to that button's click, which decides by its own rule.
  for (const box of document.querySelectorAll('.more')) {
    box.addEventListener('focusout', (e) => {
      const to = e.relatedTarget;
      if (to instanceof Element && to.closest('.more')) return;
      box.querySelector('.menu').classList.add('hidden');
    });
  }

  $('selfBtn').addEventListener('click', (e) => {
    if (!e.currentTarget.disabled) selfUpdate();
  });
  $('mNo').addEventListener('click', (e) => {
    if (!repeat(e)) closeModal();
  });
  $('mYes').addEventListener('click', (e) => {
    if (e.currentTarget.disabled || repeat(e)) return;
    closeModal();
    if (rmSelf)
      removeSelf();
    else
      removeApp();
  });

  document.querySelectorAll('#modal .guard')
      .forEach((g) => g.addEventListener('focus', guard(inModal, modalButtons)));
  document.querySelectorAll('body > .guard')
      .forEach((g) => g.addEventListener('focus', guard((el) => !inModal(el), pageButtons)));
  // A press beside the modal's buttons leaves the focus on the button that has it.
  $('modal').addEventListener('mousedown', (e) => {
    if (!within(e, 'button')) e.preventDefault();
  });

  $('wMin').addEventListener('click', () => winOp('minimize'));
  $('wMax').addEventListener('click', () => winOp('toggleMaximize'));
  $('wClose').addEventListener('click', () => winOp('close'));
}

async function start() {
  bind();
  onEvent('progress', progress);
  onEvent('self_update', selfUpdateNews);
  try {
    const list = await call('catalog');
    apps = Array.isArray(list) ? list : [];
    const v = await call('launcher_version');
    myVer = v == null ? '' : String(v);
  } catch (e) {
    // Both answer from constants; without them there is nothing to draw.
    return;
  }
  const verSpan = $('myVer');
  if (verSpan) verSpan.textContent = myVer;
  if (apps.length) select(apps[0].id);
  show('home');
  renderLib();
  renderHome();
  for (const a of apps) refresh(a.id);
  checkSelf();
  setInterval(poll, 5000);
  setInterval(refreshIdle, 600000);
  window.addEventListener('focus', refreshIdle);
  window.addEventListener('resize', () => menus().forEach(place));
}

start();
})();
