import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answer, defaultTable, emit, fixture, focus, ID, openPage, readPixels, rel, setAnswer, shotPath, started, state, until} from './harness.mjs';

const env = fixture();

async function open(viewport, table = defaultTable()) {
  const opened = await openPage(env.browser, env.server, {viewport, table});
  await started(opened.page);
  await opened.page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all([...document.images].map((i) => i.decode().catch(() => null)));
  });
  return opened;
}
// CSS transitions run on real time, not on the page's fake clock. A transition that is cut short
// (the pointer left a button as a modal covered it) rejects and is replaced by the one back: wait
// for that one in the next round.
const transitions = (page) => page.evaluate(async () => {
  for (let round = 0; round < 10; round++) {
    const running =
        document.getAnimations().filter((a) => a.effect.getTiming().iterations !== Infinity);
    if (!running.length) return;
    await Promise.all(running.map((a) => a.finished.catch(() => null)));
  }
});
const columns = (page, sel) => page.evaluate(
    (s) => getComputedStyle(document.querySelector(s)).gridTemplateColumns.split(' ').length, sel);

// What a user would notice at a glance, one line per fault: the document or a view that scrolls
// sideways, an open menu or the modal reaching past the window or its view, and (unless
// menusOnly) any text cut off by a box that clips it, running out of its own button or heading
// sideways, or lying beside the window.
function faults(menusOnly) {
  const out = [];
  const W = innerWidth;
  const H = innerHeight;
  const shown = (el) => el.getClientRects().length > 0;
  const name = (el) => (el.id ? `#${el.id}` : el.tagName.toLowerCase()) +
      [...el.classList].map((c) => `.${c}`).join('');
  const scrolls = (cs) => ['auto', 'scroll'].includes(cs.overflowY);
  // The part of an element that shows its content: the padding box without scroll bars.
  const inner = (el) => {
    const r = el.getBoundingClientRect();
    const left = r.left + el.clientLeft;
    const top = r.top + el.clientTop;
    return {left, top, right: left + el.clientWidth, bottom: top + el.clientHeight};
  };
  const win = {left: 0, top: 0, right: W, bottom: H};
  const past = (r, box, vertical) => r.left < box.left - 0.5 || r.right > box.right + 0.5 ||
      (vertical && (r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5));

  const doc = document.scrollingElement;
  if (doc.scrollWidth > W || doc.scrollHeight > H) {
    out.push(`the document is ${doc.scrollWidth} x ${doc.scrollHeight}`);
  }
  for (const el of document.querySelectorAll('body *')) {
    if (shown(el) && scrolls(getComputedStyle(el)) && el.scrollWidth > el.clientWidth) {
      out.push(`${name(el)} scrolls sideways: ${el.scrollWidth} > ${el.clientWidth}`);
    }
  }
  for (const m of document.querySelectorAll('.menu:not(.hidden), .modal:not(.hidden) .box')) {
    const r = m.getBoundingClientRect();
    if (past(r, win, true)) out.push(`${name(m)} reaches past the window: ${JSON.stringify(r)}`);
    const view = m.closest('.main');
    if (view && past(r, inner(view), true)) out.push(`${name(m)} reaches past ${name(view)}`);
  }
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = menusOnly ? null : walk.nextNode(); n; n = walk.nextNode()) {
    const el = n.parentElement;
    if (!n.data.trim() || !shown(el)) continue;
    const what = `"${n.data.trim().slice(0, 32)}"`;
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const r of [...range.getClientRects()].filter((x) => x.width > 0)) {
      const own = el.closest('button, h1, h2, h3');
      // Glyphs may stand taller than a tight line, so only the sides count here.
      if (own && past(r, own.getBoundingClientRect(), false))
        out.push(`${what} runs out of ${name(own)}`);
      // A box that scrolls only cuts off sideways: the user scrolls to see the rest.
      let inScroller = false;
      for (let a = el; a && a !== document.body; a = a.parentElement) {
        const cs = getComputedStyle(a);
        if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
        if (past(r, inner(a), !scrolls(cs))) out.push(`${what} is cut off by ${name(a)}`);
        inScroller = inScroller || scrolls(cs);
      }
      if (past(r, win, !inScroller)) out.push(`${what} lies outside the window`);
    }
  }
  return [...new Set(out)];
}

// Each area that scrolls now, with the strip its scroll bar takes.
const scrollBars = (page) => page.evaluate(() => {
  const bars = [];
  for (const el of document.querySelectorAll('body *')) {
    const cs = getComputedStyle(el);
    if (!el.getClientRects().length || !['auto', 'scroll'].includes(cs.overflowY) ||
        el.scrollHeight <= el.clientHeight) {
      continue;
    }
    const r = el.getBoundingClientRect();
    const width = el.offsetWidth - el.clientWidth - el.clientLeft - parseFloat(cs.borderRightWidth);
    bars.push({
      name: el.id || el.className,
      width,
      // The open modal lies over the bars, its text as bright as any bar.
      covered: !!document.querySelector('.modal:not(.hidden)'),
      clip: {
        x: r.left + el.clientLeft + el.clientWidth,
        y: r.top + el.clientTop,
        width,
        height: el.clientHeight
      },
    });
  }
  return bars;
});

// The brightest channel of any pixel in a PNG.
const brightest = (context, png) => readPixels(context, [png], () => {
  const px = window.images[0].data;
  let m = 0;
  for (let i = 0; i < px.length; i += 4) m = Math.max(m, px[i], px[i + 1], px[i + 2]);
  return m;
});

// Takes the screenshot, then gives every fault a user would see in it, named after the shot.
async function seen(page, context, shot) {
  await transitions(page);
  await page.screenshot({path: shotPath(`${shot}.png`)});
  const found = (await page.evaluate(faults)).map((f) => `${shot}: ${f}`);
  for (const bar of await scrollBars(page)) {
    // The dark bar is 10 px wide with a thumb of #1A1F2A; the engine's own is wider and light.
    const light =
        bar.covered ? 0 : await brightest(context, await page.screenshot({clip: bar.clip}));
    if (bar.width !== 10 || light > 0x40) {
      found.push(`${shot}: ${bar.name} has a ${bar.width} px scroll bar as bright as ${light}`);
    }
  }
  return found;
}

const closeMenus = (page) => page.mouse.click(600, 60);

test('screenshots of every view at the start size and the minimum size', async () => {
  const table = defaultTable();
  const update = state({
    latest:
        rel('0.11.0',
            {notes: 'Four charts side by side\nFaster trade list\nSafety scan shows its sources'}),
  });
  table.app_state = {ok: update};
  table.launcher_update = {ok: '0.1.8'};
  table.launcher_install_update = {hold: true};
  const found = [];
  for (const [w, h] of [[1120, 700], [900, 580]]) {
    const {page, context} = await open({width: w, height: h}, table);
    const look = async (name) => found.push(...await seen(page, context, `${name}-${w}x${h}`));
    await look('home');
    await page.click('#hMore');
    await look('app');
    await page.click('#moreBtn');
    await look('app-menu');
    await page.click('#gearBtn');
    await look('gear-menu');
    await closeMenus(page);
    await page.click('#removeBtn');
    await look('modal');
    await page.click('#mNo');
    await page.click('#gearBtn');
    await page.click('#gearMenu [data-g="remove"]');
    await look('modal-self');
    await page.click('#mNo');

    await setAnswer(page, 'app_state', {ok: state()});
    await focus(page);
    await look('app-current');
    await page.click('#moreBtn');
    await look('app-current-menu');
    await closeMenus(page);
    await page.click('#lib .tile[data-id="phone"]');
    await look('phone');

    await page.click('#selfBtn');
    await look('self-updating');
    await answer(page, 'launcher_install_update', {err: 'Signature mismatch'});
    await look('self-retry');
    await context.close();
  }
  assert.deepEqual(found, []);
});

test(
    'the More menu stays inside its view at every width, also while the window resizes',
    async () => {
      const found = [];
      for (const s of [state({latest: rel('0.11.0')}), state()]) {
        const table = {...defaultTable(), app_state: {ok: s}};
        const {page, context} = await open({width: 1425, height: 580}, table);
        await page.click('#hMore');
        await page.click('#moreBtn');
        const check = async (when) =>
            found.push(...(await page.evaluate(faults, true)).map((f) => `${when}: ${f}`));
        for (let w = 1400; w >= 900; w -= 25) {
          // First as the resize leaves the open menu, then opened afresh at this width.
          const resized = page.evaluateHandle(
              () => new Promise((ok) => window.addEventListener('resize', ok, {once: true})));
          await page.setViewportSize({width: w, height: 580});
          await (await resized).jsonValue();
          await check(`${w} px, resized`);
          await page.click('#moreBtn');
          await page.click('#moreBtn');
          await check(`${w} px, opened`);
        }
        await context.close();
      }
      assert.deepEqual(found, []);
    });

// The row beside the More button changes while the menu is open: an answer that brings an
// update adds a button and pushes the menu's anchor to the right.
test(
    'an open More menu stays inside its view when an answer changes the row beside it',
    async () => {
      const {page, context} = await open({width: 900, height: 580});
      await page.click('#hMore');
      await page.click('#moreBtn');
      const before = await page.evaluate(faults, true);
      await setAnswer(page, 'app_state', {ok: state({latest: rel('0.11.0')})});
      await focus(page);
      assert.ok(await page.isVisible('#secondary'));
      assert.ok(await page.isVisible('#moreMenu'));
      assert.deepEqual([before, await page.evaluate(faults, true)], [[], []]);
      await context.close();
    });

test(
    'long words from the native side or the server wrap instead of widening the view', async () => {
      const word = 'C:\\Users\\someone_with_a_long_name\\AppData\\Local\\Temp\\ZORLA\\' +
          'vexil_terminal_setup_0.11.0_with_a_long_build_tag.exe';
      const table = defaultTable();
      table.app_state = {ok: state({installed: null, error: `Can't open ${word}`, latest: null})};
      const {page, context} = await open({width: 900, height: 580}, table);
      await page.click('#hMore');
      const seenErr = [await page.textContent('#err'), await page.evaluate(faults)];
      await setAnswer(page, 'app_state', {ok: state({latest: rel('0.11.0', {notes: word})})});
      await focus(page);
      assert.deepEqual(seenErr, [`Can't open ${word}`, []]);
      assert.deepEqual([await page.textContent('#notes'), await page.evaluate(faults)], [word, []]);
      await context.close();
    });

// The page holds still at the narrowest window and at full width: the self-update button keeps
// its caption on one line, and the Home hero keeps its height and its heading's place whatever
// its status line says, the busy lines of an install included.
test('the self-update button and the Home hero hold still at 900 and 1920 px', async () => {
  const idle = [
    state({installed: null}),
    state({latest: rel('0.11.0')}),
    state({running: true}),
    state(),
  ];
  const busy = [
    {id: ID, stage: 'download', done: 2500000, total: 5000000},
    {id: ID, stage: 'verify'},
    {id: ID, stage: 'install'},
  ];
  const measure = (page) => page.evaluate(() => {
    const button = document.getElementById('selfBtn');
    const caption = document.createRange();
    caption.selectNodeContents(button);
    const hero = document.querySelector('.feat-hero').getBoundingClientRect();
    return {
      button: [button.textContent, [...caption.getClientRects()].filter((r) => r.width > 0).length],
      hero: [hero.height, document.querySelector('.feat-hero h1').getBoundingClientRect().top],
      status: document.getElementById('hStatus').textContent,
    };
  });
  const seen = [];
  for (const width of [900, 1920]) {
    const table = {...defaultTable(), launcher_update: {ok: '0.1.8'}, install: {hold: true}};
    const {page, context} = await open({width, height: 1000}, table);
    const rows = [];
    for (const s of idle) {
      await setAnswer(page, 'app_state', {ok: s});
      await focus(page);
      rows.push(await measure(page));
    }
    await setAnswer(page, 'app_state', {ok: state({installed: null})});
    await focus(page);
    await page.click('#hPrimary');
    for (const payload of busy) {
      await emit(page, payload);
      rows.push(await measure(page));
    }
    await page.screenshot({path: shotPath(`hero-installing-${width}.png`)});
    await context.close();
    seen.push({
      width,
      statuses: new Set(rows.map((r) => r.status)).size,
      buttons: [...new Set(rows.map((r) => JSON.stringify(r.button)))],
      heroes: [...new Set(rows.map((r) => JSON.stringify(r.hero)))].length,
    });
  }
  const steady = {statuses: 7, buttons: ['["Update and restart",1]'], heroes: 1};
  assert.deepEqual(seen, [{width: 900, ...steady}, {width: 1920, ...steady}]);
});

// Four cells in a row need 1120 px before "Not installed" and a date fit beside their pictures;
// below that the cells stand two by two. The panels stack only at 1000 px and less. A value
// wider than its cell (the widest date, here at 1120 px) wraps between its words.
test('every info-grid value reads whole at every width from the minimum up', async () => {
  const date = (d) => rel('0.10.8', {date: d});
  const states = {
    installed: state({latest: date('2026-12-10T12:00:00Z')}),
    'not installed': state({installed: null, latest: date('2026-05-20T12:00:00Z')}),
  };
  // Window width, then the columns of the info grid and of the panels.
  const widths =
      [[900, 2, 1], [1001, 2, 2], [1024, 2, 2], [1100, 2, 2], [1120, 4, 2], [1920, 4, 2]];
  const seen = [];
  for (const [width] of widths) {
    const {page, context} = await open({width, height: 700});
    // Only shown elements have resolved tracks, one length per column.
    const home = await columns(page, '#home .cols');
    await page.click('#hMore');
    for (const [name, s] of Object.entries(states)) {
      await setAnswer(page, 'app_state', {ok: s});
      await focus(page);
      await until(page, (v) => document.getElementById('iVer').textContent === v,
          s.installed ? s.installed.version : 'Not installed');
      const cut = await page.evaluate(() => ['iVer', 'lVer', 'lDate', 'aPub2'].flatMap((id) => {
        const b = document.getElementById(id);
        const cs = getComputedStyle(b);
        const cell = b.closest('.cell').getBoundingClientRect();
        const out = [];
        if (b.scrollWidth > b.clientWidth) out.push(`${b.scrollWidth} > ${b.clientWidth}`);
        if (cs.textOverflow !== 'clip' && cs.overflowX !== 'visible') out.push(cs.textOverflow);
        // Each word on one line, inside the cell.
        const n = b.firstChild;
        for (const m of n.data.matchAll(/\S+/g)) {
          const r = document.createRange();
          r.setStart(n, m.index);
          r.setEnd(n, m.index + m[0].length);
          const rects = [...r.getClientRects()].filter((x) => x.width > 0);
          if (rects.length !== 1) out.push(`"${m[0]}" on ${rects.length} lines`);
          if (rects.some((x) => x.left < cell.left || x.right > cell.right))
            out.push(`"${m[0]}" leaves its cell`);
        }
        return out.map((o) => `${b.textContent}: ${o}`);
      }));
      seen.push([width, name, await columns(page, '#main .grid'),
        await columns(page, '#main .cols'), home, cut]);
    }
    await context.close();
  }
  const want = widths.flatMap(([width, grid, cols]) =>
      Object.keys(states).map((name) => [width, name, grid, cols, cols, []]));
  assert.deepEqual(seen, want);
});

test('the document never scrolls or selects; the views and the library do scroll', async () => {
  const {page, context} = await open({width: 900, height: 580});
  await page.click('#hMore');
  const seen = await page.evaluate(() => {
    const cs = (el) => getComputedStyle(el);
    const main = document.getElementById('main');
    return {
      doc: [
        cs(document.documentElement).overflow, cs(document.body).overflow,
        cs(document.body).userSelect
      ],
      docScroll: document.scrollingElement.scrollHeight <= innerHeight,
      viewScrolls: cs(main).overflowY === 'auto' && main.scrollHeight > main.clientHeight,
      lib: cs(document.getElementById('lib')).overflowY,
      font: cs(document.body).fontFamily.split(',')[0],
      bg: cs(document.body).backgroundColor,
      mono: document.fonts.check('500 11px "JetBrains Mono"'),
    };
  });
  assert.deepEqual(seen, {
    doc: ['hidden', 'hidden', 'none'],
    docScroll: true,
    viewScrolls: true,
    lib: 'auto',
    font: 'Inter',
    bg: 'rgb(5, 6, 10)',
    mono: true,
  });
  await context.close();
});

test('hover, disabled and busy looks', async () => {
  const table = defaultTable();
  table.app_state = {ok: state({installed: null})};
  table.install = {hold: true};
  const {page, context} = await open({width: 1120, height: 700}, table);
  const bg = (sel) =>
      page.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, sel);
  const color = (sel) =>
      page.evaluate((s) => getComputedStyle(document.querySelector(s)).color, sel);
  await page.hover('#wClose');
  assert.deepEqual(
      [await bg('#wClose'), await color('#wClose')], ['rgb(196, 43, 28)', 'rgb(255, 255, 255)']);
  await page.hover('#wMin');
  assert.deepEqual(
      [await bg('#wMin'), await color('#wMin')],
      ['rgba(255, 255, 255, 0.06)', 'rgb(238, 241, 245)']);

  // A busy big button waits in the dark at 75 % and does not light up on hover.
  await page.click('#hMore');
  await page.click('#primary');
  await page.hover('#primary', {force: true});
  await transitions(page);
  const busy = await page.evaluate(() => {
    const p = getComputedStyle(document.getElementById('primary'));
    const bar = document.getElementById('progBar');
    const anim = bar.getAnimations()[0];
    const frames = anim.effect.getKeyframes().map((k) => k.transform);
    return {
      look: [p.backgroundColor, p.opacity],
      bar: [
        getComputedStyle(bar).width, anim.animationName, anim.effect.getTiming().duration,
        anim.effect.getTiming().iterations, frames
      ],
    };
  });
  assert.deepEqual(busy.look, ['rgb(16, 20, 30)', '0.75']);
  assert.deepEqual(
      busy.bar.slice(1), ['slide', 1200, Infinity, ['translateX(-100%)', 'translateX(340%)']]);
  assert.equal(busy.bar[0], `${Math.round(520 * 0.3 * 100) / 100}px`);

  await page.click('#moreBtn');
  const item = '#moreMenu [data-act="folder"]';
  await page.hover(item, {force: true});
  await transitions(page);
  assert.deepEqual(
      await page.evaluate(
          (s) =>
              [getComputedStyle(document.querySelector(s)).opacity,
               getComputedStyle(document.querySelector(s)).backgroundColor],
          item),
      ['0.4', 'rgba(0, 0, 0, 0)']);
  await context.close();
});

test('the library: label spacing, the selection ring and the chip kinds', async () => {
  const {page, context} = await open({width: 1120, height: 700});
  const style = (sel, props) => page.evaluate(([s, p]) => {
    const cs = getComputedStyle(document.querySelector(s));
    return p.map((k) => cs.getPropertyValue(k));
  }, [sel, props]);
  const margins = ['margin-top', 'margin-right', 'margin-bottom', 'margin-left'];
  assert.deepEqual(await style('.side > .label', margins), ['0px', '8px', '10px', '8px']);
  assert.deepEqual(await style('#lib .lib-sub', margins), ['18px', '8px', '10px', '8px']);

  await page.click('#lib .tile[data-id="vexil-terminal"]');
  await page.mouse.move(700, 600);
  await transitions(page);
  const ring = ['border-top-color', 'box-shadow'];
  const selected = ['rgba(59, 130, 246, 0.75)', 'rgba(59, 130, 246, 0.45) 0px 0px 0px 1px'];
  assert.deepEqual(await style('#lib .tile.on', ring), selected);
  await page.click('#homeTab');
  await page.mouse.move(700, 600);
  await transitions(page);
  assert.deepEqual(await style('#homeTab', ring), selected);

  const chips = [
    [state({installed: null}), 'rgb(163, 172, 186)', 'rgba(255, 255, 255, 0.08)'],
    [state(), 'rgb(134, 239, 172)', 'rgba(74, 222, 128, 0.13)'],
    [state({latest: rel('0.11.0')}), 'rgb(103, 232, 249)', 'rgba(34, 211, 238, 0.14)'],
    [state({running: true}), 'rgb(4, 19, 10)', 'rgb(74, 222, 128)'],
  ];
  for (const [s, color, bg] of chips) {
    await setAnswer(page, 'app_state', {ok: s});
    await focus(page);
    assert.deepEqual(
        await style('#lib .tile[data-id="vexil-terminal"] .chip', ['color', 'background-color']),
        [color, bg], JSON.stringify(s.installed));
  }
  await context.close();
});

// The card keeps one layout whatever its button says, so the button stays under the pointer
// that pressed it: "Updating" while the update installs, "Try again" after it failed.
test('the self-update button keeps its place and size through its three captions', async () => {
  const table =
      {...defaultTable(), launcher_update: {ok: '0.1.8'}, launcher_install_update: {hold: true}};
  const {page, context} = await open({width: 1120, height: 700}, table);
  const box = () => page.evaluate(() => {
    const b = document.getElementById('selfBtn');
    const r = b.getBoundingClientRect();
    const card = document.getElementById('selfUpd').getBoundingClientRect();
    return [b.textContent, [r.x, r.y, r.width, r.height, card.y, card.height].join(' ')];
  });
  const seen = [await box()];
  await page.click('#selfBtn');
  seen.push(await box());
  await answer(page, 'launcher_install_update', {err: 'Signature mismatch'});
  seen.push(await box());
  await context.close();
  const place = seen[0][1];
  assert.deepEqual(
      seen, [['Update and restart', place], ['Updating', place], ['Try again', place]]);
});

// The phone panel's text on Home ends on more than one word, the start size included.
test('the phone panel\'s text never ends on a lone word', async () => {
  const {page, context} = await open({width: 1120, height: 700});
  const seen = [];
  for (const width of [1120, 900, 1024, 1280, 1920]) {
    await page.setViewportSize({width, height: 700});
    const last = await page.evaluate(() => {
      const n = document.querySelector('#hPhone .hp-txt span').firstChild;
      const lines = new Map();
      for (const m of n.data.matchAll(/\S+/g)) {
        const r = document.createRange();
        r.setStart(n, m.index);
        r.setEnd(n, m.index + m[0].length);
        const top = Math.round(r.getClientRects()[0].top);
        lines.set(top, [...(lines.get(top) || []), m[0]]);
      }
      return [...lines.values()].pop();
    });
    if (last.length < 2) seen.push(`${width} px: the last line is "${last.join(' ')}"`);
  }
  await context.close();
  assert.deepEqual(seen, []);
});
