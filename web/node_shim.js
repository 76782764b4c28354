// Put before the generated loader. Under Node the module is an ES module,
// where the loader's CommonJS names do not exist, and the .wasm beside it is
// read from its file; a page leaves all of this unset and fetches the .wasm.
const onNode = typeof process == 'object' && typeof process.versions?.node == 'string';
const require = onNode ? (await import('module')).createRequire(import.meta.url) : undefined;
const __dirname = onNode ? require('path').dirname(require('url').fileURLToPath(import.meta.url)) : undefined;
const wasmFile = (name) => onNode ? { wasmBinary: require('fs').readFileSync(new URL(name, import.meta.url)) } : {};
// Threads for the build that has them: the pool is made when the module
// loads, as a page's main thread cannot wait for a worker to start later.
const splintraThreads = Math.min(8, globalThis.navigator?.hardwareConcurrency ?? (onNode ? require('os').cpus().length : 1));
// A pthread worker imports this file for the loader alone.
const inPthread = Boolean(globalThis.Module?.ENVIRONMENT_IS_PTHREAD);
