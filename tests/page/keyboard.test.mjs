// The page by keyboard alone: where Tab goes while the modal is open and after it closes, a
// focus ring that a user can see on every control, and a focus that outlives a redraw.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {calls, defaultTable, fixture, focus, openPage, readPixels, rel, setAnswer, started, state, until} from './harness.mjs';

const env = fixture();

async function open(table = defaultTable(), viewport = {width: 1120, height: 700}) {
  const opened = await openPage(env.browser, env.server, {table, viewport});
  await started(opened.page);
  return opened;
}

// The focused element, named by its id, else its first class and data-id, else its caption.
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  if (a.id) return a.id;
  return a.hasAttribute('data-id') ? `${a.classList[0]}:${a.getAttribute('data-id')}` :
                                     a.textContent.trim();
});
const press = async (page, keys) => {
  const seen = [];
  for (const k of keys) {
    await page.keyboard.press(k);
    seen.push(await focused(page));
  }
  return seen;
};

test('the modal keeps the keyboard and gives the focus back to the control that opened it',
    async () => {
      // How the modal is opened by keyboard, its opener, and the keys that close it.
      const cases = [
        ['app removal, Cancel', ['removeBtn', 'Enter'], 'removeBtn', ['Enter'], 0],
        ['app removal, Uninstall', ['removeBtn', 'Enter'], 'removeBtn', ['Tab', 'Enter'], 1],
        // The menu item goes away with its menu: the focus goes back to the gear button.
        ['launcher removal', ['gearBtn', 'Enter', 'Tab', 'Tab', 'Tab', 'Enter'], 'gearBtn',
          ['Enter'], 0],
      ];
      const table = {...defaultTable(), uninstall: {hold: true}};
      for (const [name, [first, ...keys], opener, closeKeys, removals] of cases) {
        const {page, context} = await open(table);
        await page.click('#hMore');
        await page.focus(`#${first}`);
        await press(page, keys);
        assert.ok(await page.isVisible('#modal'), name);
        const inside = [await focused(page)];
        inside.push(...await press(page, ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']));
        // Neither a script's focus nor a click reaches the page behind, and a click beside the
        // buttons leaves the focus where it was.
        inside.push(await page.evaluate(() => {
          document.getElementById('moreBtn').focus();
          return document.activeElement.id;
        }));
        for (const [x, y] of [[20, 20], [560, 300]]) {
          await page.mouse.click(x, y);
          inside.push(await focused(page));
        }
        assert.deepEqual(
            inside, ['mNo', 'mYes', 'mNo', 'mYes', 'mNo', 'mYes', 'mYes', 'mYes', 'mYes'], name);
        assert.deepEqual(await press(page, ['Shift+Tab']), ['mNo'], name);

        await press(page, closeKeys);
        assert.deepEqual(
            [await page.isVisible('#modal'), await focused(page),
              (await calls(page, 'uninstall')).length],
            [false, opener, removals], name);
        // The page behind takes the keyboard again.
        assert.notDeepEqual(await press(page, ['Tab']), ['mNo'], name);
        await context.close();
      }
    });

// Where the focused control's ring lies and what it looks like: a ring of the page's own (the
// engine's "auto" ring is drawn as each engine likes, and one engine cut it off at the window's
// edge), which lies wholly inside the window and inside every box that clips it.
function ringFaults() {
  const a = document.activeElement;
  const cs = getComputedStyle(a);
  const width = parseFloat(cs.outlineWidth);
  if (!['solid', 'double', 'dashed'].includes(cs.outlineStyle) || !(width >= 2))
    return [`outline ${cs.outlineStyle} ${cs.outlineWidth}`];
  const grow = Math.max(0, parseFloat(cs.outlineOffset) + width);
  const r = a.getBoundingClientRect();
  const ring = {left: r.left - grow, top: r.top - grow, right: r.right + grow,
    bottom: r.bottom + grow};
  const boxes = [['the window', {left: 0, top: 0, right: innerWidth, bottom: innerHeight}]];
  for (let p = a.parentElement; p; p = p.parentElement) {
    const pcs = getComputedStyle(p);
    if (pcs.overflowX === 'visible' && pcs.overflowY === 'visible') continue;
    const pr = p.getBoundingClientRect();
    const left = pr.left + p.clientLeft;
    const top = pr.top + p.clientTop;
    boxes.push([p.id || p.className || p.tagName.toLowerCase(),
      {left, top, right: left + p.clientWidth, bottom: top + p.clientHeight}]);
  }
  return boxes
      .filter(([, b]) => ring.left < b.left - 0.5 || ring.top < b.top - 0.5 ||
          ring.right > b.right + 0.5 || ring.bottom > b.bottom + 0.5)
      .map(([name]) => `ring cut off by ${name}`);
}

// The sides of a box near which two pictures of the same place differ: a ring that something
// paints over misses a side.
const ringSides = (context, plain, ringed, box) => readPixels(context, [plain, ringed], (r) => {
  const [a, b] = window.images;
  const found = new Set();
  const near = 4;
  for (let i = 0; i < a.data.length; i += 4) {
    const d = (k) => Math.abs(a.data[i + k] - b.data[i + k]);
    if (d(0) < 48 && d(1) < 48 && d(2) < 48) continue;
    const x = (i / 4) % a.width;
    const y = Math.floor(i / 4 / a.width);
    if (Math.abs(y - r.top) <= near) found.add('top');
    if (Math.abs(y - r.bottom) <= near) found.add('bottom');
    if (Math.abs(x - r.left) <= near) found.add('left');
    if (Math.abs(x - r.right) <= near) found.add('right');
  }
  return ['top', 'right', 'bottom', 'left'].filter((s) => found.has(s));
}, box);

test('every control that Tab reaches shows its whole ring', async () => {
  const table = {...defaultTable(), launcher_update: {ok: '0.1.8'}};
  // A click on the empty title bar: the first Tab starts at the window buttons.
  const fromTop = (view) => async (page) => {
    await page.click(view);
    await page.mouse.click(500, 20);
  };
  // A menu or the modal opened by keyboard: Tab goes on from its opener.
  const opened = (opener) => async (page) => {
    await page.click('#hMore');
    await page.focus(opener);
    await page.keyboard.press('Enter');
  };
  const walks = [
    ['Home', fromTop('#homeTab'),
      ['wMin', 'wMax', 'wClose', 'homeTab', 'tile:phone', 'selfBtn', 'gearBtn', 'hPhone']],
    ['app view', fromTop('#hMore'), ['primary', 'removeBtn', 'moreBtn']],
    // A view without a control of its own: the engine may make the scrolling view a stop.
    ['phone view', fromTop('#lib .tile[data-id="phone"]'), ['tile:phone', 'gearBtn']],
    ['More menu', opened('#moreBtn'), ['Open install folder', 'Website', 'Check for updates']],
    ['gear menu', opened('#gearBtn'), ['Check for launcher updates', 'Uninstall launcher']],
    ['modal', opened('#removeBtn'), ['mNo', 'mYes']],
  ];
  const seen = [];
  for (const [where, start, must] of walks) {
    const {page, context} = await open(table);
    await start(page);
    const walked = new Set();
    // From the control that has the focus (none after the click on the title bar), Tab on.
    let name = await focused(page);
    if (name === 'body') {
      await page.keyboard.press('Tab');
      name = await focused(page);
    }
    for (let i = 0; i < 40 && name !== 'body' && !walked.has(name); i++) {
      walked.add(name);
      // The control's box in a clip around it (inside the window), with the ring and without.
      // The focus stays where it is meanwhile (an open menu closes when it leaves).
      const [box, clip] = await page.evaluate(() => {
        const r = document.activeElement.getBoundingClientRect();
        const x = Math.max(0, Math.floor(r.left) - 6);
        const y = Math.max(0, Math.floor(r.top) - 6);
        const clip = {x, y, width: Math.min(innerWidth, Math.ceil(r.right) + 6) - x,
          height: Math.min(innerHeight, Math.ceil(r.bottom) + 6) - y};
        const box = {top: r.top - y, left: r.left - x, bottom: r.bottom - 1 - y,
          right: r.right - 1 - x};
        return [box, clip];
      });
      const faults = await page.evaluate(ringFaults);
      const ringed = await page.screenshot({clip});
      const plain = await page.addStyleTag({content: '* { outline-style: none !important; }'});
      const unringed = await page.screenshot({clip});
      await plain.evaluate((el) => el.remove());
      const sides = await ringSides(context, unringed, ringed, box);
      if (sides.length !== 4) faults.push(`ring shows ${sides.join(' ') || 'nowhere'}`);
      seen.push(...faults.map((f) => `${where}, ${name}: ${f}`));
      await page.keyboard.press('Tab');
      name = await focused(page);
    }
    // Past the last control the walk goes round to the first, never through a step on nothing.
    if (name === 'body') seen.push(`${where}: a Tab step after ${[...walked].pop()} rests on nothing`);
    assert.ok(must.every((c) => walked.has(c)), `${where}: ${[...walked].join(', ')}`);
    await context.close();
  }
  assert.deepEqual(seen, []);
});

test('a tile or card opened or focused by keyboard keeps the focus through redraws', async () => {
  for (const key of ['Space', 'Enter']) {
    const {page, context} = await open();
    await page.focus('#homeTab');
    const tile = 'tile:vexil-terminal';
    assert.deepEqual(await press(page, ['Tab', key]), [tile, tile], key);
    // An answer that changes the tile's chip redraws the library once more.
    await setAnswer(page, 'app_state', {ok: state({latest: rel('0.11.0')})});
    await focus(page);
    await until(page, () => document.querySelector('#lib .chip').textContent === 'Update 0.11.0');
    assert.deepEqual(
        [await page.isVisible('#main'), await focused(page),
          await page.evaluate(() => document.activeElement.matches(':focus-visible'))],
        [true, tile, true], key);
    assert.deepEqual(await press(page, ['Tab']), ['tile:phone'], key);
    await context.close();
  }

  // A Home card holds the focus while an answer redraws the cards.
  const {page, context} = await open();
  await page.focus('#hMore');
  assert.deepEqual(await press(page, ['Tab']), ['h-app:vexil-terminal']);
  await setAnswer(page, 'app_state', {ok: state({running: true})});
  await focus(page);
  await until(page, () => document.querySelector('#hApps .chip').textContent === 'Running');
  assert.deepEqual(await press(page, ['Tab']), ['hPhone']);
  await context.close();
});

test('a menu closes when the focus leaves it and its button', async () => {
  const openMenus = (page) => page.evaluate(
      () => ['moreMenu', 'gearMenu'].filter(
          (m) => !document.getElementById(m).classList.contains('hidden')));
  // The menu's button, the keys pressed after Enter has opened it, where the focus ends, and
  // whether the menu is open then.
  const cases = [
    ['More, Tab past the last item', '#moreBtn', ['Tab', 'Tab', 'Tab', 'Tab'], 'wMin', []],
    ['More, Shift+Tab off the button', '#moreBtn', ['Shift+Tab'], 'removeBtn', []],
    ['More, within its items', '#moreBtn', ['Tab', 'Tab', 'Shift+Tab'], 'Open install folder',
      ['moreMenu']],
    ['gear, Tab past the last item', '#gearBtn', ['Tab', 'Tab', 'Tab', 'Tab'], 'primary', []],
    ['gear, Shift+Tab off the button', '#gearBtn', ['Shift+Tab'], 'selfBtn', []],
  ];
  const table = {...defaultTable(), launcher_update: {ok: '0.1.8'}};
  for (const [name, button, keys, end, open_] of cases) {
    const {page, context} = await open(table);
    await page.click('#hMore');
    await page.focus(button);
    await page.keyboard.press('Enter');
    assert.equal((await openMenus(page)).length, 1, name);
    const seen = await press(page, keys);
    assert.deepEqual([seen.pop(), await openMenus(page)], [end, open_], name);
    await context.close();
  }
});
