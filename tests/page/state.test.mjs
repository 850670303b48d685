// What the page shows follows the last answer: a poll redraws what changed, a failed check of the
// launcher is asked again, an app whose state is out is neither installed nor not installed, and
// an install refused while another launcher installed shows that install once it has ended.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answer, calls, defaultTable, fixture, focus, inst, look, openPage, rel, setAnswer, started, state, until} from './harness.mjs';

const env = fixture();

async function open(tableChanges = {}) {
  const table = {...defaultTable(), ...tableChanges};
  const opened = await openPage(env.browser, env.server, {table});
  await started(opened.page);
  return opened;
}
const count = async (page, cmd) => (await calls(page, cmd)).length;
const REFUSED = 'Another install is still running.';
const DOWN = 'The download server answered 500.';

// Counts the redraws of the library list from here on.
const countDraws = (page) => page.evaluate(() => {
  window.__draws = 0;
  new MutationObserver(() => window.__draws++).observe(document.getElementById('lib'), {
    childList: true
  });
});
const draws = (page) => page.evaluate(() => window.__draws);

// Each poll's answer and what the app view, Home and the library show after that one poll.
const POLLS = [
  {
    name: 'the release lookup fails',
    st: state({latest: null, error: DOWN}),
    status: 'Update check failed · <b>0.10.8</b>',
    home: ['Check failed', 'Update check failed'],
    lib: 'Installed · 0.10.8',
  },
  {
    name: 'the same failure again',
    st: state({latest: null, error: DOWN}),
    status: 'Update check failed · <b>0.10.8</b>',
    home: ['Check failed', 'Update check failed'],
    lib: 'Installed · 0.10.8',
    steady: true,
  },
  {
    name: 'the server is back',
    st: state(),
    status: 'Up to date · <b>0.10.8</b>',
    home: ['Installed · 0.10.8', 'Up to date'],
    lib: 'Installed · 0.10.8',
  },
  {
    name: 'a new release',
    st: state({latest: rel('0.11.0')}),
    status: '',
    home: ['Update 0.11.0', 'A new version is ready'],
    lib: 'Update 0.11.0',
  },
  {
    name: 'new notes of the same release',
    st: state({latest: rel('0.11.0', {notes: 'Only this'})}),
    status: '',
    home: ['Update 0.11.0', 'A new version is ready'],
    lib: 'Update 0.11.0',
    notes: ['Only this'],
  },
  {
    name: 'the state call fails: ignored',
    err: 'The call was refused.',
    status: '',
    home: ['Update 0.11.0', 'A new version is ready'],
    lib: 'Update 0.11.0',
    steady: true,
  },
  {
    name: 'the release lookup fails while an update was offered',
    st: state({latest: null, error: DOWN}),
    status: 'Update check failed · <b>0.10.8</b>',
    home: ['Check failed', 'Update check failed'],
    lib: 'Installed · 0.10.8',
  },
];

test('each 5 s poll shows what its answer says, and a steady answer draws nothing', async () => {
  const {page, context} = await open();
  await page.click('#hMore');
  await countDraws(page);
  let drawn = 0;
  for (const row of POLLS) {
    await setAnswer(page, 'app_state', row.err ? {err: row.err} : {ok: row.st});
    const n = await count(page, 'app_state');
    await page.clock.runFor(5000);
    assert.equal(await count(page, 'app_state'), n + 1, row.name);
    const l = await look(page);
    const notes = await page.evaluate(
        () => [...document.querySelectorAll('#notes li')].map((li) => li.textContent));
    if (!row.steady) drawn++;
    assert.deepEqual(
        {status: l.app.status, home: [l.home.chip[0], l.home.line], lib: l.lib[0], err: l.app.err},
        {status: row.status, home: row.home, lib: row.lib, err: null}, row.name);
    if (row.notes) assert.deepEqual(notes, row.notes, row.name);
    assert.equal(await draws(page), drawn, row.name);
  }
  // Nothing changes for a minute: nothing is drawn.
  await setAnswer(page, 'app_state', {ok: state({latest: null, error: DOWN})});
  await page.clock.runFor(60000);
  assert.equal(await draws(page), drawn);
  await context.close();
});

test('the launcher\'s failed check is asked again on focus and every 10 minutes', async () => {
  const {page, context} = await open({launcher_update: {err: 'could not reach the update server'}});
  const line = () => page.textContent('#meTxt');
  await until(page, () => document.getElementById('meTxt').textContent.endsWith('Check failed'));
  assert.equal(await count(page, 'launcher_update'), 1);

  // Asked again on focus; while that check is out, another focus asks nothing more.
  await setAnswer(page, 'launcher_update', {hold: true});
  await focus(page);
  await focus(page);
  assert.equal(await count(page, 'launcher_update'), 2);
  assert.equal(await line(), 'v0.1.7 · Check failed');
  await answer(page, 'launcher_update', {err: 'still down'});
  assert.equal(await line(), 'v0.1.7 · Check failed');

  // And on the 10-minute timer, which brings "Up to date" once the server answers.
  await setAnswer(page, 'launcher_update', {ok: null});
  await page.clock.runFor(600000);
  assert.equal(await count(page, 'launcher_update'), 3);
  await until(page, () => document.getElementById('meTxt').textContent.endsWith('Up to date'));
  assert.equal(await page.getAttribute('#meDot', 'class'), 'dot ok');

  // A check that answered is not asked again by focus or the timer.
  await focus(page);
  await page.clock.runFor(600000);
  assert.equal(await count(page, 'launcher_update'), 3);
  await context.close();
});

// Records every text that the library, the Home cards and the info grid show from here on.
const watchTexts = (page) => page.evaluate(() => {
  window.__seen = new Set();
  const note = () => {
    for (const sel of ['#lib .tile .chip', '#hApps .chip', '#iVer', '#hPrimary', '#primary'])
      for (const el of document.querySelectorAll(sel)) window.__seen.add(el.textContent);
  };
  note();
  new MutationObserver(note).observe(
      document.body, {childList: true, subtree: true, characterData: true});
});
const seenTexts = (page) => page.evaluate(() => [...window.__seen]);
const grid = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id).textContent;
  return {
    iVer: t('iVer'),
    lVer: t('lVer'),
    lDate: t('lDate'),
    remove: !document.getElementById('removeBtn').classList.contains('hidden'),
    removeOn: !document.getElementById('removeBtn').disabled,
    folder: !document.querySelector('#moreMenu [data-act="folder"]').disabled,
  };
});

test(
    'a held check of an installed app never reads "Not installed" and keeps Uninstall',
    async () => {
      const {page, context} = await open();
      await page.click('#hMore');
      await setAnswer(page, 'app_state', {hold: true});
      await watchTexts(page);
      await page.click('#moreBtn');
      await page.click('[data-act="refresh"]');
      const l = await look(page);
      assert.deepEqual(
          [l.app.primary.text, l.app.primary.disabled, l.lib[0], l.home.chip[0]],
          ['Checking', true, 'Checking', 'Checking']);
      // What is installed stays; what the check asks about is unknown.
      const during =
          {iVer: '0.10.8', lVer: '—', lDate: '—', remove: true, removeOn: true, folder: true};
      assert.deepEqual(await grid(page), during);
      // Twenty seconds of polls and timers change nothing while the check is out.
      await page.clock.runFor(20000);
      assert.deepEqual(await grid(page), during);
      assert.equal(await count(page, 'uninstall'), 0);
      await answer(page, 'app_state', {ok: state({latest: rel('0.11.0')})});
      assert.equal((await look(page)).app.primary.text, 'Update to 0.11.0');
      assert.equal((await grid(page)).lVer, '0.11.0');
      assert.ok(!(await seenTexts(page)).includes('Not installed'), await seenTexts(page));
      // Uninstall kept during the check still works.
      await page.click('#moreBtn');
      await page.click('[data-act="refresh"]');
      await page.click('#removeBtn');
      assert.ok(await page.isVisible('#modal'));
      await context.close();
    });

test('an app whose state is out is neither installed nor not installed', async () => {
  // Before the first answer, and during a check of an app that is not installed.
  const table = defaultTable();
  table.app_state = {hold: true};
  const {page, context} = await openPage(env.browser, env.server, {table});
  await until(page, () => window.__fake.pending.some((p) => p.cmd === 'app_state'));
  await watchTexts(page);
  await page.click('#hMore');
  const unknown = {iVer: '—', lVer: '—', lDate: '—', remove: false, removeOn: true, folder: false};
  assert.deepEqual(await grid(page), unknown);
  assert.equal((await look(page)).lib[0], 'Checking');
  await answer(page, 'app_state', {ok: state({installed: null})});
  assert.equal((await grid(page)).iVer, 'Not installed');

  await setAnswer(page, 'app_state', {hold: true});
  await page.click('#moreBtn');
  await page.click('[data-act="refresh"]');
  assert.deepEqual(await grid(page), unknown);
  assert.deepEqual(
      (await seenTexts(page)).filter((t) => t.startsWith('Installed') || t === '0.10.8'), []);
  await context.close();
});

// B presses Install while another launcher installs: refused. Each row is what B's later polls
// find, and what B shows after each of them.
const REFUSALS = [
  {
    name: 'the other install put the app on',
    before: state({installed: null}),
    after: [state({installed: null}), state()],
    shown: [['Install', REFUSED], ['Open', null]],
  },
  {
    name: 'the other install updated the app',
    before: state({latest: rel('0.11.0')}),
    after: [
      state({latest: rel('0.11.0')}),
      state({installed: inst('0.11.0'), latest: rel('0.11.0')}),
    ],
    shown: [['Update to 0.11.0', REFUSED], ['Open', null]],
  },
];

test(
    'an install refused for another launcher\'s install shows that install once it ended',
    async () => {
      for (const row of REFUSALS) {
        const {page, context} = await open({app_state: {ok: row.before}, install: {err: REFUSED}});
        await page.click('#hMore');
        await page.click('#primary');
        assert.equal((await look(page)).app.err, REFUSED, row.name);
        for (let i = 0; i < row.after.length; i++) {
          await setAnswer(page, 'app_state', {ok: row.after[i]});
          const n = await count(page, 'app_state');
          await page.clock.runFor(5000);
          assert.equal(await count(page, 'app_state'), n + 1, row.name);
          const l = await look(page);
          assert.deepEqual([l.app.primary.text, l.app.err], row.shown[i], `${row.name} ${i}`);
        }
        await context.close();
      }
    });

test('only a refusal for another install has a not-installed app asked every 5 s', async () => {
  const cases = [
    ['The download stopped part way.', 0],
    [REFUSED, 3],
  ];
  for (const [failure, asked] of cases) {
    const {page, context} =
        await open({app_state: {ok: state({installed: null})}, install: {err: failure}});
    await page.click('#hMore');
    await page.click('#primary');
    const n = await count(page, 'app_state');
    await page.clock.runFor(15000);
    assert.equal(await count(page, 'app_state'), n + asked, failure);
    assert.equal((await look(page)).app.err, failure);
    // A new install ends the refusal, and with it the asking.
    if (failure === REFUSED) {
      await setAnswer(page, 'install', {err: 'The download stopped part way.'});
      await page.click('#primary');
      const m = await count(page, 'app_state');
      await page.clock.runFor(15000);
      assert.equal(await count(page, 'app_state'), m);
    }
    await context.close();
  }
});

test('a refusal still shown when focus finds the app installed is cleared', async () => {
  const {page, context} =
      await open({app_state: {ok: state({installed: null})}, install: {err: REFUSED}});
  await page.click('#hMore');
  await page.click('#primary');
  await setAnswer(page, 'app_state', {ok: state()});
  await focus(page);
  const l = await look(page);
  assert.deepEqual([l.app.primary.text, l.app.err], ['Open', null]);
  await context.close();
});
