// The WebAssembly module under Node against the native command line: the
// same parameter table, the same preset text, the same messages and the same
// rendered bytes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { busyPicture, cli, cliRender, difference, dist, root, run, writePng, work } from './support.mjs';

const fx = await import(join(dist, 'splintra.mjs'));

test('params() is the table of splintra params --json', () => {
  assert.deepEqual(fx.params(), JSON.parse(run(cli, ['params', '--json'])));
});

test('presetText() is what splintra params --save writes', () => {
  const settings = 'Corrupt Amount=0@0,90@10\nblock shape=h-str\nRGB Split/Enable=on\nSeed=hold:3@0,9@5';
  const file = join(work, 'save-me.txt');
  run('bash', ['-c', `printf '%s' "$1" > "$2"`, '-', settings, file]);
  assert.equal(fx.presetText(settings), run(cli, ['params', '--preset', file, '--save', '-']));
});

test('a bad setting fails with the command line message', () => {
  assert.throws(() => fx.render(new Uint8Array(16), 2, 2, 0, 'Corrupt Amount=700'),
    { message: 'settings:1: "Corrupt Amount": 700 is outside the valid range 0 to 100' });
  assert.throws(() => fx.render(new Uint8Array(16), 2, 2, 0, 'RGB Split=on'), /is a group; did you mean "RGB Split\/Enable"/);
  assert.throws(() => fx.render(new Uint8Array(15), 2, 2, 0, ''), /15 bytes for 2 x 2/);
});

const burst = readFileSync(join(root, 'presets/burst.txt'), 'utf8');
const cases = [
  { name: 'defaults', frame: 0, settings: '' },
  { name: 'busy', frame: 7, settings: 'Corrupt Amount=85\nBlock Shape=Mixed\nRGB Split/Enable=on\nSeed Mode=Auto (frame)' },
  { name: 'fill-noise-opacity', frame: 3, settings: 'Fill Pattern=Dot\nFill Density=60\nNoise/Enable=on\nOpacity=60' },
  { name: 'mask-even', frame: 0, settings: 'Output Mode=Show Mask\nBlock Selection=Even\nBlock Size=5' },
  { name: 'burst-preset', frame: 6, settings: burst },
];
const [width, height] = [173, 97];
const picture = busyPicture(width, height);
const png = writePng(picture, width, height, 'module-input');

for (const c of cases)
  test(`render() gives the command line's bytes: ${c.name}`, () => {
    const web = fx.render(picture, width, height, c.frame, c.settings);
    assert.equal(difference(web, cliRender(png, c.settings, c.frame, `module-${c.name}`)), '');
  });

test('a picture kept in the module renders as one handed over, and stays for the renders of its size', () => {
  const { frame, settings } = cases[1];
  const handed = fx.render(picture, width, height, frame, settings);
  fx.picture(width, height).set(picture);
  for (let i = 0; i < 2; ++i)
    assert.equal(difference(fx.render(fx.picture(width, height), width, height, frame, settings), handed), '');
  assert.equal(difference(fx.picture(width, height), picture), '');
  fx.render(new Uint8Array(16), 2, 2, 0, '');
  assert.ok(fx.picture(width, height).every((byte) => byte === 0));
});

test('values() follows keys as the command line does', () => {
  const at6 = fx.values(burst, 6);
  const amount = fx.params().controls.find((c) => c.set_name === 'Corrupt Amount');
  assert.equal(at6[amount.index], 80);
  assert.equal(fx.values(burst, 3)[amount.index], 40);
});
