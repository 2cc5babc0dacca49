// Makes the grading page one self-contained HTML file that opens with a
// double-click (file://, no server):
//   node single.mjs SITE_DIR OUT_FILE
// A browser loads no module or worker from a file:// page, so the file
// holds everything: the style sheet in a <style>, and every JavaScript
// module the page and its workers reach (their WebAssembly engines are
// already modules of base64 text) as source in one JSON block. A small
// classic script turns each module into a Blob URL, dependencies first,
// with the specifiers that named other modules rewritten to their Blob
// URLs, then imports the page's app.js. A worker named by
// new URL('./worker.js', import.meta.url) is started from a Blob URL of a
// script that does the same for the worker's own modules: a worker started
// from a file:// page has an origin of its own, and cannot import the
// page's Blob URLs.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, normalize, relative } from 'node:path';

const [site, out] = process.argv.slice(2);
if (!site || !out) {
  console.error('usage: single.mjs SITE_DIR OUT_FILE');
  process.exit(2);
}

// The relative specifiers a module names other modules by: static imports
// and re-exports, and the URLs workers are started from.
const SPECIFIERS = [
  /(\bimport\s*(?:[\w*{}\s,$]+\sfrom\s*)?|\bexport\s*[\w*{}\s,$]+\sfrom\s*)(['"])(\.{1,2}\/[^'"]+)\2/g,
  /(\bnew\s+URL\(\s*)(['"])(\.{1,2}\/[^'"]+)\2(\s*,\s*import\.meta\.url\s*\))/g,
];
const MARK = 'qx-module:';
const WORKER_MARK = 'qx-worker:';

const modules = new Map(); // path (from the site) -> rewritten source, dependencies first
const workers = new Map(); // a worker's path -> the paths of its modules, dependencies first
const visiting = new Set();

// path: a module, and those it imports, into modules; into graph too, the
// paths of the modules of the worker or page being gathered.
function addModule(path, graph) {
  if (!graph.includes(path) && modules.has(path)) {
    for (const target of imports.get(path)) addModule(target, graph);
    graph.push(path);
    return;
  }
  if (modules.has(path)) return;
  if (visiting.has(path)) throw new Error(`single.mjs: modules import each other in a cycle through ${path}`);
  visiting.add(path);
  let source = readFileSync(join(site, path), 'utf8');
  if (source.includes(MARK) || source.includes(WORKER_MARK)) throw new Error(`single.mjs: ${path} holds the text ${MARK}, which marks module names here`);
  const needed = [], started = [];
  const target = (specifier) => {
    const found = normalize(join(dirname(path), specifier)).split('\\').join('/');
    if (found.startsWith('..')) throw new Error(`single.mjs: ${path} names ${specifier}, outside the page`);
    return found;
  };
  source = source.replace(SPECIFIERS[0], (whole, before, quote, specifier) => {
    needed.push(target(specifier));
    return `${before}${quote}${MARK}${needed.at(-1)}${quote}`;
  });
  // The URL becomes the Blob URL itself: new URL(blobUrl) needs no base.
  source = source.replace(SPECIFIERS[1], (whole, before, quote, specifier) => {
    started.push(target(specifier));
    return `${before}${quote}${WORKER_MARK}${started.at(-1)}${quote})`;
  });
  imports.set(path, needed);
  for (const found of needed) addModule(found, graph);
  for (const worker of started) {
    if (!workers.has(worker)) {
      const own = [];
      workers.set(worker, own);
      addModule(worker, own);
    }
  }
  visiting.delete(path);
  modules.set(path, source);
  graph.push(path);
}
const imports = new Map(); // path -> the paths it imports

addModule('app.js', []);

let html = readFileSync(join(site, 'index.html'), 'utf8');
const stylesheet = /<link rel="stylesheet" href="([^"]+)">\n?/;
const css = readFileSync(join(site, html.match(stylesheet)[1]), 'utf8');
html = html.replace(stylesheet, () => `<style>\n${css}</style>\n`);
const entry = /<script type="module" src="app\.js"><\/script>\n?/;
if (!entry.test(html)) throw new Error('single.mjs: index.html loads no app.js module');
// JSON in a script element: "<" escaped so no text of it ends the element.
const json = (value) => JSON.stringify(value).replace(/</g, '\\u003c');

// Run in a worker, as the text of its Blob URL: its modules as Blob URLs of
// its own, then its entry. Messages that come before the entry has set its
// handler are held and handed to it. A worker this one starts from one of
// its own modules (cores.js starts the workers a large file's pieces go to
// from its own URL) is started the same way, as a classic script that makes
// its modules itself: it could neither start as a module worker from a
// Blob URL here nor import this worker's Blob URLs.
function startWorker(sources, entry) {
  const held = [];
  self.onmessage = (e) => held.push(e);
  const urls = {};
  for (const [path, source] of sources) {
    const text = source.replace(/qx-module:([\w./-]+)/g, (whole, name) => urls[name]);
    urls[path] = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
  }
  const paths = new Map(Object.entries(urls).map(([path, url]) => [url, path]));
  const scripts = {}; // a module's path -> the Blob URL of the script that starts a worker on it
  const NativeWorker = self.Worker;
  if (NativeWorker !== undefined) {
    self.Worker = class extends NativeWorker {
      constructor(url, options) {
        const path = paths.get(String(url));
        if (path !== undefined && scripts[path] === undefined) {
          const text = '(' + startWorker + ')(' + JSON.stringify(sources) + ', ' + JSON.stringify(path) + ');';
          scripts[path] = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
        }
        super(path === undefined ? url : scripts[path], path === undefined ? options : { ...options, type: 'classic' });
      }
    };
  }
  import(urls[entry]).then(() => {
    for (const e of held) self.onmessage(e);
  }, (e) => self.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) }));
}

const loader = `<script type="application/json" id="qx-modules">${json([...modules])}</script>
<script type="application/json" id="qx-workers">${json([...workers])}</script>
<script>
// The page's modules as Blob URLs, each naming the ones before it; each
// worker's, as a script that makes its own.
(() => {
  const modules = new Map(JSON.parse(document.getElementById('qx-modules').textContent));
  const workers = {};
  const startWorker = ${startWorker.toString()};
  for (const [path, graph] of JSON.parse(document.getElementById('qx-workers').textContent)) {
    const text = '(' + startWorker + ')(' + JSON.stringify(graph.map((p) => [p, modules.get(p)])) + ', ' + JSON.stringify(path) + ');';
    workers[path] = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
  }
  // Started as classic scripts: Chromium starts no module worker from a
  // Blob URL of a file:// page (the script above imports its modules itself).
  const made = new Set(Object.values(workers));
  const NativeWorker = window.Worker;
  window.Worker = class extends NativeWorker {
    constructor(url, options) {
      super(url, made.has(String(url)) ? { ...options, type: 'classic' } : options);
    }
  };
  const urls = {};
  for (const [path, source] of modules) {
    const text = source.replace(/(${MARK}|${WORKER_MARK})([\\w./-]+)/g,
      (whole, mark, name) => (mark === '${MARK}' ? urls[name] : workers[name]));
    urls[path] = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
  }
  import(urls['app.js']).catch((e) => console.error(e));
})();
</script>
`;
html = html.replace(entry, '');
html = html.replace('</body>', () => `${loader}</body>`);
writeFileSync(out, html);
console.log(`single.mjs: ${relative(process.cwd(), out)}: ${modules.size} modules, ${workers.size} worker(s), ${html.length} characters`);
