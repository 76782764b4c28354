// The module's calls for scripts and the page, over the compiled effect.
// Appended to the generated loader, whose factory is createSplintra.
const core = inPthread ? null : await createSplintra(wasmFile(new URL(import.meta.url).pathname.replace(/.*\//, '').replace(/\.mjs$/, '.wasm')));

const cString = (text) => {
  const size = core.lengthBytesUTF8(text) + 1;
  const at = core._malloc(size);
  core.stringToUTF8(text, at, size);
  return at;
};

const failed = () => new Error(core.UTF8ToString(core._splintra_error()));

// A call taking the settings text and returning text, or throwing its error.
const textCall = (fn, settings) => {
  const at = cString(settings ?? '');
  try {
    const out = fn(at);
    if (out === 0) throw failed();
    return core.UTF8ToString(out);
  } finally {
    core._free(at);
  }
};

/** The parameter table, as `splintra params --json` prints it. */
export function params() {
  return JSON.parse(textCall(() => core._splintra_params_json(), ''));
}

/**
 * Renders `rgba` (a Uint8Array of width x height packed RGBA pixels, top row
 * first) at frame `frame` with `settings` (preset text: NAME=VALUE lines, as
 * `splintra render --preset` reads) and returns the rendered RGBA bytes as a
 * new Uint8Array. Throws an Error with the command line's message for a bad
 * setting. With `into` (a Uint8Array or Uint8ClampedArray of the same size,
 * say the data of an ImageData kept from frame to frame) the bytes go there
 * instead and `into` is returned: a page re-rendering as a control moves
 * then allocates nothing.
 */
export function render(rgba, width, height, frame = 0, settings = '', into = undefined) {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0)
    throw new Error(`render: bad size ${width} x ${height}`);
  if (!Number.isInteger(frame)) throw new Error(`render: frame ${frame} is not a whole number`);
  const bytes = width * height * 4;
  if (!(rgba instanceof Uint8Array) && !(rgba instanceof Uint8ClampedArray))
    throw new Error('render: rgba must be a Uint8Array');
  if (rgba.length !== bytes) throw new Error(`render: ${rgba.length} bytes for ${width} x ${height} RGBA pixels`);
  if (into !== undefined && (!(into instanceof Uint8Array || into instanceof Uint8ClampedArray) || into.length !== bytes))
    throw new Error(`render: into must be a Uint8Array of ${bytes} bytes`);
  // The picture is copied in unless it is already there (see picture()),
  // and the rendered pixels are read from the output world.
  const at = core._splintra_picture(width, height);
  if (at === 0) throw failed();
  if (rgba.buffer !== core.HEAPU8.buffer || rgba.byteOffset !== at) core.HEAPU8.set(rgba, at);
  const text = cString(settings ?? '');
  try {
    const rendered = core._splintra_render(width, height, frame, text);
    if (rendered === 0) throw failed();
    // HEAPU8 anew: the memory may have grown.
    if (into === undefined) return core.HEAPU8.slice(rendered, rendered + bytes);
    into.set(core.HEAPU8.subarray(rendered, rendered + bytes));
    return into;
  } finally {
    core._free(text);
  }
}

/**
 * The module's own place for a width x height RGBA picture, as a Uint8Array
 * over its memory: render() handed this very array reads the picture where
 * it lies, without copying it in. What is put there stays for the renders of
 * that size (a page re-rendering one picture as a control moves puts it once);
 * a render of another size clears it. Valid until the module's memory grows:
 * take it anew for each call.
 */
export function picture(width, height) {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0)
    throw new Error(`picture: bad size ${width} x ${height}`);
  const at = core._splintra_picture(width, height);
  if (at === 0) throw failed();
  return core.HEAPU8.subarray(at, at + width * height * 4);
}

/** Milliseconds the last render() spent in the effect itself, conversions left out. */
export function lastRenderMs() {
  return core._splintra_render_ms();
}

/** The level of the render's kernels: "simd128", or "baseline" for the plain loops. */
export function isa() {
  return core.UTF8ToString(core._splintra_isa());
}

/** Every control's value as a preset, as `splintra params --save` writes it. */
export function presetText(settings = '') {
  return textCall((at) => core._splintra_preset_text(at), settings);
}

/** The command line's notes on settings that another control keeps from showing. */
export function notes(settings = '') {
  return textCall((at) => core._splintra_notes(at), settings).split('\n').filter((line) => line);
}

/** Each control's value at `frame`, by params() index (so [0], the input layer, is unused). */
let controlCount;
export function values(settings = '', frame = 0) {
  controlCount ??= params().controls.reduce((most, c) => Math.max(most, c.index), 0);
  const count = controlCount;
  const out = core._malloc(4 * count);
  const text = cString(settings ?? '');
  try {
    if (!core._splintra_values(text, frame, out, count)) throw failed();
    return [0, ...core.HEAP32.slice(out / 4, out / 4 + count)];
  } finally {
    core._free(text);
    core._free(out);
  }
}
