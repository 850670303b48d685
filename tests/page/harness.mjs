// Shared pieces of the page tests: a static server that serves web/ the way the window shell
// does (same policy header), Debian's Chromium through playwright-core, and a scripted fake of
// the shell's script interface that answers commands from a table and records every call.
import {createHash} from 'node:crypto';
import {mkdirSync, readFileSync} from 'node:fs';
import {createServer} from 'node:http';
import {tmpdir} from 'node:os';
import {dirname, extname, join, normalize, resolve} from 'node:path';
import {after, before} from 'node:test';
import {setTimeout as delay} from 'node:timers/promises';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const WEB = resolve(process.env.ZORLA_WEB_DIR || join(here, '../../web'));
// CTest names a folder in the build tree; a run by hand writes to the temp folder.
export const SHOTS = resolve(process.env.PAGE_SHOTS || join(tmpdir(), 'zorla-page-shots'));

const TYPES = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'application/font-woff',
};

// The command endpoint's two sources, as the shell names them in its policy.
const ENDPOINT = 'ipc: http://ipc.localhost';

export function policy() {
  const digest = createHash('sha256').update(readFileSync(join(WEB, 'app.js'))).digest('base64');
  return [
    `default-src 'self' ${ENDPOINT}`,
    'img-src \'self\' data:',
    'style-src \'self\' \'unsafe-inline\'',
    'font-src \'self\'',
    `script-src 'self' 'sha256-${digest}'`,
    `connect-src ${ENDPOINT}`,
  ].join('; ');
}

export async function startServer() {
  const requested = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    requested.push(path);
    const file = normalize(join(WEB, path === '/' ? 'index.html' : path));
    let body;
    try {
      if (!file.startsWith(WEB + '/')) throw new Error('outside');
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    const headers = {'Content-Type': TYPES[extname(file)] || 'application/octet-stream'};
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = policy();
    res.writeHead(200, headers).end(body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {origin, requested, close: () => new Promise((ok) => server.close(ok))};
}

export async function startBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // The window shows its scroll bars, so the screenshots and the layout show them too.
    ignoreDefaultArgs: ['--hide-scrollbars'],
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// ---- Sample data for the fake ----

export const ID = 'vexil-terminal';
export const ENTRY = {
  id: ID,
  name: 'TUMBLOX Vexil Terminal',
  publisher: 'TUMBLOX',
  tagline: 'Live Solana charts, every trade and trader.',
  about: 'The TUMBLOX desktop trading terminal.',
  features: ['Live charts with every trade', 'Coin safety scan built in'],
  website: 'https://tumblox.example/vexil-terminal/',
  icon: 'assets/vexil-terminal.png',
};
export const inst = (version = '0.10.8') => ({
  version,
  exe: 'C:\\Apps\\Vexil\\vexil.exe',
  uninstall: 'C:\\Apps\\Vexil\\uninstall.exe',
  location: 'C:\\Apps\\Vexil',
});
export const rel = (version = '0.10.8', extra = {}) => ({
  version,
  notes: 'First line\nSecond line',
  date: '2026-12-01T23:00:00Z',
  url: 'https://tumblox.example/x.exe',
  signature: 'c2ln',
  ...extra,
});
export const state = (fields = {}) => ({
  id: ID,
  installed: inst(),
  running: false,
  latest: rel(),
  error: null,
  ...fields,
});

// Answers: {ok: value}, {err: value} (rejects), {hold: true} (stays pending until the test
// settles it with answer()), {seq: [answer, ...]} (one after the other, the last repeating).
export function defaultTable() {
  return {
    catalog: {ok: [ENTRY]},
    launcher_version: {ok: '0.1.7'},
    app_state: {ok: state()},
    launcher_update: {ok: null},
  };
}

function installFake(table) {
  const fake = {calls: [], pending: [], listeners: [], table, win: []};
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const settle = (cmd, entry) => {
    if (!entry) return Promise.resolve(null);
    if (entry.seq) return settle(cmd, entry.seq.length > 1 ? entry.seq.shift() : entry.seq[0]);
    if (entry.hold) return new Promise((res, rej) => fake.pending.push({cmd, res, rej}));
    if ('err' in entry) return Promise.reject(clone(entry.err));
    return Promise.resolve(clone(entry.ok));
  };
  fake.answer = (cmd, entry) => {
    const i = fake.pending.findIndex((p) => p.cmd === cmd);
    if (i < 0) throw new Error(`no pending ${cmd}`);
    const [p] = fake.pending.splice(i, 1);
    if ('err' in entry)
      p.rej(entry.err);
    else
      p.res(clone(entry.ok));
  };
  fake.emit = (payload, event = 'progress') => {
    for (const l of fake.listeners) {
      if (l.event === event) l.handler({event, id: 7, payload});
    }
  };
  const op = (name) => () => {
    fake.win.push(name);
    return Promise.resolve();
  };
  window.__SHELL__ = {
    invoke(cmd, args) {
      fake.calls.push({cmd, args: clone(args)});
      return settle(cmd, fake.table[cmd]);
    },
    listen(event, handler) {
      fake.calls.push({cmd: 'listen', args: {event}});
      fake.listeners.push({event, handler});
      return Promise.resolve(fake.listeners.length);
    },
    unlisten() { return Promise.resolve(); },
    currentWindow() {
      return {
        label: 'main',
        minimize: op('minimize'),
        toggleMaximize: op('toggleMaximize'),
        close: op('close'),
      };
    },
  };
  window.__fake = fake;
}

// Catches what the policy blocks and what the page's script throws.
function watchProblems() {
  window.__problems = [];
  document.addEventListener(
      'securitypolicyviolation',
      (e) => window.__problems.push(`policy: ${e.violatedDirective} ${e.blockedURI}`));
  window.addEventListener('error', (e) => window.__problems.push(`error: ${e.message}`));
  window.addEventListener(
      'unhandledrejection', (e) => window.__problems.push(`rejection: ${e.reason}`));
}

// One page per test: table = null runs the page without the shell (sample-data mode).
export async function openPage(browser, server, opts = {}) {
  const {
    table = defaultTable(),
    viewport = {width: 1120, height: 700},
    timezoneId = 'UTC',
    locale = 'en-US',
  } = opts;
  const context = await browser.newContext({viewport, timezoneId, locale});
  const page = await context.newPage();
  const external = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(server.origin + '/')) external.push(r.url());
  });
  // Fake timers, paused: the page's pauses and timers run only when a test moves the clock.
  const t0 = new Date('2026-12-10T12:00:00Z');
  await page.clock.install({time: t0});
  // The installed clock runs until paused, so the pause point lies safely ahead of it.
  await page.clock.pauseAt(new Date(t0.getTime() + 60000));
  await page.addInitScript(watchProblems);
  if (table) await page.addInitScript(installFake, table);
  await page.goto(server.origin + '/index.html');
  return {page, context, external};
}

// Waits (in real time, bounded) until fn evaluated in the page returns a truthy value.
export async function until(page, fn, arg, ms = 15000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
    await delay(20);
  }
}

export const calls = (page, cmd) =>
    page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd);
export const answer = (page, cmd, entry) =>
    page.evaluate(([c, e]) => window.__fake.answer(c, e), [cmd, entry]);
export const setAnswer = (page, cmd, entry) =>
    page.evaluate(([c, e]) => (window.__fake.table[c] = e), [cmd, entry]);
export const emit = (page, payload, event = 'progress') =>
    page.evaluate(([p, e]) => window.__fake.emit(p, e), [payload, event]);
// The window gains the focus: the page refreshes the idle apps.
export const focus = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));
// The text of each selector's first element, under the same keys.
export const texts = (page, selectors) => page.evaluate(
    (sel) => Object.fromEntries(
        Object.entries(sel).map(([k, s]) => [k, document.querySelector(s).textContent])),
    selectors);
export const problems = (page) => page.evaluate(() => window.__problems);

// Waits until start-up has answered and drawn: the featured button has left "Checking".
export const started = (page) =>
    until(page, () => document.getElementById('hPrimary').textContent !== 'Checking');

// What the user sees of one app in the three places that draw its state.
export function look(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const chipOf = (el) => {
      const c = el && el.querySelector('.chip');
      return c ? [c.textContent, [...c.classList].filter((k) => k !== 'chip').join(' ')] : null;
    };
    const btn = (b) => ({
      text: b.textContent,
      cls: b.className,
      disabled: b.disabled,
      act: b.getAttribute('data-act'),
      hidden: b.classList.contains('hidden'),
    });
    return {
      lib: chipOf(document.querySelector('#lib .tile[data-id="vexil-terminal"]')),
      home: {...btn($('hPrimary')), chip: chipOf($('hApps')), line: $('hStatus').textContent},
      app: {
        primary: btn($('primary')),
        secondary: btn($('secondary')),
        status: $('status').innerHTML,
        err: $('err').classList.contains('hidden') ? null : $('err').textContent,
      },
    };
  });
}

// Decodes PNG pictures through a canvas in a blank page of the context, as window.images there
// (ImageData in the given order), and gives what fn (arg), run in that page, makes of them.
export async function readPixels(context, pngs, fn, arg) {
  const probe = await context.newPage();
  try {
    await probe.evaluate(async (list) => {
      window.images = await Promise.all(list.map(async (b64) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, c.width, c.height);
      }));
    }, pngs.map((png) => png.toString('base64')));
    return await probe.evaluate(fn, arg);
  } finally {
    await probe.close();
  }
}

export function shotPath(name) {
  mkdirSync(SHOTS, {recursive: true});
  return join(SHOTS, name);
}

// Before/after hooks shared by every file: one server and one browser per file.
export function fixture() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await startBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}
