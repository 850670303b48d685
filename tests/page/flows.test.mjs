import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answer, calls, defaultTable, emit, fixture, focus, ID, inst, look, openPage, rel, setAnswer, started, state, until} from './harness.mjs';

const env = fixture();

async function open(tableChanges = {}, viewport) {
  const table = {...defaultTable(), ...tableChanges};
  const opened = await openPage(env.browser, env.server, {table, viewport});
  await started(opened.page);
  return opened;
}
const count = async (page, cmd) => (await calls(page, cmd)).length;
const err = (page) => page.evaluate(() => {
  const e = document.getElementById('err');
  return e.classList.contains('hidden') ? null : e.textContent;
});
const progress = (page) => page.evaluate(() => {
  const p = document.getElementById('prog');
  if (p.classList.contains('hidden')) return 'hidden';
  return p.classList.contains('ind') ? 'ind' : document.getElementById('progBar').style.width;
});

const pay = (stage, done, total, id = ID) => ({id, stage, done, total});
// Each event and what the page shows after it: label, bar, detail. null: the event is ignored.
const EVENTS = [
  [pay('download', 0, 5000000), 'Downloading 0%', 0, '0.0 MB of 4.8 MB'],
  [pay('download', 2500000, 5000000), 'Downloading 50%', 50, '2.4 MB of 4.8 MB'],
  [pay('download', 4990000, 5000000), 'Downloading 99%', 99.8, '4.8 MB of 4.8 MB'],
  [pay('download', 5000000, 9961472), 'Downloading 50%', 500000000 / 9961472, '4.8 MB of 9.5 MB'],
  [pay('download', 123, 0), 'Downloading', 'ind', ''],
  [{id: ID, stage: 'download', done: 123}, 'Downloading', 'ind', ''],
  [pay('verify', 0, 0), 'Checking signature', 'ind', 'Making sure this is the real release'],
  [pay('done', 0, 0), null],
  [pay('install', 0, 0, 'other-app'), null],
  [null, null],
  [pay('install', 0, 0), 'Installing', 'ind', 'This takes a few seconds'],
];

test('install shows each progress event until its answer ends the busy state', async () => {
  const {page, context} =
      await open({app_state: {ok: state({latest: rel('0.11.0')})}, install: {hold: true}});
  await page.click('#hMore');
  await page.click('#primary');
  let l = await look(page);
  assert.deepEqual(
      [l.app.primary.text, l.app.primary.disabled, l.lib[0], l.home.text],
      ['Starting', true, 'Starting', 'Starting']);
  assert.equal(await progress(page), 'ind');
  assert.deepEqual((await calls(page, 'install')).map((c) => c.args), [{id: ID}]);

  let shown = ['Starting', 'ind', ''];
  for (const [payload, label, bar, detail] of EVENTS) {
    await emit(page, payload);
    if (label) shown = [label, bar, detail];
    l = await look(page);
    const seen = [l.app.primary.text, await progress(page), await page.textContent('#status')];
    // The bar takes the unrounded share (Chromium reads it back to six digits).
    if (typeof shown[1] === 'number' && Math.abs(parseFloat(seen[1]) - shown[1]) < 1e-3) {
      seen[1] = shown[1];
    }
    assert.deepEqual(seen, shown, JSON.stringify(payload));
    assert.deepEqual(
        [l.lib, l.home.text, l.home.cls, l.home.line],
        [[shown[0], 'up'], shown[0], 'btn big wait', shown[2]]);
  }

  const before = await count(page, 'app_state');
  await setAnswer(
      page, 'app_state', {ok: state({installed: inst('0.11.0'), latest: rel('0.11.0')})});
  await answer(page, 'install', {ok: state({installed: inst('0.11.0'), latest: rel('0.11.0')})});
  l = await look(page);
  assert.deepEqual([l.app.primary.text, l.lib[0]], ['Open', 'Installed · 0.11.0']);
  assert.equal(await progress(page), 'hidden');
  assert.equal(await count(page, 'app_state'), before + 1);
  // An event that arrives after the answer finds no busy record.
  await emit(page, pay('verify', 0, 0));
  assert.equal((await look(page)).app.primary.text, 'Open');
  await context.close();
});

test(
    'a failed install keeps the state and shows the text until a not-installed error replaces it',
    async () => {
      const {page, context} = await open({
        app_state: {ok: state({latest: rel('0.11.0')})},
        install: {err: 'Another install is still running.'},
      });
      await page.click('#hMore');
      await page.click('#primary');
      assert.equal(await err(page), 'Another install is still running.');
      assert.equal((await look(page)).app.primary.text, 'Update to 0.11.0');
      assert.equal(await count(page, 'app_state'), 2);

      await setAnswer(
          page, 'app_state', {ok: state({installed: null, error: 'Down.', latest: null})});
      await page.click('#moreBtn');
      await page.click('[data-act="refresh"]');
      assert.equal(await err(page), 'Down.');
      // Home never shows a failure text.
      assert.equal(await page.textContent('#hStatus'), 'Free · Windows 10 and 11');
      await context.close();
    });

test('a new install clears the last failure text as it starts', async () => {
  const {page, context} = await open({
    app_state: {ok: state({latest: rel('0.11.0')})},
    install: {err: 'The download stopped part way.'},
  });
  await page.click('#hMore');
  await page.click('#primary');
  assert.equal(await err(page), 'The download stopped part way.');
  await setAnswer(page, 'install', {hold: true});
  await page.click('#primary');
  assert.deepEqual([(await look(page)).app.primary.text, await err(page)], ['Starting', null]);
  await context.close();
});

test('open reads "Opening" for 2.5 s, leaves the library alone, then refreshes', async () => {
  const {page, context} = await open({launch: {ok: null}});
  await page.click('#hMore');
  await page.click('#primary');
  let l = await look(page);
  assert.deepEqual(
      [l.app.primary.text, l.home.text, l.lib[0]], ['Opening', 'Opening', 'Installed · 0.10.8']);
  assert.equal(await progress(page), 'ind');
  const before = await count(page, 'app_state');
  await page.clock.runFor(2499);
  assert.equal((await look(page)).app.primary.text, 'Opening');
  assert.equal(await count(page, 'app_state'), before);
  await page.clock.runFor(1);
  l = await look(page);
  assert.deepEqual([l.app.primary.text, await count(page, 'app_state')], ['Open', before + 1]);
  await context.close();
});

test('with an update ready, the secondary button opens the installed version', async () => {
  const {page, context} = await open({app_state: {ok: state({latest: rel('0.11.0')})}});
  await page.click('#hMore');
  assert.equal(await page.textContent('#secondary'), 'Open 0.10.8');
  await page.click('#secondary');
  assert.deepEqual((await calls(page, 'launch')).map((c) => c.args), [{id: ID}]);
  const l = await look(page);
  assert.deepEqual(
      [l.app.primary.text, l.app.secondary.hidden, l.home.text], ['Opening', true, 'Opening']);
  await context.close();
});

test('a failed open shows its text once the following refresh answers', async () => {
  const {page, context} = await open({launch: {err: 'Windows didn\'t let it start.'}});
  await page.click('#hMore');
  await setAnswer(page, 'app_state', {hold: true});
  await page.click('#primary');
  assert.equal(await err(page), null);
  await answer(page, 'app_state', {ok: state()});
  assert.equal(await err(page), 'Windows didn\'t let it start.');
  await context.close();
});

test('removal asks first, then follows the uninstaller for 30 checks at most', async () => {
  const {page, context} = await open({
    uninstall: {ok: null},
    app_state: {seq: [{ok: state()}, {err: 'flaky'}, {ok: state()}]},
  });
  await page.click('#hMore');
  await page.click('#removeBtn');
  assert.deepEqual(
      await page.evaluate(
          () =>
              [document.getElementById('mTitle').textContent,
               document.getElementById('mText').textContent]),
      [
        'Uninstall TUMBLOX Vexil Terminal?',
        'It is removed from this PC. You can install it again from here at any time.'
      ]);
  await page.click('#mYes');
  assert.ok(!(await page.isVisible('#modal')));
  assert.deepEqual((await calls(page, 'uninstall')).map((c) => c.args), [{id: ID}]);
  const l = await look(page);
  assert.deepEqual([l.app.primary.text, l.lib[0]], ['Uninstalling', 'Uninstalling']);
  assert.ok(await page.isDisabled('#removeBtn'));

  const before = await count(page, 'app_state');
  await page.clock.runFor(29000);
  assert.equal(await count(page, 'app_state'), before + 29);
  assert.equal((await look(page)).app.primary.text, 'Uninstalling');
  await page.clock.runFor(1000);
  // 30 checks, then the closing refresh; the app still shows as installed.
  assert.equal(await count(page, 'app_state'), before + 31);
  assert.equal((await look(page)).app.primary.text, 'Open');
  assert.ok(await page.isEnabled('#removeBtn'));
  await context.close();
});

test('removal stops asking once the app is gone, and shows it gone at once', async () => {
  const gone = state({installed: null});
  const {page, context} = await open({uninstall: {ok: null}});
  await page.click('#hMore');
  await page.click('#removeBtn');
  await page.click('#mYes');
  // The closing refresh never answers: what shows is the state the removal poll stored.
  await setAnswer(page, 'app_state', {seq: [{ok: state()}, {ok: gone}, {hold: true}]});
  const before = await count(page, 'app_state');
  await page.clock.runFor(2000);
  assert.equal(await count(page, 'app_state'), before + 3);
  await page.clock.runFor(5000);
  assert.equal(await count(page, 'app_state'), before + 3);
  const l = await look(page);
  assert.deepEqual(
      [l.app.primary.text, l.lib[0], l.home.text], ['Install', 'Not installed', 'Install']);
  assert.ok(await page.isHidden('#removeBtn'));
  await context.close();
});

test('a refused removal shows its text at once and does not poll', async () => {
  const {page, context} = await open({uninstall: {err: 'An install is still running.'}});
  await page.click('#hMore');
  await page.click('#removeBtn');
  const before = await count(page, 'app_state');
  await page.click('#mYes');
  assert.equal(await err(page), 'An install is still running.');
  await page.clock.runFor(4000);
  assert.equal(await count(page, 'app_state'), before);
  assert.equal((await look(page)).app.primary.text, 'Open');
  await context.close();
});

test('the modal closes only through its two buttons', async () => {
  const {page, context} = await open();
  await page.click('#hMore');
  await page.click('#removeBtn');
  await page.mouse.click(5, 300);
  await page.keyboard.press('Escape');
  assert.ok(await page.isVisible('#modal'));
  await page.click('#mNo');
  assert.ok(await page.isHidden('#modal'));
  assert.equal(await count(page, 'uninstall'), 0);
  await context.close();
});

test('the 5 s poll redraws only when its answer changed', async () => {
  const {page, context} = await open();
  await page.evaluate(() => {
    window.__draws = 0;
    new MutationObserver(() => window.__draws++).observe(document.getElementById('lib'), {
      childList: true
    });
  });
  const step = async (answerWith) => {
    await setAnswer(page, 'app_state', answerWith);
    const n = await count(page, 'app_state');
    await page.clock.runFor(5000);
    return [
      (await count(page, 'app_state')) - n, await page.evaluate(() => window.__draws),
      (await look(page)).lib[0]
    ];
  };
  // Same state: asked, stored, not drawn.
  assert.deepEqual(await step({ok: state()}), [1, 0, 'Installed · 0.10.8']);
  // A new latest only: drawn at once.
  assert.deepEqual(await step({ok: state({latest: rel('0.11.0')})}), [1, 1, 'Update 0.11.0']);
  assert.deepEqual(await step({err: 'ignored'}), [1, 1, 'Update 0.11.0']);
  assert.deepEqual(
      await step({ok: state({latest: rel('0.11.0'), running: true})}), [1, 2, 'Running']);
  assert.deepEqual(
      await step({ok: state({installed: inst('0.11.0'), latest: rel('0.11.0')})}),
      [1, 3, 'Installed · 0.11.0']);
  // An app that is not installed is no longer asked every 5 s.
  assert.deepEqual(await step({ok: state({installed: null})}), [1, 4, 'Not installed']);
  assert.deepEqual(await step({ok: state()}), [0, 4, 'Not installed']);
  await context.close();
});

test('an app whose state failed at start-up shows the failure and is not polled', async () => {
  const {page, context} = await open({app_state: {err: 'Can\'t reach the download server.'}});
  await page.click('#hMore');
  assert.equal(await err(page), 'Can\'t reach the download server.');
  const l = await look(page);
  assert.deepEqual(
      [l.app.primary.text, l.app.primary.disabled, l.lib[0]], ['Install', true, 'Not installed']);
  const n = await count(page, 'app_state');
  await page.clock.runFor(15000);
  assert.equal(await count(page, 'app_state'), n);
  await context.close();
});

test('every 10 minutes and on focus the idle apps are refreshed', async () => {
  const {page, context} =
      await open({app_state: {ok: state({installed: null})}, install: {hold: true}});
  let n = await count(page, 'app_state');
  await page.clock.runFor(600000);
  assert.equal(await count(page, 'app_state'), n + 1);
  await focus(page);
  assert.equal(await count(page, 'app_state'), n + 2);
  // A busy app is left alone.
  await page.click('#hPrimary');
  n = await count(page, 'app_state');
  await focus(page);
  await page.clock.runFor(600000);
  assert.equal(await count(page, 'app_state'), n);
  await context.close();
});

test(
    'Check for updates forgets the state, shows "Checking" and keeps the last failure',
    async () => {
      const {page, context} =
          await open({open_folder: {err: 'The system cannot find the path (os error 3)'}});
      await page.click('#hMore');
      await page.click('#moreBtn');
      await page.click('[data-act="folder"]');
      assert.equal(await err(page), 'The system cannot find the path (os error 3)');
      await setAnswer(page, 'app_state', {hold: true});
      await page.click('#moreBtn');
      await page.click('[data-act="refresh"]');
      const l = await look(page);
      assert.deepEqual(
          [l.app.primary.text, l.lib[0], l.home.text], ['Checking', 'Checking', 'Checking']);
      await answer(page, 'app_state', {ok: state()});
      assert.equal((await look(page)).app.primary.text, 'Open');
      assert.equal(await err(page), 'The system cannot find the path (os error 3)');
      await context.close();
    });

test('links and folders go to the native side; a failed link shows nothing', async () => {
  const {page, context} =
      await open({open_url: {err: 'Only https links open.'}, open_folder: {ok: null}});
  await page.click('#hMore');
  for (const sel
           of ['#moreMenu [data-act="folder"]', '#moreMenu [data-act="site"]',
               '#gearMenu [data-g="site"]']) {
    await page.click(sel.startsWith('#more') ? '#moreBtn' : '#gearBtn');
    await page.click(sel);
  }
  assert.deepEqual(
      (await calls(page)).filter((c) => c.cmd.startsWith('open_')).map((c) => [c.cmd, c.args]), [
        ['open_folder', {id: ID}],
        ['open_url', {url: 'https://tumblox.example/vexil-terminal/'}],
        ['open_url', {url: 'https://zorla.example/'}],
      ]);
  assert.equal(await page.textContent('#gearMenu [data-g="site"]'), 'zorla.example');
  assert.equal(await err(page), null);
  await context.close();
});

test('the folder item is offered only for an installed app that is not busy', async () => {
  const {page, context} = await open({
    app_state: {ok: state({installed: null})},
    install: {hold: true},
    open_url: {ok: null},
  });
  await page.click('#hMore');
  const items = async () => {
    await page.click('#moreBtn');
    const enabled = await page.evaluate(
        () => [...document.querySelectorAll('#moreMenu button')].map((b) => !b.disabled));
    await page.click('#aAbout');
    return enabled;
  };
  assert.deepEqual(await items(), [false, true, true]);
  // While the install runs, the other two items still act.
  await page.click('#primary');
  assert.deepEqual(await items(), [false, true, true]);
  await page.click('#moreBtn');
  await page.click('#moreMenu [data-act="site"]');
  assert.equal(await count(page, 'open_url'), 1);
  await setAnswer(page, 'app_state', {ok: state()});
  await answer(page, 'install', {ok: state()});
  assert.deepEqual(await items(), [true, true, true]);
  await context.close();
});

test(
    'menus: each button toggles its own, the gear closes More, any other click closes both',
    async () => {
      const {page, context} = await open();
      await page.click('#hMore');
      const openMenus = () => page.evaluate(
          () => ['moreMenu', 'gearMenu'].filter(
              (m) => !document.getElementById(m).classList.contains('hidden')));
      await page.click('#moreBtn');
      assert.deepEqual(await openMenus(), ['moreMenu']);
      await page.click('#moreBtn');
      assert.deepEqual(await openMenus(), []);
      await page.click('#moreBtn');
      await page.click('#gearBtn');
      assert.deepEqual(await openMenus(), ['gearMenu']);
      await page.click('#moreBtn');
      assert.deepEqual(await openMenus(), ['moreMenu', 'gearMenu']);
      await page.click('#aAbout');
      assert.deepEqual(await openMenus(), []);
      await page.click('#gearBtn');
      await page.click('#gearMenu [data-g="check"]');
      assert.deepEqual(await openMenus(), []);
      await context.close();
    });

test('the launcher card reports its own update check', async () => {
  const {page, context} = await open({launcher_update: {ok: '0.2.0'}});
  const card = () =>
      page.evaluate(() => ({
                      dot: document.getElementById('meDot').className,
                      txt: document.getElementById('meTxt').textContent,
                      ver: document.getElementById('selfVer').textContent,
                      shown: !document.getElementById('selfUpd').classList.contains('hidden'),
                    }));
  await until(page, () => document.getElementById('meTxt').textContent !== 'Version 0.1.7');
  assert.deepEqual(
      await card(), {dot: 'dot up', txt: 'v0.1.7 · Update ready', ver: '0.2.0', shown: true});

  // A failed check says so; the card found earlier stays whatever the answer.
  for (const [reply, dot, txt] of [
           [{ok: null}, 'dot ok', 'v0.1.7 · Up to date'],
           [{ok: ''}, 'dot ok', 'v0.1.7 · Up to date'],
           [{err: 'could not reach the update server'}, 'dot warn', 'v0.1.7 · Check failed'],
  ]) {
    const before = (await card()).dot;
    await setAnswer(page, 'launcher_update', {hold: true});
    await page.click('#gearBtn');
    await page.click('#gearMenu [data-g="check"]');
    assert.deepEqual([(await card()).dot, (await card()).txt], [before, 'Checking for updates']);
    await answer(page, 'launcher_update', reply);
    assert.deepEqual(await card(), {dot, txt, ver: '0.2.0', shown: true});
  }
  // The next check that answers brings "Up to date" back.
  await setAnswer(page, 'launcher_update', {ok: null});
  await page.click('#gearBtn');
  await page.click('#gearMenu [data-g="check"]');
  await until(page, () => document.getElementById('meTxt').textContent.endsWith('Up to date'));
  assert.equal((await card()).dot, 'dot ok');

  await setAnswer(page, 'launcher_install_update', {hold: true});
  await page.click('#selfBtn');
  assert.deepEqual(
      [await page.textContent('#selfBtn'), await page.isDisabled('#selfBtn')], ['Updating', true]);
  await answer(page, 'launcher_install_update', {err: 'Signature mismatch'});
  assert.deepEqual(
      [await page.textContent('#selfBtn'), await page.isDisabled('#selfBtn')],
      ['Try again', false]);
  assert.equal(
      await page.evaluate(() => document.body.textContent.includes('Signature mismatch')), false);
  await context.close();
});

// A page that loads while an install runs (its web process ended, or a reload) shows the install
// busy with its progress, follows it, and then shows how it ended; it starts no install itself.
test('an install under way when the page loads shows busy, then how it ended', async () => {
  const running = (p) => state({installed: null, installing: p});
  const ENDINGS = [
    {name: 'success', end: state(), shown: ['Open', null]},
    {
      name: 'failure',
      end: state({installed: null, install_error: 'The installer stopped (code 1).'}),
      shown: ['Install', 'The installer stopped (code 1).'],
    },
  ];
  for (const e of ENDINGS) {
    const {page, context} =
        await open({app_state: {ok: running(pay('download', 2500000, 5000000))}});
    await page.click('#hMore');
    const l = await look(page);
    assert.deepEqual(
        [l.app.primary.text, l.app.primary.disabled, l.lib[0], l.home.text, await progress(page)],
        ['Downloading 50%', true, 'Downloading 50%', 'Downloading 50%', '50%'], e.name);
    // Its events move it on, and so does the state's record of it.
    await emit(page, pay('verify', 0, 0));
    assert.equal((await look(page)).app.primary.text, 'Checking signature', e.name);
    await setAnswer(page, 'app_state', {ok: running(pay('install', 0, 0))});
    await page.clock.runFor(1000);
    await until(page, () => document.getElementById('primary').textContent === 'Installing');

    await setAnswer(page, 'app_state', {ok: e.end});
    await page.clock.runFor(1000);
    await until(page, (t) => document.getElementById('primary').textContent === t, e.shown[0]);
    assert.equal(await err(page), e.shown[1], e.name);
    assert.equal(await progress(page), 'hidden', e.name);
    assert.equal(await count(page, 'install'), 0, e.name);
    await context.close();
  }
});

test('an install followed from a fresh page never stays busy for ever', async () => {
  const {page, context} = await open({
    app_state:
        {seq: [{ok: state({installed: null, installing: pay('download', 0, 0)})}, {err: 'gone'}]},
  });
  assert.equal((await look(page)).home.text, 'Downloading');
  await page.clock.runFor(29000);
  assert.equal((await look(page)).home.text, 'Downloading');
  await page.clock.runFor(1000);
  // Half a minute without a state ends the busy look; the closing refresh shows what it finds.
  await until(page, () => document.getElementById('hPrimary').textContent === 'Install');
  await page.click('#hMore');
  assert.equal(await err(page), 'gone');
  await context.close();
});

// A page that loads afresh while the launcher's own update runs hears of it as it checks: the card
// shows it updating; when that update fails the card offers it again.
test(
    'a self-update under way when the page loads shows updating, then offers a retry', async () => {
      const {page, context} = await open({launcher_update: {hold: true}});
      const card = () => page.evaluate(() => {
        const b = document.getElementById('selfBtn');
        return {
          shown: !document.getElementById('selfUpd').classList.contains('hidden'),
          ver: document.getElementById('selfVer').textContent,
          btn: b.textContent,
          disabled: b.disabled,
        };
      });
      const hidden = await card();
      assert.equal(hidden.shown, false);
      for (const odd
               of [null, {stage: 'running'}, {version: '', stage: 'failed'},
                   {version: '0.1.8', stage: 'done'}]) {
        await emit(page, odd, 'self_update');
        assert.deepEqual(await card(), hidden, JSON.stringify(odd));
      }
      await emit(page, {version: '0.1.8', stage: 'running'}, 'self_update');
      assert.deepEqual(await card(), {shown: true, ver: '0.1.8', btn: 'Updating', disabled: true});
      // The check's answer that follows leaves the button as it is.
      await answer(page, 'launcher_update', {ok: '0.1.8'});
      await until(
          page, () => document.getElementById('meTxt').textContent.endsWith('Update ready'));
      assert.deepEqual(await card(), {shown: true, ver: '0.1.8', btn: 'Updating', disabled: true});

      await emit(page, {version: '0.1.8', stage: 'failed'}, 'self_update');
      assert.deepEqual(
          await card(), {shown: true, ver: '0.1.8', btn: 'Try again', disabled: false});
      await setAnswer(page, 'launcher_install_update', {hold: true});
      await page.click('#selfBtn');
      assert.equal(await count(page, 'launcher_install_update'), 1);
      assert.deepEqual(await card(), {shown: true, ver: '0.1.8', btn: 'Updating', disabled: true});
      await context.close();
    });

test('launcher removal confirms, and a refusal shows only in the app view', async () => {
  const {page, context} =
      await open({launcher_uninstall: {err: 'Windows has no uninstaller for the launcher.'}});
  await page.click('#gearBtn');
  await page.click('#gearMenu [data-g="remove"]');
  assert.equal(await page.textContent('#mTitle'), 'Uninstall ZORLA Launcher?');
  assert.match(
      await page.textContent('#mText'),
      /^The launcher closes and removes itself, with its shortcuts\. Windows shows a message when it’s done\. Apps you installed with it, like the TUMBLOX Vexil Terminal, stay installed\.$/);
  await page.click('#mYes');
  assert.deepEqual((await calls(page, 'launcher_uninstall')).map((c) => c.args), [null]);
  assert.equal(await count(page, 'uninstall'), 0);
  assert.ok(await page.isVisible('#home'));
  assert.equal(await page.isVisible('#err'), false);
  await page.click('#hMore');
  assert.equal(await err(page), 'Windows has no uninstaller for the launcher.');
  await context.close();
});

const pending = (page, cmd) =>
    page.evaluate((c) => window.__fake.pending.filter((p) => p.cmd === c).length, cmd);

test('a double click, or a second press while the call is out, opens the app once', async () => {
  for (const sel of ['#primary', '#hPrimary']) {
    const {page, context} = await open({launch: {hold: true}});
    if (sel === '#primary') await page.click('#hMore');
    await page.dblclick(sel);
    await page.click(sel);
    assert.equal(await count(page, 'launch'), 1, sel);
    await answer(page, 'launch', {ok: null});
    assert.equal(await page.textContent(sel), 'Opening', sel);
    await context.close();
  }
});

const SMALL = {
  width: 900,
  height: 580
};

// Under the modal's buttons at the smallest size lie the view's own buttons: the second click of
// a double click lands on whatever the first one uncovered.
test('a double click on a modal button, or on Uninstall, starts one action at most', async () => {
  const cases = [
    // [state, pressed, the button found under it once the modal closes]
    [state(), '#mYes', 'removeBtn'],
    [state({latest: rel('0.11.0')}), '#mYes', 'secondary'],
    [state({latest: rel('0.11.0')}), '#mNo', 'primary'],
  ];
  for (const [s, pressed, under] of cases) {
    const what = `${pressed} over #${under}`;
    const {page, context} =
        await open({app_state: {ok: s}, uninstall: {hold: true}, install: {hold: true}}, SMALL);
    await page.click('#hMore');
    await page.click('#removeBtn');
    const box = await page.locator(pressed).boundingBox();
    await page.dblclick(pressed);
    const beneath = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y).closest('button')?.id,
        [box.x + box.width / 2, box.y + box.height / 2]);
    assert.equal(beneath, under, what);
    assert.ok(await page.isHidden('#modal'), what);
    const actionCalls = ['uninstall', 'launch', 'install'].map((c) => count(page, c));
    assert.deepEqual(await Promise.all(actionCalls), [pressed === '#mYes' ? 1 : 0, 0, 0], what);
    if (pressed === '#mYes') {
      // While uninstall has not answered, Uninstall does not ask again.
      await page.click('#removeBtn');
      assert.ok(await page.isHidden('#modal'), what);
      await answer(page, 'uninstall', {ok: null});
      assert.equal((await look(page)).app.primary.text, 'Uninstalling', what);
    }
    await context.close();
  }

  const {page, context} = await open({}, SMALL);
  await page.click('#hMore');
  await page.dblclick('#removeBtn');
  assert.ok(await page.isVisible('#modal'));
  assert.equal(await count(page, 'uninstall'), 0);
  await context.close();
});

test('a state call that never answers is not asked again, and its answer serves all', async () => {
  const {page, context} = await open();
  await page.click('#hMore');
  const before = await count(page, 'app_state');
  const out =
      async () => [await count(page, 'app_state') - before, await pending(page, 'app_state')];
  await setAnswer(page, 'app_state', {hold: true});
  await page.clock.runFor(60000);
  for (let i = 0; i < 5; i++) await focus(page);
  assert.deepEqual(await out(), [1, 1]);
  // The poll's answer is drawn as the focus refreshes that waited on it would draw it, though
  // only the latest release changed.
  await answer(page, 'app_state', {ok: state({latest: rel('0.11.0')})});
  assert.equal((await look(page)).app.primary.text, 'Update to 0.11.0');

  await page.clock.runFor(5000);
  assert.deepEqual(await out(), [2, 1]);
  await page.click('#moreBtn');
  await page.click('[data-act="refresh"]');
  assert.deepEqual(await out(), [2, 1]);
  assert.equal((await look(page)).app.primary.text, 'Checking');
  await answer(page, 'app_state', {ok: state()});
  assert.equal((await look(page)).app.primary.text, 'Open');
  await context.close();
});

test('an answer from a call that left before a newer state arrived is dropped', async () => {
  const {page, context} = await open({app_state: {ok: state({latest: rel('0.11.0')})}});
  await page.click('#hMore');
  await setAnswer(page, 'app_state', {hold: true});
  await page.clock.runFor(5000);
  assert.equal(await pending(page, 'app_state'), 1);
  const fresh = state({installed: inst('0.11.0'), latest: rel('0.11.0')});
  await setAnswer(page, 'install', {ok: fresh});
  await page.click('#primary');
  assert.equal((await look(page)).app.primary.text, 'Open');
  await answer(page, 'app_state', {ok: state({latest: rel('0.11.0')})});
  const l = await look(page);
  assert.deepEqual(
      [l.app.primary.text, l.lib[0], l.home.text], ['Open', 'Installed · 0.11.0', 'Open']);
  // A call that leaves after it is taken as usual.
  await setAnswer(
      page, 'app_state',
      {ok: state({installed: inst('0.11.0'), latest: rel('0.11.0'), running: true})});
  await page.clock.runFor(5000);
  assert.equal((await look(page)).app.primary.text, 'Running');
  await context.close();
});

test('a check for updates still ends when the answer it waited on is dropped', async () => {
  const {page, context} = await open({app_state: {ok: state({latest: rel('0.11.0')})}});
  await page.click('#hMore');
  await setAnswer(page, 'app_state', {hold: true});
  await page.clock.runFor(5000);
  const fresh = state({installed: inst('0.11.0'), latest: rel('0.11.0')});
  await setAnswer(page, 'install', {ok: fresh});
  await page.click('#primary');
  assert.equal((await look(page)).app.primary.text, 'Open');
  // The poll that left before the install is still out, so the check waits on its answer.
  await page.click('#moreBtn');
  await page.click('[data-act="refresh"]');
  assert.equal((await look(page)).app.primary.text, 'Checking');
  await answer(page, 'app_state', {ok: state({latest: rel('0.11.0')})});
  assert.equal(await pending(page, 'app_state'), 1);
  await answer(page, 'app_state', {ok: fresh});
  const l = await look(page);
  assert.deepEqual(
      [l.app.primary.text, l.lib[0], l.home.text], ['Open', 'Installed · 0.11.0', 'Open']);
  await context.close();
});
