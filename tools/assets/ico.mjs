// Packs PNG files into one .ico whose entries are the PNG images themselves, which every
// Windows since Vista reads at any size (ImageMagick would store the small sizes as bitmaps).
// Usage: node ico.mjs out.ico a.png b.png ...
import {readFileSync, writeFileSync} from 'node:fs';

const [out, ...inputs] = process.argv.slice(2);
const images = inputs.map((file) => {
  const data = readFileSync(file);
  if (data.readUInt32BE(0) !== 0x89504e47) throw new Error(`${file} is not a PNG`);
  return {data, width: data.readUInt32BE(16), height: data.readUInt32BE(20)};
});

const header = Buffer.alloc(6 + 16 * images.length);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);  // 1 = icon
header.writeUInt16LE(images.length, 4);
let offset = header.length;
images.forEach((img, i) => {
  const at = 6 + 16 * i;
  // A size of 256 is written as 0, since the field holds one byte.
  header.writeUInt8(img.width & 0xff, at);
  header.writeUInt8(img.height & 0xff, at + 1);
  header.writeUInt8(0, at + 2);
  header.writeUInt8(0, at + 3);
  header.writeUInt16LE(1, at + 4);
  header.writeUInt16LE(32, at + 6);
  header.writeUInt32LE(img.data.length, at + 8);
  header.writeUInt32LE(offset, at + 12);
  offset += img.data.length;
});
writeFileSync(out, Buffer.concat([header, ...images.map((img) => img.data)]));
