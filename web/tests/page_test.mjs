// The page in headless Chromium, served on 127.0.0.1: it loads, takes a
// picture made here through its file input, is set through its own inputs,
// and its canvas holds the command line's render of the same settings; the
// text of "Copy command" and "Copy preset" renders the same on the command
// line. It also times a 1920 x 1080 render with the defaults on one thread
// beside the native benchmark of the same frame, and keeps a screenshot.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { build, busyPicture, cli, cliRender, difference, readPng, root, run, work, writePng } from './support.mjs';

const require = createRequire(process.env.SPLINTRA_NPM ? join(process.env.SPLINTRA_NPM, 'x.js') : import.meta.url);
const puppeteer = require('puppeteer-core');
const screenshot = process.env.SPLINTRA_WEB_SCREENSHOT;

async function serve(...flags) {
  const server = spawn(process.execPath, [join(root, 'web/serve.mjs'), '--port', '0', ...flags], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    server.stdout.once('data', (line) => resolve(String(line).split(/\s/)[0]));
    server.once('exit', (code) => reject(new Error(`server ended: ${code}`)));
  });
  return { server, url };
}

let browser;
let page;
let server;
let url;
const errors = [];
const params = JSON.parse(run(cli, ['params', '--json']));
const control = (name) => params.controls.find((c) => c.set_name === name);

before(async () => {
  ({ server, url } = await serve());
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions'],
  });
  page = await browser.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('requestfailed', (r) => errors.push(`failed ${r.url()}`));
  await page.setViewport({ width: 1280, height: 860 });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
});

after(async () => {
  await browser?.close();
  server?.kill();
});

// Waits for the render that follows an input (the page renders on the next frame).
async function rendered(action) {
  const before = await page.$eval('body', (b) => Number(b.dataset.rendered ?? 0));
  await action();
  await page.waitForFunction((n) => Number(document.body.dataset.rendered ?? 0) > n, { timeout: 30000 }, before);
}

const canvasPixels = async () =>
  new Uint8Array(Buffer.from(await page.evaluate(() => {
    const c = document.getElementById('output');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(s);
  }), 'base64'));

const copied = async (button) => {
  await page.click(button);
  await page.waitForFunction(() => !document.getElementById('copied').hidden);
  return page.$eval('#copied', (t) => t.value);
};

const [width, height] = [211, 127];
const png = writePng(busyPicture(width, height), width, height, 'page-input');

test('the page loads with every control of the table, grouped, with its help as a tooltip', async () => {
  assert.deepEqual(errors, []);
  const shown = await page.$$eval('[data-name]', (all) => all.map((e) => ({
    name: e.dataset.name, kind: e.type === 'range' ? 'slider' : e.type === 'checkbox' ? 'checkbox' : 'popup',
    tip: e.closest('.control').title, group: e.closest('fieldset').querySelector('legend').textContent,
    min: e.min, max: e.max, value: e.value, checked: e.checked,
    choices: e.options ? [...e.options].map((o) => o.text) : undefined,
  })));
  assert.equal(shown.length, params.controls.length);
  params.controls.forEach((c, i) => {
    const s = shown[i];
    assert.equal(s.name, c.set_name);
    assert.equal(s.kind, c.type);
    assert.equal(s.group, c.group || 'More');
    assert.ok(s.tip.startsWith(c.description), `${c.set_name}: tooltip ${s.tip}`);
    if (c.type === 'slider') assert.deepEqual([s.min, s.max, s.value], [c.slider_min, c.slider_max, c.default].map(String));
    if (c.type === 'popup') assert.deepEqual([s.choices, s.value], [c.choices, String(c.default)]);
    if (c.type === 'checkbox') assert.equal(s.checked, c.default === 1);
  });
  const presets = await page.$$eval('#preset option', (o) => o.map((x) => x.value).filter(Boolean));
  assert.deepEqual(presets, run('bash', ['-c', 'cd "$1/presets" && ls *.txt | sed "s/\\.txt$//"', '-', root]).trim().split('\n'));
});

const [settings, frame] = [
  'Corrupt Amount=85\nBlock Shape=Mixed\nRGB Split/Enable=on\nRed Offset X=-9\nSeed Mode=Auto (frame)', 7];

test('set through its inputs, the canvas holds the command line render', async () => {
  await rendered(async () => (await page.$('#file')).uploadFile(png));
  assert.equal(difference(await canvasPixels(), cliRender(png, '', 0, 'page-defaults')), '');

  const id = (name) => `#control-${control(name).index}`;
  const number = (name) => `${id(name)} + input[type=number]`;
  // Typing into the slider's number box, as a person would, then leaving it.
  await rendered(async () => {
    await page.click(number('Corrupt Amount'), { clickCount: 3 });
    await page.keyboard.type('85');
    await page.keyboard.press('Tab');
  });
  await rendered(() => page.select(id('Block Shape'), '4'));
  await rendered(() => page.click(id('RGB Split/Enable')));
  // The slider itself, dragged to its far left and stepped up again.
  await rendered(() => page.$eval(id('Red Offset X'), (r) => {
    r.value = r.min;
    r.dispatchEvent(new Event('input', { bubbles: true }));
  }));
  const least = control('Red Offset X').slider_min;
  await page.focus(id('Red Offset X'));
  for (let v = least; v < -9; ++v) await rendered(() => page.keyboard.press('ArrowRight'));
  await rendered(() => page.select(id('Seed Mode'), String(control('Seed Mode').choices.indexOf('Auto (frame)') + 1)));
  await rendered(async () => {
    await page.click('#frame', { clickCount: 3 });
    await page.keyboard.type(String(frame));
  });
  assert.equal(await page.$eval(number('Red Offset X'), (n) => n.value), '-9');
  assert.equal(difference(await canvasPixels(), cliRender(png, settings, frame, 'page-set')), '');
});

test('"Copy command" runs as it stands and renders the canvas', async () => {
  const command = await copied('#copy-command');
  assert.match(command, /^splintra render page-input\.png output\.png --depth 8 --frame 7 --set /);
  run('bash', ['-c', `PATH="$1:$PATH"; cd "$2" && ${command}`, '-', build, work]);
  assert.equal(difference(await canvasPixels(), readPng(join(work, 'output.png'))), '');
});

test('"Copy preset" text renders the canvas through splintra render --preset', async () => {
  const preset = await copied('#copy-preset');
  assert.match(preset, /^Corrupt Amount=85$/m);
  const file = join(work, 'copied-preset.txt');
  writeFileSync(file, preset);
  const out = join(work, 'copied-preset.png');
  run(cli, ['render', png, out, '--quiet', '--frame', String(frame), '--preset', file]);
  assert.equal(difference(await canvasPixels(), readPng(out)), '');
});

test('a preset from the menu, keys and all, renders as the command line renders its file', async () => {
  await rendered(() => page.select('#preset', 'burst'));
  assert.equal(await page.$eval(`#control-${control('Corrupt Amount').index}`, (r) => r.value), '67');  // frame 7: 80 at 6, 0 at 12
  assert.ok(await page.$eval(`#control-${control('Corrupt Amount').index}`, (r) => r.closest('.control').classList.contains('keyed')));
  const burst = join(root, 'presets/burst.txt');
  const out = join(work, 'burst.png');
  run(cli, ['render', png, out, '--quiet', '--frame', '9', '--preset', burst]);
  await rendered(async () => {
    await page.click('#frame', { clickCount: 3 });
    await page.keyboard.type('9');
  });
  assert.equal(difference(await canvasPixels(), readPng(out)), '');
  // The keys go on through "Copy preset": frame 2 of its text is frame 2 of the file.
  const preset = await copied('#copy-preset');
  assert.match(preset, /^Corrupt Amount=0@0,80@6,0@12$/m);
  writeFileSync(join(work, 'burst-copied.txt'), preset);
  for (const [name, file] of [['file', burst], ['copied', join(work, 'burst-copied.txt')]])
    run(cli, ['render', png, join(work, `burst-2-${name}.png`), '--quiet', '--frame', '2', '--preset', file]);
  assert.equal(difference(readPng(join(work, 'burst-2-file.png')), readPng(join(work, 'burst-2-copied.png'))), '');
  assert.deepEqual(errors, []);
});

test('screenshot of the page on the demo picture', { skip: !screenshot }, async () => {
  const demo = join(work, 'demo.png');
  run(join(build, 'splintra_demo_picture'), [demo]);
  await rendered(async () => (await page.$('#file')).uploadFile(demo));
  await rendered(() => page.select('#preset', 'strip-split'));
  await rendered(async () => {
    await page.click('#frame', { clickCount: 3 });
    await page.keyboard.type('6');
  });
  await page.$eval('#copied', (t) => (t.hidden = true));
  await page.screenshot({ path: join(work, 'page.png') });
  copyFileSync(join(work, 'page.png'), screenshot);
});

test('a video opens frame by frame: the frame number picks the picture', async () => {
  const clip = join(work, 'clip.webm');
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=96x64:rate=25:duration=0.8', '-c:v', 'libvpx-vp9',
    '-b:v', '1M', clip]);
  await rendered(async () => (await page.$('#file')).uploadFile(clip));
  assert.equal(await page.$eval('#frame', (f) => f.max), '19');
  await rendered(() => page.select('#preset', ''));
  const sources = [];
  for (const n of ['2', '12']) {
    await page.click('#frame', { clickCount: 3 });
    await page.keyboard.type(n);
    // Typing "12" shows frame 1 on the way: wait for the picture of the frame typed.
    await page.waitForFunction((k) => document.body.dataset.videoFrame === k, { timeout: 30000 }, n);
    sources.push(await canvasPixels());
  }
  // testsrc2 moves from frame to frame, so two frames' pictures differ.
  assert.notEqual(difference(sources[0], sources[1]), '');
  assert.match(await copied('#copy-command'), /^splintra render clip\.webm output\.mp4$/);
  assert.deepEqual(errors, []);
});

test('cross-origin isolated, the page renders on threads, with the same bytes', async () => {
  const isolated = await serve('--isolated');
  const threaded = await browser.newPage();
  try {
    await threaded.goto(isolated.url);
    await threaded.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
    assert.match(await threaded.$eval('#status', (s) => s.textContent), /threads$/);
    const next = async (action) => {
      const n = await threaded.$eval('body', (b) => Number(b.dataset.rendered ?? 0));
      await action();
      await threaded.waitForFunction((k) => Number(document.body.dataset.rendered ?? 0) > k, { timeout: 30000 }, n);
    };
    await next(async () => (await threaded.$('#file')).uploadFile(png));
    await next(() => threaded.select('#preset', 'vhs-grain'));
    const pixels = new Uint8Array(Buffer.from(await threaded.evaluate(() => {
      const c = document.getElementById('output');
      return btoa(String.fromCharCode(...c.getContext('2d').getImageData(0, 0, c.width, c.height).data));
    }), 'base64'));
    const out = join(work, 'threads.png');
    run(cli, ['render', png, out, '--quiet', '--preset', join(root, 'presets/vhs-grain.txt')]);
    assert.equal(difference(pixels, readPng(out)), '');
  } finally {
    await threaded.close();
    isolated.server.kill();
  }
});

test('speed: 1920 x 1080 with the defaults on one thread, against the native render', async () => {
  // The picture made in the page by the same function, as the benchmark's.
  const picture = await page.evaluateHandle(busyPicture, 1920, 1080);
  const timing = await page.evaluate(async (rgba) => {
    const fx = await import('./splintra.mjs');
    const [w, h] = [1920, 1080];
    const calls = [];
    const effect = [];
    // As the page renders as a control moves: from the picture it keeps in
    // the module, into its ImageData.
    const into = new Uint8ClampedArray(rgba.length);
    fx.picture(w, h).set(rgba);
    for (let i = 0; i < 23; ++i) {
      const t = performance.now();
      fx.render(fx.picture(w, h), w, h, 0, '', into);
      if (i >= 3) {
        calls.push(performance.now() - t);
        effect.push(fx.lastRenderMs());
      }
    }
    const median = (a) => a.sort((x, y) => x - y)[a.length >> 1];
    let bytes = '';
    for (let i = 0; i < into.length; i += 0x8000) bytes += String.fromCharCode(...into.subarray(i, i + 0x8000));
    return { call: median(calls), effect: median(effect), isolated: crossOriginIsolated, isa: fx.isa(), rendered: btoa(bytes) };
  }, picture);
  // The frame timed is the frame the command line renders.
  const big = writePng(busyPicture(1920, 1080), 1920, 1080, 'speed');
  assert.equal(difference(new Uint8Array(Buffer.from(timing.rendered, 'base64')), cliRender(big, '', 0, 'speed')), '');
  assert.equal(timing.isolated, false);
  assert.equal(timing.isa, 'simd128');
  const report = join(work, 'bench.json');
  // Levels are listed best first: the native figure is the machine's best.
  run(join(build, 'bench/splintra_bench'), ['--benchmark_filter=^1920x1080/8bit/[a-z0-9]+/defaults/real_time$',
    '--benchmark_repetitions=5', '--benchmark_report_aggregates_only=true', `--benchmark_out=${report}`,
    '--benchmark_out_format=json']);
  const bench = JSON.parse(readFileSync(report, 'utf8'));
  const best = bench.benchmarks.find((b) => b.aggregate_name === 'median');
  const native = best.real_time;
  const level = best.run_name.split('/')[2];
  const line = `speed, 1920 x 1080 defaults, one thread: Chromium ${timing.effect.toFixed(2)} ms in the effect (${timing.isa}) ` +
    `(${timing.call.toFixed(2)} ms the page's whole call, its picture kept in the module, RGBA out), native ${native.toFixed(2)} ms (${level}): ` +
    `${(timing.effect / native).toFixed(1)}x (${(timing.call / native).toFixed(1)}x the whole call)`;
  console.log(line);
  if (process.env.SPLINTRA_WEB_SPEED) writeFileSync(process.env.SPLINTRA_WEB_SPEED, `${line}\n`);
  assert.ok(timing.effect > 0 && native > 0);
});
