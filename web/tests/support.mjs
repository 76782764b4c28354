// What the web tests share: the built command line, pictures made here and
// turned into PNG and back by ffmpeg, byte comparisons that say where.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const build = resolve(process.env.SPLINTRA_BUILD ?? join(root, 'build/release'));
export const dist = join(root, 'web/dist');
export const cli = join(build, 'splintra');
export const work = mkdtempSync(join(process.env.SPLINTRA_WEB_WORK ?? tmpdir(), 'splintra-web-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

export const run = (program, args, options = {}) =>
  execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });

// The benchmark's busy picture (bench/render_bench.cpp): opaque, every
// channel differing from its neighbours, so a pixel from the wrong place shows.
export function busyPicture(width, height) {
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      let h = (Math.imul(x, 0x9e3779b1) ^ Math.imul(y, 0x85ebca77)) >>> 0;
      h = (h ^ (h >>> 15)) >>> 0;
      h = Math.imul(h, 0x2c1b3c6d) >>> 0;
      h = (h ^ (h >>> 12)) >>> 0;
      rgba.set([h & 255, (h >>> 8) & 255, (h >>> 16) & 255, 255], (y * width + x) * 4);
    }
  return rgba;
}

export function writePng(rgba, width, height, name) {
  const raw = join(work, `${name}.rgba`);
  const png = join(work, `${name}.png`);
  writeFileSync(raw, rgba);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-s', `${width}x${height}`, '-i', raw,
    '-frames:v', '1', png]);
  return png;
}

export function readPng(png) {
  const raw = `${png}.rgba`;
  run('ffmpeg', ['-v', 'error', '-y', '-i', png, '-f', 'rawvideo', '-pix_fmt', 'rgba', raw]);
  return new Uint8Array(readFileSync(raw));
}

// The command line's render of png with a preset's text at a frame, as RGBA.
export function cliRender(png, settings, frame, name) {
  const preset = join(work, `${name}.txt`);
  const out = join(work, `${name}.out.png`);
  writeFileSync(preset, settings);
  run(cli, ['render', png, out, '--quiet', '--frame', String(frame), '--preset', preset]);
  return readPng(out);
}

// Empty when equal, else how many bytes differ and the first of them.
export function difference(a, b) {
  if (a.length !== b.length) return `${a.length} bytes against ${b.length}`;
  let count = 0;
  let first = -1;
  for (let i = 0; i < a.length; ++i)
    if (a[i] !== b[i]) {
      count += 1;
      if (first < 0) first = i;
    }
  return count === 0 ? '' : `${count} bytes differ, the first at byte ${first} (${a[first]} against ${b[first]})`;
}
