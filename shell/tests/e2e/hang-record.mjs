// What the program was doing when a case ran out of time, written beside the
// screenshots as hang-<file>-<n>.txt: the page's calls the program had taken
// and not answered (their commands, arguments and how long they had waited),
// and the stacks of every thread of the program. A hang seen only on a loaded
// machine is read from there rather than reproduced.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { LOAD_SLACK, PAGE_CALL } from './harness.mjs';

// The calls still out, through the page's channel; the window answers it on
// its main thread, which a blocked backend leaves free. Bounded: a program
// that answers nothing at all is read from its stacks alone.
async function callsInFlight(session) {
  try {
    const answer = await session.bound({ signal: null, timeout: 1500 * LOAD_SLACK }).executeAsync(
      `const done = arguments[0];
       ${PAGE_CALL}('shell:test_calls', {}).then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`,
    );
    if (answer.error) return `not read: ${answer.error}`;
    if (answer.value.length === 0) return 'none';
    return answer.value.map((call) => `${String(call.waitingMs).padStart(8)} ms  ${call.command}  ${call.args}`).join('\n');
  } catch (error) {
    return `not read: ${error.message}`;
  }
}

// What a program prints, bounded: a debugger that cannot attach may wait too.
function output(program, args) {
  return new Promise((resolve) => {
    let stdout = '';
    let stderr = '';
    let child;
    try {
      child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
      resolve({ error });
      return;
    }
    const timer = setTimeout(() => child.kill('SIGKILL'), 120000);
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', (error) => {
      clearTimeout(timer);
      resolve({ error });
    });
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
  });
}

// Every thread's stack, by gdb or, without it, eu-stack.
async function stacks(pid) {
  const tries = [
    ['gdb', ['-p', String(pid), '-batch', '-nx', '-ex', 'set pagination off', '-ex', 'info threads', '-ex', 'thread apply all bt']],
    ['eu-stack', ['-p', String(pid)]],
  ];
  const failures = [];
  for (const [program, args] of tries) {
    const run = await output(program, args);
    if (run.error) {
      failures.push(`${program}: ${run.error.code === 'ENOENT' ? 'not installed' : run.error.message}`);
      continue;
    }
    if (run.status === 0 && /#0 /.test(run.stdout)) return `${program} ${args.join(' ')}\n${run.stdout}`;
    failures.push(`${program} (status ${run.status}): ${(run.stderr || run.stdout).slice(0, 2000)}`);
  }
  return `no stacks:\n${failures.join('\n')}`;
}

// A process's name, state and the processor time it has used so far (a
// process that spins and one that waits look alike in their stacks).
function describe(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const name = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    const ticks = Number(fields[11]) + Number(fields[12]);
    return `pid ${pid} (${name}), state ${fields[0]}, ${(ticks / 100).toFixed(1)} s of processor time`;
  } catch {
    return `pid ${pid} (gone)`;
  }
}

// Writes the record of a case that ran out of time; gives the file's path.
export async function recordHang({ artifacts, label, index, name, session, program, page }) {
  const file = path.join(artifacts, `hang-${label}-${index}.txt`);
  const parts = [`case: ${name}`, `when: ${new Date().toISOString()}`, `program: pid ${program ? program.pid : 'unknown'}`];
  parts.push(`\n## calls the program has not answered (waited, command, arguments)\n${await callsInFlight(session)}`);
  if (page) parts.push(`\n## the page\n${await page()}`);
  // The program's threads, then those of the page's processes it started
  // (a page whose script never yields answers no WebDriver call either).
  const tree = program && program.alive() ? [program, ...program.descendants()] : [];
  if (tree.length === 0) parts.push('\n## threads\nthe program has ended');
  // Read side by side: each debugger stops only its own process.
  const described = tree.map((member) => describe(member.pid));
  const read = await Promise.all(tree.map((member) => stacks(member.pid)));
  tree.forEach((member, index) => parts.push(`\n## threads of ${described[index]}\n${read[index]}`));
  fs.writeFileSync(file, `${parts.join('\n')}\n`);
  return file;
}
