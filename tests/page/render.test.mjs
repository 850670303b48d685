import assert from 'node:assert/strict';
import {test} from 'node:test';

import {defaultTable, ENTRY, fixture, focus, inst, look, openPage, rel, setAnswer, started, state, texts} from './harness.mjs';

const env = fixture();

// Makes the page fetch a new state for every app (the focus refresh) and draw it.
async function showState(page, s) {
  await setAnswer(page, 'app_state', {ok: s});
  await focus(page);
}

// One row per state: the library chip, the Home button, chip and line, and the app view's
// buttons and status line. The running app with an update differs between Home and the library.
const UP = rel('0.11.0');
const ROWS = [
  {
    name: 'not installed, release known',
    st: state({installed: null}),
    lib: ['Not installed', ''],
    home: ['Install', 'btn big', false, 'install', 'Not installed', '', 'Free · Windows 10 and 11'],
    app: ['Install', 'btn big', false, 'install', 'hidden', 'Version <b>0.10.8</b> · Windows'],
  },
  {
    name: 'not installed, release lookup failed',
    st: state({installed: null, latest: null, error: 'No release yet.'}),
    lib: ['Not installed', ''],
    home: ['Install', 'btn big', true, '', 'Not installed', '', 'Free · Windows 10 and 11'],
    app: ['Install', 'btn big', true, 'install', 'hidden', ''],
    err: 'No release yet.',
  },
  {
    name: 'update ready',
    st: state({latest: UP}),
    lib: ['Update 0.11.0', 'up'],
    home: [
      'Update to 0.11.0', 'btn big', false, 'install', 'Update 0.11.0', 'up',
      'A new version is ready'
    ],
    app: ['Update to 0.11.0', 'btn big', false, 'install', 'Open 0.10.8|enabled|launch', ''],
  },
  {
    name: 'running with an update',
    st: state({latest: UP, running: true}),
    lib: ['Running', 'run'],
    home: [
      'Update to 0.11.0', 'btn big', false, 'install', 'Update 0.11.0', 'up',
      'A new version is ready'
    ],
    app: [
      'Update to 0.11.0', 'btn big', false, 'install', 'Running|disabled|launch',
      'Close it first, or the update closes it for you.'
    ],
  },
  {
    name: 'running',
    st: state({running: true}),
    lib: ['Running', 'run'],
    home: ['Running', 'btn big play', true, '', 'Running', 'run', 'Open on your desktop'],
    app: ['Running', 'btn big play', true, null, 'hidden', 'Open on your desktop'],
  },
  {
    // A lookup that failed tells nobody the app is up to date; its text stays out of the box.
    name: 'installed, release lookup failed',
    st: state({latest: null, error: 'Can\'t reach the download server.'}),
    lib: ['Installed · 0.10.8', 'ok'],
    home: ['Open', 'btn big play', false, 'launch', 'Check failed', 'warn', 'Update check failed'],
    app: ['Open', 'btn big play', false, 'launch', 'hidden', 'Update check failed · <b>0.10.8</b>'],
  },
  {
    // The next lookup that answers brings the usual texts back.
    name: 'up to date',
    st: state(),
    lib: ['Installed · 0.10.8', 'ok'],
    home: ['Open', 'btn big play', false, 'launch', 'Installed · 0.10.8', 'ok', 'Up to date'],
    app: ['Open', 'btn big play', false, 'launch', 'hidden', 'Up to date · <b>0.10.8</b>'],
  },
  {
    name: 'installed with an empty version, no release',
    st: state({installed: inst(''), latest: null, error: 'Ignored while installed.'}),
    lib: ['Installed · ', 'ok'],
    home: ['Open', 'btn big play', false, 'launch', 'Check failed', 'warn', 'Update check failed'],
    app: ['Open', 'btn big play', false, 'launch', 'hidden', 'Update check failed · <b></b>'],
  },
  {
    name: 'running, release lookup failed',
    st: state({running: true, latest: null, error: 'Can\'t reach the download server.'}),
    lib: ['Running', 'run'],
    home: ['Running', 'btn big play', true, '', 'Running', 'run', 'Open on your desktop'],
    app: ['Running', 'btn big play', true, null, 'hidden', 'Open on your desktop'],
  },
];

test('each state draws its row in the library, on Home and in the app view', async () => {
  const {page, context} = await openPage(env.browser, env.server);
  await started(page);
  for (const row of ROWS) {
    await showState(page, row.st);
    const l = await look(page);
    const sec = l.app.secondary;
    assert.deepEqual(
        {
          lib: l.lib,
          home: [l.home.text, l.home.cls, l.home.disabled, l.home.act, ...l.home.chip, l.home.line],
          app: [
            l.app.primary.text, l.app.primary.cls, l.app.primary.disabled, l.app.primary.act,
            sec.hidden ? 'hidden' :
                         `${sec.text}|${sec.disabled ? 'disabled' : 'enabled'}|${sec.act}`,
            l.app.status
          ],
          err: l.app.err,
        },
        {lib: row.lib, home: row.home, app: row.app, err: row.err || null}, row.name);
  }
  await context.close();
});

test('the info grid, headings and notes follow the state', async () => {
  const {page, context} = await openPage(env.browser, env.server);
  await started(page);
  const read = () => page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    const items = (id) => [...document.querySelectorAll(`#${id} li`)].map((li) => li.textContent);
    return {
      grid: [t('iVer'), t('lVer'), t('lDate'), t('aPub2')],
      titles: [t('newTitle'), t('hNewTitle')],
      notes: items('notes'),
      hNotes: items('hNotes'),
      bold: document.querySelectorAll('#notes b, #hNotes b').length,
      remove: !document.getElementById('removeBtn').classList.contains('hidden'),
      folder: !document.querySelector('#moreMenu [data-act="folder"]').disabled,
    };
  });
  const placeholder = ['Release notes show here once the server answers.'];

  await showState(
      page, state({latest: rel('0.10.8', {notes: ' a \r\n\n<b>bold</b> & "q"\r\n  '})}));
  let seen = await read();
  assert.deepEqual(seen.grid, ['0.10.8', '0.10.8', 'Dec 1, 2026', 'TUMBLOX']);
  assert.deepEqual(seen.titles, ['What\'s new in 0.10.8', 'What\'s new in Vexil Terminal 0.10.8']);
  assert.deepEqual(seen.notes, ['a', '<b>bold</b> & "q"']);
  assert.deepEqual(seen.hNotes, seen.notes);
  assert.equal(seen.bold, 0);
  assert.ok(seen.remove && seen.folder);

  await showState(page, state({latest: rel('0.10.8', {notes: '\n   \r\n\t\n'})}));
  assert.deepEqual((await read()).notes, placeholder);

  await showState(page, state({installed: null, latest: null, error: 'Down.'}));
  seen = await read();
  assert.deepEqual(seen.grid, ['Not installed', '—', '—', 'TUMBLOX']);
  assert.deepEqual(seen.titles, ['What\'s new', 'What\'s new']);
  assert.deepEqual(seen.hNotes, placeholder);
  assert.ok(!seen.remove && !seen.folder);
  await context.close();
});

// Whether the library shows an update, for installed and latest versions.
const VERSIONS = [
  ['1.9.9', '1.10.0', true],
  ['1.0.9', '1.0.10', true],
  ['10.0.0', '9.9.9', false],
  ['1.2', '1.2.0', false],
  ['2.0.0', '2.0.0-beta.1', false],
  ['2.0.0', '2.0.0.1', false],
  ['1.2.3', '1.2-3', false],
  ['1.2.2', '1.2-3', true],
  ['1.0.0', ' +2.0.0', true],
  ['v1.0.0', '0.0.1', true],
  ['', '0.0.1', true],
  ['', '0.0.0', false],
  ['0.0.1', 'beta', false],
];

test('versions compare by their first three numbers', async () => {
  const {page, context} = await openPage(env.browser, env.server);
  await started(page);
  for (const [installed, latest, update] of VERSIONS) {
    await showState(page, state({installed: inst(installed), latest: rel(latest)}));
    const chip = (await look(page)).lib[0];
    assert.equal(chip.startsWith('Update '), update, `${installed} -> ${latest}: ${chip}`);
  }
  await context.close();
});

test('release dates show as the local calendar day', async () => {
  const cases = [
    ['UTC', '2026-12-01T23:00:00Z', 'Dec 1, 2026'],
    ['Asia/Tokyo', '2026-12-01T23:00:00Z', 'Dec 2, 2026'],
    ['America/New_York', '2026-03-05', 'Mar 4, 2026'],
    ['UTC', 'not a date', '—'],
    ['UTC', '', '—'],
  ];
  for (const [timezoneId, date, shown] of cases) {
    const table = defaultTable();
    table.app_state = {ok: state({latest: rel('0.10.8', {date})})};
    const {page, context} = await openPage(env.browser, env.server, {table, timezoneId});
    await started(page);
    assert.equal(await page.textContent('#lDate'), shown, `${date} in ${timezoneId}`);
    await context.close();
  }
});

test('texts from answers are escaped wherever they go in as markup', async () => {
  const table = defaultTable();
  const odd = {...ENTRY, name: 'A <i>b</i> & "c"', features: ['<b>x</b>']};
  table.catalog = {ok: [odd]};
  table.app_state = {ok: state({installed: inst('1<b>2'), latest: rel('1<b>2')})};
  const {page, context} = await openPage(env.browser, env.server, {table});
  await started(page);
  await page.click('#hMore');
  const seen = await texts(page, {
    tile: '#lib .tile b',
    card: '#hApps .h-app b',
    chip: '#lib .tile .chip',
    status: '#status',
    feat: '#feat li',
  });
  seen.tags = await page.evaluate(
      () => document.querySelectorAll('#lib i, #hApps i, #status b b, #feat b').length);
  assert.deepEqual(seen, {
    tile: 'A <i>b</i> & "c"',
    card: 'A <i>b</i> & "c"',
    chip: 'Installed · 1<b>2',
    status: 'Up to date · 1<b>2',
    feat: '<b>x</b>',
    tags: 0,
  });
  await context.close();
});

test('views switch from the Home tab, tiles, cards, details and the phone panel', async () => {
  const table = defaultTable();
  const other =
      {...ENTRY, id: 'other-app', name: 'Other', publisher: 'ACME', icon: 'assets/tumblox-app.png'};
  table.catalog = {ok: [ENTRY, other]};
  const {page, context} = await openPage(env.browser, env.server, {table});
  await started(page);
  const where = () => page.evaluate(
      () => ({
        views: ['home', 'main', 'phone'].filter(
            (v) => !document.getElementById(v).classList.contains('hidden')),
        homeTab: document.getElementById('homeTab').classList.contains('on'),
        on: [...document.querySelectorAll('#lib .tile.on')].map((t) => t.dataset.id),
        tiles: [...document.querySelectorAll('#lib .tile')].map(
            (t) =>
                t.dataset.id + (t.querySelector('.t-art').classList.contains('soft') ? '~' : '')),
        cards: [...document.querySelectorAll('#hApps .h-app')].map((t) => t.dataset.id),
        name: document.getElementById('aName').textContent,
        heroSoft: document.getElementById('heroArt').classList.contains('soft'),
        heroArt: document.getElementById('heroArt').style.getPropertyValue('--art'),
      }));

  let w = await where();
  assert.deepEqual(w.views, ['home']);
  assert.ok(w.homeTab);
  assert.deepEqual(w.on, []);
  assert.deepEqual(w.tiles, ['vexil-terminal', 'other-app~', 'phone~']);
  assert.deepEqual(w.cards, ['vexil-terminal', 'other-app']);

  await page.click('#lib .tile[data-id="other-app"]');
  w = await where();
  assert.deepEqual(
      [w.views, w.homeTab, w.on, w.name, w.heroSoft],
      [['main'], false, ['other-app'], 'Other', true]);
  assert.equal(w.heroArt, 'url(\'assets/tumblox-app.png\')');
  assert.equal(
      await page.textContent('#trustTxt'),
      'Every download is checked against ACME\'s signing key before it installs.');

  await page.click('#lib .tile[data-id="phone"]');
  w = await where();
  assert.deepEqual([w.views, w.on, w.name], [['phone'], ['phone'], 'Other']);

  await page.click('#homeTab');
  await page.click('#hApps .h-app[data-id="other-app"]');
  assert.deepEqual((await where()).on, ['other-app']);

  await page.click('#homeTab');
  await page.click('#hMore');
  w = await where();
  assert.deepEqual(
      [w.views, w.on, w.name, w.heroSoft], [['main'], ['vexil-terminal'], ENTRY.name, false]);
  assert.equal(w.heroArt, 'url(\'assets/vexil-terminal-banner.jpg\')');
  assert.equal(await page.textContent('#aPub'), 'TUMBLOX · built by ZORLA');

  await page.click('#homeTab');
  await page.click('#hPhone');
  assert.deepEqual((await where()).views, ['phone']);
  await context.close();
});
