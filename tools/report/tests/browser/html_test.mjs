// SPDX-License-Identifier: MIT
// kavra-report's HTML page in a real browser: it loads from a file with no console error, its
// DOM holds the totals and the sites, sorting, filtering, the charts and the dumps work, names
// that are markup stay text, and the page loads nothing from the network.
//
//   node html_test.mjs --report PATH --chromium PATH --data DIR --work DIR
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { Browser } from './chromium.mjs';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['report', 'chromium', 'data', 'work']) {
  if (!args[name]) throw new Error('missing --' + name);
  args[name] = path.resolve(args[name]);
}
fs.rmSync(args.work, { recursive: true, force: true });
fs.mkdirSync(args.work, { recursive: true });

let failures = 0;
let group = '';
function check(ok, what, detail) {
  if (ok) return;
  ++failures;
  console.log(`FAIL [${group}] ${what}` + (detail === undefined ? '' : '\n    ' + JSON.stringify(detail)));
}
function same(actual, expected, what) {
  check(JSON.stringify(actual) === JSON.stringify(expected), what, { actual, expected });
}

function rows(values) { return values.map((v) => v.join(' ') + ' \r\n').join(''); }
function bytes(n, from) { return Array.from({ length: n }, (_, i) => ((from + i) & 255).toString(16).padStart(2, '0')); }
function chunk(list) { const out = []; for (let i = 0; i < list.length; i += 16) out.push(list.slice(i, i + 16)); return out; }

// Writes `text` as a report and runs kavra-report on it, then on what `extra` adds (more
// options or inputs); returns the page's path.
function makePage(name, text, extra, baseline) {
  const input = path.join(args.work, name);
  fs.writeFileSync(input, text);
  const options = ['--format', 'html'];
  if (baseline !== undefined) {
    fs.writeFileSync(input + '.baseline', baseline);
    options.push('--baseline', input + '.baseline');
  }
  const run = spawnSync(args.report, [...options, name, ...extra], { cwd: args.work, encoding: 'utf8', maxBuffer: 1 << 28 });
  // 3: a process in a frames file did not end well; its page is still written.
  if (run.status !== 0 && run.status !== 1 && run.status !== 3) {
    throw new Error(`kavra-report exited ${run.status}: ${run.error || run.stderr}`);
  }
  const page = path.join(args.work, 'page-' + Object.keys(pages).length + '.html');
  fs.writeFileSync(page, run.stdout);
  pages[name] = page;
  return page;
}
const pages = {};

const rowLabels = `Array.from(document.querySelectorAll('#sites tbody tr.site-row td.site > :first-child'), (e) => e.textContent)`;

// ---------------------------------------------------------------------------------------------
// An ordinary report with a baseline: four sites, a null record, program output around it.
const hello = '48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00'.split(' ');
const ordinary = '[app] starting\r\n' +
  'src/main.cpp(42) Addr 0x00a1b2c0 size 20\r\n' + rows([hello, ['de', 'ad', 'be', 'ef']]) +
  'src/util.c(7) Addr 0x00a1b000 size 3\r\n' + rows([['61', '62', '63']]) +
  '[app] still going\r\n' +
  'src/main.cpp(42) Addr 0x00a1a000 size 4\r\n' + rows([['01', '02', '03', '04']]) +
  'lib/pool.c(88) Addr 0x00a19000 size 100\r\n' + rows(chunk(bytes(100, 0x30))) +
  'zeta.c(1) Addr 0x00009000 size -16\r\n' +
  'UNKNOWN FILE(0) Addr 0x00000000 size 0\r\n';
const ordinaryPage = makePage('ordinary.log', ordinary,
  ['--source-link', 'https://example.org/repo/blob/main/{file}#L{line}'], 'src/util.c(7)\nsrc/main.cpp(42) 1\n');

const hostileNames = ['<img src=x onerror=alert(1)>', '</script><script>alert(2)</script>', '"><svg onload=alert(3)>',
                      'javascript:alert(4)', "'-alert(5)-'&amp;<!--", '</SCRIPT <img src=x onerror=alert(7)>'];
const hostile = hostileNames.map((n, i) => `${n}(${i + 1}) Addr 0x0000${i + 1}000 size 2\r\n41 42 \r\n`).join('');
const hostileFile = '<img src=x onerror=alert(6)>.log';
const hostilePage = makePage(hostileFile, hostile, ['--source-link', '{file}']);
// The same page without its policy: the escaping alone must keep every name text.
const unguardedPage = path.join(args.work, 'unguarded.html');
const hostileHtml = fs.readFileSync(hostilePage, 'utf8');
const unguardedHtml = hostileHtml.replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, '');
if (unguardedHtml === hostileHtml) throw new Error('the page has no policy to take out');
fs.writeFileSync(unguardedPage, unguardedHtml);

const emptyPage = makePage('empty.log', '[app] nothing leaked\n', []);

// The ordinary report's blocks split between two reports, merged by the tool.
const linuxPart = 'src/main.cpp(42) Addr 0x00a1b2c0 size 20\r\n' + rows([hello, ['de', 'ad', 'be', 'ef']]) +
  'lib/pool.c(88) Addr 0x00a19000 size 100\r\n' + rows(chunk(bytes(100, 0x30))) +
  'zeta.c(1) Addr 0x00009000 size -16\r\n';
const windowsPart = 'src/util.c(7) Addr 0x00a1b000 size 3\r\n' + rows([['61', '62', '63']]) +
  'src/main.cpp(42) Addr 0x00a1a000 size 4\r\n' + rows([['01', '02', '03', '04']]);
fs.writeFileSync(path.join(args.work, 'win32 run.log'), windowsPart);
const mergedPage = makePage('linux.log', linuxPart, ['win32 run.log']);
// A frames file from kavra-capture: one input per process, one of which crashed.
const framesPage = makePage('suite.frames', fs.readFileSync(path.join(args.data, 'suite.frames')), []);

// ---------------------------------------------------------------------------------------------
const server = http.createServer((req, res) => { ++server.hits; res.end('x'); });
server.hits = 0;
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await Browser.launch(args.chromium, path.join(args.work, 'profiles'));
try {
  const page = await browser.newPage();
  async function load(file) {
    page.problems = [];
    page.dialogs = [];
    await page.open(pathToFileURL(file).href);
    // The script marks the body when it has drawn everything.
    for (let i = 0; i < 100 && !(await page.eval('document.body.dataset.ready === "true"')); ++i) {
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // -------------------------------------------------------------------------------------------
  group = 'ordinary';
  await load(ordinaryPage);
  same(page.problems, [], 'no console errors, exceptions or policy violations');
  same(await page.eval(`['total-blocks', 'total-bytes', 'total-sites', 'new-sites', 'known-sites', 'null-blocks']
        .map((id) => document.getElementById(id).textContent)`), ['5', '127', '4', '3', '1', '1'], 'totals');
  same(await page.eval(rowLabels), ['lib/pool.c:88', 'src/main.cpp:42', 'src/util.c:7', 'zeta.c:1'],
       'rows, most bytes first');
  same(await page.eval(`Array.from(document.querySelectorAll('#sites tbody tr.site-row'),
        (r) => [r.querySelector('.blocks').textContent, r.querySelector('.bytes').textContent,
                r.querySelector('.status').textContent])`),
       [['1', '100', 'new'], ['2', '24', 'new: baseline allows 1 block'], ['1', '3', 'known'], ['1', '0', 'new']],
       'blocks, bytes and status of each row');
  same(await page.eval(`Array.from(document.querySelectorAll('#sites td.site a'), (a) => a.href)`),
       ['https://example.org/repo/blob/main/lib/pool.c#L88', 'https://example.org/repo/blob/main/src/main.cpp#L42',
        'https://example.org/repo/blob/main/src/util.c#L7', 'https://example.org/repo/blob/main/zeta.c#L1'],
       'each site links its line');
  same(await page.eval(`document.querySelector('#sites tr.site-row:nth-child(2) td.preview').textContent.trim()`),
       '48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00  |Hello, world!...|', 'first block previewed as hex and ASCII');
  same(await page.eval(`document.getElementById('nulls').textContent`),
       'Zero-size requests answered with null, not counted as leaks: UNKNOWN FILE:0', 'null records listed apart');

  // Sorting: each header in turn, and the same header again reverses it.
  const sorts = [
    ['bytes', ['zeta.c:1', 'src/util.c:7', 'src/main.cpp:42', 'lib/pool.c:88'], 'ascending'],
    ['site', ['lib/pool.c:88', 'src/main.cpp:42', 'src/util.c:7', 'zeta.c:1'], 'ascending'],
    ['site', ['zeta.c:1', 'src/util.c:7', 'src/main.cpp:42', 'lib/pool.c:88'], 'descending'],
    ['blocks', ['src/main.cpp:42', 'lib/pool.c:88', 'src/util.c:7', 'zeta.c:1'], 'descending'],
    ['status', ['lib/pool.c:88', 'zeta.c:1', 'src/main.cpp:42', 'src/util.c:7'], 'ascending'],
    ['bytes', ['lib/pool.c:88', 'src/main.cpp:42', 'src/util.c:7', 'zeta.c:1'], 'descending'],
  ];
  for (const [key, order, direction] of sorts) {
    await page.click(`#sites th[data-key="${key}"] button`);
    same(await page.eval(rowLabels), order, `sorted by ${key}, ${direction}`);
    same(await page.eval(`document.querySelector('#sites th[data-key="${key}"]').getAttribute('aria-sort')`),
         direction, `header of ${key} says ${direction}`);
  }

  // Filtering: typed text (any case, file or file:line) and the status, alone and together.
  const filters = [
    ['src/', '', ['src/main.cpp:42', 'src/util.c:7'], '2 of 4 sites'],
    ['MAIN.CPP:42', '', ['src/main.cpp:42'], '1 of 4 sites'],
    ['nothing-like-it', '', [], '0 of 4 sites'],
    ['', 'new', ['lib/pool.c:88', 'zeta.c:1'], '2 of 4 sites'],
    ['src/', 'known', ['src/util.c:7'], '1 of 4 sites'],
    ['.cpp', 'exceeded', ['src/main.cpp:42'], '1 of 4 sites'],
    ['', '', ['lib/pool.c:88', 'src/main.cpp:42', 'src/util.c:7', 'zeta.c:1'], '4 sites'],
  ];
  for (const [text, status, expected, shown] of filters) {
    await page.type('#filter', text);
    await page.eval(`(() => { const s = document.getElementById('status-filter'); s.value = ${JSON.stringify(status)};
                     s.dispatchEvent(new Event('change')); })()`);
    same(await page.eval(rowLabels), expected, `filter "${text}", status "${status}"`);
    same(await page.eval(`document.getElementById('shown').textContent`), shown, `count shown for "${text}"`);
  }

  // The first block on demand, then all of a site's blocks.
  await page.click('#sites tr.site-row:nth-child(2) button.expand');
  same(await page.eval(`document.querySelector('#sites tr.detail pre.dump').textContent`),
       '0000  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00  |Hello, world!...|\n' +
       '0010  de ad be ef' + ' '.repeat(36) + '  |....|', 'the first block dumped whole');
  await page.click('#sites tr.detail button.all-blocks');
  same(await page.eval(`Array.from(document.querySelectorAll('#sites tr.detail .blocks h4'), (e) => e.textContent)`),
       ['block 1 of 2: 0x00a1b2c0, 20 bytes', 'block 2 of 2: 0x00a1a000, 4 bytes'], 'all blocks listed');
  same(await page.eval(`document.querySelectorAll('#sites tr.detail .blocks pre')[1].textContent`),
       '0000  01 02 03 04' + ' '.repeat(36) + '  |....|', 'the second block dumped');
  await page.click('#sites tr.site-row:nth-child(1) button.expand');
  const poolDump = await page.eval(`document.querySelector('#sites tr.site-row:nth-child(1) + tr.detail pre').textContent`);
  same(poolDump.split('\n').slice(-2), ['0030  60 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f  |`abcdefghijklmno|',
                                        '... 36 more bytes not in this page'], 'a block past --dump-bytes says what is left out');
  await page.click('#sites tr.site-row:nth-child(1) button.expand');
  same(await page.eval(`document.querySelectorAll('#sites tr.detail').length`), 1, 'a detail closes again');

  // Charts: top sites by bytes and by blocks, bytes by block size.
  const bars = (id) => page.eval(`Array.from(document.querySelectorAll('#${id} g.bar'),
        (g) => [g.querySelector('text.label').textContent, g.querySelector('text.value').textContent])`);
  same(await bars('chart-bytes'), [['lib/pool.c:88', '100'], ['src/main.cpp:42', '24'], ['src/util.c:7', '3'],
                                   ['zeta.c:1', '0']], 'chart of sites by bytes');
  same(await bars('chart-blocks'), [['src/main.cpp:42', '2'], ['lib/pool.c:88', '1'], ['src/util.c:7', '1'],
                                    ['zeta.c:1', '1']], 'chart of sites by blocks');
  same(await bars('chart-sizes'), [['0 bytes or less (1 block)', '0'], ['3\u20134 bytes (2 blocks)', '7'],
                                   ['17\u201332 bytes (1 block)', '20'], ['65\u2013128 bytes (1 block)', '100']],
       'chart of leaked bytes by block size');
  const widths = await page.eval(`Array.from(document.querySelectorAll('#chart-bytes rect'), (r) => +r.getAttribute('width'))`);
  check(widths[0] > widths[1] && widths[1] > widths[2], 'bars grow with their value', widths);
  await page.click('#chart-bytes g.bar:nth-of-type(2) rect');
  same(await page.eval(rowLabels), ['src/main.cpp:42'], 'a bar filters the table to its site');
  same(page.problems, [], 'no console errors after using the page');

  // Nothing may come from the network, whatever the page is made to ask for.
  const probe = await fetch(origin + '/probe');
  check(probe.ok && server.hits === 1, 'the probe server answers');
  server.hits = 0;
  const violations = await page.eval(`(async () => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
      try { await fetch('${origin}/fetch'); } catch (e) { }
      const img = document.createElement('img'); img.src = '${origin}/img'; document.body.appendChild(img);
      const css = document.createElement('link'); css.rel = 'stylesheet'; css.href = '${origin}/css';
      document.head.appendChild(css);
      const js = document.createElement('script'); js.src = '${origin}/js'; document.body.appendChild(js);
      await new Promise((r) => setTimeout(r, 500));
      return seen.sort();
    })()`);
  same(violations, ['connect-src', 'img-src', 'script-src-elem', 'style-src-elem'], 'the policy refuses each load');
  same(server.hits, 0, 'no request reached the server');

  // -------------------------------------------------------------------------------------------
  for (const [name, file] of [['hostile', hostilePage], ['hostile, no policy', unguardedPage]]) {
    group = name;
    await load(file);
    if (file === hostilePage) same(page.problems, [], 'no console errors or policy violations');
    same(page.dialogs, [], 'no script of a name ran');
    same((await page.eval(rowLabels)).slice().sort(), hostileNames.map((n, i) => `${n}:${i + 1}`).sort(),
         'every name shown as its own text');
    same(await page.eval(`document.querySelectorAll('img, [onerror], [onload]').length`), 0, 'no element made from a name');
    same(await page.eval(`document.querySelectorAll('svg').length`), 3, 'the charts\' drawings alone');
    same(await page.eval(`document.scripts.length`), 2, 'only the page\'s own scripts');
    same(await page.eval(`document.title`), 'kavra leak report: ' + hostileFile, 'the title shows the file name as text');
    same(await page.eval(`Array.from(document.querySelectorAll('#sites td.site a'), (a) => new URL(a.href).protocol)`),
         hostileNames.map(() => 'file:'), 'no name gives its link a scheme');
  }

  group = 'merged';
  await load(mergedPage);
  same(page.problems, [], 'no console errors');
  same(await page.eval(`[document.querySelector('#inputs summary').textContent,
        ...Array.from(document.querySelectorAll('#inputs li'), (e) => e.textContent)]`),
       ['merged from 2 inputs', 'linux.log', 'win32 run.log'], 'the inputs listed');
  same(await page.eval('document.title'), 'kavra leak report: 2 inputs', 'the title counts the inputs');
  same(await page.eval(`Array.from(document.querySelectorAll('#sites td.inputs'), (td) =>
        Array.from(td.children, (e) => e.textContent))`),
       [['linux.log: 1 block, 100 bytes'], ['linux.log: 1 block, 20 bytes', 'win32 run.log: 1 block, 4 bytes'],
        ['win32 run.log: 1 block, 3 bytes'], ['linux.log: 1 block, 0 bytes']], 'each site names its inputs');
  await page.type('#filter', 'WIN32 RUN');
  same(await page.eval(rowLabels), ['src/main.cpp:42', 'src/util.c:7'], 'filtered by an input\'s name');
  await page.type('#filter', '');
  await page.click('#sites th[data-key="inputs"] button');
  same(await page.eval(rowLabels), ['src/main.cpp:42', 'lib/pool.c:88', 'src/util.c:7', 'zeta.c:1'],
       'sorted by the number of inputs');
  await page.click('#sites tr.site-row:nth-child(1) button.expand');
  await page.click('#sites tr.detail button.all-blocks');
  same(await page.eval(`Array.from(document.querySelectorAll('#sites tr.detail .blocks h4'), (e) => e.textContent)`),
       ['block 1 of 2: 0x00a1b2c0, 20 bytes, in linux.log', 'block 2 of 2: 0x00a1a000, 4 bytes, in win32 run.log'],
       'each block names its input');

  group = 'frames';
  await load(framesPage);
  same(page.problems, [], 'no console errors');
  same(await page.eval(`Array.from(document.querySelectorAll('#inputs li'), (e) => [e.textContent, e.className])`),
       [['suite.frames: a.exe (pid 10)', ''],
        ['suite.frames: c.exe (pid 12) (died of exception 0xc0000005 (access violation))', 'failed'],
        ['suite.frames: b.exe (pid 11)', '']], 'each process an input, the crashed one marked');
  same(await page.eval(rowLabels), ['x.c:1', 'y.c:2'], 'the processes\' sites');
  same(await page.eval(`Array.from(document.querySelectorAll('#sites td.inputs'), (td) => td.textContent)`),
       ['suite.frames: a.exe (pid 10): 1 block, 2 bytes', 'suite.frames: c.exe (pid 12): 1 block, 0 bytes'],
       'each site names its process');

  group = 'empty';
  await load(emptyPage);
  same(page.problems, [], 'no console errors');
  same(await page.eval(`[document.getElementById('total-blocks').textContent,
        document.querySelectorAll('#sites tbody tr').length, document.querySelector('#chart-bytes .empty').textContent]`),
       ['0', 0, 'no leaks'], 'an empty report says no leaks');
} finally {
  await browser.close();
  server.close();
}

if (failures) {
  console.log(`${failures} check(s) failed`);
  process.exit(1);
}
console.log('all browser checks passed');
