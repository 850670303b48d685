import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answer, calls, defaultTable, fixture, look, openPage, problems, started, texts, until} from './harness.mjs';

const env = fixture();

test(
    'start-up subscribes, then asks catalog, version, then every state and the update at once',
    async () => {
      const table = defaultTable();
      table.app_state = {hold: true};
      table.launcher_update = {hold: true};
      const {page, context} = await openPage(env.browser, env.server, {table});
      await until(page, () => window.__fake.calls.length === 6);
      assert.deepEqual((await calls(page)).map((c) => [c.cmd, c.args]), [
        ['listen', {event: 'progress'}],
        ['listen', {event: 'self_update'}],
        ['catalog', null],
        ['launcher_version', null],
        ['app_state', {id: 'vexil-terminal'}],
        ['launcher_update', null],
      ]);
      // Home is shown with the app "Checking" while its state is out.
      const seen = await look(page);
      assert.deepEqual(seen.lib, ['Checking', '']);
      assert.equal(seen.home.text, 'Checking');
      assert.ok(seen.home.disabled);
      assert.equal(await page.textContent('#myVer'), '0.1.7');
      assert.ok(await page.isVisible('#home'));
      assert.ok(!(await page.isVisible('#main')));
      // The app view was filled by the first selection, with no state yet: nothing says
      // whether the app is installed.
      const app =
          await texts(page, {name: '#aName', iVer: '#iVer', lVer: '#lVer', primary: '#primary'});
      assert.deepEqual(app, {
        name: 'TUMBLOX Vexil Terminal',
        iVer: '—',
        lVer: '—',
        primary: 'Checking',
      });
      await answer(page, 'app_state', {ok: null});
      await context.close();
    });

test('start-up stops when the catalog fails', async () => {
  const table = defaultTable();
  table.catalog = {err: 'broken'};
  const {page, context} = await openPage(env.browser, env.server, {table});
  await until(page, () => window.__fake.calls.length >= 3);
  await page.clock.runFor(1000);
  assert.deepEqual((await calls(page)).map((c) => c.cmd), ['listen', 'listen', 'catalog']);
  assert.equal(await page.textContent('#hPrimary'), 'Checking');
  await context.close();
});

test('the page loads under the shell policy, asks nothing beyond its own files', async () => {
  const {page, context, external} = await openPage(env.browser, env.server);
  await started(page);
  await page.evaluate(() => document.fonts.ready);
  for (const v of ['phone', 'vexil-terminal']) {
    await page.click(`#lib .tile[data-id="${v}"]`);
  }
  await page.evaluate(
      () => Promise.all([...document.images].map((i) => i.decode().catch(() => i.src))));
  assert.deepEqual(await problems(page), []);
  assert.deepEqual(external, []);
  const served = new Set(env.server.requested);
  for (const f
           of ['/index.html', '/app.js', '/app.css', '/assets/zorla-logo-dark.svg',
               '/assets/fonts/inter-latin-wght-normal.woff2', '/assets/qr-tumblox-iphone.svg']) {
    assert.ok(served.has(f), `${f} was not requested`);
  }
  assert.ok(await page.evaluate(() => document.fonts.check('15px Inter')));
  // The page keeps nothing between runs.
  assert.deepEqual(
      await page.evaluate(() => [localStorage.length, sessionStorage.length, document.cookie]),
      [0, 0, '']);
  await context.close();
});

test(
    'only the title bar, brand, logo and word carry the drag mark; the window buttons do not',
    async () => {
      const {page, context} = await openPage(env.browser, env.server);
      const marked = await page.evaluate(
          () => [...document.querySelectorAll('[data-drag-region]')].map(
              (e) => `${e.tagName.toLowerCase()}.${e.className}=${
                  JSON.stringify(e.getAttribute('data-drag-region'))}`));
      assert.deepEqual(marked, ['header.bar=""', 'div.brand=""', 'img.=""', 'span.=""']);
      await context.close();
    });

test('the window buttons reach the window; without the shell they do nothing', async () => {
  const {page, context} = await openPage(env.browser, env.server);
  await started(page);
  for (const b of ['#wMin', '#wMax', '#wClose']) await page.click(b);
  assert.deepEqual(
      await page.evaluate(() => window.__fake.win), ['minimize', 'toggleMaximize', 'close']);
  await context.close();

  const sample = await openPage(env.browser, env.server, {table: null});
  await started(sample.page);
  for (const b of ['#wMin', '#wMax', '#wClose']) await sample.page.click(b);
  assert.deepEqual(await problems(sample.page), []);
  await sample.context.close();
});

test(
    'without the shell the page opens on sample data and a sample reinstall runs in about 3.5 s',
    async () => {
      const {page, context} = await openPage(env.browser, env.server, {table: null});
      await started(page);
      const first = await look(page);
      assert.deepEqual(first.lib, ['Installed · 0.10.8', 'ok']);
      assert.equal(first.home.text, 'Open');
      assert.equal(first.home.line, 'Up to date');

      await page.click('#hMore');
      assert.equal(await page.textContent('#iVer'), '0.10.8');
      assert.equal(await page.textContent('#lDate'), 'Dec 1, 2026');
      assert.equal(await page.locator('#notes li').count(), 3);
      await page.click('#removeBtn');
      await page.click('#mYes');
      await page.clock.runFor(1000);
      await until(page, () => document.getElementById('primary').textContent === 'Install');

      // Record every caption the big button shows, with the page's clock.
      await page.evaluate(() => {
        const p = document.getElementById('primary');
        window.__seen = [];
        new MutationObserver(() => {
          const last = window.__seen[window.__seen.length - 1];
          if (!last || last[0] !== p.textContent) window.__seen.push([p.textContent, Date.now()]);
        }).observe(p, {childList: true, characterData: true, subtree: true});
      });
      await page.click('#primary');
      for (let i = 0; i < 80 && (await page.textContent('#primary')) !== 'Open'; i++) {
        await page.clock.runFor(50);
      }
      const seen = await page.evaluate(() => window.__seen);
      const labels = seen.map((s) => s[0]);
      const downloads = labels.filter((l) => l.startsWith('Downloading'));
      assert.equal(labels[0], 'Starting');
      assert.equal(downloads[0], 'Downloading 0%');
      assert.equal(downloads[downloads.length - 1], 'Downloading 100%');
      assert.deepEqual(labels.slice(-3), ['Checking signature', 'Installing', 'Open']);
      const took = seen[seen.length - 1][1] - seen[0][1];
      assert.ok(took >= 3400 && took <= 3700, `took ${took} ms`);
      assert.equal(await page.textContent('#iVer'), '0.10.8');
      await context.close();
    });
