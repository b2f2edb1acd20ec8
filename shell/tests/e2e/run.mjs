// End-to-end runner: starts WebKitWebDriver, opens a session on the real
// program for each test file and runs the file's tests in it.
//
//   node run.mjs --app PATH --artifacts DIR [--driver PROGRAM] [--filter TEXT] [FILE...]
//
// Without FILE it runs every tests/*.test.mjs in name order; a FILE that is
// not found from the current folder is looked up in tests/. Ends with
// "N passed, N failed, N skipped" and a non-zero status when anything failed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { closeAllTabs, LOAD_SLACK, PAGE_CALL, registered } from './harness.mjs';
import { Session, request } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const TEST_TIMEOUT_MS = 30000 * LOAD_SLACK;

function parseArgs(argv) {
  const options = { driver: 'WebKitWebDriver', files: [], filter: '' };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--app') options.app = path.resolve(value());
    else if (arg === '--artifacts') options.artifacts = path.resolve(value());
    else if (arg === '--driver') options.driver = value();
    else if (arg === '--filter') options.filter = value();
    else if (arg.startsWith('--')) throw new Error(`unknown option ${arg}`);
    else options.files.push(fs.existsSync(arg) ? path.resolve(arg) : path.join(here, 'tests', path.basename(arg)));
  }
  if (!options.app || !options.artifacts) throw new Error('usage: run.mjs --app PATH --artifacts DIR [FILE...]');
  if (options.files.length === 0) {
    const dir = path.join(here, 'tests');
    options.files = fs
      .readdirSync(dir)
      .filter((name) => name.endsWith('.test.mjs'))
      .sort()
      .map((name) => path.join(dir, name));
  }
  return options;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitForDriver(base, driver) {
  for (let i = 0; i < 200; i++) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with status ${driver.exitCode}`);
    try {
      const status = await request(base, 'GET', '/status');
      if (status.ready !== false) return;
    } catch {
      // not listening yet
    }
    await sleep(50);
  }
  throw new Error('WebKitWebDriver did not start');
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// What a test receives: the session plus helpers for the shell's test options.
class App {
  constructor(session, { artifacts, work, start }) {
    this.session = session;
    this.start = start;
    this.artifacts = artifacts;
    this.work = work;
    this.answersFile = path.join(work, 'dialog-answers.json');
    this.openerLog = path.join(work, 'opened-urls.txt');
  }

  // Calls a command through the page's channel: {ok: true, value} or {ok: false, error}.
  invoke(cmd, args = {}) {
    return this.session.executeAsync(
      `const [cmd, args, done] = arguments;
       ${PAGE_CALL}(cmd, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: error && error.message !== undefined ? error.message : String(error) }));`,
      cmd,
      args,
    );
  }

  // Records every event the shell sends to the page from now on. The page's
  // own listener still gets them unless `forward` is false (so a test can
  // send a drop or a progress event without the front-end acting on it).
  listen({ forward = true } = {}) {
    return this.session.execute(
      `const forward = arguments[0];
      if (!window.__e2eEvents) {
        window.__e2eEvents = [];
        let inner = window.__murvanto_emit;
        Object.defineProperty(window, '__murvanto_emit', {
          configurable: true,
          get() {
            return (event, payload) => {
              window.__e2eEvents.push({ event, payload });
              if (window.__e2eForward && typeof inner === 'function') inner(event, payload);
            };
          },
          set(fn) { inner = fn; },
        });
      }
      window.__e2eForward = forward;
      window.__e2eEvents.length = 0;`,
      forward,
    );
  }

  events() {
    return this.session.execute('return window.__e2eEvents || [];');
  }

  execute(script, ...args) {
    return this.session.execute(script, ...args);
  }

  // The answers the next dialogs give, in order (a path, a list of paths, or null).
  setDialogAnswers(answers) {
    fs.writeFileSync(this.answersFile, JSON.stringify(answers));
  }

  dialogRequests() {
    const file = `${this.answersFile}.requests`;
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  openedUrls() {
    if (!fs.existsSync(this.openerLog)) return [];
    return fs.readFileSync(this.openerLog, 'utf8').split('\n').filter(Boolean);
  }

  async screenshot(name) {
    // Let the page paint what the test just did before taking the picture.
    await this.session
      .executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150)));')
      .catch(() => {});
    const file = path.join(this.artifacts, `${name}.png`);
    fs.writeFileSync(file, await this.session.screenshot());
    return file;
  }

  // One line of what the page showed when a case failed (language, theme, open
  // dialogs, menus and tabs), so a failure seen only on another machine says
  // what the window was doing.
  async describePage() {
    return this.session
      .execute(
        `const texts = (css) => [...document.querySelectorAll(css)].map((e) => e.textContent.trim().slice(0, 60));
         return JSON.stringify({
           lang: document.documentElement.lang,
           theme: document.documentElement.getAttribute('data-theme'),
           dialogs: [...document.querySelectorAll('dialog[open]')].map((d) => d.className),
           fields: [...document.querySelectorAll('dialog[open] select, dialog[open] input')].map((e) => e.value + (e.disabled ? ' (disabled)' : '')),
           stored: localStorage.getItem('murvanto.ui.v1'),
           menu: texts('.mv-add-options button'),
           tabs: texts('.mv-dataset-tab-label'),
           banners: texts('.mv-banner'),
           empty: !!document.querySelector('.mv-empty'),
         });`,
      )
      .catch((error) => `unreadable (${error.message})`);
  }

  // Closes what a failed case left open (dialogs, then every tab, as a user
  // would) and puts the preferences back to Spanish on the system's
  // appearance, where every file starts.
  async forgetPageState() {
    await this.session.execute(
      "document.querySelectorAll('dialog[open]').forEach((d) => d.dispatchEvent(new Event('cancel', { cancelable: true })));",
    );
    await closeAllTabs(this).catch(() => {});
    await this.session.execute("localStorage.setItem('murvanto.ui.v1', JSON.stringify({ language: 'es', theme: 'system' }));");
  }

  // Closes the program and starts it again on the same data (a new session).
  async restart() {
    await this.session.end();
    this.session = await this.start();
    await this.session.setTimeouts({ script: TEST_TIMEOUT_MS });
    await this.ready();
  }

  // Waits until the embedded page has loaded.
  async ready() {
    for (let i = 0; i < 200; i++) {
      const state = await this.session.execute('return [document.readyState, location.href];').catch(() => null);
      if (state && state[0] === 'complete' && state[1].startsWith('murvanto://app/')) return;
      await sleep(50);
    }
    throw new Error('the page did not load');
  }
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const work = path.join(options.artifacts, 'work');
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const opener = path.join(work, 'opener.sh');
  fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(work, 'opened-urls.txt')}'\n`, { mode: 0o755 });

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const log = fs.openSync(path.join(options.artifacts, 'webdriver.log'), 'w');
  const driver = spawn(options.driver, [`--port=${port}`], { stdio: ['ignore', log, log] });
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  try {
    await waitForDriver(base, driver);
    for (const file of options.files) {
      registered.length = 0;
      await import(pathToFileURL(file).href);
      const tests = registered.splice(0).filter((t) => t.name.includes(options.filter));
      if (tests.length === 0) continue;
      const label = path.basename(file, '.test.mjs');
      console.log(`# ${label}`);
      const appArgs = ['--automation', '--test-dialog-answers', path.join(work, 'dialog-answers.json'), '--url-opener', opener];
      const start = () => Session.start(base, { 'webkitgtk:browserOptions': { binary: options.app, args: appArgs } });
      let session;
      try {
        session = await start();
      } catch (error) {
        for (const t of tests) console.log(`not ok - ${t.name}: no session: ${error.message}`);
        failed += tests.length;
        continue;
      }
      const app = new App(session, { artifacts: options.artifacts, work, start });
      let fileFailed = false;
      try {
        await session.setTimeouts({ script: TEST_TIMEOUT_MS });
        await app.ready();
        for (const [index, t] of tests.entries()) {
          if (t.skip) {
            console.log(`ok - ${t.name} # SKIP ${t.skip === true ? '' : t.skip}`.trimEnd());
            skipped++;
            continue;
          }
          try {
            await withTimeout(t.fn(app), t.timeout ? t.timeout * LOAD_SLACK : TEST_TIMEOUT_MS, t.name);
            console.log(`ok - ${t.name}`);
            passed++;
          } catch (error) {
            console.log(`not ok - ${t.name}: ${error && error.stack ? error.stack : error}`);
            failed++;
            fileFailed = true;
            await app.screenshot(`failure-${label}-${index + 1}`).catch(() => {});
            console.log(`#   page: ${await app.describePage()}`);
          }
        }
      } catch (error) {
        console.log(`not ok - ${label}: ${error.message}`);
        failed++;
        fileFailed = true;
      } finally {
        // A file that failed half-way may leave tabs and preferences in the
        // page's storage; the next file starts without them, so that one
        // failure is reported once, not again by every later file.
        if (fileFailed) await app.forgetPageState().catch(() => {});
        await app.session.end().catch((error) => console.log(`# ending the session failed: ${error.message}`));
      }
    }
  } finally {
    driver.kill('SIGTERM');
  }
  console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
  process.exitCode = failed === 0 && passed > 0 ? 0 : 1;
}

main().catch((error) => {
  console.error(error && error.stack ? error.stack : error);
  console.log('0 passed, 1 failed, 0 skipped');
  process.exitCode = 1;
});
