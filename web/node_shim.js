// Put before the generated loader. Under Node the module is an ES module,
// where the loader's CommonJS names do not exist, and the .wasm beside it is
// read from its file; a page leaves all of this unset and fetches the .wasm.
const onNode = typeof process == 'object' && typeof process.versions?.node == 'string';
const require = onNode ? (await import('module')).createRequire(import.meta.url) : undefined;
const __dirname = onNode ? require('path').dirname(require('url').fileURLToPath(import.meta.url)) : undefined;
const wasmFile = (name) => onNode ? { wasmBinary: require('fs').readFileSync(new URL(name, import.meta.url)) } : {};
