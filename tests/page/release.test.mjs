// What the page shows of a release the server sent: an ordinary one as it is, a huge one in part,
// with a sign that the rest was left out, and never at the cost of a page that stops answering.
import assert from 'node:assert/strict';
import {test} from 'node:test';
import {setTimeout as delay} from 'node:timers/promises';

import {answer, defaultTable, fixture, focus, openPage, rel, setAnswer, started, state, until} from './harness.mjs';

const env = fixture();

const CUT = 'The rest of the notes is left out.';

// The release as the user sees it in the app view and on Home, after a layout of the whole page.
const shown = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const items = (id) => [...$(id).children].map((li) => li.textContent);
  document.body.getBoundingClientRect();
  return {
    lVer: $('lVer').textContent,
    lDate: $('lDate').textContent,
    newTitle: $('newTitle').textContent,
    primary: $('primary').textContent,
    chip: document.querySelector('#lib .chip').textContent,
    homeChip: document.querySelector('#hApps .chip').textContent,
    notes: items('notes'),
    hNotes: items('hNotes'),
  };
});

// Settles within `ms`, or fails saying what did not answer.
const within = (promise, ms, what) => Promise.race([
  promise,
  delay(ms).then(() => {
    throw new Error(`${what}: no answer within ${ms} ms`);
  }),
]);

test('a release of 300,000 note lines and a 600,000-character version leaves the page answering',
    async () => {
      const huge = '9.' + '9'.repeat(600000);
      const notes = 'x\n'.repeat(300000);
      const table = {...defaultTable(), app_state: {hold: true}};
      const {page, context} = await openPage(env.browser, env.server, {table});
      await until(page, () => window.__fake.pending.length === 1);
      await page.click('#lib .tile');
      const t0 = Date.now();
      await answer(page, 'app_state', {ok: state({latest: rel(huge, {notes, date: huge})})});
      // The answer is drawn as it arrives; the page then answers a call, its layout done.
      const seen = await within(shown(page), 1000, 'the page after the render');
      const ms = Date.now() - t0;
      const cut = '9.' + '9'.repeat(62) + '…';
      assert.deepEqual(seen, {
        lVer: cut,
        lDate: '—',
        newTitle: 'What\'s new in ' + cut,
        primary: 'Update to ' + cut,
        chip: 'Update ' + cut,
        homeChip: 'Update ' + cut,
        notes: [...Array(60).fill('x'), CUT],
        hNotes: [...Array(60).fill('x'), CUT],
      });
      assert.ok(ms < 1000, `${ms} ms from the answer to the page answering`);
      // A second call, after the first has come back, is answered at once as well.
      assert.equal(await within(page.evaluate(() => 1), 1000, 'a second call'), 1);
      await context.close();
    });

test('an ordinary release shows whole; past the bounds it is cut with a sign', async () => {
  const lines = (n, prefix = 'Line ') => Array.from({length: n}, (_, i) => prefix + (i + 1));
  const long = 'é'.repeat(400);
  // A pair of surrogates that the cut would split goes whole or not at all.
  const emoji = 'a'.repeat(399) + '😀' + 'b';
  const cases = [
    ['blank lines, CR LF and blanks around',
      {notes: 'First line\r\n\r\n   \nSecond line  \n\tThird'}, '0.11.0',
      ['First line', 'Second line', 'Third']],
    ['60 lines', {notes: lines(60).join('\n')}, '0.11.0', lines(60)],
    ['61 lines', {notes: lines(61).join('\n') + '\n\n'}, '0.11.0', [...lines(60), CUT]],
    ['a line of 400 characters', {notes: long}, '0.11.0', [long]],
    ['a line of 401 characters', {notes: long + 'x\nnext'}, '0.11.0', [long + '…', 'next']],
    ['a pair of surrogates at the cut', {notes: emoji}, '0.11.0', ['a'.repeat(399) + '…']],
    ['a version of 64 characters', {}, '1.0.0-' + 'r'.repeat(58), ['First line', 'Second line']],
  ];
  const {page, context} = await openPage(env.browser, env.server);
  await started(page);
  await page.click('#lib .tile');
  const seen = [];
  for (const [name, extra, version, want] of cases) {
    await setAnswer(page, 'app_state', {ok: state({latest: rel(version, extra)})});
    await focus(page);
    await until(page, (v) => document.getElementById('lVer').textContent === v, version);
    const s = await shown(page);
    seen.push([name, s.notes, s.hNotes, s.lVer, s.lDate]);
    assert.deepEqual(seen.at(-1), [name, want, want, version, 'Dec 1, 2026'], name);
  }
  // A version of 65 characters is cut to 64 with the sign.
  const v65 = '1.0.0-' + 'r'.repeat(59);
  await setAnswer(page, 'app_state', {ok: state({latest: rel(v65)})});
  await focus(page);
  await until(page, (v) => document.getElementById('lVer').textContent === v, v65.slice(0, 64) + '…');
  await context.close();
});
