// What test files import: `test` registers a case, `assert` checks it.
// A test receives the app (see run.mjs) and fails by throwing.
//   test(name, fn) or test(name, { skip: reason, timeout: ms }, fn)
// A truthy `skip` (its text says why) reports the case as skipped, not run;
// `timeout` replaces the usual limit of a case (for timings on large files).
import assertModule from 'node:assert/strict';

export const registered = [];

export function test(name, options, fn) {
  if (typeof options === 'function') registered.push({ name, fn: options, skip: false });
  else registered.push({ name, fn, skip: options?.skip || false, timeout: options?.timeout });
}

export const assert = assertModule;

// Waits until `probe()` gives a truthy value (or throws its last failure).
export async function eventually(probe, { timeout = 5000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = new Error('condition not met');
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw last;
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// Closes every dataset tab, one at a time (a file leaves no tab behind).
export async function closeAllTabs(app) {
  for (;;) {
    const buttons = await app.session.findAll('.mv-close-tab');
    if (buttons.length === 0) return;
    await app.session.click(buttons[0]);
    await eventually(async () => (await app.session.findAll('.mv-close-tab')).length < buttons.length, { timeout: 10000 });
  }
}
