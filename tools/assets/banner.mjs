// Writes the banner picture's SVG source to stdout: four chart panels and a column of trades,
// drawn from a seeded generator so every run gives the same picture.
const W = 2000;
const H = 1250;

let seed = 0x5eed1234;
function rnd() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const f = (n) => Math.round(n * 10) / 10;
const out = [];
const put = (s) => out.push(s);

function panel(x, y, w, h, trend) {
  put(`<rect x="${x}" y="${y}" width="${w}" height="${
      h}" rx="18" fill="#0C0F17" stroke="#FFFFFF" stroke-opacity=".08" stroke-width="2"/>`);
  for (let i = 1; i < 5; i++) {
    const gy = f(y + (h * i) / 5);
    put(`<path d="M${x + 20} ${gy}H${
        x + w - 20}" stroke="#FFFFFF" stroke-opacity=".05" stroke-width="2"/>`);
  }
  put(`<rect x="${x + 24}" y="${
      y + 22}" width="150" height="16" rx="8" fill="#FFFFFF" fill-opacity=".16"/>`);
  put(`<rect x="${x + 186}" y="${y + 22}" width="70" height="16" rx="8" fill="${
      trend > 0 ? '#4ADE80' : '#F87171'}" fill-opacity=".55"/>`);
  const n = Math.floor((w - 60) / 20);
  const top = y + 70;
  const span = h - 170;
  let price = 0.5 - trend * 0.25;
  const closes = [];
  for (let i = 0; i < n; i++) {
    const open = price;
    price = Math.min(0.95, Math.max(0.05, price + (rnd() - 0.5) * 0.12 + trend * 0.012));
    const hi = Math.min(1, Math.max(open, price) + rnd() * 0.05);
    const lo = Math.max(0, Math.min(open, price) - rnd() * 0.05);
    const cx = x + 30 + i * 20 + 10;
    const py = (v) => f(top + span * (1 - v));
    const up = price >= open;
    const col = up ? '#4ADE80' : '#F87171';
    put(`<path d="M${cx} ${py(hi)}V${py(lo)}" stroke="${col}" stroke-width="2"/>`);
    const by = Math.min(py(open), py(price));
    const bh = Math.max(3, Math.abs(py(open) - py(price)));
    put(`<rect x="${cx - 6}" y="${f(by)}" width="12" height="${f(bh)}" rx="2" fill="${col}"/>`);
    const vh = f(10 + rnd() * 60);
    put(`<rect x="${cx - 6}" y="${f(y + h - 20 - vh)}" width="12" height="${vh}" fill="${
        col}" fill-opacity=".3"/>`);
    closes.push([cx, py(price)]);
  }
  const avg = closes.map(([cx], i) => {
    const win = closes.slice(Math.max(0, i - 6), i + 1);
    return [cx, f(win.reduce((s, p) => s + p[1], 0) / win.length)];
  });
  put(`<path d="M${
      avg.map((p) => p.join(' '))
          .join('L')}" fill="none" stroke="url(#acc)" stroke-width="4" stroke-linejoin="round"/>`);
}

put(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${H}" width="${W}" height="${H}">`);
put('<defs>');
put('<linearGradient id="acc" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#3B82F6"/><stop offset="1" stop-color="#22D3EE"/></linearGradient>');
put('<radialGradient id="glow" cx=".72" cy=".3" r=".7"><stop offset="0" stop-color="#1E3A8A" stop-opacity=".55"/><stop offset="1" stop-color="#05060A" stop-opacity="0"/></radialGradient>');
put('</defs>');
put(`<rect width="${W}" height="${H}" fill="#06080E"/>`);
put(`<rect width="${W}" height="${H}" fill="url(#glow)"/>`);
// Tool bar of the terminal window.
put(`<rect x="0" y="0" width="${W}" height="72" fill="#090B12"/>`);
put(`<path d="M0 72H${W}" stroke="#FFFFFF" stroke-opacity=".08" stroke-width="2"/>`);
for (let i = 0; i < 6; i++) {
  put(`<rect x="${60 + i * 150}" y="26" width="${
      110 -
      (i % 3) * 14}" height="20" rx="10" fill="#FFFFFF" fill-opacity="${i === 0 ? '.3' : '.1'}"/>`);
}
put(`<rect x="${
    W - 300}" y="22" width="240" height="28" rx="14" fill="url(#acc)" fill-opacity=".8"/>`);

const trends = [1, -0.4, 0.6, 1.2];
const pw = 700;
const ph = 520;
for (let r = 0; r < 2; r++) {
  for (let c = 0; c < 2; c++) {
    panel(60 + c * (pw + 24), 104 + r * (ph + 24), pw, ph, trends[r * 2 + c]);
  }
}
// Trades column: one row per trade, buyers green and sellers red.
const tx = 60 + 2 * (pw + 24);
const tw = W - 60 - tx;
put(`<rect x="${tx}" y="104" width="${tw}" height="${
    2 * ph + 24}" rx="18" fill="#0C0F17" stroke="#FFFFFF" stroke-opacity=".08" stroke-width="2"/>`);
for (let i = 0; i < 25; i++) {
  const ry = 160 + i * 40;
  const buy = rnd() > 0.42;
  const col = buy ? '#4ADE80' : '#F87171';
  put(`<circle cx="${tx + 34}" cy="${ry}" r="7" fill="${col}"/>`);
  put(`<rect x="${tx + 56}" y="${ry - 7}" width="${
      f(80 + rnd() * 120)}" height="14" rx="7" fill="#FFFFFF" fill-opacity=".14"/>`);
  put(`<rect x="${tx + tw - 150}" y="${ry - 7}" width="${
      f(40 + rnd() * 80)}" height="14" rx="7" fill="${col}" fill-opacity=".6"/>`);
}
put('</svg>');
process.stdout.write(out.join('\n') + '\n');
