// Run in the page (by the page tests in Chromium, by the window tests in the real window): each
// view and the two removal dialogs in turn, and in each the shown headings and short paragraphs
// whose last line holds one word alone. Self-contained, since it is handed over as its text.
export function loneWordsInEveryView() {
  const $ = (sel) => document.querySelector(sel);
  const texts = 'h1, h2, h3, p, li, .pub, .cell b, .trust span, .hp-txt b, .hp-txt span, ' +
      '.status, .err, .self-upd b, .self-upd small';
  // Each text's words grouped into the line boxes they stand on: a word starts a new line when
  // it stands more than half its height below the line before.
  const lone = () => {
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
  };
  const tile = (id) => `#lib .tile[data-id="${id}"]`;
  // Each view: the clicks that open it and the element that is then shown.
  const views = [
    ['Home', ['#homeTab'], '#home'],
    ['app view', [tile('vexil-terminal')], '#main'],
    ['phone view', [tile('phone')], '#phone'],
    ['app removal', [tile('vexil-terminal'), '#removeBtn'], '#modal'],
    ['launcher removal', ['#gearBtn', '#gearMenu [data-g="remove"]'], '#modal'],
  ];
  const faults = [];
  let checked = 0;
  for (const [name, clicks, shown] of views) {
    for (const c of clicks) $(c).click();
    if (!$(shown).classList.contains('hidden')) checked++;
    // The lines are measured as laid out now: asking for the boxes lays the page out.
    faults.push(...lone().map((f) => `${innerWidth} px, ${name}: ${f}`));
    if (!$('#modal').classList.contains('hidden')) $('#mNo').click();
  }
  return {checked, faults};
}
