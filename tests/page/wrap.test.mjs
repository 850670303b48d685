// How the page's texts break into lines: no heading or short paragraph leaves its last word alone
// on the last line, in any view, at the widths where the layout changes and at the usual ones.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {defaultTable, fixture, openPage, started} from './harness.mjs';

const env = fixture();

const WIDTHS = [900, 1000, 1001, 1060, 1100, 1120, 1366, 1920];

// Each shown text's words grouped into the line boxes they stand on (a word starts a new line
// when it stands more than half its height below the line before); a text of two lines or more
// whose last line holds one word is named with that word.
function loneWords() {
  const texts = 'h1, h2, h3, p, li, .pub, .cell b, .trust span, .hp-txt b, .hp-txt span, ' +
      '.status, .err, .self-upd b, .self-upd small';
  const found = [];
  for (const el of document.querySelectorAll(texts)) {
    if (!el.getClientRects().length) continue;
    const lines = [];
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      for (const m of n.data.matchAll(/\S+/g)) {
        const r = document.createRange();
        r.setStart(n, m.index);
        r.setEnd(n, m.index + m[0].length);
        const box = r.getClientRects()[0];
        if (!box) continue;
        const line = lines[lines.length - 1];
        if (line && box.top < line.top + box.height / 2)
          line.words.push(m[0]);
        else
          lines.push({top: box.top, words: [m[0]]});
      }
    }
    const last = lines[lines.length - 1];
    if (lines.length > 1 && last.words.length === 1)
      found.push(`"${el.textContent.trim()}" ends on "${last.words[0]}"`);
  }
  return found;
}

test('no heading or short paragraph ends on a lone word, in any view, at any width', async () => {
  // The launcher has an update, so its card shows; the app has one, so the status line speaks.
  const table = {...defaultTable(), launcher_update: {ok: '0.1.8'}};
  const {page, context} = await openPage(env.browser, env.server, {table});
  await started(page);
  const tile = (id) => `#lib .tile[data-id="${id}"]`;
  const views = [
    ['Home', ['#homeTab']],
    ['app view', [tile('vexil-terminal')]],
    ['phone view', [tile('phone')]],
    ['app removal', [tile('vexil-terminal'), '#removeBtn']],
    ['launcher removal', ['#gearBtn', '#gearMenu [data-g="remove"]']],
  ];
  const seen = [];
  let checked = 0;
  for (const width of WIDTHS) {
    await page.setViewportSize({width, height: 700});
    for (const [name, clicks] of views) {
      for (const c of clicks) await page.click(c);
      const faults = await page.evaluate(loneWords);
      seen.push(...faults.map((f) => `${width} px, ${name}: ${f}`));
      checked++;
      if (await page.isVisible('#modal')) await page.click('#mNo');
    }
  }
  await context.close();
  assert.equal(checked, WIDTHS.length * views.length);
  assert.deepEqual(seen, []);
});
