// End-to-end runner: starts WebKitWebDriver, opens a session on the real
// program for each test file and runs the file's tests in it.
//
//   node run.mjs --app PATH --artifacts DIR [--driver PROGRAM] [--filter TEXT] [FILE...]
//
// Without FILE it runs every tests/*.test.mjs in name order; a FILE that is
// not found from the current folder is looked up in tests/. Ends with
// "N passed, N failed, N skipped" and a non-zero status when anything failed,
// and exits then, whatever a failed case left open (a server, a timer, a
// process it started, a program that no longer answers).
//
// Every case is bounded: one that runs out of time is given up (its calls to
// the session end at once), what the program was doing is written to
// hang-<file>-<n>.txt, and the file's later cases are not run. A file that
// failed leaves nothing to the next: its program is ended (by its process id
// when it does not end with its session), its AI stand-ins are closed, and
// the next file starts from a page with nothing stored (no tab to restore),
// the preferences every file starts with and no provider key.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { App, TEST_TIMEOUT_MS } from './app.mjs';
import { closeLeftFakeAi, storageDir } from './fake-ai.mjs';
import { LOAD_SLACK, registered } from './harness.mjs';
import { recordHang } from './hang-record.mjs';
import { childrenRunning, ended, Process } from './processes.mjs';
import { Session, request } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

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

class CaseTimeout extends Error {}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new CaseTimeout(`${what} took longer than ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// What the next start would restore, removed while no program runs after a
// failed file: the page's stored state (its tabs and preferences) and the
// program's last source, which a page with nothing stored opens instead.
function forgetRestore() {
  fs.rmSync(path.join(storageDir(), '..', 'webview', 'localstorage'), { recursive: true, force: true });
  fs.rmSync(path.join(storageDir(), 'last-source.json'), { force: true });
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const work = path.join(options.artifacts, 'work');
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const opener = path.join(work, 'opener.sh');
  fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(work, 'opened-urls.txt')}'\n`, { mode: 0o755 });
  const appPath = fs.realpathSync(options.app);

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const log = fs.openSync(path.join(options.artifacts, 'webdriver.log'), 'w');
  const driver = spawn(options.driver, [`--port=${port}`], { stdio: ['ignore', log, log] });
  const driverProcess = new Process(driver.pid);
  // The programs (with their page's processes) whose sessions ended
  // normally, looked at once more before the runner exits.
  const closing = [];
  const counts = { passed: 0, failed: 0, skipped: 0 };
  try {
    await waitForDriver(base, driver);
    const appArgs = ['--automation', '--test-dialog-answers', path.join(work, 'dialog-answers.json'), '--url-opener', opener];
    // A session and the program its driver started for it: the driver's
    // child running the program that was not there before.
    const known = new Set();
    const launch = async () => {
      const session = await Session.start(base, { 'webkitgtk:browserOptions': { binary: options.app, args: appArgs } });
      const started = childrenRunning(driverProcess, appPath).filter((child) => !known.has(`${child.pid}:${child.start}`));
      for (const child of started) known.add(`${child.pid}:${child.start}`);
      return { session, program: started.length === 1 ? started[0] : null };
    };
    let cleanStart = false;
    for (const file of options.files) {
      registered.length = 0;
      await import(pathToFileURL(file).href);
      const tests = registered.splice(0).filter((t) => t.name.includes(options.filter));
      if (tests.length === 0) continue;
      const label = path.basename(file, '.test.mjs');
      console.log(`# ${label}`);
      const app = new App({ artifacts: options.artifacts, work, launch });
      const failed = await runFile(app, label, tests, counts, cleanStart);
      await app.close({ wait: failed ? 10000 : 0, leftover: (tree) => closing.push(...tree) });
      cleanStart = failed;
      if (failed) {
        // What the failed file's cases left open or set up, the next file
        // starts without: their AI stand-ins and the settings naming them,
        // and what the next start would restore.
        await closeLeftFakeAi().catch(() => {});
        forgetRestore();
      }
    }
  } finally {
    await endEverything(driver, driverProcess, closing);
  }
  console.log(`${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped`);
  return counts.failed === 0 && counts.passed > 0 ? 0 : 1;
}

// Runs one file's cases in one program; whether any failed.
async function runFile(app, label, tests, counts, cleanStart) {
  try {
    await app.open();
    if (cleanStart) {
      // After a failed file: its preferences and keys are forgotten, and
      // the page starts again on what is stored now.
      await app.forgetPreferences();
      await app.restart();
    }
  } catch (error) {
    for (const t of tests) console.log(`not ok - ${t.name}: no session: ${error.message}`);
    counts.failed += tests.length;
    return true;
  }
  let failed = false;
  let givenUp = null;
  for (const [index, t] of tests.entries()) {
    if (t.skip) {
      console.log(`ok - ${t.name} # SKIP ${t.skip === true ? '' : t.skip}`.trimEnd());
      counts.skipped++;
      continue;
    }
    if (givenUp) {
      console.log(`not ok - ${t.name}: not run: ${givenUp}`);
      counts.failed++;
      continue;
    }
    const controller = new AbortController();
    const began = Date.now();
    try {
      const bound = t.timeout ? t.timeout * LOAD_SLACK : TEST_TIMEOUT_MS;
      await withTimeout(t.fn(app.forCase(controller.signal)), bound, t.name);
      console.log(`ok - ${t.name} (${((Date.now() - began) / 1000).toFixed(1)} s)`);
      counts.passed++;
    } catch (error) {
      // Whatever the case still does ends here: its calls to the session
      // throw from now on, so it cannot act on the page the next case uses.
      controller.abort();
      console.log(`not ok - ${t.name}: ${error && error.stack ? error.stack : error}`);
      counts.failed++;
      failed = true;
      if (error instanceof CaseTimeout) {
        const record = await recordHang({
          artifacts: app.artifacts,
          label,
          index: index + 1,
          name: t.name,
          session: app.base,
          program: app.program,
          page: () => app.describePage(),
        }).catch((failure) => `not written: ${failure.message}`);
        console.log(`#   what the program was doing: ${record}`);
        givenUp = `an earlier case of this file ran out of time (${t.name})`;
      }
      await app.screenshot(`failure-${label}-${index + 1}`, app.around()).catch(() => {});
      console.log(`#   page: ${await app.describePage()}`);
      if (!givenUp) {
        const left = await app.closeDialogs().catch((failure) => [`unreadable (${failure.message})`]);
        if (left.length > 0) console.log(`#   dialogs still open: ${left.join(', ')}`);
      }
    }
  }
  return failed;
}

// The driver, the programs it started and anything a case started are ended
// before the runner exits: a process left behind would keep the caller of
// the suite waiting on its output.
async function endEverything(driver, driverProcess, closing) {
  for (const member of closing) {
    if (member.alive() && !(await ended(member, 10000))) {
      console.log(`# a program's process (pid ${member.pid}) had not ended after its session: it is ended`);
      member.signal('SIGKILL');
    }
  }
  const mine = new Process(process.pid).descendants();
  driver.kill('SIGTERM');
  if (!(await ended(driverProcess, 5000))) driverProcess.signal('SIGKILL');
  for (const member of mine) member.signal('SIGKILL');
}

// The runner exits once it has said its summary: a failed case's server,
// timer or wait still pending would otherwise hold the process open.
main()
  .then((status) => process.exit(status))
  .catch((error) => {
    console.error(error && error.stack ? error.stack : error);
    console.log('0 passed, 1 failed, 0 skipped');
    process.exit(1);
  });
