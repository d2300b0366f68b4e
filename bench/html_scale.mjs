// SPDX-License-Identifier: MIT
// kavra-report's HTML page at scale: 100,000 leaked blocks at 10,000 sites (sizes 1 to 512
// bytes). Measures the tool's time and the page's size, then, in headless chromium, the time
// from navigation until the page has drawn everything, one sort, and one filter keystroke, each
// until the next frame is painted. Medians of ROUNDS page loads; a markdown table on stdout.
//
//   node bench/html_scale.mjs --report PATH --chromium PATH --work DIR [--rounds N]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { Browser } from '../tools/report/tests/browser/chromium.mjs';

const args = { rounds: '5' };
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['report', 'chromium', 'work']) args[name] = path.resolve(args[name]);
fs.mkdirSync(args.work, { recursive: true });

const SITES = 10000, BLOCKS = 100000;
// A fixed generator, so every run measures the same report.
let seed = 12345;
function next() { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed >> 8; }
const parts = [];
for (let i = 0; i < BLOCKS; ++i) {
  const site = next() % SITES;
  const size = 1 + (next() % 512);
  parts.push(`src/module${site % 97}/file${site}.cpp(${10 + (site % 900)}) Addr 0x${(0x10000000 + i * 0x400).toString(16)} size ${size}\r\n`);
  for (let at = 0; at < size; at += 16) {
    let row = '';
    for (let k = at; k < Math.min(size, at + 16); ++k) row += (next() & 255).toString(16).padStart(2, '0') + ' ';
    parts.push(row + '\r\n');
  }
}
const input = path.join(args.work, 'scale.log');
fs.writeFileSync(input, parts.join(''));
const page = path.join(args.work, 'scale.html');

const t0 = process.hrtime.bigint();
const run = spawnSync(args.report, ['--format', 'html', input], { maxBuffer: 1 << 30 });
const toolMs = Number(process.hrtime.bigint() - t0) / 1e6;
if (run.status !== 1) throw new Error('kavra-report: ' + run.status + ' ' + run.stderr);
fs.writeFileSync(page, run.stdout);

function median(v) { return v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)]; }
const timing = { load: [], sort: [], filter: [] };
const browser = await Browser.launch(args.chromium, path.join(args.work, 'profiles'));
try {
  for (let r = 0; r < Number(args.rounds); ++r) {
    const tab = await browser.newPage();
    const start = Date.now();
    await tab.open(pathToFileURL(page).href);
    while (!(await tab.eval('document.body.dataset.ready === "true"'))) await new Promise((res) => setTimeout(res, 5));
    timing.load.push(Date.now() - start);
    const painted = 'new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))';
    timing.sort.push(await tab.eval(`(async () => { const t = performance.now();
      document.querySelector('#sites th[data-key="site"] button').click(); await ${painted};
      return performance.now() - t; })()`));
    timing.filter.push(await tab.eval(`(async () => { const t = performance.now(); const f = document.getElementById('filter');
      f.value = 'file12'; f.dispatchEvent(new Event('input')); await ${painted}; return performance.now() - t; })()`));
    const rows = await tab.eval(`document.querySelectorAll('#sites tr.site-row').length`);
    if (rows === 0 || tab.problems.length) throw new Error('page broken: ' + rows + ' rows; ' + tab.problems.join('; '));
    await browser.send('Target.closeTarget', { targetId: (await browser.send('Target.getTargets')).targetInfos
      .find((t) => t.type === 'page' && t.url.endsWith('scale.html')).targetId });
  }
} finally {
  await browser.close();
}

const mb = (n) => (n / 1e6).toFixed(1) + ' MB';
console.log(`| ${BLOCKS.toLocaleString('en-US')} blocks at ${SITES.toLocaleString('en-US')} sites | |`);
console.log('|---|---|');
console.log(`| report text | ${mb(fs.statSync(input).size)} |`);
console.log(`| page (default --dump-bytes 64) | ${mb(fs.statSync(page).size)} |`);
console.log(`| kavra-report --format html | ${toolMs.toFixed(0)} ms |`);
console.log(`| page drawn, from navigation (median of ${args.rounds}) | ${median(timing.load)} ms |`);
console.log(`| sort all sites by name, to the next frame | ${median(timing.sort).toFixed(0)} ms |`);
console.log(`| filter to "file12", to the next frame | ${median(timing.filter).toFixed(0)} ms |`);
