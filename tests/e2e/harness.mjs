// Starts the program the way a user would, in a private home of its own, and
// drives it through the test build's control socket.

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const ORVELLE = process.env.ORVELLE_BIN;
if (!ORVELLE) throw new Error('ORVELLE_BIN must name the program under test');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Private runtime, data and cache folders, so tests never share a lock or
// local storage unless they mean to.
export function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvelle-test-'));
  const dirs = { root, run: path.join(root, 'run'), data: path.join(root, 'data'), cache: path.join(root, 'cache') };
  for (const dir of [dirs.run, dirs.data, dirs.cache]) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  return dirs;
}

export function homeEnv(home, extra = {}) {
  return {
    ...process.env,
    XDG_RUNTIME_DIR: home.run,
    XDG_DATA_HOME: home.data,
    XDG_CACHE_HOME: home.cache,
    ORVELLE_TEST_CONTROL: path.join(home.root, 'control.sock'),
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
    NO_AT_BRIDGE: '1',
    ...extra,
  };
}

// A running instance: its process, its output and its control channel.
export class Instance {
  constructor(child, socketPath) {
    this.child = child;
    this.socketPath = socketPath;
    this.stderr = '';
    this.stdout = '';
    child.stderr.on('data', (d) => { this.stderr += d; });
    child.stdout.on('data', (d) => { this.stdout += d; });
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  }

  static async start(home, { env = {}, waitForShell = true, args = [] } = {}) {
    const e = homeEnv(home, env);
    const child = spawn(ORVELLE, args, { env: e, stdio: ['ignore', 'pipe', 'pipe'] });
    const instance = new Instance(child, e.ORVELLE_TEST_CONTROL);
    if (waitForShell) await instance.waitForShell();
    return instance;
  }

  async connect() {
    const deadline = Date.now() + 20000;
    for (;;) {
      try {
        this.socket = await new Promise((resolve, reject) => {
          const s = net.createConnection(this.socketPath, () => resolve(s));
          s.once('error', reject);
        });
        break;
      } catch {
        if (Date.now() > deadline) throw new Error(`control socket never came up: ${this.stderr}`);
        await sleep(50);
      }
    }
    this.buffer = '';
    this.waiting = new Map();
    this.nextId = 1;
    this.socket.on('data', (chunk) => {
      this.buffer += chunk;
      let newline;
      while ((newline = this.buffer.indexOf('\n')) >= 0) {
        const answer = JSON.parse(this.buffer.slice(0, newline));
        this.buffer = this.buffer.slice(newline + 1);
        this.waiting.get(answer.id)?.(answer);
        this.waiting.delete(answer.id);
      }
    });
  }

  // Answers may come in any order (a page's script can take its time), so
  // each request carries an id; one that gets no answer fails, not hangs.
  async request(message, timeout = 30000) {
    if (!this.socket) await this.connect();
    const id = this.nextId++;
    let timer;
    const answer = await new Promise((resolve, reject) => {
      this.waiting.set(id, resolve);
      timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`${message.op}: no answer within ${timeout} ms`));
      }, timeout);
      this.socket.write(JSON.stringify({ ...message, id }) + '\n');
    }).finally(() => clearTimeout(timer));
    if (answer.error) throw new Error(`${message.op}: ${answer.error}`);
    return answer.result;
  }

  eval(js, view = 'shell', timeout = 30000) { return this.request({ op: 'eval', view, js }, timeout); }

  // Calls a command from a page the way the shell page's client does, and
  // hands back the bridge's answer {ok, value} as it arrived.
  invoke(cmd, args = {}, view = 'shell') {
    const message = JSON.stringify(JSON.stringify({ cmd, args }));
    return this.eval(`return JSON.parse(await window.webkit.messageHandlers.orvelle.postMessage(${message}))`, view);
  }

  // The web view with this label as the control socket reports it, or null.
  async view(label) {
    return (await this.request({ op: 'views' })).find((v) => v.label === label) ?? null;
  }

  // Waits until the shell page has loaded its script and the style sheet.
  async waitForShell() {
    await this.waitFor(async () => {
      try {
        return await this.eval(
          "return document.readyState === 'complete' && !!document.querySelector('#brandIcon')?.src");
      } catch { return false; }
    }, 'the shell page to load');
  }

  async waitFor(predicate, what, timeout = 20000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await predicate();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
    }
    this.socket?.destroy();
    return this.exited;
  }
}

// The shell page opens its default tab at start-up. Tests that place and
// count chart views of their own close it first, once it exists.
export async function closeDefaultTab(instance) {
  const label = await instance.waitFor(async () => {
    const views = await instance.request({ op: 'views' });
    return views.find((v) => v.label.startsWith('chart-'))?.label;
  }, 'the shell page\'s default tab');
  const answer = await instance.invoke('close_chart', { label });
  if (!answer.ok) throw new Error(`closing the default tab: ${answer.value}`);
}

// The window's pixels as an RGB buffer, read from the X server.
export function grabWindow(xid) {
  const raw = execFileSync('import', ['-silent', '-window', String(xid), '-depth', '8', 'rgb:-'],
    { maxBuffer: 64 * 1024 * 1024 });
  const geometry = execFileSync('xwininfo', ['-id', String(xid)]).toString();
  const width = Number(/Width: (\d+)/.exec(geometry)[1]);
  const height = Number(/Height: (\d+)/.exec(geometry)[1]);
  return {
    width, height,
    at(x, y) {
      const i = (y * width + x) * 3;
      return '#' + [raw[i], raw[i + 1], raw[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('');
    },
  };
}

export function saveScreenshot(xid, file) {
  execFileSync('import', ['-silent', '-window', String(xid), file]);
}

export const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString();

// The middle of an element, in window coordinates, once it shows; `view`
// names the web view it lies in (a chart view lies at its own offset).
export async function centre(instance, selector, view = 'shell') {
  const rect = await instance.waitFor(() => instance.eval(`const r = document.querySelector(${JSON.stringify(selector)})?.getBoundingClientRect();
    return r && r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null`, view),
  `${selector} to show in ${view}`);
  if (view === 'shell') return rect;
  const at = (await instance.request({ op: 'views' })).find((v) => v.label === view);
  return { x: rect.x + at.x, y: rect.y + at.y };
}

// Clicks an element as a person would: once its page has seen the pointer
// arrive over it.
export async function clickOn(instance, xid, selector, { view = 'shell', button = 1 } = {}) {
  const hovered = `return !!document.querySelector(${JSON.stringify(selector)})?.matches(':hover')`;
  let moves = 0;
  let at;
  await instance.waitFor(async () => {
    if (moves > 0 && await instance.eval(hovered, view)) return true;
    // The element may still be moving (the tab strip fills in as start-up
    // goes on), so each look finds it anew. And a page learns where the
    // pointer is only when it moves: a window that opened under a resting
    // pointer, or a move to where it already was, tells the page nothing, so
    // each look moves it by one pixel.
    at = await centre(instance, selector, view);
    xdotool('mousemove', '--window', xid, at.x + (moves++ % 2), at.y);
    return false;
  }, `the pointer over ${selector}`).catch(async (error) => {
    // What the page and the X server see instead, for whoever reads the failure.
    const seen = await instance.eval(`return [...document.querySelectorAll(':hover')].pop()?.outerHTML.slice(0, 120)`, view)
      .catch((e) => String(e));
    const pointer = xdotool('getmouselocation', '--shell').replace(/\n/g, ' ');
    throw new Error(`${error.message}: hovered ${JSON.stringify(seen)}; pointer ${pointer}; window ${xid} at ${JSON.stringify(at)}`);
  });
  xdotool('click', button);
}
