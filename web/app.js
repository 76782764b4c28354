// The page: every control made from the module's parameter table, the
// picture (or a video's frame) rendered by the module as a control moves.
// Settings are kept as the command line's text, so "Copy preset" and
// "Copy command" give the command line exactly what rendered here.

// Threads need shared memory, which a page has only when cross-origin isolated.
const threaded = globalThis.crossOriginIsolated === true;
const fx = await import(threaded ? './splintra-threads.mjs' : './splintra.mjs');

const FPS = 25;  // the command line's default --fps, so frame N is the same time
const $ = (id) => document.getElementById(id);
const table = fx.params();
const controls = table.controls;
const byIndex = new Map(controls.map((c) => [c.index, c]));

const state = {
  values: new Map(controls.map((c) => [c.index, c.default])),
  keyed: new Map(),  // index -> a keyed value from a preset, until its control is moved
  frame: 0,
  source: null,      // {rgba, width, height, name, video}
};

// ---------------------------------------------------------------- settings

const valueText = (c, v) =>
  c.type === 'checkbox' ? (v ? 'on' : 'off') : c.type === 'popup' ? c.choices[v - 1] : String(v);

// NAME=VALUE lines of every control not at its default, keys as the preset gave them.
function settingsText() {
  const lines = [];
  for (const c of controls) {
    if (state.keyed.has(c.index)) lines.push(`${c.set_name}=${state.keyed.get(c.index)}`);
    else if (state.values.get(c.index) !== c.default) lines.push(`${c.set_name}=${valueText(c, state.values.get(c.index))}`);
  }
  return lines.join('\n');
}

// A word for a POSIX shell: double quotes unless the text holds what they expand.
const shellWord = (s) => (/^[\w@%+=:,./-]+$/.test(s) ? s : /["$`\\!]/.test(s) ? `'${s.replaceAll("'", "'\\''")}'` : `"${s}"`);

function commandText() {
  const src = state.source;
  const input = src ? src.name : 'input.png';
  const words = ['splintra', 'render', shellWord(input)];
  if (src?.video) {
    words.push('output.mp4');
  } else {
    words.push('output.png', '--depth', '8');
    if (state.frame !== 0) words.push('--frame', String(state.frame));
  }
  for (const line of settingsText().split('\n').filter(Boolean)) words.push('--set', shellWord(line));
  return words.join(' ');
}

// ---------------------------------------------------------------- controls

function describe(c) {
  const unit = c.unit ? ` (${c.unit})` : '';
  const range = c.type === 'slider' ? ` Valid ${c.valid_min} to ${c.valid_max}; default ${c.default}.` : '';
  return `${c.description}${unit}${range}`;
}

function makeControl(c) {
  const row = document.createElement('div');
  row.className = `control ${c.type}`;
  row.title = describe(c);
  const label = document.createElement('label');
  label.textContent = c.name;
  label.htmlFor = `control-${c.index}`;
  row.append(label);
  const set = (v) => {
    state.values.set(c.index, v);
    state.keyed.delete(c.index);
    row.classList.remove('keyed');
    scheduleRender();
  };
  let show;
  if (c.type === 'slider') {
    const range = document.createElement('input');
    range.type = 'range';
    range.min = c.slider_min;
    range.max = c.slider_max;
    range.step = 1;
    range.id = `control-${c.index}`;
    range.dataset.name = c.set_name;
    const number = document.createElement('input');
    number.type = 'number';
    number.min = c.valid_min;
    number.max = c.valid_max;
    number.step = 1;
    number.setAttribute('aria-label', `${c.set_name} value`);
    range.addEventListener('input', () => {
      number.value = range.value;
      set(Number(range.value));
    });
    number.addEventListener('change', () => {
      const v = Math.round(Number(number.value));
      if (!Number.isFinite(v) || v < c.valid_min || v > c.valid_max) {
        number.value = state.values.get(c.index);
        status(`${c.set_name}: valid range ${c.valid_min} to ${c.valid_max}`);
        return;
      }
      range.value = v;
      set(v);
    });
    row.append(range, number);
    show = (v) => {
      range.value = v;
      number.value = v;
    };
  } else if (c.type === 'popup') {
    const select = document.createElement('select');
    select.id = `control-${c.index}`;
    select.dataset.name = c.set_name;
    c.choices.forEach((choice, i) => select.add(new Option(choice, String(i + 1))));
    select.addEventListener('change', () => set(Number(select.value)));
    row.append(select);
    show = (v) => (select.value = String(v));
  } else {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = `control-${c.index}`;
    box.dataset.name = c.set_name;
    box.addEventListener('change', () => set(box.checked ? 1 : 0));
    row.prepend(box);
    show = (v) => (box.checked = v !== 0);
  }
  show(c.default);
  return { row, show };
}

const shown = new Map();  // index -> show(value)
const rows = new Map();
function buildControls() {
  const form = $('controls');
  let group = null;
  let box = form;
  for (const c of controls) {
    if (c.group !== group) {
      group = c.group;
      box = document.createElement('fieldset');
      const legend = document.createElement('legend');
      legend.textContent = group || 'More';
      box.append(legend);
      form.append(box);
    }
    const { row, show } = makeControl(c);
    box.append(row);
    shown.set(c.index, show);
    rows.set(c.index, row);
  }
}

// Shows every control's value at the current frame, keyed ones included.
function showValues() {
  const values = fx.values(settingsText(), state.frame);
  for (const c of controls) {
    if (!state.keyed.has(c.index)) continue;
    state.values.set(c.index, values[c.index]);
  }
  for (const c of controls) {
    shown.get(c.index)(state.values.get(c.index));
    rows.get(c.index).classList.toggle('keyed', state.keyed.has(c.index));
  }
}

// A preset's text, checked and written out whole by the module (keys kept).
function applyPreset(text) {
  const whole = fx.presetText(text);
  const values = fx.values(text, state.frame);
  state.keyed.clear();
  for (const line of whole.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const eq = line.indexOf('=');
    const c = controls.find((k) => k.set_name === line.slice(0, eq));
    const value = line.slice(eq + 1);
    if (!c) continue;
    state.values.set(c.index, values[c.index]);
    if (value.includes('@')) state.keyed.set(c.index, value);
  }
  showValues();
  scheduleRender();
}

async function loadPresetMenu() {
  const select = $('preset');
  try {
    const list = await (await fetch('presets/index.json')).json();
    for (const p of list) {
      const option = new Option(p.name, p.name);
      option.title = p.about;
      select.add(option);
    }
  } catch {
    status('no presets found beside the page');
  }
  select.addEventListener('change', async () => {
    try {
      if (!select.value) {
        state.keyed.clear();
        for (const c of controls) state.values.set(c.index, c.default);
        showValues();
        scheduleRender();
        return;
      }
      applyPreset(await (await fetch(`presets/${select.value}.txt`)).text());
    } catch (e) {
      status(e.message);
    }
  });
}

// ---------------------------------------------------------------- pictures

function status(text) {
  $('status').textContent = text;
}

const output = $('output');
const context = output.getContext('2d', { willReadFrequently: true });

// Pixels as the browser decodes them, without colour management, 8 bits a channel.
function pixelsOf(image, width, height) {
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(image, 0, 0);
  return new Uint8Array(ctx.getImageData(0, 0, width, height).data.buffer);
}

async function openPicture(file) {
  const bitmap = await createImageBitmap(file, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  const { width, height } = bitmap;
  state.source = { rgba: pixelsOf(bitmap, width, height), width, height, name: file.name, video: null };
  bitmap.close();
  $('video').hidden = true;
  $('frame').max = 9999999;
  started();
}

function openVideo(file) {
  const video = $('video');
  video.src = URL.createObjectURL(file);
  video.hidden = false;
  video.addEventListener('error', () => status(`${file.name}: the browser cannot play it`), { once: true });
  video.addEventListener('loadeddata', () => {
    state.source = { rgba: null, width: video.videoWidth, height: video.videoHeight, name: file.name, video };
    $('frame').max = Number.isFinite(video.duration) ? Math.max(0, Math.floor(video.duration * FPS) - 1) : 9999999;
    video.addEventListener('seeked', () => {
      // Typing "12" asks for frame 1, then 12: only the last seek's picture is taken.
      if (state.source?.video !== video || video.currentTime !== state.source.seekedTo) return;
      state.source.rgba = pixelsOf(video, state.source.width, state.source.height);
      state.source.frame = state.source.seekingFrame;
      started();
    });
    seekVideo();
  }, { once: true });
}

// The middle of frame N, so a frame's own picture shows whatever the rounding of its timestamp.
function seekVideo() {
  const { video } = state.source;
  video.currentTime = Math.min(video.duration, (state.frame + 0.5) / FPS);
  state.source.seekedTo = video.currentTime;
  state.source.seekingFrame = state.frame;
}

function started() {
  output.width = state.source.width;
  output.height = state.source.height;
  $('drop-hint').hidden = true;
  scheduleRender();
}

function open(file) {
  if (!file) return;
  const video = file.type.startsWith('video/') || /\.(mp4|m4v|webm|mov|mkv|ogv)$/i.test(file.name);
  if (video) openVideo(file);
  else openPicture(file).catch((e) => status(`${file.name}: ${e.message}`));
}

// ---------------------------------------------------------------- rendering

let pending = false;
function scheduleRender() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(() => {
    pending = false;
    renderNow();
  });
}

let frameImage = null;  // the output's pixels, kept while the size stays
let keptFrom = null;  // the pixels last put into the module's own picture
function renderNow() {
  const src = state.source;
  if (!src?.rgba) return;
  const settings = settingsText();
  try {
    if (frameImage?.width !== src.width || frameImage?.height !== src.height)
      frameImage = new ImageData(src.width, src.height);
    const started = performance.now();
    // The picture is put into the module once, and read there as long as it stays.
    const kept = fx.picture(src.width, src.height);
    if (keptFrom !== src.rgba) {
      kept.set(src.rgba);
      keptFrom = src.rgba;
    }
    fx.render(kept, src.width, src.height, state.frame, settings, frameImage.data);
    const ms = performance.now() - started;
    context.putImageData(frameImage, 0, 0);
    status(`${src.width} x ${src.height}, frame ${state.frame}: ${ms.toFixed(1)} ms on ${threaded ? 'threads' : 'one thread'}`);
    const notes = $('notes');
    notes.replaceChildren(...fx.notes(settings).map((n) => Object.assign(document.createElement('li'), { textContent: n })));
  } catch (e) {
    status(e.message);
  }
  document.body.dataset.rendered = String(Number(document.body.dataset.rendered ?? 0) + 1);
  // Which frame of a video the picture is, for scripts that step through one.
  if (src.video) document.body.dataset.videoFrame = String(src.frame);
}

// ---------------------------------------------------------------- buttons

async function copy(text) {
  const box = $('copied');
  box.value = text;
  box.hidden = false;
  try {
    await navigator.clipboard.writeText(text);
    status('copied');
  } catch {
    status('the browser refused the clipboard: the text is below');
  }
}

function wire() {
  $('file').addEventListener('change', (e) => open(e.target.files[0]));
  const view = $('view');
  view.addEventListener('dragover', (e) => e.preventDefault());
  view.addEventListener('drop', (e) => {
    e.preventDefault();
    open(e.dataTransfer.files[0]);
  });
  $('frame').addEventListener('input', () => {
    const n = Math.round(Number($('frame').value));
    if (!Number.isFinite(n) || n < 0) return;
    state.frame = n;
    showValues();
    if (state.source?.video) seekVideo();
    else scheduleRender();
  });
  $('save').addEventListener('click', () => {
    if (!state.source) return;
    output.toBlob((blob) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = `${state.source.name.replace(/\.[^.]*$/, '')}-splintra.png`;
      a.click();
      URL.revokeObjectURL(a.href);
    }, 'image/png');
  });
  $('copy-preset').addEventListener('click', () => copy(fx.presetText(settingsText())));
  $('copy-command').addEventListener('click', () => copy(commandText()));
  $('reset').addEventListener('click', () => {
    $('preset').value = '';
    $('preset').dispatchEvent(new Event('change'));
  });
}

buildControls();
wire();
await loadPresetMenu();
document.body.dataset.ready = 'true';
status(`ready: ${controls.length} controls, ${threaded ? 'threads' : 'one thread'}`);
