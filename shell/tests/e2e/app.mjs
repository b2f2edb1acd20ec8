// What a test receives (`app`): the WebDriver session of one program process
// plus helpers for the shell's test options, and what the runner needs to
// end that program however its cases ended.
import fs from 'node:fs';
import path from 'node:path';

import { LOAD_SLACK, PAGE_CALL } from './harness.mjs';
import { ended, endTree } from './processes.mjs';

export const TEST_TIMEOUT_MS = 30000 * LOAD_SLACK;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The bound of each call the runner makes around the cases (a screenshot,
// the page's description, a session's end): far beyond what one takes on a
// loaded machine, so only a program that no longer answers reaches it.
const AROUND_CASE_MS = 3000 * LOAD_SLACK;

export class App {
  // `launch()` starts a program: {session, program}, program a Process or null.
  constructor({ artifacts, work, launch }) {
    this.launch = launch;
    this.artifacts = artifacts;
    this.work = work;
    this.answersFile = path.join(work, 'dialog-answers.json');
    this.openerLog = path.join(work, 'opened-urls.txt');
    // The session as started and its program, shared with every case's view
    // of this app (a restart in a case replaces them for all).
    this.live = { session: null, program: null };
    // The calls of this view end once `signal` is aborted (undefined: never).
    this.signal = undefined;
  }

  // The same app as one case sees it: every call it makes through it ends
  // once `signal` is aborted, also after the runner has moved on.
  forCase(signal) {
    return Object.create(this, { signal: { value: signal } });
  }

  get base() {
    return this.live.session;
  }

  get session() {
    return this.live.session ? this.live.session.bound({ signal: this.signal }) : null;
  }

  get program() {
    return this.live.program;
  }

  async open() {
    const { session, program } = await this.launch();
    this.live.session = session;
    this.live.program = program;
    await this.session.setTimeouts({ script: TEST_TIMEOUT_MS });
    await this.ready();
  }

  // The session for the runner's own calls around a case: bounded, and
  // never ended by a case's end.
  around(timeout = AROUND_CASE_MS) {
    if (!this.base) throw new Error('no session');
    return this.base.bound({ signal: null, timeout });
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

  async screenshot(name, session = this.session) {
    // Let the page paint what the test just did before taking the picture.
    await session
      .executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150)));')
      .catch(() => {});
    const file = path.join(this.artifacts, `${name}.png`);
    fs.writeFileSync(file, await session.screenshot());
    return file;
  }

  // One line of what the page showed when a case failed (language, theme, open
  // dialogs, menus and tabs), so a failure seen only on another machine says
  // what the window was doing.
  async describePage() {
    if (!this.base) return 'no session';
    return this.around()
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

  // Closes the dialogs a failed case left open, as Escape or their close
  // button would, so that the next case's clicks reach the page; gives the
  // classes of those still open (a dialog whose work is still under way
  // refuses to close).
  async closeDialogs() {
    const session = this.around();
    const script = `const open = () => [...document.querySelectorAll('dialog[open]')];
      for (const dialog of open()) {
        dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
      }
      for (const dialog of open()) {
        const close = dialog.querySelector('[class$="-close"]:not([disabled])');
        if (close) close.click();
      }
      return open().map((d) => d.className);`;
    let left = [];
    for (let i = 0; i < 20; i++) {
      left = await session.execute(script);
      if (left.length === 0) return left;
      await sleep(100);
    }
    return left;
  }

  // Puts the preferences and keys back where every file starts (Spanish on
  // the system's appearance, no provider key) in this program's page.
  async forgetPreferences() {
    const session = this.around();
    await session.execute("localStorage.setItem('murvanto.ui.v1', JSON.stringify({ language: 'es', theme: 'system' }));");
    for (const provider of ['gemini', 'brisq']) {
      await session.executeAsync(
        `const [provider, done] = arguments;
         ${PAGE_CALL}('remove_provider_key', { provider }).then(() => done(true), () => done(false));`,
        provider,
      );
    }
  }

  // Closes the program and starts it again on the same data (a new session).
  async restart() {
    await this.close();
    await this.open();
  }

  // Ends the session. A program that does not end with it, or whose session
  // is lost, is ended by its process id with the processes it started;
  // `wait` says how long it may take to end by itself (0: not waited for
  // here; `leftover` gets it, for the runner's last look).
  async close({ wait = 0, leftover = () => {} } = {}) {
    if (!this.base) return;
    const program = this.program;
    const tree = program ? [program, ...program.descendants()] : [];
    let lost = false;
    try {
      await this.around().end();
    } catch (error) {
      console.log(`# ending the session failed: ${error.message}`);
      lost = true;
    }
    this.live.session = null;
    this.live.program = null;
    if (!program) return;
    if (lost) {
      console.log(`# the session was lost: its program (pid ${program.pid}) is ended`);
      await endTree(program);
      for (const member of tree) member.signal('SIGKILL');
      return;
    }
    if (wait === 0) {
      leftover(tree);
      return;
    }
    for (const member of tree) {
      if (await ended(member, wait)) continue;
      console.log(`# the program (pid ${program.pid}) had not ended ${wait / 1000} s after its session: it is ended`);
      for (const rest of tree) rest.signal('SIGKILL');
      break;
    }
  }

  // Waits until the embedded page has loaded.
  async ready() {
    const session = this.around(1000 * LOAD_SLACK);
    const end = Date.now() + 10000 * LOAD_SLACK;
    while (Date.now() < end) {
      const state = await session.execute('return [document.readyState, location.href];').catch(() => null);
      if (state && state[0] === 'complete' && state[1].startsWith('murvanto://app/')) return;
      await sleep(50);
    }
    throw new Error('the page did not load');
  }
}
