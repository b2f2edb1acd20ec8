// The processes the runner is answerable for, found by its own process tree
// (never by a name): the program each session's driver started for it, the
// page's processes that program started, and whatever a case started. A
// process is known by its id and its start time, so an id the system has
// since given to another process is never signalled.
import fs from 'node:fs';

// What /proc/PID/stat says of a process, or null once it is gone.
function stat(pid) {
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  // The name in parentheses may hold spaces and parentheses itself.
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { state: fields[0], ppid: Number(fields[1]), start: fields[19] };
}

function allPids() {
  return fs
    .readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map(Number);
}

export class Process {
  constructor(pid) {
    this.pid = pid;
    this.start = stat(pid)?.start ?? null;
  }

  // Still running as the process it was (a zombie has ended).
  alive() {
    const now = stat(this.pid);
    return now !== null && now.start === this.start && now.state !== 'Z';
  }

  signal(name) {
    if (!this.alive()) return;
    try {
      process.kill(this.pid, name);
    } catch {
      // ended meanwhile
    }
  }

  // The processes it started, and theirs, as they are now.
  descendants() {
    const byParent = new Map();
    for (const pid of allPids()) {
      const info = stat(pid);
      if (!info) continue;
      if (!byParent.has(info.ppid)) byParent.set(info.ppid, []);
      byParent.get(info.ppid).push(pid);
    }
    const out = [];
    const walk = (pid) => {
      for (const child of byParent.get(pid) ?? []) {
        const found = new Process(child);
        if (found.start === null) continue;
        out.push(found);
        walk(child);
      }
    };
    if (this.alive()) walk(this.pid);
    return out;
  }
}

// The direct children of `parent` (a Process) running `exe` (a real path).
export function childrenRunning(parent, exe) {
  return parent.descendants().filter((child) => {
    if (stat(child.pid)?.ppid !== parent.pid) return false;
    try {
      return fs.realpathSync(`/proc/${child.pid}/exe`) === exe;
    } catch {
      return false;
    }
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits up to `ms` for the process to end; whether it did.
export async function ended(proc, ms) {
  const end = Date.now() + ms;
  while (proc.alive()) {
    if (Date.now() > end) return false;
    await sleep(50);
  }
  return true;
}

// Ends a process and every process it started, at once (SIGKILL): used for
// a program that no longer answers, which would not act on a gentler signal.
// The tree is read first, since the children of an ended process are handed
// to another parent.
export async function endTree(proc) {
  const tree = [proc, ...proc.descendants()];
  for (const member of tree) member.signal('SIGKILL');
  for (const member of tree) await ended(member, 5000);
}
