// The committed pictures and icons: the sizes and formats the page, the asset table and the
// Windows resources rely on.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {test} from 'node:test';

import {WEB} from './harness.mjs';

const ICONS = join(dirname(WEB), 'icons');

function pngSize(buf) {
  assert.equal(buf.readUInt32BE(0), 0x89504e47, 'PNG signature');
  return [buf.readUInt32BE(16), buf.readUInt32BE(20)];
}

function jpegSize(buf) {
  assert.equal(buf.readUInt16BE(0), 0xffd8, 'JPEG signature');
  for (let at = 2; at < buf.length;) {
    const marker = buf.readUInt16BE(at);
    // Start-of-frame markers carry the picture's height and width.
    if (marker >= 0xffc0 && marker <= 0xffcf && ![0xffc4, 0xffc8, 0xffcc].includes(marker)) {
      return [buf.readUInt16BE(at + 7), buf.readUInt16BE(at + 5)];
    }
    at += 2 + buf.readUInt16BE(at + 2);
  }
  throw new Error('no frame header');
}

const viewBox = (file) => /viewBox="([^"]+)"/.exec(readFileSync(file, 'utf8'))[1];

test('the page pictures have their sizes', () => {
  const at = (name) => readFileSync(join(WEB, 'assets', name));
  assert.deepEqual(pngSize(at('vexil-terminal.png')), [256, 256]);
  assert.deepEqual(pngSize(at('tumblox-app.png')), [192, 192]);
  assert.deepEqual(jpegSize(at('vexil-terminal-banner.jpg')), [2000, 1250]);
  assert.equal(viewBox(join(WEB, 'assets/zorla-logo-dark.svg')), '0 0 1120 361.6');
  assert.equal(viewBox(join(WEB, 'assets/zorla-icon.svg')), '0 0 100 100');
  for (const qr of ['qr-tumblox-android.svg', 'qr-tumblox-iphone.svg']) {
    const svg = at(qr).toString();
    assert.equal(viewBox(join(WEB, 'assets', qr)), '0 0 41 41');
    assert.match(svg, /shape-rendering="crispEdges"/);
    assert.match(svg, /fill="#0B0B0D"/);
  }
  assert.notEqual(at('qr-tumblox-android.svg').toString(), at('qr-tumblox-iphone.svg').toString());
});

test('the window icons have every size, and the .ico holds them as PNG images', () => {
  const sizes = [16, 24, 32, 48, 64, 128, 256];
  for (const s of sizes) {
    assert.deepEqual(pngSize(readFileSync(join(ICONS, `${s}x${s}.png`))), [s, s]);
  }
  assert.deepEqual(pngSize(readFileSync(join(ICONS, '128x128@2x.png'))), [256, 256]);

  const ico = readFileSync(join(ICONS, 'icon.ico'));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 7]);
  const entries = sizes.map((_, i) => {
    const e = 6 + 16 * i;
    const image =
        ico.subarray(ico.readUInt32LE(e + 12), ico.readUInt32LE(e + 12) + ico.readUInt32LE(e + 8));
    return [ico.readUInt8(e) || 256, pngSize(image)[0]];
  });
  assert.deepEqual(entries, sizes.map((s) => [s, s]));
});
