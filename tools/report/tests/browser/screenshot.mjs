// SPDX-License-Identifier: MIT
// A picture of an HTML report for the README: the page at 1280 pixels wide, whole, with the
// dump of the third site's first block opened.
//
//   node screenshot.mjs --chromium PATH --page FILE.html --out FILE.png --work DIR
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { Browser } from './chromium.mjs';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = path.resolve(process.argv[i + 1]);
const browser = await Browser.launch(args.chromium, args.work);
try {
  const page = await browser.newPage();
  await page.open(pathToFileURL(args.page).href);
  await page.click('#sites tr.site-row:nth-child(3) button.expand');
  const height = await page.eval('Math.ceil(document.documentElement.scrollHeight)');
  await page.send('Emulation.setDeviceMetricsOverride', { width: 1280, height, deviceScaleFactor: 1, mobile: false });
  await page.eval('window.scrollTo(0, 0)');
  await page.screenshot(args.out);
  if (page.problems.length) throw new Error(page.problems.join('\n'));
} finally {
  await browser.close();
}
