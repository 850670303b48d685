// How the page's texts break into lines: no heading or short paragraph leaves its last word alone
// on the last line, in any view, at the widths where the layout changes and at the usual ones.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {defaultTable, fixture, openPage, started} from './harness.mjs';
import {loneWordsInEveryView} from './lone_words.mjs';

const env = fixture();

const WIDTHS = [900, 1000, 1001, 1060, 1100, 1120, 1366, 1920];

test('no heading or short paragraph ends on a lone word, in any view, at any width', async () => {
  // The launcher has an update, so its card shows; the app has one, so the status line speaks.
  const table = {...defaultTable(), launcher_update: {ok: '0.1.8'}};
  const {page, context} = await openPage(env.browser, env.server, {table});
  await started(page);
  const seen = [];
  for (const width of WIDTHS) {
    await page.setViewportSize({width, height: 700});
    const {checked, faults} = await page.evaluate(loneWordsInEveryView);
    assert.equal(checked, 5, `${width} px: views shown`);
    seen.push(...faults);
  }
  await context.close();
  assert.deepEqual(seen, []);
});
