import assert from 'node:assert/strict';
import {test} from 'node:test';

import {defaultTable, fixture, openPage, rel, setAnswer, shotPath, started, state} from './harness.mjs';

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
// CSS transitions run on real time, not on the page's fake clock.
const transitions = (page) => page.evaluate(
    () => Promise.all(document.getAnimations()
                          .filter((a) => a.effect.getTiming().iterations !== Infinity)
                          .map((a) => a.finished)));
const columns = (page, sel) => page.evaluate(
    (s) => getComputedStyle(document.querySelector(s)).gridTemplateColumns.split(' ').length, sel);

test('screenshots of every view at the start size and the minimum size', async () => {
  const table = defaultTable();
  table.app_state = {
    ok: state({
      latest:
          rel('0.11.0',
              {notes: 'Four charts side by side\nFaster trade list\nSafety scan shows its sources'})
    })
  };
  table.launcher_update = {ok: '0.1.8'};
  for (const [w, h] of [[1120, 700], [900, 580]]) {
    const {page, context} = await open({width: w, height: h}, table);
    await page.screenshot({path: shotPath(`home-${w}x${h}.png`)});
    await page.click('#hMore');
    await page.screenshot({path: shotPath(`app-${w}x${h}.png`)});
    await page.click('#moreBtn');
    await page.screenshot({path: shotPath(`app-menu-${w}x${h}.png`)});
    await page.click('#lib .tile[data-id="phone"]');
    await page.screenshot({path: shotPath(`phone-${w}x${h}.png`)});
    await page.click('#lib .tile[data-id="vexil-terminal"]');
    await page.click('#removeBtn');
    await page.screenshot({path: shotPath(`modal-${w}x${h}.png`)});
    await context.close();
  }
});

test('narrow windows stack the info grid in two columns and the panels in one', async () => {
  for (const [width, grid, cols] of [[900, 2, 1], [1000, 2, 1], [1001, 4, 2], [1120, 4, 2]]) {
    const {page, context} = await open({width, height: 700});
    // Only shown elements have resolved tracks, one length per column.
    const home = await columns(page, '#home .cols');
    await page.click('#hMore');
    assert.deepEqual(
        [await columns(page, '#main .grid'), await columns(page, '#main .cols'), home],
        [grid, cols, cols], `at ${width} px`);
    await context.close();
  }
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
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.deepEqual(
        await style('#lib .tile[data-id="vexil-terminal"] .chip', ['color', 'background-color']),
        [color, bg], JSON.stringify(s.installed));
  }
  await context.close();
});
