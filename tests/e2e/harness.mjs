// Starts the program the way a user would, in a private home of its own, and
// drives it through the test build's control socket.

import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { inspect, promisify } from 'node:util';
import { storeMessages } from '../../frontend/src/record_store.js';

export const ORVELLE = process.env.ORVELLE_BIN;
if (!ORVELLE) throw new Error('ORVELLE_BIN must name the program under test');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits end on what they wait for; their limits only bound a failure. A
// machine that runs more than it has cores for (several engines of one run,
// other runs beside it) gets more time in proportion, up to four times the
// limit an idle one gets. ORVELLE_TEST_TIME_FACTOR sets the factor outright.
export function timeFactor() {
  const fixed = Number(process.env.ORVELLE_TEST_TIME_FACTOR);
  if (fixed > 0) return fixed;
  const perCore = os.loadavg()[0] / os.availableParallelism();
  return Math.min(4, Math.max(1, perCore));
}
export const budget = (ms) => Math.round(ms * timeFactor());

// The longest any one wait may take on an idle machine before it fails.
export const WAIT_MS = 45000;

const shown = (value) => inspect(value, { depth: 4, breakLength: Infinity, maxStringLength: 400 });

// Waits until `predicate` answers with something truthy and hands that back.
// On failure the error says what the predicate last answered (or what
// `seen` describes), so that a failure shows the state it ended in.
// `options` is the limit in ms, or { timeout, seen, interval }.
export async function waitFor(predicate, what, options = {}) {
  const { timeout = WAIT_MS, seen, interval = 50 } = typeof options === 'number' ? { timeout: options } : options;
  const limit = budget(timeout);
  const deadline = Date.now() + limit;
  let last;
  for (;;) {
    last = await predicate();
    if (last) return last;
    if (Date.now() > deadline) {
      let state = last === undefined || last === false || last === null ? '' : `; last saw ${shown(last)}`;
      if (seen) {
        try { state = `; last saw ${shown(await seen())}`; } catch (error) { state = `; looking failed: ${error.message}`; }
      }
      throw new Error(`timed out after ${(limit / 1000).toFixed(0)} s waiting for ${what}${state}`);
    }
    await sleep(interval);
  }
}

// Private runtime, data and cache folders, so tests never share a lock or
// local storage unless they mean to.
export function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvelle-test-'));
  const dirs = { root, run: path.join(root, 'run'), data: path.join(root, 'data'), cache: path.join(root, 'cache') };
  for (const dir of [dirs.run, dirs.data, dirs.cache]) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  homes.push(root);
  return dirs;
}

// The homes go with the test process: each holds an engine's caches, and a
// day of test runs would otherwise fill the temporary folder.
const homes = [];
process.on('exit', () => {
  if (process.env.ORVELLE_KEEP_HOMES) return;
  for (const root of homes) {
    try { fs.rmSync(root, { recursive: true, force: true, maxRetries: 2 }); } catch { /* still in use: leave it */ }
  }
});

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
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
      this.ended = { code, signal };
      resolve(this.ended);
    }));
  }

  static async start(home, { env = {}, waitForShell = true, args = [] } = {}) {
    const e = homeEnv(home, env);
    const child = spawn(ORVELLE, args, { env: e, stdio: ['ignore', 'pipe', 'pipe'] });
    const instance = new Instance(child, e.ORVELLE_TEST_CONTROL);
    if (waitForShell) await instance.waitForShell();
    return instance;
  }

  async connect() {
    let refused;
    this.socket = await waitFor(async () => {
      if (this.ended) throw new Error(`the program ended (${shown(this.ended)}) before its control socket came up: ${this.stderr}`);
      try {
        return await new Promise((resolve, reject) => {
          const s = net.createConnection(this.socketPath, () => resolve(s));
          s.once('error', reject);
        });
      } catch (error) {
        refused = error.code;
        return null;
      }
    }, 'the control socket', { seen: () => `${refused}; the program's output: ${this.stderr}` });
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
    const limit = budget(timeout);
    let timer;
    const answer = await new Promise((resolve, reject) => {
      this.waiting.set(id, resolve);
      timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`${message.op}: no answer within ${limit} ms`));
      }, limit);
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
    let state;
    await this.waitFor(async () => {
      try {
        state = await this.eval("return { ready: document.readyState, icon: !!document.querySelector('#brandIcon')?.src }");
        return state.ready === 'complete' && state.icon;
      } catch (error) {
        // An instance that has ended never loads: say so at once.
        if (this.ended) throw new Error(`the program ended (${shown(this.ended)}) before its page loaded: ${this.stderr}`);
        state = error.message;
        return false;
      }
    }, 'the shell page to load', { seen: () => state });
  }

  // The same wait as the module's waitFor; `options` is the limit in ms or
  // { timeout, seen }.
  waitFor(predicate, what, options) { return waitFor(predicate, what, options); }

  // The chart views, as the control socket reports them.
  async charts() {
    return (await this.request({ op: 'views' })).filter((v) => v.label.startsWith('chart-'));
  }

  // Waits until the window manager has placed the window at its first size,
  // and hands back the window as the control socket reports it.
  placedWindow() {
    let last;
    return this.waitFor(async () => {
      last = await this.request({ op: 'window' });
      return last.xid && last.width === 1280 ? last : null;
    }, 'the window to be placed', { seen: () => last });
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
    }
    this.socket?.destroy();
    return this.exited;
  }
}

export const charts = (instance) => instance.charts();

// Runs `body` with an instance of its own in a fresh home, without the
// page's default tab, and stops the instance whatever the outcome.
export async function withInstance(body, { env = {}, keepDefaultTab = false } = {}) {
  const instance = await Instance.start(makeHome(), { env });
  try {
    if (!keepDefaultTab) await closeDefaultTab(instance);
    return await body(instance);
  } finally {
    await instance.stop();
  }
}

// Waits until the view has finished loading the page at `pathname`.
export function pageLoaded(instance, label, pathname) {
  const js = `return { ready: document.readyState, path: location.pathname }`;
  let last;
  return instance.waitFor(async () => {
    // A script sent to a page that is being left may never answer: ask again.
    try { last = await instance.eval(js, label, 2000); } catch (error) { last = error.message; return false; }
    return last.ready === 'complete' && last.path === pathname;
  }, `${label} to show ${pathname}`, { seen: () => last });
}

// Opens a chart view on `url` through the command the shell page sends, and
// waits until the page has loaded; hands back the view's label.
export async function openChart(instance, url, rect = { x: 48, y: 32, width: 800, height: 600 }, theme = 'dark') {
  const label = `chart-${randomUUID()}`;
  const answer = await instance.invoke('open_chart', { label, url, theme, ...rect });
  if (!answer.ok) throw new Error(`open_chart ${url}: ${answer.value}`);
  await pageLoaded(instance, label, new URL(url).pathname);
  return label;
}

// The shell page opens its default tab at start-up. Tests that place and
// count chart views of their own close it first, once it exists.
// A home whose profile holds these stored records, sent by the shell page to
// the program in a first run as a user's earlier session would have left
// them. They go in once the page has stored its own default tab, so that its
// start-up does not write over them.
export async function profileWith(records) {
  const home = makeHome();
  const instance = await Instance.start(home);
  try {
    await instance.waitFor(async () => (JSON.parse(await instance.eval("return localStorage.getItem('tabs')")) ?? []).length > 0,
      'the default tab to be stored', 60000);
    await storeRecords(instance, Object.entries(records).map(([key, value]) => [key, JSON.stringify(value)]));
    await instance.request({ op: 'close', label: 'main' });
    assert.equal((await instance.exited).code, 0);
  } finally {
    await instance.stop();
  }
  return home;
}

// Sends records to the program as the shell page's store does ([key, text
// or null]), every message posted before the answer comes back, without
// waiting for the program's answers.
export async function storeRecords(instance, entries) {
  const batch = `test-${Math.random()}`;
  const posts = storeMessages(entries, batch)
    .map((message) => JSON.stringify(JSON.stringify({ cmd: 'store_records', args: message })))
    .map((text) => `window.webkit.messageHandlers.orvelle.postMessage(${text});`);
  await instance.eval(`${posts.join('\n')} return true`);
}

// The records file of a home, as the program wrote it: key to parsed value.
export function recordsOnDisk(home) {
  const text = fs.readFileSync(recordsPath(home), 'utf8');
  const { records } = JSON.parse(text);
  return Object.fromEntries(Object.entries(records).map(([key, value]) => [key, key === 'updateClientId' ? value : JSON.parse(value)]));
}

export const DATA_FOLDER = 'com.velmaro.charts.desktop';
export const recordsPath = (home) => path.join(home.data, DATA_FOLDER, 'shell-records.json');

// The message dialogs the program shows the user.
export const notices = (instance) => instance.request({ op: 'notices' });

// The program's own engine helpers (web and network processes), found by parent.
export function helpersOf(pid) {
  const children = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid) children.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return children;
}


// The engine's network process of the program `pid` that has a connection
// open to this port: the one that loads the chart views' pages, not the
// shell page's. Null while there is none.
export function networkProcessConnectedTo(pid, port) {
  const hexPort = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const sockets = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6'].filter((t) => fs.existsSync(t))) {
    for (const line of fs.readFileSync(table, 'utf8').split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      // remote address, state ESTABLISHED, inode
      if (fields.length > 9 && fields[2].endsWith(hexPort) && fields[3] === '01') sockets.add(fields[9]);
    }
  }
  for (const helper of helpersOf(pid)) {
    try {
      if (!fs.readFileSync(`/proc/${helper}/comm`, 'utf8').startsWith('WebKitNetwork')) continue;
      for (const fd of fs.readdirSync(`/proc/${helper}/fd`)) {
        const target = fs.readlinkSync(`/proc/${helper}/fd/${fd}`);
        if (sockets.has(/^socket:\[(\d+)\]$/.exec(target)?.[1])) return helper;
      }
    } catch {
      // Gone meanwhile.
    }
  }
  return null;
}

// A new program whose default tab has reached the disk.
export async function startedWithDefaultTab(home, env = {}) {
  const instance = await Instance.start(home, { env });
  await instance.waitFor(() => fs.existsSync(recordsPath(home)) && (recordsOnDisk(home).tabs ?? []).length > 0,
    'the default tab on the disk');
  return instance;
}


// Ends the program as asked and hands back how long it took and its code.
export async function timedEnd(instance, end) {
  const started = Date.now();
  await end();
  const { code, signal } = await instance.exited;
  return { code, signal, ms: Date.now() - started };
}

// The label of the chart view the shell page opens by itself at start.
export async function defaultTabLabel(instance) {
  return instance.waitFor(async () => {
    const views = await instance.request({ op: 'views' });
    return views.find((v) => v.label.startsWith('chart-'))?.label;
  }, 'the shell page\'s default tab');
}

// Closes the shell page's default tab; `label` when it was found before.
export async function closeDefaultTab(instance, label) {
  const answer = await instance.invoke('close_chart', { label: label ?? await defaultTabLabel(instance) });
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

// Waits until the window shows each colour at its point, [x, y, colour],
// and hands back the window's pixels; on failure says what the points showed.
// A colour is '#rrggbb', or a test of the pixel's '#rrggbb' where no one
// colour is known (a translucent box drawn on a background).
export async function waitForPaint(xid, points, what) {
  let shot;
  const shows = ([x, y, colour]) => (typeof colour === 'function' ? colour(shot.at(x, y)) : shot.at(x, y) === colour);
  return waitFor(() => {
    shot = grabWindow(xid);
    return points.every(shows) ? shot : null;
  }, what, { seen: () => points.map(([x, y]) => `${x},${y} ${shot?.at(x, y)}`).join(', ') });
}

export const FAILED_LOAD_TITLE = 'Could not load this chart';

// What a chart view's page is: the program's page for a failed load (with
// the engine's reason), or another page with its title, load state and
// path. Its pixels alone cannot say: a dark view that has painted nothing
// yet and that page share one background, #161920.
export async function viewShows(instance, label) {
  try {
    return await instance.eval(`return document.title === ${JSON.stringify(FAILED_LOAD_TITLE)}
      ? { failedLoad: document.querySelector('.reason')?.textContent ?? '' }
      : { title: document.title, ready: document.readyState, path: location.pathname }`, label, 2000);
  } catch (error) {
    return { unanswered: error.message };
  }
}

// Waits until the chart view `label` has painted its page: each point of
// the window ([x, y, '#rrggbb']) shows its colour, one that only that page
// paints. A view that shows the failed-load page instead fails at once, as
// it would never paint the page; a timeout says what the points showed and
// what the view's page was.
export async function waitForChartPaint(instance, xid, label, points, what) {
  let shot;
  let page;
  return waitFor(async () => {
    shot = grabWindow(xid);
    if (points.every(([x, y, colour]) => shot.at(x, y) === colour)) return shot;
    page = await viewShows(instance, label);
    if (page.failedLoad !== undefined) throw new Error(`${what}: the view shows the failed-load page instead: ${page.failedLoad}`);
    return null;
  }, what, { seen: () => `${points.map(([x, y]) => `${x},${y} ${shot?.at(x, y)}`).join(', ')}; the view shows ${shown(page)}` });
}

export function saveScreenshot(xid, file) {
  execFileSync('import', ['-silent', '-window', String(xid), file]);
}

// Saves the window's picture as `name` in ORVELLE_SCREENSHOT_DIR, when set.
export function screenshot(xid, name) {
  if (process.env.ORVELLE_SCREENSHOT_DIR) saveScreenshot(xid, path.join(process.env.ORVELLE_SCREENSHOT_DIR, name));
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

// Clicks on `selector` and waits until its page has the keyboard focus, so
// that keys sent next reach the window. The window manager gives the window
// the focus for the click in its own time, and a key sent before then goes
// to whichever window had it.
export async function clickForKeys(instance, xid, selector, { view = 'shell' } = {}) {
  await clickOn(instance, xid, selector, { view });
  await instance.waitFor(() => instance.eval('return document.hasFocus()', view).catch(() => false),
    `the ${view} page to have the keyboard focus`);
}

// GTK's file chooser, once it is shown.
export function fileChooserWindow() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^Select File$').split('\n').find(Boolean) ?? null;
  } catch {
    return null;
  }
}

// Chooses `file` in the file chooser a click has opened, as a person would:
// Ctrl+L opens the chooser's location entry for the path. Keys typed while
// the entry is still opening can be lost, so a chooser still open afterwards
// gets the path again. `shot` names a screenshot of the first attempt.
export async function chooseFile(instance, file, { shot } = {}) {
  const chooser = await instance.waitFor(() => fileChooserWindow(), 'the file chooser');
  for (let attempt = 1; ; attempt += 1) {
    xdotool('windowactivate', '--sync', chooser);
    xdotool('key', '--clearmodifiers', 'ctrl+l');
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', 30, file);
    if (attempt === 1 && shot) screenshot(chooser, shot);
    xdotool('key', 'Return');
    const closed = await instance.waitFor(() => fileChooserWindow() === null, 'the chooser to close', 5000).catch(() => false);
    if (closed) return;
    if (attempt === 3) throw new Error(`the file chooser did not take the typed path ${file}`);
  }
}

const run = promisify(execFile);

// The window that announces the window manager on the root window, once a
// window manager runs: the root's _NET_SUPPORTING_WM_CHECK names a window
// whose own property names itself. The root keeps the property after its
// window manager has gone, so the second look tells a running one from a
// stale announcement.
async function announcedManager() {
  const id = (text) => /window id # (0x[0-9a-f]+)/.exec(text)?.[1];
  const root = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).catch((e) => ({ stdout: '', stderr: e.message }));
  const check = id(root.stdout);
  if (!check) return { running: false, root: (root.stdout + root.stderr).trim() };
  const own = await run('xprop', ['-id', check, '_NET_SUPPORTING_WM_CHECK']).catch((e) => ({ stdout: '', stderr: e.message }));
  return { running: id(own.stdout) === check, window: check, root: root.stdout.trim(), check: (own.stdout + own.stderr).trim() };
}

// A window manager (openbox) on the test's X server, as a desktop runs one:
// moving, resizing, maximising and minimising are its work. It gets private
// XDG folders; its output is kept for whoever reads a failure. The promise
// settles once it manages the screen, and rejects at once when it ends
// before that (as it does when another one manages the screen already).
export async function startWindowManager() {
  // One that runs already is not this one: only a new announcement counts.
  const earlier = await announcedManager();
  const home = makeHome();
  const config = path.join(home.root, 'config');
  fs.mkdirSync(config, { mode: 0o700 });
  const child = spawn('openbox', [], {
    env: { ...process.env, XDG_RUNTIME_DIR: home.run, XDG_DATA_HOME: home.data, XDG_CACHE_HOME: home.cache, XDG_CONFIG_HOME: config },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const manager = new WindowManager(child);
  const ended = () => new Error(`the window manager ended (${manager.ended.error ?? shown(manager.ended)}) before it managed the screen: ${manager.output}`);
  let seen;
  const managing = waitFor(async () => {
    if (manager.ended) throw ended();
    seen = await announcedManager();
    return seen.running && !(earlier.running && seen.window === earlier.window);
  }, 'the window manager to manage the screen', { seen: () => ({ ...seen, output: manager.output }) });
  const endedFirst = manager.exited.then(() => { throw ended(); });
  for (const settled of [managing, endedFirst]) settled.catch(() => {});
  try {
    await Promise.race([managing, endedFirst]);
  } catch (error) {
    await manager.stop();
    throw error;
  }
  return manager;
}

class WindowManager {
  constructor(child) {
    this.child = child;
    this.output = '';
    child.stdout.on('data', (d) => { this.output += d; });
    child.stderr.on('data', (d) => { this.output += d; });
    this.exited = new Promise((resolve) => {
      child.on('error', (error) => { this.ended = { error: error.message }; resolve(this.ended); });
      // Once its output has all been read.
      child.on('close', (code, signal) => { this.ended ??= { code, signal }; resolve(this.ended); });
    });
  }

  // Stops the window manager and waits until it has gone, so that the next
  // one (or the next suite's) never meets it.
  async stop() {
    if (this.ended) return this.ended;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), budget(10000));
    try {
      return await this.exited;
    } finally {
      clearTimeout(timer);
    }
  }
}
