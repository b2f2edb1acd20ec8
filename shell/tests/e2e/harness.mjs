// What test files import: `test` registers a case, `assert` checks it.
// A test receives the app (see run.mjs) and fails by throwing.
import assertModule from 'node:assert/strict';

export const registered = [];

export function test(name, fn) {
  registered.push({ name, fn });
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
