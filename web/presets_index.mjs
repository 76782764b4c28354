// Writes the page's preset menu: presets/index.json beside copies of the
// preset files, each with its name and its opening comment as a tooltip.
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [from, to] = process.argv.slice(2);
mkdirSync(to, { recursive: true });
const list = [];
for (const file of readdirSync(from).filter((f) => f.endsWith('.txt')).sort()) {
  copyFileSync(join(from, file), join(to, file));
  const about = [];
  for (const line of readFileSync(join(from, file), 'utf8').split('\n')) {
    if (!line.startsWith('#')) break;
    about.push(line.replace(/^#\s?/, ''));
  }
  list.push({ name: file.replace(/\.txt$/, ''), about: about.join(' ') });
}
writeFileSync(join(to, 'index.json'), `${JSON.stringify(list, null, 1)}\n`);
