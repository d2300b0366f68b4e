// SPDX-License-Identifier: MIT
// Drives Debian's chromium through the DevTools protocol over a pipe (--remote-debugging-pipe:
// commands on the browser's fd 3, answers and events on its fd 4, each message ended by a NUL),
// so nothing but node itself is needed and no port is opened.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export class Browser {
  // `profileParent` is where the fresh profile directory goes (inside the build tree).
  static async launch(executable, profileParent) {
    fs.mkdirSync(profileParent, { recursive: true });
    const profile = fs.mkdtempSync(path.join(profileParent, 'profile-'));
    const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
                  '--remote-debugging-pipe', '--window-size=1280,900', 'about:blank'];
    // The sandbox needs user namespaces that root may not use; only root goes without it.
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    const child = spawn(executable, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    const browser = new Browser(child, profile);
    child.stderr.on('data', (chunk) => { browser.stderr += chunk; });
    await browser.send('Browser.getVersion');
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.stderr = '';
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    this.exited.then(() => {
      for (const { reject } of this.pending.values()) reject(new Error('chromium exited\n' + this.stderr));
      this.pending.clear();
    });
    let buffered = Buffer.alloc(0);
    child.stdio[4].on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      let end;
      while ((end = buffered.indexOf(0)) >= 0) {
        const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
        buffered = buffered.subarray(end + 1);
        this.dispatch(message);
      }
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiter = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (!waiter) return;
      if (message.error) waiter.reject(new Error(waiter.method + ': ' + message.error.message));
      else waiter.resolve(message.result);
      return;
    }
    for (const listener of this.listeners) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  // A new tab with the domains the tests watch enabled, collecting what the page reports.
  async newPage() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, sessionId);
    this.listeners.push((m) => { if (m.sessionId === sessionId) page.onEvent(m); });
    for (const domain of ['Page', 'Runtime', 'Log']) await page.send(domain + '.enable');
    return page;
  }

  async close() {
    try {
      await Promise.race([this.send('Browser.close'), this.exited]);
    } catch (e) {
      // Already gone.
    }
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

export class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.problems = []; // console errors, uncaught exceptions, error log entries
    this.dialogs = [];
    this.waiters = [];
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  onEvent(m) {
    const p = m.params;
    if (m.method === 'Runtime.consoleAPICalled' && (p.type === 'error' || p.type === 'assert')) {
      this.problems.push('console.' + p.type + ': ' + p.args.map((a) => a.value ?? a.description).join(' '));
    } else if (m.method === 'Runtime.exceptionThrown') {
      const d = p.exceptionDetails;
      this.problems.push('exception: ' + (d.exception ? d.exception.description : d.text));
    } else if (m.method === 'Log.entryAdded' && p.entry.level === 'error') {
      this.problems.push('log (' + p.entry.source + '): ' + p.entry.text);
    } else if (m.method === 'Page.javascriptDialogOpening') {
      this.dialogs.push(p.message);
      this.send('Page.handleJavaScriptDialog', { accept: true }).catch(() => {});
    }
    this.waiters = this.waiters.filter((w) => !(w.method === m.method && (w.resolve(p), true)));
  }

  waitFor(method) { return new Promise((resolve) => this.waiters.push({ method, resolve })); }

  async open(url) {
    const loaded = this.waitFor('Page.loadEventFired');
    const { errorText } = await this.send('Page.navigate', { url });
    if (errorText) throw new Error('cannot open ' + url + ': ' + errorText);
    await loaded;
  }

  // The value of `expression` in the page; a thrown exception fails.
  async eval(expression) {
    const r = await this.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) {
      throw new Error('in page: ' + expression + '\n' + (r.exceptionDetails.exception?.description ?? r.exceptionDetails.text));
    }
    return r.result.value;
  }

  // A real mouse click in the middle of the element that `selector` finds.
  async click(selector) {
    const box = await this.eval(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
      if (!e) return null; e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
    if (!box) throw new Error('nothing to click at ' + selector);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
    }
  }

  // Types `text` into the field at `selector` as keyboard input, in place of what it held.
  async type(selector, text) {
    await this.eval(`(() => { const e = document.querySelector(${JSON.stringify(selector)}); e.focus(); e.select(); })()`);
    if (text) {
      await this.send('Input.insertText', { text });
      return;
    }
    for (const type of ['keyDown', 'keyUp']) {
      await this.send('Input.dispatchKeyEvent', { type, key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
    }
  }

  async screenshot(file) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: false });
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
  }
}
