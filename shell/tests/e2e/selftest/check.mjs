// The runner's own check: runs the files of this folder through run-e2e.sh
// (each bound at its quiet-machine figure) and checks that the suite ends
// whatever its cases left open, says what a program that ran out of time was
// doing, ends a program that stopped answering by its process id, and gives
// every file after a failed one a clean start.
//
//   node check.mjs APP ARTIFACTS
import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [app, artifacts] = process.argv.slice(2);
if (!app || !artifacts) throw new Error('usage: check.mjs APP ARTIFACTS');
fs.rmSync(artifacts, { recursive: true, force: true });
const files = ['10-left-open', '20-clean-start', '30-after'].map((name) => path.join(here, `${name}.test.mjs`));

// Far beyond what the run takes; reaching it is the failure this checks for.
const BOUND_MS = 240000;
const run = spawn(path.join(here, '..', 'run-e2e.sh'), [app, artifacts, ...files], {
  env: { ...process.env, MURVANTO_E2E_LOAD_SLACK: '1' },
  stdio: ['ignore', 'pipe', 'inherit'],
  detached: true,
});
let output = '';
run.stdout.on('data', (chunk) => {
  output += chunk;
  process.stdout.write(chunk);
});
const timer = setTimeout(() => {
  console.log(`not ok - the runner had not ended after ${BOUND_MS / 1000} s`);
  process.kill(-run.pid, 'SIGKILL');
  process.exit(1);
}, BOUND_MS);
// Its output ends only once every process that holds it has ended.
const status = await new Promise((resolve) => run.on('close', (code) => resolve(code)));
clearTimeout(timer);

const work = path.join(artifacts, 'work');
const read = (name) => fs.readFileSync(path.join(work, name), 'utf8');
const gone = (pid) => !fs.existsSync(`/proc/${pid}`) || fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
const lines = output.split('\n');
const checks = [
  ['the run fails', () => assert.equal(status, 1)],
  ['the summary counts every case', () => assert.ok(lines.includes('4 passed, 4 failed, 0 skipped'), 'summary')],
  ['the case after a failed one finds no dialog', () => assert.ok(lines.some((l) => l.startsWith('ok - the next case finds no dialog open')))],
  [
    'a case that never ends is given up, and the later ones are not run',
    () => {
      assert.ok(lines.some((l) => l.startsWith('not ok - a case that never ends is given up: Error: a case that never ends is given up took longer than 3 s')));
      assert.ok(lines.some((l) => l.startsWith('not ok - a case after the one given up is not run: not run: an earlier case of this file ran out of time')));
    },
  ],
  [
    "the given-up case's waits end with it",
    () => assert.ok(lines.some((l) => l.startsWith('ok - the case given up in the file before does nothing more'))),
  ],
  [
    'what the program was doing is written',
    () => {
      const record = fs.readFileSync(path.join(artifacts, 'hang-10-left-open-3.txt'), 'utf8');
      assert.match(record, /^case: a case that never ends is given up$/m);
      assert.match(record, /^ +\d+ ms {2}shell:test_answer_later {2}\{"afterMs":600000,"value":null\}$/m);
      assert.match(record, /## threads of pid \d+ \(murvanto\)[^\n]*\n(gdb|eu-stack) /);
      assert.match(record, /#0 /);
    },
  ],
  ['the file after a failed one starts clean', () => assert.ok(lines.some((l) => l.startsWith('ok - nothing of the failed file is left')))],
  [
    'a program that stops answering is ended by its process id',
    () => {
      const pid = Number(read('stopped-program.txt'));
      assert.ok(lines.includes(`# the session was lost: its program (pid ${pid}) is ended`));
      assert.ok(gone(pid), `program ${pid} still runs`);
      assert.match(fs.readFileSync(path.join(artifacts, 'hang-20-clean-start-3.txt'), 'utf8'), /not read: /);
    },
  ],
  ['the suite goes on after it', () => assert.ok(lines.some((l) => l.startsWith('ok - the next file runs')))],
  [
    'nothing a case started outlives the run',
    () => {
      assert.ok(gone(Number(read('left-child.txt'))), 'the child process of a failed case');
      assert.ok(gone(Number(read('hung-program.txt'))), 'the program of the case given up');
    },
  ],
];
let failed = 0;
for (const [name, check] of checks) {
  try {
    await check();
    console.log(`ok - runner: ${name}`);
  } catch (error) {
    failed++;
    console.log(`not ok - runner: ${name}: ${error.message}`);
  }
}
process.exit(failed === 0 ? 0 : 1);
